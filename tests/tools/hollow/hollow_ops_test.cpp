// The hollowing algorithms: grid fill and iso-surface, wall offset, model
// hollowing.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>
#include <unistd.h>

#include "core/base/core_settings.h"
#include "core/geometry/iso_grid.h"
#include "tests/tools/hollow/hollow_fixtures.h"
#include "tools/hollow/ops/mesh_offset.h"
#include "tools/hollow/ops/model_hollow.h"
#include "tools/model_ops/mesh/mesh_pieces.h"
#include "tools/model_ops/mesh/merge_duplicate_vertices.h"
#include "tools/model_ops/mesh/mesh_solid_check.h"

namespace {

using namespace hollow_fixtures;
using hollow_ops::MeshOffset;
using hollow_ops::ModelHollow;

const std::vector<double> kIdentity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

void ToMatrices(const std::vector<double>& v, const std::vector<std::int32_t>& t, V3& V, F3& F) {
  V.resize(v.size() / 3, 3);
  for (Eigen::Index r = 0; r < V.rows(); ++r) V.row(r) << v[3 * r], v[3 * r + 1], v[3 * r + 2];
  F.resize(t.size() / 3, 3);
  for (Eigen::Index r = 0; r < F.rows(); ++r) F.row(r) << t[3 * r], t[3 * r + 1], t[3 * r + 2];
}

TEST(IsoGrid, GridRuleAndRefusals) {
  core::IsoGrid g;
  ASSERT_TRUE(core::MakeIsoGrid({0, 0, 0}, {20, 10, 0}, 50, 1 << 20, g));
  EXPECT_EQ(g.nx, 50);
  EXPECT_EQ(g.ny, 26);  // ceil(48 * 10 / 20) + 2
  EXPECT_EQ(g.nz, 2);
  EXPECT_DOUBLE_EQ(g.cell, 20.0 / 47);
  EXPECT_NEAR(g.origin[0], -g.cell, 1e-12);  // one cell beyond the box
  for (int density : {0, 1, 2, 3}) EXPECT_FALSE(core::MakeIsoGrid({0, 0, 0}, {1, 1, 1}, density, 1 << 20, g));
  EXPECT_FALSE(core::MakeIsoGrid({0, 0, 0}, {0, 0, 0}, 50, 1 << 20, g));
  EXPECT_FALSE(core::MakeIsoGrid({0, 0, 0}, {1, 1, 1}, 300, 1000, g));  // beyond the cap
  EXPECT_FALSE(core::MakeIsoGrid({0, 0, 0}, {std::numeric_limits<double>::infinity(), 1, 1}, 50, 1 << 20, g));
}

TEST(IsoGrid, ScanOrderFill) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<double> f = {nan, 2, nan, nan, -1, nan};
  core::FloodFillScanOrder(f, 9);
  EXPECT_EQ(f, (std::vector<double>{2, 2, 2, 2, -1, -1}));
  std::vector<double> none = {nan, nan};
  core::FloodFillScanOrder(none, 9);
  EXPECT_EQ(none, (std::vector<double>{9, 9}));
}

// Random inside/outside samples with an outside boundary: whatever the
// ambiguous configurations, the surface is closed, manifold and faces out.
TEST(IsoGrid, RandomSignGridsGiveClosedOrientedSurfaces) {
  std::mt19937 rng(7);
  for (int trial = 0; trial < 20; ++trial) {
    core::IsoGrid g;
    g.nx = 6 + trial % 3;
    g.ny = 7;
    g.nz = 5 + trial % 2;
    g.cell = 0.5;
    std::vector<double> field(static_cast<std::size_t>(g.PointCount()));
    std::uniform_real_distribution<double> value(-1, 1);
    for (int z = 0; z < g.nz; ++z)
      for (int y = 0; y < g.ny; ++y)
        for (int x = 0; x < g.nx; ++x) {
          const bool edge = x == 0 || y == 0 || z == 0 || x == g.nx - 1 || y == g.ny - 1 || z == g.nz - 1;
          double v = value(rng);
          if (trial % 4 == 0 && !edge) v = std::round(v);  // samples exactly on the iso-value
          field[x + g.nx * (y + g.ny * z)] = edge ? 1.0 : v;
        }
    std::vector<double> verts;
    std::vector<std::int32_t> tris;
    core::ExtractIsoSurface(g, field, 0.0, verts, tris);
    V3 V;
    F3 F;
    ToMatrices(verts, tris, V, F);
    ASSERT_GT(F.rows(), 0);
    EXPECT_TRUE(ClosedOriented(F)) << "trial " << trial;
    EXPECT_GT(SignedVolume(V, F), 0) << "trial " << trial;
  }
}

