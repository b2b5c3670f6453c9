// Crystal struts and the cavity lattice.

#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <cmath>

#include "tests/tools/hollow/hollow_fixtures.h"
#include "tools/hollow/ops/crystal_filling.h"
#include "tools/hollow/ops/crystal_support.h"
#include "tools/model_ops/mesh/merge_duplicate_vertices.h"
#include "tools/model_ops/mesh/mesh_solid_check.h"
#include "tools/model_ops/mesh/mesh_pieces.h"
#include "core/geometry/winding_tree.h"

namespace {

using namespace hollow_fixtures;
using model_ops::IglMesh;

Eigen::MatrixXd Normals(const IglMesh& m) {
  Eigen::MatrixXd N(m.F.rows(), 3);
  for (Eigen::Index r = 0; r < m.F.rows(); ++r) {
    const Eigen::RowVector3d a = m.V.row(m.F(r, 0)), b = m.V.row(m.F(r, 1)), c = m.V.row(m.F(r, 2));
    N.row(r) = (b - a).cross(c - a).normalized();
  }
  return N;
}

std::vector<model_ops::WindingTreeHit> Hits(std::initializer_list<float> ts) {
  std::vector<model_ops::WindingTreeHit> hits;
  for (float t : ts) {
    model_ops::WindingTreeHit h;
    h.id = 0;
    h.t = t;
    hits.push_back(h);
  }
  return hits;
}

class StrutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A lattice block below the ceiling point.
    V3 V;
    F3 F;
    Cube(-1, 1, V, F);
    V.col(2) = V.col(2).array() * 2.5 - 7.5;  // z from -10 to -5
    target = IglMesh(V, F);
    normals = Normals(target);
    model_ops::BuildWindingTree(target.V, target.F, 2, tree);
  }
  IglMesh Build(const Eigen::RowVector3d& origin, const Eigen::RowVector3d& dir,
                const std::vector<model_ops::WindingTreeHit>& hits, float slope) {
    IglMesh out;
    hollow_ops::BuildCrystalSupport(out, target, normals, origin, dir, hits, 0, box, tree, 5.0f, slope, 0.5f, 0.2f,
                                    0.3f);
    return out;
  }
  IglMesh target;
  Eigen::MatrixXd normals;
  model_ops::FastWindingNumberBVH tree;
  const double box[6] = {-20, -20, -20, 20, 20, 20};
};

TEST_F(StrutTest, FootOnTheLatticeBelow) {
  const IglMesh s = Build({0, 0, 0.5}, {0, 0, -1}, Hits({0.5f, 20.0f}), 10.0f);
  ASSERT_EQ(s.V.rows(), 66);
  ASSERT_EQ(s.F.rows(), 128);
  EXPECT_TRUE(ClosedOriented(s.F));
  EXPECT_TRUE(s.V.row(1).isApprox(Eigen::RowVector3d(0, 0, -5.3), 1e-5));  // B: into the lattice top
  EXPECT_NEAR((s.V.row(18) - Eigen::RowVector3d(0, 0, 0)).norm(), 0.5, 1e-5);  // plain radius
}

TEST_F(StrutTest, NoSlopeOrSidewaysFallsToTheNextHit) {
  // Slope 0: no foot search, never an endless loop; the next hit with 1.5 r.
  IglMesh s = Build({0, 0, 0.5}, {0, 0, -1}, Hits({0.5f, 3.0f}), 0.0f);
  ASSERT_EQ(s.V.rows(), 66);
  EXPECT_NEAR(s.V(1, 2), -2.5 - 0.3, 1e-5);
  EXPECT_NEAR(s.V.row(34).norm() > 0 ? (s.V.row(34) - Eigen::RowVector3d(0, 0, -2.5)).norm() : 0, 0.75, 1e-5);
  // Along -x the frame uses +y: the tube keeps its radius.
  s = Build({10, 0, 0}, {-1, 0, 0}, Hits({1.0f, 5.0f}), 0.0f);
  ASSERT_EQ(s.V.rows(), 66);
  EXPECT_NEAR((s.V.row(18) - Eigen::RowVector3d(9, 0, 0)).norm(), 0.75, 1e-5);
  EXPECT_TRUE(ClosedOriented(s.F));
  // No foot and no next hit: no strut.
  EXPECT_EQ(Build({0, 0, 0.5}, {0, 0, -1}, Hits({0.5f}), 0.0f).F.rows(), 0);
}

