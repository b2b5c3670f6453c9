// Turns the depth samples of the TAA renders into an LDNI: per pixel it pairs
// entry and exit samples into solid runs, counts over all jitter samples how
// many renders covered each piece of a run, and writes LDNI runs whose grey
// values come from those counts. With a geometry pass it also gives every run
// end its source triangle and that triangle's normal.
#pragma once

#include <cstdint>
#include <vector>

#include "core/base/vector.h"
#include "core/mesh/mesh.h"
#include "ldni/ldni.h"
#include "render/surfle.h"

namespace core {

// Run word: bits 0-12 start layer, 13-25 end layer (both inclusive), 26-31 the
// number of renders that covered this piece. Layers must lie in 0..8191; the
// generators refuse grids with more layers (kMaxTaaLayers).
namespace taa {
constexpr int kMaxTaaLayers = 1 << 13;
constexpr std::uint32_t kCountOne = 1u << 26;
inline int RunStart(std::uint32_t w) { return static_cast<int>(w & 0x1FFF); }
inline int RunEnd(std::uint32_t w) { return static_cast<int>((w >> 13) & 0x1FFF); }
inline int RunCount(std::uint32_t w) { return static_cast<int>(w >> 26); }
inline std::uint32_t RunWord(int start, int end, int count) {
  return static_cast<std::uint32_t>(start) | (static_cast<std::uint32_t>(end) << 13) |
         (static_cast<std::uint32_t>(count > 63 ? 63 : count) << 26);
}
}  // namespace taa

using TaaRunList = std::vector<std::uint32_t>;

// Fixed-length sample columns written by a GPU merge pass: column c holds
// samples c * colLen .. c * colLen + colLen - 1 (ZSurfle words), ending early at
// a sample whose depth bits are all ones.
struct MatFixVec {
  MatFixVec(int width, int height);
  ~MatFixVec();
  MatFixVec(const MatFixVec&) = delete;
  MatFixVec& operator=(const MatFixVec&) = delete;

  std::uint16_t* sampleArray = nullptr;  // malloc'ed; freed by the destructor
  std::int64_t capacity = 0;             // samples
  std::vector<std::int32_t> columnIndex; // per pixel (x + y * width), -1 = none
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t colLen = 0;
  std::int32_t colNum = 0;
  std::int32_t columnsInUse = 0;
};

class TaaLdniBuilderV2 {
 public:
  struct GRecord {
    std::int16_t start = -1;
    std::int16_t end = -1;
    std::uint32_t entry = 0;  // bits 0-30 triangle, bit 31 first record of its pixel
    std::uint32_t exit = 0;   // bits 0-30 triangle, bit 31 last record of its pixel
  };

  // size = (sizeX, sizeY, sizeZ) of the grid; zShift 0 or 1; xSubDiv sub-columns
  // per pixel in x of the Z input.
  TaaLdniBuilderV2(const _Vector3<double>& voxelSize, const int offset[3], const int size[3], int zShift,
                   int xSubDiv);

  // One render of the first (or only) part group, counted.
  void AddZSurfles(const ZSurfleBuffer& buffer);
  void AddZSurfles(const MatFixVec& columns);
  // One render of a further part group: plain union, not counted.
  void AddZSurfle2ZVoxel(const ZSurfleBuffer& buffer);
  void AddZSurfle2ZVoxel(const MatFixVec& columns);
  // The triangles of the run ends, from one geometry pass over sizeX x sizeY pixels.
  void AddGSurfles(const GSurfleBuffer& buffer);
  // Writes the runs into the LDNI (resized to the grid); grey spans when
  // sampleCount >= 2. Offset and origin are the caller's.
  void BuildLDNI(int sampleCount, LDNI& ldni) const;
  // Gives the LDNI's run ends triangles and normals from the geometry records.
  void FillExtraInfo(Mesh& mesh, LDNI& ldni) const;
  void BuildLDNIWithExtraInfo(Mesh& mesh, int sampleCount, LDNI& ldni) const;
  // Single-pass path: the LDNI straight from one geometry pass.
  void BuildLDNIFromGSurfles(const GSurfleBuffer& buffer, Mesh& mesh, LDNI& ldni) const;

  // One list per pixel once a render has been added; empty before (the
  // single-pass path never needs them).
  const std::vector<TaaRunList>& GetRuns() const { return runs; }

  // Neighbour pixel indices x-1, x+1, y-1, y+1 (-1 at the border).
  void NeighbourSet(int x, int y, int out[4]) const;
  int GetSizeZ() const { return size[2]; }
  int GetZShift() const { return zShift; }

 private:
  // Pairs every sub-column of `columns` (rowWidth sub-columns per buffer
  // row) into runs and hands each pixel's runs with the fresh ones to `add`.
  template <typename Columns, typename Add>
  void AddColumnRuns(const Columns& columns, std::size_t rowWidth, Add&& add);
  // Sizes `runs` to the grid on first use.
  void EnsureRuns();

  std::vector<TaaRunList> runs;
  std::vector<GRecord> gRecords;
  std::vector<std::int32_t> gFirst;
  std::int32_t gCurrent = -1;
  std::int32_t gNextFree = 0;
  std::int32_t gridWidth = 0;
  std::int32_t gridHeight = 0;
  _Vector3<double> voxelSize;
  int offset[3] = {0, 0, 0};
  int size[3] = {0, 0, 0};
  int zShift = 0;
  int xSubDiv = 1;
};

// Shared run operations (also used by the sample columns of the first GPU generator).

// One accepted pair of a column: the positions of its opening and closing
// samples and its layers.
struct TaaAcceptedPair {
  int open, close, start, end;
};

// Pairs one sorted column of depth words into runs (cleared first): nesting
// by facing, balanced pairs accepted, unbalanced ones only with more than
// 90 % neighbour support from `neighbourRuns`. True when a run was made.
// `accepted` (when given) receives every accepted pair before runs touching
// each other are merged.
bool TaaBuildColumnRuns(const TaaLdniBuilderV2& builder, const std::uint16_t* words, std::size_t stride,
                        int count, const int neighbours[4], const std::vector<TaaRunList>& neighbourRuns,
                        TaaRunList& out, std::vector<TaaAcceptedPair>* accepted = nullptr);
// Adds one render's runs to a pixel, counting coverage per piece.
void TaaMergeCountedRuns(TaaRunList& pixelRuns, const TaaRunList& newRuns);
// Adds one render's runs to a pixel without counting.
void TaaUnionRuns(TaaRunList& pixelRuns, const TaaRunList& newRuns);
// LDNI elements with grey spans appended to `grayTable`; null when no runs.
LDNI::RangeElement* TaaRunsToElements(int sampleCount, const TaaRunList& runs,
                                      std::vector<std::uint16_t>& grayTable);

}  // namespace core
