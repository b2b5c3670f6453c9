/*
 * Works on layer images by path: one function subtracts two images through ReadGreyImage and
 * WriteGreyImage, the other lists a folder, and they share no state.
 */
#include "tools/slice/ops/layer_image_files.h"

#include <algorithm>
#include <filesystem>

#include <opencv2/core.hpp>
#include "tools/slice/ops/layer_image_io.h"

namespace fs = std::filesystem;

namespace {

bool PathExists(const std::string& path) {
  // With an error code a failed lookup does not throw; it yields none, which counts as missing.
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  return status.type() != fs::file_type::not_found && status.type() != fs::file_type::none;
}

}  // namespace

bool subtract_image_files(const std::string& subtractorPath, const std::string& subtracteePath,
                          const std::string& outputPath) {
  if (!PathExists(subtractorPath)) {
    return false;
  }
  const cv::Mat subtractor = ReadGreyImage(subtractorPath);
  if (subtractor.empty()) return false;
  if (!PathExists(subtracteePath)) {
    // Encoded anew from the pixels, so the output's extension may differ from the input's.
    return WriteGreyImage(outputPath, subtractor);
  }
  const cv::Mat subtractee = ReadGreyImage(subtracteePath);
  // A subtractee that exists but cannot be decoded fails here instead of counting as missing.
  if (subtractee.empty() || subtractee.size() != subtractor.size()) return false;
  cv::Mat difference;
  // For example, 40 - 100 gives 0, not a wrapped 196.
  cv::subtract(subtractor, subtractee, difference);  // saturating in 8 bits
  return WriteGreyImage(outputPath, difference);
}

std::vector<std::string> list_files_by_extension(const std::string& directory, const std::string& nameFilter,
                                                 const std::string& extension) {
  std::vector<std::string> kept;
  const std::string wanted = "." + extension;
  for (const auto& entry : fs::directory_iterator(directory)) {
    if (entry.path().extension().string() != wanted) continue;
    const std::string name = entry.path().filename().string();
    if (nameFilter.empty() || name.find(nameFilter) != std::string::npos) kept.push_back(entry.path().string());
  }
  // Directory order is unspecified; the sort compares text, so "10.png" precedes "2.png".
  std::sort(kept.begin(), kept.end());
  return kept;
}
