// Job parameters and build script readers, and the print time entry.
#include "libs/jobres/modelparse.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <sstream>

#include <boost/algorithm/string/case_conv.hpp>
#include <boost/algorithm/string/predicate.hpp>
#include <boost/algorithm/string/trim.hpp>
#include <boost/lexical_cast.hpp>
#include <boost/property_tree/ini_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include "libs/jobres/jobres_codes.h"
#include "libs/jobres/jobres_settings.h"
#include "libs/jobres/library_log.h"
#include "libs/jobres/techbag_parse.h"

namespace fs = std::filesystem;

namespace {
const std::string PARAMETERS_FILE = "parameters.ini";
const std::string BUILD_SCRIPT_FILE = "buildscript.ini";

std::string QuotedPath(const std::string& path) {
  std::ostringstream out;
  out << std::quoted(path, '"', '&');
  return out.str();
}

float FieldFloat(const std::string& field) {
  try {
    return boost::lexical_cast<float>(field);
  } catch (const boost::bad_lexical_cast&) {
    return 0.0f;
  }
}
}  // namespace

ParseConfig::ParseConfig() : password(jobres::ArchivePassphrase()) {}

template <typename T>
bool ModelParse::GetVal(const boost::property_tree::ptree& tree, const std::string& key, T& out,
                        bool reportMissing) {
  try {
    out = tree.get<T>(key);
    return true;
  } catch (const std::exception& e) {
    JOBRES_LOG(error) << e.what();
    if (reportMissing) JOBRES_LOG_F(warning) << "Ini Miss Key: " << key;
    return false;
  }
}

template bool ModelParse::GetVal<std::string>(const boost::property_tree::ptree&, const std::string&,
                                              std::string&, bool);
template bool ModelParse::GetVal<float>(const boost::property_tree::ptree&, const std::string&, float&,
                                        bool);
template bool ModelParse::GetVal<int>(const boost::property_tree::ptree&, const std::string&, int&, bool);

int ModelParse::HandleParameterSlt(ModelData& model) {
  const std::string file = (fs::path(model.extractPath) / PARAMETERS_FILE).string();
  if (!fs::exists(file)) {
    JOBRES_LOG_F(warning) << "Faild to find the file." << file;
    return jobres::kParametersMissing;
  }
  boost::property_tree::ptree tree;
  try {
    boost::property_tree::ini_parser::read_ini(file, tree);
  } catch (const std::exception& e) {
    // An unreadable parameters file is a failed parse, never an exception to the host.
    JOBRES_LOG_F(warning) << "Failed to read the file." << file << " " << e.what();
    return jobres::kParameterInvalid;
  }
  EssentialInfo& info = model.info;
  if (!GetVal(tree, "SELECTED PROFILES.Machine", info.machine, true) ||
      !GetVal(tree, "SELECTED PROFILES.Material", info.material, true) ||
      !GetVal(tree, "SELECTED PROFILES.Build strategy", info.buildStrategy, true))
    return jobres::kParameterInvalid;
  info.app = tree.get<std::string>("SELECTED PROFILES.App", "");
  float thickness = 0;
  if (!GetVal(tree, "MACHINE SETTINGS.Layer thickness", thickness, true))
    return jobres::kParameterInvalid;
  const float micrometres = thickness * 1000.0f;
  info.layerThickness = (micrometres == micrometres && std::fabs(micrometres) < 2.0e9f)
                            ? static_cast<int32_t>(micrometres)
                            : 0;
  if (!GetVal(tree, "MACHINE SETTINGS.Number of slices", info.layerCount, true) ||
      !GetVal(tree, "MACHINE SETTINGS.Platform size x", info.platformSizeX, true) ||
      !GetVal(tree, "MACHINE SETTINGS.Platform size y", info.platformSizeY, true) ||
      !GetVal(tree, "STATISTICS.Part num", info.partCount, true) ||
      !GetVal(tree, "STATISTICS.Build time estimation", info.printTime, true) ||
      !GetVal(tree, "STATISTICS.Volume", info.volume, true))
    return jobres::kParameterInvalid;
  std::string baseType;
  if (!GetVal(tree, "BASE PLATE.Type", baseType, true)) return jobres::kParameterInvalid;
  info.basePlate = boost::algorithm::icontains(baseType, "Footprint") ||
                   boost::algorithm::icontains(baseType, "Platform");
  if (!GetVal(tree, "BASE PLATE.Height", info.baseHeight, true) ||
      !GetVal(tree, "BASE PLATE.Offset", info.baseOffset, true))
    return jobres::kParameterInvalid;
  const auto enable = tree.get_optional<bool>("ACCELERATION.Enable");
  info.accelerationEnable = enable && *enable;
  const auto height = tree.get_optional<int>("ACCELERATION.Acceleration Height");
  info.accelerationHeight = height ? *height : 0;
  const std::string format = tree.get<std::string>("MACHINE SETTINGS.Image format", ".png");
  info.imageSuffix = boost::algorithm::icontains(format, "webp") ? ".webp" : ".png";
  GetVal(tree, "SELECTED PROFILES.Tank", info.tank, true);  // optional: failure only logged
  return 0;
}

