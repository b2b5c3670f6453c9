// Machine settings of the slicer: the configuration object and the typed
// settings derived from it.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "core/base/core_settings.h"
#include "core/base/logger.h"
#include "core/base/singleton.h"
#include "core/io/wide_path.h"
#include "printing/slice/mesh_slicer.h"

namespace printing {

const char* const kArchivePassphraseSection = "SECURITY";
const char* const kArchivePassphraseKey = "Archive passphrase";
const char* const kArchivePassphraseEnv = "RESIN_ARCHIVE_PASSPHRASE";

namespace {
constexpr double kTiny = 2.220446049250313e-16;  // 2^-52
const char* const kMachine = "MACHINE SETTINGS";
const char* const kBasePlate = "BASE PLATE";
}  // namespace

MeshSlicer::MeshSlicer()
    : config_(std::make_shared<ConfigFileHandler>(1)), maxHeight_(std::numeric_limits<float>::min()) {}

MeshSlicer::~MeshSlicer() = default;

void MeshSlicer::SetConfig(ConfigFileHandler& config) {
  if (&config != config_.get()) *config_ = config;
  ParseConfig();
}

bool MeshSlicer::LoadConfigFile(const std::wstring& path) {
  if (!config_->Import(path)) {
    core::Singleton<core::Logger>::Instance().Log("MeshSlicer::LoadConfigFile",
                                                  "open file " + WidePathToUtf8(path) + " failed");
    return false;
  }
  ParseConfig();
  return true;
}

void MeshSlicer::ParseConfig() {
  ConfigFileHandler& c = *config_;
  SlicerConfig& s = settings_;

  // 1. Thickness: stored as float; the double copy carries the same single
  // precision value so that every later product agrees with the float one.
  s.layerThickness = static_cast<float>(c.GetDouble("Layer thickness", kMachine, 0.0));
  if (s.layerThickness > kTiny) s.layerThicknessD = static_cast<double>(s.layerThickness);

  // 2. Pixel sizes.
  s.platformSizeX = c.GetDouble("Platform size x", kMachine, 0.0);
  const int resX = c.GetInt("Image resolution x", kMachine, 0);
  s.imageWidth = s.gridWidth = resX;
  if (resX > 0) s.pixelSizeX = s.platformSizeX / resX;
  s.platformSizeY = c.GetDouble("Platform size y", kMachine, 0.0);
  const int resY = c.GetInt("Image resolution y", kMachine, 0);
  s.imageHeight = s.gridHeight = resY;
  if (resY > 0) s.pixelSizeY = s.platformSizeY / resY;

  // 3. Layer count limit.
  s.platformSizeZ = c.GetDouble("Platform size z", kMachine, 0.0);
  if (s.platformSizeZ > kTiny) {
    const double q = std::round(s.platformSizeZ / s.layerThicknessD);
    s.maxLayerCount = q >= 2147483647.0 ? std::numeric_limits<int>::max() : static_cast<int>(q);
  }

  s.layerLimit = c.GetInt("Max layer count", kMachine, kDefaultLayerLimit);

  // 4. Platform box: one pixel beyond the platform on x and y, one layer below
  // zero and above the platform height.
  s.platformBox.min = {-s.pixelSizeX, -s.pixelSizeY, -s.layerThicknessD};
  s.platformBox.max = {s.platformSizeX + s.pixelSizeX, s.platformSizeY + s.pixelSizeY,
                       s.platformSizeZ + s.layerThicknessD};

  // 5. Base plate.
  const std::string type = c.GetString("Type", kBasePlate, "");
  if (type.find("Footprint") != std::string::npos || type == "Support" || type == "Platform") {
    if (type == "Support")
      s.basePlateKind = 4;
    else if (type == "Platform")
      s.basePlateKind = 1;
    else
      s.basePlateKind = 2;
    const double height = c.GetDouble("Height", kBasePlate, 0.0);
    s.basePlateLayers = static_cast<int>(std::ceil(height / s.layerThicknessD));
    // Read for their conversions only; slicing does not use them.
    for (const char* key : {"Projection height from bottom", "Label height", "Offset", "Hole size",
                            "Hole interval", "Hole offset x", "Hole offset y"})
      (void)c.GetDouble(key, kBasePlate, 0.0);
  } else {
    s.basePlateKind = 0;
  }

  // 6.-10.
  s.mirrorX = c.GetBool("Mirror x", kMachine, false);
  s.mirrorY = c.GetBool("Mirror y", kMachine, false);
  s.checkOutOfPlatform = c.GetBool("Check Out of Platform", kMachine, true);
  const int threads = c.GetInt("Threads", kMachine, 128);
  if (threads > 0) s.threads = threads;
  core::SetMaxParallelism(s.threads);
  s.smooth = c.GetBool("ISmooth", kMachine, true);
  const std::string format = c.GetString("Image format", kMachine, "8 bit PNG");
  s.webpFormat = format == "WEBP";
  s.rawFormat = format == "VXI";
  if (s.rawFormat) s.rawFormatMode = c.GetInt("Version", kMachine, 0);
  s.feather = c.GetInt("Feather", kMachine, 0);
  s.zCompensation = c.GetInt("Z compensation", kMachine, 0);
  s.webpLevel = c.GetInt("WEBP Compress Level", kMachine, 4);
  s.writeToFile = c.GetBool("Write to File", kMachine, false);
}

std::string MeshSlicer::ValidateSettings() const {
  const SlicerConfig& s = settings_;
  if (!(s.layerThickness > kTiny) || !std::isfinite(s.layerThickness))
    return "invalid Layer thickness: a positive value is required";
  if (!(s.platformSizeZ > kTiny) || !std::isfinite(s.platformSizeZ) || s.maxLayerCount < 1)
    return "invalid Platform size z: a positive value of at least one layer is required";
  if (s.imageWidth <= 0 || s.imageHeight <= 0)
    return "invalid Image resolution: positive x and y resolutions are required";
  if (s.imageWidth > 65535 || s.imageHeight > 65535)
    return "invalid Image resolution: at most 65535 pixels per axis";
  // The post-processing measures each layer in blocks of 8 x 8 pixels; a
  // smaller image has no block and no layer image worth printing.
  if (s.imageWidth < kMinImageSide || s.imageHeight < kMinImageSide)
    return "invalid Image resolution: at least " + std::to_string(kMinImageSide) + " pixels per axis";
  // The blur kernel's side in pixels: its buffers grow with it, and a kernel
  // wider than the image only averages the border reflections.
  if (s.feather < 0 || s.feather > kMaxFeather || s.feather > std::min(s.imageWidth, s.imageHeight))
    return "invalid Feather: 0 to " + std::to_string(kMaxFeather) + " pixels, at most the smaller image side";
  if (s.layerLimit < 1 || s.layerLimit > kLayerLimitCeiling)
    return "invalid Max layer count: 1 to " + std::to_string(kLayerLimitCeiling) + " layers";
  return std::string();
}

double PlannedLayerCount(double maxHeight, double thickness) {
  if (!(thickness > 0.0) || !(maxHeight >= thickness * 0.5)) return 0.0;
  return std::floor((maxHeight - thickness * 0.5) / thickness) + 1.0;
}

std::string MeshSlicer::CheckLayerCount(double maxHeight) const {
  const double planned = PlannedLayerCount(maxHeight, settings_.layerThicknessD);
  if (!(planned <= static_cast<double>(settings_.layerLimit)))
    return "Layer thickness " + std::to_string(settings_.layerThicknessD) + " mm gives " +
           std::to_string(static_cast<long long>(std::min(planned, 9e18))) + " layers for a height of " +
           std::to_string(maxHeight) + " mm: above Max layer count " + std::to_string(settings_.layerLimit);
  return std::string();
}

std::string MeshSlicer::ArchivePassphrase() const {
  if (const char* env = std::getenv(kArchivePassphraseEnv); env && *env) return env;
  return config_->GetString(kArchivePassphraseKey, kArchivePassphraseSection, "");
}

}  // namespace printing
