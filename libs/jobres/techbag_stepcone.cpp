#include "libs/jobres/techbag_stepcone.h"

#include "libs/jobres/console.h"
#include "libs/jobres/strategy_intake.h"

namespace {
const std::string T_Stepcone = "Stepcone";
const std::string T_StepconeGrayFilter = "StepconeGrayFilter";
const std::string T_StepconeLineWidth = "StepconeLineWidth";
const std::string T_StepconeCutDepth = "StepconeCutDepth";
const std::string T_StepconeSizeFilter = "StepconeSizeFilter";
const std::string T_StepconeLoopDepth = "StepconeLoopDepth";
const std::string T_StepconeExtraThickness = "StepconeExtraThickness";
const std::string T_StepconeLengthBlow = "StepconeLengthBlow";
}  // namespace

int TechbagStepcone::parseContent(const std::string& content) {
  return jobres::ParseStrategyContent(content, tree_);
}

bool TechbagStepcone::read(const char* name, const std::string& key, int& out) const {
  try {
    out = jobres::ReadValue<int>(jobres::Member(tree_, T_Stepcone), key);
    return true;
  } catch (const std::exception& e) {
    jobres::ConsoleErrLine(e.what());
    jobres::ConsoleLine(name, "Failed to parse the json content:" + std::to_string(tree_.size()));
    return false;
  }
}

bool TechbagStepcone::getGrayFilter(int& out) { return read("getGrayFilter", T_StepconeGrayFilter, out); }
bool TechbagStepcone::getLineWidth(int& out) { return read("getLineWidth", T_StepconeLineWidth, out); }
bool TechbagStepcone::getCutDepth(int& out) { return read("getCutDepth", T_StepconeCutDepth, out); }
bool TechbagStepcone::getSizeFilter(int& out) { return read("getSizeFilter", T_StepconeSizeFilter, out); }
bool TechbagStepcone::getLoopDepth(int& out) { return read("getLoopDepth", T_StepconeLoopDepth, out); }
bool TechbagStepcone::getExtraThickness(int& out) {
  return read("getExtraThickness", T_StepconeExtraThickness, out);
}
bool TechbagStepcone::getLengthBlow(int& out) { return read("getLengthBlow", T_StepconeLengthBlow, out); }
