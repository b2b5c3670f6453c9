/*
 * Checks the print time estimate twice over: first its arithmetic helpers on small inputs, then
 * the whole calculation from a job directory. For the second part a build script is written to a
 * temporary directory, the techbag is filled with configuration and strategy texts, and
 * ModelParse::CalcPrintTime returns a code and passes the time out by reference. Expected totals
 * are sums in milliseconds of exposure, peel, wait, offset and other time, and the configured peel
 * mode decides where peel and wait come from. The content texts go by position, with the
 * configuration first, the normal strategy second and the motor strategy fifth, so new cases must
 * keep that order.
 */
#include "libs/jobres/calculate_time.h"

#include "libs/jobres/modelparse.h"
#include "libs/jobres/techbag_normal.h"

#include "jobres_fixtures.h"

namespace jobres_test {
namespace {

std::vector<CLayer> Layers(int count, float q) {
  std::vector<CLayer> layers(static_cast<size_t>(count));
  for (CLayer& l : layers) l.qIndex = q;
  return layers;
}

// The values in s are positions along the move, not separate lengths. In the third case 50 / 100 s
// plus (150 - 50) / 200 s gives 500 + 500 = 1000 ms, and the position 300 has no speed and is
// ignored. An empty list on either side gives 0.
TEST(CalculateTime, MoveTime) {
  struct Case {
    std::vector<int> v, s;
    int ms;
  };
  const std::vector<Case> cases{{{1000}, {5000}, 5012},
                                {{1000, 500}, {2000, 3000}, 4006},
                                {{100, 200}, {50, 150, 300}, 1000},
                                {{}, {5000}, 0},
                                {{1000}, {}, 0}};
  for (const Case& c : cases) EXPECT_EQ(CalculateTime::calcPerLayerPeelTime(c.v, c.s), c.ms);
  // A try block is used so that the code inside the exception can be checked. FAIL covers the case
  // where nothing is thrown.
  try {
    CalculateTime::calcPerLayerPeelTime({1000, 0}, {100, 200});
    FAIL() << "a speed of 0 must not divide by zero";
  } catch (const PrintTimeError& e) {
    EXPECT_EQ(e.code(), 80539);
  }
}

TEST(CalculateTime, OffsetGroupsAndSearch) {
  const PrintTimeOffset offset = PrintTimeOffset::Standard();
  // The 100 layers give 100 x 450 and the 30 support layers 30 x 50, together 46500; the remaining
  // 100 comes with the 4 base layers. Setting the last argument adds 4700 here.
  EXPECT_EQ(CalculateTime::calcOffsetTime(offset, 100, 30, 4, false), 46600);
  EXPECT_EQ(CalculateTime::calcOffsetTime(offset, 100, 30, 4, true), 46600 + 4700);

  const std::vector<int> bounds{0, 50, 100};
  // The result is the index of the last bound not above the value, so a value equal to a bound
  // opens that group. Values below the first bound, and an empty list, give -1.
  EXPECT_EQ(CalculateTime::binarySearch(bounds, 49), 0);
  EXPECT_EQ(CalculateTime::binarySearch(bounds, 50), 1);
  EXPECT_EQ(CalculateTime::binarySearch(bounds, -1), -1);
  EXPECT_EQ(CalculateTime::binarySearch({}, 5), -1);
  std::vector<CLayer> layers = Layers(5, 0);
  const float qs[] = {49.9f, 50.0f, 100.0f, -1.0f, 99.0f};
  for (int i = 0; i < 5; ++i) layers[static_cast<size_t>(i)].qIndex = qs[i];
  // Three bounds make two groups. 49.9 falls in the first without being rounded up, 50 and 99 fall
  // in the second, and 100 and -1 lie outside and are not counted.
  EXPECT_EQ(CalculateTime::checkGroups(layers, bounds), (std::vector<int>{1, 2}));
  EXPECT_TRUE(CalculateTime::checkGroups(layers, {7}).empty());
  // The result has one entry fewer than there are bounds: a single bound gives an empty list, and
  // no bounds at all cannot be sized and throws.
  EXPECT_THROW(CalculateTime::checkGroups(layers, {}), std::length_error);
  EXPECT_EQ(CalculateTime::findTimeMap({{0, 300}}, bounds, 20), 300);
  // 150 belongs to the bound 100, which has no entry in the map, so the time is 0.
  EXPECT_EQ(CalculateTime::findTimeMap({{0, 300}}, bounds, 150), 0);
  // The 100 - 4 = 96 layers are shared evenly among the three groups between the four bounds, 32
  // to each.
  EXPECT_EQ(CalculateTime::createAreaGroups(4, 100, {0, 10, 20, 30}), (std::vector<int>{32, 32, 32}));
}

TEST(CalculateTime, SmoothingOfFallingWaits) {
  const std::vector<int> bounds{0, 10};
  const std::vector<CLayer> base = Layers(1, 1), objects = Layers(12, 1);
  struct Case {
    int reference, expected;
  };
  // The extra wait shrinks in equal steps after a fall. From 10000 to 2000 the fall is 8000, and
  // the layers get 6400 + 4800 + 3200 + 1600 = 16000. From 20000 the fall is 18000, and eight
  // steps from 16000 down to 2000 add up to 72000. A fall of 1000 adds nothing.
  for (const Case& c : {Case{10000, 16000}, Case{20000, 72000}, Case{3000, 0}}) {
    EXPECT_EQ(CalculateTime::calcSmoothWaitTime(base, objects, bounds, bounds, {{0, c.reference}},
                                                {{0, 2000}}, 50),
              c.expected)
        << c.reference;
  }
  // Without base layers the first object layer is the reference.
  std::vector<CLayer> mixed = Layers(3, 1);
  mixed[0].qIndex = 5;
  // Index 5 puts the first layer in the group that waits 10000, and the other two wait 2000. Only
  // two layers follow the fall, so the ramp stops after its first two steps.
  EXPECT_EQ(CalculateTime::calcSmoothWaitTime({}, mixed, bounds, {0, 5, 10}, {}, {{0, 2000}, {5, 10000}}, 50),
            6400 + 4800);
}

// A job directory with a build script of `count` lines and the strategy texts.
struct Job {
  TempDir dir;
  TechbagInfo techbag;