TEST(CrystalFilling, RefusedSettingsLeaveTheOutputs) {
  V3 V, Vc, Vout;
  F3 F, Fc, Fout;
  Cube(0, 10, V, F);
  Cube(-0.5, 0.5, Vc, Fc);
  Vout = Eigen::MatrixXd::Constant(1, 3, 5);
  for (int density : {0, 11})
    EXPECT_EQ(hollow_ops::CrystalFilling(V, F, Vc, Fc, Vout, Fout, 7, 0, 45, 10, 0.5f, 0.2f, 0.3f, density),
              hollow_ops::CrystalError::kBadDensity);
  EXPECT_EQ(Vout.rows(), 1);
  const std::vector<double> m15(15, 0.0), m16(16, 0.0);
  EXPECT_EQ(hollow_ops::CrystalFillingWithMatrix(V, F, Vc, Fc, Vout, Fout, 7, 0, 45, m15, 0),
            hollow_ops::CrystalError::kBadMatrix);
  EXPECT_EQ(hollow_ops::CrystalFillingWithMatrix(V, F, Vc, Fc, Vout, Fout, 7, 0, 45, m16, 0),
            hollow_ops::CrystalError::kBadDensity);
  EXPECT_EQ(Vout.rows(), 1);
}

// A lattice that cannot be clipped at the wall, and a strut interval that
// would take hours, fail without touching the outputs: never a lattice
// floating in an open cavity, never a dropped lattice reported as built.
TEST(CrystalFilling, FailuresLeaveTheOutputs) {
  V3 V, Vc, Vbad;
  F3 F, Fc;
  Cube(-18, 18, V, F);
  F.col(1).swap(F.col(2));  // the wall faces the cavity
  Cube(-0.5, 0.5, Vc, Fc);
  Vc.col(1) *= 0.3;
  Vc.col(2) *= 0.3;
  Vbad = Vc;
  Vbad(0, 0) = std::nan("");  // the clip refuses a cell that is not finite
  struct Case {
    const V3* cell;
    float interval;
    hollow_ops::CrystalError error;
    model_ops::Status status;  // at the tool's edge
  } cases[] = {{&Vbad, 0, hollow_ops::CrystalError::kBooleanFailed, model_ops::kBooleanFailed},
               {&Vc, 0.01f, hollow_ops::CrystalError::kBadSettings, model_ops::kIllegalInput}};
  for (const Case& c : cases) {
    V3 Vout = Eigen::MatrixXd::Constant(1, 3, 5);
    F3 Fout;
    const hollow_ops::CrystalError error =
        hollow_ops::CrystalFilling(V, F, *c.cell, Fc, Vout, Fout, 7, c.interval, 45, 10, 0.5f, 0.2f, 0.3f, 5);
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(hollow_ops::ToStatus(error), c.status);
    EXPECT_EQ(Vout.rows(), 1);
    EXPECT_EQ(Fout.rows(), 0);
  }
}

