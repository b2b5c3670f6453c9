/*
 * Turns a mesh into an LDNI or a G-surfle shell on the CPU. Both generators take the same path:
 * the transformed and optionally clipped bound is checked, snapped to a voxel grid, checked
 * against the layer limit, and turned into an orthographic view looking down from the top of the
 * grid. The LDNI generator then renders once per jitter offset, and for a multi-part mesh once per
 * group of parts, feeding each buffer to one builder that emits the result at the end. The shell
 * generator keeps the buffer of a single centred pass.
 */
#include "ldni/gen_ldni_taa.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <string>

#include "core/base/logger.h"
#include "ldni/taa_ldni_builder_v2.h"
#include "render/cpu_ldni_rasterizer.h"

namespace core {

namespace {

constexpr double kDoubleEpsilon = 2.220446049250313e-16;
// Depth words carry 15-bit layer numbers, 0x7FFF marking an empty record.
constexpr int kMaxDepthLayers = kMaxSurfleLayer - 1;
// Pixel grids beyond this are refused rather than allocated.
constexpr double kMaxGridPixels = 536870912.0;  // 2^29
// Largest |bound / voxel size| on any axis: offsets, sizes and their sums then
// all fit in int32.
constexpr double kMaxGridCoordinate = 536870912.0;  // 2^29

void Refuse(const char* tag, const wchar_t* message) {
  Singleton<Logger>::Instance().Log(tag, std::wstring(message));
}

// The twelve jitter tables: 2D n x n splits (n = 1..6) and 1D splits along y.
struct PatternTables {
  // Entry [n - 1] holds (x, y) pairs as fractions of a pixel, each at the centre of its sub-cell.
  // For n = 2, k = 1 gives (0.75, 0.25).
  float grid[6][36 * 2];
  float line[6][6 * 2];
  PatternTables() {
    for (int n = 1; n <= 6; ++n) {
      for (int k = 0; k < n * n; ++k) {
        grid[n - 1][2 * k] = static_cast<float>((k % n + 0.5) / n);
        grid[n - 1][2 * k + 1] = static_cast<float>((k / n + 0.5) / n);
      }
      for (int k = 0; k < n; ++k) {
        line[n - 1][2 * k] = 0.5f;
        line[n - 1][2 * k + 1] = static_cast<float>((k + 0.5) / n);
      }
    }
  }
};

// Built on the first call and kept until the program ends, so a pattern may hold plain pointers
// into the tables.
const PatternTables& Patterns() {
  static const PatternTables tables;
  return tables;
}

_Matrix4<double> ToDouble(const _Matrix4<float>& m) {
  _Matrix4<double> d;
  for (int k = 0; k < 16; ++k) d.m[k] = m.m[k];
  return d;
}

// A NaN component fails the > 0 comparison and infinity fails isfinite, so both are rejected along
// with zero and negative sizes.
bool VoxelSizeUsable(const _Vector3<double>& v) {
  return v.x > 0.0 && v.y > 0.0 && v.z > 0.0 && std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// The entry checks of both CPU generators: a working bound and a positive,
// finite voxel size; logs under `tag`.
bool InputsUsable(const char* tag, const BoundingBox& bound, const _Vector3<double>& voxelSize) {
  for (int a = 0; a < 3; ++a) {
    // One non-finite vertex makes the whole bound unusable.
    if (!std::isfinite(bound.min[a]) || !std::isfinite(bound.max[a])) {
      Refuse(tag, L"bound not finite");
      return false;
    }
  }
  if (bound.IsEmpty()) {
    Refuse(tag, L"bound empty");
    return false;
  }
  if (!VoxelSizeUsable(voxelSize)) {
    Refuse(tag, L"invalid voxel size");
    return false;
  }
  // Offsets and sizes are stored as int32: in voxels, the bound must stay well
  // inside that range (a far-away vertex would otherwise wrap the grid).
  const double v[3] = {voxelSize.x, voxelSize.y, voxelSize.z};
  // Runs after the voxel size check, so the divisor is positive. A bound reaching 1e7 with 0.01
  // voxels gives 1e9, above 2^29, and is refused; a quotient that overflows to infinity is refused
  // too.
  for (int a = 0; a < 3; ++a) {
    const double low = bound.min[a] / v[a];
    const double high = bound.max[a] / v[a];
    if (std::fabs(low) > kMaxGridCoordinate || std::fabs(high) > kMaxGridCoordinate) {
      Refuse(tag, L"grid too large");
      return false;
    }
  }
  return true;
}

// Checks shared by both CPU generators; logs under `tag` and returns false
// for a grid the sample and run formats cannot represent.
bool GridUsable(const char* tag, const TaaGrid& grid, int maxLayers) {
  // Multiplied in double because the product of two int sizes could overflow. A 40000 x 20000 grid
  // has 8e8 pixels and is refused.
  if (static_cast<double>(grid.size[0]) * grid.size[1] > kMaxGridPixels) {
    Refuse(tag, L"grid too large");
    return false;
  }
  // The extra layer of zShift counts as well, since the depth scale given to the rasterizer spans
  // size plus zShift layers.
  if (grid.size[2] + grid.zShift > maxLayers) {
    Singleton<Logger>::Instance().Log(
        tag, "layer count " + std::to_string(grid.size[2]) + " exceeds the " + std::to_string(maxLayers) +
                 " layers of the sample format");
    return false;
  }
  return true;
}

}  // namespace

// Gathers what ComputeSampleTransform needs. topLayer is the index of the highest layer,
// inclusive, so its upper face lies at (topLayer + 1) voxels; the model matrix is narrowed to
// float here.
TaaViewParams GenLdniTAA::ViewParams(const TaaGrid& grid, const _Vector3<double>& voxelSize, const _Matrix4<double>& model) {
  TaaViewParams params;
  params.voxelSize[0] = voxelSize.x;
  params.voxelSize[1] = voxelSize.y;
  params.voxelSize[2] = voxelSize.z;
  params.offsetX = grid.offset[0];
  params.offsetY = grid.offset[1];
  params.topLayer = grid.offset[2] + grid.size[2] - 1;
  for (int k = 0; k < 3; ++k) {
    params.extent[k] = grid.extent[k];
    params.origin[k] = grid.origin[k];
  }
  for (int k = 0; k < 16; ++k) params.model.m[k] = static_cast<float>(model.m[k]);
  return params;
}


// The clip box limits x and y but not z, so columns inside it keep the full height of the mesh. A
// clip that misses the mesh leaves min above max, which the callers check for before computing a
// grid.
BoundingBox GenLdniTAA::WorkingBound(const Mesh& mesh, const _Matrix4<double>& model, const BoundingBox* clip) {
  BoundingBox bound = mesh.GetBoundingBox(model);
  if (clip) {
    bound.min.x = std::max(bound.min.x, clip->min.x);
    bound.min.y = std::max(bound.min.y, clip->min.y);
    bound.max.x = std::min(bound.max.x, clip->max.x);
    bound.max.y = std::min(bound.max.y, clip->max.y);
  }
  return bound;
}

// In x and y this selects the cells whose centres lie within the bound; in z it covers the whole
// bound. With unit voxels, x from 2.3 to 5.2 gives offset 2 and size 3 (cells 2, 3, 4). For z from
// 2.7 to 5.2 the offset is 3, zShift 1 and size 3, so the extent of 4 layers reaches from 6 down
// to 2.
TaaGrid GenLdniTAA::ComputeGrid(const BoundingBox& bound, const _Vector3<double>& voxelSize) {
  TaaGrid grid;
  const double v[3] = {voxelSize.x, voxelSize.y, voxelSize.z};
  for (int a = 0; a < 3; ++a) {
    // Clamped so that the narrowing below is defined for any bound; the
    // generators refuse bounds beyond this range before they get here.
    const double q = std::clamp(bound.min[a] / v[a], -kMaxGridCoordinate, kMaxGridCoordinate);
    const bool roundUp = !(std::ceil(q) - q > 0.5);
    grid.offset[a] = static_cast<std::int32_t>(roundUp ? std::ceil(q) : std::floor(q));
    // Rounding up in z leaves a slice of the bound below the first layer; zShift adds one layer to
    // cover it. A bound that starts on a layer boundary needs none.
    if (a == 2) grid.zShift = (roundUp && std::ceil(q) - q > kDoubleEpsilon) ? 1 : 0;
    const double m = std::clamp(bound.max[a] / v[a], -kMaxGridCoordinate, kMaxGridCoordinate);
    const double f = m - std::floor(m);
    // In z a top layer that is even partly filled is kept, and one is dropped just when the bound
    // ends on its lower face: a maximum of 5.0 ends at layer 4, 5.2 at layer 5.
    const double threshold = a == 2 ? kDoubleEpsilon : 0.5;
    const long long last = static_cast<long long>(std::floor(m)) - (f < threshold ? 1 : 0);
    // At least one cell per axis, even when the bound holds no cell centre: x from 2.6 to 2.9
    // gives offset 3 and last 2, and still size 1.
    grid.size[a] = static_cast<std::int32_t>(std::max<long long>(last - grid.offset[a], 0) + 1);
    grid.origin[a] = bound.min[a];
  }
  grid.extent[0] = grid.size[0] * v[0];
  grid.extent[1] = grid.size[1] * v[1];
  grid.extent[2] = (grid.size[2] + grid.zShift) * v[2];
  return grid;
}

// Turns pixel fractions into world-space shifts from the pixel centre: a fraction of 0.25 with a
// pixel size of 0.2 becomes -0.05.
void GenLdniTAA::ToJitterOffsets(const TaaSamplePattern& pattern, float psx, float psy, JitterOffsets& out) {
  out.clear();
  for (int k = 0; k < pattern.count; ++k)
    out.emplace_back((pattern.offsets[2 * k] - 0.5f) * psx, (pattern.offsets[2 * k + 1] - 0.5f) * psy);
}

// Rounds the request up to a square count, from 1 to 36: 5 to 9 samples give 9, and 100 gives 36.
// Callers must go on with the returned count, which matches the number of offsets in `out`.
int GenLdniTAA::SelectSamplePattern(int requested, float psx, float psy, JitterOffsets& out) {
  int n;
  if (requested < 2)
    n = 1;
  else if (requested < 5)
    n = 2;
  else if (requested < 10)
    n = 3;
  else if (requested < 17)
    n = 4;
  else if (requested < 26)
    n = 5;
  else
    n = 6;
  ToJitterOffsets({n * n, Patterns().grid[n - 1]}, psx, psy, out);
  return n * n;
}

// Spreads the samples along y; x stays at the pixel centre, so its offset is 0. Counts outside 1
// to 6 are clamped.
int GenLdniTAA::Select1DSamplePattern(int n, float psx, float psy, JitterOffsets& out) {
  const int count = std::clamp(n, 1, 6);
  ToJitterOffsets({count, Patterns().line[count - 1]}, psx, psy, out);
  return count;
}

std::pair<float, float> GenLdniTAA::CentreJitterOffset(float psx, float psy) {
  JitterOffsets out;
  ToJitterOffsets({1, Patterns().grid[0]}, psx, psy, out);
  return out.front();
}

// Builds projection * view * model for one sample. The jitter moves the eye in world units, so the
// picture shifts the opposite way, while the size of the view volume stays the same for every
// sample.
void GenLdniTAA::ComputeSampleTransform(const TaaViewParams& p, _Matrix4<float>& out,
                                        const std::pair<float, float>* jitter) {
  float cx = static_cast<float>(p.offsetX * p.voxelSize[0] + p.extent[0] / 2.0);
  float cy = static_cast<float>(p.offsetY * p.voxelSize[1] + p.extent[1] / 2.0);
  const float top = static_cast<float>((p.topLayer + 1.0) * p.voxelSize[2]);
  if (jitter) {
    cx += jitter->first;
    cy += jitter->second;
  }
  // The far plane lies strictly below the bound's bottom.
  const float bottom = static_cast<float>(p.origin[2]);
  float far = static_cast<float>(p.extent[2]) + FLT_EPSILON;
  if (top - far >= bottom) far = (top - far - bottom) + far;
  // One epsilon can vanish in float rounding, so the step grows until the far plane really moves.
  // With top 6, bottom 2 and far 4, the first two steps leave far at 4 and the third raises it to
  // about 4.0000005, which ends the loop.
  for (int k = 1; bottom <= top - far; ++k) far += static_cast<float>(k) * FLT_EPSILON;

  // Look-at from (cx, cy, top) towards -z with up +y: x and y keep their
  // directions, eye-space z = z - top.
  _Matrix4<float> view;
  // Sets just the translation (column-major, elements 12 to 14), relying on a default-constructed
  // matrix being the identity.
  view.m[12] = -cx;
  view.m[13] = -cy;
  view.m[14] = -top;

  const float ex = static_cast<float>(p.extent[0]), ey = static_cast<float>(p.extent[1]);
  const float left = -ex / 2.0f, right = ex / 2.0f, bottomY = -ey / 2.0f, topY = ey / 2.0f;
  // Slightly negative, so the near plane sits just above the top of the grid and a surface exactly
  // at the top falls inside the volume.
  const float nearPlane = -4.76837158203125e-07f;  // -2^-21
  _Matrix4<float> projection = _Matrix4<float>::Zero();
  projection.m[0] = 2.0f / (right - left);
  projection.m[5] = 2.0f / (topY - bottomY);
  // Depth grows downward: the near plane maps to -1 and the far plane to 1.
  projection.m[10] = -2.0f / (far - nearPlane);
  projection.m[12] = -(right + left) / (right - left);
  projection.m[13] = -(topY + bottomY) / (topY - bottomY);
  projection.m[14] = -(far + nearPlane) / (far - nearPlane);
  projection.m[15] = 1.0f;
  out = projection * view * p.model;
}

// Splits the mesh into groups of connected components whose boxes are pairwise disjoint, so one
// group can be rendered in one pass. The boxes are taken in mesh coordinates, before the model
// transform. Each output group is a flat list of vertex index triples, not of face numbers.
void GenLdniTAA::GroupDisjointParts(Mesh& mesh, std::vector<std::vector<int>>& groups) {
  groups.clear();
  // Must be read before the component search, which may build edges; derived data is dropped
  // afterwards if the mesh had no edges on entry.
  const bool hadEdges = mesh.GetEdgeCount() > 0;
  std::vector<std::vector<int32_t>> components;
  mesh.GetConnectedComponents(components);
  if (!hadEdges) mesh.ClearDerivedData();

  const auto& vertices = mesh.GetVertices();
  const auto& faces = mesh.GetFaces();
  std::vector<BoundingBox> boxes(components.size());
  for (std::size_t c = 0; c < components.size(); ++c) {
    for (int f : components[c])
      for (int k = 0; k < 3; ++k) boxes[c].Grow(vertices[static_cast<std::size_t>(faces[3 * static_cast<std::size_t>(f) + k])]);
    boxes[c].min -= _Vector3<double>(kDoubleEpsilon, kDoubleEpsilon, kDoubleEpsilon);
    boxes[c].max += _Vector3<double>(kDoubleEpsilon, kDoubleEpsilon, kDoubleEpsilon);
  }
  auto disjoint = [](const BoundingBox& a, const BoundingBox& b) {
    // The comparisons are strict, so boxes that merely touch count as overlapping and land in
    // different groups.
    return a.min.x > b.max.x || b.min.x > a.max.x || a.min.y > b.max.y || b.min.y > a.max.y ||
           a.min.z > b.max.z || b.min.z > a.max.z;
  };
  std::vector<bool> used(components.size(), false);
  std::vector<std::vector<int>> faceGroups;
  // Greedy grouping: each unused component opens a group, and later ones join if they are clear of
  // every member so far. If A overlaps B and C is clear of both, the groups are {A, C} and {B}.
  for (std::size_t c = 0; c < components.size(); ++c) {
    if (used[c]) continue;
    used[c] = true;
    std::vector<std::size_t> members{c};
    for (std::size_t d = c + 1; d < components.size(); ++d) {
      if (used[d]) continue;
      bool apart = true;
      for (std::size_t m : members)
        if (!disjoint(boxes[m], boxes[d])) {
          apart = false;
          break;
        }
      if (!apart) continue;
      used[d] = true;
      members.push_back(d);
    }
    std::vector<int> group;
    for (std::size_t m : members) group.insert(group.end(), components[m].begin(), components[m].end());
    if (!group.empty()) faceGroups.push_back(std::move(group));
  }
  // Largest first; equal sizes keep their first-seen order so the result is reproducible.
  std::stable_sort(faceGroups.begin(), faceGroups.end(),
                   [](const std::vector<int>& a, const std::vector<int>& b) { return a.size() > b.size(); });
  groups.reserve(faceGroups.size());
  for (const auto& group : faceGroups) {
    std::vector<int> triples;
    triples.reserve(group.size() * 3);
    for (int f : group)
      for (int k = 0; k < 3; ++k) triples.push_back(faces[3 * static_cast<std::size_t>(f) + k]);
    groups.push_back(std::move(triples));
  }
}

// Each refusal returns before `ldni` is touched, so a failed call leaves the caller's data as it
// was. Several samples or geometry information require singlePart.
bool GenLdniTAA::CpuGenLDNI(Mesh& mesh, LDNI& ldni, const _Vector3<double>& voxelSize,
                            const _Matrix4<double>& model, int sampleCount, const BoundingBox* clip,
                            bool geometryInfo, bool singlePart) {
  static const char* kTag = "GenLdniTAA::CpuGenLDNI";
  const BoundingBox bound = WorkingBound(mesh, model, clip);
  if (!InputsUsable(kTag, bound, voxelSize)) return false;
  if (sampleCount >= 2 && !singlePart) {
    Refuse(kTag, L"Multi Part Mesh not support multi sample cnt");
    return false;
  }
  if (geometryInfo && !singlePart) {
    Refuse(kTag, L"Multi Part Mesh not support geometry inf");
    return false;
  }
  const TaaGrid grid = ComputeGrid(bound, voxelSize);
  if (!GridUsable(kTag, grid, taa::kMaxTaaLayers)) return false;

  JitterOffsets jitters;
  // The real count, not the requested one, goes to the builder below. A multi-part mesh reaches
  // this point with fewer than two samples requested, so it gets one unshifted pass.
  const int realSamples =
      SelectSamplePattern(sampleCount, static_cast<float>(voxelSize.x), static_cast<float>(voxelSize.y), jitters);
  TaaLdniBuilderV2 builder(voxelSize, grid.offset, grid.size, grid.zShift, 1);

  std::vector<std::vector<int>> groups;
  if (!singlePart) {
    GroupDisjointParts(mesh, groups);
    // A mesh without faces has no group; it is rendered as one empty piece.
    if (groups.empty()) groups.emplace_back();
  }
  // With a single part `groups` stays empty and the count of 1 skips the inner group loop.
  const std::size_t groupCount = singlePart ? 1 : groups.size();

  const TaaViewParams params = ViewParams(grid, voxelSize, model);
  _Matrix4<float> centre;
  ComputeSampleTransform(params, centre, nullptr);
  const float zScale = static_cast<float>(grid.size[2] + grid.zShift);

  // The LDNI is written only once everything has been rendered.
  LDNI result;
  if (realSamples == 1 && geometryInfo) {
    // Geometry information implies a single part: one pass over all faces.
    GSurfleBuffer gBuffer;
    CpuLdniRasterizer::RenderMeshGSurfles(mesh, ToDouble(centre), grid.size[0], grid.size[1], zScale, gBuffer);
    builder.BuildLDNIFromGSurfles(gBuffer, mesh, result);
  } else {
    CpuLdniRasterizer rasterizer;
    rasterizer.Setup(mesh, grid.size[0], grid.size[1], 1, zScale, !singlePart);
    ZSurfleBuffer zBuffer;
    // The first group of a sample goes in through AddZSurfles and the remaining ones through
    // AddZSurfle2ZVoxel, in that order. zBuffer is reused, so each render must be handed to the
    // builder before the next one.
    for (const auto& jitter : jitters) {
      _Matrix4<float> transform;
      ComputeSampleTransform(params, transform, &jitter);
      const _Matrix4<double> matrix = ToDouble(transform);
      // Skipped for a single part, where `groups` is empty and groups[0] would be out of range.
      if (!singlePart) rasterizer.SetTriangleList(groups[0]);
      rasterizer.RenderZSurfles(matrix, zBuffer);
      builder.AddZSurfles(zBuffer);
      for (std::size_t g = 1; g < groupCount; ++g) {
        rasterizer.SetTriangleList(groups[g]);
        rasterizer.RenderZSurfles(matrix, zBuffer);
        builder.AddZSurfle2ZVoxel(zBuffer);
      }
    }
    // Reached with several samples, since the single-sample case took the branch above. The
    // G-surfles come from one extra centred pass, not from the jittered ones.
    if (geometryInfo) {
      GSurfleBuffer gBuffer;
      rasterizer.RenderGSurfles(ToDouble(centre), gBuffer);
      builder.AddGSurfles(gBuffer);
    }
    rasterizer.Clear();
    if (geometryInfo) builder.BuildLDNIWithExtraInfo(mesh, realSamples, result);
    else builder.BuildLDNI(realSamples, result);
  }
  result.SetOffset(grid.offset[0], grid.offset[1], grid.offset[2]);
  for (int k = 0; k < 3; ++k) result.origin[k] = grid.origin[k];
  // The caller's previous contents move into `result` and are released with it on return.
  ldni.Swap(result);
  return true;
}

// Renders all faces in one centred pass, without jitter or grouping, and keeps the raw G-surfles.
// `shell` is first written after the last check, so a refused call leaves it unchanged.
bool GenLdniTAA::CpuGenVoxelGShell(Mesh& mesh, VoxelGShell& shell, const _Vector3<double>& voxelSize,
                                   const _Matrix4<double>& model, const BoundingBox* clip) {
  static const char* kTag = "GenLdniTAA::CpuGenVoxelGShell";
  const BoundingBox bound = WorkingBound(mesh, model, clip);
  if (!InputsUsable(kTag, bound, voxelSize)) return false;
  const TaaGrid grid = ComputeGrid(bound, voxelSize);
  if (!GridUsable(kTag, grid, kMaxDepthLayers)) return false;
  shell.voxelSize[0] = voxelSize.x;
  shell.voxelSize[1] = voxelSize.y;
  shell.voxelSize[2] = voxelSize.z;
  for (int k = 0; k < 3; ++k) {
    shell.offset[k] = grid.offset[k];
    // The stored size leaves out zShift, while the depth scale passed to the rasterizer below
    // includes it.
    shell.size[k] = grid.size[k];
    shell.origin[k] = grid.origin[k];
  }
  const TaaViewParams params = ViewParams(grid, voxelSize, model);
  _Matrix4<float> centre;
  ComputeSampleTransform(params, centre, nullptr);
  CpuLdniRasterizer::RenderMeshGSurfles(mesh, ToDouble(centre), grid.size[0], grid.size[1],
                                        static_cast<float>(grid.size[2] + grid.zShift), shell.gSurfles);
  return true;
}

}  // namespace core
