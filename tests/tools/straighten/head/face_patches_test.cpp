// Connected labelling, the facing patch and the mapping to source faces.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tools/straighten/head/face_patches.h"

namespace straighten_head {
namespace {

// A unit square and a 2 x 3 rectangle in z = 0 touching at the corner (1, 1)
// and, apart, one triangle facing -y. Faces 0-1, 2-3 and 4. A face's sample
// point is its first corner.
HeadMesh Pieces() {
  HeadMesh m;
  auto v = [&](double x, double y, double z) { return m.add_vertex(Point(x, y, z)); };
  const auto a0 = v(0, 0, 0), a1 = v(1, 0, 0), a2 = v(1, 1, 0), a3 = v(0, 1, 0);
  const auto b1 = v(3, 1, 0), b2 = v(3, 4, 0), b3 = v(1, 4, 0);
  m.add_face(a0, a1, a2);
  m.add_face(a2, a3, a0);
  m.add_face(b2, a2, b1);
  m.add_face(a2, b2, b3);
  m.add_face(v(5, 0, 0), v(6, 0, 0), v(5, 0, 1));
  auto normals = FaceNormals(m);
  for (auto f : m.faces()) {
    const auto h = m.halfedge(f);
    const Vector n = CGAL::cross_product(m.point(m.target(m.next(h))) - m.point(m.target(h)),
                                         m.point(m.target(m.prev(h))) - m.point(m.target(h)));
    normals[f] = n / std::sqrt(n.squared_length());
  }
  return m;
}

TEST(LabelConnectedFaces, ComponentsAcrossEdgesOnlyLargestFirst) {
  HeadMesh m = Pieces();
  auto temp = FaceLabels(m, "f:cctemp");
  std::vector<FaceIndex> C;
  for (auto f : m.faces()) {
    temp[f] = 7;
    C.push_back(f);
  }
  C = {C[4], C[0], C[1], C[2], C[3]};  // the single triangle first
  ComponentSizes sizes;
  uint64_t label = 7;
  LabelConnectedFaces(m, C, sizes, label);
  EXPECT_EQ(label, 9u);
  const ComponentSizes expected = {{2, 8}, {2, 9}, {1, 7}};
  EXPECT_EQ(sizes, expected);
  EXPECT_EQ(temp[C[1]], temp[C[2]]);
  EXPECT_NE(temp[C[2]], temp[C[3]]);  // the squares share only a vertex

  ComponentSizes none;
  LabelConnectedFaces(m, {}, none, label);
  EXPECT_EQ(label, 9u);
  EXPECT_TRUE(none.empty());
}

TEST(SelectFacingPatch, TakesTheLargestPatchWithinTheCone) {
  HeadMesh m = Pieces();
  std::vector<uint32_t> L = {42};
  SelectFacingPatch(m, Vector(1, 0, 0), Transform(CGAL::IDENTITY), L);  // nothing faces +x
  EXPECT_EQ(L, std::vector<uint32_t>{42});
  // Both squares face +z: the larger one (faces 2, 3) is chosen.
  SelectFacingPatch(m, Vector(0, 0.2, 0.98), Transform(CGAL::IDENTITY), L);
  EXPECT_EQ(L, (std::vector<uint32_t>{42, 2, 3}));
  auto cc = FaceLabels(m, "f:cc");
  EXPECT_EQ(cc[FaceIndex(2)], 5u);
  EXPECT_EQ(cc[FaceIndex(0)], 0u);
}

TEST(MapFacesToSourceIndices, ExactCornersOnly) {
  HeadMesh m = Pieces();
  // Source: the first square as one quad, a stray triangle, the second square's triangles.
  std::vector<Point> points;
  for (auto v : m.vertices()) points.push_back(m.point(v));
  const std::vector<std::vector<int>> polygons = {{0, 1, 2, 3}, {7, 8, 9}, {2, 4, 5}, {2, 5, 6}};
  std::string text;
  MapFacesToSourceIndices(m, points, polygons, {1, 3, 3, 0, 4}, text);
  EXPECT_EQ(text, R"({"faces":[0,3,3,0,1]})");

  for (auto& p : points) p = Point(p.x() + 1e-9, p.y(), p.z());  // rounded differently
  MapFacesToSourceIndices(m, points, polygons, {1, 3}, text);
  EXPECT_EQ(text, R"({"faces":null})");
}

}  // namespace
}  // namespace straighten_head
