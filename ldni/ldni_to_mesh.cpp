#include "ldni/ldni_to_mesh.h"

#include <algorithm>
#include <cmath>

#include "core/geometry/qem_simplifier.h"
#include "core/mesh/solid_check.h"
#include "ldni/sign_grid_finder.h"
#include "ldni/sign_grid_mesher.h"
#include "ldni/voxel_object.h"
#include "core/mesh/mesh.h"

LDNIToMesh::LDNIToMesh(const core::LDNI* ldni, core::Mesh* reference, const LdniMeshParams& params)
    : ldni_(ldni), reference_(reference), sampler_(new core::LdniModelSampler(*ldni, params)), params_(params) {
  if (reference_) reference_->ComputeFaceNormals(false, false);
}

LDNIToMesh::LDNIToMesh(const core::VoxelObject* object, const LdniMeshParams& params)
    : LDNIToMesh(object->GetLDNI(), object->GetMesh(), params) {}

LDNIToMesh::LDNIToMesh(const core::LDNI* ldni, const LdniMeshParams& params) : LDNIToMesh(ldni, nullptr, params) {}

LDNIToMesh::~LDNIToMesh() { delete sampler_; }

namespace {

bool IsUsableVoxelSize(const core::Vector3d& v) {
  for (int c = 0; c < 3; ++c) {
    if (!std::isfinite(v[c]) || !(v[c] > 0.0)) return false;
  }
  return true;
}

}  // namespace

bool LDNIToMesh::Generate(core::Mesh& out) {
  error_.clear();
  // A zero voxel collapses every cell to one point and a negative one turns
  // the mesh inside out: neither is a solid.
  if (!IsUsableVoxelSize(sampler_->VoxelSize())) {
    out.Clear();
    error_ = "Fail to Find Sign Grids";
    return false;
  }
  core::SignGrid grid;
  {
    core::SignGridFinder finder(ldni_, reference_, sampler_);
    if (!finder.Find(grid)) {
      error_ = "Fail to Find Sign Grids";
      return false;
    }
  }
  core::SignGridMesher mesher(&grid, sampler_, &params_);
  // Dual contouring of voxels that touch only along an edge gives edges of
  // four faces: such a mesh is refused rather than handed on as a solid. An
  // LDNI without runs meshes to nothing, which is not an error here.
  if (!mesher.Build(out) || (out.GetFaceCount() > 0 && !core::CheckSolid(out).IsSolid())) {
    out.Clear();
    error_ = "Fail to Generate Mesh";
    return false;
  }
  return true;
}

bool LDNIToMesh::GenerateSimplified(core::Mesh& out) {
  core::Mesh local;
  if (!Generate(local)) return false;
  const core::Vector3d& v = sampler_->VoxelSize();
  double bound = std::max({v.x, v.y, v.z}) * params_.simplifyFactor;
  core::QEM::CSimplifier simplifier;
  simplifier.LoadMesh(&local, false, nullptr);
  const int32_t result = simplifier.Simplify(4, bound, nullptr, nullptr, 0.0);
  if (result != 0 && result != 2) {
    error_ = "Fail to simply mesh";
    return false;
  }
  simplifier.WriteBack(local);
  if (!core::CheckSolid(local).IsSolid()) {
    error_ = "Fail to simply mesh";
    return false;
  }
  out = std::move(local);
  return true;
}
