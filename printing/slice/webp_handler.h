// Lossless WebP layer images over libwebp.
#pragma once
#include <cstddef>
#include <memory>
#include <string>

namespace core {
class Image;
}

namespace printing {

class WebPHandler {
 public:
  // Level: below 0 -> lossless preset 0; 0..8 -> that preset; 9 -> quality
  // 100 method 5; above 9 -> quality 100 method 6. Channels 1 to 4.
  bool Export(const std::wstring& path, const unsigned char* pixels, int width, int height, int channels, int level);
  bool Export(const std::wstring& path, const core::Image& image);
  bool Export(const std::wstring& path, const std::shared_ptr<core::Image>& image);
  // The encoded bytes (release with ReleaseBuffer), or null; size receives
  // their length (0 when nothing was encoded).
  unsigned char* ExportToMemory(const unsigned char* pixels, int width, int height, int channels, size_t& size,
                                int level);
  unsigned char* ExportToMemory(const core::Image& image, size_t& size, int level);
  static void ReleaseBuffer(unsigned char* buffer);
  // Decodes into RGB (no alpha) or RGBA; the image changes only on success.
  bool Import(const std::wstring& path, core::Image& image);
  bool Import(const unsigned char* buffer, size_t count, core::Image& image);
};

}  // namespace printing
