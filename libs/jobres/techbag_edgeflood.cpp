#include "libs/jobres/techbag_edgeflood.h"

#include "libs/jobres/edge_strategy_lookup.h"

namespace {
const std::string T_EdgefloodStrategy = "EdgefloodStrategy";
const std::string T_ContourWidth = "ContourWidth";
const std::string T_FillGridBlockWidth = "FillGridBlockWidth";
const std::string T_FillGridEdgeWidth = "FillGridEdgeWidth";
const std::string T_SkinThickness = "SkinThickness";
const std::string T_JitterPixList = "JitterPixList";
const std::string T_ContourExposePower = "ContourExposePower";
const std::string T_ContourExposeTime = "ContourExposeTime";
const std::string T_FillExposePower = "FillExposePower";
const std::string T_FillExposeTime = "FillExposeTime";
}  // namespace

using jobres::EdgeStrategyLookup;

int TechbagEdgeFlood::parseContent(const std::string& content) {
  return jobres::ParseStrategyContent(content, tree_);
}

bool TechbagEdgeFlood::GetContourWidth(int n, int& out) const {
  return EdgeStrategyLookup(tree_, T_EdgefloodStrategy).intSetting("GetContourWidth", n, T_ContourWidth, out);
}
bool TechbagEdgeFlood::GetFillGridBlockWidth(int n, int& out) const {
  return EdgeStrategyLookup(tree_, T_EdgefloodStrategy)
      .intSetting("GetFillGridBlockWidth", n, T_FillGridBlockWidth, out, true);
}
bool TechbagEdgeFlood::GetFillGridEdgeWidth(int n, int& out) const {
  return EdgeStrategyLookup(tree_, T_EdgefloodStrategy)
      .intSetting("GetFillGridEdgeWidth", n, T_FillGridEdgeWidth, out);
}
bool TechbagEdgeFlood::GetSkinThickness(int n, int& out) const {
  return EdgeStrategyLookup(tree_, T_EdgefloodStrategy).intSetting("GetSkinThickness", n, T_SkinThickness, out);
}
bool TechbagEdgeFlood::GetJitterPixList(int n, std::vector<std::pair<int, int>>& out) const {
  return EdgeStrategyLookup(tree_, T_EdgefloodStrategy).jitterList("GetJitterPixList", n, T_JitterPixList, out);
}
bool TechbagEdgeFlood::GetContourExposePower(int n, int t, double& out) const {
  return EdgeStrategyLookup(tree_, T_EdgefloodStrategy)
      .exposeValue("GetContourExposePower", n, t, T_ContourExposePower, out);
}
bool TechbagEdgeFlood::GetContourExposeTime(int n, int t, int& out) const {
  return EdgeStrategyLookup(tree_, T_EdgefloodStrategy)
      .exposeValue("GetContourExposeTime", n, t, T_ContourExposeTime, out);
}
bool TechbagEdgeFlood::GetFillExposePower(int n, int t, double& out) const {
  return EdgeStrategyLookup(tree_, T_EdgefloodStrategy)
      .exposeValue("GetFillExposePower", n, t, T_FillExposePower, out);
}
bool TechbagEdgeFlood::GetFillExposeTime(int n, int t, int& out) const {
  return EdgeStrategyLookup(tree_, T_EdgefloodStrategy)
      .exposeValue("GetFillExposeTime", n, t, T_FillExposeTime, out);
}
