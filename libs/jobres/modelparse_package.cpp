// Unpacking of a whole job package: extraction, readers, previews, material
// package, print time and the tank check.
#include <climits>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <sstream>

#include <boost/algorithm/string/predicate.hpp>
#include <boost/beast/core/detail/base64.hpp>

#include "libs/jobres/console.h"
#include "libs/jobres/file_read.h"
#include "libs/jobres/jobres_codes.h"
#include "libs/jobres/library_log.h"
#include "libs/jobres/modelparse.h"
#include "libs/jobres/res_common.h"
#include "libs/jobres/techbag_normal.h"
#include "libs/jobres/techbag_parse.h"

namespace fs = std::filesystem;

namespace {
const std::string kPulseTank = "Pulsing_Release";

std::string QuotedPath(const std::string& path) {
  std::ostringstream out;
  out << std::quoted(path, '"', '&');
  return out.str();
}

bool Has(ExtractType type, ExtractType bit) { return (static_cast<int>(type) & bit) != 0; }
}  // namespace

int ModelParse::ParseModel(const std::string& path, ModelPackage& package, ParseConfig config) {
  std::atomic<int> cancel{0};
  return ParseModel(path, package, cancel, std::move(config));
}

int ModelParse::ParseModel(const std::string& path, ModelPackage& package, std::string baseDir,
                           ExtractType type, bool checkSuffix, const std::string& password) {
  ParseConfig config;
  config.checkSuffix = checkSuffix;
  config.password = password;
  config.extractDir = std::move(baseDir);
  config.extractType = type;
  std::atomic<int> cancel{0};
  return ParseModel(path, package, cancel, std::move(config));
}

int ModelParse::ParseModel(const std::string& path, ModelPackage& package, std::atomic<int>& cancel,
                           ParseConfig config) {
  if (!fs::exists(path)) {
    JOBRES_LOG_F(info) << " The src is not a file: " << path;
    return jobres::kPackageMissing;
  }
  if (config.checkSuffix) {
    std::string extension = fs::path(path).extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (extension != ".sltx") {
      JOBRES_LOG_F(info) << " The src_file suffix is not .sltx: " << path;
      return jobres::kPackageSuffix;
    }
  }
  std::string base = config.extractDir;
  if (base.empty()) {
    std::error_code ec;
    base = fs::temp_directory_path(ec).string();
    if (ec) {
      JOBRES_LOG(info) << ec.message();
      return jobres::kTempDirUnavailable;
    }
  }
  {
    // Another parse may create the same base at the same moment: only a base
    // that is not a directory afterwards is a failure.
    std::error_code ec;
    fs::create_directories(base, ec);
    if (!fs::is_directory(base)) {
      JOBRES_LOG_F(info) << "can not create path " << QuotedPath(base);
      return jobres::kTempDirUnavailable;
    }
  }
  // A unique work directory: a concurrent parse of a package with the same name
  // never shares (or deletes) it.
  const std::string work =
      jobres::MakeUniqueDirectory(base, "." + fs::path(path).stem().string() + "-");
  JOBRES_LOG_F(info) << "MakePath:" << (work.empty() ? 0 : 1);
  if (work.empty() || !fs::is_directory(work)) {
    JOBRES_LOG_F(info) << "Failed to create dir :"
                       << QuotedPath((fs::path(base) / ("." + fs::path(path).stem().string())).string());
    return jobres::kWorkDirFailed;
  }
  package.extractPath = work;
  package.packagePath = path;
  JOBRES_LOG_F(info) << "model extract dir :" << work << "," << path;

  int code = DoExtract(path, config.password, work, cancel, config.extractType);
  if (code != 0) {
    JOBRES_LOG_F(info) << "extract file failed! ";
  } else if ((code = HandleParameterSlt(package)) != 0) {
    JOBRES_LOG_F(info) << "handle prameter.ini failed! ";
  } else if ((code = HandlePrintScriptSlt(package)) != 0) {
    JOBRES_LOG_F(info) << "handle script.ini failed! ";
  } else {
    GetPreviews(package);
  }

  if (Has(config.extractType, ExtractTechbag) || Has(config.extractType, ExtractAll)) {
    for (const fs::directory_entry& entry : fs::directory_iterator(work)) {
      if (entry.is_directory() || entry.path().extension() != ".pp") continue;
      package.techbagPath = entry.path().string();
      const int m = TechbagParse::ParseTechbag(package.techbagPath, package.techbag);
      if (m != 0) {
        JOBRES_LOG(warning) << " techbag parse return error : " << package.techbagPath << " | " << m;
        continue;
      }
      try {
        TechbagNormal normal;
        if (normal.parseContent(package.techbag.content.normalStrategy) == 0) {
          double density = 1.0;
          normal.getDensity(density);
          package.info.volume = static_cast<float>(density * package.info.volume);
        }
        JOBRES_LOG(info) << "start calculate print time. ";
        package.info.printTime =
            CalculateTime::calcPrintTime(package, package.techbag.content, PrintTimeOffset::Standard());
        JOBRES_LOG(info) << "the model print time is " << package.info.printTime;
      } catch (const std::exception& e) {
        JOBRES_LOG(error) << " calculate print time error ." << e.what() << "\n";
      }
      break;
    }
  }

  const bool jobPulse = package.info.tank == kPulseTank;
  const bool techbagPulse = package.techbag.tank == kPulseTank;
  if (jobPulse != techbagPulse) {
    JOBRES_LOG(warning) << " tank params is error. " << package.info.tank << " | "
                        << package.techbag.tank;
    code = jobres::kTankMismatch;
  }
  if (package.info.printTime == 0) {
    const long long fallback = static_cast<long long>(package.info.layerCount) * 10000;
    package.info.printTime = fallback > INT_MAX ? INT_MAX : static_cast<int>(fallback);
  }
  if (Has(config.extractType, RemoveAfterParse)) {
    std::error_code ec;
    fs::remove_all(work, ec);
    if (ec) {
      JOBRES_LOG(warning) << ec.message();
      return jobres::kWorkDirNotRemoved;
    }
  }
  if (code != 0) {
    JOBRES_LOG_F(warning) << "Failed to parse to model file." << path << code;
    return code;
  }
  return 0;
}