// Marching cubes on random samples (every ambiguous face and cube occurs)
// with an outside boundary: closed, every directed edge once and once
// reversed, facing out; and on a sphere's distance field the sphere's volume,
// with about two triangles per cut cube (the six-tetrahedra split gives six).
TEST(IsoGrid, MarchingCubesOnRandomGridsAndASphere) {
  std::mt19937 rng(11);
  for (int trial = 0; trial < 60; ++trial) {
    core::IsoGrid g;
    g.nx = 6 + trial % 3;
    g.ny = 7;
    g.nz = 5 + trial % 2;
    g.cell = 0.5;
    std::vector<double> field(static_cast<std::size_t>(g.PointCount()));
    std::uniform_real_distribution<double> value(-1, 1);
    for (int z = 0; z < g.nz; ++z)
      for (int y = 0; y < g.ny; ++y)
        for (int x = 0; x < g.nx; ++x) {
          const bool edge = x == 0 || y == 0 || z == 0 || x == g.nx - 1 || y == g.ny - 1 || z == g.nz - 1;
          field[x + g.nx * (y + g.ny * z)] = edge ? 1.0 : value(rng);
        }
    std::vector<double> verts;
    std::vector<std::int32_t> tris;
    core::ExtractIsoSurface(g, field, 0.0, verts, tris);
    V3 V;
    F3 F;
    ToMatrices(verts, tris, V, F);
    ASSERT_GT(F.rows(), 0);
    EXPECT_TRUE(ClosedOriented(F)) << "trial " << trial;
    EXPECT_GT(SignedVolume(V, F), 0) << "trial " << trial;
  }
  core::IsoGrid g;
  ASSERT_TRUE(core::MakeIsoGrid({{-10, -10, -10}}, {{10, 10, 10}}, 60, 1 << 24, g));
  std::vector<double> field(static_cast<std::size_t>(g.PointCount()));
  for (int z = 0; z < g.nz; ++z)
    for (int y = 0; y < g.ny; ++y)
      for (int x = 0; x < g.nx; ++x) {
        const auto p = g.Point(x, y, z);
        field[x + g.nx * (y + g.ny * std::size_t(z))] = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]) - 8;
      }
  std::size_t cut = 0;
  for (int z = 0; z + 1 < g.nz; ++z)
    for (int y = 0; y + 1 < g.ny; ++y)
      for (int x = 0; x + 1 < g.nx; ++x) {
        int inside = 0;
        for (int c = 0; c < 8; ++c)
          inside += field[(x + (c & 1)) + g.nx * ((y + ((c >> 1) & 1)) + g.ny * std::size_t(z + (c >> 2)))] < 0;
        cut += inside > 0 && inside < 8;
      }
  std::vector<double> verts;
  std::vector<std::int32_t> tris;
  core::ExtractIsoSurface(g, field, 0.0, verts, tris);
  V3 V;
  F3 F;
  ToMatrices(verts, tris, V, F);
  EXPECT_TRUE(ClosedOriented(F));
  const double sphere = 4.0 / 3.0 * M_PI * 512;
  EXPECT_NEAR(SignedVolume(V, F), sphere, 0.005 * sphere);
  EXPECT_LT(static_cast<std::size_t>(F.rows()), 5 * cut / 2);
}

// Slabs of layers joined give exactly the mesh of one scan through all of
// them: random samples (ambiguous faces and cubes, samples on the iso-value,
// centre vertices beside a slab's bottom plane) and a grid whose surface
// leaves whole slabs empty.
TEST(IsoGrid, SlabsGiveTheSingleScanMesh) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> value(-1, 1);
  for (int trial = 0; trial < 24; ++trial) {
    core::IsoGrid g;
    g.nx = 9 + trial % 4;
    g.ny = 8 + trial % 3;
    g.nz = 12 + trial % 5;
    g.cell = 0.5;
    std::vector<double> field(static_cast<std::size_t>(g.PointCount()));
    const bool sparse = trial % 3 == 2;
    for (int z = 0; z < g.nz; ++z)
      for (int y = 0; y < g.ny; ++y)
        for (int x = 0; x < g.nx; ++x) {
          const bool edge = x == 0 || y == 0 || z == 0 || x == g.nx - 1 || y == g.ny - 1 || z == g.nz - 1;
          double v = value(rng);
          if (trial % 4 == 0) v = std::round(v);
          if (sparse && (z < 3 || z > 7)) v = 1;  // slabs without a cut cube
          field[x + g.nx * (y + g.ny * z)] = edge ? 1.0 : v;
        }
    std::vector<double> one_v;
    std::vector<std::int32_t> one_t;
    core::ExtractIsoSurfaceInSlabs(g, field.data(), field.size(), 0.0, g.nz, one_v, one_t);
    ASSERT_FALSE(one_t.empty());
    for (const int layers : {1, 2, 3, core::kIsoSlabLayers}) {
      std::vector<double> v;
      std::vector<std::int32_t> t;
      core::ExtractIsoSurfaceInSlabs(g, field.data(), field.size(), 0.0, layers, v, t);
      ASSERT_TRUE(v == one_v && t == one_t) << "trial " << trial << ", " << layers << " layers a slab";
    }
  }
}

