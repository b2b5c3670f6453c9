// The repairinfo tool end to end, through "--p" and "--args".

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "model_ops/repair_fixtures.h"
#include "repairParseDto.pb.h"
#include "tool_runner.h"

namespace {

using nlohmann::json;
using repair_fixtures::Point;
using repair_fixtures::Soup;
using tool_runner::RequestFields;
using tool_runner::TempDir;

class RepairInfoToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directory(dir / "logs");
    fields.path = dir.path();
  }
  tool_runner::ToolResult RunP(const std::string& input) {
    RepairParseDto dto;
    dto.mutable_partinfo()->set_partname("part");
    dto.mutable_partinfo()->set_infilepath(input);
    fields.logPath = dir / "logs";
    const std::string request = dir / "request.txt";
    tool_runner::WritePRequest(request, tool_runner::MakePreCommon(fields, dto));
    return tool_runner::RunTool(tool_runner::ToolPath("repairinfo"), {"--p", request});
  }
  tool_runner::ToolResult RunArgs(const std::string& input, bool self = false) {
    fields.logPath = dir / "logs/info.log";
    const std::string request = dir / "request.json";
    tool_runner::WriteArgsRequest(request, fields,
                                  {{"partInfo", {{"partName", "part"}, {"inFilePath", input}}},
                                   {"fastParse", false},
                                   {"checkSelfIntersectShell", self},
                                   {"checkIntersectionShip", false}});
    return tool_runner::RunTool(tool_runner::ToolPath("repairinfo"), {"--args", request});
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

TEST_F(RepairInfoToolTest, CubeThroughBothForms) {
  Soup cube;
  cube.AddCube(0, 0, 0, 10);
  const std::string path = dir / "cube.stl";
  cube.WriteStl(path);
  for (const bool pForm : {true, false}) {
    const json line = SingleLine(pForm ? RunP(path) : RunArgs(path));
    EXPECT_EQ(line["code"], 0);
    EXPECT_EQ(line["stepId"], "7");
    EXPECT_EQ(line["data"]["logPath"], pForm ? "P_7.log" : "info.log");
    EXPECT_EQ(line["data"]["needRepaired"],
              R"({"holes":0,"intersectShells":0,"invertNormals":0,"noiseShells":0,"selfIntersectShells":0,"shells":1,"smallShells":0})");
  }
}

TEST_F(RepairInfoToolTest, ReportsAndFailures) {
  Soup cube, open, flipped, overlapping, insideOut, nan, faceSharing;
  cube.AddCube(0, 0, 0, 10);
  open = cube;
  open.tris.resize(10);
  flipped = cube;
  std::swap(flipped.tris[0][1], flipped.tris[0][2]);
  overlapping.AddCube(0, 0, 0, 10);
  overlapping.AddCube(5, 5, 5, 10);
  // A whole cube inside out is consistent, yet every face is wrong.
  insideOut.AddCube(0, 0, 0, 10, false);
  insideOut.WriteStl(dir / "inside_out.stl");
  nan = cube;
  nan.points[7] = Point(std::nan(""), 10, 10);
  nan.WriteStl(dir / "nan.stl");
  open.WriteStl(dir / "open.stl");
  flipped.WriteStl(dir / "flipped.stl");
  overlapping.WriteStl(dir / "overlapping.stl");
  // Two boxes that only touch across the side x = 10, split on different
  // diagonals there.
  faceSharing.AddBox(0, 0, 0, 10, 10, 10);
  faceSharing.AddBox(10, 0, 0, 20, 10, 10);
  faceSharing.tris[12 + 8] = {8 + 0, 8 + 4, 8 + 6};
  faceSharing.tris[12 + 9] = {8 + 0, 8 + 6, 8 + 2};
  faceSharing.WriteStl(dir / "face_sharing.stl");
  cube.WriteObj(dir / "faces.obj", true);
  std::ofstream(dir / "quads.obj") << "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 0 0 1\nf 1 2 3 4\nf 1 2 5\n";
  struct Case {
    const char* file;
    const char* key;
    int value;
  };
  for (const Case& c : {Case{"open.stl", "holes", 1}, Case{"flipped.stl", "invertNormals", 1},
                        Case{"inside_out.stl", "invertNormals", 12},
                        Case{"overlapping.stl", "intersectShells", 2}, Case{"face_sharing.stl", "intersectShells", 0},
                        Case{"faces.obj", "shells", 1}}) {
    SCOPED_TRACE(c.file);
    const json line = SingleLine(RunArgs(dir / c.file));
    ASSERT_EQ(line["code"], 0) << line;
    EXPECT_EQ(json::parse(line["data"]["needRepaired"].get<std::string>())[c.key], c.value);
  }
  // Polygons are fanned into triangles, as every tool reads them.
  const json quads = SingleLine(RunArgs(dir / "quads.obj"));
  ASSERT_EQ(quads["code"], 0) << quads;
  EXPECT_EQ(json::parse(quads["data"]["needRepaired"].get<std::string>())["holes"], 1);
  // A file that holds no mesh at all.
  std::ofstream(dir / "text.stl") << "not a mesh\n";
  const json text = SingleLine(RunArgs(dir / "text.stl"));
  EXPECT_EQ(text["code"], 40009002);
  EXPECT_EQ(text["message"], "repair parse failed");
  EXPECT_EQ(text["data"], (json{{"logPath", "info.log"}}));
  const json bad = SingleLine(RunArgs(dir / "nan.stl"));
  EXPECT_EQ(bad["code"], 40012002);
  const json none = SingleLine(RunArgs(dir / "none.stl"));
  EXPECT_EQ(none["code"], 41020009);
  EXPECT_EQ(none["stepId"], "7");
  EXPECT_EQ(none["data"], (json{{"logPath", "info.log"}}));
  // "--p": the intake refuses a part whose file does not exist (before the
  // request is read, so no step id and no data).
  const json refused = SingleLine(RunP(dir / "none.stl"));
  EXPECT_NE(refused["code"], 0);
  EXPECT_FALSE(refused.contains("stepId"));
  EXPECT_FALSE(refused.contains("data"));
}

// What the reading cleans away before the mesh exists is still the file's:
// a sphere with 1,228 of its faces written twice (the copies lie on the
// faces: its one shell crosses itself) and a sphere with 100 slivers that
// repeat a corner. The counts go to the tool log; the oracle for the edges
// is a brute-force count over the file's triangles.
TEST_F(RepairInfoToolTest, FileDefectsTheReadingCleans) {
  Soup sphere;
  sphere.AddIcosphere(Point(0, 0, 0), 10, 4);
  Soup duplicated = sphere, slivers = sphere;
  for (size_t i = 0; i < 1228; ++i) duplicated.tris.push_back(sphere.tris[(i * 4099) % sphere.tris.size()]);
  std::map<std::pair<uint32_t, uint32_t>, int> edgeUses;
  for (const auto& t : duplicated.tris) {
    for (int k = 0; k < 3; ++k) ++edgeUses[std::minmax(t[k], t[(k + 1) % 3])];
  }
  int nonManifold = 0;
  for (const auto& [edge, uses] : edgeUses) nonManifold += uses > 2 ? 1 : 0;
  for (uint32_t i = 0; i < 100; ++i) {
    const auto& t = sphere.tris[i * 50];
    slivers.tris.push_back({t[0], t[0], t[1]});
  }
  duplicated.WriteStl(dir / "duplicated.stl");
  slivers.WriteStl(dir / "slivers.stl");
  struct Case {
    const char* file;
    bool self;
    int crossing, selfCrossing;
    std::string logged;
  };
  const std::string duplicates =
      "the file holds 1228 duplicated faces, 0 zero-area faces and " + std::to_string(nonManifold) + " non-manifold";
  const std::vector<Case> cases = {
      {"duplicated.stl", false, 1, 0, duplicates},
      {"duplicated.stl", true, 1, 1, duplicates},
      {"slivers.stl", true, 0, 0, "the file holds 0 duplicated faces, 100 zero-area faces and 0 non-manifold"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + (c.self ? ", self check" : ""));
    std::filesystem::remove(dir / "logs/info.log");
    const json line = SingleLine(RunArgs(dir / c.file, c.self));
    ASSERT_EQ(line["code"], 0) << line;
    const json report = json::parse(line["data"]["needRepaired"].get<std::string>());
    EXPECT_EQ(report["shells"], 1);
    EXPECT_EQ(report["holes"], 0);
    EXPECT_EQ(report["intersectShells"], c.crossing);
    EXPECT_EQ(report["selfIntersectShells"], c.selfCrossing);
    std::ifstream log(dir / "logs/info.log");
    const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find(c.logged), std::string::npos) << text;
  }
}

