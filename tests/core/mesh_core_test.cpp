// core::Mesh: construction, copying, editing, transforms, measures and the
// rule that derived data never outlives the edit that changes it.
#include <cfloat>
#include <cmath>

#include <gtest/gtest.h>

#include "core/mesh/mesh.h"
#include "test_meshes.h"

using core::Matrix4d;
using core::Mesh;
using core::Vector3d;

namespace {

// The tolerance is an absolute distance, and a NaN component makes the comparison false, so a NaN
// result fails the check.
bool Near(const Vector3d& a, const Vector3d& b, double tol = 1e-12) { return (a - b).Length() <= tol; }

}  // namespace

TEST(Mesh, DefaultMesh) {
  Mesh m;
  EXPECT_EQ(m.GetVertexCount(), 0);
  EXPECT_EQ(m.GetFaceCount(), 0u);
  EXPECT_EQ(m.GetVolume(), 0.0);
  // No edge is left open when there are no faces, so an empty mesh counts as closed; callers that
  // need a solid must also check the face count.
  EXPECT_TRUE(m.IsClosed());
  EXPECT_FALSE(m.GetBoundingBox().IsValid());
  m.UpdateBoundingBox(true);
  EXPECT_FALSE(m.GetBoundingBox().IsValid());
  // Transforming the empty box must not give it valid bounds; a translation alone could otherwise
  // pass for a point at (1, 2, 3).
  EXPECT_FALSE(m.GetBoundingBox(Matrix4d::Translation(1, 2, 3)).IsValid());
  // With no surface there is nothing to average over: the result is NaN, not the origin, and
  // callers have to test for it.
  EXPECT_TRUE(std::isnan(m.GetSurfaceCentroid().x));
}

// GetVolume drops the sign that the winding gives, while GetVolumeOfFaces keeps it when its second
// argument is true: -1 for the inward cube, and 1 again with false.
TEST(Mesh, VolumeEitherWindingAndAnyPosition) {
  Mesh outward = test_meshes::UnitCube();
  Mesh inward = test_meshes::ReversedUnitCube();
  EXPECT_DOUBLE_EQ(outward.GetVolume(), 1.0);
  EXPECT_DOUBLE_EQ(inward.GetVolume(), 1.0);
  std::vector<int> all(12);
  for (int i = 0; i < 12; ++i) all[i] = i;
  EXPECT_DOUBLE_EQ(outward.GetVolumeOfFaces(all, true), 1.0);
  EXPECT_DOUBLE_EQ(inward.GetVolumeOfFaces(all, true), -1.0);
  EXPECT_DOUBLE_EQ(inward.GetVolumeOfFaces(all, false), 1.0);
  EXPECT_EQ(outward.GetVolumeOfFaces({}, true), 0.0);
  // Far from the origin the volume terms are larger and partly cancel, so this check allows a
  // tolerance where the earlier ones compare to within a few units in the last place.
  outward.Translate(100, -50, 7);
  EXPECT_NEAR(outward.GetVolume(), 1.0, 1e-12);
  EXPECT_NEAR(test_meshes::Tetrahedron().GetVolume(), 1.0 / 6.0, 1e-15);
  EXPECT_TRUE(Near(test_meshes::UnitCube().GetSurfaceCentroid(), Vector3d(0.5, 0.5, 0.5)));
}

TEST(Mesh, IsClosed) {
  Mesh tri;
  tri.AddVertex(0, 0, 0);
  tri.AddVertex(1, 0, 0);
  tri.AddVertex(0, 1, 0);
  tri.AddFace(0, 1, 2);
  EXPECT_FALSE(tri.IsClosed());
  Mesh tet = test_meshes::Tetrahedron();
  EXPECT_TRUE(tet.IsClosed());
  Mesh open = test_meshes::OpenBox();
  EXPECT_FALSE(open.IsClosed());
}