TEST(MeshOffset, SphereWallLiesAtRadiusMinusOffset) {
  V3 V, Vout, Vrev;
  F3 F, Fout, Frev;
  Sphere(10, 48, 24, V, F);
  ASSERT_EQ(MeshOffset(V, F, Vout, Fout, 60, true, 2.0f, 1.0f), 0);
  const double cell = 20.0 / 57;
  ASSERT_GT(Fout.rows(), 0);
  EXPECT_TRUE(ClosedOriented(Fout));
  EXPECT_GT(SignedVolume(Vout, Fout), 0);
  for (Eigen::Index r = 0; r < Vout.rows(); ++r) EXPECT_NEAR(Vout.row(r).norm(), 8.0, cell);
  // Inside-out input: the sign uses |w|, so the wall is the same.
  F3 reversed = F;
  reversed.col(1).swap(reversed.col(2));
  ASSERT_EQ(MeshOffset(V, reversed, Vrev, Frev, 60, true, 2.0f, 1.0f), 0);
  EXPECT_EQ(Frev.rows(), Fout.rows());
  EXPECT_TRUE(ClosedOriented(Frev));
  for (Eigen::Index r = 0; r < Vrev.rows(); ++r) EXPECT_NEAR(Vrev.row(r).norm(), 8.0, cell);
  // Outward: the surface at +offset.
  ASSERT_EQ(MeshOffset(V, F, Vout, Fout, 60, false, 1.0f, 1.0f), 0);
  for (Eigen::Index r = 0; r < Vout.rows(); ++r) EXPECT_NEAR(Vout.row(r).norm(), 11.0, cell);
}

// The wall is the same at any thread count, for a closed part and for an open
// one (whose field is signed per sample by its winding number), and lies at
// the radius less the offset; on a coarse part, and on one of many more faces
// than one chunk of the crossing lists and the edge count holds (the chunks
// of the lower and upper caps list no face on most z lines).
TEST(MeshOffset, SameWallAtAnyThreadCount) {
  struct Case {
    const char* name;
    int slices, stacks, resolution;
    Eigen::Index minFaces;
    std::vector<int> threads;
  };
  const Case cases[] = {{"coarse", 48, 24, 70, 0, {1, 4, 16}},
                        {"fine, over many chunks", 500, 200, 50, 3 * 65536, {1, 16}}};
  const int before = core::GetMaxParallelism();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    V3 closed_v;
    F3 closed_f;
    Sphere(10, c.slices, c.stacks, closed_v, closed_f);
    ASSERT_GT(closed_f.rows(), c.minFaces);
    const F3 open_f = closed_f.topRows(closed_f.rows() - 1);
    for (const bool open : {false, true}) {
      SCOPED_TRACE(open);
      const F3& F = open ? open_f : closed_f;
      V3 first_v;
      F3 first_f;
      for (const int threads : c.threads) {
        core::SetMaxParallelism(threads);
        V3 Vout;
        F3 Fout;
        ASSERT_EQ(MeshOffset(closed_v, F, Vout, Fout, c.resolution, true, 2.0f, 2.0f), 0);
        ASSERT_GT(Fout.rows(), 0);
        EXPECT_TRUE(ClosedOriented(Fout));
        const double tolerance = 20.0 / (c.resolution - 3);
        for (Eigen::Index r = 0; r < Vout.rows(); ++r) ASSERT_NEAR(Vout.row(r).norm(), 8.0, tolerance) << r;
        if (threads == 1) {
          first_v = Vout;
          first_f = Fout;
        } else {
          EXPECT_TRUE(Vout == first_v && Fout == first_f) << threads << " threads";
        }
      }
    }
  }
  core::SetMaxParallelism(before);
}

