/*
 * Exercises edge-collapse simplification from the error quadric of one plane up to whole runs on
 * closed and open meshes. A run loads a mesh, calls Simplify with a target face count and a cost
 * bound, and writes the result back. Simplify returns 0 when the target is reached, 1 for an empty
 * mesh and 2 when it stops with no acceptable collapse left. The bound is both input and output,
 * so it has to be set again before another call. Collapses can also be recorded and replayed on a
 * second simplifier loaded with the same mesh, which must then arrive at the same faces.
 */
#include "core/geometry/qem_simplifier.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <sstream>

#include "core/base/core_settings.h"
#include "core/spatial/mesh_comparison.h"
#include "core/test_meshes.h"
#include "tests/core/geometry/simplify_test_meshes.h"

namespace {

using core::Mesh;
using core::Vector3d;
using core::QEM::CCollapseRecord;
using core::QEM::CPair;
using core::QEM::CQuadric;
using core::QEM::CSimplifier;
using core::QEM::CVertex;

TEST(QemQuadric, PlaneErrorAndMinimiser) {
  const CQuadric q = CQuadric::FromPlane(0, 0, 1, -2);  // z = 2
  // The error is the squared distance to the plane: (5 - 2)^2 = 9.
  EXPECT_DOUBLE_EQ(q.Error(Vector3d(5, -3, 5)), 9.0);
  Vector3d p;
  double err = 0;
  EXPECT_FALSE(q.Minimize(p, err));  // a single plane has no unique minimiser
  // Quadrics add up, and the planes x = 1, y = 2 and z = 2 meet in one point, which makes the
  // minimiser unique.
  const CQuadric corner = CQuadric::FromPlane(1, 0, 0, -1) + CQuadric::FromPlane(0, 1, 0, -2) + q;
  ASSERT_TRUE(corner.Minimize(p, err));
  EXPECT_NEAR(p.x, 1, 1e-12);
  EXPECT_NEAR(p.y, 2, 1e-12);
  EXPECT_NEAR(p.z, 2, 1e-12);
  EXPECT_NEAR(err, 0, 1e-12);
  EXPECT_TRUE(corner.IsFinite());
  CQuadric bad = corner;
  bad.c = std::numeric_limits<double>::quiet_NaN();
  EXPECT_TRUE(bad.HasNaN());
  EXPECT_FALSE(bad.IsFinite());
}

// The default metric: cost -1 for fixed, dead or equal ends; the first
// candidate on ties; NaN quadrics leave the largest double.
TEST(QemQuadric, PairEvaluationRules) {
  std::vector<CVertex> v(3);
  for (int i = 0; i < 3; ++i) {
    v[i].index = i;
    v[i].alive = true;
    v[i].position = Vector3d(i, 0, 0);
  }
  CPair flat(0, 1);
  flat.Evaluate(v);  // zero quadrics: every candidate costs 0, first wins
  EXPECT_EQ(flat.cost, 0.0);
  EXPECT_EQ(flat.result->position, v[0].position);

  // Only the ends tie: the midpoint is cheaper.
  v[0].quadric = CQuadric::FromPlane(1, 0, 0, -0.5) * 1.0;
  // The pair is priced by the sum of both quadrics, so only the plane x = 0.5 counts. The ends at
  // x = 0 and x = 1 each cost 0.25 and the midpoint costs 0.
  v[1].quadric = CQuadric();
  CPair ends(0, 1);
  ends.Evaluate(v);
  EXPECT_EQ(ends.result->position, Vector3d(0.5, 0, 0));

  CPair same(1, 1);
  same.Evaluate(v);
  EXPECT_EQ(same.cost, -1.0);
  // A refused pair carries no result vertex, so the cost must be checked before result is used.
  EXPECT_FALSE(same.result);

  CPair unset(-1, 1);
  unset.Evaluate(v);
  EXPECT_EQ(unset.cost, -1.0);

  v[2].fixed = true;
  CPair fixedPair(1, 2);
  fixedPair.Evaluate(v);
  EXPECT_EQ(fixedPair.cost, -1.0);

  // The vertex is released again, since a fixed end would give -1 before the NaN could matter.
  v[2].fixed = false;
  v[2].quadric.a11 = std::numeric_limits<double>::quiet_NaN();
  CPair nanPair(1, 2);
  nanPair.Evaluate(v);
  // A NaN cost would compare false with everything and upset any ordering by cost; DBL_MAX still
  // sorts, behind all cheaper pairs.
  EXPECT_EQ(nanPair.cost, DBL_MAX);
}

TEST(QemSimplifier, EmptyMeshReturnsOneAndLeavesOutputAlone) {
  Mesh empty;
  CSimplifier s;
  s.LoadMesh(&empty, false, nullptr);
  double bound = 1.0;
  EXPECT_EQ(s.Simplify(0, bound, nullptr, nullptr, 0.0), 1);
  Mesh out = test_meshes::UnitCube();
  s.WriteBack(out);
  // With nothing loaded WriteBack must not clear its argument, so the cube keeps its 12 faces.
  EXPECT_EQ(out.GetFaceCount(), 12u);
}

TEST(QemSimplifier, TargetAtFaceCountReturnsZeroWithBoundZero) {
  Mesh m = simplify_test::Icosphere(2);
  CSimplifier s;
  s.LoadMesh(&m, false, nullptr);
  double bound = 10.0;
  EXPECT_EQ(s.Simplify(static_cast<int32_t>(m.GetFaceCount()), bound, nullptr, nullptr, 0.0), 0);
  // The bound is overwritten even when no collapse was needed, and then it is 0.
  EXPECT_EQ(bound, 0.0);
  EXPECT_GT(s.GetHeapSize(), 0u);  // pairs were built
}

TEST(QemSimplifier, BoundBelowEveryCostReturnsTwo) {
  Mesh m = simplify_test::Icosphere(2);
  CSimplifier s;
  s.LoadMesh(&m, false, nullptr);
  // Costs are sums of squared distances and so not negative, which puts every collapse above this
  // bound.
  double bound = -0.5;
  EXPECT_EQ(s.Simplify(0, bound, nullptr, nullptr, 0.0), 2);
  EXPECT_EQ(bound, 0.0);
  EXPECT_EQ(s.GetFaceCount(), static_cast<int32_t>(m.GetFaceCount()));
}

TEST(QemSimplifier, EveryTetrahedronCollapseIsRefused) {
  Mesh m = test_meshes::Tetrahedron();
  CSimplifier s;
  s.LoadMesh(&m, false, nullptr);
  // The bound is large enough that cost can't be the reason for stopping. Collapsing any edge of a
  // tetrahedron would leave two faces lying back to back.
  double bound = 1e9;
  std::vector<CCollapseRecord> history;
  EXPECT_EQ(s.Simplify(0, bound, &history, nullptr, 0.0), 2);
  EXPECT_TRUE(history.empty());
  EXPECT_EQ(s.GetFaceCount(), 4);
}

TEST(QemSimplifier, SharedEdgeOfTwoTrianglesIsRefused) {
  Mesh m = test_meshes::TwoTriangleStrip();
  // With the outer corners fixed only the shared edge 1-2 is a candidate.
  const std::vector<int32_t> fixed = {0, 3};
  CSimplifier s;
  s.LoadMesh(&m, false, &fixed);
  double bound = 1e9;
  std::vector<CCollapseRecord> history;
  // Both triangles contain edge 1-2, so collapsing it would remove the whole mesh.
  EXPECT_EQ(s.Simplify(0, bound, &history, nullptr, 0.0), 2);
  EXPECT_TRUE(history.empty());
  EXPECT_EQ(s.GetFaceCount(), 2);
}

TEST(QemSimplifier, LockedBoundaryKeepsItsVertices) {
  Mesh m = test_meshes::Grid(6);
  const Mesh original = m;
  CSimplifier s;
  s.LoadMesh(&m, true, nullptr);
  double bound = 1e9;
  // Target 0 with a huge bound pushes the run as far as it can go, which puts the most pressure on
  // the border.
  s.Simplify(0, bound, nullptr, nullptr, 0.0);
  ASSERT_TRUE(s.CheckConsistency());
  const auto& v = s.GetVertices();
  const auto& box = original.GetBoundingBox();
  // Vertices removed by a collapse keep their slot and are only marked not alive, so index i still
  // names vertex i of the source mesh.
  for (std::size_t i = 0; i < v.size(); ++i) {
    const auto& p = original.GetVertex(static_cast<int32_t>(i));
    const bool onBoundary = p.x == box.min.x || p.x == box.max.x || p.y == box.min.y ||
                            p.y == box.max.y;
    if (!onBoundary) continue;
    EXPECT_TRUE(v[i].fixed) << i;
    EXPECT_TRUE(v[i].alive) << i;
    EXPECT_EQ(v[i].position, p) << i;
  }
}

TEST(QemSimplifier, ClosedSphereStaysClosedAndClose) {
  Mesh m = simplify_test::Icosphere(3);  // 1280 faces
  const Mesh original = m;
  CSimplifier s;
  s.LoadMesh(&m, false, nullptr);
  double bound = 1.0;
  EXPECT_EQ(s.Simplify(200, bound, nullptr, nullptr, 0.0), 0);
  EXPECT_TRUE(s.CheckConsistency());
  s.WriteBack(m);
  EXPECT_LE(m.GetFaceCount(), 200u);
  // A collapse on a closed surface normally removes two faces, so the count may end slightly below
  // the target; this limit catches a run that goes much too far.
  EXPECT_GE(m.GetFaceCount(), 190u);
  EXPECT_TRUE(simplify_test::IsClosedManifold(m));
  EXPECT_LT(core::MaxVertexSurfaceDistance(original, m), 0.08);
}

// The set-up (planes, quadrics, pair prices) runs in parallel on large
// meshes; the simplified mesh must not depend on the thread count.
TEST(QemSimplifier, SameResultAtAnyThreadCount) {
  const Mesh source = simplify_test::ToothLike(6);  // 81920 faces
  const double kBound = 1e-4;
  std::vector<Mesh> results;
  for (int threads : {1, 4, 16}) {
    // The old setting is kept and put back at the end of each round, as it is shared with other
    // tests in the process.
    const int previous = core::SetMaxParallelism(threads);
    Mesh m = source;
    CSimplifier s;
    s.LoadMesh(&m, false, nullptr);
    double bound = kBound;
    // Four faces are out of reach under this bound, so each run ends on cost. That makes the
    // stopping point itself part of the comparison.
    EXPECT_EQ(s.Simplify(4, bound, nullptr, nullptr, 0.0), 2);
    EXPECT_LE(bound, kBound);
    EXPECT_TRUE(s.CheckConsistency());
    s.WriteBack(m);
    core::SetMaxParallelism(previous);
    results.push_back(std::move(m));
  }
  Mesh& first = results[0];
  ASSERT_TRUE(simplify_test::IsClosedManifold(first));
  for (std::size_t r = 1; r < results.size(); ++r) {
    // Positions are compared exactly, without a tolerance, because even a last-digit difference in
    // a sum could change the order of collapses.
    EXPECT_EQ(results[r].GetVertices(), first.GetVertices()) << r;
    EXPECT_EQ(results[r].GetFaces(), first.GetFaces()) << r;
  }
  // Guards against a trivial pass: equal results would mean little if hardly anything had been
  // collapsed. The limit is 81920 / 4 = 20480 faces.
  EXPECT_LT(first.GetFaceCount(), source.GetFaceCount() / 4);
}

TEST(QemSimplifier, BoundStopEmptiesHeapAndNextCallRebuildsPairs) {
  Mesh m = simplify_test::Icosphere(2);
  CSimplifier s;
  s.LoadMesh(&m, false, nullptr);
  double bound = 1e-7;  // below every curved collapse
  EXPECT_EQ(s.Simplify(0, bound, nullptr, nullptr, 0.0), 2);
  EXPECT_EQ(s.GetHeapSize(), 0u);
  EXPECT_EQ(s.GetFaceCount(), 320);
  bound = 1.0;
  // No mesh is loaded again here. The first call left the heap empty, so this one succeeds only if
  // it builds the pairs anew from the current state.
  EXPECT_EQ(s.Simplify(100, bound, nullptr, nullptr, 0.0), 0);
  EXPECT_LE(s.GetFaceCount(), 100);
  EXPECT_GT(bound, 0.0);
}

TEST(QemSimplifier, HistoryReplaysOntoSecondSimplifier) {
  Mesh m = simplify_test::ToothLike(2);
  Mesh m2 = m, m3 = m;
  CSimplifier a, live, later;
  a.LoadMesh(&m, false, nullptr);
  live.LoadMesh(&m2, false, nullptr);
  later.LoadMesh(&m3, false, nullptr);
  std::vector<CCollapseRecord> history;
  double bound = 10.0;
  // The simplifier passed as fourth argument follows each collapse during the run, while later
  // gets the same records afterwards. Both must have been loaded with an identical mesh, as
  // records name vertices and faces by index.
  EXPECT_EQ(a.Simplify(120, bound, &history, &live, 0.0), 0);
  ASSERT_FALSE(history.empty());
  later.ReplayAll(history, false);
  Mesh outA, outLive, outLater;
  a.WriteBack(outA);
  live.WriteBack(outLive);
  later.WriteBack(outLater);
  EXPECT_EQ(outA.GetFaces(), outLive.GetFaces());
  EXPECT_EQ(outA.GetFaces(), outLater.GetFaces());
  EXPECT_EQ(live.GetFaceCount(), a.GetFaceCount());

  // Recorded positions reproduce the run exactly.
  Mesh m4 = simplify_test::ToothLike(2);
  CSimplifier recorded;
  recorded.LoadMesh(&m4, false, nullptr);
  recorded.ReplayRecorded(history);
  // ReplayRecorded doesn't update the face count, so after it the size has to be taken from the
  // written mesh, not from GetFaceCount.
  EXPECT_EQ(recorded.GetFaceCount(), static_cast<int32_t>(m4.GetFaceCount()));  // unchanged
  Mesh outRecorded;
  recorded.WriteBack(outRecorded);
  EXPECT_EQ(outRecorded.GetFaces(), outA.GetFaces());
  EXPECT_EQ(outRecorded.GetVertices(), outA.GetVertices());

  core::QEM::CSnapshot snap;
  EXPECT_EQ(a.Snapshot(snap, history), a.GetFaceCount());
  // The snapshot stores how many records had been made, which ties its mesh to a position in the
  // history.
  EXPECT_EQ(snap.historyCount, history.size());
  EXPECT_EQ(snap.mesh.GetFaces(), outA.GetFaces());
}

TEST(QemSimplifier, RecordTextRoundTrip) {
  CCollapseRecord r;
  r.first = 3;
  r.second = 7;
  r.kept = 3;
  r.oldFirst = Vector3d(1.25, 2, 3);
  r.oldSecond = Vector3d(4, 5, 6);
  r.newPosition = Vector3d(0.123456789, 0, -1);
  r.removed = {4, 9};
  r.changed = {1, 2, 5};
  std::ostringstream out;
  out << r;
  // A record is one line ending in a space, so several can be written one after another and still
  // be read apart.
  EXPECT_EQ(out.str().back(), ' ');
  EXPECT_EQ(out.str().find('\n'), std::string::npos);
  std::istringstream in(out.str());
  CCollapseRecord back;
  ASSERT_TRUE(in >> back);
  EXPECT_EQ(back.first, 3);
  EXPECT_EQ(back.second, 7);
  EXPECT_EQ(back.removed, r.removed);
  EXPECT_EQ(back.changed, r.changed);
  // 1.25 fits within the stream's default precision and comes back exactly, unlike the longer
  // coordinate checked next.
  EXPECT_EQ(back.oldFirst, r.oldFirst);
  EXPECT_NEAR(back.newPosition.x, 0.123457, 1e-9);  // six significant digits

  // Malformed and truncated texts leave the record as it was.
  for (const char* text : {"1 2 3 0 0 0 0 0 0 0 0 0 -4 ", "1 2 3 0 0", "x"}) {
    // The first text has three indices and nine coordinates but then a negative list length, the
    // second ends among the coordinates, and the third is no number at all.
    std::istringstream bad(text);
    CCollapseRecord keep = r;
    bad >> keep;
    EXPECT_TRUE(bad.fail()) << text;
    EXPECT_EQ(keep.removed, r.removed) << text;
    // The first text starts with 1 while the record holds 3, so this shows that values read before
    // the failure are not stored.
    EXPECT_EQ(keep.first, r.first) << text;
  }
}

TEST(QemSimplifier, ReplayIgnoresRecordsNamingMissingVertices) {
  Mesh m = test_meshes::Tetrahedron();
  CSimplifier s;
  s.LoadMesh(&m, false, nullptr);
  CCollapseRecord r;
  r.first = 0;
  r.second = 99;
  r.kept = 0;
  r.removed = {1000};
  // The first and kept vertices exist, yet the record must be dropped as a whole because vertex 99
  // and face 1000 do not.
  s.Replay(r, true);
  EXPECT_EQ(s.GetFaceCount(), 4);
  EXPECT_TRUE(s.CheckConsistency());
}

TEST(QemSimplifier, ProximityPairsMergeNearbyShells) {
  Mesh m = test_meshes::Tetrahedron();
  Mesh second = test_meshes::Tetrahedron();
  second.Translate(1.01, 0, 0);  // its vertex 0 lies 0.01 from the first's vertex 1
  m.Append(second);
  CSimplifier s;
  s.LoadMesh(&m, false, nullptr);
  double bound = 1.0;
  std::vector<CCollapseRecord> history;
  // The distance 0.05 also pairs vertices that share no edge. Those 0.01 apart are vertex 1 and
  // vertex 4, the second shell's indices starting at 4.
  s.Simplify(7, bound, &history, nullptr, 0.05);
  ASSERT_EQ(history.size(), 1u);
  const auto& r = history[0];
  EXPECT_TRUE((r.first == 1 && r.second == 4) || (r.first == 4 && r.second == 1));
  EXPECT_TRUE(r.removed.empty());
  // The merged vertices share no face, so the merge removes none and the count stays at 8, above
  // the target of 7.
  EXPECT_EQ(s.GetFaceCount(), 8);

  // Far apart shells get no cross pairs; tetrahedron collapses stay refused.
  Mesh far = test_meshes::Tetrahedron();
  Mesh farSecond = test_meshes::Tetrahedron();
  farSecond.Translate(5, 0, 0);
  far.Append(farSecond);
  CSimplifier t;
  t.LoadMesh(&far, false, nullptr);
  // The list still holds the merge from above and would spoil the check that no collapse happens
  // here.
  history.clear();
  bound = 1.0;
  EXPECT_EQ(t.Simplify(0, bound, &history, nullptr, 0.05), 2);
  EXPECT_TRUE(history.empty());
}

}  // namespace