// A cavity of 440 units is worked on at half size: minCrystalSize 30 gives
// cells of 30 / 0.999 there, 60.06 in the part's units.
TEST(CrystalFilling, LargeCavityCellsScaleBack) {
  V3 V, Vc, Vout;
  F3 F, Fc, Fout;
  Cube(0, 440, V, F);
  F.col(1).swap(F.col(2));  // the wall faces the cavity
  Cube(-0.1, 0.1, Vc, Fc);  // a small block in the middle of each cell
  ASSERT_EQ(hollow_ops::CrystalFilling(V, F, Vc, Fc, Vout, Fout, 30, 0, 45, 10, 0.5f, 0.2f, 0.3f, 10),
            hollow_ops::CrystalError::kOk);
  const auto pieces = model_ops::SplitConnectedPieces(IglMesh(Vout, Fout), 0);
  ASSERT_GT(pieces.size(), 2u);
  // Inside blocks: centres on a 60.06 lattice, all inside the cavity.
  std::vector<double> xs;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (pieces[i].F.rows() != 12) continue;
    const Eigen::RowVector3d centre = pieces[i].V.colwise().mean();
    EXPECT_TRUE((centre.array() > 0).all() && (centre.array() < 440).all());
    xs.push_back(centre.x());
  }
  ASSERT_GE(xs.size(), 2u);
  std::sort(xs.begin(), xs.end());
  xs.erase(std::unique(xs.begin(), xs.end(), [](double a, double b) { return std::fabs(a - b) < 1e-3; }), xs.end());
  ASSERT_GE(xs.size(), 2u);
  EXPECT_NEAR(xs[1] - xs[0], 2 * 30 / 0.999, 1e-3);
}

// Turns the quad made of faces f and g (sharing an edge) onto its other
// diagonal, keeping the orientation.
void FlipSharedEdge(F3& F, int f, int g) {
  for (int i = 0; i < 3; ++i) {
    const int u = F(f, i), v = F(f, (i + 1) % 3), p = F(f, (i + 2) % 3);
    for (int j = 0; j < 3; ++j) {
      if (F(g, j) == v && F(g, (j + 1) % 3) == u) {
        const int q = F(g, (j + 2) % 3);
        F.row(f) << p, u, q;
        F.row(g) << q, v, p;
        return;
      }
    }
  }
  FAIL() << "faces share no edge";
}

// Bars along x fill whole rows: neighbouring copies weld and their common end
// walls cancel; the clipped rows join the wall into one closed shell. That
// holds also when the bar's two ends are split along different diagonals.
TEST(CrystalFilling, HollowCubeWithBarsIsClosedAfterWeld) {
  for (const bool crossed : {false, true}) {
    SCOPED_TRACE(crossed ? "ends split along different diagonals" : "ends split alike");
    V3 Vc;
    F3 Fc;
    Cube(-0.5, 0.5, Vc, Fc);
    Vc.col(1) *= 0.3;
    Vc.col(2) *= 0.3;
    if (crossed) {
      std::vector<int> end;  // the two faces at x = -0.5
      for (int f = 0; f < Fc.rows(); ++f) {
        if (Vc(Fc(f, 0), 0) < 0 && Vc(Fc(f, 1), 0) < 0 && Vc(Fc(f, 2), 0) < 0) end.push_back(f);
      }
      ASSERT_EQ(end.size(), 2u);
      FlipSharedEdge(Fc, end[0], end[1]);
    }
    V3 Vw, inner;
    F3 Fw, innerF;
    Cube(-18, 18, inner, innerF);
    innerF.col(1).swap(innerF.col(2));
    ASSERT_EQ(hollow_ops::CrystalFilling(inner, innerF, Vc, Fc, Vw, Fw, 7, 0, 45, 10, 0.5f, 0.2f, 0.3f, 5),
              hollow_ops::CrystalError::kOk);
    EXPECT_GT(Fw.rows(), 12);
    EXPECT_LE(Vw.cwiseAbs().maxCoeff(), 18 + 1e-6);
    // Welded exactly, and as a file's 22-bit positions give it back.
    IglMesh welded(Vw, Fw);
    model_ops::MergeDuplicateVertices(welded, 0.0);
    EXPECT_TRUE(ClosedOriented(welded.F));
    Fw.col(1).swap(Fw.col(2));  // outward, as a solid of its own
    EXPECT_TRUE(model_ops::MakeSolidAsWritten(Vw, Fw, 22));
  }
}

}  // namespace