// Against comparing every pair: ties within the later rows, between a later
// and an earlier row, -0 against +0, and nothing later at all.
TEST(NoEqualRows, MatchesAllPairs) {
  auto brute = [](const V3& V, Eigen::Index distinct) {
    for (Eigen::Index a = 0; a < V.rows(); ++a)
      for (Eigen::Index b = std::max(a + 1, distinct); b < V.rows(); ++b)
        if (V.row(a) == V.row(b)) return false;
    return true;
  };
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> coordinate(-2, 2);
  V3 random(400, 3);
  for (Eigen::Index r = 0; r < random.rows(); ++r)
    random.row(r) << coordinate(rng), coordinate(rng), 0.5 * coordinate(rng);
  F3 no_faces;
  model_ops::MergeDuplicateVertices(random, no_faces, 0.0);
  const Eigen::Index distinct = random.rows();
  struct Case {
    const char* name;
    std::vector<Eigen::RowVector3d> later;
    bool none;
  };
  const Case cases[] = {
      {"nothing later", {}, true},
      {"new points", {{9, 9, 9}, {9, 9, 8}, {-9, 0, 0}}, true},
      {"two later rows alike", {{9, 9, 9}, {1, 1, 1}, {9, 9, 9}}, false},
      {"a later row on an earlier one", {{9, 9, 9}, random.row(distinct / 2)}, false},
      {"on the first earlier row", {random.row(0)}, false},
      {"on the last earlier row", {random.row(distinct - 1)}, false},
      {"-0 meets +0", {{-0.0, 3, 3}, {0.0, 3, 3}}, false},
  };
  for (const Case& c : cases) {
    V3 V(distinct + static_cast<Eigen::Index>(c.later.size()), 3);
    V.topRows(distinct) = random;
    for (std::size_t i = 0; i < c.later.size(); ++i) V.row(distinct + static_cast<Eigen::Index>(i)) = c.later[i];
    EXPECT_EQ(hollow_ops::NoEqualRows(V, distinct), c.none) << c.name;
    EXPECT_EQ(brute(V, distinct), c.none) << c.name;
  }
  // With no row known apart, every pair counts.
  V3 all = random;
  EXPECT_TRUE(hollow_ops::NoEqualRows(all, 0));
  ASSERT_GT(all.rows(), 40);
  all.row(3) = all.row(all.rows() - 1);
  EXPECT_FALSE(hollow_ops::NoEqualRows(all, 0));
}

// Grid lines that run exactly through the cube's edges, corners and face
// diagonals must still see each crossing once: a line counted twice or not
// at all would turn a whole row of the cube's inside out.
TEST(MeshOffset, GridLinesThroughEdgesAndCorners) {
  V3 V, Vout;
  F3 F, Fout;
  Cube(-10, 10, V, F);
  // 23 samples over 22 mm: the grid points sit on whole millimetres.
  ASSERT_EQ(MeshOffset(V, F, Vout, Fout, 23, true, 2.5f, 2.0f), 0);
  EXPECT_TRUE(ClosedOriented(Fout));
  model_ops::IglMesh inner(Vout, Fout);
  EXPECT_EQ(model_ops::SplitConnectedPieces(inner, 0).size(), 1u);
  EXPECT_NEAR(SignedVolume(Vout, Fout), 15.0 * 15 * 15, 0.01 * 15 * 15 * 15);
  for (Eigen::Index r = 0; r < Vout.rows(); ++r) EXPECT_LE(Vout.row(r).cwiseAbs().maxCoeff(), 7.5 + 1e-9);
}

TEST(MeshOffset, Refusals) {
  V3 V, flat, Vout, empty_v;
  F3 F, Fout, empty_f;
  Cube(0, 20, V, F);
  flat = V;
  flat.col(2).setZero();
  struct Case {
    const V3* v;
    int density;
    float offset;
    int code;
  };
  const Case cases[] = {
      {&V, 50, -1.0f, -10}, {&V, 50, std::nanf(""), -10}, {&V, 50, 10.0f, -8}, {&V, 50, 9.99f, 0},
      {&flat, 50, 0.0f, -8}, {&empty_v, 50, 1.0f, -8},    {&V, 0, 2.0f, -11},  {&V, 1, 2.0f, -11},
      {&V, 2, 2.0f, -11},    {&V, 3, 2.0f, -11},          {&V, 4, 2.0f, 0}};
  for (const Case& c : cases) {
    Vout.resize(1, 3);
    Vout.setConstant(5);
    const int code = MeshOffset(*c.v, c.v == &empty_v ? empty_f : F, Vout, Fout, c.density, true, c.offset, 1.0f);
    EXPECT_EQ(code, c.code) << c.density << " " << c.offset;
    if (code != 0) {
      EXPECT_EQ(Vout(0, 0), 5);  // outputs untouched
    }
  }
}

class ModelHollowTest : public ::testing::Test {
 protected:
  void SetUp() override { Cube(-10, 10, V, F); }
  int Run(const std::vector<double>& m, float thickness = 2, float quality = 0.5f) {
    return ModelHollow(V, F, m, hollow_ops::CrystalSettings(), thickness, 1.0f, quality);
  }
  V3 V;
  F3 F;
};

TEST_F(ModelHollowTest, CubeShell) {
  const V3 V0 = V;
  const F3 F0 = F;
  ASSERT_EQ(Run(kIdentity), 0);
  EXPECT_EQ(V.topRows(8), V0);
  EXPECT_EQ(F.topRows(12), F0);
  EXPECT_GE(F.bottomRows(F.rows() - 12).minCoeff(), 8);
  EXPECT_TRUE(ClosedOriented(F));
  const double cell = 20.0 / 47;
  const double volume = SignedVolume(V, F);
  EXPECT_GT(volume, 8000 - std::pow(16 + 2 * cell, 3));
  EXPECT_LT(volume, 8000 - std::pow(16 - 2 * cell, 3));
  // A second pass finds no material deeper than the wall: hollow already.
  const V3 hollowed = V;
  EXPECT_EQ(Run(kIdentity), -9);
  EXPECT_EQ(V, hollowed);
}

