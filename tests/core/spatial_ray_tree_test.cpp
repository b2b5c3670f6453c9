// Triangle ray tree: build structure, ray casts and nearest surface points.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <map>
#include <random>
#include <algorithm>
#include <tuple>
#include <utility>
#include <vector>

#include "core/mesh/mesh.h"
#include "core/base/core_settings.h"
#include "core/spatial/mesh_ray_tree.h"
#include "core/mesh/primitive_shapes.h"
#include "test_meshes.h"

using core::Mesh;
using core::MeshRayTree;
using V3 = core::Vector3d;

namespace {

Mesh Triangles(std::initializer_list<V3> corners) {
  Mesh m;
  int i = 0;
  for (const V3& c : corners) {
    m.AddVertex(c);
    if (++i % 3 == 0) m.AddFace(i - 3, i - 2, i - 1);
  }
  return m;
}

// A closed, bumpy surface of many faces (a perturbed UV sphere).
Mesh BumpySphere(int slices, int stacks, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> bump(0.9, 1.1);
  Mesh m;
  m.AddVertex(0, 0, 1);
  for (int i = 1; i < stacks; ++i) {
    const double th = M_PI * i / stacks;
    for (int j = 0; j < slices; ++j) {
      const double ph = 2 * M_PI * j / slices;
      const double r = bump(rng);
      m.AddVertex(r * std::sin(th) * std::cos(ph), r * std::sin(th) * std::sin(ph), r * std::cos(th));
    }
  }
  m.AddVertex(0, 0, -1);
  const int south = 1 + (stacks - 1) * slices;
  for (int j = 0; j < slices; ++j) m.AddFace(0, 1 + j, 1 + (j + 1) % slices);
  for (int i = 0; i < stacks - 2; ++i)
    for (int j = 0; j < slices; ++j) {
      const int a = 1 + i * slices + j, b = 1 + i * slices + (j + 1) % slices;
      const int c = a + slices, d = b + slices;
      m.AddFace(a, c, d);
      m.AddFace(a, d, b);
    }
  for (int j = 0; j < slices; ++j) {
    const int a = 1 + (stacks - 2) * slices + j, b = 1 + (stacks - 2) * slices + (j + 1) % slices;
    m.AddFace(a, south, b);
  }
  return m;
}

// Nearest accepted hit by testing every face: the reference for the tree.
bool BruteFirst(const MeshRayTree& tree, const V3& o, const V3& d, double tol, double& best) {
  best = DBL_MAX;
  bool hit = false;
  // The unit direction formed as the casts form it, so distances agree bit for bit.
  const V3 u = d / d.Length();
  for (std::size_t f = 0; f < tree.GetMesh().GetFaceCount(); ++f) {
    double t;
    if (tree.IntersectFace(static_cast<int32_t>(f), o, u, t) && t > tol && t < best) {
      best = t;
      hit = true;
    }
  }
  return hit;
}

}  // namespace

TEST(SpatialRayTreeBuild, NodeLayoutOfWorkedExamples) {
  struct Case {
    const char* name;
    Mesh mesh;
    std::size_t nodes;
    std::size_t leafFaces;
    int32_t maxDepth;
  };
  std::vector<Case> cases;
  cases.push_back({"empty", Mesh(), 1, 0, 0});
  cases.push_back({"one triangle", Triangles({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}), 1, 0, 8});
  cases.push_back({"two apart",
                   Triangles({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {5, 0, 0}, {6, 0, 0}, {5, 1, 0}}),
                   3, 0, 9});
  cases.push_back({"two identical",
                   Triangles({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}}),
                   19, 2, 9});
  cases.push_back({"unit cube", test_meshes::UnitCube(), 27, 12, 13});
  for (const Case& c : cases) {
    MeshRayTree tree;
    tree.Build(c.mesh);
    EXPECT_EQ(tree.GetNodes().size(), c.nodes) << c.name;
    EXPECT_EQ(tree.GetLeafFaces().size(), c.leafFaces) << c.name;
    EXPECT_EQ(tree.GetMaxDepth(), c.maxDepth) << c.name;
  }
}

// A plain build that clips every straddling face's box and sorts its events
// afresh at each node, as the tree's layout is defined; the tree under test
// must give the same nodes and leaf lists.
struct ReferenceBuild {
  struct Ev {
    double pos;
    int axis, type, face;
    bool operator<(const Ev& o) const {
      return std::tie(pos, axis, type, face) < std::tie(o.pos, o.axis, o.type, o.face);
    }
  };
  struct Box {
    double lo[3], hi[3];
  };
  std::vector<Box> faceBox;
  int maxDepth = 0;
  std::vector<std::tuple<int32_t, double, int32_t>> nodes;  // flags, split, leaf value
  std::vector<int32_t> leafFaces;

