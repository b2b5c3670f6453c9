// The hole-filling visitor's planar and quadratic callbacks: their lines and
// the progress percentages, which follow the same rule as the cubic phase.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "tools/shared/hole_filling.h"

namespace {

using model_ops::HoleFillingVisitor;

// Runs body with stdout captured and returns what it printed. gtest holds one stdout capture at a
// time, so body must not call Printed itself.
std::string Printed(const std::function<void()>& body) {
  testing::internal::CaptureStdout();
  body();
  return testing::internal::GetCapturedStdout();
}

// Each kept line gets a trailing space, so "12%\n22%\n" becomes "12% 22% " and the expected
// strings below end in a space too.
std::string Percents(const std::string& text) {
  std::string out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty() && line.back() == '%') out += line + " ";
  return out;
}

TEST(HoleVisitor, PlanarAndQuadraticLines) {
  HoleFillingVisitor v(10.0);
  struct Case {
    const char* name;
    std::function<void()> call;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"startPlanar", [&] { v.start_planar_phase(); }, "Start planar phase\n"},
      {"endPlanarOk", [&] { v.end_planar_phase(true); }, "End planar phase (success)\n"},
      {"endPlanarFailed", [&] { v.end_planar_phase(false); }, "End planar phase (failed)\n"},
      {"startQuadratic", [&] { v.start_quadratic_phase(1234); }, "Start quadratic phase with estimated 1234 steps\n"},
      {"hooks", [&] {
         v.start_refine_phase();
         v.end_refine_phase();
         v.start_fair_phase();
         v.end_fair_phase();
       }, ""},
  };
  // The cases share one visitor and run in order; the checks after the loop read the state that
  // startQuadratic left behind.
  for (const Case& c : cases) EXPECT_EQ(Printed(c.call), c.expected) << c.name;
  EXPECT_EQ(v.quadraticSteps, 1234u);
  // A tenth of the 1234 estimated steps, rounded down.
  EXPECT_EQ(v.quadraticNextReport, 123u);
  EXPECT_TRUE(v.timer.is_running());
}

TEST(HoleVisitor, QuadraticProgressAndEnd) {
  struct Case {
    std::size_t steps;
    std::string percents;
  };
  // With 50 steps the first line comes at step 6 (6/50 = 12%), then one every 5 steps up to step
  // 46 (92%). With 10 steps it starts at step 2, and with 4 steps step 1 gives the single line.
  const std::vector<Case> cases = {{50, "12% 22% 32% 42% 52% 62% 72% 82% 92% "}, {4, "25% "}, {10, "20% 30% 40% 50% 60% 70% 80% 90% 100% "}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.steps);
    HoleFillingVisitor v(10.0);
    const std::string text = Printed([&] {
      v.start_quadratic_phase(c.steps);
      for (std::size_t i = 0; i < c.steps; ++i) v.quadratic_step();
    });
    EXPECT_EQ(Percents(text), c.percents);
    EXPECT_EQ(v.quadraticDone, c.steps);

    // The 4-step case ends as a failure so that both endings are covered.
    const std::string end = Printed([&] { v.end_quadratic_phase(c.steps != 4); });
    EXPECT_EQ(end.rfind("End quadratic phase ", 0), 0u) << end;
    const std::string tail = c.steps != 4 ? " sec. (success)\n" : " sec. (failed)\n";
    // The elapsed time varies, so the line is matched by its start and end. A line shorter than
    // the tail would wrap the unsigned subtraction below.
    ASSERT_GE(end.size(), tail.size());
    EXPECT_EQ(end.substr(end.size() - tail.size()), tail);
    // The timer is stopped and reset, so the cubic phase counts its own time.
    EXPECT_FALSE(v.timer.is_running());
    EXPECT_EQ(v.timer.time(), 0.0);
  }
  // A phase that ends without having started.
  HoleFillingVisitor never(10.0);
  // The timer has never run here, so the time is exactly 0 and the whole line can be compared.
  EXPECT_EQ(Printed([&] { never.end_quadratic_phase(false); }), "End quadratic phase 0 sec. (failed)\n");
}

}  // namespace