TEST_F(ModelHollowTest, PlacementScalesAndMirrorsTheWall) {
  // x doubled: the wall is measured on the placed part, so half as thick in x.
  std::vector<double> stretch = kIdentity;
  stretch[0] = 2;
  stretch[12] = 100;  // translation: not used
  ASSERT_EQ(Run(stretch), 0);
  const auto inner = V.bottomRows(V.rows() - 8);
  const double cell = 40.0 / 47;
  EXPECT_NEAR(inner.col(0).minCoeff(), -9.0, cell / 2);
  EXPECT_NEAR(inner.col(1).minCoeff(), -8.0, cell);
  EXPECT_TRUE(ClosedOriented(F));

  // A mirroring placement keeps the wall facing the cavity.
  SetUp();
  std::vector<double> mirror = kIdentity;
  mirror[0] = -1;
  ASSERT_EQ(Run(mirror), 0);
  EXPECT_TRUE(ClosedOriented(F));
  EXPECT_GT(SignedVolume(V, F), 0);
  EXPECT_LT(SignedVolume(V, F), 8000);
}

TEST_F(ModelHollowTest, CheckedSettingsLeaveTheMeshUntouched) {
  std::vector<double> zero_axis = kIdentity, not_finite = kIdentity;
  zero_axis[5] = 0;
  not_finite[2] = std::nan("");
  struct Case {
    std::vector<double> matrix;
    float thickness, quality;
    int code;
  };
  const Case cases[] = {
      {std::vector<double>(12, 1.0), 0, 5, -12},
      {zero_axis, 2, 0.5f, -12},
      {not_finite, 2, 0.5f, -12},
      {kIdentity, 0, 5, -10},
      {kIdentity, 2, 3.0001f, -11},
      {kIdentity, 2, -0.01f, -11},
      {kIdentity, 2, std::nanf(""), -11},
      {kIdentity, 2, 0, -11},   // density 0: grid too coarse
      {kIdentity, 10, 0.5f, -8},  // half the smallest extent
  };
  for (const Case& c : cases) {
    SetUp();
    const V3 V0 = V;
    EXPECT_EQ(Run(c.matrix, c.thickness, c.quality), c.code);
    EXPECT_EQ(V, V0);
    EXPECT_EQ(F.rows(), 12);
  }
}

// A sphere's cavity is one piece whose wall lies at the thickness within one
// grid cell everywhere, judged by the distance to the sphere (the polygon's
// sag is far below a cell): no loose chips, no thick tongues at the poles.
TEST(ModelHollowSphere, InnerWallAtThicknessWithoutLoosePieces) {
  for (const float quality : {1.0f, 2.0f}) {
    SCOPED_TRACE(quality);
    V3 V;
    F3 F;
    Sphere(25, 160, 80, V, F);
    const Eigen::Index n = V.rows(), m = F.rows();
    ASSERT_EQ(ModelHollow(V, F, kIdentity, hollow_ops::CrystalSettings(), 1.5f, hollow_ops::kWallWindingAccuracy,
                          quality),
              0);
    const double cell = 50.0 / (std::ceil(quality * 100) - 3);
    model_ops::IglMesh inner(V.bottomRows(V.rows() - n), F.bottomRows(F.rows() - m).array() - int(n));
    EXPECT_EQ(model_ops::SplitConnectedPieces(inner, 0).size(), 1u);
    double lo = 1e9, hi = -1e9;
    for (Eigen::Index r = 0; r < inner.V.rows(); ++r) {
      const double depth = 25 - inner.V.row(r).norm();
      lo = std::min(lo, depth);
      hi = std::max(hi, depth);
    }
    EXPECT_GE(lo, 1.5 - cell);
    EXPECT_LE(hi, 1.5 + cell);
  }
}

// A part stored face by face, every corner repeated (as STL holds it), is
// hollowed as the same part with shared corners: the same wall to the bit,
// and an outer surface with one vertex per distinct point that puts every
// corner where the file had it.
TEST(ModelHollowSphere, PartStoredFaceByFaceHollowsAsTheSharedOne) {
  V3 V;
  F3 F;
  Sphere(25, 120, 60, V, F);
  V3 soupV(3 * F.rows(), 3);
  F3 soupF(F.rows(), 3);
  for (Eigen::Index f = 0; f < F.rows(); ++f)
    for (int k = 0; k < 3; ++k) {
      soupV.row(3 * f + k) = V.row(F(f, k));
      soupF(f, k) = static_cast<int>(3 * f + k);
    }
  const V3 given = soupV;
  const Eigen::Index n = V.rows(), m = F.rows();
  ASSERT_EQ(ModelHollow(V, F, kIdentity, hollow_ops::CrystalSettings(), 2.0f, hollow_ops::kWallWindingAccuracy, 1.0f), 0);
  ASSERT_EQ(ModelHollow(soupV, soupF, kIdentity, hollow_ops::CrystalSettings(), 2.0f,
                        hollow_ops::kWallWindingAccuracy, 1.0f),
            0);
  ASSERT_EQ(soupV.rows(), V.rows());
  ASSERT_EQ(soupF.rows(), F.rows());
  EXPECT_TRUE(soupV.bottomRows(V.rows() - n) == V.bottomRows(V.rows() - n));
  EXPECT_TRUE((soupF.bottomRows(F.rows() - m).array() - int(n)).matrix() == (F.bottomRows(F.rows() - m).array() - int(n)).matrix());
  bool corners_kept = true;
  for (Eigen::Index f = 0; f < m; ++f)
    for (int k = 0; k < 3; ++k) corners_kept = corners_kept && soupV.row(soupF(f, k)) == given.row(3 * f + k);
  EXPECT_TRUE(corners_kept);
  EXPECT_TRUE(ClosedOriented(soupF));
}

