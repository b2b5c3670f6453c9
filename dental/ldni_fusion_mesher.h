// Meshes an LDNI derived from a model (a cavity, for instance) and joins the
// result with the model: appended as a separate shell when it stays clear of
// the base, sewn into the model by the mesh mixer when it reaches the base.
#pragma once

#include "core/image/image.h"
#include "core/mesh/mesh.h"
#include "ldni/ldni.h"
#include "ldni/voxel_pos.h"

class LDNIFusionMesher {
 public:
  LDNIFusionMesher(core::LDNI* ldni, core::Mesh* originalMesh, const LdniMeshParams& params);
  ~LDNIFusionMesher();
  LDNIFusionMesher(const LDNIFusionMesher&) = delete;
  LDNIFusionMesher& operator=(const LDNIFusionMesher&) = delete;

  // The fused mesh into `out`; `out` is untouched when the LDNI cannot be meshed.
  bool Generate(core::Mesh& out);
  // The sign-grid mesh of the LDNI alone; records whether it reaches the base.
  bool MeshFromSignGrids(core::Mesh& mesh);
  bool FuseWithOriginal(core::Mesh& out, core::Mesh& ldniMesh);
  bool GenerateOriginalLDNI(core::LDNI& target);

  core::Image* maskImage = nullptr;     // the mixer's region mask
  core::Image* contourImage = nullptr;  // the mixer's outline mask
  double mixTolerance = 0.99;

 private:
  core::LDNI* ldni_;
  core::Mesh* originalMesh_;
  core::LdniModelSampler* sampler_;
  LdniMeshParams params_;
  bool fuseWithOriginal_ = false;
};
