// Ring plane detection: the rotation to +z, the centre test that tells a ring
// from a disc, and the repair step in front of it.
#include <gtest/gtest.h>

#include <CGAL/Polygon_mesh_processing/measure.h>
#include <CGAL/Polygon_mesh_processing/orient_polygon_soup.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "tests/tools/straighten/head/head_fixtures.h"
#include "tools/straighten/head/ring_plane.h"
#include "tools/straighten/octree/octree_repair.h"

namespace straighten_head {
namespace {

namespace PMP = CGAL::Polygon_mesh_processing;

Vector Unit(double x, double y, double z) {
  const Vector v(x, y, z);
  return v / std::sqrt(v.squared_length());
}

TEST(RingRotation, TakesTheNormalToZAsAProperRotation) {
  for (const Vector& n : {Unit(0, 0, 1), Unit(1, 0, 0), Unit(0, -1, 0), Unit(1, 2, 3), Unit(-0.3, 0.1, -0.9)}) {
    const Transform r = RingRotation(n);
    const Vector z = r.transform(n);
    EXPECT_NEAR(z.x(), 0, 1e-12) << n;
    EXPECT_NEAR(z.y(), 0, 1e-12) << n;
    EXPECT_NEAR(z.z(), 1, 1e-12) << n;
    double det = 0;
    for (int j = 0; j < 3; ++j)
      det += r.m(0, j) * (r.m(1, (j + 1) % 3) * r.m(2, (j + 2) % 3) - r.m(1, (j + 2) % 3) * r.m(2, (j + 1) % 3));
    EXPECT_NEAR(det, 1, 1e-12) << n;
  }
}

// Flat pieces in the plane through `centre` spanned by u and v, appended to m.
// A disc fan with a vertex at its centre, a disc triangulated from its
// boundary only, or an annulus.
enum class Flat { kCentredDisc, kBoundaryDisc, kRing };

void AddFlat(HeadMesh& m, Flat kind, const Point& centre, const Vector& u, const Vector& v, double radius) {
  const int n = 16;
  std::vector<HeadMesh::Vertex_index> outer, inner;
  for (int i = 0; i < n; ++i) {
    const double a = 2 * M_PI * i / n;
    outer.push_back(m.add_vertex(centre + radius * (std::cos(a) * u + std::sin(a) * v)));
    if (kind == Flat::kRing) inner.push_back(m.add_vertex(centre + 0.5 * radius * (std::cos(a) * u + std::sin(a) * v)));
  }
  if (kind == Flat::kCentredDisc) {
    // Sample points are the faces' first corners: alternate so that both the
    // centre and the rim are sampled.
    const auto c = m.add_vertex(centre);
    for (int i = 0; i < n; ++i) {
      if (i % 2)
        m.add_face(c, outer[i], outer[(i + 1) % n]);
      else
        m.add_face(outer[i], outer[(i + 1) % n], c);
    }
  } else if (kind == Flat::kBoundaryDisc) {
    for (int i = 1; i + 1 < n; ++i) m.add_face(outer[0], outer[i], outer[i + 1]);
  } else {
    for (int i = 0; i < n; ++i) {
      const int j = (i + 1) % n;
      m.add_face(inner[i], outer[i], outer[j]);
      m.add_face(inner[i], outer[j], inner[j]);
    }
  }
}

TEST(FindRingRegion, ADiscWithACentreVertexIsNoRing) {
  struct Case {
    Flat big;
    bool smallRing;
    Vector expected;  // normal of the chosen region
  };
  // The big piece lies in z = 0 (normal +z), the small ring in x = 20 (normal +x).
  // A centred disc alone fails the centre test but is still the first region:
  // it gives the plane.
  for (const Case& c : {Case{Flat::kCentredDisc, true, Vector(1, 0, 0)}, Case{Flat::kBoundaryDisc, true, Vector(0, 0, 1)},
                        Case{Flat::kRing, true, Vector(0, 0, 1)}, Case{Flat::kCentredDisc, false, Vector(0, 0, 1)}}) {
    HeadMesh m;
    AddFlat(m, c.big, Point(0, 0, 0), Vector(1, 0, 0), Vector(0, 1, 0), 5);
    if (c.smallRing) AddFlat(m, Flat::kRing, Point(20, 0, 0), Vector(0, 1, 0), Vector(0, 0, 1), 2);
    Transform t(3, 0, 0, 0, 3, 0, 0, 0, 3);
    const RingPlane ring = FindRingRegion(m, t);
    ASSERT_TRUE(ring.found);
    EXPECT_NEAR((ring.normal - c.expected).squared_length(), 0, 1e-18) << static_cast<int>(c.big);
    // The transformation lays the chosen region flat at z = 0.
    const Point p = c.expected.x() > 0 ? Point(20, 1, 1) : Point(3, -2, 0);
    EXPECT_NEAR(t.transform(p).z(), 0, 1e-12);
  }
}

TEST(FindRingRegion, FewerThanFiveFacesInAPlaneIsNoRegion) {
  HeadMesh m;
  const auto a = m.add_vertex(Point(0, 0, 0)), b = m.add_vertex(Point(1, 0, 0)), c = m.add_vertex(Point(0, 1, 0));
  m.add_face(a, b, c);
  Transform t(2, 0, 0, 0, 2, 0, 0, 0, 2);
  const RingPlane ring = FindRingRegion(m, t);
  EXPECT_FALSE(ring.found);
  EXPECT_EQ(ring.normal, Vector(0, 0, 0));
  EXPECT_EQ(t.m(0, 0), 2);  // untouched
}

TEST(DetectRingPlane, RepairsIntoAClosedCopyAndFindsTheCutRingOfAHollowHead) {
  const HeadMesh& head = head_fixtures::CachedHollowHead();
  HeadMesh copy;
  Transform t(CGAL::IDENTITY);
  const RingPlane ring = DetectRingPlane(head, copy, t);
  EXPECT_TRUE(CGAL::is_closed(copy));
  EXPECT_GT(PMP::volume(copy), 0);
  ASSERT_TRUE(ring.found);
  const head_fixtures::HeadLayout layout;
  EXPECT_GT(ring.normal * layout.ringNormal, 0.99) << ring.normal;
}

// The repaired copy decides the ring, so the repair's output must not move
// by a bit: its points and faces are hashed (FNV-1a). The input is two
// overlapping icospheres in one list (built without Booleans, whose face
// order may vary from run to run).
TEST(OctreeRepairSurfaceMesh, OverlappingSpheresRepairToTheSameBytes) {
  std::vector<octree_repair::RepairPoint> in, out;
  std::vector<octree_repair::RepairFace> inFaces, outFaces;
  for (const HeadMesh& m : {head_fixtures::Sphere(10, 4), head_fixtures::Sphere(6, 3, Point(7, 1, 0.5))}) {
    const auto base = static_cast<int32_t>(in.size());
    for (auto v : m.vertices()) in.push_back({m.point(v).x(), m.point(v).y(), m.point(v).z()});
    for (auto f : m.faces()) {
      const auto h = m.halfedge(f);
      inFaces.push_back({base + static_cast<int32_t>(m.target(h).idx()),
                         base + static_cast<int32_t>(m.target(m.next(h)).idx()),
                         base + static_cast<int32_t>(m.target(m.prev(h)).idx())});
    }
  }
  auto fnv = [](const void* data, size_t size, uint64_t h) {
    const auto* b = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < size; ++i) h = (h ^ b[i]) * 1099511628211ull;
    return h;
  };
  const struct {
    int32_t depth;
    size_t faces;
    uint64_t hash;
  } expected[] = {{5, 8224, 0x7fd602703364832aull}, {7, 151376, 0x2fe115c9ac98bfaaull}};
  for (const auto& e : expected) {
    out.clear();
    outFaces.clear();
    ASSERT_EQ(octree_repair::OctreeRepair(in, inFaces, out, outFaces, e.depth, 1.0f), octree_repair::RepairStatus::kOk)
        << e.depth;
    EXPECT_EQ(outFaces.size(), e.faces) << e.depth;
    const uint64_t h = fnv(out.data(), out.size() * sizeof(out[0]), 1469598103934665603ull);
    EXPECT_EQ(fnv(outFaces.data(), outFaces.size() * sizeof(outFaces[0]), h), e.hash) << e.depth;
  }
}

TEST(DetectRingPlane, AFailedRepairLeavesAnEmptyCopyAndNoRing) {
  HeadMesh head = head_fixtures::Sphere(10, 1);
  head.point(*head.vertices().begin()) = Point(std::numeric_limits<double>::quiet_NaN(), 0, 0);
  HeadMesh copy = head_fixtures::Sphere(1, 0);
  Transform t(CGAL::IDENTITY);
  EXPECT_NE(OctreeRepairSurfaceMesh(head, copy, 7), octree_repair::RepairStatus::kOk);
  EXPECT_EQ(copy.number_of_vertices(), 0u);
  EXPECT_FALSE(DetectRingPlane(head, copy, t).found);
}

}  // namespace
}  // namespace straighten_head

