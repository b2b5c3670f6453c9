// core::Polyline: container rules, 2D queries, simplification, tube meshes.
#include <cmath>
#include <memory>
#include <set>

#include <gtest/gtest.h>

#include "core/mesh/mesh.h"
#include "core/mesh/polyline.h"

using core::Polyline;
using core::Vector3d;

namespace {

// The corners run counter-clockwise from the origin. The reversed list runs clockwise and starts
// at (0, 1, 0).
Polyline Square(bool ccw, bool closed = true) {
  Polyline p;
  std::vector<Vector3d> pts = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
  if (!ccw) std::reverse(pts.begin(), pts.end());
  p.AppendPoints(pts);
  p.SetClosed(closed);
  return p;
}

}  // namespace

TEST(Polyline, NewCopyAndReverse) {
  Polyline p;
  EXPECT_TRUE(p.IsClosed());
  EXPECT_EQ(p.GetStartId(), -1);
  EXPECT_EQ(p.GetEndId(), -1);
  EXPECT_EQ(p.GetGroup(), 0);
  EXPECT_FALSE(p.GetBoundingBox().IsValid());
  EXPECT_EQ(p.GetType(), 4);

  p.SetName(L"contour");
  p.AddPoint({1, 0, 0});
  p.PushBack({2, 0, 0});
  // The points are now in order of x: 0, 1, 2.
  p.PushFront({0, 0, 0});
  p.SetGroup(3);
  p.SetUserFlag(true);
  p.SetStartId(3);
  p.SetEndId(7);
  Polyline copy(p);
  // A copy takes the points, group and flag but not the name.
  EXPECT_TRUE(copy.GetName().empty());
  EXPECT_EQ(copy.GetPoints(), p.GetPoints());
  EXPECT_EQ(copy.GetGroup(), 3);
  EXPECT_TRUE(copy.GetUserFlag());
  std::unique_ptr<Polyline> clone(p.Clone());
  EXPECT_TRUE(clone->GetName().empty());

  // With both ids set, they change places along with the points.
  p.Reverse();
  EXPECT_EQ(p.GetPoints().front(), Vector3d(2, 0, 0));
  EXPECT_EQ(p.GetStartId(), 7);
  EXPECT_EQ(p.GetEndId(), 3);
  // With one id unset (-1), Reverse leaves both ids where they are.
  p.SetEndId(-1);
  p.SetStartId(3);
  p.Reverse();
  EXPECT_EQ(p.GetStartId(), 3);
  EXPECT_EQ(p.GetEndId(), -1);

  p.Clear();
  EXPECT_EQ(p.GetPointCount(), 0u);
  EXPECT_TRUE(p.IsClosed());
  EXPECT_EQ(p.GetGroup(), 0);
}

TEST(Polyline, OrientationAreaGap) {
  EXPECT_EQ(Square(true).Orientation2D(), 1);
  EXPECT_EQ(Square(false).Orientation2D(), -1);
  EXPECT_EQ(Square(true).SignedArea2D(), 1.0f);
  EXPECT_EQ(Square(false).SignedArea2D(), -1.0f);
  Polyline two;
  two.AddPoint({0, 0, 0});
  two.AddPoint({3, 4, 0});
  // Two points enclose no area, yet the answer is -1 and not 0, so -1 alone does not prove a
  // clockwise outline.
  EXPECT_EQ(two.Orientation2D(), -1);
  EXPECT_EQ(two.SignedArea2D(), 0.0f);
  // The distance from the last point back to the first: sqrt(3 * 3 + 4 * 4) = 5.
  EXPECT_EQ(two.ClosingGap(), 5.0f);
  EXPECT_EQ(Polyline::TriangleArea2D({0, 0, 0}, {1, 0, 0}, {0, 1, 0}), 0.5f);
  // Sign has a tolerance around zero, and 5e-7 falls within it.
  EXPECT_EQ(Polyline::Sign(5e-7), 0);
  EXPECT_EQ(Polyline::Sign(-0.1), -1);
  EXPECT_EQ(Polyline::Sign(2), 1);
}

TEST(Polyline, PointInPolygonTable) {
  struct Case {
    Vector3d q;
    bool inside;
  } cases[] = {
      {{0.5, 0.5, 0}, true},  {{1.5, 0.5, 0}, false}, {{1, 0.5, 0}, true},  // on an edge
      {{0, 0, 0}, true},                                                 // a corner
      {{0.5, -0.2, 0}, false}, {{0.5, 0.5, 9}, true},                      // z is ignored
  };
  // The answers must not depend on the closed flag: an open outline is tested as if its last point
  // were joined to the first.
  for (bool closed : {true, false}) {
    Polyline square = Square(true, closed);
    for (const Case& c : cases)
      EXPECT_EQ(square.PointInPolygon2D(c.q), c.inside) << c.q.x << "," << c.q.y << " closed " << closed;
  }
  EXPECT_FALSE(Polyline().PointInPolygon2D({0, 0, 0}));
  EXPECT_TRUE(Polyline::IsPointOnSegment2D({0, 0, 0}, {2, 0, 0}, {2, 0, 0}));
  // The point is on the same line but beyond the end, so being collinear is not enough.
  EXPECT_FALSE(Polyline::IsPointOnSegment2D({0, 0, 0}, {2, 0, 0}, {3, 0, 0}));
}

