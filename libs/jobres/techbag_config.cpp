#include "libs/jobres/techbag_config.h"

#include <sstream>

#include <boost/property_tree/ini_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include "libs/jobres/console.h"
#include "libs/jobres/jobres_codes.h"
#include "libs/jobres/library_log.h"
#include "libs/jobres/strategy_intake.h"

namespace {
const std::string OPERATINGMODE = "OperatingMode-";
const std::string T_peelMode = "peelMode";
const std::string T_nAdaptive = "nAdaptive";
const std::string T_nEdgeFlood = "nEdgeFlood";
const std::string T_nFastPeel = "nFastPeel";
const std::string T_nStepcone = "nStepcone";
const std::string T_nBasinTrap = "nBasinTrap";

int OptionalInt(const jobres::Tree& section, const std::string& key) {
  try {
    return jobres::ReadValue<int>(section, key);
  } catch (const std::exception&) {
    return 0;
  }
}
}  // namespace

int TechbagConfig::parseContent(const std::string& content) {
  operatingModes.clear();
  if (content.empty()) {
    jobres::ConsoleLine("parseContent", " The content is empty:" + content);
    return jobres::kEmptyText;
  }
  boost::property_tree::ptree tree;
  try {
    std::istringstream in(content);
    boost::property_tree::ini_parser::read_ini(in, tree);
  } catch (const std::exception& e) {
    jobres::ConsoleErrLine(e.what());
    jobres::ConsoleLine("parseContent", "Failed to read ini : " + std::to_string(content.size()));
    return jobres::kIniUnreadable;
  }
  // The numbering has no gaps: reading ends at the first missing or incomplete
  // mode, which every text has.
  for (int n = 1;; ++n) {
    const std::string name = OPERATINGMODE + std::to_string(n);
    try {
      const jobres::Tree& section = jobres::Member(tree, name);
      OperatingMode mode;
      mode.peelMode = jobres::ReadValue<int>(section, T_peelMode);
      mode.nAdaptive = jobres::ReadValue<int>(section, T_nAdaptive);
      mode.nEdgeFlood = jobres::ReadValue<int>(section, T_nEdgeFlood);
      mode.nStepcone = OptionalInt(section, T_nStepcone);
      mode.nFastPeel = OptionalInt(section, T_nFastPeel);
      mode.nBasinTrap = OptionalInt(section, T_nBasinTrap);
      JOBRES_LOG(info) << "[parseContent]:Success to read the :" << name
                       << ",peelMode:" << mode.peelMode << ",nAdaptive:" << mode.nAdaptive
                       << ",nEdgeFlood:" << mode.nEdgeFlood << ",nStepcone:" << mode.nStepcone
                       << ",nFastPeel:" << mode.nFastPeel << ",nBasinTrap: " << mode.nBasinTrap;
      operatingModes.push_back(mode);
    } catch (const std::exception& e) {
      jobres::ConsoleErrLine(e.what());
      jobres::ConsoleLine("parseContent", "Failed to find the : " + name);
      break;
    }
  }
  if (operatingModes.empty()) {
    jobres::ConsoleLine("parseContent", "The config oprerating mode is empty: " +
                                            std::to_string(operatingModes.size()));
    return jobres::kNoOperatingMode;
  }
  return 0;
}

namespace {
template <typename Field>
int ModeField(const std::vector<TechbagConfig::OperatingMode>& modes, int mode, const char* name,
              Field field) {
  if (mode < 1 || mode > static_cast<int>(modes.size())) {
    jobres::ConsoleLine(name, "Input index is invalid: " + std::to_string(mode) + "," +
                                  std::to_string(modes.size()));
    return -1;
  }
  return modes[static_cast<std::size_t>(mode - 1)].*field;
}
}  // namespace

int TechbagConfig::getPeelMode(int mode) const {
  return ModeField(operatingModes, mode, "getPeelMode", &OperatingMode::peelMode);
}
int TechbagConfig::getAdaptive(int mode) const {
  return ModeField(operatingModes, mode, "getAdaptive", &OperatingMode::nAdaptive);
}
int TechbagConfig::getEdgeFlood(int mode) const {
  return ModeField(operatingModes, mode, "getEdgeFlood", &OperatingMode::nEdgeFlood);
}
int TechbagConfig::getFastPeel(int mode) const {
  return ModeField(operatingModes, mode, "getFastPeel", &OperatingMode::nFastPeel);
}
int TechbagConfig::getStepcone(int mode) const {
  return ModeField(operatingModes, mode, "getStepcone", &OperatingMode::nStepcone);
}
int TechbagConfig::getBasinTrap(int mode) const {
  return ModeField(operatingModes, mode, "getBasinTrap", &OperatingMode::nBasinTrap);
}
