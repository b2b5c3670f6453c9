// sliceHandler: the post-processing of an unpacked slice job (the "slice files
// directory"): material package, slicing figure mode, q index with the
// preview-resolution archive, build script columns, preview pictures and the
// material and print time estimates.
//
// Steps collect their diagnostics in the handler's notes; a successful run
// logs them as one line of the tool log.
#pragma once

#include <cstdint>
#include <memory>
#include <sstream>
#include <string>

#include "framework/vtx_error.h"
#include "libs/layer/techbag.h"
#include "tools/model_ops/status.h"
#include "tools/slice/ops/build_script_edit.h"
#include "tools/slice/ops/fault_guard.h"

class Slice;

class sliceHandler {
 public:
  sliceHandler(std::string sliceFilesDir, std::string techBagPath, int32_t slicingFigureMode, double resolutionX);

  // 0, or -1 when the material package cannot be read.
  int ReadTechBag();
  // Copies the ten preview pictures that exist into `previewDir` (replacing
  // files there); a missing one is logged as a warning.
  void CopyPreviews(const std::string& previewDir);
  // volume x density (grams), or -1 without a density.
  double EstimateMaterial(double volume);
  // Print time in milliseconds of the build script, or -1 (missing script,
  // failed calculation, or a crash inside it).
  int estimate_materials_print_cost(const std::string& buildScriptPath,
                                    const std::shared_ptr<CA::Techbag_2_0>& techbag);

  // Runs every post-processing step of `job` in order and re-packs the job
  // package; the error's code is the failing step's. On success `notes`
  // receives the steps' diagnostics (one text, lines ended by '\n').
  static vtx::VtxErrorPtr Process(Slice& job, std::string* notes = nullptr);

  int32_t slicingFigureMode;
  double resolutionX;        // layer pixel size along x, mm
  double resolutionY = 0.0;  // along y; 0: square pixels
  std::shared_ptr<CA::Techbag_2_0> techbag;
  CA::Techbag_2_0::EdgeFloodInfo edgeFloodInfo;
  std::string sliceFilesDir;
  std::string techBagPath;
  bool mPeelMode = false;
  bool edgeFloodRead = false;
  QIndexTable qIndexTable;
  slicingExcpt::Slicing faultGuard;
  std::ostringstream notes;  // diagnostics of the steps, for the tool log
};

// Sets "MACHINE SETTINGS"."Slicing figure mode" of the job's "parameters.ini".
bool insert_slice_mode_to_ini(sliceHandler& handler, int mode);
// Sets the key path "<section>.<key>" of "<directory>/parameters.ini" to the
// value. False for an empty directory or key path; INI errors throw.
bool insert_key_value_to_ini_file(const std::string& directory, const std::string& keyPath, int value);
// Mode 0: writes every P0 = P1 - P2 and removes each P1 once its P0 is written;
// false when a P0 could not be written (that P1 stays). Other modes: true.
bool replace_img_based_on_slicing_mode(sliceHandler& handler, int mode, const std::string& imageFormat);
// Outcomes of writing the preview copies.
enum class PreviewError {
  kOk = 0,
  kImageUnreadable,   // a layer image could not be loaded
  kWriteFailed,       // a preview copy or the preview archive could not be written
  kTempFolderFailed,  // the folder for the preview copies could not be created
};

// The error-table code the slice tool reports for an outcome.
model_ops::Status ToStatus(PreviewError error);

// Writes a width x height copy of every layer image whose name contains the
// filter into the preview archive and, with M peel mode on, fills the q index
// table. An unreadable image and a copy that cannot be written are logged with
// their file.
PreviewError calculate_q_index_and_resize_image_in_dir_parallel_for(sliceHandler& handler,
                                                                    const std::string& nameFilter,
                                                                    const std::string& previewZipPath, int width,
                                                                    int height, int compressionLevel, double scale,
                                                                    const std::string& imageFormat,
                                                                    const std::string& passphrase);
bool insert_string_n_times_at_end_of_each_line(sliceHandler& handler, const std::string& directory);
bool insert_q_index_in_file(sliceHandler& handler, const std::string& directory, const std::string& separator);

// The ten preview picture names the job may carry.
extern const char* const kPreviewNames[10];