TEST(Polyline, BoundingBoxIsACache) {
  Polyline p = Square(true);
  p.UpdateBoundingBox(false);
  EXPECT_EQ(p.GetBoundingBox().max, Vector3d(1, 1, 0));
  p.AddPoint({5, 5, 5});
  // Passing false computes the box only if there is none yet, so the new point is not seen until
  // the call with true.
  p.UpdateBoundingBox(false);
  EXPECT_EQ(p.GetBoundingBox().max, Vector3d(1, 1, 0));
  p.UpdateBoundingBox(true);
  EXPECT_EQ(p.GetBoundingBox().max, Vector3d(5, 5, 5));
  p.Transform(core::Matrix4d::Translation(1, 0, 0));
  EXPECT_EQ(p.GetPoints()[0], Vector3d(1, 0, 0));
  // Transform moves the points but leaves the stored box alone. A fresh one would reach (6, 5, 5).
  EXPECT_EQ(p.GetBoundingBox().max, Vector3d(5, 5, 5));
}

TEST(Polyline, Simplify) {
  auto line = [] {
    Polyline p;
    p.SetClosed(false);
    for (int i = 0; i < 10; ++i) p.AddPoint({double(i), 0, 0});
    return p;
  };
  Polyline a = line();
  std::vector<int> kept;
  // The arguments are the target count, the list of kept original indices, the locked indices and
  // the error limit. Inner points of a straight line have error 0, below 1, so they go until two
  // remain.
  a.Simplify(2, &kept, nullptr, 1.0);
  EXPECT_EQ(kept, (std::vector<int>{0, 9}));
  EXPECT_EQ(a.GetPointCount(), 2u);

  Polyline b = line();
  b.Simplify(2, &kept, nullptr, 0.0);  // every error is 0, not below 0
  EXPECT_EQ(b.GetPointCount(), 10u);

  Polyline c = line();
  // A locked point survives even when that leaves more points than the target: three here instead
  // of two.
  std::set<int> locked{4};
  c.Simplify(2, &kept, &locked, 1.0);
  EXPECT_EQ(kept, (std::vector<int>{0, 4, 9}));

  // A zig-zag keeps its corners: the flat points go first.
  Polyline z;
  z.SetClosed(false);
  for (Vector3d p : {Vector3d(0, 0, 0), Vector3d(1, 0, 0), Vector3d(2, 0, 0), Vector3d(3, 3, 0),
                     Vector3d(4, 0, 0)})
    z.AddPoint(p);
  // Two of the five points must go. Point 1 lies on the line between its neighbours and costs
  // nothing; point 2 follows, and the peak at 3 stays.
  z.Simplify(3, &kept, nullptr, 10.0);
  EXPECT_EQ(kept, (std::vector<int>{0, 3, 4}));

  // Closed unit square: every corner has the same error; interior points enter
  // the heap before the two ends, so corner 1 goes first.
  Polyline square;
  for (Vector3d p : {Vector3d(0, 0, 0), Vector3d(1, 0, 0), Vector3d(1, 1, 0), Vector3d(0, 1, 0)})
    square.AddPoint(p);
  // The target of 3 allows one removal. The limit of 10 is far above the errors in a unit square,
  // so the order of the heap decides which corner it is.
  square.Simplify(3, &kept, nullptr, 10.0);
  EXPECT_EQ(kept, (std::vector<int>{0, 2, 3}));

  Polyline d = line();
  d.Simplify(0, &kept);
  EXPECT_EQ(d.GetPointCount(), 0u);
  Polyline e = line();
  // The value 42 is a marker: the target equals the point count, so Simplify returns without
  // writing the list.
  kept = {42};
  e.Simplify(10, &kept);
  EXPECT_EQ(kept, std::vector<int>{42});  // nothing to do, output untouched
}

TEST(Polyline, TubeMesh) {
  Polyline p;
  // The points lie on a curve, so the tube has a real bend.
  for (int i = 0; i < 3; ++i) p.AddPoint({double(i), double(i * i), 0});
  core::Mesh mesh;
  p.SetClosed(false);
  ASSERT_TRUE(p.ToTubeMesh(mesh, 8, 0.5));
  // Each segment gets its own two rings of 8 vertices and 16 triangles, with no ring shared at the
  // bend: 2 * 16 = 32 of each.
  EXPECT_EQ(mesh.GetVertexCount(), 32);
  EXPECT_EQ(mesh.GetFaceCount(), 32u);
  EXPECT_EQ(mesh.GetFaceNormals().size(), 32u);
  p.SetClosed(true);
  ASSERT_TRUE(p.ToTubeMesh(mesh, 8, 0.5));
  // Closing adds a third segment, 3 * 16 = 48. The call replaces the old contents, or the count
  // would be 80.
  EXPECT_EQ(mesh.GetVertexCount(), 48);
  EXPECT_EQ(mesh.GetFaceCount(), 48u);
  EXPECT_FALSE(Polyline().ToTubeMesh(mesh, 8, 0.5));
  // A failed call returns false and leaves the mesh as it was.
  EXPECT_EQ(mesh.GetVertexCount(), 48);

  // Normals point away from the axis; every ring vertex lies at the radius.
  Polyline axis;
  axis.SetClosed(false);
  axis.AddPoint({0, 0, 0});
  axis.AddPoint({0, 0, 2});
  axis.ToTubeMesh(mesh, 16, 0.25);
  for (std::size_t f = 0; f < mesh.GetFaceCount(); ++f) {
    const Vector3d c = (mesh.GetCorner(f, 0) + mesh.GetCorner(f, 1) + mesh.GetCorner(f, 2)) / 3.0;
    // The axis is the z axis, so the face centre with z set to 0 points straight outward. A
    // positive dot product means the normal does too.
    EXPECT_GT(mesh.GetFaceNormals()[f].Dot(Vector3d(c.x, c.y, 0)), 0) << f;
  }
  for (const Vector3d& v : mesh.GetVertices()) EXPECT_NEAR(std::hypot(v.x, v.y), 0.25, 1e-12);
}