TEST(Mesh, CopyCloneAndCopyGeometry) {
  Mesh m = test_meshes::UnitCube();
  m.SetName(L"part");
  m.ComputeVertexNormals(false, 0);
  m.BuildAdjacency(false, false);
  m.SetFaceLabels(std::vector<int>(12, 3));

  // The copy constructor carries over everything set up above, including the name, the labels and
  // the derived data, unlike Clone and CopyGeometry below.
  Mesh copy(m);
  EXPECT_EQ(copy.GetName(), L"part");
  EXPECT_EQ(copy.GetEdgeCount(), m.GetEdgeCount());
  EXPECT_EQ(copy.GetVertexNormals().size(), 8u);
  EXPECT_EQ(copy.GetFaceLabels(), m.GetFaceLabels());
  copy = copy;  // self-assignment keeps everything
  EXPECT_EQ(copy.GetFaceCount(), 12u);

  // The caller owns the returned mesh. It has the geometry, face normals and box, but starts
  // without name, vertex normals, adjacency or labels.
  std::unique_ptr<Mesh> clone(m.Clone());
  EXPECT_TRUE(clone->GetName().empty());
  EXPECT_EQ(clone->GetVertices(), m.GetVertices());
  EXPECT_EQ(clone->GetFaces(), m.GetFaces());
  EXPECT_EQ(clone->GetFaceNormals().size(), 12u);
  EXPECT_EQ(clone->GetBoundingBox(), m.GetBoundingBox());
  EXPECT_TRUE(clone->GetVertexNormals().empty());
  EXPECT_EQ(clone->GetEdgeCount(), 0u);
  EXPECT_TRUE(clone->GetFaceLabels().empty());

  Mesh target;
  target.SetName(L"keep");
  // The target takes over the geometry but keeps its own name, and the adjacency built in the
  // source does not come along.
  target.CopyGeometry(m);
  EXPECT_EQ(target.GetName(), L"keep");
  EXPECT_EQ(target.GetFaces(), m.GetFaces());
  EXPECT_EQ(target.GetEdgeCount(), 0u);
  target.CopyGeometry(target);  // onto itself: geometry kept
  EXPECT_EQ(target.GetFaceCount(), 12u);

  target.Clear();
  EXPECT_EQ(target.GetName(), L"keep");
  EXPECT_EQ(target.GetVertexCount(), 0);
  EXPECT_FALSE(target.GetBoundingBox().IsValid());
}

TEST(Mesh, AppendShiftsIndicesAndClearsDerivedData) {
  Mesh a;
  for (int i = 0; i < 3; ++i) a.AddVertex(i, 0, 0);
  a.AddFace(0, 1, 2);
  // Normals, areas and edges are built first so that finding them empty after Append shows they
  // were dropped.
  a.ComputeVertexNormals(false, 0);
  a.ComputeFaceNormals(true, true);
  a.BuildAdjacency(false, false);
  Mesh b;
  for (int i = 0; i < 4; ++i) b.AddVertex(0, i, 5);
  b.AddFace(0, 1, 2);
  b.AddFace(0, 2, 3);
  a.Append(b);
  // Indices from b are shifted by the 3 vertices a already had, so its face (0, 2, 3) becomes (3,
  // 5, 6).
  EXPECT_EQ(a.GetFaces(), (std::vector<int>{0, 1, 2, 3, 4, 5, 3, 5, 6}));
  EXPECT_TRUE(a.GetVertexNormals().empty());
  EXPECT_EQ(a.GetEdgeCount(), 0u);
  EXPECT_TRUE(a.GetFaceAreas().empty());
  // The box covers both parts: x = 2 comes from a, y = 3 and z = 5 from b.
  EXPECT_EQ(a.GetBoundingBox().max, Vector3d(2, 3, 5));

  Mesh c = b;
  c.AppendNoReserve(c);  // appending a mesh to itself doubles it
  EXPECT_EQ(c.GetFaceCount(), 4u);
  // Entry 6 is the first corner of the third face: index 0 of the original shifted by the 4
  // vertices present before the append.
  EXPECT_EQ(c.GetFaces()[6], 4);
}

TEST(Mesh, BoundingBoxUnderMatrix) {
  Mesh m = test_meshes::UnitCube();
  core::BoundingBox moved = m.GetBoundingBox(Matrix4d::Translation(1, 2, 3));
  EXPECT_EQ(moved.min, Vector3d(1, 2, 3));
  EXPECT_EQ(moved.max, Vector3d(2, 3, 4));
  // A default-constructed matrix acts as the identity, and the translated query above has left the
  // mesh's own box where it was.
  EXPECT_EQ(m.GetBoundingBox(Matrix4d()), m.GetBoundingBox());
}