// Boxes at coarse grid densities, where grid planes fall on the box's faces:
// every inner-wall vertex must lie inside the box and at least half the wall
// from its surface (the exact box distance is the oracle). Densities whose
// cell exceeds the wall are refused instead (-11).
TEST(ModelHollowBoxes, InnerWallStaysInsideAtCoarseDensities) {
  struct Box {
    double x, y, z, wall, low;  // low: the box's low corner in units of its size (0 or -1/2)
  };
  const Box boxes[] = {{20, 20, 20, 2, -0.5}, {40, 40, 4, 1.5, -0.5}, {20, 20, 20, 2, 0},
                       {30, 12, 8, 1, 0},     {23, 23, 23, 2.5, -0.5}};
  int hollowed = 0;
  for (const Box& b : boxes) {
    for (int density = 10; density <= 60; ++density) {
      SCOPED_TRACE(::testing::Message() << b.x << "x" << b.y << "x" << b.z << " at " << b.low << " density "
                                        << density);
      V3 V;
      F3 F;
      Cube(b.low, b.low + 1, V, F);
      V.col(0) *= b.x;
      V.col(1) *= b.y;
      V.col(2) *= b.z;
      const Eigen::Index n = V.rows();
      const float quality = static_cast<float>(density) / 100.0f;
      const int code =
          ModelHollow(V, F, kIdentity, hollow_ops::CrystalSettings(), static_cast<float>(b.wall), 1.0f, quality);
      const double cell = std::max({b.x, b.y, b.z}) / (std::ceil(quality * 100.0f) - 3);
      if (b.wall < cell) {
        EXPECT_EQ(code, -11);
        EXPECT_EQ(V.rows(), n);
        continue;
      }
      // A cavity thinner than two cells may hold no grid point: no cavity is
      // a failure of the grid then, never a thin wall.
      if (code == -11 && std::min({b.x, b.y, b.z}) - 2 * b.wall < 2 * cell) continue;
      EXPECT_EQ(code, 0);
      if (code != 0) continue;
      ++hollowed;
      int outside = 0, near = 0;
      for (Eigen::Index r = n; r < V.rows(); ++r) {
        const double x = V(r, 0) - b.low * b.x, y = V(r, 1) - b.low * b.y, z = V(r, 2) - b.low * b.z;
        const double d = std::min({x, b.x - x, y, b.y - y, z, b.z - z});
        outside += d < 0;
        near += d < 0.5 * b.wall;
      }
      EXPECT_EQ(outside, 0);
      EXPECT_EQ(near, 0);
    }
  }
  EXPECT_GT(hollowed, 100);
}

// A wall the grid cannot resolve, and a solid part in which the grid finds no
// material deeper than the wall, are failures, never "hollow already": only a
// part with a cavity shell can be that.
TEST_F(ModelHollowTest, UnresolvableWallsFail) {
  struct Case {
    const char* name;
    float thickness, quality;
    int code;
  };
  const Case cases[] = {
      {"1e-9 mm at the finest grid", 1e-9f, 3, -11},
      {"0.3 mm below a 0.43 mm cell", 0.3f, 0.5f, -11},
      {"one 20 mm cell", 2, 0.04f, -11},
      {"9.99 mm in a 20 mm cube", 9.99f, 0.5f, -11},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    const V3 V0 = V;
    EXPECT_EQ(Run(kIdentity, c.thickness, c.quality), c.code);
    EXPECT_EQ(V, V0);
    EXPECT_EQ(F.rows(), 12);
  }
  // A wall exactly as thick as a cell is resolved.
  EXPECT_EQ(Run(kIdentity, 20.0f / 47, 0.5f), 0);
}

