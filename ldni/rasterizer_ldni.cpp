// The operations of core::Rasterizer that produce LDNIs and voxel shells. They
// live in the LDNI library because the rasterizer (render library) must not
// depend on the LDNI types it fills.
#include <algorithm>
#include <cmath>
#include <string>

#include "core/base/core_settings.h"
#include "ldni/gen_ldni_taa.h"
#include "ldni/ldni.h"
#include "core/base/logger.h"
#include "ldni/process_surfles.h"
#include "render/gl_scope.h"
#include "render/gpu_ldni_peeler.h"
#include "render/rasterizer.h"
#include "render/view_math.h"

namespace core {

// Chooses the generator by sampleCode. Positive codes carry a generator in the thousands and a
// sample count in the rest; zero and negative codes go to the built-in path. Only that path uses
// thresholdFactor and the side LDNIs, so with a positive code or without the GPU the side LDNIs
// are left as they were.
bool Rasterizer::GenerateLDNI(Mesh& mesh, LDNI& ldni, const _Vector3<double>& voxelSize,
                              const _Matrix4<double>& transform, int multisampleCount,
                              double thresholdFactor, bool singlePart, const BoundingBox* bound,
                              LDNI* sideLdniA, LDNI* sideLdniB, int sampleCode) {
  if (!IsGpuEnabled()) {
    // Without a positive sampleCode the multisample count itself is decoded as the code.
    const int code = sampleCode > 0 ? sampleCode : multisampleCount;
    return GenerateLDNICpu(mesh, ldni, voxelSize, transform, code, singlePart, bound);
  }
  if (!window) {
    Singleton<Logger>::Instance().Log("Rasterizer::GenerateLDNI", "no rendering context");
    return false;
  }
  // Positive codes select a TAA generator; the generators take the mutex
  // themselves through their operator.
  if (sampleCode >= 3000) {
    // Up to 100 above the thousand the geometry flag is on, beyond that it is off: 3025 means 25
    // samples with it, 3125 means 25 without.
    const bool info = sampleCode <= 3100;
    return GenLdniTAA::GenLDNI_V4(*this, mesh, ldni, voxelSize, transform, sampleCode - (info ? 3000 : 3100), bound,
                                  info, singlePart);
  }
  if (sampleCode >= 2000) return GenLdniTAA::GenLDNI_V3(*this, mesh, ldni, voxelSize, transform, sampleCode - 2000, bound);
  if (sampleCode >= 1000) {
    const bool info = sampleCode <= 1100;
    return GenLdniTAA::GenLDNI_V2(*this, mesh, ldni, voxelSize, transform, sampleCode - (info ? 1000 : 1100), bound,
                                  info, singlePart);
  }
  if (sampleCode >= 1) return GenLdniTAA::GenLDNI(*this, mesh, ldni, voxelSize, transform, sampleCode, bound);
  return GenerateLDNIGpu(mesh, ldni, voxelSize, transform, multisampleCount, thresholdFactor, singlePart,
                         bound, sideLdniA, sideLdniB, sampleCode);
}

namespace {

// One axis of the built-in path's grid.
struct GpuAxis {
  // start and end are inclusive voxel indices. shift is 1 when the view reaches one extra voxel
  // below start; that voxel is not counted in n.
  int start = 0, end = 0, shift = 0, n = 1;
};

// Finds the voxels covered by lo to hi, ignoring slivers thinner than tol voxels. With voxel 1 and
// tol 0.125, the range 2.9 to 7.3 starts at 3 and ends at 7, so n is 5; a lower limit of 2.5 would
// start at 2. An upper limit of 7.05 would end at 6.
GpuAxis GpuGridAxis(double lo, double hi, double voxel, double tol, bool sides, bool shiftAllowed) {
  const double eps = 2.220446049250313e-16;
  const double p = lo / voxel, q = hi / voxel;
  GpuAxis a;
  const double c = std::ceil(p);
  const bool up = !(c - p > tol);
  a.start = static_cast<int>(up ? c : std::floor(p));
  // When the start was rounded up, geometry remains below it. The shift widens the view by a voxel
  // so that this sliver is still captured, and ProcessSurfles subtracts it from the layers again.
  a.shift = (shiftAllowed && up && c - p > eps) ? 1 : 0;
  const double f = std::floor(q);
  if (sides) {
    a.end = static_cast<int>(q - f < eps ? f - 1 : f);
    // With side LDNIs the voxel count including the shift is made even: 3 to 7 without a shift
    // becomes 3 to 8, six voxels.
    if ((a.end - a.start + a.shift) % 2 == 0) ++a.end;
  } else {
    a.end = static_cast<int>(q - f < tol ? f - 1 : f);
  }
  // A flat range can end below its start, for instance 2 to 2 giving start 2 and end 1; it still
  // gets one voxel.
  a.n = std::max(0, a.end - a.start) + 1;
  return a;
}

// Far plane of a view: strictly beyond the working bound's minimum b on the
// ray axis, seen from eye coordinate e.
float FarPlane(float e, float extent, float b) {
  const float eps = 1.1920929e-07f;
  const float t = e - (extent + eps);
  float f = t >= b ? (t - b) + (extent + eps) : extent + eps;
  // The step grows because one epsilon can be lost in float rounding. With e = 10, extent 8 and b
  // = 1, f begins at 9, where floats lie about 9.5e-7 apart, and it moves only at the fifth step.
  // The cap on k ends the loop for values that would never get there.
  for (int k = 1; b <= e - f && k < 1000000; ++k) f += static_cast<float>(k) * eps;
  return f;
}

// One orthographic view. width and height are pixels, horizontal and vertical the same window in
// model units, and extent and voxel are measured along the ray.
struct GpuView {
  float eye[3];
  float look[3];
  float up[3];
  int width, height, layers;
  double extent, voxel;
  int shift;
  float horizontal, vertical, zNear, zFar;
  bool greyEnds;
};

void ViewTransform(const GpuView& v, const _Matrix4<double>& model, float out[16]) {
  using view_math::Mat4f;
  const float target[3] = {v.eye[0] + v.look[0], v.eye[1] + v.look[1], v.eye[2] + v.look[2]};
  Mat4f m;
  for (int k = 0; k < 16; ++k) m.m[k] = static_cast<float>(model.m[k]);
  // The model matrix acts first, then the camera, then the projection, so the vertices can be
  // uploaded once and reused for each view.
  const Mat4f t = view_math::Multiply(
      view_math::Multiply(view_math::Ortho(-v.horizontal / 2, v.horizontal / 2, -v.vertical / 2, v.vertical / 2,
                                           v.zNear, v.zFar),
                          view_math::LookAt(v.eye, target, v.up)),
      m);
  for (int k = 0; k < 16; ++k) out[k] = t.m[k];
}

// Renders one view group by group and merges each step into `ldni`.
bool RenderLdniPasses(Rasterizer& r, GpuLdniPeeler& peeler, LDNI& ldni, const GpuView& view,
                      const _Matrix4<double>& model, double thresholdFactor,
                      const std::vector<std::vector<int>>* groups) {
  // An empty view counts as success, so the caller goes on with the remaining views.
  if (view.width <= 0 || view.height <= 0) return true;
  r.Resize(view.width, view.height, false);
  if (!peeler.BeginView(view.width, view.height)) return false;
  float transform[16];
  ViewTransform(view, model, transform);
  // Half a voxel times the factor, as a fraction of the view depth, which is the unit of window
  // depth: voxel 0.1, extent 10 and factor 1 give 0.005.
  const float threshold = static_cast<float>(0.5 * view.voxel * thresholdFactor / view.extent);
  // Each group is peeled and merged alone, so surfaces of different groups are never paired with
  // each other; their runs meet only inside the LDNI. Without groups there is one step over the
  // indices given to Init.
  const std::size_t steps = groups ? groups->size() : 1;
  for (std::size_t g = 0; g < steps; ++g) {
    std::vector<std::vector<float>> layers;
    std::vector<Image> coverage;
    peeler.Peel(transform, groups ? &(*groups)[g] : nullptr, threshold, view.greyEnds, layers, coverage);
    ProcessSurfles(layers, ldni, view.width, view.height, view.layers, view.layers - 1, view.voxel, view.extent,
                   view.shift, coverage, peeler.GetSamples(), r.GetParallelSurfles(), view.greyEnds);
  }
  peeler.EndView();
  return true;
}

}  // namespace

// Built-in GPU path: fixes the voxel grid from the clipped bounds, splits the mesh into groups,
// uploads it once, then renders along z and, on request, along x and y. The order of the views
// matters only in that a failed one stops those after it.
bool Rasterizer::GenerateLDNIGpu(Mesh& mesh, LDNI& ldni, const _Vector3<double>& voxelSize,
                                 const _Matrix4<double>& transform, int multisampleCount, double thresholdFactor,
                                 bool singlePart, const BoundingBox* bound, LDNI* sideLdniA, LDNI* sideLdniB,
                                 int sampleCode) {
  Logger& log = Singleton<Logger>::Instance();
  const char* tag = "Rasterizer::GenerateLDNI";
  // Extra pixels per voxel and axis, from a code that must be zero or negative: -16 gives 4, and
  // -10 is cut to 3.
  const int s = sampleCode == 0 ? 1 : static_cast<int>(std::sqrt(static_cast<double>(-sampleCode)));
  BoundingBox work = mesh.GetBoundingBox(transform);
  // Only x and y are clipped. The z range stays that of the mesh, because rays along z need both
  // the entry and the exit surfaces to form runs.
  if (bound) {
    work.min.x = std::max(work.min.x, bound->min.x);
    work.min.y = std::max(work.min.y, bound->min.y);
    work.max.x = std::min(work.max.x, bound->max.x);
    work.max.y = std::min(work.max.y, bound->max.y);
  }
  if (work.min.x > work.max.x || work.min.y > work.max.y || work.min.z > work.max.z) {
    log.Log(tag, std::wstring(L"bound empty"));
    return false;
  }
  const double v[3] = {voxelSize.x, voxelSize.y, voxelSize.z};
  // The negated comparison also catches NaN, which would otherwise spread through the grid
  // computation.
  for (double a : v)
    if (!(a > 0.0) || !std::isfinite(a)) {
      log.Log(tag, std::wstring(L"invalid voxel size"));
      return false;
    }
  const int samplesAsked = std::max(1, multisampleCount);
  // Half the spacing of the samples, in voxels: 0.125 for 4 samples and 0.5 for one.
  const double tol = 1.0 / static_cast<double>(2 * samplesAsked);
  const bool sides = sideLdniA || sideLdniB;
  const double lo[3] = {work.min.x, work.min.y, work.min.z}, hi[3] = {work.max.x, work.max.y, work.max.z};
  GpuAxis ax[3];
  // A shift is useful only along a viewing direction, so x and y may have one only when side LDNIs
  // are wanted.
  for (int a = 0; a < 3; ++a)
    ax[a] = GpuGridAxis(lo[a], hi[a], v[a], (a == 2 && !sides) ? 2.220446049250313e-16 : tol, sides,
                        a == 2 || sides);
  // The z axis ends by the tight rule without side LDNIs but starts by the
  // voxel tolerance like x and y.
  if (!sides) {
    const GpuAxis zStart = GpuGridAxis(lo[2], hi[2], v[2], tol, false, true);
    ax[2].start = zStart.start;
    ax[2].shift = zStart.shift;
    // The start may have moved since n was computed, so n has to be derived again.
    ax[2].n = std::max(0, ax[2].end - ax[2].start) + 1;
  }
  // Multiplied in double because the int product could overflow: 50000 by 50000 pixels is 2.5e9
  // and is refused.
  const double pixels = static_cast<double>(ax[0].n) * s * ax[1].n * s;
  if (!(pixels < 2147483647.0) || ax[2].n > (1 << 24)) {
    log.Log(tag, std::wstring(L"grid too large"));
    return false;
  }
  // Sizes and centres include the shift voxel. Start 3, shift 1, n 5 and voxel 1 span 2 to 8: size
  // 6, centre 5.
  const double W = (ax[0].n + ax[0].shift) * v[0], H = (ax[1].n + ax[1].shift) * v[1],
               D = (ax[2].n + ax[2].shift) * v[2];
  const double cx = (ax[0].start - ax[0].shift) * v[0] + W / 2, cy = (ax[1].start - ax[1].shift) * v[1] + H / 2,
               cz = (ax[2].start - ax[2].shift) * v[2] + D / 2;

  // Positions and normals are interleaved below by one index, so there must be exactly one normal
  // per vertex.
  if (mesh.GetVertexNormals().size() != mesh.GetVertices().size()) mesh.ComputeVertexNormals(false, 0);
  std::vector<std::vector<int>> groups;
  if (!singlePart) {
    std::vector<std::vector<int32_t>> components;
    mesh.GetConnectedComponents(components);
    // Each group costs a full peel of each view, so many components are gathered into shared
    // groups, while up to ten get one each, the largest first.
    if (components.size() > 10) {
      GenLdniTAA::GroupDisjointParts(mesh, groups);
    } else {
      groups.resize(components.size());
      std::sort(components.begin(), components.end(),
                [](const std::vector<int32_t>& a, const std::vector<int32_t>& b) { return a.size() > b.size(); });
      for (std::size_t i = 0; i < components.size(); ++i) mesh.GetFacesVertexIndices(components[i], groups[i]);
    }
    // An empty group would cost a pass for nothing and could end up as the initial index list.
    groups.erase(std::remove_if(groups.begin(), groups.end(), [](const std::vector<int>& g) { return g.empty(); }),
                 groups.end());
  }
  std::vector<float> vertices;
  vertices.reserve(mesh.GetVertices().size() * 6);
  for (std::size_t i = 0; i < mesh.GetVertices().size(); ++i) {
    const auto& p = mesh.GetVertices()[i];
    const auto& n = mesh.GetVertexNormals()[i];
    for (double c : {p.x, p.y, p.z, n.x, n.y, n.z}) vertices.push_back(static_cast<float>(c));
  }
  const std::vector<int>& faces = mesh.GetFaces();
  // Checked before the upload, since these indices address the vertex buffer during drawing.
  for (int i : faces)
    if (i < 0 || static_cast<std::size_t>(i) >= mesh.GetVertices().size()) {
      log.Log(tag, std::wstring(L"face index out of range"));
      return false;
    }

  auto prepare = [&](LDNI& target, int ox, int oy, int oz) {
    // Every output is rebuilt from empty, so that runs of an earlier call are
    // neither united out of bounds nor mirrored again.
    target.Clear();
    target.SetOffset(ox, oy, oz);
    target.origin[0] = work.min.x;
    target.origin[1] = work.min.y;
    target.origin[2] = work.min.z;
  };
  // The failures above leave the LDNI as it was; from here on its old content is gone, even if a
  // later step fails.
  prepare(ldni, ax[0].start, ax[1].start, ax[2].start);

  // Declared before the peeler so that it is destroyed after it.
  GlScope scope(*this);
  GpuLdniPeeler peeler;
  const std::vector<int>& initial = singlePart || groups.empty() ? faces : groups.front();
  if (!peeler.Init(vertices, initial, !singlePart && !groups.empty(), multisampleCount)) {
    log.Log(tag, std::wstring(L"shader build failed"));
    return false;
  }
  vertices.clear();
  vertices.shrink_to_fit();
  const std::vector<std::vector<int>>* steps = singlePart || groups.empty() ? nullptr : &groups;

  GpuView z{};
  z.eye[0] = static_cast<float>(cx);
  z.eye[1] = static_cast<float>(cy);
  // The eye sits on the upper face of the last voxel, so the view depth D reaches down exactly to
  // the start, or one voxel below it with a shift.
  z.eye[2] = static_cast<float>((ax[2].end + 1) * v[2]);
  z.look[2] = -1.0f;
  z.up[1] = 1.0f;
  z.width = ax[0].n * s;
  z.height = ax[1].n * s;
  z.layers = ax[2].n;
  z.extent = D;
  z.voxel = v[2];
  z.shift = ax[2].shift;
  z.horizontal = static_cast<float>(W);
  z.vertical = static_cast<float>(H);
  // Slightly behind the eye, so that a surface lying exactly in the eye's plane is not clipped.
  z.zNear = -4.76837158203125e-07f;
  z.zFar = FarPlane(z.eye[2], static_cast<float>(D), static_cast<float>(lo[2]));
  // Runs along z end on whole layers. The side views below set this to true and keep partial greys
  // at their run ends.
  z.greyEnds = false;
  bool ok = RenderLdniPasses(*this, peeler, ldni, z, transform, thresholdFactor, steps);

  if (ok && sideLdniA) {
    // Seen along -x with z up, the image columns follow y, the rows z and the layers x, so the
    // offsets are given in that order.
    prepare(*sideLdniA, ax[1].start, ax[2].start, ax[0].start);
    GpuView x{};
    x.eye[0] = static_cast<float>((ax[0].end + 1) * v[0]);
    x.eye[1] = static_cast<float>(cy);
    x.eye[2] = static_cast<float>(cz);
    x.look[0] = -1.0f;
    x.up[2] = 1.0f;
    x.width = ax[1].n * s;
    x.height = ax[2].n;
    x.layers = ax[0].n * s;
    x.extent = W;
    x.voxel = v[0];
    x.shift = ax[0].shift;
    x.horizontal = static_cast<float>(H);
    x.vertical = static_cast<float>(D);
    x.zNear = -1.1920928955078125e-07f;
    x.zFar = FarPlane(x.eye[0], static_cast<float>(W), static_cast<float>(lo[0]));
    x.greyEnds = true;
    ok = RenderLdniPasses(*this, peeler, *sideLdniA, x, transform, thresholdFactor, steps);
  }
  if (ok && sideLdniB) {
    prepare(*sideLdniB, ax[0].start, ax[2].start, ax[1].start);
    GpuView y{};
    y.eye[0] = static_cast<float>(cx);
    y.eye[1] = static_cast<float>((ax[1].end + 1) * v[1]);
    y.eye[2] = static_cast<float>(cz);
    y.look[1] = -1.0f;
    y.up[2] = 1.0f;
    y.width = ax[0].n * s;
    y.height = ax[2].n;
    y.layers = ax[1].n * s;
    y.extent = H;
    y.voxel = v[1];
    y.shift = ax[1].shift;
    y.horizontal = static_cast<float>(W);
    y.vertical = static_cast<float>(D);
    y.zNear = -1.1920928955078125e-07f;
    y.zFar = FarPlane(y.eye[1], static_cast<float>(H), static_cast<float>(lo[1]));
    y.greyEnds = true;
    ok = RenderLdniPasses(*this, peeler, *sideLdniB, y, transform, thresholdFactor, steps);
    // Looking along -y with z up puts +x on the left, so the columns come out reversed; the flip
    // makes them increase with x again.
    if (ok) sideLdniB->FlipX();
  }
  // Done explicitly while the scope is still active, and also after a failed view.
  peeler.Release();
  return ok;
}

// Decodes the sample code for the processor path. The thousands, which select a generator on the
// GPU, are dropped: 3125 leaves 125, hence 25 samples without geometry information, and 3025 gives
// 25 with it.
bool Rasterizer::GenerateLDNICpu(Mesh& mesh, LDNI& ldni, const _Vector3<double>& voxelSize,
                                 const _Matrix4<double>& transform, int code, bool singlePart,
                                 const BoundingBox* bound) {
  // C++ remainders keep the sign of the dividend, as the decoding expects.
  const int r = code % 1000;
  const int sampleCount = r % 100;
  const bool geometryInfo = r < 100;
  return GenLdniTAA::CpuGenLDNI(mesh, ldni, voxelSize, transform, sampleCount, bound, geometryInfo, singlePart);
}

// Follows the same choice between GPU and processor as GenerateLDNI, but there are no codes: one
// generator serves each side. With the GPU enabled, a missing context is a failure and does not
// fall back to the processor.
bool Rasterizer::GenVoxelGShell(Mesh& mesh, VoxelGShell& shell, const _Vector3<double>& voxelSize,
                                const _Matrix4<double>& transform, const BoundingBox* bound) {
  if (!IsGpuEnabled()) return GenVoxelGShellCpu(mesh, shell, voxelSize, transform, bound);
  if (!HasContext("Rasterizer::GenVoxelGShell")) return false;
  return GenLdniTAA::GenVoxelGShell(*this, mesh, shell, voxelSize, transform, bound);
}

bool Rasterizer::GenVoxelGShellCpu(Mesh& mesh, VoxelGShell& shell, const _Vector3<double>& voxelSize,
                                   const _Matrix4<double>& transform, const BoundingBox* bound) {
  return GenLdniTAA::CpuGenVoxelGShell(mesh, shell, voxelSize, transform, bound);
}

}  // namespace core
