// Fast PNG encoding of 8-bit gray layer images. Layer images are mostly
// zero with long solid runs, so rows are deflated with zlib's run-length
// strategy and the zlib checksum skips zero runs arithmetically. The output
// is an ordinary 8-bit grayscale PNG (no filtering, no interlace).
#pragma once
#include <cstddef>
#include <string>
#include <vector>

namespace printing {

// Encodes width x height gray pixels (row stride = width). fast: zlib level
// 1, else level 6. False only for invalid sizes or a zlib failure.
bool EncodeLayerPng(const unsigned char* pixels, int width, int height, bool fast, std::vector<unsigned char>& out);

// Writes the encoded image to a file (replaced only when complete).
bool WriteLayerPng(const std::wstring& path, const unsigned char* pixels, int width, int height, bool fast);

}  // namespace printing
