/*
 * Turns an unpacked slice job into its finished package and preview archive. Process drives the
 * steps on one handler object, which carries the slice files directory, the tech bag, the q index
 * table and the collected notes from step to step. The tech bag comes first because its M peel
 * flag decides whether q indexes are computed. The P1 images are then measured and copied at
 * preview size before mode 0 deletes them, and the build script is extended before the indexes go
 * into it. Missing preview pictures and failed estimates are only logged; the other checked steps
 * end the job with a logged error.
 */
#include "tools/slice/ops/slice_handler.h"

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>

#include <boost/property_tree/ini_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "core/base/core_settings.h"
#include "core/base/parallel.h"
#include "framework/tool_logger.h"
#include "libs/layer/q_index.h"
#include "tools/model_ops/status.h"
#include "tools/slice/ops/job_archive.h"
#include "tools/slice/ops/layer_image_files.h"
#include "tools/slice/ops/layer_image_io.h"
#include "tools/slice/ops/slice.h"
#include "tools/slice/ops/stream_silence.h"
#include "tools/slice/ops/zip_pack.h"

namespace fs = std::filesystem;

// CopyPreviews looks for exactly these names in the slice files directory and keeps them in the
// target folder. A name that the job lacks costs a warning, not the job.
const char* const kPreviewNames[10] = {"Preview_BBA.png", "Preview_BLE.png", "Preview_Bottom.png",
                                       "Preview_Front.png", "Preview_Left.png", "Preview_TBA.png",
                                       "Preview_TFR.png",  "Preview_TLE.png", "Preview_Top.png",
                                       "Preview_TRI.png"};

