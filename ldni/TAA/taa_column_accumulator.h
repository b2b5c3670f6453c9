// The sample columns of the first GPU TAA generator: per pixel the raw depth
// samples of one jitter sample, merged after the sample into counted solid
// runs; the triangles of the run ends are remembered per voxel, and the
// result is written as an LDNI with grey spans, triangles and normals.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "core/mesh/mesh.h"
#include "ldni/TAA/taa_gpu_op.h"
#include "ldni/TAA/taa_v3_pipeline.h"
#include "ldni/ldni.h"
#include "ldni/taa_ldni_builder_v2.h"

namespace core {

class TaaColumnAccumulator {
 public:
  // word: bit 31 front facing, bits 0-30 triangle; depth in layers from the
  // bottom of the depth range.
  struct Sample {
    std::uint32_t word;
    float depth;
  };

  void Init(const int size[3], int zShift, int mode);
  void Release();
  // One layer read-back; returns the number of samples added (negative and
  // NaN depths mean no fragment).
  int AddLayerSamples(const std::vector<TaaLayerSample>& layer);
  // Replaces every column by the pixel's surfle list of a V3 read-back;
  // false (nothing changed) when the heads are not one per pixel.
  bool AddSurfles(const TaaV3ReadbackBuffers& surfles);
  // Adds the voxel-column lists of a V3 read-back as one counted render.
  void AddVoxelColumns(const TaaV3ReadbackBuffers& columns);
  void MergeSamples();
  // Pairs pixel i's column into `out`; false when nothing was made. The
  // column is emptied either way, so samples that all face one way do not
  // pair with the next jitter sample's.
  bool MergeColumn(int i, TaaRunList& out);
  void FillLDNI(Mesh& mesh, int sampleCount, LDNI& ldni);
  void ClearColumns();
  // Debug lines of a merge: the old and the new runs with their counts.
  static void PrintMerge(const TaaRunList& oldRuns, const TaaRunList& newRuns);

  const std::vector<std::vector<Sample>>& GetColumns() const { return columns; }
  const std::vector<TaaRunList>& GetRuns() const { return runs; }

 private:
  static std::uint64_t Key(int layer, int x, int y) {
    return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(layer)) << 32) |
           (static_cast<std::uint64_t>(y & 0xFFFF) << 16) | static_cast<std::uint64_t>(x & 0xFFFF);
  }

  std::vector<std::vector<Sample>> columns;
  std::vector<TaaRunList> runs;
  std::unordered_map<std::uint64_t, std::int32_t> voxelTriangles;
  // Carries zShift and sizeZ for the shared pairing rule.
  std::unique_ptr<TaaLdniBuilderV2> rule;
  int size[3] = {0, 0, 0};
  int zShift = 0;
  int mode = 1;
  int subX = 1, subY = 1;
  int subSample = 0;
};

}  // namespace core