namespace straighten_head {
namespace {

using Soup = std::vector<std::vector<std::size_t>>;

// Two closed tetrahedra, translated by (dx, 0, 0) for the second, whose
// corners are merged where they coincide.
void TwoTetrahedra(double dx, const std::array<int, 4>& shared, std::vector<Point>& points, Soup& faces) {
  const Soup tet = {{0, 2, 1}, {0, 1, 3}, {1, 2, 3}, {2, 0, 3}};
  points = {Point(0, 0, 0), Point(1, 0, 0), Point(0, 1, 0), Point(0, 0, 1)};
  std::array<std::size_t, 4> second{};
  for (int i = 0; i < 4; ++i) {
    if (shared[static_cast<size_t>(i)] >= 0) {
      second[static_cast<size_t>(i)] = static_cast<std::size_t>(shared[static_cast<size_t>(i)]);
    } else {
      const Point& p = points[static_cast<size_t>(i)];
      second[static_cast<size_t>(i)] = points.size();
      points.emplace_back(-p.x() + dx, -p.y(), -p.z());
    }
  }
  faces = tet;
  for (const auto& f : tet) faces.push_back({second[f[0]], second[f[2]], second[f[1]]});
}

TEST(SplitFanVertices, SplitsAsCgalOrientPolygonSoupDoes) {
  struct Case {
    const char* name;
    std::vector<Point> points;
    Soup faces;
  };
  std::vector<Case> cases(4);
  cases[0].name = "tetrahedra sharing a corner";
  TwoTetrahedra(0, {0, -1, -1, -1}, cases[0].points, cases[0].faces);
  cases[1].name = "tetrahedra sharing an edge";
  TwoTetrahedra(1, {-1, 1, -1, -1}, cases[1].points, cases[1].faces);
  cases[2].name = "two disjoint tetrahedra";
  TwoTetrahedra(5, {-1, -1, -1, -1}, cases[2].points, cases[2].faces);
  {
    // The repair's own output on the hollow head fixture.
    const HeadMesh& head = head_fixtures::CachedHollowHead();
    std::vector<octree_repair::RepairPoint> in;
    std::vector<octree_repair::RepairFace> inFaces, outFaces;
    std::vector<octree_repair::RepairPoint> out;
    for (auto v : head.vertices()) in.push_back({head.point(v).x(), head.point(v).y(), head.point(v).z()});
    for (auto f : head.faces()) {
      const auto h = head.halfedge(f);
      inFaces.push_back({static_cast<int32_t>(head.target(h).idx()), static_cast<int32_t>(head.target(head.next(h)).idx()),
                         static_cast<int32_t>(head.target(head.prev(h)).idx())});
    }
    ASSERT_EQ(octree_repair::OctreeRepair(in, inFaces, out, outFaces, 7, 1.0f), octree_repair::RepairStatus::kOk);
    cases[3].name = "repaired hollow head";
    for (const auto& p : out) cases[3].points.emplace_back(p[0], p[1], p[2]);
    for (const auto& f : outFaces)
      cases[3].faces.push_back({static_cast<std::size_t>(f[0]), static_cast<std::size_t>(f[1]), static_cast<std::size_t>(f[2])});
  }
  for (Case& c : cases) {
    std::vector<Point> peerPoints = c.points;
    Soup peerFaces = c.faces;
    PMP::orient_polygon_soup(peerPoints, peerFaces);
    ASSERT_TRUE(SplitFanVertices(c.points, c.faces)) << c.name;
    EXPECT_EQ(c.points, peerPoints) << c.name;
    EXPECT_EQ(c.faces, peerFaces) << c.name;
  }
}

TEST(SplitFanVertices, LeavesFacesThatNeedTurningAlone) {
  std::vector<Point> points = {Point(0, 0, 0), Point(1, 0, 0), Point(0, 1, 0), Point(1, 1, 0)};
  Soup faces = {{0, 1, 2}, {1, 2, 3}};  // both run 1 -> 2
  const Soup before = faces;
  EXPECT_FALSE(SplitFanVertices(points, faces));
  EXPECT_EQ(faces, before);
  EXPECT_EQ(points.size(), 4u);
}

}  // namespace
}  // namespace straighten_head
