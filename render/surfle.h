// Per-pixel depth samples of the CPU LDNI rasterizer ("surfles") and the
// buffers that hold them, one contiguous run of records per pixel.
//
// Depth word (both record kinds): bits 0-14 the layer number counted up from
// the far (bottom) end of the depth range, bit 15 the facing bit (1 when the
// triangle's screen-space signed area is negative). 0xFFFF marks an empty record.
#pragma once

#include <cstdint>
#include <vector>

namespace core {

constexpr std::uint16_t kSurfleDepthMask = 0x7FFF;
constexpr std::uint16_t kSurfleFacingBit = 0x8000;
constexpr std::uint16_t kEmptySurfleWord = 0xFFFF;
// Largest layer number a depth word can carry.
constexpr int kMaxSurfleLayer = 0x7FFF;

struct ZSurfle {
  std::uint16_t word = kEmptySurfleWord;

  int Depth() const { return word & kSurfleDepthMask; }
  int Facing() const { return word >> 15; }
  bool IsEmpty() const { return word == kEmptySurfleWord; }
};
static_assert(sizeof(ZSurfle) == 2, "ZSurfle is one 16-bit word");

#pragma pack(push, 2)
struct GSurfle {
  std::uint32_t triangle = 0xFFFFFFFFu;  // position in the render mesh's triangle order
  std::uint16_t word = kEmptySurfleWord;

  int Depth() const { return word & kSurfleDepthMask; }
  int Facing() const { return word >> 15; }
  bool IsEmpty() const { return triangle == 0xFFFFFFFFu && word == kEmptySurfleWord; }
};
#pragma pack(pop)
static_assert(sizeof(GSurfle) == 6, "GSurfle is a packed 6-byte record");

// Sample order along the ray: layer first; at equal layer facing 0 first. The
// whole word is not compared as a number (that would put the facing bit first).
inline bool SurfleWordLess(std::uint16_t a, std::uint16_t b) {
  const int da = a & kSurfleDepthMask, db = b & kSurfleDepthMask;
  if (da != db) return da < db;
  return (a >> 15) < (b >> 15);
}
inline bool operator<(const ZSurfle& a, const ZSurfle& b) { return SurfleWordLess(a.word, b.word); }
// Records equal in layer and facing are ordered by triangle as well, so that the
// order of a run never depends on how parallel writers interleaved.
inline bool operator<(const GSurfle& a, const GSurfle& b) {
  if (a.word != b.word) return SurfleWordLess(a.word, b.word);
  return a.triangle < b.triangle;
}

// Records of a whole image. Pixel p (row-major, y * W + x) owns
// surfles[offsets[p], offsets[p] + counts[p]); `surfles` ends with one spare
// empty record and always holds at least one. Counts are 32-bit: a pixel may
// hold any number of samples without wrapping.
template <typename Record>
struct SurfleBuffer {
  std::vector<std::uint32_t> counts;
  std::vector<std::uint32_t> offsets;
  std::vector<Record> surfles;

  // Rebuilds all three arrays from one count per pixel; offsets are the
  // exclusive prefix sums and every record starts empty. Returns the largest
  // count. Throws std::length_error when the total does not fit 32 bits.
  std::uint32_t Allocate(const std::vector<int>& pixelCounts);
  std::size_t PixelCount() const { return counts.size(); }
  const Record* Begin(std::size_t pixel) const { return surfles.data() + offsets[pixel]; }
  Record* Begin(std::size_t pixel) { return surfles.data() + offsets[pixel]; }
};

using ZSurfleBuffer = SurfleBuffer<ZSurfle>;
using GSurfleBuffer = SurfleBuffer<GSurfle>;

extern template struct SurfleBuffer<ZSurfle>;
extern template struct SurfleBuffer<GSurfle>;

}  // namespace core