  static void Add(int f, const Box& b, std::vector<Ev>& out) {
    for (int a = 0; a < 3; ++a) {
      if (b.lo[a] == b.hi[a]) {
        out.push_back({b.lo[a], a, 1, f});
      } else {
        out.push_back({b.lo[a], a, 2, f});
        out.push_back({b.hi[a], a, 0, f});
      }
    }
  }
  void Leaf(const std::vector<int>& faces) {
    const int n = static_cast<int>(faces.size());
    int32_t value = n == 0 ? 0 : n == 1 ? faces[0] : static_cast<int32_t>(leafFaces.size());
    if (n >= 2) leafFaces.insert(leafFaces.end(), faces.begin(), faces.end());
    nodes.emplace_back(n * 4 + 3, 0.0, value);
  }
  void Split(std::vector<Ev> ev, std::vector<int> faces, Box box, int depth) {
    const int n = static_cast<int>(faces.size());
    if (n <= 1 || depth >= maxDepth) return Leaf(faces);
    const double* m = box.lo;
    const double* M = box.hi;
    const double d2 = m[0] * m[0] + m[1] * m[1] + m[2] * m[2] + M[0] * M[0] + M[1] * M[1] + M[2] * M[2] -
                      2.0 * (m[0] * M[0] + m[1] * M[1] + m[2] * M[2]);
    const double dx = M[0] - m[0], dy = M[1] - m[1], dz = M[2] - m[2];
    const double inv = 1.0 / (dx * dx + dy * dy + dz * dz);
    double bestCost = DBL_MAX, bestPos = 0;
    int bestSide = 0, bestAxis = 0;
    int nl[3] = {0, 0, 0}, nr[3] = {n, n, n};
    for (std::size_t i = 0; i < ev.size();) {
      const int k = ev[i].axis;
      const double p = ev[i].pos;
      int cnt[3] = {0, 0, 0};
      for (int t = 0; t < 3; ++t)
        while (i < ev.size() && ev[i].axis == k && ev[i].pos == p && ev[i].type == t) ++cnt[t], ++i;
      nr[k] -= cnt[0] + cnt[1];
      const double q = d2 - (M[k] - m[k]) * (M[k] - m[k]);
      const double pb = ((p - m[k]) * (p - m[k]) + q) * inv, pa = ((p - M[k]) * (p - M[k]) + q) * inv;
      auto cost = [&](int a, int b) { return 1 + ((a == 0 || b == 0) ? 0.8 : 1.0) * 80 * (pb * a + pa * b); };
      const double cb = cost(nl[k] + cnt[1], nr[k]), ca = cost(nl[k], nr[k] + cnt[1]);
      const int side = ca <= cb ? 1 : 0;
      const double c = side ? ca : cb;
      if (c < bestCost) bestCost = c, bestPos = p, bestSide = side, bestAxis = k;
      nl[k] += cnt[1] + cnt[2];
    }
    if (bestCost > n * 80.0) return Leaf(faces);
    std::map<int, int> sideOf;
    for (int f : faces) sideOf[f] = 2;
    for (const Ev& e : ev) {
      if (e.axis != bestAxis) continue;
      if (e.type == 0 && e.pos <= bestPos) sideOf[e.face] = 0;
      if (e.type == 2 && e.pos >= bestPos) sideOf[e.face] = 1;
      if (e.type == 1) sideOf[e.face] = e.pos < bestPos ? 0 : e.pos > bestPos ? 1 : bestSide;
    }
    Box below = box, above = box;
    below.hi[bestAxis] = above.lo[bestAxis] = bestPos;
    std::vector<Ev> evB, evA;
    std::vector<int> fB, fA;
    for (const Ev& e : ev) {
      if (sideOf[e.face] == 0) evB.push_back(e);
      if (sideOf[e.face] == 1) evA.push_back(e);
    }
    for (int f : faces) {
      if (sideOf[f] == 0) fB.push_back(f);
      if (sideOf[f] == 1) fA.push_back(f);
    }
    for (int f : faces) {
      if (sideOf[f] != 2) continue;
      fB.push_back(f);
      fA.push_back(f);
      Box lb, rb;
      for (int a = 0; a < 3; ++a) {
        lb.lo[a] = std::max(faceBox[f].lo[a], below.lo[a]);
        lb.hi[a] = std::min(faceBox[f].hi[a], below.hi[a]);
        rb.lo[a] = std::max(faceBox[f].lo[a], above.lo[a]);
        rb.hi[a] = std::min(faceBox[f].hi[a], above.hi[a]);
      }
      Add(f, lb, evB);
      Add(f, rb, evA);
    }
    std::sort(evB.begin(), evB.end());
    std::sort(evA.begin(), evA.end());
    const std::size_t i = nodes.size();
    nodes.emplace_back(bestAxis, bestPos, 0);
    Split(std::move(evB), std::move(fB), below, depth + 1);
    std::get<0>(nodes[i]) |= static_cast<int32_t>(nodes.size()) * 4;
    Split(std::move(evA), std::move(fA), above, depth + 1);
  }
  explicit ReferenceBuild(const Mesh& mesh) {
    const std::size_t n = mesh.GetFaceCount();
    maxDepth = static_cast<int>(std::lround(8.0 + 1.3 * std::log2(static_cast<double>(n))));
    Box root{{DBL_MAX, DBL_MAX, DBL_MAX}, {-DBL_MAX, -DBL_MAX, -DBL_MAX}};
    std::vector<Ev> ev;
    std::vector<int> faces;
    for (std::size_t f = 0; f < n; ++f) {
      Box b{{DBL_MAX, DBL_MAX, DBL_MAX}, {-DBL_MAX, -DBL_MAX, -DBL_MAX}};
      for (int c = 0; c < 3; ++c) {
        const V3& v = mesh.GetVertices()[mesh.GetFaces()[3 * f + c]];
        for (int a = 0; a < 3; ++a) {
          b.lo[a] = std::min(b.lo[a], v[a]);
          b.hi[a] = std::max(b.hi[a], v[a]);
        }
      }
      for (int a = 0; a < 3; ++a) {
        root.lo[a] = std::min(root.lo[a], b.lo[a]);
        root.hi[a] = std::max(root.hi[a], b.hi[a]);
      }
      faceBox.push_back(b);
      faces.push_back(static_cast<int>(f));
    }
    for (std::size_t f = 0; f < n; ++f) Add(static_cast<int>(f), faceBox[f], ev);
    std::sort(ev.begin(), ev.end());
    Split(std::move(ev), std::move(faces), root, 0);
  }
};

