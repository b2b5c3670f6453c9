/*
 * Turns meshes into voxel solids, edits the runs of their columns and meshes the result again.
 * GetCavityAndBaseBoard voxelises the model once and derives two parts from it: a perforated plate
 * from the lowest runs near the base, and a cavity by lengthening the base columns and offsetting
 * the solid inward. AssembleHollowModelAtAngle tilts such parts together with the model and
 * combines them. Both write their output meshes at the very end, so a failed call leaves those as
 * they were.
 */
#include "dental/cavity_base_board.h"

#include <cmath>
#include <cstdlib>
#include <string>

#include "ldni/ldni_to_mesh.h"
#include "ldni/ldni.h"
#include "core/mesh/solid_check.h"
#include "ldni/sphere_union.h"
#include "core/base/logger.h"
#include "core/mesh/mesh.h"
#include "core/base/singleton.h"
#include "dental/ldni_offset_hollow.h"
#include "dental/ldni_void_remove.h"
#include "render/rasterizer.h"

namespace {

constexpr const char* kTag = "\"GetCavityAndBaseBoard\"";
core::Logger& Log() { return core::Singleton<core::Logger>::Instance(); }

LdniMeshParams MeshParams(const core::Vector3d& v) {
  LdniMeshParams p;
  p.voxelSize = v;
  p.simplifyFactor = 3.0;
  p.vertexMode = 2;
  return p;
}

void SetOrigin(core::LDNI& l, const core::Vector3d& o) {
  l.origin[0] = o.x;
  l.origin[1] = o.y;
  l.origin[2] = o.z;
}

// The box is refreshed first because its minimum becomes the grid origin; after a transform, an
// old box would misplace the solid.
bool Voxelise(core::Rasterizer& r, core::Mesh& mesh, core::LDNI& ldni, const core::Vector3d& v) {
  mesh.UpdateBoundingBox(true);
  SetOrigin(ldni, mesh.GetBoundingBox().min);
  return r.GenerateLDNI(mesh, ldni, v, core::Matrix4d(), 1, 1.0, true, nullptr, nullptr, nullptr, 0);
}

// The lattice node nearest to i (ties to the lower one).
int NearestNode(int i, int k, int half) { return i % k > half ? k * (i / k + 1) : i - i % k; }

}  // namespace

