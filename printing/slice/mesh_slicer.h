// printing::MeshSlicer: turns the placed parts of one print job into the job's
// layer archive (a zip of layer images, "buildscript.ini", "parameters.ini"
// and previews), or into a directory of the same files.
//
// Units: millimetres for lengths, pixels for images, layer indices from 0.
// Usage: construct, SetConfig (machine settings), Slice once per job.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/base/bounding_box.h"
#include "core/io/config_file_handler.h"
#include "printing/slice/triangle_list.h"

namespace core {
class Entity;
class Image;
class Mesh;
}  // namespace core

namespace printing {

// Typed machine settings derived from the configuration by ParseConfig.
struct SlicerConfig {
  float layerThickness = 0.0f;
  double pixelSizeX = 0.075;
  double pixelSizeY = 0.075;
  double layerThicknessD = 0.05;  // the float thickness widened (single precision)
  int imageWidth = 0;
  int imageHeight = 0;
  int maxLayerCount = 0;  // from the platform height
  // "Max layer count": the most layers one run may write, whatever the
  // platform allows; every layer costs a table entry, images and a script line.
  int layerLimit = 100000;
  int gridWidth = 0;
  int gridHeight = 0;
  int basePlateKind = 0;  // 4: base plate type "Support"
  int basePlateLayers = 0;
  core::BoundingBox platformBox;  // empty until parsed
  bool mirrorX = false;
  bool mirrorY = false;
  bool checkOutOfPlatform = true;
  int threads = 128;
  bool smooth = true;
  bool rawFormat = false;  // "vxi"
  int feather = 0;
  int zCompensation = 0;
  bool webpFormat = false;
  int webpLevel = 4;
  int rawFormatMode = 0;
  bool writeToFile = false;
  // Raw configuration values kept for validation: the slicer refuses to run
  // on a non-positive layer thickness or platform height.
  double platformSizeX = 0.0;
  double platformSizeY = 0.0;
  double platformSizeZ = 0.0;
};

// Section and key of the archive passphrase in the slicer configuration; the
// environment variable overrides it. Neither has a built-in value: without
// both, the archive is written unencrypted.
extern const char* const kArchivePassphraseSection;
extern const char* const kArchivePassphraseKey;
extern const char* const kArchivePassphraseEnv;

// "Max layer count" (MACHINE SETTINGS): default and the highest value a
// configuration may set. Below the ceiling the single-precision plane heights
// still step by one thickness.
constexpr int kDefaultLayerLimit = 100000;
constexpr int kLayerLimitCeiling = 1000000;
// Smallest image side: one block of the per-layer index (8 x 8 pixels).
constexpr int kMinImageSide = 8;
// Largest "Feather" blur kernel side, in pixels.
constexpr int kMaxFeather = 255;

// The number of layer planes (t/2, 3t/2, ...) at or below `maxHeight` for the
// thickness `thickness`, in double so that it can be checked before the layer
// table is built; 0 for a non-positive thickness or height.
double PlannedLayerCount(double maxHeight, double thickness);

class MeshSlicer {
 public:
  MeshSlicer();
  ~MeshSlicer();
  MeshSlicer(const MeshSlicer&) = delete;
  MeshSlicer& operator=(const MeshSlicer&) = delete;

  // ---- Settings ----
  void SetConfig(ConfigFileHandler& config);
  bool LoadConfigFile(const std::wstring& path);
  std::shared_ptr<ConfigFileHandler> GetConfig() { return config_; }
  // Fills the typed settings from the configuration. Throws what the typed
  // reads throw on non-numeric values.
  void ParseConfig();
  const SlicerConfig& Settings() const { return settings_; }
  // Empty when the settings can drive a run, else the reason (also logged by
  // the run): a missing or non-positive "Layer thickness" or "Platform size z",
  // an image resolution below kMinImageSide or above 65535, a "Feather"
  // outside 0 to kMaxFeather (or wider than the image), or a "Max layer
  // count" outside 1 to kLayerLimitCeiling.
  std::string ValidateSettings() const;
  // Empty when the parts' height gives at most "Max layer count" layers, else
  // the reason (the run refuses before it allocates anything per layer).
  std::string CheckLayerCount(double maxHeight) const;

  // ---- The run ----
  // outputPath names the archive, or the output directory in file mode.
  // Support and base lists, when given, hold at most one entry per model.
  bool Slice(const std::wstring& outputPath, const std::vector<core::Mesh*>& models,
             const std::vector<std::shared_ptr<core::Mesh>>* supports,
             const std::vector<core::Mesh*>* bases, bool releaseSources);
  // Platform test: true (with outOfPlatform set) when the entity lies outside
  // the platform box while "Check Out of Platform" is on.
  bool Slicer(core::Entity* entity, bool& outOfPlatform);
  bool SliceToArchive(const std::wstring& outputPath, core::Mesh* model, core::Mesh* support,
                      core::Mesh* base);
  void Reset();