TEST(SpatialRayTreeBuild, MatchesAPlainBuildThatReSortsClippedEvents) {
  // A bumpy sphere with loose triangles that straddle many planes, flat
  // axis-aligned faces and repeated triangles.
  Mesh mesh = BumpySphere(40, 24, 7);
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> u(-1.2, 1.2), near(-0.2, 0.2);
  for (int i = 0; i < 300; ++i) {
    const int b = mesh.GetVertexCount();
    const V3 c(u(rng), u(rng), u(rng));
    for (int j = 0; j < 3; ++j) {
      const double x = c.x + near(rng), y = c.y + near(rng), z = c.z + near(rng);
      mesh.AddVertex(x, y, i % 3 == 0 ? c.z : z);  // every third one flat in z
    }
    mesh.AddFace(b, b + 1, b + 2);
    if (i % 7 == 0) mesh.AddFace(b, b + 1, b + 2);
  }
  MeshRayTree tree;
  tree.Build(mesh);
  const ReferenceBuild ref(mesh);
  const auto& nodes = tree.GetNodes();
  ASSERT_EQ(nodes.size(), ref.nodes.size());
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    ASSERT_EQ(nodes[i].flags, std::get<0>(ref.nodes[i])) << i;
    if (nodes[i].IsLeaf())
      ASSERT_EQ(nodes[i].value.index, std::get<2>(ref.nodes[i])) << i;
    else
      ASSERT_EQ(nodes[i].value.split, std::get<1>(ref.nodes[i])) << i;
  }
  EXPECT_EQ(tree.GetLeafFaces(), ref.leafFaces);
}

TEST(SpatialRayTreeBuild, SingleFaceLeafAndSplitFlags) {
  MeshRayTree one;
  one.Build(Triangles({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}));
  EXPECT_EQ(one.GetNodes()[0].value.index, 0);
  EXPECT_EQ(one.GetNodes()[0].flags, 7);

  MeshRayTree two;
  two.Build(Triangles({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {5, 0, 0}, {6, 0, 0}, {5, 1, 0}}));
  const auto& n = two.GetNodes();
  EXPECT_EQ(n[0].flags, 8);  // axis x, above child 2
  EXPECT_DOUBLE_EQ(n[0].value.split, 1.0);
  EXPECT_EQ(n[1].value.index, 0);
  EXPECT_EQ(n[2].value.index, 1);

  // The cube is a chain of x = 0 splits with empty flat below children.
  MeshRayTree cube;
  cube.Build(test_meshes::UnitCube());
  for (int i = 0; i < 13; ++i) {
    const auto& node = cube.GetNodes()[2 * i];
    EXPECT_EQ(node.Axis(), 0);
    EXPECT_EQ(node.value.split, 0.0);
    EXPECT_EQ(node.AboveChild(), 2 * i + 2);
    EXPECT_EQ(cube.GetNodes()[2 * i + 1].flags, 3);
  }
}

TEST(SpatialRayTreeBuild, RebuildAfterClearKeepsComputedDepth) {
  MeshRayTree tree;
  tree.Build(test_meshes::UnitCube());
  EXPECT_EQ(tree.GetMaxDepth(), 13);
  tree.Clear();
  EXPECT_TRUE(tree.Empty());
  tree.Build(test_meshes::Grid(20));  // 800 faces would compute 21
  EXPECT_EQ(tree.GetMaxDepth(), 13);
  double t;
  EXPECT_TRUE(tree.RayCast({3.3, 4.6, 1}, {0, 0, -1}, t, 0.0));
  EXPECT_DOUBLE_EQ(t, 1.0);
}

TEST(SpatialRayTreeCast, CubeVerticalRays) {
  MeshRayTree tree;
  tree.Build(test_meshes::UnitCube());
  std::vector<double> d;
  std::vector<int32_t> f;
  ASSERT_TRUE(tree.RayCastAll({0.5, 0.5, -1}, {0, 0, 1}, d, f, 0.0));
  ASSERT_EQ(d.size(), 4u);
  EXPECT_EQ(std::count(d.begin(), d.end(), 1.0), 2);
  EXPECT_EQ(std::count(d.begin(), d.end(), 2.0), 2);
  // Leaf order: the faces come in ascending index within the one leaf.
  EXPECT_TRUE(std::is_sorted(f.begin(), f.end()));

  ASSERT_TRUE(tree.RayCastAll({0.25, 0.5, -1}, {0, 0, 7}, d, f, 0.0));
  ASSERT_EQ(d.size(), 2u);
  std::sort(d.begin(), d.end());
  EXPECT_DOUBLE_EQ(d[0], 1.0);
  EXPECT_DOUBLE_EQ(d[1], 2.0);

  // The edge tie: the first tested face wins, an equal distance never replaces it.
  double t;
  int32_t face = -1;
  ASSERT_TRUE(tree.RayCastFirst({0.5, 0.5, -1}, {0, 0, 1}, t, face, 0.0));
  EXPECT_DOUBLE_EQ(t, 1.0);
  EXPECT_EQ(face, 0);
  ASSERT_TRUE(tree.RayCastFarthest({0.5, 0.5, -1}, {0, 0, 1}, t, face, 0.0));
  EXPECT_DOUBLE_EQ(t, 2.0);
}

