#include "libs/jobres/techbag_basintrap.h"

#include "libs/jobres/console.h"
#include "libs/jobres/edge_strategy_lookup.h"

namespace {
const std::string T_BasinTrapStrategy = "BasinTrapStrategy";
const std::string T_Recognition = "Recognition";
const std::string T_CupGrayFilter = "CupGrayFilter";
const std::string T_CupMinArea = "CupMinArea";
const std::string T_CupMinWallWidth = "CupMinWallWidth";
const std::string T_CupSupportArea = "CupSupportArea";
const std::string T_CupCutSize = "CupCutSize";
const std::string T_CupThreshold = "CupThreshold";
const std::string T_CupQIndexFilter = "CupQIndexFilter";
const std::string T_CupMinHole = "CupMinHole";
const std::string T_Scheduling = "Scheduling";
const std::string T_CupRate = "CupRate";
const std::string T_CupMinWallThickness = "CupMinWallThickness";
const std::string T_CupSpeedRate = "CupSpeedRate";
const std::string T_CupTransitionThickness = "CupTransitionThickness";
const std::string T_CupRateTimeFactor = "CupRateTimeFactor";
const std::string T_CupWallRateTimeFactor = "CupWallRateTimeFactor";
const std::string T_EdgeAdjustStrategy = "EdgeAdjustStrategy";
const std::string T_ContourWidth = "ContourWidth";
const std::string T_FillGridBlockWidth = "FillGridBlockWidth";
const std::string T_FillGridEdgeWidth = "FillGridEdgeWidth";
const std::string T_SkinThickness = "SkinThickness";
const std::string T_ConnectionWidth = "ConnectionWidth";
const std::string T_JitterPixList = "JitterPixList";
const std::string T_ContourExposePower = "ContourExposePower";
const std::string T_ContourExposeTime = "ContourExposeTime";
const std::string T_FillExposePower = "FillExposePower";
const std::string T_FillExposeTime = "FillExposeTime";
}  // namespace

using jobres::EdgeStrategyLookup;
using jobres::Member;
using jobres::ReadValue;

int TechbagBasinTrap::parseContent(const std::string& content) {
  return jobres::ParseStrategyContent(content, tree_);
}

bool TechbagBasinTrap::getRecognition(RecognitionSt& out) const {
  try {
    const jobres::Tree& r = Member(Member(tree_, T_BasinTrapStrategy), T_Recognition);
    out.cupGrayFilter = ReadValue<int>(r, T_CupGrayFilter);
    out.cupMinArea = ReadValue<int>(r, T_CupMinArea);
    out.cupMinWallWidth = ReadValue<int>(r, T_CupMinWallWidth);
    out.cupSupportArea = ReadValue<int>(r, T_CupSupportArea);
    out.cupCutSize = ReadValue<int>(r, T_CupCutSize);
    out.cupThreshold = ReadValue<int>(r, T_CupThreshold);
    out.cupQIndexFilter = ReadValue<int>(r, T_CupQIndexFilter);
    out.cupMinHole = ReadValue<int>(r, T_CupMinHole);
    return true;
  } catch (const std::exception& e) {
    jobres::ConsoleErrLine(e.what());
    return false;
  }
}

bool TechbagBasinTrap::getScheduling(SchedulingSt& out) const {
  try {
    const jobres::Tree& s = Member(Member(tree_, T_BasinTrapStrategy), T_Scheduling);
    out.cupRate = ReadValue<double>(s, T_CupRate);
    out.cupMinWallThickness = ReadValue<int>(s, T_CupMinWallThickness);
    out.cupSpeedRate = ReadValue<double>(s, T_CupSpeedRate);
    out.cupTransitionThickness = ReadValue<int>(s, T_CupTransitionThickness);
    out.cupRateTimeFactor = ReadValue<double>(s, T_CupRateTimeFactor);
    out.cupWallRateTimeFactor = ReadValue<double>(s, T_CupWallRateTimeFactor);
    return true;
  } catch (const std::exception& e) {
    jobres::ConsoleErrLine(e.what());
    return false;
  }
}

bool TechbagBasinTrap::getContourWidth(int n, int& out) const {
  return EdgeStrategyLookup(tree_, T_EdgeAdjustStrategy).intSetting("getContourWidth", n, T_ContourWidth, out);
}
bool TechbagBasinTrap::getFillGridBlockWidth(int n, int& out) const {
  return EdgeStrategyLookup(tree_, T_EdgeAdjustStrategy)
      .intSetting("getFillGridBlockWidth", n, T_FillGridBlockWidth, out);
}
bool TechbagBasinTrap::getFillGridEdgeWidth(int n, int& out) const {
  return EdgeStrategyLookup(tree_, T_EdgeAdjustStrategy)
      .intSetting("getFillGridEdgeWidth", n, T_FillGridEdgeWidth, out);
}
bool TechbagBasinTrap::getSkinThickness(int n, int& out) const {
  return EdgeStrategyLookup(tree_, T_EdgeAdjustStrategy).intSetting("getSkinThickness", n, T_SkinThickness, out);
}
bool TechbagBasinTrap::getConnectionWidth(int n, int& out) const {
  return EdgeStrategyLookup(tree_, T_EdgeAdjustStrategy)
      .intSetting("getConnectionWidth", n, T_ConnectionWidth, out);
}
bool TechbagBasinTrap::getJitterPixList(int n, std::vector<std::pair<int, int>>& out) const {
  return EdgeStrategyLookup(tree_, T_EdgeAdjustStrategy).jitterList("getJitterPixList", n, T_JitterPixList, out);
}
bool TechbagBasinTrap::getContourExposePower(int n, int t, double& out) const {
  return EdgeStrategyLookup(tree_, T_EdgeAdjustStrategy)
      .exposeValue("getContourExposePower", n, t, T_ContourExposePower, out);
}
bool TechbagBasinTrap::getContourExposeTime(int n, int t, int& out) const {
  return EdgeStrategyLookup(tree_, T_EdgeAdjustStrategy)
      .exposeValue("getContourExposeTime", n, t, T_ContourExposeTime, out);
}
bool TechbagBasinTrap::getFillExposePower(int n, int t, double& out) const {
  return EdgeStrategyLookup(tree_, T_EdgeAdjustStrategy)
      .exposeValue("getFillExposePower", n, t, T_FillExposePower, out);
}
bool TechbagBasinTrap::getFillExposeTime(int n, int t, int& out) const {
  return EdgeStrategyLookup(tree_, T_EdgeAdjustStrategy)
      .exposeValue("getFillExposeTime", n, t, T_FillExposeTime, out);
}