// A tilted 4 mm plate with a wall of half its thickness: no sample lies
// deeper than the wall, up to rounding, so no cavity piece may be left, let
// alone specks of a fraction of a cell.
TEST(ModelHollowPlate, HalfThicknessWallLeavesNoSpecks) {
  const double tilt = 0.3;
  const std::vector<double> rotate = {1, 0, 0, 0, 0, std::cos(tilt), std::sin(tilt), 0,
                                      0, -std::sin(tilt), std::cos(tilt), 0, 0, 0, 0, 1};
  for (const float wall : {2.0f, 1.99f}) {
    SCOPED_TRACE(wall);
    V3 V;
    F3 F;
    Cube(0, 1, V, F);
    V.col(0) *= 40;
    V.col(1) *= 40;
    V.col(2) *= 4;
    const Eigen::Index n = V.rows(), m = F.rows();
    const int code = ModelHollow(V, F, rotate, hollow_ops::CrystalSettings(), wall, 1.0f, 1.0f);
    if (code == -11) continue;  // nothing left: a solid part with no cavity
    ASSERT_EQ(code, 0);
    const double cell = 41.0 / 97;
    model_ops::IglMesh inner(V.bottomRows(V.rows() - n), F.bottomRows(F.rows() - m).array() - int(n));
    for (const model_ops::IglMesh& piece : model_ops::SplitConnectedPieces(inner, 0)) {
      EXPECT_GE(std::fabs(SignedVolume(piece.V, piece.F)), 2 * cell * cell * cell);
    }
  }
}