TEST(SpatialRayTreeCast, AcceptanceRulesAndMisses) {
  MeshRayTree tree;
  tree.Build(Triangles({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}));
  double t = 123;
  int32_t face = -7;
  std::vector<double> d;
  std::vector<int32_t> f;

  // Parallel to the plane (even inside it): never hit.
  EXPECT_FALSE(tree.RayCastAll({-1, 0.2, 0}, {1, 0, 0}, d, f, -1.0));
  // Starting on the surface with tolerance 2^-23: the face is skipped.
  EXPECT_FALSE(tree.RayCast({0.2, 0.2, 0}, {0, 0, 1}, t, 1.1920928955078125e-07));
  EXPECT_EQ(t, DBL_MAX);
  // Hits behind the origin are seen only in visited leaves: inside the cube
  // every face lies in the one leaf the ray starts in.
  MeshRayTree cube;
  cube.Build(test_meshes::UnitCube());
  EXPECT_TRUE(cube.RayCast({0.2, 0.3, 0.0005}, {0, 0, 1}, t, -0.001));
  EXPECT_NEAR(t, -0.0005, 1e-15);
  // RayCastDistances: every hit ahead, and perhaps the bottom behind.
  EXPECT_TRUE(cube.RayCastDistances({0.2, 0.3, 0.5}, {0, 0, 1}, d, f));
  ASSERT_GE(d.size(), 1u);
  EXPECT_DOUBLE_EQ(d.back(), 0.5);
  for (double t : d) EXPECT_TRUE(t == 0.5 || t == -0.5);
  // RayCastAllAlt accepts (-1e-6, max]: the bottom at exactly -1e-6 is out.
  EXPECT_TRUE(cube.RayCastAllAlt({0.2, 0.3, 1e-6}, {0, 0, 1}, d, f, 10));
  ASSERT_EQ(d.size(), 1u);
  EXPECT_GT(d[0], 0.99);
  // No hit: the start values stay and the face is untouched.
  EXPECT_FALSE(tree.RayCastFirst({5, 5, 1}, {0, 0, -1}, t, face, 0.0));
  EXPECT_EQ(t, DBL_MAX);
  EXPECT_EQ(face, -7);
  EXPECT_FALSE(tree.RayCastFarthest({5, 5, 1}, {0, 0, -1}, t, face, 0.0));
  EXPECT_EQ(t, 2.2250738585072014e-308);
  // A zero direction is no ray, but the distance has been reset.
  t = 5;
  EXPECT_FALSE(tree.RayCast({0.2, 0.2, 1}, {0, 0, 0}, t, 0.0));
  EXPECT_EQ(t, DBL_MAX);
  // RayCastAllAlt includes its maximum distance.
  EXPECT_TRUE(tree.RayCastAllAlt({0.2, 0.2, 1}, {0, 0, -1}, d, f, 1.0));
  EXPECT_FALSE(tree.RayCastAllAlt({0.2, 0.2, 1}, {0, 0, -1}, d, f, 0.999));
  EXPECT_TRUE(d.empty() && f.empty());

  MeshRayTree empty;
  t = 42;
  EXPECT_FALSE(empty.RayCast({0, 0, 0}, {0, 0, 1}, t, 0.0));
  EXPECT_EQ(t, 42);  // a tree without nodes leaves the distance alone
}

TEST(SpatialRayTreeCast, MatchesBruteForceOnRandomRays) {
  // The larger mesh is built with parallel subtrees.
  for (auto [slices, stacks, rays] : {std::tuple{40, 25, 2000}, std::tuple{170, 80, 300}}) {
    const Mesh m = BumpySphere(slices, stacks, 7);
    MeshRayTree tree;
    tree.Build(m);
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> u(-1.5, 1.5);
    int hits = 0;
    for (int i = 0; i < rays; ++i) {
      const V3 o(u(rng), u(rng), u(rng));
      const V3 d(u(rng), u(rng), u(rng));
      double t, ref;
      const bool got = tree.RayCast(o, d, t, 1e-9);
      const bool want = BruteFirst(tree, o, d, 1e-9, ref);
      ASSERT_EQ(got, want) << i;
      if (got) {
        ++hits;
        EXPECT_DOUBLE_EQ(t, ref);
      }
      std::vector<double> all;
      std::vector<int32_t> faces;
      tree.RayCastAll(o, d, all, faces, 1e-9);
      if (got) {
        EXPECT_DOUBLE_EQ(*std::min_element(all.begin(), all.end()), ref);
      }
    }
    EXPECT_GT(hits, rays / 7);
  }
}

