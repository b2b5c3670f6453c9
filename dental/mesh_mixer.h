// Fuses a model mesh with a mesh regenerated from a changed voxel solid (the
// model after hollowing from the bottom): keeps the model's surface, drops the
// part of its base that the changed solid no longer bounds, appends the
// regenerated mesh and sews the gap between the two with a triangulation in
// the XY plane, inside a sewing mask.
#pragma once

#include <utility>
#include <vector>

#include <absl/container/flat_hash_set.h>

#include "core/geometry/grid_frame.h"
#include "core/image/image.h"
#include "core/mesh/mesh.h"
#include "ldni/ldni.h"

class MeshMixer {
 public:
  using EdgeList = std::vector<std::pair<int32_t, int32_t>>;
  using FaceSet = absl::flat_hash_set<int>;

  MeshMixer(core::Mesh* source, core::Mesh* regenerated, core::LDNI* sourceSolid, core::LDNI* changedSolid);
  ~MeshMixer();
  MeshMixer(const MeshMixer&) = delete;
  MeshMixer& operator=(const MeshMixer&) = delete;

  // Replaces `out` by the fused mesh. False when the gap could not be sewn, or
  // when a mask is not on the sewing grid's frame (nothing is sewn then).
  bool Run(core::Mesh& out);

  bool SewUpBase(core::Mesh& out, const EdgeList& border, std::vector<int>& added);
  void MergeVertices(core::Mesh& out);
  // False when a mask does not match the sewing grid.
  bool MixFaces(core::Mesh& out, EdgeList& border);
  void GrowBaseRegion(FaceSet& region, EdgeList& border);
  void ClipRegionToMask(FaceSet& region, EdgeList& border);
  void CollectLdniBorderEdges(EdgeList& border);
  bool FindLostBaseFaces(FaceSet& faces);

  // Set by the owner before Run: the base region mask (required for region
  // clipping; null skips it), the outline mask (optional) and the cosine with
  // (0, 0, -1) from which a face points down.
  core::Image* regionMask = nullptr;
  core::Image* outlineMask = nullptr;
  double downThreshold = 0.99;


 private:
  bool PointsDown(int face, bool strictly) const;

  core::Mesh* source_;
  core::Mesh* regenerated_;
  core::LDNI* sourceSolid_;
  core::LDNI* changedSolid_;
  core::Image* sewingMask_;
  core::GridFrame* frame_;
  int gridCols_ = 0, gridRows_ = 0;
  double coveredArea_ = 0.0;
};