namespace {

// Size of every preview copy. A layer PNG that already is 2560 x 1440 in 8-bit grey is copied as a
// file instead of being encoded again.
constexpr int kPreviewWidth = 2560;
constexpr int kPreviewHeight = 1440;
constexpr double kQIndexScale = 0.125;

// Uses the steady clock, so a change of the system time cannot give a negative or inflated
// duration. Fractions are cut off: 1.9 ms counts as 1.
int64_t ElapsedMs(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

// Accepts a directory with or without a trailing separator: "job" and "job/" both give
// "job/buildscript.ini".
std::string JoinPath(const std::string& directory, const std::string& name) {
  if (!directory.empty() && (directory.back() == '/' || directory.back() == '\\')) return directory + name;
  return directory + "/" + name;
}

// A fresh folder beside `base`, never an existing one; removed with its
// contents when the scope ends. An empty path() when it cannot be created
// (logged with the reason).
class UniqueTemporaryFolder {
 public:
  explicit UniqueTemporaryFolder(const std::string& base) {
    // mkdtemp overwrites the six X in place, so the pattern must be a writable string; afterwards
    // it holds the real folder name.
    std::string pattern = base + "-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
      // errno is captured before the logging call, which could change it.
      const std::error_code ec(errno, std::generic_category());
      vx_logger::Logf(spdlog::level::err, "cannot create a temporary folder beside {}: {}", base, ec.message());
      return;
    }
    path_ = pattern;
  }
  ~UniqueTemporaryFolder() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor, which
    // would terminate the process. The empty check skips the case where no folder was created.
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// True when the file is a PNG of 8-bit grey pixels (colour type 0) of exactly
// width x height, by its header.
bool IsGreyPngOfSize(const std::string& path, int width, int height) {
  // 26 bytes reach just far enough: signature at 0, chunk length at 8, "IHDR" at 12, width at 16,
  // height at 20, bit depth at 24 and colour type at 25. A shorter file fails the read and counts
  // as no match.
  unsigned char header[26];
  std::ifstream in(path, std::ios::binary);
  if (!in.read(reinterpret_cast<char*>(header), sizeof header)) return false;
  static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (std::memcmp(header, kSignature, 8) != 0 || std::memcmp(header + 12, "IHDR", 4) != 0) return false;
  // PNG stores its integers with the high byte first. Width bytes 00 00 0A 00 give 10 << 8 = 2560.
  // The casts come before the shifts so that a byte of 0x80 or more is not shifted into the sign
  // bit of an int.
  auto be32 = [&](int at) {
    return (uint32_t(header[at]) << 24) | (uint32_t(header[at + 1]) << 16) | (uint32_t(header[at + 2]) << 8) |
           uint32_t(header[at + 3]);
  };
  return be32(16) == uint32_t(width) && be32(20) == uint32_t(height) && header[24] == 8 && header[25] == 0;
}

// Logs and builds the error in one step, so callers return its result directly and need not log
// the message again.
vtx::VtxErrorPtr Error(int code, const std::string& message) {
  vx_logger::LogError(message);
  return std::make_shared<vtx::VtxError>(code, message);
}

}  // namespace

// resolutionY is not a parameter: Process assigns it right after construction, and it has to be
// set before the q index step reads it.
sliceHandler::sliceHandler(std::string sliceFilesDir, std::string techBagPath, int32_t slicingFigureMode,
                           double resolutionX)
    : slicingFigureMode(slicingFigureMode),
      resolutionX(resolutionX),
      sliceFilesDir(std::move(sliceFilesDir)),
      techBagPath(std::move(techBagPath)) {
  qIndexTable.max_load_factor(1.0f);
}

// Loads the package into techbag and derives mPeelMode and the edge flood data from its first
// operating mode only. It has to succeed before the q index step, which reads mPeelMode, and
// before the estimates, which query techbag. Returns 0 or kFailed; a missing slice files directory
// is merely noted here.
int sliceHandler::ReadTechBag() {
  std::error_code ec;
  if (!fs::exists(sliceFilesDir, ec)) notes << "slice files dir not exist: " << sliceFilesDir << '\n';
  // Installed ahead of the first call into the tech bag library; the print time estimate later
  // runs under the same guard.
  faultGuard.Install();
  bool read = false;
  {
    // Both the stdout descriptor and std::cout are muted, and only for this block, so the error
    // log below runs with output restored.
    ScopedStdoutDescriptorSilence silence;
    ScopedCoutDiscard discard;
    read = CA::ReadPP(techBagPath, techbag);
  }
  if (!read) {
    vx_logger::Logf(spdlog::level::err, "read pp failed with path: {}", techBagPath);
    return model_ops::kFailed;
  }
  std::vector<int> modes;
  techbag->GetOperatingModeArray(modes);
  notes << "mode count " << modes.size() << '\n';
  // Without operating modes the package has no M peel mode and no edge flood.
  mPeelMode = !modes.empty() && techbag->MPeelModeEnable(modes.front());
  notes << (mPeelMode ? "M peel mode enable" : "M peel mode disable") << '\n';
  edgeFloodRead = !modes.empty() && techbag->GetEdgeFloodInfo(modes.front(), edgeFloodInfo);
  notes << (edgeFloodRead ? "edge flood info read success" : "edge flood info read failed") << '\n';
  return 0;
}

// The target folder must exist already; Process creates it just before. File system errors leave
// as exceptions, since the overloads without an error_code are used.
void sliceHandler::CopyPreviews(const std::string& previewDir) {
  for (const char* name : kPreviewNames) {
    const fs::path target = fs::path(previewDir) / name;
    // The old target goes before the source is looked up, so a picture missing from this job
    // cannot leave an earlier one behind. It also clears the way for copy_file, which by default
    // refuses an existing target.
    if (fs::exists(target)) fs::remove(target);
    const fs::path source = fs::path(sliceFilesDir) / name;
    if (!fs::exists(source)) {
      vx_logger::LogWarn(FormatString("[Slice] Preview picture [%s] not in the job", name));
      continue;
    }
    fs::copy_file(source, target);
  }
}

// Multiplies the volume by the tech bag's density: volume 20 at density 1.1 gives 22. Without a
// loaded bag or a known density it returns -1.0, and Process takes any negative result as "no
// estimate" and then skips the print time too.
double sliceHandler::EstimateMaterial(double volume) {
  double density = 0.0;
  bool known = false;
  {
    ScopedStdoutDescriptorSilence silence;
    ScopedCoutDiscard discard;
    known = techbag && techbag->GetDensity(density);
  }
  if (!known) {
    vx_logger::LogError("[Slice] Get material density error");
    return -1.0;
  }
  notes << "material density: " << density << '\n' << "material cost: " << volume * density << '\n';
  return volume * density;
}

// Returns the print time in milliseconds or kFailed through the same int. The library call runs
// inside faultGuard, and the lambda holds its own copies of the bag pointer and the path, so the
// bag stays alive as long as the callable does.
int sliceHandler::estimate_materials_print_cost(const std::string& buildScriptPath,
                                                const std::shared_ptr<CA::Techbag_2_0>& bag) {
  std::error_code ec;
  if (!fs::exists(buildScriptPath, ec)) {
    vx_logger::LogWarn(FormatString("[Slice] Script file [%s] not exist", buildScriptPath.c_str()));
    return model_ops::kFailed;
  }
  vx_logger::LogInfo(FormatString("[Slice] Script file [%s] exist", buildScriptPath.c_str()));
  if (!bag) return model_ops::kFailed;
  return faultGuard.Run([bag, buildScriptPath]() -> int {
    int milliseconds = 0;
    int status = 0;
    {
      ScopedCoutDiscard discard;
      status = bag->GetPrintTime(milliseconds, buildScriptPath);
    }
    if (status != 0) {
      vx_logger::LogWarn(FormatString("[Slice] Calculate print time failed: %d", status));
      return model_ops::kFailed;
    }
    return milliseconds;
  });
}

// Sets one key of parameters.ini by reading the whole file, changing the tree and writing it back.
// The dot in keyPath separates section from key, and put overwrites an existing value or adds a
// new one. False means an empty argument; an unreadable file or a failed write throws instead.
bool insert_key_value_to_ini_file(const std::string& directory, const std::string& keyPath, int value) {
  if (directory.empty() || keyPath.empty()) return false;
  const std::string file = directory + "/parameters.ini";
  boost::property_tree::ptree tree;
  boost::property_tree::ini_parser::read_ini(file, tree);
  tree.put(keyPath, value);
  // Written beside the file and renamed, so a failed write leaves it whole.
  const std::string temporary = file + ".new";
  boost::property_tree::ini_parser::write_ini(temporary, tree);
  // The temporary file lies in the same directory, so the rename stays on one file system and
  // replaces the old file in one step. It also leaves no extra file for the later file count
  // check.
  fs::rename(temporary, file);
  return true;
}

// The key path resolves to section [MACHINE SETTINGS], key "Slicing figure mode". An empty slice
// files directory makes this return false, which Process reports as kSliceModeIniFailed.
bool insert_slice_mode_to_ini(sliceHandler& handler, int mode) {
  handler.notes << "insert_slice_mode_to_ini" << '\n';
  if (!handler.sliceFilesDir.empty())
    handler.notes << "file_path in insert_key_value_to_ini_file: " << handler.sliceFilesDir << '\n';
  return insert_key_value_to_ini_file(handler.sliceFilesDir, std::string("MACHINE SETTINGS") + ".Slicing figure mode",
                                      mode);
}

namespace {

// Changes every "P1" in the file name but leaves the directory part alone, so a folder with "P1"
// in its name still resolves: "P1job/12_P1.png" with "P2" gives "P1job/12_P2.png". The search
// resumes behind the inserted text, so a replacement is never scanned again.
std::string Replaced(const fs::path& path, const std::string& to) {
  std::string name = path.filename().string();
  for (size_t at = name.find("P1"); at != std::string::npos; at = name.find("P1", at + to.size()))
    name.replace(at, 2, to);
  return (path.parent_path() / name).string();
}

}  // namespace

// Only mode 0 touches files: for each P1 image it writes P0 from P1 and P2, then deletes P1. Any
// other mode returns true with the images unchanged. It must run after the q index step, which
// needs the P1 images.
bool replace_img_based_on_slicing_mode(sliceHandler& handler, int mode, const std::string& imageFormat) {
  if (mode == 1) {
    handler.notes << "slicing_mode == 1, output p1-4" << '\n';
    return true;
  }
  if (mode != 0) return true;
  handler.notes << "slicing_mode == 0, output p0, p2-4" << '\n';
  bool all = true;
  // The paths are gathered before the loop starts, so deleting P1 files inside it does not disturb
  // the iteration. A failed layer does not stop the loop either; each one is logged and the result
  // turns false at the end.
  for (const std::string& p1 : list_files_by_extension(handler.sliceFilesDir, "P1", imageFormat)) {
    const std::string p2 = Replaced(p1, "P2");
    const std::string p0 = Replaced(p1, "P0");
    handler.notes << "p2_path: " << p2 << '\n' << "p0_path: " << p0 << '\n';
    // A missing P2 leaves P0 = P1.
    std::error_code ec;
    const fs::file_type p2Type = fs::status(p2, ec).type();
    if (p2Type == fs::file_type::not_found || p2Type == fs::file_type::none)
      handler.notes << "subtractee_path not exist" << '\n';
    // A P1 goes only once its P0 stands in for it; otherwise the layer would
    // be lost while the run reported success.
    if (subtract_image_files(p1, p2, p0)) {
      fs::remove(p1);
    } else {
      vx_logger::LogError(FormatString("[Slice] P0 image not written for %s", p1.c_str()));
      all = false;
    }
  }
  return all;
}

// Keeps the cause of a preview failure apart in the job's status: unreadable image, failed write
// or missing temporary folder. The return after the switch covers values outside the enumerators.
model_ops::Status ToStatus(PreviewError error) {
  switch (error) {
    case PreviewError::kOk: return model_ops::kOk;
    case PreviewError::kImageUnreadable: return model_ops::kSlicePreviewResizeFailed;
    case PreviewError::kWriteFailed: return model_ops::kStreamError;
    case PreviewError::kTempFolderFailed: return model_ops::kGotException;
  }
  return model_ops::kSlicePreviewResizeFailed;
}

// Works in two passes. The parallel pass writes the preview copies and fills one slot per image;
// the serial pass then checks the slots in list order, so the first bad image in the list is
// reported whichever task finished first, and qIndexTable is filled by one thread only. The
// archive is packed only when every image passed.
PreviewError calculate_q_index_and_resize_image_in_dir_parallel_for(sliceHandler& handler,
                                                                    const std::string& nameFilter,
                                                                    const std::string& previewZipPath, int width,
                                                                    int height, int compressionLevel, double scale,
                                                                    const std::string& imageFormat,
                                                                    const std::string& passphrase) {
  if (!handler.mPeelMode) {
    vx_logger::LogInfo("[Slice] M peel mode disabled in the tech bag: q index skipped, preview copies still written");
  }
  const std::vector<std::string> images = list_files_by_extension(handler.sliceFilesDir, nameFilter, imageFormat);
  // The suffix makes this a sibling of the slice files directory when that path has no trailing
  // slash, so the copies are neither counted nor packed with the job. The destructor removes the
  // folder on every return, hence the packing has to happen inside this function.
  UniqueTemporaryFolder folder(handler.sliceFilesDir + "_preview");
  if (folder.path().empty()) return PreviewError::kTempFolderFailed;
  std::vector<double> values(images.size(), 0.0);
  // One char per image, not vector<bool>: tasks write neighbouring elements at the same time, and
  // vector<bool> packs them into shared words, which would be a data race.
  std::vector<char> readable(images.size(), 0), written(images.size(), 0);
  {
    // Each image is read, resized, written and measured on its own: the files
    // and values do not depend on the order of the tasks.
    core::ParallelScope scope;
    core::ParallelForInScope(images.size(), 1, [&](size_t begin, size_t end) {
      for (size_t i = begin; i != end; ++i) {
        const std::string output = JoinPath(folder.path(), fs::path(images[i]).filename().string());
        // A layer PNG already at the preview size is its own copy: the
        // encoder below would write the same bytes again, so the file is
        // copied and decoded only when its index value is wanted.
        const bool previewSized = imageFormat == "png" && IsGreyPngOfSize(images[i], width, height);
        cv::Mat grey;
        // Decoding is skipped only if the file can be copied as it stands and no index is wanted.
        // In that case the header check alone makes the image count as readable.
        if (handler.mPeelMode || !previewSized) {
          grey = ReadGreyImage(images[i]);
          if (grey.empty()) continue;
        }
        readable[i] = 1;
        if (previewSized) {
          std::error_code ec;
          written[i] = fs::copy_file(images[i], output, ec) ? 1 : 0;
        } else {
          // This shares the pixels with grey. When the sizes differ, cv::resize allocates a new
          // buffer for the result, so grey keeps the full-size layer that the q index below is
          // computed from.
          cv::Mat resized = grey;
          if (grey.cols != width || grey.rows != height)
            cv::resize(grey, resized, cv::Size(width, height), 0, 0, cv::INTER_CUBIC);
          written[i] = WriteGreyImage(output, resized) ? 1 : 0;
        }
        if (!handler.mPeelMode) continue;
        CA::QIndexParam param;
        param.pixelSize = handler.resolutionX;
        param.pixelSizeY = handler.resolutionY;
        param.scale = scale;
        // Starting value; it is what the table gets if the call leaves q unset.
        double q = -99.0;
        CA::CalculateQIndex(grey, param, q);
        values[i] = q;
      }
    });
  }
  // The unreadable test comes first because a skipped image has both flags at 0 and would
  // otherwise be reported as a write failure.
  for (size_t i = 0; i < images.size(); ++i) {
    if (!readable[i]) {
      // A layer left out would give it no index and no preview copy.
      vx_logger::Logf(spdlog::level::err, "Failed to load image at path: {}", images[i]);
      return PreviewError::kImageUnreadable;
    }
    if (!written[i]) {
      vx_logger::Logf(spdlog::level::err, "Failed to write the preview copy {} of {}",
                      JoinPath(folder.path(), fs::path(images[i]).filename().string()), images[i]);
      return PreviewError::kWriteFailed;
    }
    // The key is the file name without its extension, "12_P1" for "12_P1.png". It stays valid for
    // the build script even after mode 0 has deleted that file. emplace keeps the first value if a
    // stem occurs twice.
    if (handler.mPeelMode) handler.qIndexTable.emplace(fs::path(images[i]).stem().string(), values[i]);
  }
  if (pack_directory_to_zip(folder.path(), previewZipPath, passphrase, compressionLevel) != 0) {
    vx_logger::Logf(spdlog::level::err, "Failed to pack the preview archive {}", previewZipPath);
    return PreviewError::kWriteFailed;
  }
  return PreviewError::kOk;
}

// Adds five blank comma-separated fields to the lines of the build script. Process calls it once
// and before the q index insertion; a second call would lengthen the lines again.
bool insert_string_n_times_at_end_of_each_line(sliceHandler& handler, const std::string& directory) {
  const std::string path = JoinPath(directory, "buildscript.ini");
  handler.notes << "build_script_ini_path : " << path << '\n';
  return append_blank_fields_to_each_line(path, ",", ",", 5);
}

// The separator argument has no effect, a comma is always used. Without M peel mode the table is
// empty, but the call is still made and its result still decides whether the job goes on.
bool insert_q_index_in_file(sliceHandler& handler, const std::string& directory, const std::string& separator) {
  (void)separator;
  const std::string path = JoinPath(directory, "buildscript.ini");
  return write_values_by_line_key(path, handler.qIndexTable, ",");
}

namespace {

// Lowers the process's parallelism setting to at most `limit` for the
// scope's lifetime (the loops started meanwhile take it up).
class ScopedMaxParallelism {
 public:
  explicit ScopedMaxParallelism(int limit) : previous_(core::GetMaxParallelism()) {
    // The setting is only ever lowered, and never below one: with 16 set, a limit of 5 gives 5;
    // with 4 set it stays 4; a limit of 0 gives 1.
    core::SetMaxParallelism(std::min(previous_, std::max(1, limit)));
  }
  ~ScopedMaxParallelism() { core::SetMaxParallelism(previous_); }
  // Not copyable, because a copy's destructor would restore the setting a second time, possibly
  // while the first scope still needs the lower value.
  ScopedMaxParallelism(const ScopedMaxParallelism&) = delete;
  ScopedMaxParallelism& operator=(const ScopedMaxParallelism&) = delete;

