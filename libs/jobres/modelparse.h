#pragma once
// The job package ("sltx") reader: the job parameters and build script
// readers, the print time entry and the unpacking of a whole package.
#include <atomic>
#include <string>

#include <boost/property_tree/ptree_fwd.hpp>

#include "libs/jobres/calculate_time.h"
#include "libs/jobres/model_data.h"
#include "libs/jobres/techbag_info.h"

// libjobres is compiled with hidden visibility: what follows is its exported API.
#pragma GCC visibility push(default)

// Which archive entries to extract (bits 1 to 16) and whether to remove the
// work directory afterwards (32).
enum ExtractType {
  ExtractIni = 1,        // path contains ".ini"
  ExtractPreview = 2,    // path contains "Preview"
  ExtractTechbag = 4,    // path contains ".pp"; reads the material package
  ExtractImage = 8,      // path contains ".png" or ".webp"
  ExtractAll = 16,       // every entry; reads the material package
  RemoveAfterParse = 32,
};

struct ParseConfig {
  ParseConfig();
  bool checkSuffix = true;  // require the ".sltx" extension
  std::string password;     // the archive passphrase setting (jobres_settings.h)
  std::string extractDir;   // base of the work directory; empty: the temporary directory
  ExtractType extractType = static_cast<ExtractType>(ExtractIni | ExtractPreview | ExtractTechbag |
                                                     RemoveAfterParse);
};

struct ModelPackage : ModelData {
  TechbagInfo techbag;
  std::string techbagPath;  // the last material package file tried
};

class ModelParse {
 public:
  ModelParse() = default;
  virtual ~ModelParse() = default;

  // 0, 80030 missing, 80032 a required value missing or not convertible, or the
  // file not readable as INI.
  static int HandleParameterSlt(ModelData& model);
  // 0, 80023 cannot be opened or read, 80024 line count corrected, 80029 missing.
  static int HandlePrintScriptSlt(ModelData& model);
  static int GetSltLayerInfo(std::string line, CLayer& layer);
  template <typename T>
  static bool GetVal(const boost::property_tree::ptree& tree, const std::string& key, T& out,
                     bool reportMissing);

  // Print time of the build script "buildscript.ini" in the directory of
  // `scriptPath`, with the material package at `techbagPath` or parsed already.
  static int CalcPrintTime(int& printTime, const std::string& scriptPath,
                           const std::string& techbagPath, PrintTimeOffset offset);
  static int CalcPrintTime(int& printTime, const std::string& scriptPath, const TechbagInfo& techbag,
                           const PrintTimeOffset& offset);

  // Extracts the package into a unique hidden work directory below the base
  // directory and reads it. Pass a freshly constructed package.
  static int ParseModel(const std::string& path, ModelPackage& package, std::atomic<int>& cancel,
                        ParseConfig config);
  static int ParseModel(const std::string& path, ModelPackage& package, ParseConfig config);
  static int ParseModel(const std::string& path, ModelPackage& package, std::string baseDir,
                        ExtractType type, bool checkSuffix, const std::string& password);
  static int DoExtract(const std::string& path, const std::string& password,
                       const std::string& targetDir, std::atomic<int>& cancel, ExtractType type);
  static void GetPreviews(ModelData& model);
  // Empty when the file cannot be opened or read in full.
  static std::string ImageToBase64(const std::string& imagePath);
  static bool IsPulseTank(const ModelPackage& package);
};

#pragma GCC visibility pop
