/*
 * Turns the preview settings of a slicer's configuration into direction bits, a colour and size
 * limits, and passes them to the rasterizer. One table ties each direction name to its bit and its
 * image file name, and both lookups scan it. Text values go through a comma splitter before they
 * are parsed. The settings must be read before the configuration is cleared, and rendering comes
 * last. A separate helper writes finished text to disk.
 */
#include "printing/slice/preview_config.h"

#include <cctype>
#include <string>

#include "core/base/core_settings.h"
#include "core/base/logger.h"
#include "core/base/singleton.h"
#include "core/image/image.h"
#include "core/io/atomic_file.h"
#include "core/io/wide_path.h"
#include "core/mesh/mesh.h"
#include "printing/slice/mesh_slicer.h"
#include "render/rasterizer.h"

namespace printing {

namespace {
struct Direction {
  const char* name;
  int bit;
  const char* file;
};
// Each bit is its own power of two, so directions combine with OR: 1 + 2 + 4 + 256 = 263 is the
// default set. The lookups return the first match, so names and bits must stay unique.
const Direction kDirections[] = {
    {"LEFT", 1, "Preview_Left.png"},          {"RIGHT", 2, "Preview_Right.png"},
    {"FRONT", 4, "Preview_Front.png"},        {"BACK", 8, "Preview_Back.png"},
    {"BOTTOM", 16, "Preview_Bottom.png"},     {"TOP", 32, "Preview_Top.png"},
    {"TOP_LEFT", 64, "Preview_TLE.png"},      {"TOP_RIGHT", 128, "Preview_TRI.png"},
    {"TOP_FRONT", 256, "Preview_TFR.png"},    {"TOP_BACK", 512, "Preview_TBA.png"},
    {"BOTTOM_LEFT", 1024, "Preview_BLE.png"}, {"BOTTOM_RIGHT", 2048, "Preview_BRI.png"},
    {"BOTTOM_FRONT", 4096, "Preview_BFR.png"}, {"BOTTOM_BACK", 8192, "Preview_BBA.png"},
};
const char* const kSection = "PRVIEW";

std::vector<std::string> SplitCommas(const std::string& s) {
  // Starting with one empty piece means the result has at least one entry: "A,,B" gives "A", ""
  // and "B".
  std::vector<std::string> out(1);
  for (char c : s) {
    if (c == ',')
      out.emplace_back();
    else
      out.back().push_back(c);
  }
  return out;
}
}  // namespace

int PreviewDirectionBit(const std::string& name) {
  for (const auto& d : kDirections)
    if (name == d.name) return d.bit;
  return 0;
}

const char* PreviewFileName(int bit) {
  for (const auto& d : kDirections)
    if (d.bit == bit) return d.file;
  return "";
}

int ParsePreviewDirections(const std::string& value) {
  if (value.empty()) return kDefaultPreviewDirections;
  int bits = 0;
  for (std::string piece : SplitCommas(value)) {
    std::string clean;
    for (char c : piece)
      if (!std::isspace(static_cast<unsigned char>(c))) clean.push_back(c);
    // An unknown or empty name adds 0 and raises no error: " TOP , left" gives 32, because
    // matching is case-sensitive.
    bits |= PreviewDirectionBit(clean);
  }
  return bits ? bits : kDefaultPreviewDirections;
}

void ParsePreviewColour(const std::string& value, float rgba[4]) {
  rgba[0] = 0.68f;
  rgba[1] = 0.93f;
  rgba[2] = 0.93f;
  rgba[3] = 1.0f;
  if (value.empty()) return;
  const auto pieces = SplitCommas(value);
  // Pieces after the third are ignored, and a channel without a piece keeps its default: "255,51"
  // gives 1.0, 0.2 and the default blue 0.93.
  for (size_t i = 0; i < pieces.size() && i < 3; ++i)
    rgba[i] = static_cast<float>(std::stoi(pieces[i], nullptr, 10)) / 255.0f;
}

void ReadPreviewConfig(MeshSlicer& slicer, std::vector<std::shared_ptr<core::Image>>& images) {
  auto config = slicer.GetConfig();
  const std::string direction = config->GetString("Direction", kSection, "");
  const double resolution = config->GetDouble("Resolution", kSection, 0.1);
  slicer.SetPreviewFlags(ParsePreviewDirections(direction));
  float rgba[4];
  ParsePreviewColour(config->GetString("Color", kSection, ""), rgba);
  const int maxImageSize = config->GetInt("Max image size", kSection, 0);
  config->Clear();
  core::SetForcePlainCpuRender(true);
  std::vector<core::Entity*> entities(slicer.MeshList().begin(), slicer.MeshList().end());
  auto& rasterizer = core::SingletonAllowOtherInstance<core::Rasterizer>::Instance();
  const core::_Vector4<float> colour(rgba[0], rgba[1], rgba[2], rgba[3]);
  const double pixelSize = static_cast<double>(static_cast<float>(resolution));
  // The CPU path needs both a failed first call and an empty list, so images already present on
  // entry would block it.
  if (!rasterizer.GeneratePreviews(entities, slicer.PreviewFlags(), images, colour, maxImageSize, pixelSize, 10.0) &&
      images.empty()) {
    // This build has no GPU preview form: render on the CPU.
    core::Rasterizer::GeneratePreviewsCpu(entities, slicer.PreviewFlags(), images, colour, maxImageSize, pixelSize,
                                          10.0);
  }
}

bool ExportText(const std::wstring& path, const std::string& text) {
  const std::string target = WidePathToUtf8(path);
  bool ok = !target.empty() && AtomicFile::ParentFolderExists(target);
  if (ok) {
    AtomicFile file(target);
    // Commit is reached only after a successful Write.
    ok = file.Write(text.data(), text.size()) && file.Commit();
  }
  if (!ok)
    core::Singleton<core::Logger>::Instance().Log("ConfigFileHandler::Export", "open file " + target + " failed");
  return ok;
}

}  // namespace printing
