/*
 * Hollows dental models towards their base, working on an LDNI, a grid of columns that each hold a
 * linked list of solid runs. The mesh path cuts the label off, rasterises the model, hollows the
 * columns, meshes them and measures the wall before it hands the result over. The two voxel paths
 * take the LDNI a VoxelObject already holds: one changes a copy and swaps it in at the end, the
 * other works directly on the object's data. Failures are logged under the operation's name and
 * returned as false.
 */
#include "dental/dental_operation.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "ldni/ldni_column_removal.h"
#include "core/image/image.h"
#include "ldni/ldni.h"
#include "ldni/ldni_gray_rebuilder.h"
#include "core/mesh/solid_check.h"
#include "ldni/sphere_union.h"
#include "ldni/voxel_object.h"
#include "core/base/logger.h"
#include "core/mesh/mesh.h"
#include "core/spatial/mesh_ray_tree.h"
#include "core/base/parallel.h"
#include "core/base/singleton.h"
#include "dental/base_label_removal.h"
#include "dental/ldni_fusion_mesher.h"
#include "dental/ldni_offset_hollow.h"
#include "dental/ldni_void_remove.h"
#include "dental/support_free_hollow.h"
#include "render/rasterizer.h"

namespace {

core::Logger& Log() { return core::Singleton<core::Logger>::Instance(); }

void Fail(const char* operation, const std::string& message) {
  Log().Log(std::string("\"") + operation + "\"", message);
}

double BaseFillRate(const core::LDNI& ldni, int baseLayers) {
  long long occupied = 0, onBase = 0;
  for (const core::LDNI::RangeElement* head : ldni.elements) {
    if (!head) continue;
    ++occupied;
    // Only the head of each list is tested, and the limit is inclusive: with baseLayers 4, a
    // column starting at layer 4 counts and one starting at layer 5 does not.
    if (head->start <= baseLayers) ++onBase;
  }
  // Without an occupied column there is no rate. NaN fails every ordered comparison, so both users
  // of this value treat an empty model as not above their limit.
  if (occupied == 0) return std::numeric_limits<double>::quiet_NaN();
  return static_cast<double>(onBase) / static_cast<double>(occupied);
}

int LayersOf(double height, double voxelZ) {
  // Rounds down to whole layers: a height of 1.1 at 0.25 per layer is 4.4 and gives 4. A voxel
  // height that is not positive, a negative height and NaN all give 0, and the cap keeps the cast
  // within the range of int.
  const double layers = voxelZ > 0 ? height / voxelZ : 0.0;
  return layers > 0 ? static_cast<int>(std::min(layers, 1e9)) : 0;
}

// A wall thickness and a voxel size that size a sphere stencil: finite,
// positive and at most the stencil's largest radius in voxels.
bool IsUsableWall(double wallThickness, double voxelSize) {
  return std::isfinite(wallThickness) && std::isfinite(voxelSize) && wallThickness > 0 && voxelSize > 0 &&
         wallThickness / voxelSize <= core::SphereStencil::kMaxRadiusCells;
}

// The thinnest wall of a hollowed model, sampled: the distance from the
// vertices that meshing added (those not on the model's surface) to the
// model's faces other than its base. Vertices within one voxel of the base
// plane belong to the opened bottom, not to a wall. +inf when no vertex
// qualifies.
double SampledMinimumWall(const core::Mesh& model, const std::vector<int>& baseFaces, const core::Mesh& hollowed,
                          double baseZ, double voxelSize) {
  std::vector<char> isBase(model.GetFaceCount(), 0);
  for (int f : baseFaces) {
    if (f >= 0 && static_cast<std::size_t>(f) < isBase.size()) isBase[static_cast<std::size_t>(f)] = 1;
  }
  core::Mesh walls;
  const auto& mv = model.GetVertices();
  const auto& mf = model.GetFaces();
  // The full vertex list is kept, so the face indices of the model stay valid in the reduced mesh
  // without renumbering.
  walls.GetVertices() = mv;
  for (std::size_t f = 0; f < isBase.size(); ++f) {
    if (!isBase[f]) walls.AddFace(mf[3 * f], mf[3 * f + 1], mf[3 * f + 2]);
  }
  walls.InvalidateTopology();
  walls.UpdateBoundingBox(true);
  if (walls.GetFaceCount() == 0) return std::numeric_limits<double>::infinity();
  core::MeshRayTree all, sides;
  all.Build(model);
  sides.Build(walls);
  const auto& hv = hollowed.GetVertices();
  // Every vertex up to this many, else an even stride over them.
  constexpr std::size_t kSamples = 50000;
  const std::size_t stride = std::max<std::size_t>(1, hv.size() / kSamples);
  // Rounded up, so the last sample index still lies inside the list: 120000 vertices give stride 2
  // and 60000 samples, 99999 give stride 1 and are all sampled.
  const std::size_t count = (hv.size() + stride - 1) / stride;
  std::vector<double> wall(count, std::numeric_limits<double>::infinity());
  const double onSurface = 1e-6 * voxelSize;
  // Each task writes only its own entries of `wall`, so no locking is needed; skipped vertices
  // keep their infinity and cannot win the minimum.
  core::ParallelFor(count, 256, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      const core::Vector3d& p = hv[i * stride];
      // When baseZ is NaN, because no valid base face was given, this comparison is false and no
      // vertex is skipped for its height.
      if (p.z < baseZ + voxelSize) continue;
      core::Vector3d closest;
      // Vertices taken over from the model lie on its surface at a distance near zero and would
      // pull the minimum down to nothing. Only what lies off the surface, such as the cavity's
      // skin, is measured.
      if (all.Nearest(p, closest) <= onSurface) continue;
      wall[i] = sides.Nearest(p, closest);
    }
  }, 1024);
  return count ? *std::min_element(wall.begin(), wall.end()) : std::numeric_limits<double>::infinity();
}