TEST(SpatialRayTreeCast, FindLowestHitFallsBackToGroundPlane) {
  MeshRayTree tree;
  tree.Build(Triangles({{0, 0, 0.5}, {1, 0, 0.5}, {0, 1, 0.5}}));
  std::vector<V3> hits, lower, dirs;
  hits.push_back({9, 9, 9});  // the lists are appended to
  tree.FindLowestHit({0.2, 0.2, 0}, {0, 0, 1}, {0, 0}, hits, lower, dirs);
  ASSERT_EQ(hits.size(), 3u);  // a face listed twice is handled twice
  EXPECT_DOUBLE_EQ(hits[1].z, 0.5);
  EXPECT_EQ(lower[0], V3(0.2, 0.2, 0.0));
  EXPECT_EQ(dirs[0], V3(0, 0, -1));
}

TEST(SpatialRayTreeNearest, TriangleRegions) {
  MeshRayTree tree;
  tree.Build(Triangles({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}));
  struct Case {
    V3 point, closest;
    double squared;
  } cases[] = {
      {{1, 0, 0}, {1, 0, 0}, 0},
      {{2, -1, 0}, {1, 0, 0}, 2},
      {{0.5, -1, 0}, {0.5, 0, 0}, 1},
      {{-1, -1, 0}, {0, 0, 0}, 2},
      {{1, 1, 0}, {0.5, 0.5, 0}, 0.5},
  };
  for (const Case& c : cases) {
    V3 cp;
    EXPECT_NEAR(tree.FaceDistance(0, c.point, cp), c.squared, 1e-6);
    EXPECT_NEAR((cp - c.closest).Length(), 0, 1e-6);
  }
  V3 cp;
  int32_t face = -1;
  EXPECT_NEAR(tree.Nearest({0.2, 0.2, 1}, cp, face), 1.0, 1e-7);
  EXPECT_EQ(cp, V3(0.20000000298023224, 0.20000000298023224, 0));
  EXPECT_EQ(face, 0);

  // A face with no area still measures to its edges.
  MeshRayTree flat;
  flat.Build(Triangles({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}));
  EXPECT_DOUBLE_EQ(flat.Nearest({1.5, 1, 0}, cp), 1.0);
  EXPECT_EQ(cp, V3(1.5, 0, 0));

  MeshRayTree empty;
  EXPECT_EQ(empty.Nearest({1, 1, 1}, cp), 0.0);
  MeshRayTree noFaces;
  noFaces.Build(Mesh());
  EXPECT_DOUBLE_EQ(noFaces.Nearest({1, 1, 1}, cp), std::sqrt(DBL_MAX));
}

TEST(SpatialRayTreeNearest, MatchesBruteForceAndFacesNearAppends) {
  const Mesh m = BumpySphere(30, 20, 3);
  MeshRayTree tree;
  tree.Build(m);
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> u(-2, 2);
  for (int i = 0; i < 300; ++i) {
    const V3 p(u(rng), u(rng), u(rng));
    double best = DBL_MAX;
    V3 cp;
    for (std::size_t f = 0; f < m.GetFaceCount(); ++f)
      best = std::min(best, tree.FaceDistance(static_cast<int32_t>(f), p, cp));
    int32_t face;
    EXPECT_NEAR(tree.Nearest(p, cp, face), std::sqrt(best), 1e-12);
    V3 fc;
    EXPECT_NEAR(tree.FaceDistance(face, p, fc), best, 1e-12);
  }
  std::vector<int32_t> list;
  V3 cp;
  tree.FacesNear({0, 0, 3}, cp, list);
  const std::size_t first = list.size();
  ASSERT_GE(first, 1u);
  tree.FacesNear({0, 0, 3}, cp, list);
  EXPECT_EQ(list.size(), 2 * first);
}

TEST(SpatialRayTreeCast, FirstHitIsTheMinimumOfAllHitsThroughVerticesAndEdges) {
  // Rays aimed exactly at vertices and edge points of a sphere whose rings lie
  // in split planes: the hit point sits on a plane shared by several leaves.
  // Also plain random rays on a bumpy sphere, and a few tolerances.
  struct Case {
    Mesh mesh;
    double tolerance;
  };
  Mesh sphere;
  core::MakeSphereMesh(V3(0, 0, 0), 1.0, sphere, 48, 32);
  Mesh shifted;
  core::MakeSphereMesh(V3(3.25, -1.5, 0.125), 2.0, shifted, 61, 40);
  const Case cases[] = {{sphere, 1e-9}, {sphere, 0.0}, {sphere, -1e-3}, {shifted, 1e-9},
                        {BumpySphere(60, 40, 3), 2e-23}};
  for (const Case& c : cases) {
    MeshRayTree tree;
    tree.Build(c.mesh);
    const auto& verts = c.mesh.GetVertices();
    const auto& faces = c.mesh.GetFaces();
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> u(-1.0, 1.0), w(0.0, 1.0);
    std::uniform_int_distribution<std::size_t> pickFace(0, c.mesh.GetFaceCount() - 1);
    const V3 centre = (tree.GetRootBox().min + tree.GetRootBox().max) * 0.5;
    int mismatches = 0;
    for (int i = 0; i < 6000; ++i) {
      const std::size_t f = pickFace(rng);
      const V3& a = verts[faces[3 * f]];
      const V3& b = verts[faces[3 * f + 1]];
      V3 target;
      switch (i % 3) {
        case 0: target = a; break;                        // a vertex
        case 1: target = a + (b - a) * w(rng); break;     // an edge point
        default: target = centre + V3(u(rng), u(rng), u(rng)); break;
      }
      // Axis-aligned directions now and then: they run inside split planes.
      V3 d(u(rng), u(rng), u(rng));
      if (i % 7 == 0) d = V3(0, 0, i % 2 ? 1 : -1);
      if (i % 11 == 0) d = V3(i % 2 ? 1 : -1, 0, 0);
      const V3 o = target - d * (3.0 + 4.0 * w(rng));
      std::vector<double> all;
      std::vector<int32_t> allFaces;
      const bool anyAll = tree.RayCastAll(o, d, all, allFaces, c.tolerance);
      double t = 0;
      int32_t face = -1;
      const bool got = tree.RayCastFirst(o, d, t, face, c.tolerance);
      // Forward casts consider every face; a ray running inside a split plane
      // may pass leaves that the traversal of RayCastAll does not visit.
      double ref = 0;
      if (c.tolerance >= 0) {
        ASSERT_EQ(got, BruteFirst(tree, o, d, c.tolerance, ref)) << i;
        if (got) {
          EXPECT_EQ(t, ref) << i;
        }
      } else {
        ASSERT_EQ(got, anyAll) << i;
      }
      if (!got || !anyAll) continue;
      const std::size_t best = std::min_element(all.begin(), all.end()) - all.begin();
      // Faces tied at the nearest distance: the first hit's is one of them.
      bool tied = false;
      for (std::size_t j = 0; j < all.size(); ++j) tied |= all[j] == t && allFaces[j] == face;
      if (t > all[best] || !tied) ++mismatches;
      double plain = 0;
      EXPECT_TRUE(tree.RayCast(o, d, plain, c.tolerance));
      EXPECT_EQ(plain, t);
    }
    EXPECT_EQ(mismatches, 0);
  }
}

