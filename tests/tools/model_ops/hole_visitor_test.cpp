// The hole-filling visitor's planar and quadratic callbacks: the step counts
// they keep and the timer they share with the cubic phase.
#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include "tools/model_ops/repair/hole_filling.h"

namespace {

using model_ops::HoleFillingVisitor;

TEST(HoleVisitor, PlanarAndQuadraticStart) {
  HoleFillingVisitor v(10.0);
  v.start_planar_phase();
  v.end_planar_phase(true);
  v.end_planar_phase(false);
  v.start_quadratic_phase(1234);
  v.start_refine_phase();
  v.end_refine_phase();
  v.start_fair_phase();
  v.end_fair_phase();
  EXPECT_EQ(v.quadraticSteps, 1234u);
  EXPECT_EQ(v.quadraticNextReport, 123u);
  EXPECT_TRUE(v.timer.is_running());
}

TEST(HoleVisitor, QuadraticStepsAndEnd) {
  for (const std::size_t steps : std::vector<std::size_t>{50, 4, 10}) {
    SCOPED_TRACE(steps);
    HoleFillingVisitor v(10.0);
    v.start_quadratic_phase(steps);
    for (std::size_t i = 0; i < steps; ++i) v.quadratic_step();
    EXPECT_EQ(v.quadraticDone, steps);
    v.end_quadratic_phase(steps != 4);
    // The timer is stopped and reset, so the cubic phase counts its own time.
    EXPECT_FALSE(v.timer.is_running());
    EXPECT_EQ(v.timer.time(), 0.0);
  }
  // A phase that ends without having started.
  HoleFillingVisitor never(10.0);
  never.end_quadratic_phase(false);
  EXPECT_FALSE(never.timer.is_running());
  EXPECT_EQ(never.timer.time(), 0.0);
}

}  // namespace
