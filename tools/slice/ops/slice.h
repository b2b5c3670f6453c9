// Slice: the slice tool's algorithm object. Reads the parts with their
// supports, bases, shells and struts, slices them into the job archive, unpacks
// it, post-processes it (sliceHandler) and re-packs the job package.
//
// Job J = "<processCode>-<stepId>": the package "J.slt" in the request's path,
// the preview archive "J-preview.zip" and the preview picture folder
// "J/previewImage". They are built in the hidden work folder
// ".slicework-<process id>" of the request's path (always removed) and moved
// into place only when the whole job succeeded, the package first.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/io/file_options.h"
#include "core/mesh/mesh.h"
#include "framework/basic_alg.h"
#include "printing/slice/mesh_slicer.h"
#include "tools/slice/ops/slice_params.h"

class Slice final : public BasicAlg<params::slice::SlicerParams> {
 public:
  Slice();
  ~Slice() = default;

  // Request intake (--p with SliceDto, --args with the part list), tool log,
  // core log, core settings (GPU off, CPU render mode 3).
  vtx::VtxErrorPtr Init(const std::string& mode, const std::string& argument);
  vtx::VtxErrorPtr AlgGo() override;

  // Reads one support, base or shell mesh (no welding) and places it with the
  // matrix plus the margins (applied to a copy). -711 missing, -2 unreadable.
  vtx::VtxErrorPtr ReadSupportMeshes(const std::string& path, const std::vector<double>& matrix16,
                                     core::Mesh& target, unsigned index);
  // Generates the struts of the strut file and appends them, placed with the
  // matrix plus the margins, to `target`. -2 for an empty description.
  vtx::VtxErrorPtr GenerateStrutModel(const std::string& description, const std::vector<double>& matrix16,
                                      core::Mesh& target);
  // Each part's support, base and shell at its adapt matrix times their own
  // matrix; the common ones of supportsInfo at their own matrix alone.
  vtx::VtxErrorPtr ReadSupportsAndShells();
  // Refuses a job with a part, support or base beyond the platform, with a
  // part that starts above the first layer plane with no support or base
  // under it (-700, each named in the log), or with more layers than
  // "Max layer count" allows (-710).
  vtx::VtxErrorPtr CheckPlacedParts();
  // True when every layer line of the build script has its P1 image; stores
  // the unpacked file count.
  bool CheckImageCount();

  // --- state read by the post-processing and the result ---
  printing::MeshSlicer slicer;
  std::string imageFormat = "png";
  int32_t compressionLevel = 9;
  std::string jobName;
  std::string workDir;
  std::string workPackagePath;
  std::string workPreviewZipPath;
  std::string workPreviewImageDir;
  std::string sliceFilesDir;
  std::string engineArchivePath;
  std::string sliceFilePath;
  std::string previewZipPath;
  std::string previewImageDir;
  std::string sliceFileName;
  std::string previewImageRelative;
  std::string previewFileName;
  int unpackedFileCount = 0;
  // Read once before slicing: the engine clears its settings store while it
  // writes the previews, so a later read would give "". Never logged.
  std::string archivePassphrase;
  FileOptions fileOptions;
  int64_t readTime = 0;
  int64_t sliceTime = 0;
  int64_t calcQIndexTime = 0;
  int64_t previewTime = 0;
  int64_t compressTime = 0;
  int64_t sliceTotalTime = 0;
  int64_t printEstimateTime = -1;
  double printEstimateMaterials = -1.0;

  // Per part: the model (with its struts), its support (with its shell) and base.
  std::vector<std::shared_ptr<core::Mesh>> models;
  std::vector<std::shared_ptr<core::Mesh>> supports;
  std::vector<std::shared_ptr<core::Mesh>> bases;

 private:
  vtx::VtxErrorPtr PublishOutputs();
  std::vector<double> WithMargins(std::vector<double> matrix16) const;
  vtx::VtxErrorPtr Run();
};

// Name of the work folders: the prefix, the process id, "-" and six random
// characters.
constexpr const char* kWorkFolderPrefix = ".slicework-";
// Removes the work folders in `folder` whose process no longer runs.
void RemoveStaleWorkFolders(const std::string& folder);

// Pushes the slicer settings entries into the slicer's configuration (typed
// from their text) and takes "Platform size x/y/z" and "Compression level".
// False without entries.
bool WriteSlicerConfigsToIni(Slice& job);

// The 13 keys of the success result.
nlohmann::json WriteSliceStatisticsJson(const Slice& job);

// True when the slice files directory holds the unpacked file count plus one
// (the material package copied in by post-processing).
bool PostProcessFileCountCheck(const Slice& job);
