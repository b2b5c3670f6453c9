#include "libs/jobres/techbag_adaptive.h"
#include "libs/jobres/techbag_basintrap.h"
#include "libs/jobres/techbag_edgeflood.h"
#include "libs/jobres/techbag_motor.h"
#include "libs/jobres/techbag_normal.h"
#include "libs/jobres/techbag_stepcone.h"

#include "jobres_fixtures.h"

#include <sstream>
#include <string>
#include <vector>

namespace jobres_test {
namespace {

TEST(StrategyIntake, CodesAndKeptDocument) {
  ConsoleCapture console;
  TechbagStepcone reader;
  EXPECT_EQ(reader.parseContent(""), 80532);
  ASSERT_EQ(reader.parseContent(StoredOld(R"({"Stepcone":{"StepconeCutDepth":" 3 "}, "x":1})")), 0);
  int v = 0;
  EXPECT_TRUE(reader.getCutDepth(v));
  EXPECT_EQ(v, 3);
  console.clear();
  EXPECT_EQ(reader.parseContent(StoredOld("{ not json")), 80538);
  EXPECT_NE(console.out().find("[parseContent]:Failed to parse the json content:2\n"), std::string::npos);
  EXPECT_TRUE(reader.getCutDepth(v));  // the earlier document stays
  EXPECT_EQ(reader.parseContent(StoredOld("{}")), 80537);
  EXPECT_NE(console.out().find("[parseContent]:The json content is empty: 0\n"), std::string::npos);
  console.clear();
  v = 42;
  EXPECT_FALSE(reader.getCutDepth(v));
  EXPECT_EQ(v, 42);
  EXPECT_NE(console.out().find("[getCutDepth]:Failed to parse the json content:0\n"), std::string::npos);
}

const std::string kMotor = R"({"MotorStrategy":{
  "MotorParameters_M":[
    {"MLowerLimit":0,"MUpperLimit":100,"WaitTime":500,
     "Z_AxisUp":[{"v":1000,"s":5000}],"Z_AxisDown":[{"v":1000,"s":5000}]},
    {"MLowerLimit":50,"MUpperLimit":150,"WaitTime":700,
     "Z_AxisUp":[{"v":2000,"s":3000},{"v":120.5,"s":4000}],"Z_AxisDown":[{"v":3}]},
    {"MLowerLimit":150,"MUpperLimit":200}],
  "MotorParameters_Base":[{"AreaLowerLimit":0,"AreaUpperLimit":99.9,"WaitTime":1},
                          {"AreaLowerLimit":99.5,"AreaUpperLimit":200,"WaitTime":2}]}})";

TEST(TechbagMotor, RangesListsAndFailures) {
  ConsoleCapture console;
  TechbagMotor motor;
  ASSERT_EQ(motor.parseContent(StoredOld(kMotor)), 0);
  std::vector<int> list{9};
  EXPECT_TRUE(motor.zAxisUpSpeeds(30, 2, list, false));
  EXPECT_EQ(list, (std::vector<int>{1000}));
  // Overlap: both entries, in document order; the second one fails at 120.5 and
  // keeps what was appended.
  console.clear();
  EXPECT_FALSE(motor.zAxisUpSpeeds(60, 2, list, false));
  EXPECT_EQ(list, (std::vector<int>{1000, 2000}));
  EXPECT_NE(console.out().find("[zAxisUpSpeeds]:Failed to read value.\n"), std::string::npos);
  EXPECT_TRUE(motor.zAxisUpDistances(60, 2, list, false));
  EXPECT_EQ(list, (std::vector<int>{5000, 3000, 4000}));
  EXPECT_FALSE(motor.zAxisDownDistances(60, 2, list, false));  // step without "s"
  EXPECT_TRUE(motor.zAxisDownSpeeds(60, 2, list, false));
  int wait = -1;
  EXPECT_TRUE(motor.waitTimeBeforeExpose(60, 2, wait, false));
  EXPECT_EQ(wait, 500);
  EXPECT_TRUE(motor.waitTimeBeforeExpose(100, 2, wait, false));
  EXPECT_EQ(wait, 700);
  // The third entry has no lists: harmless until it applies (x = 30 above), a
  // read failure when it does.
  EXPECT_FALSE(motor.zAxisUpSpeeds(199, 2, list, false));
  wait = -1;
  EXPECT_FALSE(motor.waitTimeBeforeExpose(250, 2, wait, false));
  EXPECT_EQ(wait, -1);
  EXPECT_EQ(motor.areaLimitList(2, false), (std::vector<int>{0, 50, 100, 150, 200}));
  EXPECT_EQ(motor.areaLimitList(1, true), (std::vector<int>{0, 99, 200}));
  // Peel mode 2 base list is missing: read failure and an empty bound list.
  EXPECT_TRUE(motor.areaLimitList(2, true).empty());
  console.clear();
  for (int bad : {3, -1}) {
    list = {7};
    EXPECT_FALSE(motor.zAxisUpSpeeds(1, bad, list, false));
    EXPECT_EQ(list, (std::vector<int>{7}));
  }
  EXPECT_NE(console.out().find("[zAxisUpSpeeds]:The input parameter cannot be less than 0 or more than "
                               "PeelModeNum.-1\n"),
            std::string::npos);
}

