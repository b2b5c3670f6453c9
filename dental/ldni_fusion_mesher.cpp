/*
 * Meshes an LDNI through sign grids and joins the result with the original mesh. Generate first
 * runs MeshFromSignGrids, whose finder also decides how to join: either both shells are put side
 * by side in the output, or the original is voxelized too and MeshMixer combines the two. A
 * failing step is logged and ends the run with false.
 */
#include "dental/ldni_fusion_mesher.h"

#include "core/base/logger.h"
#include "core/base/singleton.h"
#include "dental/mesh_mixer.h"
#include "ldni/sign_grid_finder.h"
#include "ldni/sign_grid_mesher.h"
#include "render/rasterizer.h"

namespace {
core::Logger& Log() { return core::Singleton<core::Logger>::Instance(); }
}  // namespace

// The LDNI and the original mesh are borrowed and must outlive this object; only the sampler is
// owned.
LDNIFusionMesher::LDNIFusionMesher(core::LDNI* ldni, core::Mesh* originalMesh, const LdniMeshParams& params)
    : ldni_(ldni), originalMesh_(originalMesh), sampler_(new core::LdniModelSampler(*ldni, params)), params_(params) {}

LDNIFusionMesher::~LDNIFusionMesher() { delete sampler_; }

bool LDNIFusionMesher::Generate(core::Mesh& out) {
  core::Mesh m;
  if (!MeshFromSignGrids(m)) {
    Log().Logf("Fail to gen ldni only mesh");
    return false;
  }
  if (fuseWithOriginal_) return FuseWithOriginal(out, m);
  // Both ways of joining dereference the original mesh, while MeshFromSignGrids alone also accepts
  // null.
  out.CopyGeometry(*originalMesh_);
  m.ComputeFaceNormals(false, false);
  out.Append(m);
  return true;
}

bool LDNIFusionMesher::MeshFromSignGrids(core::Mesh& mesh) {
  // Reset first, so that a failed search does not leave the decision of an earlier call behind.
  fuseWithOriginal_ = false;
  core::SignCellSet cells;
  core::SignEdgeMap edges;
  {
    if (originalMesh_) originalMesh_->ComputeFaceNormals(false, false);
    core::NoneMeshSignGridFinder finder(ldni_, originalMesh_, sampler_);
    if (!finder.Find(cells, edges)) {
      Log().Logf("Fail to Find Sign Grids");
      return false;
    }
    fuseWithOriginal_ = finder.Lowered();
  }
  core::SignGridMesher mesher(&cells, &edges, sampler_, &params_);
  if (!mesher.Build(mesh)) {
    Log().Logf("Fail to Generate Mesh");
    return false;
  }
  return true;
}

bool LDNIFusionMesher::FuseWithOriginal(core::Mesh& out, core::Mesh& ldniMesh) {
  core::LDNI original;
  if (!GenerateOriginalLDNI(original)) {
    Log().Logf("Fail to gen ldni of org mesh");
    return false;
  }
  MeshMixer mixer(originalMesh_, &ldniMesh, &original, ldni_);
  // The masks and the tolerance are read only here, so callers must set them before Generate.
  mixer.regionMask = maskImage;
  mixer.outlineMask = contourImage;
  mixer.downThreshold = mixTolerance;
  return mixer.Run(out);
}

bool LDNIFusionMesher::GenerateOriginalLDNI(core::LDNI& target) {
  core::Rasterizer& r = core::SingletonAllowOtherInstance<core::Rasterizer>::Instance();
  if (!r.IsReady() && !r.EnsureInit(false, true)) {
    Log().Logf("LDNI Rasterizer init fail");
    return false;
  }
  if (!r.GenerateLDNI(*originalMesh_, target, params_.voxelSize, core::Matrix4d(), 1, 1.0, true, nullptr, nullptr,
                      nullptr, 0)) {
    Log().Logf("Fail to generate LDNI of mesh");
    return false;
  }
  return true;
}