TEST(Mesh, TransformsRecomputeWhatIsBuilt) {
  Mesh m = test_meshes::UnitCube();
  m.GetFaceNormals().clear();
  m.Transform(Matrix4d::Translation(1, 0, 0));
  EXPECT_TRUE(m.GetFaceNormals().empty());  // not built, not built afterwards
  EXPECT_EQ(m.GetBoundingBox().min, Vector3d(1, 0, 0));

  Mesh s = m;
  s.ScaleAbout(Vector3d(0, 0, 0), 2, 2, 2);
  // Unlike Transform, ScaleAbout leaves face normals behind even though its source had none; areas
  // are not added.
  EXPECT_EQ(s.GetFaceNormals().size(), 12u);
  EXPECT_EQ(s.GetBoundingBox().max, Vector3d(4, 2, 2));
  EXPECT_TRUE(s.GetFaceAreas().empty());

  Mesh r = m;
  r.RotateAbout(Matrix4d::Rotation(Vector3d(0, 0, 1), M_PI), Vector3d(0, 0, 0));
  EXPECT_EQ(r.GetFaceNormals().size(), 12u);
  // The cube spans x from 1 to 2, so half a turn about z takes it to -2 to -1, apart from rounding
  // in the rotation.
  EXPECT_NEAR(r.GetBoundingBox().min.x, -2, 1e-12);

  // Mirroring keeps the face order, so the normals of a closed cube turn inward.
  Mesh mirror = test_meshes::UnitCube();
  mirror.ScaleAbout(Vector3d(0.5, 0.5, 0.5), -1, 1, 1);
  EXPECT_TRUE(Near(mirror.GetFaceNormals()[0], Vector3d(0, 0, 1)));  // bottom face, now pointing up

  Mesh scaled = test_meshes::UnitCube();
  scaled.ComputeFaceNormals(true, true);
  scaled.ComputeVertexNormals(false, 0);
  scaled.Scale(3, 3, 3);  // about the box centre
  // The centre stays at 0.5 and the half width grows from 0.5 to 1.5, which puts the minimum at
  // -1.
  EXPECT_NEAR(scaled.GetBoundingBox().min.x, -1, 1e-12);
  EXPECT_EQ(scaled.GetVertexNormals().size(), 8u);
}

TEST(MeshStaleData, SetVertexRefreshesBoxNormalsAndLengths) {
  Mesh m = test_meshes::UnitCube();
  m.BuildAdjacency(false, true);
  m.ComputeVertexNormals(false, 0);
  const std::size_t edges = m.GetEdgeCount();

  m.SetVertex(6, Vector3d(2, 2, 2));  // the corner that defines the maximum, moved out
  EXPECT_EQ(m.GetBoundingBox().max, Vector3d(2, 2, 2));
  m.SetVertex(6, Vector3d(0.5, 0.5, 0.5));  // moved inward: the box must shrink
  EXPECT_EQ(m.GetBoundingBox().max, Vector3d(1, 1, 1));
  // The corner now holds the maximum in x and y but not in z, where the other top corners still
  // reach 1.
  m.SetVertex(6, Vector3d(1, 1, 0.5));
  EXPECT_EQ(m.GetBoundingBox().max, Vector3d(1, 1, 1));
  EXPECT_EQ(m.GetBoundingBox(Matrix4d()).max, Vector3d(1, 1, 1));

  // Non-forced requests rebuild what the move made stale; topology is kept.
  m.ComputeFaceNormals(false, false);
  // The copy is forced to recompute while m gets plain requests; equal results show that the move
  // marked each of these as stale in m.
  Mesh fresh = m;
  fresh.ComputeFaceNormals(true, false);
  EXPECT_EQ(m.GetFaceNormals(), fresh.GetFaceNormals());
  m.ComputeEdgeLengths(false);
  fresh.ComputeEdgeLengths(true);
  EXPECT_EQ(m.GetEdgeLengths(), fresh.GetEdgeLengths());
  m.ComputeVertexNormals(false, 0);
  fresh.ComputeVertexNormals(true, 0);
  EXPECT_EQ(m.GetVertexNormals(), fresh.GetVertexNormals());
  // Moving a vertex changes lengths and normals but not which vertices are joined, so the edges
  // need no rebuild.
  EXPECT_TRUE(m.HasAdjacency());
  EXPECT_EQ(m.GetEdgeCount(), edges);
}

TEST(MeshStaleData, AddFaceAndRemoveFacesRebuildAdjacency) {
  Mesh m = test_meshes::TwoTriangleStrip();
  m.BuildAdjacency(false, false);
  ASSERT_EQ(m.GetEdgeCount(), 5u);
  m.AddVertex(2, 0, 0);
  // The new face reuses the edge between 1 and 3 and adds two more, 1-4 and 4-3, which takes the
  // count from 5 to 7.
  m.AddFace(1, 4, 3);
  m.BuildAdjacency(false, false);  // not forced, yet the new face is there
  EXPECT_EQ(m.GetEdgeCount(), 7u);
  EXPECT_EQ(m.GetFaceEdges().size(), 3u);
  EXPECT_EQ(m.GetVertexEdges().size(), 5u);
  std::vector<std::vector<int>> components;
  m.GetConnectedComponents(components);
  ASSERT_EQ(components.size(), 1u);
  EXPECT_EQ(components[0].size(), 3u);

  m.ComputeVertexNormals(false, 0);
  // Passing true keeps vertices that no face uses any more, so vertex 4 stays and the numbering is
  // unchanged. The vertex normals still go, because a face that contributed to them is gone.
  m.RemoveFaces({2}, true);
  EXPECT_EQ(m.GetVertexCount(), 5);
  EXPECT_TRUE(m.GetVertexNormals().empty());
  m.BuildAdjacency(false, false);
  EXPECT_EQ(m.GetEdgeCount(), 5u);
  EXPECT_EQ(m.GetFaceEdges().size(), 2u);
}