namespace {

// The casts' traversal written out over the tree's own node array (depth
// first, below child next, empty leaves included), as the node layout
// defines it: every hit of every visited leaf, in visiting order.
void ReferenceHits(const MeshRayTree& tree, const V3& o, const V3& dir, std::vector<double>& ts,
                   std::vector<int32_t>& fs) {
  ts.clear();
  fs.clear();
  const auto& nodes = tree.GetNodes();
  if (nodes.empty()) return;
  const double len = dir.Length();
  if (!(len >= 2.220446049250313e-16)) return;
  const V3 d = dir / len;
  bool parallel[3];
  double inv[3];
  for (int k = 0; k < 3; ++k) {
    parallel[k] = std::fabs(d[k]) < 2.220446049250313e-16;
    inv[k] = parallel[k] ? 0.0 : 1.0 / d[k];
  }
  const auto& box = tree.GetRootBox();
  double start = 0, end = DBL_MAX;
  for (int k = 0; k < 3; ++k) {
    if (parallel[k]) continue;
    double t0 = (box.min[k] - o[k]) * inv[k], t1 = (box.max[k] - o[k]) * inv[k];
    if (t0 > t1) std::swap(t0, t1);
    if (t0 > start) start = t0;
    if (t1 < end) end = t1;
    if (start > end) return;
  }
  struct Task {
    int32_t node;
    double tNear, tFar;
  };
  std::vector<Task> stack{{0, start, end}};
  while (!stack.empty()) {
    const Task task = stack.back();
    stack.pop_back();
    const auto& node = nodes[static_cast<std::size_t>(task.node)];
    if (node.IsLeaf()) {
      for (int32_t j = 0; j < node.FaceCount(); ++j) {
        const int32_t f = node.FaceCount() == 1 ? node.value.index : tree.GetLeafFaces()[node.value.index + j];
        double t;
        if (tree.IntersectFace(f, o, d, t)) {
          ts.push_back(t);
          fs.push_back(f);
        }
      }
      continue;
    }
    const int k = node.Axis();
    const double s = node.value.split;
    const double tPlane = parallel[k] ? DBL_MAX : (s - o[k]) * inv[k];
    const bool belowFirst = o[k] < s || (o[k] == s && d[k] <= 0);
    const int32_t first = belowFirst ? task.node + 1 : node.AboveChild();
    const int32_t second = belowFirst ? node.AboveChild() : task.node + 1;
    if (tPlane > task.tFar || tPlane <= 0) {
      stack.push_back({first, task.tNear, task.tFar});
    } else if (tPlane < task.tNear) {
      stack.push_back({second, task.tNear, task.tFar});
    } else {
      stack.push_back({second, tPlane, task.tFar});
      stack.push_back({first, task.tNear, tPlane});
    }
  }
}

}  // namespace