// Inputs and lattice settings the hollowing cannot use are refused before
// any work: the open cube would give an open result, the settings a dropped
// lattice or a run of hours.
TEST_F(ModelHollowTest, RefusedInputsAndLatticeSettings) {
  const float nan = std::nanf("");
  struct Case {
    const char* name;
    int drop_faces;  // faces removed from the cube's end
    bool inside_out;
    hollow_ops::CrystalSettings crystal;
    int code;
  };
  hollow_ops::CrystalSettings good;
  good.crystalModel = "no-cell.stl";  // never read: the settings are refused first
  good.crystalDensity = 5;
  good.minCrystalSize = 7;
  good.supportInterval = 5;
  good.supportAngle = 45;
  good.supportMaxSlope = 10;
  good.supportRadius = 0.5f;
  good.supportPeakRadius = 0.2f;
  good.supportPeakLength = 0.3f;
  const auto with = [&](auto change) {
    hollow_ops::CrystalSettings c = good;
    change(c);
    return c;
  };
  const Case cases[] = {
      {"open", 1, false, {}, -7},
      {"inside out", 0, true, {}, -7},
      {"density -5", 0, false, with([](auto& c) { c.crystalDensity = -5; }), -100},
      {"density 1000", 0, false, with([](auto& c) { c.crystalDensity = 1000; }), -100},
      {"size NaN", 0, false, with([&](auto& c) { c.minCrystalSize = nan; }), -100},
      {"interval NaN", 0, false, with([&](auto& c) { c.supportInterval = nan; }), -100},
      {"angle NaN", 0, false, with([&](auto& c) { c.supportAngle = nan; }), -100},
      {"slope NaN", 0, false, with([&](auto& c) { c.supportMaxSlope = nan; }), -100},
      {"radius 0", 0, false, with([](auto& c) { c.supportRadius = 0; }), -100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    F.conservativeResize(F.rows() - c.drop_faces, 3);
    if (c.inside_out) F.col(1).swap(F.col(2));
    const V3 V0 = V;
    const F3 F0 = F;
    EXPECT_EQ(ModelHollow(V, F, kIdentity, c.crystal, 2, 1.0f, 0.5f), c.code);
    EXPECT_EQ(V, V0);
    EXPECT_EQ(F, F0);
  }
}

// The bar lattice on ordinary parts at quality 1: a 23 mm box of 12
// triangles, a 40 mm box and a sphere. The result is one sound solid, every
// point inside the part, and the lattice is joined to the wall: the outer
// surface and one piece holding the wall and the lattice (struts aside).
TEST(ModelHollowLattice, OrdinaryPartsGetAJoinedLattice) {
  const std::string cell = ::testing::TempDir() + "/hollow_bar_cell_parts_" + std::to_string(::getpid()) + ".stl";
  V3 Vc;
  F3 Fc;
  Cube(-0.5, 0.5, Vc, Fc);
  Vc.col(1) *= 0.3;
  Vc.col(2) *= 0.3;
  ASSERT_EQ(ModelConvert::WriteModel(cell, Vc, Fc, "", true, 6, 22, false), 0);
  struct Part {
    const char* name;
    bool sphere;
    double size;
    float interval;
  };
  const Part parts[] = {{"23 mm box", false, 23, 0}, {"40 mm box", false, 40, 5}, {"sphere", true, 20, 0},
                        {"sphere with struts", true, 20, 5}};
  for (const Part& p : parts) {
    SCOPED_TRACE(p.name);
    hollow_ops::CrystalSettings crystal;
    crystal.crystalModel = cell;
    crystal.crystalDensity = 5;
    crystal.minCrystalSize = 3;
    crystal.supportInterval = p.interval;
    crystal.supportAngle = 45;
    crystal.supportMaxSlope = 10;
    crystal.supportRadius = 0.5f;
    crystal.supportPeakRadius = 0.2f;
    crystal.supportPeakLength = 0.3f;
    V3 V;
    F3 F;
    if (p.sphere) {
      Sphere(p.size, 96, 48, V, F);
    } else {
      Cube(-p.size / 2, p.size / 2, V, F);
    }
    const Eigen::Index n = V.rows(), m = F.rows();
    ASSERT_EQ(ModelHollow(V, F, kIdentity, crystal, 2, 1.0f, 1.0f), 0);
    EXPECT_TRUE(model_ops::IsSolidMesh(V, F));
    {
      V3 Vq = V;
      F3 Fq = F;
      EXPECT_TRUE(model_ops::MakeSolidAsWritten(Vq, Fq, 22));
    }
    for (Eigen::Index r = n; r < V.rows(); ++r) {
      const double reach = p.sphere ? V.row(r).norm() : V.row(r).cwiseAbs().maxCoeff();
      EXPECT_LE(reach, (p.sphere ? p.size : p.size / 2) + 1e-6);
    }
    model_ops::IglMesh inner(V.bottomRows(V.rows() - n), F.bottomRows(F.rows() - m).array() - int(n));
    model_ops::MergeDuplicateVertices(inner, 0.0);
    const std::vector<model_ops::IglMesh> pieces = model_ops::SplitConnectedPieces(inner, 0);
    ASSERT_FALSE(pieces.empty());
    // The wall with the lattice, and the struts joined to them, are one piece.
    EXPECT_GT(pieces[0].F.rows(), 1000);
    EXPECT_EQ(pieces.size(), 1u);
  }
}

// A 40 mm cube filled with x bars and propped with struts: the whole result
// must be one sound solid, the struts fused with the lattice and the wall
// they stand on rather than overlapping them (the outer surface and the
// inner one, two pieces).
TEST(ModelHollowLattice, BarsAndStrutsGiveASoundSolid) {
  const std::string cell = ::testing::TempDir() + "/hollow_bar_cell_" + std::to_string(::getpid()) + ".stl";
  V3 V, Vc;
  F3 F, Fc;
  Cube(-0.5, 0.5, Vc, Fc);
  Vc.col(1) *= 0.3;
  Vc.col(2) *= 0.3;
  ASSERT_EQ(ModelConvert::WriteModel(cell, Vc, Fc, "", true, 6, 22, false), 0);
  hollow_ops::CrystalSettings crystal;
  crystal.crystalModel = cell;
  crystal.crystalDensity = 5;
  crystal.minCrystalSize = 7;
  crystal.supportInterval = 5;
  crystal.supportAngle = 45;
  crystal.supportMaxSlope = 10;
  crystal.supportRadius = 0.5f;
  crystal.supportPeakRadius = 0.2f;
  crystal.supportPeakLength = 0.3f;
  Cube(-20, 20, V, F);
  ASSERT_EQ(ModelHollow(V, F, kIdentity, crystal, 2, 1.0f, 0.5f), 0);
  // Welded exactly, and as the file's 22-bit positions give it back: no two
  // shells may share a face.
  model_ops::IglMesh welded(V, F);
  model_ops::MergeDuplicateVertices(welded, 0.0);
  EXPECT_TRUE(ClosedOriented(welded.F));
  EXPECT_GT(SignedVolume(welded.V, welded.F), 0);
  {
    V3 Vq = V;
    F3 Fq = F;
    EXPECT_TRUE(model_ops::MakeSolidAsWritten(Vq, Fq, 22));
  }
  EXPECT_EQ(model_ops::SplitConnectedPieces(welded, 0).size(), 2u);
  // More than the wall and the lattice alone: the struts were built.
  {
    hollow_ops::CrystalSettings bare = crystal;
    bare.supportInterval = 0;
    V3 Vb;
    F3 Fb;
    Cube(-20, 20, Vb, Fb);
    ASSERT_EQ(ModelHollow(Vb, Fb, kIdentity, bare, 2, 1.0f, 0.5f), 0);
    EXPECT_GT(F.rows(), Fb.rows() + 500);
  }

  // A cell without its end faces leaves the bars open: the result is no
  // solid, so the call fails and the part stays as given.
  Fc.conservativeResize(Fc.rows() - 2, 3);  // the faces at x = 0.5
  ASSERT_EQ(ModelConvert::WriteModel(cell, Vc, Fc, "", true, 6, 22, false), 0);
  Cube(-20, 20, V, F);
  const V3 V0 = V;
  const F3 F0 = F;
  EXPECT_EQ(ModelHollow(V, F, kIdentity, crystal, 2, 1.0f, 0.5f), -54);
  EXPECT_EQ(V, V0);
  EXPECT_EQ(F, F0);
}

}  // namespace