double MeanBaseZ(const core::Mesh& mesh, const std::vector<int>& faces) {
  const auto& v = mesh.GetVertices();
  const auto& f = mesh.GetFaces();
  double sum = 0;
  std::size_t n = 0;
  for (int face : faces) {
    if (face < 0 || static_cast<std::size_t>(face) >= mesh.GetFaceCount()) continue;
    // Corners are averaged, not areas, so a vertex shared by several base faces weighs once for
    // each of them.
    for (int k = 0; k < 3; ++k) sum += v[static_cast<std::size_t>(f[static_cast<std::size_t>(face) * 3 + k])].z;
    n += 3;
  }
  return n ? sum / static_cast<double>(n) : std::numeric_limits<double>::quiet_NaN();
}

}  // namespace

bool CheckBaseFillRate(const core::LDNI& ldni, int baseLayers, double& rate) {
  // The old value serves as the limit and must be read before the new rate overwrites it. An empty
  // model leaves NaN in `rate` and returns false.
  const double previous = rate;
  rate = BaseFillRate(ldni, baseLayers);
  return rate > previous;
}

bool DentalOperation::HollowFromBottomSurface3(const core::Mesh& input, core::Mesh& output, bool sewBase,
                                               bool fillUnreachable, bool cutBaseClusters, double wallThickness,
                                               double voxelSize) {
  constexpr const char* kTag = "HollowFromBottomSurface3";
  // The sign of the thickness is dropped here and at each later use, so -2 and 2 ask for the same
  // wall.
  if (!IsUsableWall(std::fabs(wallThickness), voxelSize)) {
    Fail(kTag, "Wrong wall thickness or voxel size");
    return false;
  }
  if (!core::CheckSolid(input).IsSolid()) {
    Fail(kTag, "The model is not a closed solid");
    return false;
  }
  core::Mesh source(input);
  core::Mesh working;
  core::Image baseMask, contour;
  // These indices refer to faces of `working`, not of the input. The offset step and the wall
  // measurement both depend on them, so `working` must keep its face order until the end.
  std::vector<int> baseFaces;
  std::vector<std::vector<int>> clusters;
  RemoveBaseLabelOptions options;
  options.contourImage = &contour;
  options.baseMask = &baseMask;
  options.newBaseFaces = &baseFaces;
  // Without cutBaseClusters the list stays empty, and the contour mask step below still runs with
  // that empty list.
  options.baseClusters = cutBaseClusters ? &clusters : nullptr;
  options.sewBase = sewBase;
  if (!RemoveMeshBaseLabel2(source, working, options)) {
    Fail(kTag, "Fail to Remove Mesh Base Label");
    return false;
  }
  LdniMeshParams meshParams;
  meshParams.voxelSize = {voxelSize, voxelSize, voxelSize};
  core::LDNI ldni;
  core::Rasterizer& rasterizer = core::SingletonAllowOtherInstance<core::Rasterizer>::Instance();
  // The rasterizer is a shared instance, so only the first use that finds it unready pays for the
  // initialisation.
  if (!rasterizer.IsReady()) {
    if (!rasterizer.EnsureInit(false, true)) {
      Fail(kTag, "Fail to init rasterizer");
      return false;
    }
    Log().Log(std::wstring(L"rasterizer inited in DentalOperation::HollowFromBottomSurface3"));
  }
  if (!rasterizer.GenerateLDNI(working, ldni, meshParams.voxelSize, core::Matrix4d(), 1, 1.0, true, nullptr, nullptr,
                               nullptr, 0)) {
    Fail(kTag, "Fail to generate ldni");
    return false;
  }
  if (!core::RemoveByContourMask(ldni, working, meshParams.voxelSize, clusters)) {
    Fail(kTag, "Fail to remove ldni part by mask");
    return false;
  }
  if (fillUnreachable) LDNIVoidRemove::RemoveUnreachable(ldni, meshParams.voxelSize, 1.0);
  LDNIOffsetParams offset;
  offset.voxelSize = meshParams.voxelSize;
  offset.distance = -std::fabs(wallThickness);
  offset.mode = 1;
  offset.enlargeXY = false;
  offset.enlargeZ = true;
  if (!LDNIOffsetHollow(ldni, offset, true, &working, &baseFaces)) {
    Fail(kTag, "Fail to LDNIOffsetHollow");
    return false;
  }
  // The mesher is handed addresses of the LDNI, the model and both images, so these locals have to
  // outlive Generate.
  LDNIFusionMesher mesher(&ldni, &working, meshParams);
  mesher.maskImage = &baseMask;
  mesher.contourImage = &contour;
  core::Mesh hollowed;
  if (!mesher.Generate(hollowed)) {
    Fail(kTag, "Fail to generate Fusion LDNI Mesh");
    return false;
  }
  if (!core::CheckSolid(hollowed).IsSolid()) {
    Fail(kTag, "The hollowed model is not a closed solid");
    return false;
  }
  // The wall may come out up to one voxel thinner than asked (the sphere
  // radius is a whole number of voxels); anything thinner is a misplaced cavity.
  const double wall = SampledMinimumWall(working, baseFaces, hollowed, MeanBaseZ(working, baseFaces), voxelSize);
  Log().Logf("HollowFromBottomSurface3: thinnest sampled wall %f where %f was asked", wall, std::fabs(wallThickness));
  // With a wall of 2.0 and voxels of 0.1, anything from 1.9 up passes. Infinity, meaning that no
  // vertex qualified, passes as well.
  if (wall < std::fabs(wallThickness) - voxelSize) {
    Fail(kTag, "The hollowed wall is too thin");
    return false;
  }
  // Assigned only after every check has passed, so a failure leaves the caller's mesh as it was.
  output = std::move(hollowed);
  return true;
}

