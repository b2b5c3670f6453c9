// TAA LDNI generation: a mesh sampled into an LDNI on the global voxel lattice
// by rendering it several times with sub-pixel jitter ("TAA"), the number of
// renders covering a voxel becoming its grey value.
//
// Grid rule (all generators): per axis, q = bound.min / voxel; the offset is
// the nearest lattice index (exact halves go up). Pixel column i of the grid is
// lattice column offsetX + i and is solid where the pixel centre
// ((offsetX + i + 0.5) * vx, ...) lies inside the mesh; layer k is lattice slab
// offsetZ + k, and a run spans the slabs from the one holding its entry surface
// to the one holding its exit surface.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "core/base/bounding_box.h"
#include "core/base/matrix4.h"
#include "core/base/vector.h"
#include "core/mesh/mesh.h"
#include "ldni/ldni.h"
#include "render/surfle.h"

namespace core {

class Rasterizer;

// The face column grid of a mesh: per (x, y) column the sorted geometry
// samples (triangle, facing, layer) of one unjittered pass. Also known to its
// readers as the voxel gray shell.
struct VoxelGShell {
  std::int32_t offset[3] = {0, 0, 0};
  std::int32_t size[3] = {0, 0, 0};
  double origin[3] = {0.0, 0.0, 0.0};
  double voxelSize[3] = {0.0, 0.0, 0.0};
  GSurfleBuffer gSurfles;
};
using VoxelGrayShell = VoxelGShell;

struct TaaGrid {
  double origin[3] = {0.0, 0.0, 0.0};  // bound minimum (not snapped)
  double extent[3] = {0.0, 0.0, 0.0};  // (sizeX * vx, sizeY * vy, (sizeZ + zShift) * vz)
  std::int32_t offset[3] = {0, 0, 0};
  std::int32_t size[3] = {1, 1, 1};
  std::int32_t zShift = 0;  // 1 when the z offset was rounded up
};

struct TaaViewParams {
  double voxelSize[3] = {0.0, 0.0, 0.0};
  std::int32_t offsetX = 0;
  std::int32_t offsetY = 0;
  std::int32_t topLayer = 0;  // offsetZ + sizeZ - 1
  double extent[3] = {0.0, 0.0, 0.0};
  double origin[3] = {0.0, 0.0, 0.0};
  _Matrix4<float> model;
};

struct TaaSamplePattern {
  std::int32_t count;
  const float* offsets;  // count pairs (ox, oy) in pixel fractions
};

using JitterOffsets = std::vector<std::pair<float, float>>;

class GenLdniTAA {
 public:
  // The CPU generator. sampleCount selects the jitter pattern (1, 4, 9, 16,
  // 25 or 36 renders); geometryInfo asks for triangles and normals on the run
  // ends; singlePart renders the mesh as one piece (otherwise disjoint parts
  // are grouped and rendered group by group). False (logged, LDNI untouched)
  // for an empty bound, an unusable voxel size, a grid with more layers than
  // the run format holds, or an unsupported multi-part request.
  static bool CpuGenLDNI(Mesh& mesh, LDNI& ldni, const _Vector3<double>& voxelSize,
                         const _Matrix4<double>& model, int sampleCount, const BoundingBox* clip,
                         bool geometryInfo, bool singlePart);
  // One unjittered geometry pass into the shell.
  static bool CpuGenVoxelGShell(Mesh& mesh, VoxelGShell& shell, const _Vector3<double>& voxelSize,
                                const _Matrix4<double>& model, const BoundingBox* clip);

  // The GPU generators (the GPU flag is on and the rasterizer is ready): the
  // same LDNI as the CPU generator with the samples rendered by OpenGL. V2
  // renders n = ceil(sqrt(sampleCount)) jitter passes along y at n times the
  // x resolution; V4 uses the 2D patterns; V1 peels layer by layer into
  // sample columns; V3 keeps every sample's lists on the GPU (OpenGL 4.3).
  static bool GenLDNI(Rasterizer& rasterizer, Mesh& mesh, LDNI& ldni, const _Vector3<double>& voxelSize,
                      const _Matrix4<double>& model, int sampleCount, const BoundingBox* clip);
  static bool GenLDNI_V2(Rasterizer& rasterizer, Mesh& mesh, LDNI& ldni, const _Vector3<double>& voxelSize,
                         const _Matrix4<double>& model, int sampleCount, const BoundingBox* clip, bool geometryInfo,
                         bool singlePart);
  static bool GenLDNI_V3(Rasterizer& rasterizer, Mesh& mesh, LDNI& ldni, const _Vector3<double>& voxelSize,
                         const _Matrix4<double>& model, int sampleCount, const BoundingBox* clip);
  static bool GenLDNI_V4(Rasterizer& rasterizer, Mesh& mesh, LDNI& ldni, const _Vector3<double>& voxelSize,
                         const _Matrix4<double>& model, int sampleCount, const BoundingBox* clip, bool geometryInfo,
                         bool singlePart);
  static bool GenVoxelGShell(Rasterizer& rasterizer, Mesh& mesh, VoxelGShell& shell,
                             const _Vector3<double>& voxelSize, const _Matrix4<double>& model,
                             const BoundingBox* clip);

  static TaaGrid ComputeGrid(const BoundingBox& bound, const _Vector3<double>& voxelSize);
  // The sampling view of a grid: voxel size, lattice offsets, top layer,
  // extent, origin and the model matrix in single precision.
  static TaaViewParams ViewParams(const TaaGrid& grid, const _Vector3<double>& voxelSize,
                                  const _Matrix4<double>& model);
  static int SelectSamplePattern(int requested, float pixelSizeX, float pixelSizeY, JitterOffsets& out);
  static int Select1DSamplePattern(int n, float pixelSizeX, float pixelSizeY, JitterOffsets& out);
  static void ToJitterOffsets(const TaaSamplePattern& pattern, float pixelSizeX, float pixelSizeY,
                              JitterOffsets& out);
  static std::pair<float, float> CentreJitterOffset(float pixelSizeX, float pixelSizeY);
  static void ComputeSampleTransform(const TaaViewParams& params, _Matrix4<float>& out,
                                     const std::pair<float, float>* jitter);
  // Groups of edge-connected components whose boxes are pairwise disjoint,
  // largest first, each as vertex index triples.
  static void GroupDisjointParts(Mesh& mesh, std::vector<std::vector<int>>& groups);

  // The working bound: the mesh box under the model matrix, clipped in x and y.
  static BoundingBox WorkingBound(const Mesh& mesh, const _Matrix4<double>& model, const BoundingBox* clip);
};

}  // namespace core
