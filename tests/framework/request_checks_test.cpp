// The request intake's number checks: a value passes through unchanged or is
// refused with a field error that names the field inside its open scopes.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "framework/request_fields.h"

namespace {

// The cases share one table, so a new check or limit value is a single row; the loop picks the
// throwing or the returning path by the row's refused flag.
TEST(FrameworkRequestChecks, FiniteRangeAndPositive) {
  const double inf = std::numeric_limits<double>::infinity(), nan = std::nan("");
  using Check = std::function<double(double)>;
  const Check finite = [](double v) { return intake::RequireFinite("cellSize", v); };
  const Check range = [](double v) { return intake::RequireRange("cellSize", v, -1, 2.5); };
  const Check positive = [](double v) { return intake::RequirePositive("cellSize", v); };
  struct Case {
    const char* name;
    Check check;
    double value;
    bool refused;
  };
  // Both ends belong to the range: -1 and 2.5 pass, -1.0000001 is refused. NaN has a row for each
  // check because it compares false with every number, so a test such as v < low || v > high would
  // let it through.
  const std::vector<Case> cases = {
      {"finiteZero", finite, 0, false},
      {"finiteLarge", finite, -1e300, false},
      {"finiteInf", finite, -inf, true},
      {"finiteNaN", finite, nan, true},
      {"rangeLow", range, -1, false},
      {"rangeHigh", range, 2.5, false},
      {"rangeBelow", range, -1.0000001, true},
      {"rangeAbove", range, 2.6, true},
      {"rangeNaN", range, nan, true},
      {"rangeInf", range, inf, true},
      {"positiveTiny", positive, 1e-300, false},
      {"positiveZero", positive, 0, true},
      {"positiveNegative", positive, -3, true},
      {"positiveInf", positive, inf, true},
      {"positiveNaN", positive, nan, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The checks are given the bare name; this scope adds the prefix that turns cellSize into
    // partInfo.cellSize.
    intake::FieldScope scope("partInfo");
    if (c.refused) {
      try {
        c.check(c.value);
        ADD_FAILURE() << "accepted";
      } catch (const intake::FieldError& e) {
        EXPECT_EQ(e.field(), "partInfo.cellSize");
        EXPECT_FALSE(e.reason().empty());
      }
    } else {
      // Exact comparison, as the value is handed back and not computed. NaN would fail it, but
      // occurs in refused rows only.
      EXPECT_EQ(c.check(c.value), c.value);
    }
  }
}

// The range refusal says what was allowed and what came.
TEST(FrameworkRequestChecks, RangeReasonNamesTheBounds) {
  try {
    intake::RequireRange("layerHeight", 7, 0.01, 0.5);
    FAIL() << "accepted";
  } catch (const intake::FieldError& e) {
    // No scope is open here, so the name has no prefix.
    EXPECT_EQ(e.field(), "layerHeight");
    EXPECT_NE(e.reason().find("[0.01, 0.5]"), std::string::npos) << e.reason();
    // The digit 7 is in neither bound, so finding it shows that the refused value itself is
    // quoted.
    EXPECT_NE(e.reason().find("7"), std::string::npos) << e.reason();
  }
}

}  // namespace