bool DentalOperation::VoxelHollowFromBottom(core::VoxelObject& object, double wallThickness, double baseHeight,
                                            double minTouchRate, double minFillRate) {
  constexpr const char* kTag = "VoxelHollowFromBottom";
  core::LDNI* source = object.GetLDNI();
  if (!source) {
    Fail(kTag, "No voxel model");
    return false;
  }
  const core::Vector3d v = object.GetVoxelSize();
  // The smallest voxel edge gives the largest radius in cells, so testing it covers the other axes
  // too.
  if (!IsUsableWall(std::fabs(wallThickness), std::min({v.x, v.y, v.z}))) {
    Fail(kTag, "Wrong wall thickness or voxel size");
    return false;
  }
  const int baseLayers = LayersOf(baseHeight, v.z);
  const double rate = BaseFillRate(*source, baseLayers);
  // Written as a negation so that the NaN of an empty model also ends here, as a success without a
  // change.
  if (!(rate > minFillRate)) {
    Log().Logf("VoxelHollowFromBottom not hollow for mismatch base-fill-rate ( %f | %f )", rate, minFillRate);
    return true;
  }
  LDNIOffsetParams params;
  params.voxelSize = v;
  params.distance = -std::fabs(wallThickness);
  params.mode = 2;
  params.enlargeXY = false;
  params.enlargeZ = true;
  // Everything below works on this copy. Until the swap, each return leaves the object's LDNI
  // untouched.
  core::LDNI working(*source);
  core::LDNIGrayRebuilder gray;
  const bool hadGray = !working.grayTable.empty();
  // The rebuilder has to see the columns before void removal and hollowing change them; its
  // Rebuild runs afterwards, and only when the model had gray data to begin with.
  gray.Init(working, 2);
  LDNIVoidRemove::Remove(working, true, baseLayers);
  bool notHollowed = false;
  if (!LDNIOffsetHollow3(working, params, &notHollowed, baseHeight, minTouchRate)) {
    Fail(kTag, "Fail to LDNIOffsetHollow3");
    return false;
  }
  // Returning here also discards the void removal, since that was done on the copy.
  if (notHollowed) return true;
  if (hadGray && !gray.Rebuild(working)) {
    Fail(kTag, "Fail to rebuild gray info");
    return false;
  }
  source->Swap(working);
  return true;
}