// A hole's border is walked the same way whatever else the file holds: a
// reversed face far away (which sends the reading down the road that gives a
// pinched point one vertex per fan) changes no hole count. Two faces cut
// with one corner in common are two holes; a scrap hanging from a rim by one
// corner leaves the rim's hole and the scrap's own border.
TEST_F(RepairInfoToolTest, HoleCountDoesNotDependOnUnrelatedReversedFaces) {
  Soup round, needles;
  round.AddUvSphere(Point(0, 0, 0), 10, 128, 80);
  needles.AddUvSphere(Point(0, 0, 0), 10, 1280, 24);
  auto without = [](const Soup& soup, const std::set<size_t>& faces) {
    Soup cut = soup;
    cut.tris.clear();
    for (size_t f = 0; f < soup.tris.size(); ++f) {
      if (faces.count(f) == 0) cut.tris.push_back(soup.tris[f]);
    }
    return cut;
  };
  std::set<size_t> block;
  for (int i = 30; i < 34; ++i) {
    for (int j = 60; j < 64; ++j) block.insert({Soup::UvFace(128, i, j, 0), Soup::UvFace(128, i, j, 1)});
  }
  block.erase(Soup::UvFace(128, 30, 61, 0));
  struct Case {
    const char* name;
    Soup soup;
    size_t farFace;
    int holes;
  };
  const std::vector<Case> cases = {
      {"pinched hole", without(round, {Soup::UvFace(128, 40, 10, 0), Soup::UvFace(128, 41, 11, 1)}), 15000, 2},
      {"scrap on a rim", without(round, block), 15000, 2},
      {"needle pole pinched", without(needles, {0, 2}), 30000, 2},
  };
  for (const Case& c : cases) {
    for (const bool reversed : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (reversed ? ", one face reversed far away" : ""));
      Soup soup = c.soup;
      if (reversed) std::swap(soup.tris[c.farFace][1], soup.tris[c.farFace][2]);
      soup.WriteStl(dir / "part.stl");
      const json line = SingleLine(RunArgs(dir / "part.stl"));
      ASSERT_EQ(line["code"], 0) << line;
      const json report = json::parse(line["data"]["needRepaired"].get<std::string>());
      EXPECT_EQ(report["holes"], c.holes);
      EXPECT_EQ(report["invertNormals"], reversed ? 1 : 0);
    }
  }
}

}  // namespace
