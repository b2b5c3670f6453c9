// The codec library's corner table build stands in for Draco's own while Draco
// encodes: Draco's calls must reach it, and every table it builds must equal the
// one Draco's own definitions build, or the Edgebreaker output would change.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <draco/mesh/corner_table.h>

#include "libs/meshcodec/draco_own.h"
#include "meshcodec/codec_bindings.h"
#include "meshcodec/face_lists.h"

namespace {

using namespace codec_test;

constexpr const char *kOpposite = "_ZN5draco11CornerTable22ComputeOppositeCornersEPi";
constexpr const char *kBreak = "_ZN5draco11CornerTable21BreakNonManifoldEdgesEv";
constexpr const char *kVertexCorners = "_ZN5draco11CornerTable20ComputeVertexCornersEi";

// The steps as the member functions they are: `this` comes first.
struct Steps {
  bool (*opposite)(draco::CornerTable *, int *) = nullptr;
  bool (*break_edges)(draco::CornerTable *) = nullptr;
  bool (*vertex_corners)(draco::CornerTable *, int) = nullptr;
};

template <typename Fn>
void Look(void *handle, const char *symbol, Fn *fn) {
  *fn = reinterpret_cast<Fn>(dlsym(handle, symbol));
}

Steps StepsFrom(void *handle) {
  Steps s;
  Look(handle, kOpposite, &s.opposite);
  Look(handle, kBreak, &s.break_edges);
  Look(handle, kVertexCorners, &s.vertex_corners);
  return s;
}

// Draco's own definitions, looked up inside the loaded Draco library itself.
Steps DracoOwnSteps() {
  Steps s;
  s.opposite = reinterpret_cast<decltype(s.opposite)>(draco_sl::DracoOwnDefinition(kOpposite));
  s.break_edges = reinterpret_cast<decltype(s.break_edges)>(draco_sl::DracoOwnDefinition(kBreak));
  s.vertex_corners = reinterpret_cast<decltype(s.vertex_corners)>(draco_sl::DracoOwnDefinition(kVertexCorners));
  return s;
}

struct Built {
  bool opposite_ok, break_ok, vertex_ok;
  int num_vertices_found;
  std::unique_ptr<draco::CornerTable> table;
};

// Loads the faces the way Init does and runs the three steps in Init's order.
Built Build(const Faces &faces, const Steps &steps) {
  Built b{};
  b.table = std::make_unique<draco::CornerTable>();
  b.table->Reset(static_cast<int>(faces.size()));
  for (size_t f = 0; f < faces.size(); ++f) {
    for (int k = 0; k < 3; ++k) {
      b.table->MapCornerToVertex(draco::CornerIndex(static_cast<uint32_t>(3 * f + k)), draco::VertexIndex(faces[f][k]));
    }
  }
  b.num_vertices_found = -1;
  b.opposite_ok = steps.opposite(b.table.get(), &b.num_vertices_found);
  b.break_ok = steps.break_edges(b.table.get());
  b.vertex_ok = steps.vertex_corners(b.table.get(), b.num_vertices_found);
  return b;
}

void ExpectSameTable(const Built &want, const Built &got, const std::string &name) {
  EXPECT_EQ(got.opposite_ok, want.opposite_ok) << name;
  EXPECT_EQ(got.break_ok, want.break_ok) << name;
  EXPECT_EQ(got.vertex_ok, want.vertex_ok) << name;
  EXPECT_EQ(got.num_vertices_found, want.num_vertices_found) << name;
  const draco::CornerTable &a = *want.table, &b = *got.table;
  ASSERT_EQ(b.num_corners(), a.num_corners()) << name;
  ASSERT_EQ(b.num_vertices(), a.num_vertices()) << name;
  EXPECT_EQ(b.NumOriginalVertices(), a.NumOriginalVertices()) << name;
  EXPECT_EQ(b.NumNewVertices(), a.NumNewVertices()) << name;
  EXPECT_EQ(b.NumDegeneratedFaces(), a.NumDegeneratedFaces()) << name;
  EXPECT_EQ(b.NumIsolatedVertices(), a.NumIsolatedVertices()) << name;
  int wrong_corners = 0, wrong_vertices = 0;
  for (draco::CornerIndex c(0); c < static_cast<uint32_t>(a.num_corners()); ++c) {
    if (b.Opposite(c) != a.Opposite(c) || b.Vertex(c) != a.Vertex(c)) ++wrong_corners;
  }
  for (draco::VertexIndex v(0); v < static_cast<uint32_t>(a.num_vertices()); ++v) {
    if (b.LeftMostCorner(v) != a.LeftMostCorner(v) || b.VertexParent(v) != a.VertexParent(v) ||
        b.IsOnBoundary(v) != a.IsOnBoundary(v)) {
      ++wrong_vertices;
    }
  }
  EXPECT_EQ(wrong_corners, 0) << name;
  EXPECT_EQ(wrong_vertices, 0) << name;
}

// Closed cone: apex, base ring of `segments`, base centre.
Faces Cone(uint32_t apex, uint32_t first, uint32_t segments, bool flip) {
  Faces f;
  const uint32_t centre = first + segments;
  for (uint32_t s = 0; s < segments; ++s) {
    const uint32_t a = first + s, b = first + (s + 1) % segments;
    f.push_back(flip ? Face{apex, b, a} : Face{apex, a, b});
    f.push_back(flip ? Face{centre, a, b} : Face{centre, b, a});
  }
  return f;
}

TEST(CornerTableBuild, DracoCallsReachTheCodecLibrarysDefinitions) {
  const Steps own = DracoOwnSteps();
  const Steps used = StepsFrom(RTLD_DEFAULT);
  ASSERT_TRUE(own.opposite && own.break_edges && own.vertex_corners);
  ASSERT_TRUE(used.opposite && used.break_edges && used.vertex_corners);
  for (void *fn : {reinterpret_cast<void *>(used.opposite), reinterpret_cast<void *>(used.break_edges),
                   reinterpret_cast<void *>(used.vertex_corners)}) {
    EXPECT_NE(LibraryOf(fn).find("meshcodec"), std::string::npos) << LibraryOf(fn);
  }
  EXPECT_NE(reinterpret_cast<void *>(used.opposite), reinterpret_cast<void *>(own.opposite));
}

// The tool binary resolves libdraco's calls of the three steps to this library.
TEST(CornerTableBuild, SupportToolBindsTheCodecLibrarysDefinitions) {
  codec_test::ExpectSupportToolBindsToCodecLibrary({kOpposite, kBreak, kVertexCorners});
}

TEST(CornerTableBuild, EqualsDracosOwnOnEveryShape) {
  const Steps own = DracoOwnSteps();
  const Steps ours = StepsFrom(RTLD_DEFAULT);
  ASSERT_TRUE(own.opposite && own.break_edges && own.vertex_corners);
  ASSERT_TRUE(ours.opposite && ours.break_edges && ours.vertex_corners);

  Faces holed = Sphere(12, 16);
  holed.erase(holed.begin() + 40, holed.begin() + 43);
  Faces flipped = Sphere(8, 10);
  std::swap(flipped[17][1], flipped[17][2]);
  Faces degenerate = Sphere(6, 8);
  degenerate.push_back({3, 3, 5});
  degenerate.insert(degenerate.begin() + 5, Face{7, 9, 7});
  degenerate.push_back({4, 4, 4});
  // Fans around edge 0-1: three faces, then four, consistently and mixed.
  const Faces three_on_edge = {{0, 1, 2}, {1, 0, 3}, {0, 1, 4}};
  const Faces four_on_edge = {{0, 1, 2}, {1, 0, 3}, {0, 1, 4}, {1, 0, 5}, {2, 1, 6}, {3, 0, 6}};
  const Faces four_mixed = {{0, 1, 2}, {0, 1, 3}, {1, 0, 4}, {1, 0, 5}, {1, 0, 2}};
  // A face and its mirror, and a face given twice.
  const Faces mirrored = {{0, 1, 2}, {1, 0, 2}, {0, 2, 3}, {0, 1, 2}};
  // The fan around vertex 0 passes neighbour 1 twice (1, 2, 3, 1, 4).
  const Faces folded_fan = {{0, 1, 2}, {0, 2, 3}, {0, 3, 1}, {0, 1, 4}, {0, 4, 5}};
  Faces unused = Sphere(5, 6, 20);
  unused.push_back({200, 201, 202});
  // Large meshes take the parallel paths; one fold or a touching pair sends
  // them to the order-dependent ones.
  Faces big_sphere = Sphere(200, 300);
  Faces big_folded = big_sphere;
  big_folded.push_back({0, 1, 5});
  big_folded.push_back({1, 0, 7});
  big_folded.push_back({0, 1, 9});
  const Faces twin_cones = Join(Cone(0, 1, 12, false), Cone(0, 14, 12, true));

  const struct Case {
    const char *name;
    Faces faces;
  } cases[] = {
      {"no faces", {}},
      {"one face", {{0, 1, 2}}},
      {"closed sphere", Sphere(10, 14)},
      {"several shells", Shuffled(Join(Join(Sphere(4, 5), Sphere(6, 7, 27)), Sphere(3, 9, 71)), 3)},
      {"a hole", holed},
      {"edge shared by three faces", three_on_edge},
      {"edge shared by four faces", four_on_edge},
      {"inconsistently oriented faces on one edge", four_mixed},
      {"flipped face", flipped},
      {"mirrored and repeated faces", mirrored},
      {"folded fan", folded_fan},
      {"two cones tip to tip", twin_cones},
      {"degenerate faces", degenerate},
      {"only degenerate faces", {{0, 0, 1}, {2, 3, 3}}},
      {"isolated and unused vertices", unused},
      {"large sphere", Shuffled(big_sphere, 5)},
      {"large sphere with a three-face edge", big_folded},
      {"support-like pieces", SupportLike(4000)},
      {"small random soup", RandomSoup(60, 9, 1)},
      {"large random soup, dense", RandomSoup(200000, 3000, 2)},
      {"large random soup, sparse", RandomSoup(100000, 250000, 4)},
  };
  for (const Case &c : cases) {
    const Built want = Build(c.faces, own);
    const Built got = Build(c.faces, ours);
    ExpectSameTable(want, got, c.name);
  }

  // Init (Draco's own, whose calls reach ours) gives the same table too.
  draco::IndexTypeVector<draco::FaceIndex, draco::CornerTable::FaceType> faces;
  for (const Face &f : twin_cones) {
    faces.push_back({{draco::VertexIndex(f[0]), draco::VertexIndex(f[1]), draco::VertexIndex(f[2])}});
  }
  const Built want = Build(twin_cones, own);
  Built via_init{true, true, true, want.num_vertices_found, draco::CornerTable::Create(faces)};
  ASSERT_NE(via_init.table, nullptr);
  ExpectSameTable(want, via_init, "Create");
}

// Tables whose links are mutual but not what pairing leaves (links across
// vertices, inside a face, on degenerate faces, to the corner itself): the
// edge sweep and the vertex-corner step must still match Draco's own.
TEST(CornerTableBuild, LaterStepsEqualDracosOwnOnArbitraryMutualLinks) {
  const Steps own = DracoOwnSteps();
  const Steps ours = StepsFrom(RTLD_DEFAULT);
  ASSERT_TRUE(own.break_edges && own.vertex_corners && ours.break_edges && ours.vertex_corners);
  struct Case {
    const char *name;
    Faces faces;
    uint32_t links;  // random mutual links added after pairing
  };
  Faces with_degenerate = Sphere(6, 9);
  with_degenerate.push_back({2, 2, 8});
  const Case cases[] = {
      {"sphere, a few stray links", Sphere(8, 12), 3},
      {"sphere with degenerate faces, many stray links", with_degenerate, 40},
      {"large sphere, one stray link", Sphere(120, 200), 1},
      {"random soup, stray links", RandomSoup(3000, 400, 9), 200},
  };
  for (const Case &c : cases) {
    auto build = [&](const Steps &steps) {
      Built b{};
      b.table = std::make_unique<draco::CornerTable>();
      b.table->Reset(static_cast<int>(c.faces.size()));
      uint32_t max_vertex = 0;
      for (size_t f = 0; f < c.faces.size(); ++f) {
        for (int k = 0; k < 3; ++k) {
          b.table->MapCornerToVertex(draco::CornerIndex(static_cast<uint32_t>(3 * f + k)),
                                     draco::VertexIndex(c.faces[f][k]));
          max_vertex = std::max(max_vertex, c.faces[f][k]);
        }
      }
      // Pairing as Draco's own leaves it, then links rewired at random, each
      // rewiring cutting the old partners of both corners so links stay mutual.
      own.opposite(b.table.get(), &b.num_vertices_found);
      b.opposite_ok = true;
      draco::CornerTable &t = *b.table;
      std::mt19937 pick(5);
      for (uint32_t i = 0; i < c.links; ++i) {
        const draco::CornerIndex x(static_cast<uint32_t>(pick() % t.num_corners()));
        const draco::CornerIndex y(static_cast<uint32_t>(pick() % t.num_corners()));
        for (draco::CornerIndex z : {x, y}) {
          const draco::CornerIndex partner = t.Opposite(z);
          if (partner != draco::kInvalidCornerIndex) t.SetOppositeCorner(partner, draco::kInvalidCornerIndex);
          t.SetOppositeCorner(z, draco::kInvalidCornerIndex);
        }
        t.SetOppositeCorners(x, y);
      }
      b.break_ok = steps.break_edges(&t);
      b.vertex_ok = steps.vertex_corners(&t, static_cast<int>(max_vertex + 1));
      return b;
    };
    ExpectSameTable(build(own), build(ours), c.name);
  }
}

}  // namespace
