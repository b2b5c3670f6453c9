#include "libs/jobres/techbag_adaptive.h"

#include "libs/jobres/console.h"
#include "libs/jobres/strategy_intake.h"

namespace {
const std::string T_AdaptiveStrategy = "AdaptiveStrategy";
const std::string T_AdaptiveHeight = "AdaptiveHeight";
const std::string T_AdaptiveHeightSource = "AdaptiveHeightSource";
const std::string T_ExtraWaitTime = "ExtraWaitTime";
const std::string T_ExposeStrategy = "ExposeStrategy";
const std::string T_Name = "Name";
const std::string T_Thickness = "Thickness";
const std::string T_LedExposeTime = "LedExposeTime";
const std::string T_LedPower = "LedPower";
const std::string T_SupportExposeTime = "SupportExposeTime";
const std::string T_SupportExposePower = "SupportExposePower";
const std::string T_FirstExposeTime = "FirstExposeTime";
const std::string T_FirstExposePower = "FirstExposePower";
const std::string T_BaseExposePower = "BaseExposePower";
const std::string T_BaseThickness = "BaseThickness";
const std::string T_BaseStartExposeTime = "BaseStartExposeTime";
const std::string T_BaseEndExposeTime = "BaseEndExposeTime";
const std::string T_MaterialCoeffX = "MaterialCoeffX";
const std::string T_MaterialCoeffY = "MaterialCoeffY";
const std::string T_Prediff = "Prediff";
const std::string T_Offset = "Offset";

const jobres::Tree& Block(const jobres::Tree& tree, int n) {
  return jobres::Member(jobres::Member(tree, T_AdaptiveStrategy),
                        jobres::BlockName(T_AdaptiveStrategy, n));
}

const jobres::Tree* ExposeBlock(const jobres::Tree& block) {
  for (const auto& child : block)
    if (child.first.compare(0, T_ExposeStrategy.size(), T_ExposeStrategy) == 0) return &child.second;
  return nullptr;
}

bool CheckNumber(const char* name, int n) {
  if (n >= 1) return true;
  jobres::ConsoleLine(name, "he input parameter cannot be less than or equal to 0." + std::to_string(n));
  return false;
}

void ReadFailure(const char* name, const std::exception& e) {
  jobres::ConsoleErrLine(e.what());
  jobres::ConsoleLine(name, "Failed to read value.");
}
}  // namespace

int TechbagAdaptive::parseContent(const std::string& content) {
  const int result = jobres::ParseStrategyContent(content, tree_);
  if (result == 0)
    jobres::ConsoleLine("parseContent",
                        "Success to read the normal json content:" + std::to_string(tree_.size()));
  return result;
}

template <typename T>
bool TechbagAdaptive::exposeValue(const char* name, int n, const std::string& key, T& out) const {
  if (!CheckNumber(name, n)) return false;
  try {
    const jobres::Tree* expose = ExposeBlock(Block(tree_, n));
    if (!expose) return false;
    out = jobres::ReadValue<T>(*expose, key);
    return true;
  } catch (const std::exception& e) {
    ReadFailure(name, e);
    return false;
  }
}

bool TechbagAdaptive::blockValue(const char* name, int n, const std::string& key, int& out) const {
  if (!CheckNumber(name, n)) return false;
  try {
    out = jobres::ReadValue<int>(Block(tree_, n), key);
    return true;
  } catch (const std::exception& e) {
    ReadFailure(name, e);
    return false;
  }
}

bool TechbagAdaptive::getMaterialCoffX(int n, double& out) const {
  return exposeValue("getMaterialCoffX", n, T_MaterialCoeffX, out);
}
bool TechbagAdaptive::getMaterialCoffY(int n, double& out) const {
  return exposeValue("getMaterialCoffY", n, T_MaterialCoeffY, out);
}
bool TechbagAdaptive::getPreDiff(int n, int& out) const { return exposeValue("getPreDiff", n, T_Prediff, out); }
bool TechbagAdaptive::getThickness(int n, int& out) const {
  return exposeValue("getThickness", n, T_Thickness, out);
}
bool TechbagAdaptive::getMaterialOffset(int n, int& out) const {
  return exposeValue("getMaterialOffset", n, T_Offset, out);
}
bool TechbagAdaptive::objectExposeEnergy(int, int n, double& out) const {
  return exposeValue("objectExposeEnergy", n, T_LedPower, out);
}
bool TechbagAdaptive::supportExposeTime(int, int n, int& out) const {
  return exposeValue("supportExposeTime", n, T_SupportExposeTime, out);
}
bool TechbagAdaptive::suportExposeEnergy(int, int n, double& out) const {
  return exposeValue("suportExposeEnergy", n, T_SupportExposePower, out);
}
bool TechbagAdaptive::getExtraWaitTime(int n, int& out) const {
  return blockValue("getExtraWaitTime", n, T_ExtraWaitTime, out);
}
bool TechbagAdaptive::getAdaptiveHeight(int n, int& out) const {
  return blockValue("getAdaptiveHeight", n, T_AdaptiveHeight, out);
}
bool TechbagAdaptive::getAdaptiveHeightSource(int n, int& out) const {
  return blockValue("getAdaptiveHeightSource", n, T_AdaptiveHeightSource, out);
}

bool TechbagAdaptive::objectExposeTime(int layer, int baseLayers, int n, int& out) const {
  const char* name = "objectExposeTime";
  int f = 0, l = 0, s = 0, e = 0;
  try {
    // No check of n: a number below 1 names a block like any other.
    if (const jobres::Tree* expose = ExposeBlock(Block(tree_, n))) {
      f = jobres::ReadValue<int>(*expose, T_FirstExposeTime);
      l = jobres::ReadValue<int>(*expose, T_LedExposeTime);
      s = jobres::ReadValue<int>(*expose, T_BaseStartExposeTime);
      e = jobres::ReadValue<int>(*expose, T_BaseEndExposeTime);
      jobres::ConsoleLine(name, "Success to read first time:" + std::to_string(f) + ",led time:" +
                                    std::to_string(l) + ",base start time:" + std::to_string(s) +
                                    ",base end time:" + std::to_string(e));
    }
  } catch (const std::exception& ex) {
    ReadFailure(name, ex);
    return false;
  }
  if (f == 0 || l == 0 || s == 0 || e == 0) {
    jobres::ConsoleLine(name, "Failed to read first time:" + std::to_string(f) + ",led time:" +
                                  std::to_string(l) + ",base start time:" + std::to_string(s) +
                                  ",base end time:" + std::to_string(e));
    return false;
  }
  if (layer == 1)
    out = f;
  else if (layer < 1 || layer > baseLayers)
    out = l;
  else if (baseLayers < 3)
    out = s;
  else
    out = static_cast<int>(s - static_cast<long long>((s - e) / (baseLayers - 2)) * (layer - 2));
  return true;
}
