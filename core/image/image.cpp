/*
 * Manages an image's pixel buffer and the operations that work on it byte by byte or pixel by
 * pixel: copying, filling, flipping, cropping, combining, and reduction to grey or to a 0/255
 * mask. Buffers come from Allocate, which turns an oversized request into std::bad_alloc, and each
 * belongs to one image. The pointer and the three sizes describe each other, so cropping and the
 * grey and mask conversions fill a fresh buffer while the old sizes still apply, then replace
 * both. Combining or copying images of different sizes changes nothing and reports nothing.
 */
#include "core/image/image.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "core/base/logger.h"

namespace core {

namespace {

// The byte count is a signed 32-bit product by design; a negative product is
// handed to the allocator as the largest request so that it fails loudly with
// std::bad_alloc instead of allocating a wrong size.
std::size_t ByteCount(int width, int height, int channels) {
  const std::int64_t n = static_cast<std::int64_t>(width) * height * channels;
  // Half the size_t range serves as the failure marker that Allocate tests for. 20000 x 20000 x 4
  // is 1.6e9 and passes; 50000 x 50000 x 1 is 2.5e9, above 2147483647, and yields the marker.
  if (n < 0 || n > std::numeric_limits<std::int32_t>::max()) {
    return std::numeric_limits<std::size_t>::max() / 2;
  }
  return static_cast<std::size_t>(n);
}

unsigned char* Allocate(int width, int height, int channels) {
  const std::size_t n = ByteCount(width, height, channels);
  if (n == std::numeric_limits<std::size_t>::max() / 2) throw std::bad_alloc();
  // A zero byte count still gives a non-null pointer, so a non-null buffer does not prove that the
  // image has pixels. The contents are uninitialised.
  return new unsigned char[n];
}

// Rec. 709 luma with the first channel taken as red; the grouping of the terms
// is part of the result (it decides the truncation of borderline values).
unsigned char GreyOf(const unsigned char* p) {
  const double c0 = p[0], c1 = p[1], c2 = p[2];
  // Pure red (255, 0, 0) gives about 54.2 and is stored as 54, because the cast drops the
  // fraction.
  const double g = 255.0 * (((c1 / 255.0) * 0.7152 + (c0 * 0.2126) / 255.0) + (c2 / 255.0) * 0.0722);
  return static_cast<unsigned char>(static_cast<int>(g) & 0xff);
}

unsigned char ColourByte(float v) {
  const float scaled = v * 255.0f;
  // Both limits are tested before the cast, since converting an out-of-range float to an integer
  // type is undefined. An input of 0.5 scales to 127.5 and becomes 127.
  if (!(scaled > 0.0f)) return 0;  // also NaN
  if (scaled >= 255.0f) return 255;
  return static_cast<unsigned char>(scaled);
}

}  // namespace

Image::Image(int w, int h, int c) : width(w), height(h), channels(c), pixels(Allocate(w, h, c)) {}

Image::Image(const Image& other)
    : width(other.width), height(other.height), channels(other.channels) {
  // Without a source buffer, the pointer keeps its null default from the class definition.
  if (other.pixels) {
    pixels = Allocate(width, height, channels);
    std::memcpy(pixels, other.pixels, ByteCount(width, height, channels));
  }
}

Image::Image(Image&& other) noexcept
    : width(other.width), height(other.height), channels(other.channels), pixels(other.pixels) {
  // The source must give up the pointer, or both destructors would delete the same buffer.
  other.pixels = nullptr;
  other.width = other.height = other.channels = 0;
}

Image& Image::operator=(const Image& other) {
  if (this == &other) return *this;
  unsigned char* fresh = nullptr;
  if (other.pixels) {
    // Allocating before the old buffer is deleted means that a std::bad_alloc leaves this image
    // unchanged.
    fresh = Allocate(other.width, other.height, other.channels);
    std::memcpy(fresh, other.pixels, ByteCount(other.width, other.height, other.channels));
  }
  delete[] pixels;
  pixels = fresh;
  width = other.width;
  height = other.height;
  channels = other.channels;
  return *this;
}

Image& Image::operator=(Image&& other) noexcept {
  // Without this test a self-move would delete the buffer and then clear the sizes.
  if (this == &other) return *this;
  delete[] pixels;
  pixels = other.pixels;
  width = other.width;
  height = other.height;
  channels = other.channels;
  other.pixels = nullptr;
  other.width = other.height = other.channels = 0;
  return *this;
}

Image::~Image() { Release(); }

void Image::Release() {
  delete[] pixels;
  pixels = nullptr;
  width = height = channels = 0;
}

void Image::Resize(int w, int h, int c) {
  // The pointer test makes an image without a buffer allocate even when the requested sizes equal
  // its own.
  if (w == width && h == height && c == channels && pixels) return;
  // The old buffer goes first, so the two never exist together; if Allocate then throws, the image
  // is left empty with all sizes 0.
  Release();
  pixels = Allocate(w, h, c);
  width = w;
  height = h;
  channels = c;
}

void Image::SetPixel(int x, int y, int c0, int c1, int c2, int c3) {
  unsigned char* p = At(x, y);
  switch (channels) {
    case 1:
      p[0] = static_cast<unsigned char>(c0);
      break;
    case 2:
      p[0] = static_cast<unsigned char>(c0);
      p[1] = static_cast<unsigned char>(c3);
      break;
    case 3:
      p[0] = static_cast<unsigned char>(c0);
      p[1] = static_cast<unsigned char>(c1);
      p[2] = static_cast<unsigned char>(c2);
      break;
    case 4:
      p[0] = static_cast<unsigned char>(c0);
      p[1] = static_cast<unsigned char>(c1);
      p[2] = static_cast<unsigned char>(c2);
      p[3] = static_cast<unsigned char>(c3);
      break;
    default:
      break;
  }
}

void Image::SetPixelColor(int x, int y, const float colour[3]) {
  unsigned char* p = At(x, y);
  // One and two channel images store the red component as their value; no luma is computed here.
  const unsigned char r = ColourByte(colour[0]);
  switch (channels) {
    case 1:
      p[0] = r;
      break;
    case 2:
      p[0] = r;
      p[1] = 255;
      break;
    case 3:
    case 4:
      p[0] = r;
      p[1] = ColourByte(colour[1]);
      p[2] = ColourByte(colour[2]);
      if (channels == 4) p[3] = 255;
      break;
    default:
      break;
  }
}

void Image::CopyData(const Image& other) {
  if (width != other.width || height != other.height || channels != other.channels) return;
  // Equal pointers mean the image is being copied onto itself, where memcpy would get overlapping
  // ranges.
  if (!pixels || !other.pixels || pixels == other.pixels) return;
  std::memcpy(pixels, other.pixels, ByteCount(width, height, channels));
}

void Image::SetZero() {
  if (pixels) std::memset(pixels, 0, ByteCount(width, height, channels));
}

void Image::SetFull() {
  if (pixels) std::memset(pixels, 255, ByteCount(width, height, channels));
}

namespace {
// Applies op to every byte, alpha included. Passing the same image twice works because both
// operands are read before the result is stored, so XOR with itself gives all zeros.
template <typename Op>
Image& Combine(Image& self, const Image& other, Op op) {
  if (self.GetWidth() != other.GetWidth() || self.GetHeight() != other.GetHeight() ||
      self.GetChannels() != other.GetChannels())
    return self;
  const std::int64_t n = static_cast<std::int64_t>(self.GetWidth()) * self.GetHeight() * self.GetChannels();
  if (n <= 0 || !self.GetData() || !other.GetData()) return self;
  unsigned char* a = self.GetData();
  const unsigned char* b = other.GetData();
  for (std::int64_t i = 0; i < n; ++i) a[i] = op(a[i], b[i]);
  return self;
}
}  // namespace

Image& Image::BitwiseXor(const Image& other) {
  return Combine(*this, other, [](unsigned char a, unsigned char b) { return static_cast<unsigned char>(a ^ b); });
}
Image& Image::BitwiseAnd(const Image& other) {
  return Combine(*this, other, [](unsigned char a, unsigned char b) { return static_cast<unsigned char>(a & b); });
}
Image& Image::BitwiseOr(const Image& other) {
  return Combine(*this, other, [](unsigned char a, unsigned char b) { return static_cast<unsigned char>(a | b); });
}

void Image::Invert() {
  if (!pixels || width <= 0 || height <= 0) return;
  const std::int64_t n = static_cast<std::int64_t>(width) * height;
  for (std::int64_t i = 0; i < n; ++i) {
    // Stepping by channels reaches only the first byte of each pixel, leaving the others alone.
    // Inverting twice restores only 0 and 255: 128 becomes 0, then 255.
    unsigned char& v = pixels[i * channels];
    v = v == 0 ? 255 : 0;
  }
}

int Image::CountNonZero() const {
  if (width <= 0 || height <= 0 || !pixels) return 0;
  const std::int64_t n = static_cast<std::int64_t>(width) * height;
  int count = 0;
  for (std::int64_t i = 0; i < n; ++i) count += pixels[i * channels] != 0;
  return count;
}

int Image::CountDifferences(const Image& other) const {
  if (width != other.width || height != other.height) return kSizeMismatch;
  const std::int64_t n = static_cast<std::int64_t>(width) * height;
  // The size check has already run, so a mismatch is reported even when a buffer is absent; equal
  // sizes with no pixels or no buffer count as no difference.
  if (n <= 0 || !pixels || !other.pixels) return 0;
  int count = 0;
  for (std::int64_t i = 0; i < n; ++i) count += pixels[i] != other.pixels[i];
  return count;
}

bool Image::IsBinary() const {
  if (channels != 1 || !pixels) return false;
  const std::int64_t n = static_cast<std::int64_t>(width) * height;
  for (std::int64_t i = 0; i < n; ++i)
    if (pixels[i] != 0 && pixels[i] != 255) return false;
  return true;
}

void Image::FlipVertical() {
  if (!pixels || height < 2) return;
  const std::size_t row = static_cast<std::size_t>(width) * channels;
  std::vector<unsigned char> tmp(row);
  // Stopping at half the height keeps rows from being swapped back. With height 5, rows 0 and 4
  // and rows 1 and 3 trade places, and row 2 stays.
  for (int y = 0; y < height / 2; ++y) {
    unsigned char* a = pixels + row * y;
    unsigned char* b = pixels + row * (height - 1 - y);
    std::memcpy(tmp.data(), a, row);
    std::memcpy(a, b, row);
    std::memcpy(b, tmp.data(), row);
  }
}

void Image::FlipHorizontal() {
  // The channel limit matches the four-byte tmp that holds one pixel during a swap.
  if (!pixels || height <= 0 || width < 2 || channels > 4 || channels <= 0) return;
  unsigned char tmp[4];
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width / 2; ++x) {
      unsigned char* a = At(x, y);
      unsigned char* b = At(width - 1 - x, y);
      std::memcpy(tmp, a, channels);
      std::memcpy(a, b, channels);
      std::memcpy(b, tmp, channels);
    }
  }
}