  explicit Job(int count, float q = 10, int supportEvery = 5) {
    std::string script;
    // Counting from 1 puts a second image, the support exposure, on layers 5 and 10 of a ten-layer
    // job.
    for (int i = 1; i <= count; ++i) {
      script += "0.05, 0, S" + std::to_string(i) + "_P1, 8, " +
                (i % supportEvery == 0 ? "S" + std::to_string(i) + "_P2" : std::string()) + ", 8, , , , 8, , " +
                std::to_string(q) + "\n";
    }
    WriteFile(dir / "buildscript.ini", script);
  }
  int run(int& time) {
    // The named text file is not created; its path serves to locate the build script in the same
    // directory.
    return ModelParse::CalcPrintTime(time, dir / "anything.txt", techbag, PrintTimeOffset::Standard());
  }
};

std::string Config(int peelMode, int edgeFlood) {
  return "[OperatingMode-1]\npeelMode=" + std::to_string(peelMode) + "\nnAdaptive=1\nnEdgeFlood=" +
         std::to_string(edgeFlood) + "\n";
}

// The base layer count is this thickness divided by the layer thickness of 50, so 200 gives 4
// layers and 0 gives none. The second area group has no downward move, which contributes a time of
// 0.
std::string Normal(int baseThickness) {
  return StoredOld(R"({"BasicStrategy":{"Thickness":50,"BaseThickness":)" + std::to_string(baseThickness) +
                   R"(,"FirstExposeTime":3000,"LedExposeTime":2000,"BaseStartExposeTime":5000,
    "BaseEndExposeTime":2000,"SupportExposeTime":4000,
    "MotorParameters":[{"AreaLowerLimit":0,"AreaUpperLimit":1000,"WaitTime":800,
       "Z_AxisUp":[{"v":1000,"s":5000}],"Z_AxisDown":[{"v":1000,"s":500},{"v":2000,"s":3000}]},
      {"AreaLowerLimit":1000,"AreaUpperLimit":5000,"WaitTime":900,
       "Z_AxisUp":[{"v":100,"s":50},{"v":200,"s":150}],"Z_AxisDown":[]}]}})");
}

std::string Motor(int speed, bool withBase = true) {
  const std::string entry = R"([{"MLowerLimit":0,"MUpperLimit":100,"WaitTime":%W%,
      "Z_AxisUp":[{"v":)" + std::to_string(speed) + R"(,"s":5000}],"Z_AxisDown":[{"v":1000,"s":5000}]}])";
  // Works on a copy of the entry, so the placeholder is still there for the second call. Object
  // and base parameters then differ in their wait time alone, 1000 against 2000.
  auto with = [&](const char* w) {
    std::string e = entry;
    e.replace(e.find("%W%"), 3, w);
    return e;
  };
  std::string doc = R"({"MotorStrategy":{"MotorParameters_M":)" + with("1000");
  if (withBase) doc += R"(,"MotorParameters_MBase":)" + with("2000");
  return StoredOld(doc + "}}");
}