int ModelParse::DoExtract(const std::string& path, const std::string& password,
                          const std::string& targetDir, std::atomic<int>& cancel, ExtractType type) {
  const bool isDir = fs::is_directory(targetDir);
  if (!fs::exists(path) || !isDir) {
    JOBRES_LOG_F(warning) << " The src is not a file : " << path << " Is dir: " << (isDir ? 1 : 0);
    return jobres::kPackageMissing;
  }
  std::vector<std::string> filter;
  if (!Has(type, ExtractAll)) {
    if (Has(type, ExtractIni)) filter.push_back(".ini");
    if (Has(type, ExtractPreview)) filter.push_back("Preview");
    if (Has(type, ExtractImage)) {
      filter.push_back(".png");
      filter.push_back(".webp");
    }
    if (Has(type, ExtractTechbag)) filter.push_back(".pp");
  }
  return ResCommon::ExtractFileToDir(path, targetDir, cancel, password, filter) ? 0
                                                                                : jobres::kExtractFailed;
}

void ModelParse::GetPreviews(ModelData& model) {
  struct Slot {
    const char* name;
    std::string ModelData::*text;
  };
  static const Slot kSlots[] = {{"Preview_Front", &ModelData::previewFront},
                                {"Preview_Left", &ModelData::previewLeft},
                                {"Preview_Right", &ModelData::previewRight},
                                {"Preview_TFR", &ModelData::previewTfr},
                                {"Preview_Top", &ModelData::previewTop}};
  std::error_code ec;
  for (const fs::directory_entry& entry : fs::directory_iterator(model.extractPath, ec)) {
    if (!entry.is_regular_file()) continue;
    const std::string stem = entry.path().stem().string();
    for (const Slot& slot : kSlots) {
      if (boost::algorithm::icontains(stem, slot.name)) {
        model.*slot.text = ImageToBase64(entry.path().string());
        break;
      }
    }
  }
}

std::string ModelParse::ImageToBase64(const std::string& imagePath) {
  std::ifstream in(imagePath, std::ios::binary);
  if (!in) {
    JOBRES_LOG_F(error) << "Failed to read img file. " << imagePath;
    return std::string();
  }
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(imagePath, ec);
  if (ec || size > static_cast<std::uintmax_t>(INT_MAX)) {
    JOBRES_LOG_F(error) << "Failed to read img file. " << imagePath;
    return std::string();
  }
  const int n = static_cast<int>(size);
  std::ostream& out = jobres::ConsoleOut();
  out << "[ImageToBase64]:Reading " << n << " characters... ";
  std::string bytes(static_cast<std::size_t>(n), '\0');
  in.read(bytes.data(), n);
  const std::streamsize got = in.gcount();
  if (got != n) {
    // A short read is a failure: no text made of a partly filled buffer.
    out << "[ImageToBase64]:error: only " << got << " could be read" << std::endl;
    JOBRES_LOG_F(error) << "Failed to read img file. " << imagePath;
    return std::string();
  }
  out << "[ImageToBase64]:all characters read successfully.";
  namespace b64 = boost::beast::detail::base64;
  std::string text(b64::encoded_size(bytes.size()), '\0');
  text.resize(b64::encode(text.data(), bytes.data(), bytes.size()));
  out << "[ImageToBase64]:all characters write successfully." << std::endl;
  return text;
}

bool ModelParse::IsPulseTank(const ModelPackage& package) {
  return package.info.tank == kPulseTank && package.techbag.tank == kPulseTank;
}
