/*
 * Hollows a closed mesh by way of voxels. MeshVoxelHollow samples the mesh into an LDNI, offsets
 * that inwards, has LdniToSmoothMesh turn the result into an inner surface, then flips this
 * surface and appends it to the mesh, or copies it over the mesh when replaceMesh is set.
 * VoxelHollow is a front end that uses one resolution for all three axes. The caller's mesh is
 * written only in the last steps, once the solid checks have passed.
 */
#include "ldni/voxel_hollow.h"

#include <cmath>
#include <utility>

#include "ldni/ldni_to_mesh.h"
#include "core/geometry/mesh_smooth.h"
#include "ldni/ldni_offset.h"
#include "core/mesh/solid_check.h"
#include "core/base/logger.h"
#include "core/mesh/mesh.h"
#include "core/base/singleton.h"
#include "render/rasterizer.h"

namespace {
core::Logger& Log() { return core::Singleton<core::Logger>::Instance(); }
}  // namespace

bool MeshHollow::VoxelHollow(core::Mesh& mesh, int sampleCode, int smoothCount, bool replace, double thickness,
                             double resolution) {
  if (!std::isfinite(thickness) || !std::isfinite(resolution) || !(thickness > 0) || thickness <= resolution) {
    Log().Logf("[Error] MeshHollow::VoxelHollow thickness(%f) < resolution(%f)", thickness, resolution);
    return false;
  }
  // Zero or less asks for a derived size: thickness 2 gives voxels of 0.4, five across the wall.
  // The test above lets such values through because a positive thickness exceeds them.
  if (resolution <= 0) resolution = thickness / 5;
  VoxelHollowParams p;
  p.thickness = thickness;
  p.voxelSizeXY = resolution;
  p.voxelSizeZ = resolution;
  p.sampleCount = sampleCode;
  p.smoothCount = smoothCount;
  p.replaceMesh = replace;
  return MeshVoxelHollow(p, mesh, nullptr, nullptr);
}

bool LdniToSmoothMesh(const core::LDNI& ldni, const core::Vector3d& voxelSize, core::Mesh& out, int smoothCount,
                      bool zOnly) {
  LdniMeshParams params;
  params.voxelSize = voxelSize;
  params.simplifyFactor = 3.0;
  params.vertexMode = 2;
  LDNIToMesh mesher(&ldni, params);
  if (!mesher.Generate(out)) {
    Log().Logf("[Error] MeshVoxelHollow fail to LDNIToMesh");
    out.Clear();
    return false;
  }
  if (smoothCount > 0) {
    Log().Logf("Ldni Mesh Smooth: %d", smoothCount);
    MeshSmooth smooth;
    smooth.lambda = 0.5;
    smooth.iterations = smoothCount;
    smooth.order = 2;
    smooth.fixBorderRings = true;
    smooth.useCotangentWeights = true;
    smooth.preserveVolumeZ = zOnly;
    smooth.preserveVolume = !zOnly;
    smooth.Smooth(out, nullptr);
  }
  return true;
}

bool MeshVoxelHollow(const VoxelHollowParams& p, core::Mesh& mesh, core::LDNI* shrunk, core::Vector3d* voxelSize) {
  const core::Vector3d v(p.voxelSizeXY, p.voxelSizeXY, p.voxelSizeZ);
  // Written ahead of the checks, so the caller receives it even when the call fails.
  if (voxelSize) *voxelSize = v;
  // A zero or negative voxel gives degenerate or inside-out shells, and a
  // wall that is not finite sizes no sphere: refused before voxelising.
  const bool usableVoxel = std::isfinite(v.x) && std::isfinite(v.z) && v.x > 0 && v.z > 0;
  if (!usableVoxel || !std::isfinite(p.thickness) || !(p.thickness > 0)) {
    Log().Logf("[Error] MeshVoxelHollow wrong thickness (%f) or voxel size (%f, %f)", p.thickness, v.x, v.z);
    return false;
  }
  if (!core::CheckSolid(mesh).IsSolid()) {
    Log().Logf("[Error] MeshVoxelHollow the mesh is not a closed solid");
    return false;
  }
  core::Rasterizer& rasterizer = core::SingletonAllowOtherInstance<core::Rasterizer>::Instance();
  if (!rasterizer.IsReady() && !rasterizer.EnsureInit(false, true)) {
    Log().Logf("[Error] MeshVoxelHollow fail to init rasterizer");
    return false;
  }
  core::LDNI solid;
  if (!rasterizer.GenerateLDNI(mesh, solid, v, core::Matrix4d(), 1, 1.0, true, nullptr, nullptr, nullptr,
                               p.sampleCount)) {
    Log().Logf("[Error] MeshVoxelHollow fail to GenerateLDNI");
    return false;
  }
  LDNIOffsetParams offset;
  offset.voxelSize = v;
  // The negative sign moves the surface inwards; what remains is the space of the future cavity.
  offset.distance = -p.thickness;
  offset.mode = 2;
  offset.enlargeXY = false;
  offset.enlargeZ = true;
  core::LDNI local;
  // A given shrunk is filled directly, so it keeps the offset solid even if a later step fails.
  core::LDNI& target = shrunk ? *shrunk : local;
  if (!LDNIOffset(&solid, offset).Run(target)) {
    Log().Logf("[Error] MeshVoxelHollow fail to LDNIOffset");
    return false;
  }
  core::Mesh inner;
  // A failed meshing leaves the model as it was.
  if (!LdniToSmoothMesh(target, v, inner, p.smoothCount, false)) return false;
  // A wall thicker than the model leaves no inner solid: nothing is hollowed.
  if (inner.GetFaceCount() == 0 || !core::CheckSolid(inner).IsSolid()) {
    Log().Logf("[Error] MeshVoxelHollow no inner solid");
    return false;
  }
  local.Clear();
  if (p.replaceMesh) {
    // Returns before the flip below: here inner becomes the outer boundary and must keep its
    // winding.
    mesh.CopyGeometry(inner);
    return true;
  }
  auto& faces = inner.GetFaces();
  // Exchanging two corners turns each triangle (a, b, c) into (a, c, b), so the inner surface
  // faces the cavity instead of the wall.
  for (std::size_t i = 0; i + 2 < faces.size(); i += 3) std::swap(faces[i + 1], faces[i + 2]);
  auto& normals = inner.GetFaceNormals();
  // Normals must agree with the reversed winding. Missing ones are computed from the swapped
  // corners and need no negation; existing ones predate the swap and do.
  if (normals.empty()) {
    inner.InvalidateGeometry();
    inner.ComputeFaceNormals(false, false);
  } else {
    for (auto& n : normals) n = -n;
  }
  // The joined result is tested on a copy, so a failed check leaves mesh without the inner
  // surface.
  core::Mesh shell;
  shell.CopyGeometry(mesh);
  shell.Append(inner);
  if (!core::CheckSolid(shell).IsSolid()) {
    Log().Logf("[Error] MeshVoxelHollow the shell is not a closed solid");
    return false;
  }
  mesh.Append(inner);
  return true;
}
