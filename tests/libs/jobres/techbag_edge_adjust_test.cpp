// The edge adjust getters of the basin-trap strategy reader that the suite
// does not read (the tech bag facade that would call them is not built): the
// same rules as the edge flood reader's getters, under "EdgeAdjustStrategy".
// Operations no tool calls: scripts/coverage/report.sh runs these tests apart.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/libs/jobres/jobres_fixtures.h"
#include "libs/jobres/techbag_basintrap.h"
#include "libs/jobres/techbag_edgeflood.h"

namespace {

const char* kDoc = R"({"EdgeAdjustStrategy":{"EdgeAdjustStrategy_2":{
  "ContourWidth":" 12 ","FillGridEdgeWidth":"12x",
  "JitterPixList":"(1:0)|(0:-1)| (2:3)||( 2 : 3 )|1:2:3|5|1:|:1|",
  "ExposeParameters":{"150um":{"ContourExposeTime":150,"FillExposeTime":7},
                      "50um":{"ContourExposeTime":50,"ContourExposePower":1.25,"FillExposePower":"0.5"},
                      "25um":{"FillExposeTime":" 3 "}}}}})";

// Integers by stream extraction of the whole text (white space allowed, any
// other rest refused); strategy numbers below 1 refused; the expose entry of a
// layer thickness matched as a whole number of micrometres.
TEST(TechbagEdgeAdjust, GettersTable) {
  jobres_test::ConsoleCapture console;
  TechbagBasinTrap trap;
  ASSERT_EQ(trap.parseContent(jobres_test::StoredOld(kDoc)), 0);
  struct IntCase {
    const char* name;
    int n;
    bool ok;
    int value;
  };
  for (const IntCase& c : std::vector<IntCase>{{"padded", 2, true, 12}, {"otherStrategy", 1, false, -1},
                                               {"strategyZero", 0, false, -1}}) {
    SCOPED_TRACE(c.name);
    int v = -1;
    EXPECT_EQ(trap.getContourWidth(c.n, v), c.ok);
    EXPECT_EQ(v, c.value);
  }
  int v = -1;
  EXPECT_FALSE(trap.getFillGridEdgeWidth(2, v));  // "12x"
  EXPECT_EQ(v, -1);

  std::vector<std::pair<int, int>> jitter{{9, 9}};
  EXPECT_TRUE(trap.getJitterPixList(2, jitter));
  EXPECT_EQ(jitter, (std::vector<std::pair<int, int>>{{1, 0}, {0, -1}, {2, 3}}));

  struct ExposeCase {
    const char* name;
    int thickness;
    bool powerOk;
    double power;
    bool timeOk;
    int time;
  };
  for (const ExposeCase& c : std::vector<ExposeCase>{{"50um", 50, true, 0.5, false, -1},
                                                     {"150um", 150, false, -1, true, 7},
                                                     {"25um", 25, false, -1, true, 3},
                                                     {"absent", 100, false, -1, false, -1}}) {
    SCOPED_TRACE(c.name);
    double p = -1;
    int t = -1;
    EXPECT_EQ(trap.getFillExposePower(2, c.thickness, p), c.powerOk);
    EXPECT_EQ(p, c.power);
    EXPECT_EQ(trap.getFillExposeTime(2, c.thickness, t), c.timeOk);
    EXPECT_EQ(t, c.time);
  }
  double power = 0;
  EXPECT_TRUE(trap.getContourExposePower(2, 50, power));
  EXPECT_DOUBLE_EQ(power, 1.25);
  EXPECT_FALSE(trap.getContourExposePower(2, 25, power));
  // No getter of this reader writes a success line.
  EXPECT_EQ(console.out().find("Success"), std::string::npos);
}


// The edge flood reader's fill power, the one of its getters the suite did
// not read: the same entry rules under "EdgefloodStrategy".
TEST(TechbagEdgeAdjust, EdgeFloodFillPower) {
  jobres_test::ConsoleCapture console;
  std::string doc = kDoc;
  for (size_t at; (at = doc.find("EdgeAdjustStrategy")) != std::string::npos;) doc.replace(at, 18, "EdgefloodStrategy");
  TechbagEdgeFlood edge;
  ASSERT_EQ(edge.parseContent(jobres_test::StoredOld(doc)), 0);
  double p = -1;
  EXPECT_TRUE(edge.GetFillExposePower(2, 50, p));
  EXPECT_EQ(p, 0.5);
  p = -1;
  EXPECT_FALSE(edge.GetFillExposePower(2, 150, p));  // the entry lacks the key
  EXPECT_FALSE(edge.GetFillExposePower(2, 5, p));    // 5 is not 50 or 25
  EXPECT_FALSE(edge.GetFillExposePower(0, 50, p));
  EXPECT_EQ(p, -1);
}

}  // namespace
