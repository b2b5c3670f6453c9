// The hull pushes that skip the hull computation, the renumbering and the
// empty test of the 2D hull work record, which no support base step uses.
// Operations no tool calls: scripts/coverage/report.sh runs these tests apart.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "printing/support/base/convex_hull_2d.h"

namespace {

using printing::ConvexHull2D;
using Point = ConvexHull2D::Point;

// Points pushed as they are become the hull in their order (after any former
// vertices), each record indexed by its position; the hull queries then work
// on that hull: for the square (2,0), (2,2), (0,2), (0,0), (1,1) is strictly
// inside, (1,0) on the boundary, (3,1) outside.
TEST(ConvexHull2DPush, AddHullPointsRenumberHasHull) {
  ConvexHull2D hull;
  EXPECT_FALSE(hull.HasHull());
  const std::vector<Point> square{{2, 0}, {2, 2}, {0, 2}, {0, 0}};
  hull.AddHullPoints(square);
  ASSERT_TRUE(hull.HasHull());
  std::vector<Point> points;
  hull.GetHullPoints(points);
  EXPECT_EQ(points, square);
  std::vector<ConvexHull2D::HullRecord> records;
  hull.GetHullRecords(records);
  ASSERT_EQ(records.size(), 4u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(records[i].index, i);

  struct Query {
    Point p;
    bool inside, outside;
  };
  for (const Query& q : std::vector<Query>{{{1, 1}, true, false}, {{1, 0}, false, false}, {{3, 1}, false, true}}) {
    SCOPED_TRACE(testing::Message() << q.p[0] << "," << q.p[1]);
    EXPECT_EQ(hull.ContainsStrict(q.p[0], q.p[1]), q.inside);
    EXPECT_EQ(hull.IsOutside(q.p[0], q.p[1]), q.outside);
  }
  std::vector<std::array<int32_t, 4>> edges;
  EXPECT_TRUE(hull.IsNear(3, 1, 1, nullptr, &edges));
  EXPECT_EQ(edges, (std::vector<std::array<int32_t, 4>>{{2, 0, 2, 2}}));

  // A second push appends after the former vertices, numbering on.
  hull.AddHullPoints({{5, 5}, {6, 6}});
  hull.GetHullRecords(records);
  ASSERT_EQ(records.size(), 6u);
  EXPECT_EQ(records[4].x, 5);
  EXPECT_EQ(records[4].index, 4);
  EXPECT_EQ(records[5].index, 5);

  // Renumbering sets every record's index to its position in the point list.
  ConvexHull2D computed;
  computed.AddPoint(4, 4, 17);
  computed.AddPoint(0, 0, 3);
  computed.AddPoint(4, 0, 99);
  computed.AddPoint(0, 4, 8);
  computed.Compute();
  const int32_t n = computed.Renumber();
  ASSERT_EQ(n, static_cast<int32_t>(computed.Points().size()));
  for (int32_t i = 0; i < n; ++i) EXPECT_EQ(computed.Points()[i]->index, i);
  EXPECT_TRUE(computed.HasHull());
  computed.Reset();
  EXPECT_FALSE(computed.HasHull());
  EXPECT_EQ(computed.Renumber(), 0);
}

}  // namespace
