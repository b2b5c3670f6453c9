#include "printing/place/grid_steps.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

namespace printing {
namespace {

// A run list owned by the test.
struct RunList {
  explicit RunList(std::vector<std::pair<int, int>> runs) {
    GridRun* cursor = nullptr;
    for (auto& r : runs) MergeRun(head, cursor, r.first, r.second);
  }
  ~RunList() { FreeRunList(head); }
  std::vector<std::pair<int, int>> Get() const {
    std::vector<std::pair<int, int>> out;
    for (const GridRun* r = head; r; r = r->next) out.push_back({r->start, r->end});
    return out;
  }
  GridRun* head = nullptr;
};

TEST(GridSteps, DivideByStepFloorsByRepeatedSteps) {
  struct Case {
    double value, step;
    int steps;
    double rest;
  } cases[] = {{1.2, 0.5, 2, 0.2}, {-0.2, 0.5, -1, 0.3}, {0.4, 0.5, 0, 0.4},
               {-1.0, 0.5, -2, 0.0}, {0.0, 0.5, 0, 0.0},  {0.5, 0.5, 1, 0.0}};
  for (const Case& c : cases) {
    const auto r = DivideByStep(c.value, c.step);
    EXPECT_EQ(r.first, c.steps) << c.value << " / " << c.step;
    EXPECT_NEAR(r.second, c.rest, 1e-12) << c.value << " / " << c.step;
  }
  // The remainder is what the subtraction loop leaves, not the division's.
  double v = 1.2;
  v -= 0.5;
  v -= 0.5;
  EXPECT_EQ(DivideByStep(1.2, 0.5).second, v);
}

TEST(GridSteps, DivideByStepWithTolerance) {
  auto r = DivideByStepWithTolerance(-0.01, 0.5, 0.02);
  EXPECT_EQ(r.first, -1);
  EXPECT_NEAR(r.second, 0.49, 1e-12);
  r = DivideByStepWithTolerance(0.49, 0.5, 0.02);
  EXPECT_EQ(r.first, 1);
  EXPECT_NEAR(r.second, -0.01, 1e-12);
}

// Steps that would loop forever, or values that never reach the step, return
// (0, value) or a clamped division at once.
TEST(GridSteps, DegenerateStepsAndValuesEndAtOnce) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double value, step;
  } bad[] = {{1.0, 0.0}, {-1.0, 0.0}, {1.0, -0.5}, {-1.0, -0.5}, {inf, 1.0}, {-inf, 1.0}, {1.0, nan}, {1.0, inf}};
  for (const Case& c : bad) {
    const auto r = DivideByStep(c.value, c.step);
    EXPECT_EQ(r.first, 0) << c.value << " / " << c.step;
    EXPECT_EQ(r.second, c.value);
  }
  const auto n = DivideByStep(nan, 1.0);
  EXPECT_EQ(n.first, 0);
  EXPECT_TRUE(std::isnan(n.second));
  // Step not above the tolerance: the tolerant loops would never end.
  for (double tol : {0.5, 0.7}) {
    const auto r = DivideByStepWithTolerance(-3.0, 0.5, tol);
    EXPECT_EQ(r.first, 0);
    EXPECT_EQ(r.second, -3.0);
  }
  EXPECT_EQ(DivideByStepWithTolerance(2.0, 0.0, -1.0).first, 0);
  // A step below the value's last bit: subtraction would not change the value.
  EXPECT_EQ(DivideByStep(1e20, 1.0).first, std::numeric_limits<int32_t>::max());
  EXPECT_EQ(DivideByStep(-1e20, 1.0).first, std::numeric_limits<int32_t>::min());
  const auto big = DivideByStep(5e6 + 0.25, 1.0);
  EXPECT_EQ(big.first, 5000000);
  EXPECT_NEAR(big.second, 0.25, 1e-9);
}