void Image::CropBorder(int margin) {
  if (margin <= 0 || width <= 0) return;
  // A 10 x 8 image with margin 3 becomes 4 x 2; with margin 4 the height reaches 0 and the image
  // is released.
  const int w = width - 2 * margin;
  const int h = height - 2 * margin;
  if (w > 0 && h > 0 && pixels) {
    unsigned char* fresh = Allocate(w, h, channels);
    const std::size_t rowBytes = static_cast<std::size_t>(w) * channels;
    // At computes offsets from the old width, so width and height may change only after this copy.
    for (int r = 0; r < h; ++r) std::memcpy(fresh + rowBytes * r, At(margin, margin + r), rowBytes);
    delete[] pixels;
    pixels = fresh;
    width = w;
    height = h;
    return;
  }
  Release();
}

void Image::ToGray(bool keepAlpha) {
  if (channels < 3 || !pixels) return;
  // Two output channels are chosen only for four-channel input, which is what makes reading p[3]
  // below valid.
  const int d = (keepAlpha && channels == 4) ? 2 : 1;
  unsigned char* fresh = Allocate(width, height, d);
  const std::int64_t n = static_cast<std::int64_t>(width) * height;
  for (std::int64_t i = 0; i < n; ++i) {
    const unsigned char* p = pixels + i * channels;
    fresh[i * d] = GreyOf(p);
    if (d == 2) fresh[i * d + 1] = p[3];
  }
  delete[] pixels;
  pixels = fresh;
  channels = d;
}

