// The adaptive strategy getters that the suite does not read: material
// coefficient Y and offset, the two exposure powers and the adaptive height
// with its source. The first member whose name begins with "ExposeStrategy"
// is the exposure block; block getters read the block itself.
// Operations no tool calls: scripts/coverage/report.sh runs these tests apart.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/libs/jobres/jobres_fixtures.h"
#include "libs/jobres/techbag_adaptive.h"

namespace {

const char* kDoc = R"({"AdaptiveStrategy":{
  "AdaptiveStrategy_1":{"AdaptiveHeight":" 20 ","AdaptiveHeightSource":1,
    "ExposeStrategyA":{"MaterialCoeffY":"0.25","Offset":-4,"LedPower":1.5,"SupportExposePower":"2.5"},
    "ExposeStrategy_B":{"MaterialCoeffY":9,"Offset":9,"LedPower":9,"SupportExposePower":9}},
  "AdaptiveStrategy_2":{"AdaptiveHeight":"20.5","exposeStrategy":{"Offset":1}},
  "AdaptiveStrategy_3":{"ExposeStrategy":{"Offset":"4x","LedPower":"1.5 2"}}}})";

TEST(TechbagAdaptiveGetters, GettersTable) {
  jobres_test::ConsoleCapture console;
  TechbagAdaptive adaptive;
  ASSERT_EQ(adaptive.parseContent(jobres_test::StoredOld(kDoc)), 0);
  struct Case {
    const char* name;
    int n;
    bool coffY, offset, led, support, height, source;
    double coffYValue, ledValue, supportValue;
    int offsetValue, heightValue, sourceValue;
  };
  const std::vector<Case> cases = {
      // The first exposure block wins; padded text converts.
      {"first", 1, true, true, true, true, true, true, 0.25, 1.5, 2.5, -4, 20, 1},
      // "exposeStrategy" is no exposure block; "20.5" is no integer.
      {"noBlock", 2, false, false, false, false, false, false, -1, -1, -1, -1, -1, -1},
      // Values with a rest do not convert.
      {"badValues", 3, false, false, false, false, false, false, -1, -1, -1, -1, -1, -1},
      {"absent", 4, false, false, false, false, false, false, -1, -1, -1, -1, -1, -1},
      {"zero", 0, false, false, false, false, false, false, -1, -1, -1, -1, -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    double coffY = -1, led = -1, support = -1;
    int offset = -1, height = -1, source = -1;
    EXPECT_EQ(adaptive.getMaterialCoffY(c.n, coffY), c.coffY);
    EXPECT_EQ(adaptive.getMaterialOffset(c.n, offset), c.offset);
    EXPECT_EQ(adaptive.objectExposeEnergy(77, c.n, led), c.led);
    EXPECT_EQ(adaptive.suportExposeEnergy(77, c.n, support), c.support);
    EXPECT_EQ(adaptive.getAdaptiveHeight(c.n, height), c.height);
    EXPECT_EQ(adaptive.getAdaptiveHeightSource(c.n, source), c.source);
    EXPECT_EQ(coffY, c.coffYValue);
    EXPECT_EQ(led, c.ledValue);
    EXPECT_EQ(support, c.supportValue);
    EXPECT_EQ(offset, c.offsetValue);
    EXPECT_EQ(height, c.heightValue);
    EXPECT_EQ(source, c.sourceValue);
  }
  // The unread first argument changes nothing.
  double a = 0, b = 0;
  ASSERT_TRUE(adaptive.objectExposeEnergy(-5, 1, a));
  ASSERT_TRUE(adaptive.objectExposeEnergy(123, 1, b));
  EXPECT_EQ(a, b);
}

}  // namespace
