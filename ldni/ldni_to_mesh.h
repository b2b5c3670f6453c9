// LDNI solids back to closed triangle meshes: dual contouring of the sign
// grid, optionally followed by quadric simplification within a bound.
#pragma once

#include <string>

#include "ldni/ldni.h"
#include "ldni/voxel_pos.h"

namespace core {
class Mesh;
class LdniModelSampler;
class VoxelObject;
}  // namespace core

class LDNIToMesh {
 public:
  // `reference` (may be null) is the mesh the LDNI was sampled from; its face
  // normals give the normals of run boundaries that carry a face.
  LDNIToMesh(const core::LDNI* ldni, core::Mesh* reference, const LdniMeshParams& params);
  LDNIToMesh(const core::VoxelObject* object, const LdniMeshParams& params);
  LDNIToMesh(const core::LDNI* ldni, const LdniMeshParams& params);
  ~LDNIToMesh();
  LDNIToMesh(const LDNIToMesh&) = delete;
  LDNIToMesh& operator=(const LDNIToMesh&) = delete;

  // The closed mesh of the solid into `out` (cleared first).
  bool Generate(core::Mesh& out);
  // Generate, then simplify with the error bound max(voxel size) *
  // simplifyFactor; `out` is untouched on failure.
  bool GenerateSimplified(core::Mesh& out);
  // Why the last call failed ("Fail to Find Sign Grids", "Fail to Generate
  // Mesh", "Fail to simply mesh"); empty after success.
  const std::string& GetErrorText() const { return error_; }

 private:
  const core::LDNI* ldni_;
  core::Mesh* reference_;
  core::LdniModelSampler* sampler_;
  LdniMeshParams params_;
  std::string error_;
};