bool GetCavityAndBaseBoard(const core::Mesh& model, core::Mesh& cavity, core::Mesh& baseBoard, LDNIOffsetParams& params,
                           double wallThickness, double baseHeight, double holeSize, double holeInterval) {
  // Set ahead of the checks, so params is changed even when the call is refused.
  params.distance = -std::fabs(wallThickness);
  const core::Vector3d v = params.voxelSize;
  // Sizes that are not finite or positive, or a wall wider than a sphere
  // stencil holds, are refused before anything is allocated.
  bool usable = std::isfinite(wallThickness) && wallThickness > 0 && std::isfinite(baseHeight) &&
                std::isfinite(holeSize) && std::isfinite(holeInterval);
  for (int c = 0; c < 3 && usable; ++c) {
    usable = std::isfinite(v[c]) && v[c] > 0 && wallThickness / v[c] <= core::SphereStencil::kMaxRadiusCells;
  }
  if (!usable) {
    Log().Log(kTag, "Got wrong wall thickness, base height, hole settings or voxel size!");
    return false;
  }
  if (!core::CheckSolid(model).IsSolid()) {
    Log().Log(kTag, "The model is not a closed solid!");
    return false;
  }
  core::Rasterizer rasterizer;
  rasterizer.EnsureInit(false, true);
  core::Mesh source(model);
  core::LDNI ldni;
  if (!Voxelise(rasterizer, source, ldni, v)) return false;
  Log().Logf("GenerateLDNI SUCCEED!");
  // Cut down to whole layers: 3 / 0.4 = 7.5 gives 7. The limit of 1e9 is applied before the cast,
  // as converting a double too large for int is undefined.
  const double layers = v.z > 0 ? baseHeight / v.z : 0.0;
  const int baseLayers = layers > 0 ? static_cast<int>(std::min(layers, 1e9)) : 0;
  LDNIVoidRemove::Remove(ldni, true, baseLayers);
  const int baseLayer = FindBaseBoardLayer(ldni, baseLayers);

  // Hole settings below one voxel give no lattice.
  const int L = v.x > 0 ? static_cast<int>(std::min(holeSize / v.x, 1e6)) : 0;
  const int K = v.x > 0 ? static_cast<int>(std::min(holeInterval / v.x, 1e6)) : 0;
  if (!(holeSize > 0 && holeInterval > 0) || K < 1) {
    Log().Log(kTag, "Got wrong hole size or hole interval!");
    return false;
  }
  // Plate thickness in layers: a wall of 2 with 0.5 voxels gives 8 + 1 = 9. The slab grid is
  // taller by the same n, so a run starting near the top of the model's grid still fits.
  const double nLayers = v.z > 0 ? std::ceil(2 * wallThickness / v.z) : 0.0;
  const int n = static_cast<int>(std::min(std::max(nLayers, 0.0), 1e6)) + 1;
  core::LDNI slab(ldni.sizeX, ldni.sizeY, ldni.sizeZ + n);
  slab.SetOffset(ldni.offsetX, ldni.offsetY, ldni.offsetZ);
  SetOrigin(slab, source.GetBoundingBox().min);
  for (int j = 0; j < ldni.sizeY; ++j) {
    for (int i = 0; i < ldni.sizeX; ++i) {
      const core::LDNI::RangeElement* lowest = ldni.elements[static_cast<std::size_t>(i) + static_cast<std::size_t>(j) * ldni.sizeX];
      // Columns whose lowest run starts above the base layer get no plate, which keeps overhanging
      // parts of the model out of it.
      if (lowest && lowest->start <= baseLayer) slab.SetPixelElements(i, j, core::LDNI::RangeElement::Create(lowest->start, lowest->start + n));
    }
  }

  // With K = 10, half is 5: cells 13 and 15 belong to node 10, cell 16 to node 20.
  const int half = K / 2;
  // Half the hexagon's width in x, as 1.732 * 0.5 approximates the sine of 60 degrees; two of its
  // corners point along y at distance L.
  const double a = 1.732 * 0.5 * L;
  core::LDNI board(slab.sizeX, slab.sizeY, slab.sizeZ);
  SetOrigin(board, source.GetBoundingBox().min);
  for (int i = 0; i < slab.sizeX; ++i) {
    const int ci = NearestNode(i, K, half);
    const double dx = std::abs(i - ci);
    for (int j = 0; j < slab.sizeY; ++j) {
      const core::LDNI::RangeElement* runs = slab.elements[static_cast<std::size_t>(i) + static_cast<std::size_t>(j) * slab.sizeX];
      if (!runs) continue;
      if (dx <= a) {
        const int cj = NearestNode(j, K, half);
        const double dy = std::abs(j - cj);
        // The last term tests the slanted side from (0, L) to (a, L / 2). For L = 4, a is 3.464:
        // offset (1, 3) gives 1.464 and is cut out, while (2, 3) gives -0.536 and stays, although
        // it lies within the circle.
        const bool hole = static_cast<double>(i - ci) * (i - ci) + static_cast<double>(j - cj) * (j - cj) <= static_cast<double>(L) * L &&
                          dy <= L && L * a - 0.5 * L * dx - a * dy >= 0;
        if (hole) continue;
      }
      board.UnionPixel(i, j, runs, 0);
    }
  }
  const LdniMeshParams meshParams = MeshParams(v);
  core::Mesh boardMesh, cavityMesh;
  {
    LDNIToMesh mesher(&board, &source, meshParams);
    if (!mesher.Generate(boardMesh) || boardMesh.GetFaceCount() == 0) {
      Log().Log(kTag, "Fail to mesh the base board!");
      return false;
    }
  }

  core::LDNI extended;
  // Offsetting inward also takes the wall thickness off the underside. With a wall of 2, the base
  // columns gain 4 and lose 2 again, so the cavity still reaches 2 below the original base and is
  // open there.
  const int shift = ExtendBaseColumnsDown(ldni, extended, baseLayer, v.z, 2 * std::fabs(params.distance));
  // The origin follows the layers actually added below the grid.
  core::Vector3d origin = source.GetBoundingBox().min;
  origin.z -= shift * v.z;
  SetOrigin(extended, origin);
  core::LDNI inner;
  if (!LDNIOffset(&extended, params).Run(inner)) {
    Log().Log(kTag, "Offsetting error!");
    return false;
  }
  SetOrigin(inner, origin);
  LDNIToMesh mesher(&inner, &source, meshParams);
  // A wall as thick as the model leaves no cavity: nothing to hollow.
  if (!mesher.Generate(cavityMesh) || cavityMesh.GetFaceCount() == 0) {
    Log().Log(kTag, "No cavity inside the wall!");
    return false;
  }
  cavity = std::move(cavityMesh);
  baseBoard = std::move(boardMesh);
  return true;
}