  // ---- Layer table and triangle lists ----
  void BuildLayerTable();
  // group: 0 model, 1 support, 2 base. faceMask for the model only; topLayer
  // for support and base only.
  void BuildTriangleList(core::Mesh& mesh, int group, TriangleList& list, std::vector<bool>* faceMask,
                         int* topLayer);
  void UpdateMaxZ(const core::Mesh& mesh);

  // A new archive (minizip zipFile handle, closed with zipClose) written
  // through `fd`, an open empty file such as an AtomicFile's temporary: the
  // file is never opened again by name. Null when the writer cannot start.
  static void* OpenArchiveOnDescriptor(int fd);
  // Adds one entry to an open archive (minizip zipFile handle). 0 on success;
  // the zip writer's negative code when the entry cannot be opened; -1 when
  // writing the data failed; otherwise the result of closing the entry.
  // passphrase null or empty: the entry is not encrypted.
  static int AddFile(void* archive, const void* buffer, uint64_t size, const char* name, int level,
                     const char* passphrase);
  // AddFile in two steps: the entry's bytes compressed (deflate at `level`,
  // stored at 0) and enciphered, on any thread; then written, in archive
  // order, by the one thread that owns the archive. False for an entry of
  // 4 GiB or more or a failed compression.
  struct PreparedEntry {
    std::string data;
    uint64_t size = 0;
    uint32_t crc = 0;
    int method = 0;
    int level = 0;
    bool encrypted = false;
  };
  static bool PrepareEntry(const void* buffer, uint64_t size, int level, const char* passphrase,
                           PreparedEntry& entry);
  static int AddPreparedFile(void* archive, const char* name, const PreparedEntry& entry);

  // ---- State read by tests and the preview step ----
  const std::vector<float>& LayerHeights() const { return layerHeights_; }
  int LayerCount() const { return layerCount_; }
  void SetMaxHeight(float h) { maxHeight_ = h; }
  const std::vector<std::vector<int>>& LayerGroups() const { return layerGroups_; }
  // Builds the Z compensation groups for the current layer count and settings.
  void BuildLayerGroups(int zCompensation);
  const std::vector<int>& ModelEdgeCounts() const { return modelEdgeCounts_; }
  const std::vector<int>& ModelOpenShells() const { return modelOpenShells_; }
  std::vector<int>& ModelVertexCounts() { return modelVertexCounts_; }
  std::vector<int>& ModelFaceCounts() { return modelFaceCounts_; }
  std::vector<int>& SupportVertexCounts() { return supportVertexCounts_; }
  std::vector<int>& SupportFaceCounts() { return supportFaceCounts_; }
  std::vector<core::Mesh*>& MeshList() { return meshList_; }
  int PreviewFlags() const { return previewFlags_; }
  void SetPreviewFlags(int flags) { previewFlags_ = flags; }
  int PartsInside() const { return partsInside_; }
  // Why the last Slice refused a setting the host can change (empty when it
  // ran, or failed for another cause, which the core log holds).
  const std::string& Refusal() const { return refusal_; }
  // The passphrase in effect: the environment variable, else the
  // configuration key, else empty.
  std::string ArchivePassphrase() const;

 private:
  // Closes an open archive (its temporary file is then discarded) and fails.
  bool FailRun(void*& archive);

  std::shared_ptr<ConfigFileHandler> config_;
  SlicerConfig settings_;
  std::vector<std::shared_ptr<core::Image>> previewImages_;
  std::vector<core::Mesh*> meshList_;
  std::vector<float> layerHeights_;
  int layerCount_ = 0;
  float maxHeight_;
  int partsInside_ = 0;
  bool hasSupport_ = false;
  bool hasBase_ = false;
  std::vector<int> modelVertexCounts_, modelFaceCounts_;
  std::vector<int> supportVertexCounts_, supportFaceCounts_;
  std::vector<int> baseVertexCounts_, baseFaceCounts_;
  std::vector<int> modelEdgeCounts_;
  // Per model face: the id of its shell when that shell is open (has an edge
  // of one face), else -1; built with the model's triangle list, empty when
  // every shell is closed.
  std::vector<int> modelOpenShells_;
  // The model's first face of each part, then its face count; built with the
  // model's triangle list.
  std::vector<size_t> modelPartFaceStarts_;
  std::vector<std::vector<int>> layerGroups_;
  int previewFlags_ = 0;
  std::string refusal_;
};

// Bytes this process can still take: the system's available memory, and
// below an address-space limit the room left under it. Unknown parts count
// as unlimited.
size_t AvailableMemoryBytes();

// Removes a file named by a wide path; reports nothing.
void RemoveFileWidePath(const std::wstring& path);

}  // namespace printing
