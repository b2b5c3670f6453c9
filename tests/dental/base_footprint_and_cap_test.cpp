// The base operations of the dental code that no tool calls: the older label
// removal that caps the base flat, and the base footprint image.
// Operations no tool calls: scripts/coverage/report.sh runs these tests apart.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/image/image.h"
#include "core/mesh/mesh.h"
#include "core/mesh_checks.h"
#include "core/test_meshes.h"
#include "dental/base_label_removal.h"

namespace {

using mesh_checks::IsClosedManifold;
using mesh_checks::OpenEdges;
using mesh_checks::SignedVolume;

constexpr double kCell = 0.025;  // footprint grid cell (mm)

// A 10 x 10 square with the square [4, 6]^2 around its centre, either as a
// through-hole (a frame of height `h`) or as a pocket `depth` deep engraved
// into the bottom of a block of height `h`. The bottom ring comes first. The
// block has a pyramid roof 3 high so that the bottom stays its largest flat
// region; the frame's top ring ties with the bottom, which comes first.
core::Mesh Holed(double h, double depth) {
  core::Mesh m;
  const double xy[4][2] = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
  const double in[4][2] = {{4, 4}, {6, 4}, {6, 6}, {4, 6}};
  const bool pocket = depth > 0;
  for (const auto& p : xy) m.AddVertex(p[0], p[1], 0);                     // 0..3
  for (const auto& p : in) m.AddVertex(p[0], p[1], 0);                     // 4..7
  for (const auto& p : in) m.AddVertex(p[0], p[1], pocket ? depth : h);    // 8..11
  for (const auto& p : xy) m.AddVertex(p[0], p[1], h);                     // 12..15
  test_meshes::AddFaces(m, {0, 5, 1, 0, 4, 5, 1, 6, 2, 1, 5, 6, 2, 7, 3, 2, 6, 7, 3, 4, 0, 3, 7, 4,
                            4, 9, 5, 4, 8, 9, 5, 10, 6, 5, 9, 10, 6, 11, 7, 6, 10, 11, 7, 8, 4, 7, 11, 8,
                            0, 1, 13, 0, 13, 12, 1, 2, 14, 1, 14, 13, 2, 3, 15, 2, 15, 14, 3, 0, 12, 3, 12, 15});
  if (pocket) {
    m.AddVertex(5, 5, h + 3);  // 16, roof apex
    test_meshes::AddFaces(m, {8, 10, 9, 8, 11, 10, 12, 13, 16, 13, 14, 16, 14, 15, 16, 15, 12, 16});
  } else {
    // Top ring between the outer top corners and the hole's top corners.
    test_meshes::AddFaces(m, {12, 13, 9, 12, 9, 8, 13, 14, 10, 13, 10, 9, 14, 15, 11, 14, 11, 10, 15, 12, 8,
                              15, 8, 11});
  }
  m.ComputeFaceNormals(true, false);
  return m;
}

// The footprint holds the base faces' area in cells and keeps holes open
// (the frame's through-hole and the block's label pocket alike); a separate
// smaller island is dropped first and leaves no mark.
TEST(BaseFootprintAndCap, FootprintFillsTheBaseAndKeepsHoles) {
  struct Case {
    const char* name;
    core::Mesh mesh;
    bool island;
  };
  std::vector<Case> cases;
  cases.push_back({"frame", Holed(1, 0), false});
  cases.push_back({"pocketedBlock", Holed(3, 0.5), false});
  cases.push_back({"frameWithIsland", Holed(1, 0), true});
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t mainFaces = c.mesh.GetFaceCount();
    if (c.island) {
      core::Mesh box = test_meshes::Box({20, 20, 0}, {21, 21, 0.5});
      const int base = static_cast<int>(c.mesh.GetVertexCount());
      for (const auto& v : box.GetVertices()) c.mesh.AddVertex(v);
      const auto& f = box.GetFaces();
      for (size_t i = 0; i < f.size(); i += 3) c.mesh.AddFace(base + f[i], base + f[i + 1], base + f[i + 2]);
      c.mesh.ComputeFaceNormals(true, false);
    }
    core::Image image;
    std::vector<int> faces;
    BaseFootprintOutputs out;
    out.image = &image;
    out.faces = &faces;
    DrawBaseFootprint(c.mesh, out);
    EXPECT_EQ(c.mesh.GetFaceCount(), mainFaces);
    // The bottom ring: eight faces in z = 0 (the island's removal may
    // renumber the faces).
    ASSERT_EQ(faces.size(), 8u);
    for (int f : faces)
      for (int k = 0; k < 3; ++k) EXPECT_EQ(c.mesh.GetVertices()[c.mesh.GetFaces()[3 * f + k]].z, 0.0);
    const double cells = 96.0 / (kCell * kCell);   // 10 x 10 less the 2 x 2 hole
    const double rim = (40.0 + 8.0) / kCell * 2;   // two cells along every outline
    EXPECT_NEAR(image.CountNonZero(), cells, rim);
    // The grid spans the piece's box: its centre cell lies in the hole, a
    // cell halfway between hole and rim in the base.
    const int w = image.GetWidth(), hgt = image.GetHeight();
    ASSERT_GT(w, 0);
    EXPECT_EQ(*image.At(w / 2, hgt / 2), 0);
    EXPECT_NE(*image.At(w / 2, hgt / 4), 0);
  }
  // Without an image the face list alone is filled.
  core::Mesh frame = Holed(1, 0);
  std::vector<int> faces;
  BaseFootprintOutputs only;
  only.faces = &faces;
  DrawBaseFootprint(frame, only);
  EXPECT_EQ(faces.size(), 8u);
}

// The older label removal drops the base faces, keeps the largest piece and
// caps the border flat: a through-hole stays open (the cap is a ring), a
// label pocket is cut away with its walls and the cap closes the block.
TEST(BaseFootprintAndCap, RemoveBaseLabelOneCapsTheLargestPiece) {
  struct Case {
    const char* name;
    core::Mesh mesh;
    double volume;  // closed solid after capping
    double capArea;
  };
  std::vector<Case> cases;
  cases.push_back({"frame", Holed(1, 0), 96.0, 96.0});
  cases.push_back({"pocketedBlock", Holed(3, 0.5), 400.0, 100.0});
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(OpenEdges(c.mesh), 0);
    core::Mesh out;
    core::Image mask;
    ASSERT_TRUE(RemoveMeshBaseLabel1(c.mesh, out, &mask));
    out.RemoveUnreferencedVertices();
    EXPECT_TRUE(IsClosedManifold(out));
    EXPECT_NEAR(SignedVolume(out), c.volume, 1e-6);
    // The cap lies in z = 0 and faces down.
    double area = 0;
    const auto& f = out.GetFaces();
    const auto& v = out.GetVertices();
    for (size_t i = 0; i < f.size(); i += 3) {
      const auto &a = v[f[i]], &b = v[f[i + 1]], &d = v[f[i + 2]];
      if (a.z != 0 || b.z != 0 || d.z != 0) continue;
      area -= ((b.x - a.x) * (d.y - a.y) - (b.y - a.y) * (d.x - a.x)) / 2;
    }
    EXPECT_NEAR(area, c.capArea, 1e-6);
    EXPECT_NEAR(mask.CountNonZero(), c.capArea / (kCell * kCell), (40.0 + 8.0) / kCell * 2);
  }
}

}  // namespace