TEST(MeshStaleData, TransformUpdatesEdgeLengths) {
  Mesh m = test_meshes::UnitCube();
  m.BuildAdjacency(false, true);
  m.Transform(Matrix4d::Scaling(2, 2, 2));
  Mesh fresh = m;
  fresh.ComputeEdgeLengths(true);
  EXPECT_EQ(m.GetEdgeLengths(), fresh.GetEdgeLengths());
  // No length request is made on m after the transform: the unit side is already 2 here.
  EXPECT_DOUBLE_EQ(m.GetEdgeLengths()[0], 2.0);
}

TEST(MeshStaleData, MoveFaceVerticesAndDirectEdits) {
  Mesh m = test_meshes::UnitCube();
  m.ComputeFaceNormals(true, true);
  // Top faces 10 and 11 share vertices 5 and 7: each vertex moves once.
  m.MoveFaceVertices(Vector3d(0, 0, 1), {10, 11}, 0.5);
  // Vertex 5 starts at z = 1 and belongs to both listed faces; moving it once per face would put
  // it at 2 instead of 1.5.
  EXPECT_EQ(m.GetVertices()[5], Vector3d(0, 1, 1.5));
  EXPECT_EQ(m.GetBoundingBox().max.z, 1.5);
  m.ComputeFaceNormals(false, true);
  EXPECT_NEAR(m.GetVolume(), 1.5, 1e-12);
  EXPECT_TRUE(Near(m.GetFaceNormals()[2], Vector3d(-1, 0, 0)));
  // Face 2 is half of the side wall at x = 0, now 1 by 1.5, hence 0.75.
  EXPECT_DOUBLE_EQ(m.GetFaceAreas()[2], 0.75);

  // Edits through the mutable accessors are reported explicitly.
  m.GetVertices()[6].z = 3;
  // The mesh cannot notice a write through the returned reference; without this call the box could
  // still report the old top of 1.5.
  m.InvalidateGeometry();
  EXPECT_EQ(m.GetBoundingBox().max.z, 3);
}

TEST(Mesh, RemoveFacesRenumbersVertices) {
  Mesh m = test_meshes::TwoTriangleStrip();
  m.BuildAdjacency(false, true);
  m.ComputeVertexNormals(false, 0);
  // A repeated index removes the face once. Passing false also drops the vertex left unused, so
  // three of the four remain and the surviving face is renumbered; data stored per vertex or edge
  // no longer fits and is cleared.
  m.RemoveFaces({0, 0}, false);
  EXPECT_EQ(m.GetVertexCount(), 3);
  EXPECT_EQ(m.GetFaces(), (std::vector<int>{1, 0, 2}));
  EXPECT_EQ(m.GetFaceNormals().size(), 1u);
  EXPECT_TRUE(m.GetVertexNormals().empty());
  EXPECT_EQ(m.GetEdgeCount(), 0u);
  EXPECT_TRUE(m.GetEdgeLengths().empty());
  EXPECT_EQ(m.GetBoundingBox().min, Vector3d(0, 0, 0));
  EXPECT_EQ(m.GetBoundingBox().max, Vector3d(1, 1, 0));

  Mesh points;
  points.AddVertex(0, 0, 0);
  points.AddVertex(1, 1, 1);
  // In a mesh without faces every vertex is unreferenced, yet the points are kept.
  points.RemoveUnreferencedVertices();
  EXPECT_EQ(points.GetVertexCount(), 2);
}

TEST(Mesh, UpdateBoundingBox) {
  Mesh m = test_meshes::UnitCube();
  // A box that is valid but far too large tells a kept box from a recomputed one.
  m.GetBoundingBox() = core::BoundingBox(Vector3d(-5, -5, -5), Vector3d(5, 5, 5));
  m.UpdateBoundingBox(false);  // valid: kept
  EXPECT_EQ(m.GetBoundingBox().max.x, 5);
  m.UpdateBoundingBox(true);
  EXPECT_EQ(m.GetBoundingBox().max.x, 1);
}