void Image::Binarize(unsigned char threshold) {
  if (!pixels) return;
  unsigned char* fresh = Allocate(width, height, 1);
  const std::int64_t n = static_cast<std::int64_t>(width) * height;
  for (std::int64_t i = 0; i < n; ++i) {
    const unsigned char* p = pixels + i * channels;
    // Two-channel images are judged by their first byte alone, ignoring alpha. The comparison is
    // strict: with threshold 128, a value of 128 becomes 0 and 129 becomes 255.
    const unsigned char v = (channels == 1 || channels == 2) ? p[0] : GreyOf(p);
    fresh[i] = v > threshold ? 255 : 0;
  }
  delete[] pixels;
  pixels = fresh;
  channels = 1;
}

void Image::FromBitMask(const std::vector<bool>& bits, int w, int h) {
  Resize(w, h, 1);
  const std::int64_t n = static_cast<std::int64_t>(w) * h;
  // Bits are taken in row-major order, so with w = 4 bit 6 sets pixel (2, 1). Pixels beyond the
  // end of a short vector become 0, and surplus bits are ignored.
  for (std::int64_t i = 0; i < n; ++i)
    pixels[i] = (static_cast<std::size_t>(i) < bits.size() && bits[static_cast<std::size_t>(i)]) ? 255 : 0;
}

void Image::FromBoolArray(const bool* values, int w, int h) {
  Resize(w, h, 1);
  const std::int64_t n = static_cast<std::int64_t>(w) * h;
  // The array carries no length, so the caller must supply at least w * h values.
  for (std::int64_t i = 0; i < n; ++i) pixels[i] = values[i] ? 255 : 0;
}

void Image::PixelsToMask(Image& out, const PixelList& list) const {
  if (out.width != width || out.height != height || out.channels != 1 || !out.pixels) {
    out.Resize(width, height, 1);
  }
  // Clearing is needed in both cases: a reused buffer holds its earlier mask, and a resized one is
  // uninitialised. Duplicate list entries simply write 255 again.
  out.SetZero();
  for (PackedPixel p : list) out.SetValue(PackedX(p), PackedY(p), 255);
}

void LogMatrix4x4(const _Matrix4<double>& matrix) {
  Logger& log = Singleton<Logger>::Instance();
  log.Logf("Mat:");
  for (int r = 0; r < 4; ++r) {
    // Each line prints four consecutive elements; r = 2 prints m[8] to m[11].
    log.Logf("[%f, %f, %f, %f]", matrix.m[4 * r], matrix.m[4 * r + 1], matrix.m[4 * r + 2],
             matrix.m[4 * r + 3]);
  }
}

}  // namespace core
