#include "libs/jobres/techbag_motor.h"

#include <algorithm>

#include "libs/jobres/console.h"
#include "libs/jobres/strategy_intake.h"

namespace {
const std::string T_MotorStrategy = "MotorStrategy";
const std::string T_MotorParameters = "MotorParameters";
const std::string T_LowerLimit = "LowerLimit";
const std::string T_UpperLimit = "UpperLimit";
const std::string T_WaitTime = "WaitTime";
const std::string T_Z_AxisUp = "Z_AxisUp";
const std::string T_Z_AxisDown = "Z_AxisDown";
const std::string T_v = "v";
const std::string T_s = "s";

constexpr int PeelModeNum = 3;
const std::string motor_keys[PeelModeNum] = {"_NoFeedback", "", "_M"};
const std::string Base_keys[PeelModeNum] = {"Base", "_Base", "Base"};
const std::string Limit_keys[PeelModeNum] = {"Area", "Area", "M"};

bool CheckPeelMode(const char* name, int peelMode) {
  if (peelMode >= 0 && peelMode < PeelModeNum) return true;
  jobres::ConsoleLine(name, "The input parameter cannot be less than 0 or more than PeelModeNum." +
                                std::to_string(peelMode));
  return false;
}

void ReadFailure(const char* name, const std::exception& e) {
  jobres::ConsoleErrLine(e.what());
  jobres::ConsoleLine(name, "Failed to read value.");
}

// The parameter list of a peel mode and the range of one of its entries.
struct Walk {
  const jobres::Tree& list;
  std::string lowerKey, upperKey;

  Walk(const jobres::Tree& tree, int peelMode, bool base)
      : list(jobres::Member(jobres::Member(tree, T_MotorStrategy),
                            T_MotorParameters + motor_keys[peelMode] +
                                (base ? Base_keys[peelMode] : std::string()))),
        lowerKey(Limit_keys[peelMode] + T_LowerLimit),
        upperKey(Limit_keys[peelMode] + T_UpperLimit) {}

  bool applies(const jobres::Tree& entry, double x) const {
    const double lower = jobres::ReadValue<double>(entry, lowerKey);
    const double upper = jobres::ReadValue<double>(entry, upperKey);
    return lower <= x && x < upper;
  }
};
}  // namespace

int TechbagMotor::parseContent(const std::string& content) {
  return jobres::ParseStrategyContent(content, tree_);
}

bool TechbagMotor::zAxisList(const char* name, double x, int peelMode, bool base,
                             const std::string& axis, const std::string& field,
                             std::vector<int>& out) const {
  if (!CheckPeelMode(name, peelMode)) return false;
  out.clear();
  try {
    const Walk walk(tree_, peelMode, base);
    for (const auto& entry : walk.list) {
      if (!walk.applies(entry.second, x)) continue;
      for (const auto& step : jobres::Member(entry.second, axis))
        out.push_back(jobres::ReadValue<int>(step.second, field));
    }
    return true;
  } catch (const std::exception& e) {
    ReadFailure(name, e);
    return false;
  }
}

bool TechbagMotor::zAxisUpSpeeds(double x, int peelMode, std::vector<int>& out, bool base) const {
  return zAxisList("zAxisUpSpeeds", x, peelMode, base, T_Z_AxisUp, T_v, out);
}
bool TechbagMotor::zAxisUpDistances(double x, int peelMode, std::vector<int>& out,
                                    bool base) const {
  return zAxisList("zAxisUpDistances", x, peelMode, base, T_Z_AxisUp, T_s, out);
}
bool TechbagMotor::zAxisDownSpeeds(double x, int peelMode, std::vector<int>& out,
                                   bool base) const {
  return zAxisList("zAxisDownSpeeds", x, peelMode, base, T_Z_AxisDown, T_v, out);
}
bool TechbagMotor::zAxisDownDistances(double x, int peelMode, std::vector<int>& out,
                                      bool base) const {
  return zAxisList("zAxisDownDistances", x, peelMode, base, T_Z_AxisDown, T_s, out);
}

bool TechbagMotor::waitTimeBeforeExpose(double x, int peelMode, int& out, bool base) const {
  if (!CheckPeelMode("waitTimeBeforeExpose", peelMode)) return false;
  try {
    const Walk walk(tree_, peelMode, base);
    for (const auto& entry : walk.list) {
      if (walk.applies(entry.second, x)) {
        out = jobres::ReadValue<int>(entry.second, T_WaitTime);
        return true;
      }
    }
    return false;
  } catch (const std::exception& e) {
    ReadFailure("waitTimeBeforeExpose", e);
    return false;
  }
}

std::vector<int> TechbagMotor::areaLimitList(int peelMode, bool base) const {
  std::vector<int> bounds;
  if (!CheckPeelMode("areaLimitList", peelMode)) return bounds;
  try {
    const Walk walk(tree_, peelMode, base);
    for (const auto& entry : walk.list) {
      const int lower = jobres::TruncateToInt(jobres::ReadValue<double>(entry.second, walk.lowerKey));
      const int upper = jobres::TruncateToInt(jobres::ReadValue<double>(entry.second, walk.upperKey));
      bounds.push_back(lower);
      bounds.push_back(upper);
      std::sort(bounds.begin(), bounds.end());
      bounds.erase(std::unique(bounds.begin(), bounds.end()), bounds.end());
    }
  } catch (const std::exception& e) {
    ReadFailure("areaLimitList", e);
  }
  return bounds;
}
