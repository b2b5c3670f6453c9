#include "libs/jobres/techbag_parse.h"

#include <atomic>
#include <filesystem>
#include <map>
#include <sstream>

#include <boost/property_tree/ini_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include "libs/jobres/console.h"
#include "libs/jobres/file_read.h"
#include "libs/jobres/jobres_codes.h"
#include "libs/jobres/jobres_settings.h"
#include "libs/jobres/library_log.h"
#include "libs/jobres/res_common.h"

namespace fs = std::filesystem;

namespace {

const std::string kConfigFile = "config.ini";
const std::string kCheckFile = "checksum.md5";

struct StrategyFile {
  const char* name;
  std::string TechbagFileContent::*text;
};
const StrategyFile kStrategyFiles[] = {
    {"normal.json", &TechbagFileContent::normalStrategy},
    {"adaptive.json", &TechbagFileContent::adaptiveStrategy},
    {"edgeflood.json", &TechbagFileContent::edgefloodStrategy},
    {"motor.json", &TechbagFileContent::motorStrategy},
    {"stepcone.json", &TechbagFileContent::stepconeStrategy},
    {"basintrap.json", &TechbagFileContent::basintrapStrategy},
};

std::string Trim(const std::string& text) {
  const std::size_t b = text.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return std::string();
  const std::size_t e = text.find_last_not_of(" \t\r\n");
  return text.substr(b, e - b + 1);
}

// Reads the unpacked package in `folder` into `info`.
int ReadUnpacked(const std::string& folder, TechbagInfo& info) {
  std::vector<std::string> files;
  ResCommon::GetFiles(files, folder, "");
  std::map<std::string, std::string> byName;  // file name -> path
  for (const std::string& path : files) {
    const std::string name = fs::path(path).filename().string();
    if (!byName.emplace(name, path).second) {
      JOBRES_LOG(warning) << "duplicate file in the material package: " << name;
      return jobres::kTechbagCheckFailed;
    }
  }
  auto check = byName.find(kCheckFile);
  std::string checkText;
  if (check == byName.end() || !jobres::ReadWholeFile(check->second, checkText)) {
    JOBRES_LOG(warning) << "the material package has no readable check list";
    return jobres::kTechbagFileMissing;
  }
  std::map<std::string, std::string> expected;
  std::istringstream lines(checkText);
  for (std::string line; std::getline(lines, line);) {
    line = Trim(line);
    if (line.empty()) continue;
    const std::size_t eq = line.rfind('=');
    if (eq == std::string::npos) return jobres::kTechbagCheckFailed;
    expected[Trim(line.substr(0, eq))] = Trim(line.substr(eq + 1));
  }
  for (const auto& [name, path] : byName) {
    if (name == kCheckFile) continue;
    auto it = expected.find(name);
    if (it == expected.end() || ResCommon::FileMd5(path) != it->second) {
      JOBRES_LOG(warning) << "check value mismatch in the material package: " << name;
      return jobres::kTechbagCheckFailed;
    }
  }
  for (const auto& entry : expected) {
    if (!byName.count(entry.first)) {
      JOBRES_LOG(warning) << "file missing from the material package: " << entry.first;
      return jobres::kTechbagFileMissing;
    }
  }
  auto config = byName.find(kConfigFile);
  if (config == byName.end() || !jobres::ReadWholeFile(config->second, info.content.config))
    return jobres::kTechbagFileMissing;
  const int base = TechbagParse::GetConfigBaseInfo(info.content.config, info);
  if (base != 0) return base;
  for (const StrategyFile& file : kStrategyFiles) {
    auto it = byName.find(file.name);
    std::string& text = info.content.*file.text;
    text.clear();
    if (it != byName.end() && !jobres::ReadWholeFile(it->second, text))
      return jobres::kTechbagFileMissing;
  }
  return 0;
}

}  // namespace

int TechbagParse::GetConfigBaseInfo(const std::string& config, TechbagInfo& info) {
  if (config.empty()) return jobres::kEmptyText;
  try {
    boost::property_tree::ptree tree;
    std::istringstream in(config);
    boost::property_tree::ini_parser::read_ini(in, tree);
    const auto& section = tree.get_child(boost::property_tree::ptree::path_type("info", '\0'));
    auto get = [&section](const char* key) {
      return section.get<std::string>(boost::property_tree::ptree::path_type(key, '\0'));
    };
    info.machineNum = get("machine_num");
    info.machine = get("machine");
    info.material = get("material");
    info.app = get("app");
    info.layerThickness = get("layer_thickness");
    info.version = get("version");
    info.versionProperty = get("version_property");
    info.msgCn = get("msg_cn");
    info.msgEn = get("msg_en");
    info.color = get("color");
    info.ppname = get("ppname");
    info.tank = section.get<std::string>(boost::property_tree::ptree::path_type("tank", '\0'), "");
    return 0;
  } catch (const std::exception& e) {
    jobres::ConsoleErrLine(e.what());
    jobres::ConsoleLine("GetConfigBaseInfo", "Failed to parse techbag base info: ");
    return jobres::kBaseInfoUnreadable;
  }
}

int TechbagParse::ParseTechbag(const std::string& path, TechbagInfo& info) {
  std::error_code ec;
  std::string base = jobres::WorkFolder();
  if (base.empty()) base = fs::temp_directory_path(ec).string();
  const std::string work = ec ? std::string() : jobres::MakeUniqueDirectory(base, ".techbag-");
  if (work.empty()) {
    JOBRES_LOG(warning) << "cannot make the working directory for " << path;
    return jobres::kTechbagCopyFailed;
  }
  int code = 0;
  try {
    const fs::path copy = fs::path(work) / "package.pp";
    if (!fs::copy_file(path, copy, ec) || ec) {
      JOBRES_LOG(warning) << "cannot copy the material package " << path << ": " << ec.message();
      code = jobres::kTechbagCopyFailed;
    } else {
      const std::string folder = (fs::path(work) / "content").string();
      fs::create_directory(folder);
      std::atomic<int> cancel{0};
      if (!ResCommon::ExtractFileToDir(copy.string(), folder, cancel, std::string(), {}))
        code = jobres::kTechbagExtractFailed;
      else
        code = ReadUnpacked(folder, info);
    }
  } catch (const std::exception& e) {
    JOBRES_LOG(warning) << "cannot read the material package " << path << ": " << e.what();
    code = jobres::kTechbagFileMissing;
  }
  fs::remove_all(work, ec);
  if (ec) {
    JOBRES_LOG(warning) << "cannot remove " << work << ": " << ec.message();
    if (code == 0) code = jobres::kTechbagWorkDirNotRemoved;
  }
  return code;
}
