// Yes-or-no questions about a point answered by vertical (z axis) ray casts
// through the ray trees of one or two meshes. The owner fills the meshes, builds
// once and then queries many points; after building the tests only read.
#pragma once

#include "core/base/vector.h"
#include "core/mesh/mesh.h"
#include "core/spatial/mesh_ray_tree.h"

namespace core {

class VerticalRayTester {
 public:
  VerticalRayTester() = default;
  VerticalRayTester(const VerticalRayTester&) = delete;
  VerticalRayTester& operator=(const VerticalRayTester&) = delete;

  Mesh& GetMeshA() { return meshA; }
  Mesh& GetMeshB() { return meshB; }

  bool BuildBoth();
  bool BuildFirst();
  // Any surface of mesh A on the downward vertical line through p.
  bool HasHitBelow(const _Vector3<double>& p) const;
  // True unless mesh B has nothing below p and not exactly one surface above
  // it while mesh A has at most two surfaces below it.
  bool Test(const _Vector3<double>& p) const;

 private:
  MeshRayTree treeA;
  MeshRayTree treeB;
  const MeshRayTree* queryA = nullptr;
  const MeshRayTree* queryB = nullptr;
  Mesh meshA;
  Mesh meshB;
};

class SurfaceBelowTester {
 public:
  SurfaceBelowTester() = default;
  SurfaceBelowTester(const SurfaceBelowTester&) = delete;
  SurfaceBelowTester& operator=(const SurfaceBelowTester&) = delete;

  Mesh& GetMesh() { return mesh; }

  bool Build();
  // A surface at or below p; the cast starts 0.05 above p so that a surface
  // just under the point is found.
  bool HasSurfaceBelow(const _Vector3<double>& p) const;

 private:
  MeshRayTree tree;
  const MeshRayTree* query = nullptr;
  Mesh mesh;
};

}  // namespace core
