// The printability tool end to end, through "--p" and "--args".

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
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

const json kIdentity = json::array({{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}});

// Every key of the JSON form, all checks off.
json AllOff(const std::string& mesh, const json& matrix = kIdentity) {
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

class PrintabilityToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(dir / "logs");
    fields.path = dir.path();
    block = dir / "block.slm";
    ASSERT_EQ(ModelConvert::WriteSurfaceMesh(block, printability_fixture::BlockWithOpenHole(), "", true, 0, 22, true),
              0);
  }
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

json SingleLine(const tool_runner::ToolResult& r, int status = 0) {
  const auto lines = r.Lines();
  EXPECT_EQ(lines.size(), 1u) << r.out;
  EXPECT_EQ(r.exitStatus, status);
  return lines.empty() ? json() : json::parse(lines.front());
}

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
  const std::string text = data["basintrapOutput"]["basintrapReturnJson"];
  const json cup = json::parse(text)["cupsInfo"][0];
  // The "slm" file stores quantized positions.
  EXPECT_NEAR(cup["height"].get<double>(), 7.0, 1e-3);
  EXPECT_NEAR(cup["volume"].get<double>(), 800.0, 0.01);
  std::vector<ModelConvert::VertexMatrix> Vs;
  std::vector<ModelConvert::FaceMatrix> Fs;
  std::string extras;
  ASSERT_EQ(ModelConvert::ReadSceneModels(dir / "P-7-cup.slm", Vs, Fs, extras, false, false), 0);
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
  const json point = json::parse(moved["data"]["basintrapOutput"]["basintrapReturnJson"].get<std::string>())
                         ["cupsInfo"][0]["point"];
  EXPECT_NEAR(point[0].get<double>(), 20.0, 0.1);
  EXPECT_NEAR(point[1].get<double>(), 30.0, 0.1);
  EXPECT_NEAR(point[2].get<double>(), 32.01, 1e-6);
  EXPECT_NE(Log("run.log").find("adapt_matrix4: [1, 0, 0, 0, ], [0, 1, 0, 0, ], [0, 0, 1, 0, ], [10, 20, 30, 1, ], "),
            std::string::npos);

  // Turned over about x ("--p"): the hole opens downward and holds nothing.
  PrintabilityDto dto = DtoFor(block, {1, 0, 0, 0, 0, -1, 0, 0, 0, 0, -1, 0, 0, 20, 10, 1});
  dto.set_basintrapswitch(true);
  dto.set_basintrapstepz(1.0);
  const json flipped = SingleLine(RunP(dto));
  ASSERT_EQ(flipped["code"], 0) << flipped;
  EXPECT_EQ(flipped["data"]["logPath"], "P_7.log");
  EXPECT_EQ(flipped["data"]["basintrapOutput"]["basintrapNumber"], 0);
  EXPECT_EQ(flipped["data"]["basintrapOutput"]["basintrapReturnJson"], "");
  EXPECT_EQ(flipped["data"]["basintrapStatus"], "success");
}

TEST_F(PrintabilityToolTest, AllChecksOff) {
  // "--p" with only the part: every switch reads false.
  const json line = SingleLine(RunP(DtoFor(block, {})));
  ASSERT_EQ(line["code"], 0) << line;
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
  EXPECT_EQ(SingleLine(wrongMode, 1), (json{{"code", -100}, {"message", "Illegal input type not --p"}}));
  const auto twoArgs = tool_runner::RunTool(tool_runner::ToolPath("printability"), {"--p"});
  EXPECT_EQ(SingleLine(twoArgs), (json{{"code", 41020005}, {"message", "Input parameter number is invalid"}}));

  const std::string missing = dir / "missing.slm";
  const json argsMissing = SingleLine(RunArgs(AllOff(missing)));
  EXPECT_EQ(argsMissing["code"], 41020009);
  EXPECT_EQ(argsMissing["data"], (json{{"logPath", "run.log"}}));
  const json pMissing = SingleLine(RunP(DtoFor(missing, {})));
  EXPECT_EQ(pMissing["code"], 41020002);
  EXPECT_FALSE(pMissing.contains("data"));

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
    EXPECT_EQ(line["code"], 41020002) << c.name;
  }
}

TEST_F(PrintabilityToolTest, MeshFilesTheCheckCannotUse) {
  std::ofstream(dir / "quads.obj") << "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 0 0 1\nf 1 2 3 4\nf 1 2 5\n";
  std::ofstream(dir / "noext") << "solid\n";
  for (const char* name : {"quads.obj", "noext"}) {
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
  const json escape = SingleLine(RunArgs(params));
  EXPECT_EQ(escape["code"], 41020004);
  EXPECT_FALSE(fs::exists(fs::path(dir.path()).parent_path() / "escape-7-cup.slm"));
}

}  // namespace
