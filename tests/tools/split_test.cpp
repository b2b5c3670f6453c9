// The split tool end to end through "--p": check mode and split mode.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "model_ops/repair_fixtures.h"
#include "modelSplitDto.pb.h"
#include "tool_runner.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using repair_fixtures::Soup;
using tool_runner::RequestFields;
using tool_runner::TempDir;

class SplitToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(dir / "logs");
    fields.path = dir.path();
    fields.logPath = dir / "logs";
  }
  tool_runner::ToolResult Run(const ModelSplitDto& dto, const std::string& mode = "--p") {
    const std::string request = dir / "request.txt";
    tool_runner::WritePRequest(request, tool_runner::MakePreCommon(fields, dto));
    return tool_runner::RunTool(tool_runner::ToolPath("split"), {mode, request});
  }
  ModelSplitDto Check(const std::string& input, uint32_t maxcc) {
    ModelSplitDto dto;
    dto.mutable_partinfo()->set_partname("part");
    dto.mutable_partinfo()->set_infilepath(input);
    dto.set_checkmodelsplitting(true);
    dto.set_maxcc(maxcc);
    return dto;
  }
  // Hollowed cube with its cavity, a solid in the cavity, a small cube beside.
  std::string Scene() {
    Soup s;
    s.AddCube(0, 0, 0, 10);
    s.AddBox(1, 1, 1, 9, 9, 9, false);
    s.AddCube(3, 3, 3, 2);
    s.AddCube(20, 0, 0, 1);
    const std::string path = dir / "scene.stl";
    s.WriteStl(path);
    return path;
  }
  TempDir dir;
  RequestFields fields;
};

json SingleLine(const tool_runner::ToolResult& r) {
  const auto lines = r.Lines();
  EXPECT_EQ(lines.size(), 1u) << r.out;
  EXPECT_EQ(r.exitStatus, 0);
  return lines.empty() ? json() : json::parse(lines.front());
}

TEST_F(SplitToolTest, CheckModeWritesSortedPieces) {
  const tool_runner::ToolResult run = Run(Check(Scene(), 4));
  const json line = SingleLine(run);
  ASSERT_EQ(line["code"], 0) << line;
  // The printed line is the last line of the log, byte for byte in its
  // message field.
  std::ifstream log(dir / "logs/P_7.log");
  std::string text, last;
  while (std::getline(log, text))
    if (!text.empty()) last = text;
  EXPECT_NE(last.find("|" + run.Lines().front() + "|"), std::string::npos) << last;
  const json& data = line["data"];
  EXPECT_EQ(data["outFileName"], "P-7.slm");
  EXPECT_EQ(data["logPath"], "P_7.log");
  EXPECT_EQ(data["outSplittingNumber"], 3);
  EXPECT_EQ(data["boundingBoxDimensions"], json::parse(R"([{"height":10.0,"length":10.0,"width":10.0},
      {"height":2.0,"length":2.0,"width":2.0},{"height":1.0,"length":1.0,"width":1.0}])"));
  std::vector<ModelConvert::SurfaceMesh> meshes;
  std::string extras;
  ASSERT_EQ(ModelConvert::ReadSceneMeshList(dir / "P-7.slm", meshes, extras, true, false), 0);
  EXPECT_EQ(meshes.size(), 3u);
  EXPECT_EQ(json::parse(extras)["partInfo"].size(), 3u);
}

TEST_F(SplitToolTest, FailureLines) {
  const std::string scene = Scene();
  std::ofstream(dir / "bad.stl") << "solid nothing";
  struct Case {
    std::string input;
    uint32_t maxcc;
    std::string mode;
    int code;
    bool data;
  } cases[] = {
      {scene, 3, "--p", 40018004, true},          // four components over the limit
      {dir / "bad.stl", 5, "--p", 41020003, true},  // unreadable mesh
      {scene, 5, "--args", 41020004, false},      // "--p" only
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input + " " + c.mode);
    const json line = SingleLine(Run(Check(c.input, c.maxcc), c.mode));
    EXPECT_EQ(line["code"], c.code) << line;
    EXPECT_EQ(line.contains("data") && !line["data"].is_null(), c.data) << line;
    if (c.data) {
      EXPECT_EQ(line["data"]["logPath"], "P_7.log");
    }
  }
  EXPECT_FALSE(fs::exists(dir / "P-7.slm"));
  const json few = SingleLine(tool_runner::RunTool(tool_runner::ToolPath("split"), {"--p"}));
  EXPECT_EQ(few["code"], 41020005);
}

class SplitModeTest : public SplitToolTest {
 protected:
  // Runs the check, then a split of position 0 into target folders.
  ModelSplitDto Split(const std::vector<std::string>& targets) {
    const json line = SingleLine(Run(Check(Scene(), 4)));
    EXPECT_EQ(line["code"], 0);
    ModelSplitDto dto;
    dto.mutable_partinfo()->set_partname("part");
    dto.mutable_partinfo()->set_infilepath(dir / "P-7.slm");
    const double rows[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 100, 0, 0, 1};
    for (double v : rows) dto.mutable_partinfo()->add_adaptmatrix4(v);
    dto.add_postobesplited(0);
    for (const auto& t : targets) dto.add_outputpartpaths(t);
    return dto;
  }
};

