// Kochanek-Bartels spline: tangent rule, building from polylines, sampling.
#include <cmath>

#include <gtest/gtest.h>

#include "core/mesh/polyline.h"
#include "core/numerics/tcb_spline.h"

using core::Polyline;
using core::TCBSpline;
using core::Vector3d;

namespace {

// The closing edge is not passed as a repeated point: a closed square is given as its four
// corners, and the flag alone tells the spline build to return to the first.
Polyline Chain(std::initializer_list<Vector3d> pts, bool closed) {
  Polyline p;
  for (const Vector3d& v : pts) p.AddPoint(v);
  p.SetClosed(closed);
  return p;
}

// The bound is inclusive, and a NaN component fails the comparison, so a broken tangent cannot
// pass as near.
bool Near(const Vector3d& a, const Vector3d& b, double tol = 1e-12) { return (a - b).Length() <= tol; }

}  // namespace

TEST(TCBSpline, TangentRule) {
  Polyline corner = Chain({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}, false);
  TCBSpline catmull(0, 0, 0);
  catmull.BuildFromPolyline(corner, false);
  // u = (1, 0, 0), v = (0, 1, 0): both tangents (u + v) / 2.
  EXPECT_TRUE(Near(catmull.GetKey(1).incoming, Vector3d(0.5, 0.5, 0)));
  EXPECT_TRUE(Near(catmull.GetKey(1).outgoing, Vector3d(0.5, 0.5, 0)));
  // Open ends copy their neighbour's tangent.
  EXPECT_TRUE(Near(catmull.GetKey(0).outgoing, catmull.GetKey(1).incoming));
  // With three keys, only the middle one has a neighbour on both sides, so the corner rule is
  // worked out there and both ends depend on it.
  EXPECT_TRUE(Near(catmull.GetKey(2).incoming, catmull.GetKey(1).outgoing));

  // Tension 1 flattens the middle tangents, and the ends are zero as well because they copy them.
  TCBSpline tense(1, 0, 0);
  tense.BuildFromPolyline(corner, false);
  for (const auto& k : tense.GetKeys()) {
    EXPECT_EQ(k.incoming, Vector3d(0, 0, 0));
    EXPECT_EQ(k.outgoing, Vector3d(0, 0, 0));
  }

  // Two points leave no inner key to copy from, so the end tangents stay zero. The length is still
  // the chord, 2.
  TCBSpline two;
  two.BuildFromPolyline(Chain({{0, 0, 0}, {2, 0, 0}}, false), false);
  EXPECT_EQ(two.GetKeyCount(), 2u);
  EXPECT_EQ(two.GetKey(0).outgoing, Vector3d(0, 0, 0));
  EXPECT_EQ(two.GetKey(1).incoming, Vector3d(0, 0, 0));
  EXPECT_EQ(two.GetLength(), 2.0);
}

