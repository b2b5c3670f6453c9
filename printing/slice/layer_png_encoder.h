// Fast PNG encoding of 8-bit gray layer images. Layer images are mostly long
// runs of 0 and 255, so the pixel rows are deflated as runs (copies at
// distance 1) under Huffman codes fixed in advance for such images, and the
// zlib checksum of a run is computed in closed form. The output is an
// ordinary 8-bit grayscale PNG (filter None on every row, no interlace) that
// any PNG reader decodes.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

namespace printing {

// Encodes width x height gray pixels (row stride = width). False only for
// invalid sizes.
bool EncodeLayerPng(const unsigned char* pixels, int width, int height, std::vector<unsigned char>& out);

// Inflates the zlib stream (the IDAT data) of a PNG that EncodeLayerPng wrote
// into exactly `size` bytes: the filter byte and pixels of every row. Runs
// become memset, which is what makes reading layers cheap. False for a stream
// of any other encoder (the caller then takes a general inflater) or a
// damaged one; `out` is then unspecified. The checksum is not verified.
bool InflateLayerStream(const unsigned char* stream, size_t streamSize, unsigned char* out, size_t size);

// Writes the encoded image to a file (replaced only when complete).
bool WriteLayerPng(const std::wstring& path, const unsigned char* pixels, int width, int height);

}  // namespace printing