TEST(GridSteps, KindClassification) {
  struct Case {
    int kind;
    bool is2D, is3D, isBox;
  } cases[] = {{-1, false, false, false},   {0, true, false, false},     {99, true, false, false},
               {100, true, false, true},     {999, true, false, true},    {1000, false, true, false},
               {9999, false, true, false},   {10000, false, true, true},  {INT32_MIN, false, false, false}};
  for (const Case& c : cases) {
    EXPECT_EQ(IsPlatform2DStrategy(c.kind), c.is2D) << c.kind;
    EXPECT_EQ(IsPlatform3DStrategy(c.kind), c.is3D) << c.kind;
    EXPECT_EQ(IsBoundingBoxStrategy(c.kind), c.isBox) << c.kind;
  }
  EXPECT_TRUE(AllBoundingBoxStrategies({}));
  EXPECT_TRUE(AllBoundingBoxStrategies({100, 104, 10000}));
  EXPECT_FALSE(AllBoundingBoxStrategies({100, 0}));
}

TEST(GridSteps, FindFreeShiftInColumn) {
  RunList occupied({{0, 4}, {10, 12}});
  RunList footprint({{0, 2}});
  int32_t distance = -7;
  EXPECT_FALSE(FindFreeShiftInColumn(occupied.head, footprint.head, 5, &distance, nullptr, 0));
  EXPECT_EQ(distance, -7);  // written only on success
  EXPECT_TRUE(FindFreeShiftInColumn(occupied.head, footprint.head, 3, &distance, nullptr, 0));
  EXPECT_EQ(distance, 1);
  EXPECT_TRUE(FindFreeShiftInColumn(occupied.head, footprint.head, 9, &distance, nullptr, 0));
  EXPECT_EQ(distance, 3);  // [9, 11] against [10, 12]
  EXPECT_FALSE(FindFreeShiftInColumn(nullptr, footprint.head, 0, &distance, nullptr, 0));
  EXPECT_FALSE(FindFreeShiftInColumn(occupied.head, nullptr, 0, &distance, nullptr, 0));

  // A margin table widens the footprint run: [5 - 1, 7 + 0] now meets [0, 4].
  const std::vector<int32_t> table = {9, 1, 1, 0, 9};
  EXPECT_TRUE(FindFreeShiftInColumn(occupied.head, footprint.head, 5, &distance, &table, 1));
  EXPECT_EQ(distance, 4 - (5 + 0) + 1);
  EXPECT_THROW(FindFreeShiftInColumn(occupied.head, footprint.head, 5, &distance, &table, 3), std::out_of_range);
  EXPECT_THROW(FindFreeShiftInColumn(occupied.head, footprint.head, 5, &distance, &table, -1), std::out_of_range);
}

TEST(GridRuns, MergeJoinsOverlappingAndTouchingRuns) {
  RunList line({{6, 6}});
  RunList fp({{3, 5}, {7, 9}});
  MergeRuns(line.head, fp.head, 0);
  EXPECT_EQ(line.Get(), (std::vector<std::pair<int, int>>{{3, 9}}));

  // Shifted below row 0: a run ending below 0 is dropped, one starting below 0 clipped.
  RunList line2({{20, 22}});
  RunList fp2({{0, 1}, {3, 6}, {10, 11}});
  MergeRuns(line2.head, fp2.head, -4);
  EXPECT_EQ(line2.Get(), (std::vector<std::pair<int, int>>{{0, 2}, {6, 7}, {20, 22}}));

  // One run swallowing several, and disjoint inserts keeping order with one empty cell.
  RunList line3({{0, 0}, {2, 2}, {4, 4}, {10, 11}});
  RunList fp3({{1, 5}, {7, 8}, {13, 14}});
  MergeRuns(line3.head, fp3.head, 0);
  EXPECT_EQ(line3.Get(), (std::vector<std::pair<int, int>>{{0, 5}, {7, 8}, {10, 11}, {13, 14}}));
}

}  // namespace
}  // namespace printing
