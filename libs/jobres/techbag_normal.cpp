#include "libs/jobres/techbag_normal.h"

#include <algorithm>

#include "libs/jobres/console.h"
#include "libs/jobres/library_log.h"
#include "libs/jobres/strategy_intake.h"

namespace {
const std::string T_BasicStrategy = "BasicStrategy";
const std::string T_Thickness = "Thickness";
const std::string T_BaseThickness = "BaseThickness";
const std::string T_Info = "Info";
const std::string T_Density = "Density";
const std::string T_FirstExposeTime = "FirstExposeTime";
const std::string T_LedExposeTime = "LedExposeTime";
const std::string T_BaseStartExposeTime = "BaseStartExposeTime";
const std::string T_BaseEndExposeTime = "BaseEndExposeTime";
const std::string T_SupportExposeTime = "SupportExposeTime";
const std::string T_MotorParameters = "MotorParameters";
const std::string T_AreaLowerLimit = "AreaLowerLimit";
const std::string T_AreaUpperLimit = "AreaUpperLimit";
const std::string T_WaitTime = "WaitTime";
const std::string T_Z_AxisUp = "Z_AxisUp";
const std::string T_Z_AxisDown = "Z_AxisDown";
const std::string T_v = "v";
const std::string T_s = "s";
}  // namespace

using jobres::Member;
using jobres::ReadValue;
using jobres::Tree;

int TechbagNormal::parseContent(const std::string& content) {
  // The record names this function, not the lambda that writes it.
  const char* signature = BOOST_CURRENT_FUNCTION;
  return jobres::ParseStrategyContent(content, tree_, [signature](const std::string& text) {
    jobres::ConsoleRecord(jobres::RecordSeverity::error).stream() << signature << "|" << text;
  });
}

bool TechbagNormal::readInt(const char* name, const std::string& key, int& out,
                            bool console) const {
  try {
    out = ReadValue<int>(Member(tree_, T_BasicStrategy), key);
    return true;
  } catch (const std::exception& e) {
    JOBRES_LOG(error) << "[" << name << "]:" << e.what();
    if (console) jobres::ConsoleLine(name, "Failed to read value.");
    return false;
  }
}

bool TechbagNormal::getThickness(int& out) const {
  return readInt("getThickness", T_Thickness, out, true);
}

bool TechbagNormal::getBaseThickness(int& out) const {
  return readInt("getBaseThickness", T_BaseThickness, out, false);
}

bool TechbagNormal::getDensity(double& out) const {
  try {
    out = ReadValue<double>(Member(Member(tree_, T_BasicStrategy), T_Info), T_Density);
    return true;
  } catch (const std::exception& e) {
    JOBRES_LOG(error) << "[getDensity]:" << e.what();
    jobres::ConsoleLine("getDensity", "Failed to read value.");
    return false;
  }
}

bool TechbagNormal::objectExposeTime(int layer, int baseLayers, int& out) const {
  int first = 0, led = 0, start = 0, end = 0;
  try {
    const Tree& basic = Member(tree_, T_BasicStrategy);
    first = ReadValue<int>(basic, T_FirstExposeTime);
    led = ReadValue<int>(basic, T_LedExposeTime);
    start = ReadValue<int>(basic, T_BaseStartExposeTime);
    end = ReadValue<int>(basic, T_BaseEndExposeTime);
  } catch (const std::exception& e) {
    JOBRES_LOG(error) << "[objectExposeTime]:" << e.what();
    return false;
  }
  if (layer == 1)
    out = first;
  else if (layer >= 2 && layer <= baseLayers)
    out = baseLayers < 3 ? start
                         : static_cast<int>(start - static_cast<long long>((start - end) /
                                                                           (baseLayers - 2)) *
                                                        (layer - 2));
  else
    out = led;
  return true;
}

bool TechbagNormal::baseStartExposeTime(int& out) const {
  return readInt("baseStartExposeTime", T_BaseStartExposeTime, out, false);
}
bool TechbagNormal::baseEndExposeTime(int& out) const {
  return readInt("baseEndExposeTime", T_BaseEndExposeTime, out, false);
}
bool TechbagNormal::supportExposeTime(int& out) const {
  return readInt("supportExposeTime", T_SupportExposeTime, out, false);
}

bool TechbagNormal::zAxisList(const char* name, double area, const std::string& axis,
                              const std::string& field, std::vector<int>& out) const {
  out.clear();
  try {
    const Tree& list = Member(Member(tree_, T_BasicStrategy), T_MotorParameters);
    for (const auto& entry : list) {
      const double lower = ReadValue<double>(entry.second, T_AreaLowerLimit);
      const double upper = ReadValue<double>(entry.second, T_AreaUpperLimit);
      if (!(lower <= area && area < upper)) continue;
      for (const auto& step : Member(entry.second, axis)) out.push_back(ReadValue<int>(step.second, field));
    }
    return true;
  } catch (const std::exception& e) {
    JOBRES_LOG(error) << "[" << name << "]:" << e.what();
    return false;
  }
}

bool TechbagNormal::zAxisUpSpeeds(double area, std::vector<int>& out, bool) const {
  return zAxisList("zAxisUpSpeeds", area, T_Z_AxisUp, T_v, out);
}
bool TechbagNormal::zAxisUpDistances(double area, std::vector<int>& out, bool) const {
  return zAxisList("zAxisUpDistances", area, T_Z_AxisUp, T_s, out);
}
bool TechbagNormal::zAxisDownSpeeds(double area, std::vector<int>& out, bool) const {
  return zAxisList("zAxisDownSpeeds", area, T_Z_AxisDown, T_v, out);
}
bool TechbagNormal::zAxisDownDistances(double area, std::vector<int>& out, bool) const {
  return zAxisList("zAxisDownDistances", area, T_Z_AxisDown, T_s, out);
}

bool TechbagNormal::waitTimeBeforeExpose(double area, int& out, bool) const {
  try {
    const Tree& list = Member(Member(tree_, T_BasicStrategy), T_MotorParameters);
    for (const auto& entry : list) {
      const double lower = ReadValue<double>(entry.second, T_AreaLowerLimit);
      const double upper = ReadValue<double>(entry.second, T_AreaUpperLimit);
      if (lower <= area && area < upper) {
        out = ReadValue<int>(entry.second, T_WaitTime);
        return true;
      }
    }
    return false;
  } catch (const std::exception& e) {
    JOBRES_LOG(error) << "[waitTimeBeforeExpose]:" << e.what();
    jobres::ConsoleLine("waitTimeBeforeExpose", "Failed to read value.");
    return false;
  }
}

std::vector<int> TechbagNormal::areaLimitList(int) const {
  std::vector<int> bounds;
  try {
    const Tree& list = Member(Member(tree_, T_BasicStrategy), T_MotorParameters);
    for (const auto& entry : list) {
      const double lower = ReadValue<double>(entry.second, T_AreaLowerLimit);
      const double upper = ReadValue<double>(entry.second, T_AreaUpperLimit);
      bounds.push_back(jobres::TruncateToInt(lower));
      bounds.push_back(jobres::TruncateToInt(upper));
    }
  } catch (const std::exception& e) {
    JOBRES_LOG(error) << "[areaLimitList]:" << e.what();
    jobres::ConsoleLine("areaLimitList", "Failed to read value.");
    return {};
  }
  std::sort(bounds.begin(), bounds.end());
  bounds.erase(std::unique(bounds.begin(), bounds.end()), bounds.end());
  return bounds;
}