TEST_F(SplitModeTest, MovesFilesAndReportsRecords) {
  // Each target folder is created as the last level of one that exists.
  fs::create_directory(dir / "out");
  const std::string a = dir / "out/a", b = dir / "out/b";
  const json line = SingleLine(Run(Split({a, b})));
  ASSERT_EQ(line["code"], 0) << line;
  const json& models = line["data"]["outModels"];
  ASSERT_EQ(models.size(), 2u);
  EXPECT_EQ(models[0]["outModelFileName"], "P-7_part0.slm");
  EXPECT_EQ(models[0]["outHullFileName"], "P-7_part0-hull.slm");
  EXPECT_TRUE(fs::exists(a + "/P-7_part0.slm"));
  EXPECT_TRUE(fs::exists(a + "/P-7_part0-hull.slm"));
  EXPECT_TRUE(fs::exists(b + "/P-7_part1.slm"));
  EXPECT_FALSE(fs::exists(dir / "P-7_part0.slm"));  // moved, not copied
  const json& cube = models[0]["modelAttrDto"];
  EXPECT_EQ(cube["numFaces"], 24);  // the hollowed piece: both walls
  EXPECT_NEAR(cube["totalVolume"].get<double>(), 1000.0 - 512.0, 1e-2);
  EXPECT_EQ(cube["length"], 10.0);
  EXPECT_TRUE(cube["totalProjectionArea"].is_null());
  // Placed by its returned matrix, the piece lies where the part put it:
  // box centre (105, 5, 5), linear block kept.
  const json& m = models[0]["adaptMatrix4"];
  ASSERT_EQ(m.size(), 16u);
  EXPECT_EQ(m[0], 1.0);
  EXPECT_NEAR(m[12].get<double>(), 105.0, 1e-9);
  EXPECT_NEAR(m[13].get<double>(), 5.0, 1e-9);
  EXPECT_EQ(m[15], 1.0);
  ModelConvert::SurfaceMesh piece;
  std::string extras;
  ASSERT_EQ(ModelConvert::ReadSurfaceMesh(a + "/P-7_part0.slm", piece, extras, false, true), 0);
  double xmin = 1e9, xmax = -1e9;
  for (auto v : piece.vertices()) {
    const double x = piece.point(v).x() * m[0].get<double>() + m[12].get<double>();
    xmin = std::min(xmin, x);
    xmax = std::max(xmax, x);
  }
  EXPECT_NEAR(xmin, 100.0, 1e-4);  // 22-bit quantisation
  EXPECT_NEAR(xmax, 110.0, 1e-4);
  EXPECT_EQ(json::parse(line["data"]["outSplittingJson"].get<std::string>())["preCenter"].size(), 2u);
}

TEST_F(SplitModeTest, CountMismatchLeavesNothing) {
  const json line = SingleLine(Run(Split({dir / "only"})));
  EXPECT_EQ(line["code"], 40018004) << line;
  EXPECT_EQ(line["data"]["logPath"], "P_7.log");
  EXPECT_FALSE(fs::exists(dir / "only"));
  EXPECT_FALSE(fs::exists(dir / "P-7_part0.slm"));  // the run's own split files are taken back
  EXPECT_FALSE(fs::exists(dir / "P-7_part1.slm"));
}

// Files named like split files but left by an earlier run must not pass for
// the output of a split that failed.
TEST_F(SplitModeTest, FailedSplitIgnoresLeftoverFiles) {
  Soup first, second;
  first.AddCube(0, 0, 0, 1);
  second.AddCube(5, 0, 0, 1);
  const std::vector<ModelConvert::SurfaceMesh> meshes{first.ToMesh(), second.ToMesh()};
  const std::string input = dir / "bad.slm";
  // The second entry lacks its box: the split refuses the file.
  ASSERT_EQ(ModelConvert::WriteScene(input, meshes, R"({"partInfo":[{"max":[1,1,1],"min":[0,0,0]},{"x":1}]})",
                                     true, 6, 22),
            0);
  for (const char* name : {"bad_part0.slm", "bad_part1.slm"}) fs::copy_file(input, dir / name);
  ModelSplitDto dto = Split({dir / "a", dir / "b"});
  dto.mutable_partinfo()->set_infilepath(input);
  const json line = SingleLine(Run(dto));
  EXPECT_EQ(line["code"], 40012002) << line;
  EXPECT_EQ(line["data"], json({{"logPath", "P_7.log"}}));
  EXPECT_FALSE(fs::exists(dir / "a"));
  EXPECT_TRUE(fs::exists(dir / "bad_part0.slm"));  // not this run's to move or remove
  EXPECT_TRUE(fs::exists(dir / "bad_part1.slm"));
}