const std::string kNormal = R"({"BasicStrategy":{
  "Thickness":50,"BaseThickness":200,"Info":{"Density":"1.2"},
  "FirstExposeTime":3000,"LedExposeTime":2000,"BaseStartExposeTime":5000,"BaseEndExposeTime":2000,
  "SupportExposeTime":4000,
  "MotorParameters":[
    {"AreaLowerLimit":0,"AreaUpperLimit":1000,"WaitTime":800,
     "Z_AxisUp":[{"v":1000,"s":5000}],"Z_AxisDown":[{"v":1000,"s":500},{"v":2000,"s":3000}]},
    {"AreaLowerLimit":1000,"AreaUpperLimit":5000.7,"WaitTime":900,
     "Z_AxisUp":[{"v":100,"s":50},{"v":200,"s":150}],"Z_AxisDown":[]}]}})";

TEST(TechbagNormal, ValuesExposureAndBounds) {
  ConsoleCapture console;
  TechbagNormal normal;
  ASSERT_EQ(normal.parseContent(StoredOld(kNormal)), 0);
  int v = 0;
  double density = 0;
  EXPECT_TRUE(normal.getThickness(v));
  EXPECT_EQ(v, 50);
  EXPECT_TRUE(normal.getBaseThickness(v));
  EXPECT_EQ(v, 200);
  EXPECT_TRUE(normal.getDensity(density));
  EXPECT_DOUBLE_EQ(density, 1.2);
  // Base layers 5: layers 1..6 give 3000, 5000, 4000, 3000, 2000, 2000.
  const int expected5[] = {3000, 5000, 4000, 3000, 2000, 2000};
  for (int layer = 1; layer <= 6; ++layer) {
    ASSERT_TRUE(normal.objectExposeTime(layer, 5, v));
    EXPECT_EQ(v, expected5[layer - 1]) << layer;
  }
  ASSERT_TRUE(normal.objectExposeTime(2, 2, v));
  EXPECT_EQ(v, 5000);
  ASSERT_TRUE(normal.objectExposeTime(2, 0, v));
  EXPECT_EQ(v, 2000);
  EXPECT_EQ(normal.areaLimitList(1), (std::vector<int>{0, 1000, 5000}));
  std::vector<int> list;
  EXPECT_TRUE(normal.zAxisDownDistances(10, list, false));
  EXPECT_EQ(list, (std::vector<int>{500, 3000}));
  EXPECT_TRUE(normal.waitTimeBeforeExpose(1000, v, false));
  EXPECT_EQ(v, 900);
  v = -3;
  EXPECT_FALSE(normal.waitTimeBeforeExpose(6000, v, false));
  EXPECT_EQ(v, -3);

  TechbagNormal empty;
  console.clear();
  EXPECT_FALSE(empty.getThickness(v));
  EXPECT_NE(console.out().find("[getThickness]:Failed to read value.\n"), std::string::npos);
  // The library log's record of the failure is one line on the console's error
  // stream: the writing function's signature, "|", "[getter]:" and the reason.
  std::istringstream err(console.err());
  std::vector<std::string> records;
  for (std::string line; std::getline(err, line);) {
    if (line.find("TechbagNormal::readInt(") != std::string::npos) records.push_back(line);
  }
  ASSERT_EQ(records.size(), 1u) << console.err();
  EXPECT_NE(records[0].find(") const|[getThickness]:"), std::string::npos) << records[0];
  EXPECT_GT(records[0].size(), records[0].find("]:") + 2) << records[0];
  EXPECT_TRUE(empty.areaLimitList(1).empty());
}

const std::string kAdaptive = R"({"AdaptiveStrategy":{
  "AdaptiveStrategy_1":{"ExtraWaitTime":10,"AdaptiveHeight":20,"AdaptiveHeightSource":1,
    "ExposeStrategy_B":{"MaterialCoeffX":"0.5","Thickness":50,"Prediff":3,"Offset":4,"LedPower":1.5,
      "SupportExposeTime":2500,"SupportExposePower":2.5,
      "FirstExposeTime":3000,"LedExposeTime":2000,"BaseStartExposeTime":5000,"BaseEndExposeTime":1000},
    "ExposeStrategy_A":{"Thickness":99}},
  "AdaptiveStrategy_2":{"exposeStrategy":{"Thickness":1}},
  "AdaptiveStrategy_3":{"ExposeStrategy":{"Thickness":50.5,"FirstExposeTime":0,"LedExposeTime":1,
      "BaseStartExposeTime":1,"BaseEndExposeTime":1}}}})";