TEST(SpatialRayTreeCast, HitsComeInTheNodeLayoutsTraversalOrder) {
  // The tree's casts walk their own compact copy of it; every hit, its
  // distance and its place in the list must be those of the traversal over
  // the node array. Random rays, rays through vertices, axis-parallel rays.
  Mesh sphere;
  core::MakeSphereMesh(V3(0, 0, 0), 1.0, sphere, 40, 24);
  for (const Mesh& m : {BumpySphere(50, 30, 9), sphere, test_meshes::UnitCube()}) {
    MeshRayTree tree;
    tree.Build(m);
    std::mt19937 rng(29);
    std::uniform_real_distribution<double> u(-1.5, 1.5);
    std::uniform_int_distribution<std::size_t> pick(0, m.GetVertexCount() - 1);
    int differing = 0, hits = 0;
    for (int i = 0; i < 3000; ++i) {
      V3 d(u(rng), u(rng), u(rng));
      if (i % 5 == 0) d = V3(0, i % 2 ? 1.0 : -1.0, 0);
      const V3 o = i % 3 == 0 ? m.GetVertices()[pick(rng)] - d * 2.0 : V3(u(rng), u(rng), u(rng));
      std::vector<double> want, got;
      std::vector<int32_t> wantFaces, gotFaces;
      ReferenceHits(tree, o, d, want, wantFaces);
      // A negative tolerance takes the tree's walk for every hit.
      tree.RayCastAll(o, d, got, gotFaces, -DBL_MAX);
      if (got != want || gotFaces != wantFaces) ++differing;
      hits += !got.empty();
    }
    EXPECT_EQ(differing, 0);
    EXPECT_GT(hits, 300);
  }
}

namespace {

// Several shells: a cube, a cube inside it, two nested spheres, and a flat
// grid of squares lying in one plane, plus a face with a corner that is not a
// number (never hit, and must not upset the boxes around its neighbours).
Mesh AwkwardScene() {
  Mesh scene = test_meshes::Box({-2, -2, -2}, {2, 2, 2});
  scene.Append(test_meshes::UnitCube());
  Mesh ball;
  core::MakeSphereMesh(V3(0.5, 0.5, 0.5), 1.5, ball, 24, 16);
  scene.Append(ball);
  core::MakeSphereMesh(V3(0.25, 0.5, 0.5), 0.25, ball, 12, 8);
  scene.Append(ball);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      const double x = -1.5 + 0.75 * i, y = -1.5 + 0.75 * j, z = -1.75;
      scene.Append(Triangles({V3(x, y, z), V3(x + 0.75, y, z), V3(x + 0.75, y + 0.75, z),
                              V3(x, y, z), V3(x + 0.75, y + 0.75, z), V3(x, y + 0.75, z)}));
    }
  scene.Append(Triangles({V3(std::nan(""), 0.5, 0.5), V3(0.25, 0.25, 0.75), V3(0.75, 0.25, 0.25)}));
  return scene;
}

// Rays through vertices and edge points, grazing faces within their planes,
// parallel to the axes (inside split planes), and starting inside shells, on
// vertices and on faces. Call in order with i = 0, 1, ... on one generator.
void AwkwardRay(const Mesh& scene, int i, std::mt19937& rng, V3& o, V3& d) {
  const auto& verts = scene.GetVertices();
  const auto& faces = scene.GetFaces();
  std::uniform_real_distribution<double> u(-1.0, 1.0), w(0.0, 1.0);
  std::uniform_int_distribution<std::size_t> pickFace(0, scene.GetFaceCount() - 1);
  const V3 axes[] = {V3(1, 0, 0), V3(-1, 0, 0), V3(0, 1, 0), V3(0, -1, 0), V3(0, 0, 1), V3(0, 0, -1)};
  const std::size_t f = pickFace(rng);
  const V3& a = verts[faces[3 * f]];
  const V3& b = verts[faces[3 * f + 1]];
  const V3& c = verts[faces[3 * f + 2]];
  V3 target;
  switch (i % 4) {
    case 0: target = a; break;
    case 1: target = (a + b) * 0.5; break;
    case 2: target = a + (b - a) * w(rng); break;
    default: target = V3(u(rng), u(rng), u(rng)) * 2.5; break;
  }
  d = V3(u(rng), u(rng), u(rng));
  switch ((i / 4) % 6) {
    case 0: d = axes[i % 6]; o = target - d * 5.0; break;  // parallel to faces
    case 1: d = (b - a) + (c - a) * (i % 3 == 0 ? 0.0 : 1e-12); o = target - d * 3.0; break;  // grazing
    case 2: o = target; break;                                // from a vertex or face point
    case 3: o = V3(0.5, 0.5, 0.5) + V3(u(rng), u(rng), u(rng)) * 0.1; d = target - o; break;  // inside
    case 4: d = axes[i % 6]; o = target; break;
    default: o = target - d * 4.0; break;
  }
}

}  // namespace

TEST(SpatialRayTreeCast, FirstHitMatchesEveryFaceOnAwkwardRays) {
  const Mesh scene = AwkwardScene();
  MeshRayTree tree;
  tree.Build(scene);
  std::mt19937 rng(41);
  int hits = 0, ties = 0;
  for (int i = 0; i < 20000; ++i) {
    V3 o, d;
    AwkwardRay(scene, i, rng, o, d);
    const double tol = i % 5 == 0 ? 0.0 : 1e-9;
    double t = 0, ref;
    int32_t face = -1;
    const bool got = tree.RayCastFirst(o, d, t, face, tol);
    const bool want = BruteFirst(tree, o, d, tol, ref);
    ASSERT_EQ(got, want) << i;
    if (!got) continue;
    ++hits;
    ASSERT_EQ(t, ref) << i;
    // The face is one of those at the nearest distance; when several share
    // it, the choice is the tree traversal's (the first of them it meets).
    std::vector<int32_t> tied;
    const V3 unit = d / d.Length();
    for (std::size_t g = 0; g < scene.GetFaceCount(); ++g) {
      double tg;
      if (tree.IntersectFace(static_cast<int32_t>(g), o, unit, tg) && tg == ref)
        tied.push_back(static_cast<int32_t>(g));
    }
    ASSERT_FALSE(tied.empty());
    if (tied.size() == 1) {
      EXPECT_EQ(face, tied[0]) << i;
    } else {
      ++ties;
      EXPECT_NE(std::find(tied.begin(), tied.end(), face), tied.end()) << i;
      std::vector<double> all;
      std::vector<int32_t> allFaces;
      ReferenceHits(tree, o, d, all, allFaces);
      const auto first = std::find(all.begin(), all.end(), ref);
      if (first != all.end()) {
        EXPECT_EQ(face, allFaces[first - all.begin()]) << i;
      }
    }
  }
  EXPECT_GT(hits, 15000);
  EXPECT_GT(ties, 100);
}