 private:
  int previous_;
};

}  // namespace

// Returns nullptr on success. The order of the steps is binding, as each one relies on files or
// handler state left by those before it. The notes reach the caller only on success; on an error
// return *notes is left untouched.
vtx::VtxErrorPtr sliceHandler::Process(Slice& job, std::string* notes) {
  const params::slice::SlicerParams& p = *job.parameters;
  const std::string& passphrase = job.archivePassphrase;
  // The layer images' pixel size is the platform size over the image
  // resolution; the request's resolutionX only repeats it and is not trusted
  // for the areas written into the build script.
  const printing::SlicerConfig& settings = job.slicer.Settings();
  // The tolerance is relative: for a pixel of 0.05 mm it is 5e-11 mm. Written as a negated <=, the
  // test also warns when a value is NaN, which a plain > would let pass.
  if (!(std::fabs(p.resolutionX - settings.pixelSizeX) <= 1e-9 * settings.pixelSizeX))
    vx_logger::LogWarn(FormatString("[Slice] resolutionX %g differs from the layer pixel size %g mm (Platform size x / "
                                    "Image resolution x): the pixel size is used",
                                    p.resolutionX, settings.pixelSizeX));
  sliceHandler handler(job.sliceFilesDir, p.techBagPath, static_cast<int32_t>(p.slicingFigureMode),
                       settings.pixelSizeX);
  handler.resolutionY = settings.pixelSizeY;
  if (handler.ReadTechBag() != 0) return Error(model_ops::kSliceTechBagFailed, "[Slice] Read tech bag failed");
  const int mode = static_cast<int>(p.slicingFigureMode);
  if (!insert_slice_mode_to_ini(handler, mode))
    return Error(model_ops::kSliceModeIniFailed, "[Slice] Insert slice mode to ini failed");

  // The index and the preview copies come from the P1 images as the slicer
  // wrote them, before mode 0 replaces them by the P0 images.
  auto start = std::chrono::steady_clock::now();
  PreviewError rc = PreviewError::kOk;
  {
    // A task holds a layer image decoded (the decoder's rows and the grey
    // image), the q index's reduced copies and the preview copy: about four
    // layer images. The tasks that run at once share half of the memory still
    // available, as the layer pool does, so that a large screen under an
    // address-space cap is indexed by fewer tasks instead of failing.
    const size_t layerBytes = static_cast<size_t>(settings.imageWidth) * static_cast<size_t>(settings.imageHeight);
    const size_t taskBytes = 4 * layerBytes + static_cast<size_t>(kPreviewWidth) * kPreviewHeight;
    // With a layer of 10000 x 5000 pixels a task needs 4 * 50,000,000 + 3,686,400 = 203,686,400
    // bytes. If 8,000,000,000 bytes are available, half of that holds 19 tasks. The outer max
    // still allows one task when not even one fits.
    const size_t fit = std::max<size_t>(1, printing::AvailableMemoryBytes() / 2 / std::max<size_t>(1, taskBytes));
    // The cap of 1,048,576 keeps the cast to int in range. The former setting returns at the end
    // of this block, so later steps run with it again.
    const ScopedMaxParallelism tasks(static_cast<int>(std::min<size_t>(fit, 1u << 20)));
    ScopedCoutDiscard discard;
    try {
      rc = calculate_q_index_and_resize_image_in_dir_parallel_for(handler, "P1", job.workPreviewZipPath, kPreviewWidth,
                                                                   kPreviewHeight, job.compressionLevel, kQIndexScale,
                                                                   job.imageFormat, passphrase);
    } catch (const std::bad_alloc&) {
      return Error(model_ops::kGotException, "[Slice] Out of memory in the q index step");
    } catch (const std::exception& e) {
      return Error(model_ops::kGotException, std::string("[Slice] q index step failed: ") + e.what());
    }
  }
  if (rc == PreviewError::kTempFolderFailed)
    return Error(ToStatus(rc), "[Slice] q index step failed: cannot create a temporary folder for the preview copies");
  // This time includes writing and packing the preview copies, and it is recorded for a failed run
  // as well, except when the temporary folder could not be created.
  job.calcQIndexTime = ElapsedMs(start);
  // A preview file that cannot be written is an I/O failure (the file is
  // logged above), not a failed resize.
  if (rc == PreviewError::kWriteFailed)
    return Error(ToStatus(rc), "[Slice] Writing the preview copies or their archive failed");
  if (rc != PreviewError::kOk) return Error(ToStatus(rc), "[Slice] Resize image resolution for preview failed");
  if (!replace_img_based_on_slicing_mode(handler, mode, job.imageFormat))
    return Error(model_ops::kSliceImageReplaceFailed, "[Slice] Replace image based on slicing mode failed");
  if (!insert_string_n_times_at_end_of_each_line(handler, handler.sliceFilesDir))
    return Error(model_ops::kSliceBlankFieldsFailed, "[Slice] Insert blank fields into the build script failed");
  bool inserted = false;
  {
    ScopedCoutDiscard discard;
    inserted = insert_q_index_in_file(handler, handler.sliceFilesDir, ",");
  }
  if (!inserted)
    return Error(model_ops::kSliceQIndexInsertFailed, "[Slice] Insert q index into the build script failed");

  // previewTime covers only the copying of the preview pictures.
  start = std::chrono::steady_clock::now();
  fs::create_directories(job.workPreviewImageDir);
  handler.CopyPreviews(job.workPreviewImageDir);
  job.previewTime = ElapsedMs(start);

  const fs::path techbagCopy = fs::path(handler.sliceFilesDir) / fs::path(p.techBagPath).filename();
  // Adds the one file that the count check below expects on top of the unpacked ones: 1000
  // unpacked files must now be 1001. Replacing P1 by P0 keeps the number unchanged, file for file.
  fs::copy_file(p.techBagPath, techbagCopy, fs::copy_options::overwrite_existing);

  double volume = 0.0;
  // A separate flag, since 0 is a valid volume and cannot stand for "not read". A missing file or
  // key throws, and the job then goes on without estimates.
  bool haveVolume = false;
  try {
    boost::property_tree::ptree tree;
    boost::property_tree::ini_parser::read_ini(JoinPath(handler.sliceFilesDir, "parameters.ini"), tree);
    volume = tree.get<double>("STATISTICS.Volume");
    haveVolume = true;
  } catch (const std::exception& e) {
    vx_logger::LogWarn(std::string("[Slice] No job volume: ") + e.what());
  }
  if (haveVolume) {
    vx_logger::Logf(spdlog::level::info, "[Slice] Techbag file volume: {}", volume);
    job.printEstimateMaterials = handler.EstimateMaterial(volume);
    if (job.printEstimateMaterials < 0) {
      vx_logger::LogWarn("[Slice] Estimate cost got material cost error");
    } else {
      // Runs after the blank fields and q indexes are in place, so the estimate reads the build
      // script as it will be packed. An exception here only resets the time to -1.
      try {
        job.printEstimateTime =
            handler.estimate_materials_print_cost(handler.sliceFilesDir + "/buildscript.ini", handler.techbag);
      } catch (const std::exception& e) {
        vx_logger::LogWarn(std::string("[Slice] Print time estimate failed: ") + e.what());
        job.printEstimateTime = -1;
      }
    }
  }
  vx_logger::LogInfo(FormatString("[Slice] material cost: %f g, print time cost: %d ms", job.printEstimateMaterials,
                                  static_cast<int>(job.printEstimateTime)));

  // Checked before packing, so a job with a missing or surplus file is refused before its package
  // is written.
  if (!PostProcessFileCountCheck(job))
    return Error(model_ops::kSliceFileCountInvalid, "[Slice] File count after post-processing invalid");

  start = std::chrono::steady_clock::now();
  // Must come last among the steps that change the slice files directory; anything written there
  // later would be absent from the package.
  if (!compress_directory_with_password(handler.sliceFilesDir, job.workPackagePath, passphrase))
    return Error(model_ops::kSliceRecompressFailed,
                 "[Slice] Re-compress slice file failed: " + job.workPackagePath + " not written");
  job.compressTime = ElapsedMs(start);
  if (notes) *notes = handler.notes.str();
  return nullptr;
}