bool AssembleHollowModelAtAngle(const core::Mesh& modelIn, const core::Mesh& cavityIn, const core::Mesh& boardIn,
                                const core::Vector3d& voxelSize, const double& height, const double& angle,
                                core::Mesh* result) {
  if (!(angle < 1.57079632679485)) {
    Log().Logf("Wrong angle!");
    return false;
  }
  core::Mesh model(modelIn), cavity(cavityIn), board(boardIn);
  const double layers = voxelSize.z > 0 ? (height - 5.0) / voxelSize.z : 0.0;
  // Truncates toward zero: height 6.3 with voxel 0.5 gives 2.6, so 2 layers up; height 4.2 gives
  // -1.6, so 1 layer down.
  const double k = std::trunc(std::max(-1e9, std::min(layers, 1e9)));
  model.UpdateBoundingBox(true);
  const auto& box = model.GetBoundingBox();
  const core::Vector3d centre = (box.min + box.max) * 0.5;
  core::Matrix4d rx;
  rx(1, 1) = std::cos(angle);
  rx(1, 2) = -std::sin(angle);
  rx(2, 1) = std::sin(angle);
  rx(2, 2) = std::cos(angle);
  // T(0, 0, k layers) * T(centre) * Rx * T(-centre)
  const core::Vector3d rc = core::TransformPoint(rx, centre);
  // rc was computed while the matrix had no translation yet, so centre - rc brings the centre back
  // to its place. For cosine 0.8, sine 0.6 and centre (0, 0, 10), rc is (0, -6, 8): y gets 6, z
  // gets 2 plus the lift.
  rx.m[12] = centre.x - rc.x;
  rx.m[13] = centre.y - rc.y;
  rx.m[14] = centre.z - rc.z + k * voxelSize.z;
  model.Transform(rx);
  cavity.Transform(rx);
  board.Transform(rx);

  core::Rasterizer rasterizer;
  rasterizer.EnsureInit(false, true);
  core::LDNI modelLdni, cavityLdni, boardLdni;
  if (!Voxelise(rasterizer, model, modelLdni, voxelSize)) return false;
  Log().Logf("GenerateLDNI SUCCEED!");
  if (!Voxelise(rasterizer, cavity, cavityLdni, voxelSize)) return false;
  Log().Logf("Generate CavityLDNI SUCCEED!");
  if (!Voxelise(rasterizer, board, boardLdni, voxelSize)) return false;
  Log().Logf("Generate BaseBoardLDNI SUCCEED!");
  const LdniMeshParams meshParams = MeshParams(voxelSize);
  core::Mesh combined;
  modelLdni.Subtract(cavityLdni);
  LDNIToMesh(&modelLdni, &model, meshParams).Generate(combined);
  // Has to follow the subtraction: the cavity runs through the base where the board lies and would
  // otherwise cut the board away.
  modelLdni.Union(boardLdni);
  if (!LDNIToMesh(&modelLdni, &model, meshParams).Generate(combined)) {
    Log().Logf("Fail to mesh the hollow model!");
    return false;
  }
  if (result) *result = std::move(combined);
  return true;
}
