// Placed meshes: a mesh with a 4x4 placement matrix, so that a part can be moved
// and measured without rewriting its vertices. MeshInstance shares ownership of
// its mesh; MeshInstanceWeak refers to a mesh that somebody else keeps alive.
#pragma once

#include <memory>

#include "core/base/bounding_box.h"
#include "core/base/entity.h"
#include "core/base/matrix4.h"
#include "core/mesh/mesh.h"

namespace core {

class MeshInstance : public Entity {
 public:
  MeshInstance() = default;
  explicit MeshInstance(std::shared_ptr<Mesh> mesh) : mesh_(std::move(mesh)) {}
  MeshInstance(std::shared_ptr<Mesh> mesh, const _Matrix4<double>& transform)
      : transform_(transform), mesh_(std::move(mesh)) {}
  ~MeshInstance() override = default;

  int32_t GetType() const override { return kEntityMeshInstance; }
  // A new instance with a copy of the matrix and a further reference to the
  // same mesh; the name stays empty.
  MeshInstance* Clone() const override;
  // The placement M becomes A * M: A acts after the existing placement.
  void Transform(const _Matrix4<double>& a) override { transform_ = a * transform_; }
  // The box of the mesh under the placement; the empty box without a mesh.
  virtual BoundingBox GetBoundingBox() const;
  // The mesh (null when there is none); reachable the same way for both classes.
  virtual Mesh* GetMesh() const { return mesh_.get(); }

  void SetTransform(const _Matrix4<double>& m) { transform_ = m; }
  _Matrix4<double>& GetTransform() { return transform_; }
  const _Matrix4<double>& GetTransform() const { return transform_; }
  // Takes the new reference before the old one is released, so passing the
  // instance's own mesh is harmless.
  void Set(const std::shared_ptr<Mesh>& mesh, const _Matrix4<double>& m) {
    mesh_ = mesh;
    transform_ = m;
  }
  const std::shared_ptr<Mesh>& GetSharedMesh() const { return mesh_; }

 protected:
  _Matrix4<double> transform_;
  std::shared_ptr<Mesh> mesh_;
};

// Never owns or deletes its mesh; the inherited shared pointer stays empty.
class MeshInstanceWeak : public MeshInstance {
 public:
  MeshInstanceWeak() = default;
  explicit MeshInstanceWeak(Mesh* mesh) : meshPtr_(mesh) {}
  MeshInstanceWeak(Mesh* mesh, const _Matrix4<double>& transform) : meshPtr_(mesh) {
    transform_ = transform;
  }

  MeshInstanceWeak* Clone() const override;
  BoundingBox GetBoundingBox() const override;
  Mesh* GetMesh() const override { return meshPtr_; }
  void Set(Mesh* mesh, const _Matrix4<double>& m) {
    meshPtr_ = mesh;
    transform_ = m;
  }

 private:
  Mesh* meshPtr_ = nullptr;
};

}  // namespace core