bool DentalOperation::VoxelSupportFreeHollowFromBottom(core::VoxelObject& object, double wallThickness,
                                                       double radiusLayers, double ratio, double width) {
  constexpr const char* kTag = "VoxelSupportFreeHollowFromBottom";
  core::LDNI* ldni = object.GetLDNI();
  if (!ldni) {
    Fail(kTag, "No voxel model");
    return false;
  }
  const core::Vector3d v = object.GetVoxelSize();
  SupportFreeHollowParams params;
  params.voxelSizeX = v.x;
  params.voxelSizeY = v.y;
  params.voxelSizeZ = v.z;
  params.wallThickness = wallThickness;
  // The step never falls below one voxel in x: 4 layers of 0.05 with x voxels of 0.1 give 0.2,
  // while 1 layer gives 0.1 instead of 0.05.
  params.lateralStep = std::max(radiusLayers * v.z, v.x);
  params.overlapRatio = ratio;
  params.ventRadius = width;
  params.closeVolume = 0.28125;
  params.closeHeight = 0.25;
  params.openBottom = true;
  // Validation comes before the first change to the LDNI, so bad parameters leave the object as it
  // was.
  std::string error = params.Validate();
  if (!error.empty()) {
    Fail(kTag, error);
    return false;
  }
  LDNIVoidRemove::Remove(*ldni, true, 40);
  // A failed hollowing is reported as such; the voids are filled either way.
  if (!VoxelSupportFreeHollow(params, *ldni, error)) {
    Fail(kTag, error);
    return false;
  }
  return true;
}
