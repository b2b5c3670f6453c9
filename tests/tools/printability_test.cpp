// The printability tool end to end, through "--p" and "--args".

#include <gtest/gtest.h>

#include <CGAL/Polygon_mesh_processing/orientation.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "core/io/model_convert.h"
#include "printability/voxel_fixture.h"
#include "printabilityDto.pb.h"
#include "tool_runner.h"

namespace {

using nlohmann::json;
using tool_runner::RequestFields;
using tool_runner::TempDir;
namespace fs = std::filesystem;

// Runs the printability tool on small meshes written to a temporary folder, and compares its one
// line of JSON output, its log and its result files with expected values. A request is built as
// JSON from AllOff or as a protobuf message from DtoFor, goes out through RunArgs or RunP, and
// comes back through SingleLine. The fixture keeps the request fields between the runs of one
// test, so a field changed for one run stays changed for the next. A refused request shows in the
// "code" of the line, while a check that fails by itself shows in its own status.
const json kIdentity = json::array({{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}});

// Every key of the JSON form, all checks off.
json AllOff(const std::string& mesh, const json& matrix = kIdentity) {
  // The intake refuses a request without superSolidBodySwitch or partInfo, so keys have to stay
  // complete here even when their check is off. Tests switch single checks on afterwards and then
  // run with these numbers unless they replace them.
  return {{"partInfo", {{"partName", "part"}, {"inFilePath", mesh}, {"adaptMatrix4", matrix}}},
          {"detectOverResolutionSwitch", false},
          {"detectSharpEdgesSwitch", false},
          {"basintrapSwitch", false},
          {"sectionalMutationsSwitch", false},
          {"superSolidBodySwitch", false},
          {"thicknessSwitch", false},
          {"detectOverResolutionAngleThPlane", 30.0},
          {"detectOverResolutionAngleThTilt", 10.0},
          {"detectOverResolutionPrinterRes", 0.05},
          {"detectSharpEdgesAngleThresholdForTiltEdge", 45},
          {"basintrapFilter", 1.0},
          {"basintrapResolution", 0.1},
          {"basintrapStepZ", 1},
          {"sectionalMutationDelta", 1.0},
          {"superSolidBodyAreaTh", 1.0},
          {"superSolidBodyDelta", 1.0},
          {"superSolidBodyResolution", 0.1},
          {"superSolidBodyStepZ", 1.0},
          {"thicknessThicknessTh", 1.0}};
}

// Googletest builds a new fixture for every test, but the runs within one test share the folder,
// and files of an earlier run stay there unless the test removes them.
class PrintabilityToolTest : public ::testing::Test {
 protected:
  // The logs folder is made first because both run helpers point the log path into it. A failed
  // assertion here is fatal, so googletest skips the test body instead of running the tool on a
  // mesh that was not written.
  void SetUp() override {
    fs::create_directory(dir / "logs");
    fields.path = dir.path();
    block = dir / "block.slm";
    ASSERT_EQ(ModelConvert::WriteSurfaceMesh(block, printability_fixture::BlockWithOpenHole(), "", true, 0, 22, true),
              0);
  }
  // With "--args" the log path names the log file itself, so the result reports run.log. RunP
  // hands over the folder and the tool picks the name P_7.log. Both helpers set the path anew,
  // which lets one test alternate between the two forms.
  tool_runner::ToolResult RunArgs(const json& params) {
    fields.logPath = dir / "logs/run.log";
    const std::string request = dir / "request.json";
    tool_runner::WriteArgsRequest(request, fields, params);
    return tool_runner::RunTool(tool_runner::ToolPath("printability"), {"--args", request});
  }
  tool_runner::ToolResult RunP(const PrintabilityDto& dto) {
    fields.logPath = dir / "logs";
    const std::string request = dir / "request.txt";
    tool_runner::WritePRequest(request, tool_runner::MakePreCommon(fields, dto));
    return tool_runner::RunTool(tool_runner::ToolPath("printability"), {"--p", request});
  }
  std::string Log(const std::string& name) {
    std::ifstream in(dir / ("logs/" + name));
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  TempDir dir;
  RequestFields fields;
  std::string block;
};

// The default status of 0 also holds for the refused requests in these tests, since those are told
// by the "code" in the line. The checks are non-fatal because a fatal one cannot stand in a
// function that returns a value; without output the caller gets a null json.
json SingleLine(const tool_runner::ToolResult& r, int status = 0) {
  const auto lines = r.Lines();
  EXPECT_EQ(lines.size(), 1u) << r.out;
  EXPECT_EQ(r.exitStatus, status);
  return lines.empty() ? json() : json::parse(lines.front());
}

// The 16 numbers go in row after row with the translation in the last four, as in the nested JSON
// form. An empty list adds no entry, and the tool accepts that. A test still has to set the switch
// and the numbers its check needs.
PrintabilityDto DtoFor(const std::string& mesh, const std::vector<double>& matrix16) {
  PrintabilityDto dto;
  dto.mutable_partinfo()->set_partname("part");
  dto.mutable_partinfo()->set_infilepath(mesh);
  for (double v : matrix16) dto.mutable_partinfo()->add_adaptmatrix4(v);
  return dto;
}

TEST_F(PrintabilityToolTest, CupOfAnOpenHoleOverAFloor) {
  json params = AllOff(block);
  params["basintrapSwitch"] = true;
  const json line = SingleLine(RunArgs(params));
  ASSERT_EQ(line["code"], 0) << line;
  EXPECT_EQ(line["stepId"], "7");
  const json& data = line["data"];
  EXPECT_EQ(data["logPath"], "run.log");
  EXPECT_EQ(data["basintrapStatus"], "success");
  EXPECT_EQ(data["basintrapOutput"]["basintrapNumber"], 1);
  EXPECT_EQ(data["basintrapOutput"]["basintrapMeshName"], "P-7-cup.slm");
  // The cup data is a JSON document inside a JSON string, so it takes a second parse. The string
  // itself is kept because the file's extras are compared with it below.
  const std::string text = data["basintrapOutput"]["basintrapReturnJson"];
  const json cup = json::parse(text)["cupsInfo"][0];
  // The "slm" file stores quantized positions.
  EXPECT_NEAR(cup["height"].get<double>(), 7.0, 1e-3);
  EXPECT_NEAR(cup["volume"].get<double>(), 800.0, 0.01);
  std::vector<ModelConvert::VertexMatrix> Vs;
  std::vector<ModelConvert::FaceMatrix> Fs;
  std::string extras;
  ASSERT_EQ(ModelConvert::ReadSceneModels(dir / "P-7-cup.slm", Vs, Fs, extras, false, false), 0);
  // The cup file carries the same text as the result, character for character, so a difference in
  // number formatting would fail here although both texts parse to the same values.
  EXPECT_EQ(extras, text);
  // The other checks are off.
  EXPECT_TRUE(data["sectionalOutput"].is_null());
  EXPECT_EQ(data["detectSharpEdgesStatus"], "");
  EXPECT_NE(Log("run.log").find("adapt_matrix4: [1, 0, 0, 0, ], [0, 1, 0, 0, ], [0, 0, 1, 0, ], [0, 0, 0, 1, ], |"),
            std::string::npos);
}

TEST_F(PrintabilityToolTest, PlacementMovesTheCupOrTurnsItOver) {
  json params = AllOff(block, json::array({{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {10, 20, 30, 1}}));
  params["basintrapSwitch"] = true;
  const json moved = SingleLine(RunArgs(params));
  // The cup's point moves with the placement: (20, 30, 32.01) less the translation (10, 20, 30) is
  // (10, 10, 2.01) in the block's own frame. The z value is held to 1e-6 while x and y get 0.1.
  const json point = json::parse(moved["data"]["basintrapOutput"]["basintrapReturnJson"].get<std::string>())
                         ["cupsInfo"][0]["point"];
  EXPECT_NEAR(point[0].get<double>(), 20.0, 0.1);
  EXPECT_NEAR(point[1].get<double>(), 30.0, 0.1);
  EXPECT_NEAR(point[2].get<double>(), 32.01, 1e-6);
  EXPECT_NE(Log("run.log").find("adapt_matrix4: [1, 0, 0, 0, ], [0, 1, 0, 0, ], [0, 0, 1, 0, ], [10, 20, 30, 1, ], "),
            std::string::npos);

  // Turned over about x ("--p"): the hole opens downward and holds nothing.
  PrintabilityDto dto = DtoFor(block, {1, 0, 0, 0, 0, -1, 0, 0, 0, 0, -1, 0, 0, 20, 10, 1});
  // The matrix above takes y to 20 - y and z to 10 - z. Two mirrored axes make a rotation, so the
  // part is turned over but not turned inside out.
  dto.set_basintrapswitch(true);
  // DtoFor sets no numbers, and a step of 0 makes the cup check fail, as the next but one test
  // shows, so the step has to be given.
  dto.set_basintrapstepz(1.0);
  const json flipped = SingleLine(RunP(dto));
  ASSERT_EQ(flipped["code"], 0) << flipped;
  EXPECT_EQ(flipped["data"]["logPath"], "P_7.log");
  EXPECT_EQ(flipped["data"]["basintrapOutput"]["basintrapNumber"], 0);
  // No cup is a success with an empty string, not an empty JSON document; json::parse would throw
  // on it, so a reader has to look at the number first.
  EXPECT_EQ(flipped["data"]["basintrapOutput"]["basintrapReturnJson"], "");
  EXPECT_EQ(flipped["data"]["basintrapStatus"], "success");
}

TEST_F(PrintabilityToolTest, AllChecksOff) {
  // "--p" with only the part: every switch reads false.
  const json line = SingleLine(RunP(DtoFor(block, {})));
  ASSERT_EQ(line["code"], 0) << line;
  // The whole object is compared, so a key that is added, lost or renamed fails the test. Checks
  // with an output of their own give null when off, the two edge checks a count of 0.
  const json expected = {{"logPath", "P_7.log"},
                         {"basintrapOutput", nullptr},
                         {"basintrapStatus", ""},
                         {"sectionalOutput", nullptr},
                         {"sectionalStatus", ""},
                         {"thicknessOutput", nullptr},
                         {"thicknessStatus", ""},
                         {"detectOverResolutionStatus", ""},
                         {"detectOverResolutionFoundOverResEdgesNum", 0},
                         {"detectOverResolutionFoundTiltEdgesNum", 0},
                         {"detectSharpEdgesStatus", ""},
                         {"detectSharpEdgesFoundSharpEdgeNums", 0}};
  EXPECT_EQ(line["data"], expected);
  EXPECT_EQ(line["message"], "success");
  EXPECT_EQ(tool_runner::ListFiles(dir.path()), (std::vector<std::string>{"block.slm", "logs", "request.txt"}));
}

TEST_F(PrintabilityToolTest, AFailedStepStillLetsTheLaterChecksReport) {
  json params = AllOff(block);
  params["basintrapSwitch"] = true;
  // A step of 0 passes the intake and is refused by the cup check itself. The code of the run
  // therefore stays 0, and the reason goes to the log while the status says "failed".
  params["basintrapStepZ"] = 0;
  params["sectionalMutationsSwitch"] = true;
  params["detectOverResolutionSwitch"] = true;
  const json line = SingleLine(RunArgs(params));
  ASSERT_EQ(line["code"], 0) << line;
  const json& data = line["data"];
  EXPECT_EQ(data["basintrapStatus"], "failed");
  EXPECT_EQ(data["basintrapOutput"]["basintrapNumber"], 0);
  EXPECT_EQ(data["basintrapOutput"]["basintrapReturnJson"], "");
  EXPECT_NE(data["sectionalStatus"], "");
  EXPECT_TRUE(data["sectionalOutput"].contains("mutationAppears"));
  EXPECT_NE(data["detectOverResolutionStatus"], "");
  EXPECT_FALSE(fs::exists(dir / "P-7-cup.slm"));
  EXPECT_NE(Log("run.log").find("[Printability] basintrap failed: [code: -100, msg: Illegal input parameters]"),
            std::string::npos);
}

TEST_F(PrintabilityToolTest, CommandLineAndIntakeFailures) {
  const auto wrongMode = tool_runner::RunTool(tool_runner::ToolPath("printability"), {"--x", "file"});
  // The whole line is compared, so it has neither a step id nor data. The outer parentheses keep
  // the preprocessor from splitting the braced json at its commas.
  EXPECT_EQ(SingleLine(wrongMode), (json{{"code", 41020004}, {"message", "Illegal input parameters"}}));
  const auto twoArgs = tool_runner::RunTool(tool_runner::ToolPath("printability"), {"--p"});
  EXPECT_EQ(SingleLine(twoArgs), (json{{"code", 41020005}, {"message", "Input parameter number is invalid"}}));

  const std::string missing = dir / "missing.slm";
  // The two forms report the same missing mesh differently: "--args" gives 41020009 with the log
  // path in data, "--p" gives 41020004 without data. The empty matrix is not the reason, since
  // AllChecksOff passes one with code 0.
  const json argsMissing = SingleLine(RunArgs(AllOff(missing)));
  EXPECT_EQ(argsMissing["code"], 41020009);
  EXPECT_EQ(argsMissing["data"], (json{{"logPath", "run.log"}}));
  const json pMissing = SingleLine(RunP(DtoFor(missing, {})));
  EXPECT_EQ(pMissing["code"], 41020004);
  EXPECT_FALSE(pMissing.contains("data"));

  // The first three cases copy an accepted request and spoil one thing, so the code can be put
  // down to that change. The lambdas are called on the spot to give the edited copy.
  struct Case {
    const char* name;
    json params;
  } malformed[] = {
      {"missing superSolidBodySwitch", [&] {
         json p = AllOff(block);
         p.erase("superSolidBodySwitch");
         return p;
       }()},
      {"angle as a string", [&] {
         json p = AllOff(block);
         p["detectSharpEdgesAngleThresholdForTiltEdge"] = "45";
         return p;
       }()},
      {"no partInfo", [&] {
         json p = AllOff(block);
         p.erase("partInfo");
         return p;
       }()},
      {"params not an object", json::array()},
  };
  for (const Case& c : malformed) {
    const json line = SingleLine(RunArgs(c.params));
    EXPECT_EQ(line["code"], 41020004) << c.name;
  }
}

TEST_F(PrintabilityToolTest, MeshFilesTheCheckCannotUse) {
  // An STL of no facet, and a file without extension.
  std::ofstream(dir / "empty.stl") << "solid x\nendsolid x\n";
  std::ofstream(dir / "noext") << "solid\n";
  for (const char* name : {"empty.stl", "noext"}) {
    // AllOff leaves every check off, so the refusal comes from loading the mesh, which happens
    // whether or not a check wants it.
    const json line = SingleLine(RunArgs(AllOff(dir / name)));
    EXPECT_EQ(line["code"], 41020009) << name;
    EXPECT_EQ(line["data"], (json{{"logPath", "run.log"}})) << name;
  }
  // The extension is the file name's, in any case.
  fs::copy_file(block, dir / "BLOCK.SLM");
  json params = AllOff(dir / "BLOCK.SLM");
  params["basintrapSwitch"] = true;
  const json upper = SingleLine(RunArgs(params));
  ASSERT_EQ(upper["code"], 0) << upper;
  EXPECT_EQ(upper["data"]["basintrapOutput"]["basintrapNumber"], 1);
  // A process code that would lead outside the request's folder.
  fields.processCode = "../escape";
  // The process code starts the result file's name, so this one would give "../escape-7-cup.slm",
  // one level above the folder. The params are those of the run that just passed, which leaves the
  // process code as the reason for the refusal.
  const json escape = SingleLine(RunArgs(params));
  EXPECT_EQ(escape["code"], 41020004);
  EXPECT_FALSE(fs::exists(fs::path(dir.path()).parent_path() / "escape-7-cup.slm"));
}

}  // namespace

// ---- Sectional, thickness and edge checks ----

namespace {

// Boxes [x0, y0, z0, x1, y1, z1] as one OBJ file (one shell each), exact
// decimal coordinates, outward faces.
std::string WriteBoxesObj(const fs::path& path, const std::vector<std::array<double, 6>>& boxes) {
  std::ofstream out(path);
  out.precision(17);
  // OBJ numbers vertices from 1 and keeps counting through the file. A box writes eight corners,
  // so the second box starts at 9, and boxes that touch still share no vertex.
  int base = 1;
  for (const auto& b : boxes) {
    const double x[2] = {b[0], b[3]}, y[2] = {b[1], b[4]}, z[2] = {b[2], b[5]};
    for (int k = 0; k < 2; ++k) {
      out << "v " << x[0] << ' ' << y[0] << ' ' << z[k] << "\nv " << x[1] << ' ' << y[0] << ' ' << z[k] << "\nv "
          << x[1] << ' ' << y[1] << ' ' << z[k] << "\nv " << x[0] << ' ' << y[1] << ' ' << z[k] << '\n';
    }
    // The order of the rows matters beyond the winding: ThicknessOfPlatesAndCubes expects the
    // bottom as faces 0 and 1 and the top as 2 and 3. Corners 0 to 3 are the bottom, 4 to 7 lie
    // over them.
    const int f[12][3] = {{0, 2, 1}, {0, 3, 2}, {4, 5, 6}, {4, 6, 7}, {0, 1, 5}, {0, 5, 4},
                          {1, 2, 6}, {1, 6, 5}, {2, 3, 7}, {2, 7, 6}, {3, 0, 4}, {3, 4, 7}};
    for (const auto& t : f) out << "f " << base + t[0] << ' ' << base + t[1] << ' ' << base + t[2] << '\n';
    base += 8;
  }
  return path.string();
}

const std::vector<double> kIdentity16 = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

}  // namespace

TEST_F(PrintabilityToolTest, SectionalCheckOnASlabOverAPillar) {
  // A 10 x 10 x 2 slab on a 2 x 2 x 5 pillar: one sudden change where the slab
  // starts (the pillar's own 4 mm² stay under the 5 mm² threshold), and the
  // slab as one super-solid body.
  const std::string part = WriteBoxesObj(dir / "slab.obj", {{4, 4, 0, 6, 6, 5}, {0, 0, 5, 10, 10, 7}});
  json params = AllOff(part);
  // This one switch brings both the sudden changes and the super-solid bodies;
  // superSolidBodySwitch stays false.
  params["sectionalMutationsSwitch"] = true;
  params["superSolidBodyStepZ"] = 0.3;
  params["sectionalMutationDelta"] = 5.0;
  params["superSolidBodyDelta"] = 50.0;
  const json line = SingleLine(RunArgs(params));
  ASSERT_EQ(line["code"], 0) << line;
  const json& out = line["data"]["sectionalOutput"];
  EXPECT_EQ(line["data"]["sectionalStatus"], "success");
  ASSERT_EQ(out["mutationAppears"], true) << out;
  ASSERT_EQ(out["ssBodyAppears"], true) << out;
  const json changes = json::parse(out["mutationReturnJson"].get<std::string>())["sdChange"];
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_NEAR(changes[0]["Area"].get<double>(), 100 - 4, 1e-6);
  // The new part's slab spans the first slab section and one step above it.
  EXPECT_NEAR(changes[0]["Pos"][0].get<double>(), 5, 1e-9);
  // Bodies by hand: planes at i · 0.3 (the last 0.0002 lower) inside (5, 7).
  std::vector<double> slabZ;
  // The part is 7 high, so n = int(23.33 + 1) = 24 and the planes run from i = 1 to 23. Plane 16
  // at 4.8 still cuts the pillar; planes 17 (5.1) to 23 (6.9 - 0.0002 = 6.8998) cut the slab,
  // seven in all.
  const int n = int(7 / 0.3 + 1.0);
  for (int i = 1; i < n; ++i) {
    const double z = i * 0.3 - (i == n - 1 ? 0.0002 : 0.0);
    if (z > 5 && z < 7) slabZ.push_back(z);
  }
  const json bodies = json::parse(out["ssBodyReturnJson"].get<std::string>())["superSolid"];
  ASSERT_EQ(bodies.size(), 1u);
  // The volume counts a full step for each section: 0.3 · 100 · 7 = 210, more than the slab's true
  // 200.
  EXPECT_NEAR(bodies[0]["volume"].get<double>(), 0.3 * 100 * slabZ.size(), 1e-6);
  // The check's own lines go to the tool log.
  EXPECT_NE(Log("run.log").find("detected sdChange number is: 1|"), std::string::npos);
  EXPECT_NE(Log("run.log").find("detected super solid number is: 1|"), std::string::npos);
  // The height is measured from the first to the last section, 6.8998 - 5.1 = 1.7998, and so stays
  // below the slab's 2.
  EXPECT_NEAR(bodies[0]["height"].get<double>(), slabZ.back() - slabZ.front(), 1e-9);
  // Both files hold their meshes with the JSON text as extras.
  for (const auto& [name, text] : {std::pair{out["mutationMeshName"], out["mutationReturnJson"]},
                                   std::pair{out["ssbodyMeshName"], out["ssBodyReturnJson"]}}) {
    std::vector<ModelConvert::VertexMatrix> Vs;
    std::vector<ModelConvert::FaceMatrix> Fs;
    std::string extras;
    ASSERT_EQ(ModelConvert::ReadSceneModels(dir / name.get<std::string>(), Vs, Fs, extras, false, false), 0);
    EXPECT_EQ(extras, text.get<std::string>());
  }
}

TEST_F(PrintabilityToolTest, SectionalCheckOnAPartLowerThanAStep) {
  PrintabilityDto dto = DtoFor(WriteBoxesObj(dir / "low.obj", {{0, 0, 0, 10, 10, 0.5}}), kIdentity16);
  // By the plane rule of the slab test, int(0.5 / 1.0 + 1.0) is 1 and no plane falls inside the
  // part. That counts as a success with nothing found.
  dto.set_sectionalmutationsswitch(true);
  dto.set_supersolidbodystepz(1.0);
  dto.set_sectionalmutationdelta(1.0);
  dto.set_supersolidbodydelta(1.0);
  const json line = SingleLine(RunP(dto));
  ASSERT_EQ(line["code"], 0) << line;
  EXPECT_EQ(line["data"]["sectionalStatus"], "success");
  EXPECT_EQ(line["data"]["sectionalOutput"], (json{{"mutationAppears", false}, {"ssBodyAppears", false}}));
  EXPECT_FALSE(fs::exists(dir / "P-7-mutation.slm"));
  EXPECT_FALSE(fs::exists(dir / "P-7-ssbody.slm"));
}

TEST_F(PrintabilityToolTest, ThicknessOfPlatesAndCubes) {
  // A 0.5 mm plate at threshold 1: its large sides, keyed by the file's
  // polygon indices (faces 0, 1 at the bottom, 2, 3 on top).
  const std::string plate = WriteBoxesObj(dir / "plate.obj", {{0, 0, 0, 10, 10, 0.5}});
  PrintabilityDto dto = DtoFor(plate, kIdentity16);
  dto.set_thicknessswitch(true);
  dto.set_thicknessthicknessth(1.0);
  const json line = SingleLine(RunP(dto));
  ASSERT_EQ(line["code"], 0) << line;
  EXPECT_EQ(line["data"]["thicknessStatus"], "success");
  ASSERT_EQ(line["data"]["thicknessOutput"],
            (json{{"thicknessAppears", true}, {"thicknessReturnJson", "P-7-thickness.json"}}));
  // Here the "ReturnJson" field is a file name and not JSON text as in the cup and sectional
  // checks, hence the read from disk.
  std::ifstream in(dir / "P-7-thickness.json");
  const json faces = json::parse(in);
  std::set<int> keys;
  for (const json& item : faces) {
    keys.insert(std::stoi(item.begin().key()));
    EXPECT_GE(item.begin().value().get<double>(), 0.5 - 1e-9);
    // 0.5 / 0.9659258 is about 0.5176, so a value may exceed the true thickness by some 3.5
    // percent but not fall below it.
    EXPECT_LE(item.begin().value().get<double>(), 0.5 / 0.9659258 + 1e-9);
  }
  EXPECT_EQ(keys, (std::set<int>{0, 1, 2, 3}));

  // The plate scaled ×3 by its matrix is 1.5 mm thick: nothing thin. So is a 10 mm cube.
  PrintabilityDto scaled = DtoFor(plate, {3, 0, 0, 0, 0, 3, 0, 0, 0, 0, 3, 0, 0, 0, 0, 1});
  scaled.set_thicknessswitch(true);
  scaled.set_thicknessthicknessth(1.0);
  PrintabilityDto cube = DtoFor(WriteBoxesObj(dir / "cube.obj", {{0, 0, 0, 10, 10, 10}}), kIdentity16);
  cube.set_thicknessswitch(true);
  cube.set_thicknessthicknessth(1.0);
  // The first run's file has to go before the loop; otherwise it would still be there, and the
  // checks for its absence would fail although the later runs wrote nothing.
  fs::remove(dir / "P-7-thickness.json");
  for (const auto& request : {scaled, cube}) {
    const json other = SingleLine(RunP(request));
    ASSERT_EQ(other["code"], 0) << other;
    EXPECT_EQ(other["data"]["thicknessStatus"], "success");
    EXPECT_EQ(other["data"]["thicknessOutput"], (json{{"thicknessAppears", false}}));
    EXPECT_FALSE(fs::exists(dir / "P-7-thickness.json"));
  }
}

TEST_F(PrintabilityToolTest, EdgeChecksCountCubeKnifeAndChamfer) {
  // Sharp edges of a cube: its 12 edges, no face diagonal.
  PrintabilityDto cube = DtoFor(WriteBoxesObj(dir / "cube.obj", {{0, 0, 0, 10, 10, 10}}), kIdentity16);
  cube.set_detectsharpedgesswitch(true);
  json line = SingleLine(RunP(cube));
  ASSERT_EQ(line["code"], 0) << line;
  EXPECT_EQ(line["data"]["detectSharpEdgesStatus"], "success");
  // Twelve triangles make 18 edges, and the six left out are the diagonals of the flat sides.
  EXPECT_EQ(line["data"]["detectSharpEdgesFoundSharpEdgeNums"], 12);
  EXPECT_NE(Log("P_7.log").find("Found 12 sharp edges|"), std::string::npos);

  // A wedge with a 5.7° knife edge: the knife, the two base edges (93°) and
  // the six end edges count under the tool's test.
  const fs::path wedge = dir / "wedge.obj";
  // A triangle 1 wide and 10 high, drawn out over 5: the tip angle is 2 · atan(0.5 / 10), about
  // 5.7°. Of the 12 mesh edges, the three diagonals of the flat four-sided faces do not count.
  std::ofstream(wedge) << "v 0 0 0\nv 1 0 0\nv 0.5 0 10\nv 0 5 0\nv 1 5 0\nv 0.5 5 10\n"
                          "f 1 2 3\nf 4 6 5\nf 1 5 2\nf 1 4 5\nf 2 6 3\nf 2 5 6\nf 3 4 1\nf 3 6 4\n";
  PrintabilityDto knife = DtoFor(wedge.string(), kIdentity16);
  knife.set_detectsharpedgesswitch(true);
  line = SingleLine(RunP(knife));
  ASSERT_EQ(line["code"], 0) << line;
  EXPECT_EQ(line["data"]["detectSharpEdgesFoundSharpEdgeNums"], 9);

  // A 10 mm cube with one edge chamfered 0.02 wide: the chamfer's two end
  // edges are shorter than a 0.05 printer resolution, and lean at 45°.
  const fs::path chamfer = dir / "chamfer.obj";
  {
    std::ofstream out(chamfer);
    // Vertices 7 to 10 stand in for the two corners that the chamfer cuts off. Its end edges, 7 to
    // 8 and 9 to 10, are 0.02 · √2, about 0.028 long.
    out << "v 0 0 0\nv 10 0 0\nv 10 10 0\nv 0 10 0\nv 0 0 10\nv 0 10 10\n"
           "v 9.98 0 10\nv 10 0 9.98\nv 9.98 10 10\nv 10 10 9.98\n";
    // bottom, left, front (y = 0), back (y = 10), top, right, chamfer
    out << "f 1 3 2\nf 1 4 3\nf 1 5 6\nf 1 6 4\nf 1 2 8\nf 1 8 7\nf 1 7 5\nf 4 6 9\nf 4 9 10\nf 4 10 3\n"
           "f 5 7 9\nf 5 9 6\nf 2 3 10\nf 2 10 8\nf 7 8 10\nf 7 10 9\n";
  }
  json params = AllOff(chamfer.string());
  params["detectOverResolutionSwitch"] = true;
  params["detectOverResolutionAngleThPlane"] = 30.0;
  params["detectOverResolutionAngleThTilt"] = 10.0;
  params["detectOverResolutionPrinterRes"] = 0.05;
  line = SingleLine(RunArgs(params));
  ASSERT_EQ(line["code"], 0) << line;
  EXPECT_EQ(line["data"]["detectOverResolutionStatus"], "success");
  EXPECT_EQ(line["data"]["detectOverResolutionFoundOverResEdgesNum"], 2);
  EXPECT_EQ(line["data"]["detectOverResolutionFoundTiltEdgesNum"], 2);
}

TEST_F(PrintabilityToolTest, CarriedFieldsChangeNothing) {
  const std::string part = WriteBoxesObj(dir / "carried.obj", {{4, 4, 0, 6, 6, 5}, {0, 0, 5, 10, 10, 7}});
  PrintabilityDto dto = DtoFor(part, kIdentity16);
  dto.set_sectionalmutationsswitch(true);
  dto.set_supersolidbodystepz(0.5);
  dto.set_sectionalmutationdelta(1.0);
  dto.set_supersolidbodydelta(50.0);
  dto.set_detectsharpedgesswitch(true);
  dto.set_detectoverresolutionswitch(true);
  dto.set_detectoverresolutionanglethplane(30);
  dto.set_detectoverresolutionprinterres(0.05);
  const json plain = SingleLine(RunP(dto));
  ASSERT_EQ(plain["code"], 0) << plain;
  dto.set_detectsharpedgesanglethresholdfortiltedge(10);
  dto.set_basintrapresolution(7);
  dto.set_supersolidbodyareath(123);
  dto.set_supersolidbodyresolution(0.01);
  dto.set_supersolidbodyswitch(true);
  const json carried = SingleLine(RunP(dto));
  // The lines can be equal as a whole because both runs use the same process code and thus the
  // same log and file names.
  EXPECT_EQ(carried, plain);
}

namespace {

// Refused and failing runs: a non-finite number at intake, and a result file
// that cannot be written. Neither reports success, and no check runs or
// leaves its file behind.
TEST_F(PrintabilityToolTest, NonFiniteNumbersAndUnwritableFilesFailTheRun) {
  // thicknessThicknessTh is among them although the thickness check is off, so fields of a check
  // that will not run are tested too. JSON has no form for NaN or infinity, hence "--p".
  for (const char* field : {"basintrapFilter", "basintrapStepZ", "thicknessThicknessTh"}) {
    SCOPED_TRACE(field);
    PrintabilityDto dto = DtoFor(block, {});
    dto.set_basintrapswitch(true);
    dto.set_basintrapstepz(1.0);
    dto.set_basintrapfilter(1.0);
    const double nan = std::nan("");
    if (std::string(field) == "basintrapFilter") dto.set_basintrapfilter(nan);
    if (std::string(field) == "basintrapStepZ") dto.set_basintrapstepz(nan);
    if (std::string(field) == "thicknessThicknessTh") dto.set_thicknessthicknessth(HUGE_VAL);
    const json line = SingleLine(RunP(dto));
    EXPECT_EQ(line["code"], 41020004) << line;
    EXPECT_NE(Log("P_7.log").find(std::string("[Printability] ") + field + " must be a finite number"),
              std::string::npos);
    EXPECT_FALSE(fs::exists(dir / "P-7-cup.slm"));
  }

  // An output folder that cannot take files (a regular file stands in its
  // place): each check that has one to write.
  std::ofstream(dir / "not-a-folder") << "x";
  struct Case {
    const char* name;
    const char* switchName;
  } cases[] = {{"cup", "basintrapSwitch"}, {"thickness", "thicknessSwitch"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json params = AllOff(block);
    params[c.switchName] = true;
    params["thicknessThicknessTh"] = 30.0;  // every wall of the block is thinner
    // The request and the logs still go to the temporary folder, since RunArgs builds those paths
    // from dir. The path is put back right after the run because the fields outlive it.
    fields.path = dir / "not-a-folder";
    const json line = SingleLine(RunArgs(params));
    fields.path = dir.path();
    // A result file that cannot be written fails the whole run, unlike the cup check's own failure
    // with step 0, which leaves the code at 0.
    EXPECT_EQ(line["code"], 41020009) << line;
    EXPECT_FALSE(line.contains("data") && line["data"].contains("basintrapStatus")) << line;
    EXPECT_TRUE(fs::is_regular_file(dir / "not-a-folder"));
    EXPECT_FALSE(fs::exists(dir / "P-7-cup.slm"));
  }
}

// An inside-out part is checked as the solid it bounds, and the result
// names the cup file only when one was written.
TEST_F(PrintabilityToolTest, InsideOutPartAndCupFileNames) {
  auto inverted = printability_fixture::BlockWithOpenHole();
  CGAL::Polygon_mesh_processing::reverse_face_orientations(inverted);
  const std::string path = dir / "inverted.slm";
  ASSERT_EQ(ModelConvert::WriteSurfaceMesh(path, inverted, "", true, 0, 22, true), 0);
  json params = AllOff(path);
  params["basintrapSwitch"] = true;
  const json line = SingleLine(RunArgs(params));
  ASSERT_EQ(line["code"], 0) << line;
  EXPECT_EQ(line["data"]["basintrapOutput"]["basintrapNumber"], 1);
  EXPECT_EQ(line["data"]["basintrapOutput"]["basintrapMeshName"], "P-7-cup.slm");
  const json cup = json::parse(line["data"]["basintrapOutput"]["basintrapReturnJson"].get<std::string>())
                       ["cupsInfo"][0];
  EXPECT_NEAR(cup["volume"].get<double>(), 800.0, 0.01);
  EXPECT_NE(Log("run.log").find("the part is inside out"), std::string::npos);
  std::vector<ModelConvert::VertexMatrix> Vs;
  std::vector<ModelConvert::FaceMatrix> Fs;
  std::string extras;
  EXPECT_EQ(ModelConvert::ReadSceneModels(dir / "P-7-cup.slm", Vs, Fs, extras, false, false), 0);
  // Removed so that the last check of this test, on a run in the same folder, can only find a file
  // which that run wrote.
  fs::remove(dir / "P-7-cup.slm");

  // A cup below the filter: nothing written, and no file named.
  params = AllOff(block);
  params["basintrapSwitch"] = true;
  params["basintrapFilter"] = 1e6;
  const json none = SingleLine(RunArgs(params));
  ASSERT_EQ(none["code"], 0) << none;
  EXPECT_EQ(none["data"]["basintrapOutput"]["basintrapNumber"], 0);
  EXPECT_EQ(none["data"]["basintrapOutput"]["basintrapMeshName"], "");
  EXPECT_FALSE(fs::exists(dir / "P-7-cup.slm"));
}

}  // namespace