TEST(SpatialRayTreeCast, EveryHitCastsMatchEveryFaceOnAwkwardRays) {
  // Each every-hit cast against a loop over all faces with the same triangle
  // test: the same hits, front to back, each face once, faces meeting at a
  // shared edge or vertex each listed.
  const Mesh scene = AwkwardScene();
  MeshRayTree tree;
  tree.Build(scene);
  std::mt19937 rng(41);
  using Hits = std::vector<std::pair<double, int32_t>>;
  auto lists = [](const std::vector<double>& ts, const std::vector<int32_t>& fs) {
    Hits h;
    for (std::size_t j = 0; j < ts.size() && j < fs.size(); ++j) h.emplace_back(ts[j], fs[j]);
    EXPECT_EQ(ts.size(), fs.size());
    return h;
  };
  int shared = 0;
  for (int i = 0; i < 20000; ++i) {
    V3 o, d;
    AwkwardRay(scene, i, rng, o, d);
    Hits every;
    const V3 unit = d / d.Length();
    for (std::size_t g = 0; g < scene.GetFaceCount(); ++g) {
      double t;
      if (tree.IntersectFace(static_cast<int32_t>(g), o, unit, t) && !std::isnan(t))
        every.emplace_back(t, static_cast<int32_t>(g));
    }
    std::sort(every.begin(), every.end());
    auto within = [&](double lo, double hi, bool closedHi) {
      Hits h;
      for (const auto& e : every)
        if (e.first > lo && (closedHi ? e.first <= hi : e.first < hi)) h.push_back(e);
      return h;
    };
    std::vector<double> ts;
    std::vector<int32_t> fs;
    for (const double tol : {0.0, 1e-9, 0.5}) {
      const Hits want = within(tol, DBL_MAX, true);
      ASSERT_EQ(tree.RayCastAll(o, d, ts, fs, tol), !want.empty()) << i;
      ASSERT_EQ(lists(ts, fs), want) << i << " tolerance " << tol;
      double far = 0;
      int32_t face = -1;
      ASSERT_EQ(tree.RayCastFarthest(o, d, far, face, tol), !want.empty()) << i;
      if (!want.empty()) {
        const auto last = std::lower_bound(want.begin(), want.end(), std::pair{want.back().first, -1});
        EXPECT_EQ(far, last->first) << i;
        EXPECT_EQ(face, last->second) << i;
      }
      for (std::size_t j = 1; j < want.size(); ++j) shared += want[j].first == want[j - 1].first;
    }
    for (const double maxDistance : {2.5, DBL_MAX}) {
      const Hits want = within(-1e-06, maxDistance, true);
      ASSERT_EQ(tree.RayCastAllAlt(o, d, ts, fs, maxDistance), !want.empty()) << i;
      ASSERT_EQ(lists(ts, fs), want) << i << " max " << maxDistance;
    }
    // Every hit ahead of the origin, and nothing but true hits (some behind).
    tree.RayCastDistances(o, d, ts, fs);
    const Hits got = lists(ts, fs);
    ASSERT_TRUE(std::is_sorted(got.begin(), got.end())) << i;
    ASSERT_TRUE(std::includes(every.begin(), every.end(), got.begin(), got.end())) << i;
    const Hits ahead = within(0.0, DBL_MAX, true);
    ASSERT_TRUE(std::includes(got.begin(), got.end(), ahead.begin(), ahead.end())) << i;
  }
  EXPECT_GT(shared, 1000);
}

TEST(SpatialRayTreeCast, HitsAreTheSameForATreeBuiltOnOneThread) {
  const Mesh m = BumpySphere(170, 80, 13);
  MeshRayTree many, one;
  many.Build(m);
  const int saved = core::SetMaxParallelism(1);
  one.Build(m);
  core::SetMaxParallelism(saved);
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> u(-1.2, 1.2);
  for (int i = 0; i < 3000; ++i) {
    const V3 o(u(rng), u(rng), u(rng)), d(u(rng), u(rng), u(rng));
    double t1 = 0, t2 = 0;
    int32_t f1 = -1, f2 = -1;
    ASSERT_EQ(many.RayCastFirst(o, d, t1, f1, 1e-9), one.RayCastFirst(o, d, t2, f2, 1e-9));
    EXPECT_EQ(t1, t2);
    EXPECT_EQ(f1, f2);
    std::vector<double> a1, a2;
    std::vector<int32_t> g1, g2;
    many.RayCastAll(o, d, a1, g1, 1e-9);
    one.RayCastAll(o, d, a2, g2, 1e-9);
    EXPECT_EQ(a1, a2);
    EXPECT_EQ(g1, g2);
  }
}