TEST(TCBSpline, ClosedSquare) {
  TCBSpline s;
  s.BuildFromPolyline(Chain({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, true), false);
  // Four corners give five keys: the first position comes again at t = 4, which gives the closing
  // edge a segment of its own.
  ASSERT_EQ(s.GetKeyCount(), 5u);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(s.GetKey(i).t, double(i));
  EXPECT_EQ(s.GetLength(), 4.0);
  EXPECT_EQ(s.GetKeyPosition(4), s.GetKeyPosition(0));
  EXPECT_TRUE(s.IsClosed());

  // The way back drops the repeated key, so five keys become four points plus the closed flag.
  Polyline control;
  s.ToControlPolyline(control);
  EXPECT_EQ(control.GetPointCount(), 4u);
  EXPECT_TRUE(control.IsClosed());

  Polyline samples;
  s.SampleByCount(samples, 7);  // 8 steps of 0.5, the last repeating the first point
  ASSERT_EQ(samples.GetPointCount(), 9u);
  EXPECT_TRUE(Near(samples.GetPoints().back(), samples.GetPoints().front()));
  // Sample 2 lies at t = 2 * 0.5 = 1, exactly on the second key, so the curve must pass through
  // that corner.
  EXPECT_TRUE(Near(samples.GetPoints()[2], Vector3d(1, 0, 0)));
}

TEST(TCBSpline, SampleByCountHitsEvenParameters) {
  // Straight open chain of length 10 with uniform speed: samples at 0, 2.5, 5, 7.5, 10.
  TCBSpline s;
  // Both directions at the middle key are (1, 0, 0), so its average is too, and the ends copy it.
  // Slope 1 over chords of 5 reduces each cubic to a straight line with x = t.
  s.BuildFromPolyline(Chain({{0, 0, 0}, {5, 0, 0}, {10, 0, 0}}, false), false);
  ASSERT_EQ(s.GetLength(), 10.0);
  Polyline out;
  s.SampleByCount(out, 4);
  ASSERT_EQ(out.GetPointCount(), 5u);
  const double expected[] = {0, 2.5, 5, 7.5, 10};
  for (int i = 0; i < 5; ++i) EXPECT_NEAR(out.GetPoints()[i].x, expected[i], 1e-9) << i;
  EXPECT_FALSE(out.IsClosed());

  // Count 0: an open spline's step is infinite, so only t = 0 is sampled; a
  // closed one steps by its whole length and ends on the first point again.
  s.SampleByCount(out, 0);
  ASSERT_EQ(out.GetPointCount(), 1u);
  EXPECT_EQ(out.GetPoints()[0], Vector3d(0, 0, 0));
  TCBSpline ring;
  ring.BuildFromPolyline(Chain({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}, true), false);
  ring.SampleByCount(out, 0);
  ASSERT_EQ(out.GetPointCount(), 2u);
  EXPECT_NEAR((out.GetPoints()[1] - out.GetPoints()[0]).Length(), 0, 1e-12);

  TCBSpline degenerate;  // zero length must not loop forever
  degenerate.BuildFromPolyline(Chain({{1, 1, 1}, {1, 1, 1}}, false), false);
  // The polyline still holds the two ring points here, so a count of one also shows that sampling
  // replaces the old content.
  degenerate.SampleByCount(out, 4);
  EXPECT_EQ(out.GetPointCount(), 1u);
}

TEST(TCBSpline, SampleBySegments) {
  TCBSpline s;
  s.BuildFromPolyline(Chain({{0, 0, 0}, {1, 0, 0}, {2, 1, 0}, {3, 1, 0}, {4, 0, 0}}, false), false);
  Polyline out;
  std::vector<int> starts;
  // Nine points make eight steps, two for each of the four segments here. Entry i of the starts is
  // the output index of key i, with the last key included, hence five entries.
  s.SampleBySegments(out, 9, &starts);
  EXPECT_EQ(out.GetPointCount(), 9u);
  EXPECT_EQ(starts, (std::vector<int>{0, 2, 4, 6, 8}));
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(Near(out.GetPoints()[2 * i], s.GetKeyPosition(i))) << i;
}

TEST(TCBSpline, SegmentCubicInterpolatesKeys) {
  TCBSpline::Key k0, k1;
  k0.t = 1;
  k0.position = {0, 0, 0};
  k0.outgoing = {1, 2, 0};
  k1.t = 3;
  k1.position = {4, 1, 2};
  k1.incoming = {0, 1, 1};
  // The cubic runs over s in [0, 1] while t runs from 1 to 3, so slopes in t are doubled inside it
  // and halved again in the checks. Here a1 = (2, 4, 0), a2 = (8, -7, 4) and a3 = (-6, 4, -2),
  // which add up to (4, 1, 2).
  Vector3d a0, a1, a2, a3;
  TCBSpline::SegmentCoefficients(k0, k1, a0, a1, a2, a3);
  EXPECT_TRUE(Near(a0 + a1 + a2 + a3, k1.position));
  // Derivative at s = 1 with respect to t is the incoming tangent.
  EXPECT_TRUE(Near((a1 + a2 * 2.0 + a3 * 3.0) / 2.0, k1.incoming));
  // At s = 0 the higher terms vanish, so a1 alone carries the outgoing tangent.
  EXPECT_TRUE(Near(a1 / 2.0, k0.outgoing));
}

TEST(TCBSpline, EditorsAndAssign) {
  TCBSpline s;
  s.BuildFromPolyline(Chain({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, false), false);
  TCBSpline::Key k;
  k.position = {9, 9, 9};
  s.InsertKey(3, k);  // index equal to the count: nothing
  EXPECT_EQ(s.GetKeyCount(), 3u);
  s.InsertKey(1, k);
  EXPECT_EQ(s.GetKeyPosition(1), Vector3d(9, 9, 9));
  // Index 7 is past the end and changes nothing; removing index 1 then takes out the key inserted
  // above.
  s.RemoveKey(7);
  s.RemoveKey(1);
  EXPECT_EQ(s.GetKeyCount(), 3u);
  s.SetKeyPosition(5, {1, 1, 1});
  // The length is still the one from the build, although a key far off the line was inserted and
  // removed since.
  EXPECT_EQ(s.GetLength(), 2.0);

  TCBSpline sub;
  // The list sets the order as well as the choice: new key 0 is old key 2, at (2, 0, 0).
  std::vector<int> pick{2, 0};
  sub.Assign(s, &pick);
  ASSERT_EQ(sub.GetKeyCount(), 2u);
  EXPECT_EQ(sub.GetKeyPosition(0), Vector3d(2, 0, 0));
  // An empty list selects all keys, not none, and the two keys already there are replaced: the
  // count is 3, not 5.
  std::vector<int> empty;
  sub.Assign(s, &empty);
  EXPECT_EQ(sub.GetKeyCount(), 3u);
}

TEST(TCBSpline, PolylineFitUsesDenseTangents) {
  // A dense quarter circle reduced to 4 points; tangents follow the circle.
  Polyline arc;
  arc.SetClosed(false);
  // 91 points are 90 steps, one degree each.
  const int n = 91;
  for (int i = 0; i < n; ++i) {
    const double a = i * M_PI / 2 / (n - 1);
    arc.AddPoint({std::cos(a), std::sin(a), 0});
  }
  TCBSpline s;
  // The fit also reduces the polyline it is called on, so afterwards the arc holds only the four
  // kept points.
  arc.FitSpline(s, 4, 1.0);
  EXPECT_EQ(arc.GetPointCount(), 4u);
  ASSERT_EQ(s.GetKeyCount(), 4u);
  for (std::size_t i = 1; i + 1 < s.GetKeyCount(); ++i) {
    // The circle is centred on the origin, so a key's position is also its radius vector.
    const Vector3d p = s.GetKeyPosition(i);
    // Tangent perpendicular to the radius.
    EXPECT_NEAR(s.GetKey(i).outgoing.Dot(p), 0, 0.02) << i;
  }
  Polyline resampled;
  s.SampleByCount(resampled, 30);
  // Samples between the four keys are checked too; they stay near the circle only if the tangents
  // have the right length as well as direction.
  for (const Vector3d& p : resampled.GetPoints()) EXPECT_NEAR(p.Length(), 1.0, 0.01);
}
