// Placed meshes: matrices, boxes, shared and borrowed meshes.
#include <cmath>
#include <memory>

#include <gtest/gtest.h>

#include "core/mesh/mesh_instance.h"
#include "test_meshes.h"

using core::Matrix4d;
using core::Vector3d;

TEST(MeshInstance, DefaultsAndTransformOrder) {
  core::MeshInstance empty;
  EXPECT_EQ(empty.GetType(), 2);
  EXPECT_TRUE(empty.GetTransform().IsIdentity());
  EXPECT_EQ(empty.GetMesh(), nullptr);
  EXPECT_FALSE(empty.GetBoundingBox().IsValid());

  auto mesh = std::make_shared<core::Mesh>(test_meshes::UnitCube());
  core::MeshInstance inst(mesh);
  // Each call multiplies on the left, so later transforms act on the result of earlier ones: the
  // origin first moves to (1, 0, 0), then the quarter turn takes it to (0, 1, 0). In the other
  // order it would end at (1, 0, 0).
  inst.Transform(Matrix4d::Translation(1, 0, 0));
  inst.Transform(Matrix4d::Rotation(Vector3d(0, 0, 1), M_PI / 2));
  Vector3d p = core::TransformPoint(inst.GetTransform(), Vector3d(0, 0, 0));
  EXPECT_NEAR(p.x, 0, 1e-15);
  EXPECT_NEAR(p.y, 1, 1e-15);
}

TEST(MeshInstance, BoundingBoxFollowsMatrix) {
  auto mesh = std::make_shared<core::Mesh>(test_meshes::UnitCube());
  core::MeshInstance inst(mesh, Matrix4d::Translation(1, 2, 3));
  EXPECT_EQ(inst.GetBoundingBox().min, Vector3d(1, 2, 3));
  inst.SetTransform(Matrix4d());
  EXPECT_EQ(inst.GetBoundingBox().max, Vector3d(1, 1, 1));
  // The edit goes through the shared mesh and not through the instance, so a box remembered by the
  // instance would still report (1, 1, 1).
  mesh->SetVertex(6, Vector3d(4, 4, 4));  // the mesh's box follows its edits
  EXPECT_EQ(inst.GetBoundingBox().max, Vector3d(4, 4, 4));
}

TEST(MeshInstance, ClonesShareOrBorrowTheMesh) {
  auto mesh = std::make_shared<core::Mesh>(test_meshes::Tetrahedron());
  core::MeshInstance inst(mesh, Matrix4d::Translation(0, 0, 1));
  inst.SetName(L"named");
  // Two owners: the local pointer and the instance. The clone below adds a third and gives it up
  // when its block ends.
  EXPECT_EQ(mesh.use_count(), 2);
  {
    std::unique_ptr<core::MeshInstance> clone(inst.Clone());
    EXPECT_EQ(clone->GetMesh(), inst.GetMesh());
    EXPECT_EQ(clone->GetTransform(), inst.GetTransform());
    EXPECT_TRUE(clone->GetName().empty());
    EXPECT_EQ(mesh.use_count(), 3);
  }
  EXPECT_EQ(mesh.use_count(), 2);
  // The argument is the very mesh being replaced, so it must stay alive through the assignment.
  inst.Set(inst.GetSharedMesh(), Matrix4d());  // its own mesh: harmless
  EXPECT_EQ(inst.GetMesh(), mesh.get());

  core::Mesh owned = test_meshes::UnitCube();
  {
    // The weak instance only borrows: owned is a local object declared outside the block, so it
    // outlives both instances, and neither may delete it.
    core::MeshInstanceWeak weak(&owned, Matrix4d::Translation(5, 0, 0));
    std::unique_ptr<core::MeshInstance> clone(weak.Clone());
    EXPECT_EQ(clone->GetMesh(), &owned);
    EXPECT_EQ(clone->GetBoundingBox().min.x, 5);
    // The cast succeeds only if Clone, called through the base type, made a weak instance again.
    // Its shared pointer is null although GetMesh is not.
    EXPECT_EQ(dynamic_cast<core::MeshInstanceWeak*>(clone.get())->GetSharedMesh(), nullptr);
  }
  EXPECT_EQ(owned.GetFaceCount(), 12u);  // still alive and whole
}