int ModelParse::HandlePrintScriptSlt(ModelData& model) {
  const std::string file = (fs::path(model.extractPath) / BUILD_SCRIPT_FILE).string();
  if (!fs::exists(file)) {
    JOBRES_LOG_F(warning) << "Faild to find the file." << file;
    return jobres::kScriptMissing;
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    JOBRES_LOG_F(warning) << "Faild to open the file." << QuotedPath(file);
    return jobres::kScriptOpenFailed;
  }
  model.layers.clear();
  model.info.supportLayerCount = 0;
  for (std::string line; std::getline(in, line);) {
    CLayer layer;
    if (GetSltLayerInfo(line, layer) != 0) continue;
    if (!layer.supportImage.empty()) ++model.info.supportLayerCount;
    model.layers.push_back(std::move(layer));
  }
  if (in.bad()) {
    JOBRES_LOG_F(warning) << "Faild to read the file." << QuotedPath(file);
    return jobres::kScriptOpenFailed;
  }
  const int records = static_cast<int>(model.layers.size());
  if (records != model.info.layerCount) {
    JOBRES_LOG_F(warning) << "Slt buildcript lineCnt: " << records
                          << " | parameter layerCnt: " << model.info.layerCount << " not match";
    model.info.layerCount = records;
    return jobres::kScriptCountMismatch;
  }
  return 0;
}

int ModelParse::GetSltLayerInfo(std::string line, CLayer& layer) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = line.find(',', start);
    std::string field = line.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    boost::algorithm::trim(field);
    fields.push_back(std::move(field));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  if (fields.size() < 10) {
    JOBRES_LOG_F(warning) << "buildscript line error: " << line;
    return jobres::kScriptLineShort;
  }
  layer.height = FieldFloat(fields[0]);
  layer.layerImage = fields[2];
  layer.layerCuringTime = FieldFloat(fields[3]);
  layer.supportImage = fields[4];
  layer.supportCuringTime = FieldFloat(fields[5]);
  layer.thirdImage = fields[6];
  layer.thirdCuringTime = FieldFloat(fields[7]);
  layer.baseImage = fields[8];
  layer.baseCuringTime = FieldFloat(fields[9]);
  if (fields.size() >= 12) layer.qIndex = FieldFloat(fields[11]);
  if (fields.size() >= 15) layer.value14 = FieldFloat(fields[14]);
  if (fields.size() >= 16) layer.value15 = FieldFloat(fields[15]);
  if (fields.size() >= 21) layer.text20 = fields[20];
  if (fields.size() >= 22) layer.text21 = fields[21];
  if (fields.size() >= 23) layer.text22 = fields[22];
  return 0;
}

int ModelParse::CalcPrintTime(int& printTime, const std::string& scriptPath,
                              const std::string& techbagPath, PrintTimeOffset offset) {
  TechbagInfo techbag;
  const int code = TechbagParse::ParseTechbag(techbagPath, techbag);
  if (code != 0) {
    JOBRES_LOG(warning) << "Failed to parse to pp file." << techbagPath << "|" << code;
    return code;
  }
  return CalcPrintTime(printTime, scriptPath, techbag, offset);
}

int ModelParse::CalcPrintTime(int& printTime, const std::string& scriptPath,
                              const TechbagInfo& techbag, const PrintTimeOffset& offset) {
  ModelData model;
  // Only the directory counts: the script read is always "buildscript.ini".
  model.extractPath = fs::path(scriptPath).parent_path().string();
  const int code = HandlePrintScriptSlt(model);
  if (code != 0 && code != jobres::kScriptCountMismatch) {
    JOBRES_LOG(warning) << "Failed to parse to script file." << scriptPath << "|" << code;
    return code;
  }
  try {
    printTime = CalculateTime::calcPrintTime(model, techbag.content, offset);
  } catch (const PrintTimeError& e) {
    JOBRES_LOG(error) << " calculate print time error ." << e.what() << "\n";
    return e.code();
  } catch (const std::exception& e) {
    // A strategy without the bounds its estimate needs: no time, so no success.
    JOBRES_LOG(error) << " calculate print time error ." << e.what() << "\n";
    return jobres::kInvalidStrategyValue;
  }
  return 0;
}