TEST(CalculateTime, PeelModesThroughTheEntry) {
  ConsoleCapture console;
  // 10 layers, B = 200 / 50 = 4, supports on layers 5 and 10.
  // Exposure: (3 x 7000) / 2 + 3000 + 6 x 2000 + 2 x 4000 = 33500; offset 4700; other 100000.
  const int fixed = 33500 + 4700 + 100000;
  {
    Job job(10);
    job.techbag.content = {Config(3, 0), Normal(200), "", "", "", "", ""};
    int time = -1;
    ASSERT_EQ(job.run(time), 0);
    EXPECT_EQ(time, fixed);
    EXPECT_NE(console.out().find(" exposure t: 33500 \t\n peel time 0 \t\n wait time :0 \t\n other time : "
                                 "100000 \t\n offset time : 4700\n"),
              std::string::npos);
  }
  {
    // Motor estimate: 4 base layers (wait 2000) and 6 object layers (wait 1000),
    // every move 5012 ms; the fall of 1000 ms is not smoothed.
    Job job(10);
    job.techbag.content = {Config(2, 0), Normal(200), "", "", Motor(1000), "", ""};
    int time = -1;
    ASSERT_EQ(job.run(time), 0);
    // Each of the 10 layers moves up and down once, and with a speed of 1000 both moves take the
    // same 5012 ms.
    EXPECT_EQ(time, fixed + 10 * 2 * 5012 + 4 * 2000 + 6 * 1000);
  }
  {
    // Adaptive estimate: the 6 object layers split 3 and 3 between the groups 0 and 1000.
    Job job(10);
    job.techbag.content = {Config(1, 0), Normal(200), "", "", "", "", ""};
    const int group0 = CalculateTime::calcPerLayerPeelTime({1000}, {5000}) +
                       CalculateTime::calcPerLayerPeelTime({1000, 2000}, {500, 3000});
    const int group1 = CalculateTime::calcPerLayerPeelTime({100, 200}, {50, 150});
    int time = -1;
    ASSERT_EQ(job.run(time), 0);
    // All the layers have the same index of 10, yet both groups are charged: the split goes by
    // layer count, (10 - 4) / 2 = 3, and not by index.
    EXPECT_EQ(time, fixed + 3 * (group0 + group1) + 3 * 800 + 3 * 900);
  }
}

TEST(CalculateTime, FailuresAreCodesNotZeroTimes) {
  ConsoleCapture console;
  struct Case {
    const char* label;
    TechbagFileContent content;
    int code;
    int time;  // -1: unchanged
  };
  const std::vector<Case> cases{
      {"empty motor text", {Config(2, 0), Normal(200), "", "", "", "", ""}, 80532, -1},
      {"speed 0", {Config(2, 0), Normal(200), "", "", Motor(0), "", ""}, 80539, -1},
      // No base layer is timed: exposure (-7000 / 2) + 3000 + 10 x 3000 + 2 x 4000,
      // offset 10 x 450 + 2 x 50, other 100000.
      {"no base layer", {Config(3, 0), Normal(0), "", "", "", "", ""}, 0, 37500 + 4600 + 100000},
      {"no bound (length error)", {Config(2, 0), Normal(200), "", "", Motor(1000, false), "", ""}, 80539, -1},
      // A motor text the reader cannot take fails with the reader's code.
      {"motor text not JSON", {Config(2, 0), Normal(200), "", "", StoredOld("{\"MotorStrategy\":"), "", ""}, 80538, -1},
      {"empty configuration", {"", Normal(200), "", "", "", "", ""}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Job job(10);
    job.techbag.content = c.content;
    // Starting at -1 tells a time left untouched by a failure from a real result of 0, which the
    // empty configuration gives together with code 0.
    int time = -1;
    EXPECT_EQ(job.run(time), c.code);
    EXPECT_EQ(time, c.time);
  }
  // One capture spans the whole loop, so the messages of the individual cases are looked up after
  // it.
  EXPECT_NE(console.out().find("error: tb motor_strategy empty. \n"), std::string::npos);
  EXPECT_NE(console.out().find(" tb content is empty \n"), std::string::npos);

  // Only the directory of the path counts; a directory without the script gives 80029.
  TempDir empty;
  TechbagInfo info;
  int time = 0;
  EXPECT_EQ(ModelParse::CalcPrintTime(time, empty / "anything.txt", info, PrintTimeOffset::Standard()), 80029);
}

}  // namespace
}  // namespace jobres_test
