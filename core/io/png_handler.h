#pragma once
// PNG files and in-memory PNG streams from raw pixel buffers and core::Image,
// over libpng. Pixel buffers are rows top to bottom, no padding, channels
// interleaved (1 grey, 2 grey+alpha, 3 RGB, 4 RGBA).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace core {
class Image;
}

class PNGHandler {
 public:
  PNGHandler() = default;
  ~PNGHandler() = default;

  // Classic libpng writer. fast: compression level 3 without row filtering.
  // level is accepted and not used. flipVertical writes the last buffer row
  // first; mirror reverses the pixels of each row; sixteenBit takes two bytes
  // per sample, most significant first. Returns false on a libpng error while
  // writing; throws a C string ("create png info struct failed", "open png
  // file file") when libpng's info structure or the file cannot be created.
  // The file is replaced only once it is complete.
  bool Export(const std::wstring& path, const unsigned char* data, int width, int height, int channels,
              bool fast = false, int level = 0, bool flipVertical = false, bool mirror = false,
              bool sixteenBit = false);
  // Export with the image's pixels; the two ints are accepted and ignored.
  bool ExportImage(const std::wstring& path, const core::Image& image, int = 0, int = 0, bool fast = false);
  bool ExportImage(const std::wstring& path, const std::shared_ptr<core::Image>& image, int = 0, int = 0,
                   bool fast = false);

  // Encodes into a new array (release with delete[]); size receives its length.
  // linear: 16-bit linear samples (libpng's linear formats). Null on failure.
  unsigned char* ExportToMemory(const unsigned char* data, int width, int height, int channels, size_t& size,
                                bool fast = false, bool linear = false);
  // Encodes into the caller's buffer of capacity bytes; size receives the
  // encoded length. False, with nothing written, when the stream does not fit
  // (size then holds the length needed) or encoding fails.
  bool ExportToMemory(const unsigned char* data, unsigned char* destination, size_t capacity, int width,
                      int height, int channels, size_t& size, bool linear = false);
  unsigned char* ExportImageToMemory(const core::Image& image, size_t& size);
  bool ExportImageToMemory(const core::Image& image, unsigned char* destination, size_t capacity, size_t& size);

  // libpng's simplified file writer on a UTF-8 path. True on success; every
  // failure throws a C string ("Save Png fail !!!", "unkonw error").
  bool ExportToFile(const unsigned char* data, const std::string& path, int width, int height, int channels,
                    bool fast = false, bool linear = false);

  // The width and height in the header of the PNG file at `path` (UTF-8),
  // read without decoding a pixel, so that a caller can refuse an image too
  // large for it before a decoder allocates it. False when the path is not a
  // regular file, or the file does not begin with the PNG signature and its
  // IHDR chunk.
  static bool ReadSize(const std::string& path, uint32_t& width, uint32_t& height);

  // Reads a PNG file into 8-bit samples: 1 (grey), 2 (grey+alpha), 3 (RGB) or
  // 4 (RGBA) channels; 16-bit files keep the high byte. The image changes only
  // on success.
  bool Import(const std::wstring& path, core::Image& image);
  // Reads a PNG stream of count bytes; false for 16-bit linear or colour-mapped
  // formats and on any decoding failure.
  bool ImportFromMemory(const unsigned char* data, size_t count, core::Image& image);
};
