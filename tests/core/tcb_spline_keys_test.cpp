// The Kochanek-Bartels spline's shape parameters, its key editors and the
// tangent copy. Tangents at a corner follow the published rule: tension 1
// flattens them, continuity -1 keeps the corner, bias +1 / -1 takes the
// incoming / outgoing direction, all zero averages the two (Catmull-Rom).
#include <gtest/gtest.h>

#include <vector>

#include "core/mesh/polyline.h"
#include "core/numerics/tcb_spline.h"

namespace {

using core::TCBSpline;
using V = core::_Vector3<double>;

void ExpectNear(const V& a, const V& b) {
  EXPECT_NEAR(a.x, b.x, 1e-12);
  EXPECT_NEAR(a.y, b.y, 1e-12);
  EXPECT_NEAR(a.z, b.z, 1e-12);
}

// A right-angle corner: in along +x (3 long), out along +y (4 long).
core::Polyline Corner() {
  core::Polyline p;
  p.SetClosed(false);
  p.AddPoint({0, 0, 0});
  p.AddPoint({3, 0, 0});
  p.AddPoint({3, 4, 0});
  return p;
}

TEST(TCBSplineKeys, ShapeParametersSetTheCornerTangents) {
  const V u{1, 0, 0}, v{0, 1, 0};
  struct Case {
    const char* name;
    double tension, continuity, bias;
    V incoming, outgoing;
  };
  const std::vector<Case> cases = {
      {"catmullRom", 0, 0, 0, (u + v) * 0.5, (u + v) * 0.5},
      {"tight", 1, 0, 0, {0, 0, 0}, {0, 0, 0}},
      {"corner", 0, -1, 0, u, v},
      {"swapped", 0, 1, 0, v, u},
      {"incomingBias", 0, 0, 1, u, u},
      {"outgoingBias", 0, 0, -1, v, v},
      {"halfTension", 0.5, 0, 0, (u + v) * 0.25, (u + v) * 0.25},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TCBSpline spline(0.3, 0.3, 0.3);  // overridden by the setters before the build
    spline.SetTension(c.tension);
    spline.SetContinuity(c.continuity);
    spline.SetBias(c.bias);
    EXPECT_EQ(spline.GetTension(), c.tension);
    EXPECT_EQ(spline.GetContinuity(), c.continuity);
    EXPECT_EQ(spline.GetBias(), c.bias);
    spline.BuildFromPolyline(Corner(), false);
    ASSERT_EQ(spline.GetKeyCount(), 3u);
    EXPECT_DOUBLE_EQ(spline.GetLength(), 7.0);
    EXPECT_DOUBLE_EQ(spline.GetKey(1).t, 3.0);
    ExpectNear(spline.GetKey(1).incoming, c.incoming);
    ExpectNear(spline.GetKey(1).outgoing, c.outgoing);
  }
}

// Keys put together by hand: a straight segment whose tangents match its
// slope samples evenly. The editors ignore indices past the end.
TEST(TCBSplineKeys, HandBuiltKeysSampleAlongTheLine) {
  TCBSpline spline;
  spline.AddKey({0, {0, 0, 0}, {1, 0, 0}, {1, 0, 0}});
  spline.AddKey({2, {2, 0, 0}, {1, 0, 0}, {1, 0, 0}});
  spline.SetLength(2);
  core::Polyline out;
  spline.SampleByCount(out, 4);
  ASSERT_EQ(out.GetPoints().size(), 5u);
  for (int i = 0; i < 5; ++i) ExpectNear(out.GetPoints()[i], {0.5 * i, 0, 0});

  // Stretch the segment to twice the length and parameter.
  spline.SetKey(1, {2, {4, 0, 0}, {1, 0, 0}, {1, 0, 0}});
  spline.SetKeyParameter(1, 4);
  spline.SetKey(2, {9, {9, 9, 9}, {}, {}});
  spline.SetKeyParameter(7, 1);
  ASSERT_EQ(spline.GetKeyCount(), 2u);
  EXPECT_EQ(spline.GetKey(1).t, 4);
  spline.SetLength(4);
  spline.SampleByCount(out, 4);
  ASSERT_EQ(out.GetPoints().size(), 5u);
  for (int i = 0; i < 5; ++i) ExpectNear(out.GetPoints()[i], {1.0 * i, 0, 0});

  spline.ClearKeys();
  EXPECT_EQ(spline.GetKeyCount(), 0u);
  spline.SampleByCount(out, 4);
  EXPECT_TRUE(out.GetPoints().empty());
}

// Key indices[i] takes the tangents (not the position or parameter) of the
// other spline's key i.
TEST(TCBSplineKeys, CopyTangentsByIndex) {
  TCBSpline source(0, -1, 0);
  source.BuildFromPolyline(Corner(), false);
  TCBSpline target;
  target.BuildFromPolyline(Corner(), false);
  const std::vector<TCBSpline::Key> before = target.GetKeys();
  target.CopyTangents(source, {2, 1});
  ExpectNear(target.GetKey(2).incoming, source.GetKey(0).incoming);
  ExpectNear(target.GetKey(2).outgoing, source.GetKey(0).outgoing);
  ExpectNear(target.GetKey(1).incoming, {1, 0, 0});
  ExpectNear(target.GetKey(1).outgoing, {0, 1, 0});
  ExpectNear(target.GetKey(0).outgoing, before[0].outgoing);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(target.GetKey(i).t, before[i].t);
    ExpectNear(target.GetKey(i).position, before[i].position);
  }
}

}  // namespace