// A target that cannot take its file fails the run before anything is
// written, and the run leaves no file behind. A missing folder is created
// only as the last level: a chain of missing folders is no target.
TEST_F(SplitModeTest, UnwritableTargetWritesNothing) {
  std::ofstream(dir / "plain") << "a file, not a folder";
  for (const std::string& second : {dir / "plain", dir / "plain/sub", dir / "new/er/sub"}) {
    SCOPED_TRACE(second);
    const json line = SingleLine(Run(Split({dir / "a", second})));
    EXPECT_EQ(line["code"], 41020009) << line;
    EXPECT_EQ(line["data"], json({{"logPath", "P_7.log"}}));
    EXPECT_FALSE(fs::exists(dir / "a"));
    EXPECT_FALSE(fs::exists(dir / "P-7_part0.slm"));
    EXPECT_FALSE(fs::exists(dir / "P-7_part1.slm"));
    EXPECT_FALSE(fs::exists(dir / "new"));
  }
}

// A file already where a piece would go is kept, and the run, which cannot
// put its piece there, fails rather than report that file as its own: every
// place is checked before the first move, and nothing of the run is left.
TEST_F(SplitModeTest, ExistingDestinationIsKeptAndTheRunFails) {
  for (const char* taken : {"a/P-7_part0.slm", "b/P-7_part1.slm"}) {
    SCOPED_TRACE(taken);
    fs::remove_all(dir / "a");
    fs::remove_all(dir / "b");
    const fs::path existing = dir / taken;
    fs::create_directories(existing.parent_path());
    std::ofstream(existing) << "kept";
    const json line = SingleLine(Run(Split({dir / "a", dir / "b"})));
    EXPECT_EQ(line["code"], 41020009) << line;
    EXPECT_EQ(line["data"], json({{"logPath", "P_7.log"}}));
    std::ifstream in(existing);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "kept");
    EXPECT_EQ(tool_runner::ListFiles(existing.parent_path().string()),
              std::vector<std::string>{existing.filename().string()});
    EXPECT_FALSE(fs::exists(dir / (std::string(taken) == "a/P-7_part0.slm" ? "b" : "a")));
    EXPECT_FALSE(fs::exists(dir / "P-7_part0.slm"));
    EXPECT_FALSE(fs::exists(dir / "P-7_part1.slm"));
  }
}

}  // namespace

// Foreign scenes whose nodes form a cycle or a DAG of 4^40 placements, or whose
// accessor starts 2 GiB into a 36-byte buffer: the scene read refuses each
// with one failure line, no signal and no lock file left.
TEST_F(SplitToolTest, HostileScenesGiveOneFailureLine) {
  const float triangle[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  std::ofstream(dir / "triangle.bin", std::ios::binary).write(reinterpret_cast<const char*>(triangle), 36);
  const auto document = [](const json& nodes, const std::string& accessorOffset) {
    json accessor = {{"bufferView", 0}, {"componentType", 5126}, {"count", 3}, {"type", "VEC3"}};
    if (!accessorOffset.empty()) accessor["byteOffset"] = std::stoull(accessorOffset);
    return json{{"asset", {{"version", "2.0"}}},
                {"scene", 0},
                {"scenes", {{{"nodes", {0}}}}},
                {"nodes", nodes},
                {"meshes", {{{"primitives", {{{"attributes", {{"POSITION", 0}}}, {"mode", 4}}}}}}},
                {"accessors", {accessor}},
                {"bufferViews", {{{"buffer", 0}, {"byteLength", 36}}}},
                {"buffers", {{{"byteLength", 36}, {"uri", "triangle.bin"}}}}}
        .dump();
  };
  json quadrupling = json::array();
  for (int i = 0; i < 40; ++i) quadrupling.push_back({{"mesh", 0}, {"children", {i + 1, i + 1, i + 1, i + 1}}});
  quadrupling.push_back({{"mesh", 0}});
  const std::pair<const char*, std::string> cases[] = {
      {"node cycle", document(json::parse(R"([{"mesh":0,"children":[1]},{"children":[0]}])"), "")},
      {"4^40 placements", document(quadrupling, "")},
      {"accessor offset 2^31", document(json::parse(R"([{"mesh":0}])"), "2147483648")},
  };
  for (const auto& [name, text] : cases) {
    SCOPED_TRACE(name);
    const std::string scene = dir / "hostile.gltf";
    std::ofstream(scene, std::ios::trunc) << text;
    ModelSplitDto dto;
    dto.mutable_partinfo()->set_partname("part");
    dto.mutable_partinfo()->set_infilepath(scene);
    for (double v : {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}) dto.mutable_partinfo()->add_adaptmatrix4(v);
    dto.add_postobesplited(0);
    dto.add_outputpartpaths(dir / "a");
    dto.add_outputpartpaths(dir / "b");
    const tool_runner::ToolResult run = Run(dto);
    EXPECT_EQ(run.caughtSignals, "");
    const json line = SingleLine(run);
    EXPECT_NE(line["code"], 0) << line;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
      EXPECT_NE(entry.path().extension(), ".lock") << entry.path();
    }
  }
}
