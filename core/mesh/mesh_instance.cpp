/*
 * Clones placed meshes and measures their boxes by passing the placement to the mesh.
 */
#include "core/mesh/mesh_instance.h"

namespace core {

MeshInstance* MeshInstance::Clone() const { return new MeshInstance(mesh_, transform_); }

BoundingBox MeshInstance::GetBoundingBox() const {
  if (!mesh_) return BoundingBox();
  return mesh_->GetBoundingBox(transform_);
}

// The clone holds the same raw pointer, so the mesh must outlive it too.
MeshInstanceWeak* MeshInstanceWeak::Clone() const { return new MeshInstanceWeak(meshPtr_, transform_); }

BoundingBox MeshInstanceWeak::GetBoundingBox() const {
  if (!meshPtr_) return BoundingBox();
  return meshPtr_->GetBoundingBox(transform_);
}

}  // namespace core
