// The base-cluster finder's acceptance tests, on a model made of flat plates:
// a large plate high above (the largest region, which the segmentation drops)
// and small upward plates at the base height placed against the sides of the
// model's XY box. Which pairs pass follows from the border-touch rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

#include "core/mesh/mesh.h"
#include "dental/base_face_finder.h"

namespace {

struct Plate {
  double x0, y0;
  int nx, ny;  // cells of 1 x 1
};

// Appends an upward plate at height z; returns its face indices.
std::vector<int> AddPlate(core::Mesh& m, double x0, double y0, int nx, int ny, double cell, double z) {
  const int base = static_cast<int>(m.GetVertices().size());
  for (int j = 0; j <= ny; ++j)
    for (int i = 0; i <= nx; ++i) m.AddVertex(x0 + i * cell, y0 + j * cell, z);
  std::vector<int> faces;
  auto at = [&](int i, int j) { return base + j * (nx + 1) + i; };
  for (int j = 0; j < ny; ++j)
    for (int i = 0; i < nx; ++i) {
      faces.push_back(static_cast<int>(m.GetFaceCount()));
      m.AddFace(at(i, j), at(i + 1, j), at(i + 1, j + 1));
      faces.push_back(static_cast<int>(m.GetFaceCount()));
      m.AddFace(at(i, j), at(i + 1, j + 1), at(i, j + 1));
    }
  return faces;
}

std::set<int> AsSet(const std::vector<int>& v) { return {v.begin(), v.end()}; }

TEST(BaseClusters, AcceptanceByBorderContact) {
  // The model's XY box is 60 x 60: area limit min(700, 0.3 * 3600) = 700,
  // border margin max(1.5, 3) = 3.
  struct Case {
    const char* name;
    std::vector<Plate> plates;  // at z = 0; in accepted cases the first has more faces
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"bothLowY", {{0, 0, 7, 6}, {54, 0, 6, 6}}, true},
      {"lowYAgainstHighX", {{0, 0, 7, 6}, {54, 27, 6, 6}}, true},
      {"lowXAndHighX", {{0, 27, 7, 6}, {54, 20, 6, 6}}, true},
      {"bothOnlyLowX", {{0, 20, 7, 6}, {0, 44, 6, 6}}, false},
      {"noBorderContact", {{20, 20, 7, 6}, {40, 40, 6, 6}}, false},
      {"oneGroupOnly", {{0, 0, 12, 10}}, false},
      {"tooNarrow", {{0, 0, 2, 2}, {54, 0, 6, 10}}, false},  // a 2 x 2 box, 8 faces
      {"tooFewCandidates", {{0, 0, 4, 4}, {54, 0, 4, 4}}, false},  // 64 faces in all
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    core::Mesh mesh;
    AddPlate(mesh, 0, 0, 6, 6, 10.0, 20.0);  // 60 x 60, high above the base
    std::vector<std::vector<int>> plates;
    for (const Plate& p : c.plates) plates.push_back(AddPlate(mesh, p.x0, p.y0, p.nx, p.ny, 1.0, 0.0));
    std::vector<std::vector<int>> out{{-1}};
    BaseFaceFinder finder;
    const bool accepted = finder.ClusterBaseFaces(mesh, out, 0.0);
    EXPECT_EQ(accepted, c.accepted);
    if (!accepted) {
      EXPECT_EQ(out, (std::vector<std::vector<int>>{{-1}}));  // untouched
      continue;
    }
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(AsSet(out[0]), AsSet(plates[0]));
    EXPECT_EQ(AsSet(out[1]), AsSet(plates[1]));
  }
}

// Groups 0 and 1 lie more than 10 apart, group 2 within 10 of both: the
// first pass makes group 2 a member of two clusters, the second merges them,
// so the merged cluster lists group 2's faces twice. Group 3 is the partner.
TEST(BaseClusters, BridgingGroupCountsTwice) {
  core::Mesh mesh;
  AddPlate(mesh, 0, 0, 6, 6, 10.0, 20.0);
  const std::vector<int> g0 = AddPlate(mesh, 0, 0, 4, 4, 1.0, 0.0);     // x 0..4
  const std::vector<int> g1 = AddPlate(mesh, 26, 0, 4, 4, 1.0, 0.0);    // x 26..30
  const std::vector<int> g2 = AddPlate(mesh, 13, 0, 4, 4, 1.0, 0.0);    // x 13..17
  const std::vector<int> g3 = AddPlate(mesh, 54, 30, 6, 6, 1.0, 0.0);   // touches HighX only
  std::vector<std::vector<int>> out;
  BaseFaceFinder finder;
  ASSERT_TRUE(finder.ClusterBaseFaces(mesh, out, 0.0));
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].size(), g0.size() + g1.size() + 2 * g2.size());
  std::multiset<int> expected(g0.begin(), g0.end());
  expected.insert(g1.begin(), g1.end());
  expected.insert(g2.begin(), g2.end());
  expected.insert(g2.begin(), g2.end());
  EXPECT_EQ(std::multiset<int>(out[0].begin(), out[0].end()), expected);
  EXPECT_EQ(AsSet(out[1]), AsSet(g3));
}

}  // namespace