TEST(TechbagAdaptive, BlocksExposureAndMessages) {
  ConsoleCapture console;
  TechbagAdaptive adaptive;
  ASSERT_EQ(adaptive.parseContent(StoredOld(kAdaptive)), 0);
  EXPECT_NE(console.out().find("[parseContent]:Success to read the normal json content:1\n"), std::string::npos);
  int v = -1;
  double d = 0;
  EXPECT_FALSE(adaptive.getPreDiff(0, v));
  EXPECT_NE(console.out().find("[getPreDiff]:he input parameter cannot be less than or equal to 0.0\n"),
            std::string::npos);
  EXPECT_TRUE(adaptive.getThickness(1, v));
  EXPECT_EQ(v, 50);  // from ExposeStrategy_B, the first exposure block
  EXPECT_TRUE(adaptive.getMaterialCoffX(1, d));
  EXPECT_DOUBLE_EQ(d, 0.5);
  EXPECT_TRUE(adaptive.supportExposeTime(99, 1, v));
  EXPECT_EQ(v, 2500);
  EXPECT_TRUE(adaptive.getExtraWaitTime(1, v));
  EXPECT_EQ(v, 10);
  v = -1;
  console.clear();
  EXPECT_FALSE(adaptive.getThickness(2, v));  // no exposure block: silent
  EXPECT_EQ(console.out(), "");
  EXPECT_FALSE(adaptive.getThickness(3, v));  // 50.5
  EXPECT_NE(console.out().find("[getThickness]:Failed to read value.\n"), std::string::npos);
  // e = 1000, base layers 5: the step is 1333 and layer 5 gives 1001.
  ASSERT_TRUE(adaptive.objectExposeTime(5, 5, 1, v));
  EXPECT_EQ(v, 1001);
  ASSERT_TRUE(adaptive.objectExposeTime(0, 5, 1, v));
  EXPECT_EQ(v, 2000);
  console.clear();
  EXPECT_FALSE(adaptive.objectExposeTime(1, 5, 3, v));
  EXPECT_NE(console.out().find("[objectExposeTime]:Success to read first time:0,led time:1"), std::string::npos);
  EXPECT_NE(console.out().find("[objectExposeTime]:Failed to read first time:0,led time:1,base start time:1,"
                               "base end time:1\n"),
            std::string::npos);
}

const std::string kEdge = R"({"%TOP%":{"%TOP%_1":{
  "ContourWidth":" 12 ","FillGridBlockWidth":8,"FillGridEdgeWidth":"12x","SkinThickness":12.5,
  "ConnectionWidth":"12",
  "JitterPixList":"(1:0)|(0:-1)| (2:3)||( 2 : 3 )|1:2:3|5|1:|:1|",
  "ExposeParameters":{"150um":{"ContourExposeTime":150},"100um":{"ContourExposeTime":100},
                      "50um":{"ContourExposeTime":50,"ContourExposePower":1.25},
                      "25um":{"ContourExposeTime":25}}}}})";

std::string EdgeDoc(const std::string& top) {
  std::string text = kEdge;
  for (size_t at; (at = text.find("%TOP%")) != std::string::npos;) text.replace(at, 5, top);
  return text;
}

