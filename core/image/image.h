// The byte image of the whole system: an owned row-major buffer of
// width * height * channels bytes with the channels of a pixel interleaved.
// The byte of channel c of pixel (x, y) is pixels[(x + y * width) * channels + c].
// What row 0 means on screen is the writer's business; the renderers and the
// LDNI helpers put row 0 at the lowest y (the OpenGL read-back order).
//
// No operation checks pixel coordinates: every pixel argument must lie inside
// the image. One image is used by one thread at a time; distinct images may be
// processed in parallel.
#pragma once

#include <cstdint>
#include <vector>

#include "core/base/matrix4.h"

namespace core {

// A pixel position packed into one value: x in the low 32 bits, y in the high.
using PackedPixel = std::uint64_t;
using PixelList = std::vector<PackedPixel>;

inline PackedPixel PackPixel(int x, int y) {
  return static_cast<std::uint64_t>(static_cast<std::uint32_t>(x)) |
         (static_cast<std::uint64_t>(static_cast<std::uint32_t>(y)) << 32);
}
inline int PackedX(PackedPixel p) { return static_cast<int>(static_cast<std::uint32_t>(p)); }
inline int PackedY(PackedPixel p) { return static_cast<int>(static_cast<std::uint32_t>(p >> 32)); }

class Image {
 public:
  // width, height and channels 0, no buffer.
  Image() = default;
  // Allocates width * height * channels bytes, contents undefined.
  Image(int width, int height, int channels);
  Image(const Image& other);
  Image(Image&& other) noexcept;
  Image& operator=(const Image& other);
  Image& operator=(Image&& other) noexcept;
  ~Image();

  // Keeps the contents when all three sizes are unchanged; otherwise a fresh,
  // uninitialised buffer.
  void Resize(int width, int height, int channels);

  int GetWidth() const { return width; }
  int GetHeight() const { return height; }
  int GetChannels() const { return channels; }
  unsigned char* GetData() { return pixels; }
  const unsigned char* GetData() const { return pixels; }

  // First byte of pixel (x, y).
  unsigned char* At(int x, int y) {
    return pixels + (static_cast<std::int64_t>(x) + static_cast<std::int64_t>(y) * width) * channels;
  }
  const unsigned char* At(int x, int y) const {
    return pixels + (static_cast<std::int64_t>(x) + static_cast<std::int64_t>(y) * width) * channels;
  }

  // First channel of pixel (x, y) := v.
  void SetValue(int x, int y, unsigned char v) { *At(x, y) = v; }
  // By channel count: 1 writes c0; 2 writes c0 and c3 (grey, alpha); 3 writes
  // c0..c2; 4 writes c0..c3; other counts write nothing. Each value keeps its low byte.
  // Mask writers pass the value alone.
  void SetPixel(int x, int y, int c0, int c1 = 0, int c2 = 0, int c3 = 0);
  // colour = (r, g, b) in [0, 1]; scaled by 255, clamped to 0..255 and truncated.
  // 2 and 4 channel images get alpha 255.
  void SetPixelColor(int x, int y, const float colour[3]);
  // Copies all bytes when the three sizes match; otherwise nothing.
  void CopyData(const Image& other);
  void SetZero();
  void SetFull();
  // Byte-wise combination with an image of the same sizes; otherwise unchanged.
  Image& BitwiseXor(const Image& other);
  Image& BitwiseAnd(const Image& other);
  Image& BitwiseOr(const Image& other);
  // First channel: 0 -> 255, anything else -> 0.
  void Invert();
  // Pixels whose first channel is not 0.
  int CountNonZero() const;
  // kSizeMismatch when width or height differ; else the number of differing
  // bytes among the first width * height.
  static constexpr int kSizeMismatch = -1;
  int CountDifferences(const Image& other) const;
  // One channel and every byte 0 or 255.
  bool IsBinary() const;
  void FlipVertical();
  void FlipHorizontal();
  // Removes `margin` pixels on every side; an image that nothing is left of
  // becomes the empty image (no buffer, all sizes 0).
  void CropBorder(int margin);
  // Rec. 709 grey of the first three channels (first channel red); keepAlpha
  // keeps the fourth channel of a 4-channel image as a second channel.
  void ToGray(bool keepAlpha);
  // One channel: 255 where the value (grey for 3+ channels) exceeds threshold.
  void Binarize(unsigned char threshold);
  void FromBitMask(const std::vector<bool>& bits, int width, int height);
  void FromBoolArray(const bool* values, int width, int height);
  // out := one-channel image of this size, 0 everywhere, 255 at every listed pixel.
  void PixelsToMask(Image& out, const PixelList& pixels) const;

  // ---- Binary-image algorithms (first channel, in place). ----

  // Background (0) enclosed by non-zero pixels becomes 255; outside background stays 0.
  void FillHoles();
  // Marks background reachable from the border (4-connected) with value (non-zero)
  // and lists the marked pixels in marking order.
  void FloodFillFromBorder(int value, PixelList* reached);
  // The 255 pixels that touch the background reachable from the border.
  void ExtractOuterBoundary(PixelList& boundary);
  // Fills background with 255 from the seed (which is set to 255 whatever it held).
  void FloodFillFrom(const PackedPixel& seed, bool fourConnected);
  // 8-connected regions of the non-zero pixels, in column-scan order of their
  // first pixel; consumes the image (every non-zero value ends as 0).
  void ConnectedRegions(std::vector<PixelList>& regions);
  // Non-zero pixels with a zero or outside neighbour (4 or 8 neighbourhood); all
  // non-zero pixels go to `all` when given.
  void GetBoundaryPixels(PixelList& boundary, bool fourNeighbour, PixelList* all);
  // Grows (radius > 0) or erodes (radius < 0) the non-zero region by a disk.
  void OffsetRegion(int radius, bool fourNeighbour);
  // Foreground pixels of value 255 get their 8-connected layer number counted
  // from the 4-neighbour boundary (1 .. 254).
  void LabelDistanceLayers(PixelList* all);
  // Nesting-level labelling from the border, then back to a binary mask:
  // the outer background and every fourth nested background level are 0.
  void LabelBorderConnected();
  // Appends the edge pixels of the 3 x 3 block around (x, y) in row-major order.
  void GetBoundaryNeighbours(int x, int y, PixelList& list) const;
  // Traces a stretch of boundary through (x, y) in both directions up to a total
  // Manhattan length; false (logged) when no edge pixel lies around (x, y).
  bool GetPixelBoundary(int x, int y, PixelList& path, int maxLength) const;
  // Parallel thinning of the pixels above 128; other values and channels untouched.
  void Thinning();

  // Erosion of the first channel by an elliptic (2r + 1) x (2r + 1) structuring
  // element with a constant border of 0 (the image must have one channel);
  // r <= 0 leaves the image unchanged.
  void ErodeEllipse(int radius);
  // destination := source minus its elliptic erosion by radius (saturating): the
  // band of width radius along the inside of every shape.
  static void InnerBoundaryBand(const Image& source, Image& destination, int radius);

 private:
  void Release();

  int width = 0;
  int height = 0;
  int channels = 0;
  unsigned char* pixels = nullptr;
};

// Writes "Mat:" and four lines of four doubles (storage order) to the core log.
void LogMatrix4x4(const _Matrix4<double>& matrix);

}  // namespace core
