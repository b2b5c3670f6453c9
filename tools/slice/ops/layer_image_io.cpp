#include "tools/slice/ops/layer_image_io.h"

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include <opencv2/imgproc.hpp>
#include <zlib.h>

#include "core/image/image.h"
#include "core/io/png_handler.h"
#include "core/io/wide_path.h"
#include "printing/slice/bin_handler.h"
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

uint32_t BigEndian32(const unsigned char* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

// Decodes the common layer PNG (8-bit grey, no interlace, filter None on
// every row, as the slicer writes them) straight into a matrix: one raw
// inflate into the rows, without the intermediate image and its copy. The
// checksums are not recomputed: the archive the file came from has its own.
// Empty for any other PNG (a filtered row included); the caller then takes
// the general reader.
cv::Mat DecodePlainGreyPng(const std::vector<unsigned char>& bytes) {
  if (bytes.size() < 8 + 25 || BigEndian32(&bytes[8]) != 13 || std::memcmp(&bytes[12], "IHDR", 4) != 0) return {};
  const uint32_t width = BigEndian32(&bytes[16]), height = BigEndian32(&bytes[20]);
  if (width == 0 || height == 0 || width > 65535 || height > 65535) return {};
  if (bytes[24] != 8 || bytes[25] != 0 || bytes[26] != 0 || bytes[27] != 0 || bytes[28] != 0) return {};
  std::vector<unsigned char> stream;
  for (size_t at = 8; at + 12 <= bytes.size();) {
    const uint32_t length = BigEndian32(&bytes[at]);
    if (length > bytes.size() - at - 12) return {};
    const unsigned char* type = &bytes[at + 4];
    if (std::memcmp(type, "IDAT", 4) == 0) stream.insert(stream.end(), &bytes[at + 8], &bytes[at + 8] + length);
    if (std::memcmp(type, "IEND", 4) == 0) break;
    at += 12 + static_cast<size_t>(length);
  }
  // zlib header: deflate with no preset dictionary.
  if (stream.size() < 2 || (stream[0] & 0x0F) != 8 || (stream[1] & 0x20) != 0) return {};
  {
    // The slicer's own layer encoding: rows with their filter bytes in place,
    // the pixels a view beside them.
    cv::Mat raw(static_cast<int>(height), static_cast<int>(width) + 1, CV_8UC1);
    if (printing::InflateLayerStream(stream.data(), stream.size(), raw.data, raw.total()) &&
        cv::countNonZero(raw.col(0)) == 0)
      return raw.colRange(1, raw.cols);
  }
  cv::Mat grey(static_cast<int>(height), static_cast<int>(width), CV_8UC1);
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) return {};
  z.next_in = stream.data() + 2;
  z.avail_in = static_cast<uInt>(stream.size() - 2);
  bool ok = true;
  for (uint32_t y = 0; ok && y < height; ++y) {
    unsigned char filter = 0xFF;
    for (auto [out, size] : {std::pair<unsigned char*, uInt>{&filter, 1u}, {grey.ptr<unsigned char>(static_cast<int>(y)), width}}) {
      z.next_out = out;
      z.avail_out = size;
      while (ok && z.avail_out > 0) {
        const int rc = inflate(&z, Z_NO_FLUSH);
        if (rc == Z_STREAM_END) ok = z.avail_out == 0;
        else if (rc != Z_OK) ok = false;
      }
    }
    ok = ok && filter == 0;
  }
  inflateEnd(&z);
  return ok ? grey : cv::Mat();
}

// A raw layer file: the image size sits at bytes 40..43 of its header.
cv::Mat DecodeRawLayer(const std::vector<unsigned char>& bytes) {
  if (bytes.size() < printing::BinHandler::kHeaderSize) return {};
  const int width = bytes[40] | bytes[41] << 8, height = bytes[42] | bytes[43] << 8;
  if (width <= 0 || height <= 0) return {};
  cv::Mat grey(height, width, CV_8UC1, cv::Scalar(0));
  const std::string data(bytes.begin(), bytes.end());
  if (!printing::BinHandler::DecodeBin(data, grey.data, grey.total())) return {};
  return grey;
}

}  // namespace

cv::Mat ReadGreyImage(const std::string& path) {
  std::vector<unsigned char> bytes;
  if (!ReadBytes(path, bytes)) return {};
  if (std::filesystem::path(path).extension() == ".vxi") return DecodeRawLayer(bytes);
  if (IsPng(bytes))
    if (cv::Mat plain = DecodePlainGreyPng(bytes); !plain.empty()) return plain;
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
  if (extension == ".vxi") {
    // Version 1 keeps the gray edge values; the encoder marks them in place.
    cv::Mat scratch = continuous.clone();
    return printing::BinHandler().ExportToFile(wide, scratch.data, static_cast<int>(scratch.total()), scratch.cols,
                                               scratch.rows, 1);
  }
  return false;
}