TEST(TechbagEdgeFlood, SettingsJitterAndExactThicknessEntry) {
  ConsoleCapture console;
  TechbagEdgeFlood edge;
  ASSERT_EQ(edge.parseContent(StoredOld(EdgeDoc("EdgefloodStrategy"))), 0);
  int v = -1;
  EXPECT_TRUE(edge.GetContourWidth(1, v));
  EXPECT_EQ(v, 12);
  EXPECT_TRUE(edge.GetFillGridBlockWidth(1, v));
  EXPECT_NE(console.out().find("[GetFillGridBlockWidth]:Success to read value :8\n"), std::string::npos);
  v = -1;
  EXPECT_FALSE(edge.GetFillGridEdgeWidth(1, v));
  EXPECT_FALSE(edge.GetSkinThickness(1, v));
  EXPECT_FALSE(edge.GetContourWidth(2, v));
  EXPECT_EQ(v, -1);
  console.clear();
  EXPECT_FALSE(edge.GetContourWidth(0, v));
  EXPECT_EQ(console.out(), "[GetContourWidth]:The input parameter cannot be less than or equal to 0.0\n");

  std::vector<std::pair<int, int>> jitter{{9, 9}};
  console.clear();
  EXPECT_TRUE(edge.GetJitterPixList(1, jitter));
  EXPECT_EQ(jitter, (std::vector<std::pair<int, int>>{{1, 0}, {0, -1}, {2, 3}}));
  EXPECT_FALSE(console.err().empty());  // ( 2 : 3 ), 1: and :1 report their conversion

  // The entry of a layer thickness is matched as a whole number: 150um is not 50um.
  struct Case {
    int t;
    bool found;
    int time;
  };
  for (const Case& c : {Case{50, true, 50}, Case{150, true, 150}, Case{0, false, 0}, Case{5, false, 0},
                        Case{10, false, 0}, Case{25, true, 25}}) {
    v = -1;
    EXPECT_EQ(edge.GetContourExposeTime(1, c.t, v), c.found) << c.t;
    EXPECT_EQ(v, c.found ? c.time : -1) << c.t;
  }
  double power = 0;
  EXPECT_TRUE(edge.GetContourExposePower(1, 50, power));
  EXPECT_DOUBLE_EQ(power, 1.25);
  console.clear();
  EXPECT_FALSE(edge.GetFillExposeTime(1, 50, v));  // matching entry lacks the key
  EXPECT_NE(console.out().find("[GetFillExposeTime]:Failed to read value.\n"), std::string::npos);
}

TEST(TechbagBasinTrap, RecordsAndEdgeAdjust) {
  ConsoleCapture console;
  TechbagBasinTrap trap;
  std::string doc = EdgeDoc("EdgeAdjustStrategy");
  doc.insert(1, R"("BasinTrapStrategy":{
    "Recognition":{"CupGrayFilter":1,"CupMinArea":2,"CupMinWallWidth":3,"CupSupportArea":4,"CupCutSize":2.5},
    "Scheduling":{"CupRate":1.5,"CupMinWallThickness":100,"CupSpeedRate":0.5}},)");
  ASSERT_EQ(trap.parseContent(StoredOld(doc)), 0);
  TechbagBasinTrap::RecognitionSt rec;
  rec.cupCutSize = -7;
  EXPECT_FALSE(trap.getRecognition(rec));
  EXPECT_EQ(rec.cupSupportArea, 4);
  EXPECT_EQ(rec.cupCutSize, -7);
  TechbagBasinTrap::SchedulingSt sched;
  sched.cupTransitionThickness = -7;
  EXPECT_FALSE(trap.getScheduling(sched));
  EXPECT_DOUBLE_EQ(sched.cupSpeedRate, 0.5);
  EXPECT_EQ(sched.cupMinWallThickness, 100);
  EXPECT_EQ(sched.cupTransitionThickness, -7);
  int v = 0;
  EXPECT_TRUE(trap.getConnectionWidth(1, v));
  EXPECT_EQ(v, 12);
  console.clear();
  EXPECT_TRUE(trap.getFillGridBlockWidth(1, v));
  EXPECT_EQ(console.out(), "");  // no success line here
  EXPECT_FALSE(trap.getSkinThickness(3, v));
  EXPECT_NE(console.out().find("[getSkinThickness]:Failed to read value.\n"), std::string::npos);
  EXPECT_TRUE(trap.getContourExposeTime(1, 50, v));
  EXPECT_EQ(v, 50);
  // {} replaces the document; every lookup then fails.
  EXPECT_EQ(trap.parseContent(StoredOld("{}")), 80537);
  EXPECT_FALSE(trap.getConnectionWidth(1, v));
}

TEST(TechbagStepcone, SevenSettingsInsideStepcone) {
  ConsoleCapture console;
  TechbagStepcone stepcone;
  ASSERT_EQ(stepcone.parseContent(StoredOld(
                R"({"Stepcone":{"StepconeGrayFilter":1,"StepconeLineWidth":2,"StepconeCutDepth":"3",
                    "StepconeSizeFilter":4,"StepconeExtraThickness":6,"StepconeLengthBlow":7}})")),
            0);
  int v = 0;
  EXPECT_TRUE(stepcone.getGrayFilter(v) && stepcone.getLineWidth(v) && stepcone.getCutDepth(v) &&
              stepcone.getSizeFilter(v) && stepcone.getExtraThickness(v) && stepcone.getLengthBlow(v));
  EXPECT_EQ(v, 7);
  EXPECT_FALSE(stepcone.getLoopDepth(v));
  EXPECT_EQ(v, 7);
  EXPECT_NE(console.out().find("[getLoopDepth]:Failed to parse the json content:1\n"), std::string::npos);
}

}  // namespace
}  // namespace jobres_test
