#include "tools/slice/ops/layer_image_io.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "core/image.h"
#include "core/io/png_handler.h"
#include "core/io/wide_path.h"
#include "printing/slice/layer_png_encoder.h"
#include "printing/slice/webp_handler.h"

namespace {

// Lossless preset of the WebP copies (the engine's default WebP level).
constexpr int kWebPLevel = 4;

bool ReadBytes(const std::string& path, std::vector<unsigned char>& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in.is_open()) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

bool IsPng(const std::vector<unsigned char>& b) { return b.size() >= 8 && b[0] == 0x89 && b[1] == 'P' && b[2] == 'N'; }
bool IsWebP(const std::vector<unsigned char>& b) {
  return b.size() >= 12 && std::equal(b.begin(), b.begin() + 4, "RIFF") && std::equal(b.begin() + 8, b.begin() + 12, "WEBP");
}

}  // namespace

cv::Mat ReadGreyImage(const std::string& path) {
  std::vector<unsigned char> bytes;
  if (!ReadBytes(path, bytes)) return {};
  core::Image image;
  bool decoded = false;
  if (IsPng(bytes))
    decoded = PNGHandler().ImportFromMemory(bytes.data(), bytes.size(), image);
  else if (IsWebP(bytes))
    decoded = printing::WebPHandler().Import(bytes.data(), bytes.size(), image);
  if (!decoded || image.GetWidth() <= 0 || image.GetHeight() <= 0) return {};
  const int channels = image.GetChannels();
  const cv::Mat view(image.GetHeight(), image.GetWidth(), CV_8UC(channels), image.GetData());
  cv::Mat grey;
  switch (channels) {
    case 1: grey = view.clone(); break;
    case 2: cv::extractChannel(view, grey, 0); break;  // grey, alpha
    case 3: cv::cvtColor(view, grey, cv::COLOR_RGB2GRAY); break;
    case 4: cv::cvtColor(view, grey, cv::COLOR_RGBA2GRAY); break;
    default: return {};
  }
  return grey;
}

bool WriteGreyImage(const std::string& path, const cv::Mat& grey) {
  if (grey.empty() || grey.type() != CV_8UC1) return false;
  const cv::Mat continuous = grey.isContinuous() ? grey : grey.clone();
  const std::string extension = std::filesystem::path(path).extension().string();
  const std::wstring wide = Utf8ToWidePath(path.c_str());
  if (extension == ".png") return printing::WriteLayerPng(wide, continuous.data, continuous.cols, continuous.rows);
  if (extension == ".webp")
    return printing::WebPHandler().Export(wide, continuous.data, continuous.cols, continuous.rows, 1, kWebPLevel);
  return false;
}
