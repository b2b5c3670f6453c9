// The repair tool end to end, through "--p" and "--args", on "slm" fixtures
// written by the test.

#include <gtest/gtest.h>


#include <admesh/stl.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <numeric>
#include <random>
#include <set>

#include "common/sanitizer.h"
#include "core/io/model_convert.h"
#include "mesh_result_checks.h"
#include "model_ops/repair_fixtures.h"
#include "repairDto.pb.h"
#include "tool_runner.h"

namespace {

using nlohmann::json;
using repair_fixtures::Point;
using repair_fixtures::Soup;
using tool_runner::RequestFields;
using tool_runner::TempDir;

struct Switches {
  bool fixHoles = false, removeIntersectShells = false, removeNoiseShells = false, removeSmallShells = false,
       reorientNormal = false;
};

class RepairToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directory(dir / "out");
    std::filesystem::create_directory(dir / "logs");
    fields.path = dir / "out";
    fields.processCode = "rp";
    fields.stepId = "12";
  }

  std::string WriteModel(const Soup& soup) {
    const std::string path = dir / "part.slm";
    EXPECT_EQ(soup.WriteSlm(path), 0);
    return path;
  }

  RepairDto Dto(const std::string& input, const Switches& s, const std::vector<double>& matrix) {
    RepairDto dto;
    dto.mutable_partinfo()->set_partname("part");
    dto.mutable_partinfo()->set_infilepath(input);
    for (double v : matrix) dto.mutable_partinfo()->add_adaptmatrix4(v);
    dto.set_fixholes(s.fixHoles);
    dto.set_removeintersectshells(s.removeIntersectShells);
    dto.set_removenoiseshells(s.removeNoiseShells);
    dto.set_removesmallshells(s.removeSmallShells);
    dto.set_reorientnormal(s.reorientNormal);
    return dto;
  }
  json Params(const std::string& input, const Switches& s, const std::vector<double>& matrix) {
    json part = {{"partName", "part"}, {"inFilePath", input}};
    if (!matrix.empty()) part["adaptMatrix4"] = matrix;
    return {{"partInfo", part},
            {"fixHoles", s.fixHoles},
            {"removeIntersectShells", s.removeIntersectShells},
            {"removeNoiseShells", s.removeNoiseShells},
            {"removeSmallShells", s.removeSmallShells},
            {"reorientNormal", s.reorientNormal},
            {"repairNonConnected", false},
            {"repairSmoothing", false},
            {"smoothingTime", 0.5},
            {"smoothingNbIterations", 2.9},
            {"nonConnectedFacesThreshold", true}};
  }

  tool_runner::ToolResult Run(bool pForm, const std::string& input, const Switches& s = {},
                              const std::vector<double>& matrix = {}) {
    if (pForm) {
      fields.logPath = dir / "logs";
      const std::string request = dir / "request.txt";
      tool_runner::WritePRequest(request, tool_runner::MakePreCommon(fields, Dto(input, s, matrix)));
      return tool_runner::RunTool(tool_runner::ToolPath("repair"), {"--p", request});
    }
    return RunArgs(Params(input, s, matrix));
  }
  tool_runner::ToolResult RunArgs(const json& params) {
    fields.logPath = dir / "logs/repair.log";
    const std::string request = dir / "request.json";
    tool_runner::WriteArgsRequest(request, fields, params);
    return tool_runner::RunTool(tool_runner::ToolPath("repair"), {"--args", request});
  }

  // The written model as matrices.
  void ReadOutput(ModelConvert::VertexMatrix& V, ModelConvert::FaceMatrix& F) {
    std::string extras;
    ASSERT_EQ(ModelConvert::ReadModel(dir / "out/rp-12.slm", V, F, extras, true, false, true), 0);
  }
  void ClearOutput() {
    std::filesystem::remove_all(fields.path);
    std::filesystem::create_directory(fields.path);
  }
  // Our own hollowing (a 1.5 mm wall) of an icosphere of radius 10, as a
  // soup; the output folder is left empty.
  Soup OwnHollowSphere(int levels) {
    Soup sphere;
    sphere.AddIcosphere(Point(0, 0, 0), 10, levels);
    EXPECT_EQ(sphere.WriteSlm(dir / "sphere.slm"), 0);
    const RequestFields kept = fields;
    fields.logPath = dir / "logs/hollow.log";
    fields.stepId = "h";
    tool_runner::WriteArgsRequest(dir / "hollow.json", fields,
                                  nlohmann::json{{"partInfo",
                                                  {{"partName", "part"},
                                                   {"inFilePath", dir / "sphere.slm"},
                                                   {"adaptMatrix4", {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}}}},
                                                 {"thickness", 1.5},
                                                 {"quality", 0.5}});
    const auto run = tool_runner::RunTool(tool_runner::ToolPath("hollow"), {"--args", dir / "hollow.json"});
    const auto lines = run.Lines();
    EXPECT_EQ(lines.size(), 1u) << run.out;
    EXPECT_EQ(lines.empty() ? nlohmann::json() : nlohmann::json::parse(lines.front())["code"], 0) << run.out;
    ModelConvert::VertexMatrix V;
    ModelConvert::FaceMatrix F;
    std::string extras;
    EXPECT_EQ(ModelConvert::ReadModel(dir / "out/rp-h.slm", V, F, extras, true, false, true), 0);
    Soup part;
    for (Eigen::Index r = 0; r < V.rows(); ++r) part.points.emplace_back(V(r, 0), V(r, 1), V(r, 2));
    for (Eigen::Index f = 0; f < F.rows(); ++f) {
      part.tris.push_back({uint32_t(F(f, 0)), uint32_t(F(f, 1)), uint32_t(F(f, 2))});
    }
    fields = kept;
    ClearOutput();
    return part;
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

double Volume(const ModelConvert::VertexMatrix& V, const ModelConvert::FaceMatrix& F) {
  double v = 0;
  for (Eigen::Index f = 0; f < F.rows(); ++f) {
    const Eigen::Vector3d a = V.row(F(f, 0)), b = V.row(F(f, 1)), c = V.row(F(f, 2));
    v += a.dot(b.cross(c)) / 6.0;
  }
  return v;
}

TEST_F(RepairToolTest, CubeThroughBothForms) {
  Soup cube;
  cube.AddCube(0, 0, 0, 10);
  const std::string input = WriteModel(cube);
  for (const bool pForm : {true, false}) {
    SCOPED_TRACE(pForm ? "--p" : "--args");
    Switches all{true, true, true, true, true};
    const auto result = Run(pForm, input, all);
    const json line = SingleLine(result);
    EXPECT_EQ(result.Lines().front(), line.dump());
    EXPECT_EQ(line["code"], 0);
    EXPECT_EQ(line["message"], "success");
    EXPECT_EQ(line["stepId"], "12");
    const json& data = line["data"];
    EXPECT_EQ(data["logPath"], pForm ? "rp_12.log" : "repair.log");
    EXPECT_EQ(data["outFileName"], "rp-12.slm");
    EXPECT_EQ(data["outHullFileName"], "rp-12-hull.slm");
    EXPECT_EQ(data["fixedInfo"], (json{{"fixHolesNum", 0}, {"removeNoiseShellsNum", 0}, {"removeSmallShellsNum", 0},
                                       {"removedInstersectShellsNum", 0}, {"reorientNormalNum", 0}}));
    ASSERT_TRUE(data["needRepaired"].is_string());
    EXPECT_EQ(data["needRepaired"],
              R"({"holes":0,"intersectShells":0,"invertNormals":0,"noiseShells":0,"selfIntersectShells":0,"shells":1,"smallShells":0})");
    const json& attr = data["modelAttrDto"];
    EXPECT_NEAR(attr["length"].get<double>(), 10.0, 1e-4);
    EXPECT_NEAR(attr["width"].get<double>(), 10.0, 1e-4);
    EXPECT_NEAR(attr["height"].get<double>(), 10.0, 1e-4);
    EXPECT_NEAR(attr["totalVolume"].get<double>(), 1000.0, 1e-2);
    EXPECT_EQ(tool_runner::ListFiles(fields.path), (std::vector<std::string>{"rp-12-hull.slm", "rp-12.slm"}));
    std::ifstream log(pForm ? dir / "logs/rp_12.log" : dir / "logs/repair.log");
    const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("Consumer repair model finished"), std::string::npos);
    ClearOutput();
  }
}

// The repair sees the placed model; the file is written back in the input's
// coordinates, and a mirroring placement keeps the model outward.
TEST_F(RepairToolTest, PlacementIsUndone) {
  Soup cube;
  cube.AddCube(0, 0, 0, 10);
  const std::string input = WriteModel(cube);
  std::vector<double> shift = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 10, 0, 0, 1};
  std::vector<double> mirror = {-1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  for (const auto& matrix : {shift, mirror}) {
    const json line = SingleLine(Run(true, input, Switches{}, matrix));
    ASSERT_EQ(line["code"], 0) << line;
    ModelConvert::VertexMatrix V;
    ModelConvert::FaceMatrix F;
    ReadOutput(V, F);
    EXPECT_NEAR(V.col(0).minCoeff(), 0.0, 1e-4);
    EXPECT_NEAR(V.col(0).maxCoeff(), 10.0, 1e-4);
    EXPECT_NEAR(Volume(V, F), 1000.0, 1e-2);
    ClearOutput();
  }
}

TEST_F(RepairToolTest, RepairsAndTheirReports) {
  struct Case {
    const char* name;
    Soup soup;
    Switches switches;
    std::string fixedKey;
    int fixed;
    double volume, minX;
    int shells;
  };
  Soup triangle, overlapping, missing, hollow, pierced, insideOut, oneFlipped, nestedBesidePair;
  triangle.AddCube(0, 0, 0, 10);
  triangle.AddTriangle(Point(20, 0, 0), Point(21, 0, 0), Point(20, 1, 0));
  overlapping.AddCube(0, 0, 0, 10);
  overlapping.AddCube(5, 5, 5, 10);
  missing.AddCube(0, 0, 0, 10);
  missing.tris.resize(11);
  hollow.AddCube(-10, -10, -10, 20);
  hollow.AddCube(-5, -5, -5, 10, false);
  hollow.AddBox(-7, -1, -1, -3, 1, 1);
  // A bar through a cube is united with it, not drilled out of it.
  pierced.AddCube(0, 0, 0, 20);
  pierced.AddBox(8, 8, -5, 12, 12, 25);
  insideOut.AddCube(0, 0, 0, 10, false);
  oneFlipped.AddCube(0, 0, 0, 10);
  std::swap(oneFlipped.tris[0][1], oneFlipped.tris[0][2]);
  // A cube inside another touching nothing (a cavity), beside two crossing cubes.
  nestedBesidePair.AddCube(0, 0, 0, 10);
  nestedBesidePair.AddCube(3, 3, 3, 2);
  nestedBesidePair.AddCube(20, 0, 0, 10);
  nestedBesidePair.AddCube(25, 5, 5, 10);
  Switches noise, unite, holes, all, reorient;
  all.fixHoles = all.removeIntersectShells = all.removeNoiseShells = all.removeSmallShells = all.reorientNormal = true;
  reorient.reorientNormal = true;
  noise.removeNoiseShells = true;
  unite.removeIntersectShells = true;
  holes.fixHoles = true;
  const std::vector<Case> cases = {
      // The box centre of the input (noise included, x 0 to 21) is kept.
      {"far triangle", triangle, noise, "removeNoiseShellsNum", 1, 1000, 5.5, 1},
      {"overlapping cubes", overlapping, unite, "removedInstersectShellsNum", 2, 1875, 0, 1},
      {"missing face", missing, holes, "fixHolesNum", 1, 1000, 0, 1},
      {"bar on a cavity wall", hollow, unite, "removedInstersectShellsNum", 2, 7008, -10, 2},
      {"pierced cube", pierced, all, "removedInstersectShellsNum", 2, 8160, 0, 1},
      {"inside-out cube", insideOut, reorient, "reorientNormalNum", 12, 1000, 0, 1},
      // The orientation runs whatever the switch says; the switch asks for the count.
      {"inside-out cube, switches off", insideOut, Switches{}, "reorientNormalNum", 0, 1000, 0, 1},
      {"nested cube beside a crossing pair", nestedBesidePair, all, "removedInstersectShellsNum", 2,
       1000 - 8 + 1875, 0, 3},
      // The reader turns the other eleven to match it, the repair turns all
      // twelve: one face was wrong.
      {"one face flipped", oneFlipped, reorient, "reorientNormalNum", 1, 1000, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const json line = SingleLine(Run(false, WriteModel(c.soup), c.switches));
    ASSERT_EQ(line["code"], 0) << line;
    EXPECT_EQ(line["data"]["fixedInfo"][c.fixedKey], c.fixed);
    const json report = json::parse(line["data"]["needRepaired"].get<std::string>());
    EXPECT_EQ(report["shells"], c.shells);
    EXPECT_EQ(report["holes"], 0);
    EXPECT_EQ(report["intersectShells"], 0);
    EXPECT_EQ(report["noiseShells"], 0);
    EXPECT_EQ(report["invertNormals"], 0);
    // Positions pass the 0.0001 grid of the union and the 22-bit "slm" quantisation.
    EXPECT_NEAR(line["data"]["modelAttrDto"]["totalVolume"].get<double>(), c.volume, 0.2);
    ModelConvert::VertexMatrix V;
    ModelConvert::FaceMatrix F;
    ReadOutput(V, F);
    EXPECT_NEAR(Volume(V, F), c.volume, 0.2);
    EXPECT_NEAR(V.col(0).minCoeff(), c.minX, 1e-3);
    ClearOutput();
  }
}

// The volume of the solid admesh makes of an STL file with every fix on,
// summed here in double precision over its facets (admesh sums in single).
double AdmeshRepairedVolume(const std::string& stl) {
  const LeakCheckPause pause;
  stl_file file;
  stl_open(&file, const_cast<char*>(stl.c_str()));
  stl_repair(&file, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
  double volume = 0;
  for (int f = 0; f < file.stats.number_of_facets; ++f) {
    const stl_vertex* v = file.facet_start[f].vertex;
    const Eigen::Vector3d a(v[0].x, v[0].y, v[0].z), b(v[1].x, v[1].y, v[1].z), c(v[2].x, v[2].y, v[2].z);
    volume += a.dot(b.cross(c)) / 6.0;
  }
  stl_close(&file);
  return volume;
}

// Scan damage: holes whose borders touch themselves or hang a scrap by one
// corner, read with and without a reversed face elsewhere (which sends the
// reading down the road that gives a pinched point one vertex per fan). Every
// case is repaired into a closed solid (directed half-edges of the decoded
// file) of the volume admesh closes it to.
TEST_F(RepairToolTest, TornHolesCloseAsAdmeshClosesThem) {
  using repair_fixtures::Tri;
  auto without = [](const Soup& soup, std::set<size_t> faces) {
    Soup cut = soup;
    cut.tris.clear();
    for (size_t f = 0; f < soup.tris.size(); ++f) {
      if (faces.count(f) == 0) cut.tris.push_back(soup.tris[f]);
    }
    return cut;
  };
  auto reversedAt = [](Soup soup, size_t face) {
    std::swap(soup.tris[face][1], soup.tris[face][2]);
    return soup;
  };
  // A sphere of 20k faces and one of needles (aspect about 200 at the poles).
  Soup round, needles;
  round.AddUvSphere(Point(0, 0, 0), 10, 128, 80);
  needles.AddUvSphere(Point(0, 0, 0), 10, 1280, 24);
  auto uv = [](int segments, int ring, int j, int half) { return Soup::UvFace(segments, ring, j, half); };
  // A 4 x 4 block of quads cut out but for one face that keeps only the
  // block's top-left-but-one corner: a scrap on the rim.
  std::set<size_t> block;
  for (int i = 30; i < 34; ++i) {
    for (int j = 60; j < 64; ++j) block.insert({uv(128, i, j, 0), uv(128, i, j, 1)});
  }
  block.erase(uv(128, 30, 61, 0));
  std::set<size_t> blockAndCorner = block;
  blockAndCorner.insert(uv(128, 34, 64, 1));  // touches the block's far corner only
  // Two faces sharing one corner.
  const std::set<size_t> pinch = {uv(128, 40, 10, 0), uv(128, 41, 11, 1)};
  // At the needle sphere's pole: a fan face whose neighbours and the quads
  // below are cut, and two fan faces with one between them.
  std::set<size_t> poleScrap = {0, 1, 3, 4};
  for (int j = 0; j < 5; ++j) poleScrap.insert({uv(1280, 1, j, 0), uv(1280, 1, j, 1)});
  const std::set<size_t> polePinch = {0, 2};
  Switches all{true, true, true, true, true}, keepNoise = all;
  keepNoise.removeNoiseShells = false;
  struct Case {
    const char* name;
    Soup soup;
    int holesFilled, noiseRemoved;
    Switches switches;
    int scrapFaces = 0;  // faces of scraps kept as they came (noise removal off)
  };
  const std::vector<Case> cases = {
      {"scrap on a rim", without(round, block), 1, 1, all},
      // Kept, the scrap stays as it came, open beside the closed part: its
      // border is no hole of the model and is not counted as filled.
      {"scrap on a rim, noise kept", without(round, block), 1, 0, keepNoise, 1},
      {"needle pole with a scrap, noise kept", without(needles, poleScrap), 1, 0, keepNoise, 1},
      {"scrap on a rim, one face reversed far away", reversedAt(without(round, block), 15000), 1, 1, all},
      {"scrap and a pinched rim corner", without(round, blockAndCorner), 2, 1, all},
      {"pinched hole", without(round, pinch), 2, 0, all},
      {"pinched hole, one face reversed far away", reversedAt(without(round, pinch), 15000), 2, 0, all},
      {"needle pole with a scrap", without(needles, poleScrap), 1, 1, all},
      {"needle pole pinched, one face reversed far away", reversedAt(without(needles, polePinch), 30000), 2, 0,
       all},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(dir / "logs/repair.log");
    c.soup.WriteStl(dir / "part.stl");
    // admesh drops a facet that shares no edge: the oracle is the part alone.
    const double oracle = AdmeshRepairedVolume(dir / "part.stl");
    const json line = SingleLine(Run(false, WriteModel(c.soup), c.switches));
    ASSERT_EQ(line["code"], 0) << line;
    EXPECT_EQ(line["data"]["fixedInfo"]["fixHolesNum"], c.holesFilled);
    EXPECT_EQ(line["data"]["fixedInfo"]["removeNoiseShellsNum"], c.noiseRemoved);
    const json report = json::parse(line["data"]["needRepaired"].get<std::string>());
    EXPECT_EQ(report["holes"], c.scrapFaces == 0 ? 0 : 1);
    EXPECT_EQ(report["noiseShells"], c.scrapFaces == 0 ? 0 : 1);
    const std::vector<tool_checks::Mesh> pieces = tool_checks::Pieces(tool_checks::Read(dir / "out/rp-12.slm"));
    ASSERT_EQ(pieces.size(), c.scrapFaces == 0 ? 1u : 2u);
    if (c.scrapFaces != 0) {
      EXPECT_EQ(line["data"]["fixedInfo"]["reorientNormalNum"], 0);
      EXPECT_EQ(pieces[1].F.rows(), c.scrapFaces);
      std::ifstream log(dir / "logs/repair.log");
      const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
      const size_t named = text.find("(" + std::to_string(c.scrapFaces) + " faces, box ");
      EXPECT_NE(named, std::string::npos) << text;
      EXPECT_NE(text.find(") is kept open as it came", named), std::string::npos) << text;
    }
    // The two may triangulate a hole of many edges differently on the curve.
    EXPECT_NEAR(tool_checks::SignedVolume(pieces[0]), oracle, 2e-5 * oracle);
    ClearOutput();
  }
}

// A body inside an open cup: filling the cup's hole puts the body inside a
// closed shell, so it becomes a cavity, and the tool log says which shell
// was turned and why.
TEST_F(RepairToolTest, BodyInAnOpenCupBecomesALoggedCavity) {
  Soup cup;
  cup.AddCube(0, 0, 0, 20);
  cup.tris.erase(cup.tris.begin() + 2, cup.tris.begin() + 4);  // the top
  cup.AddCube(5, 5, 5, 5);
  Switches holes;
  holes.fixHoles = true;
  const json line = SingleLine(Run(false, WriteModel(cup), holes));
  ASSERT_EQ(line["code"], 0) << line;
  EXPECT_NEAR(tool_checks::SignedVolume(tool_checks::Read(dir / "out/rp-12.slm")), 8000.0 - 125.0, 1e-2);
  std::ifstream log(dir / "logs/repair.log");
  const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("shell 1 (12 faces, box 5.0000 5.0000 5.0000 to 10.0000 10.0000 10.0000) lies inside shell 0, "
                      "which was open and is closed by the hole filling: turned inward as a cavity"),
            std::string::npos)
      << text;
}

// What the reading dropped on the way to the mesh is in the tool log: a face
// repeated in either winding and a face with a repeated corner. A duplicate is
// no reversal, whichever of its copies comes first.
TEST_F(RepairToolTest, DroppedFacesAreLogged) {
  Soup cube;
  cube.AddCube(0, 0, 0, 10);
  Soup copiesAfter = cube;
  copiesAfter.tris.push_back(cube.tris[3]);
  copiesAfter.tris.push_back({cube.tris[5][0], cube.tris[5][2], cube.tris[5][1]});
  copiesAfter.tris.push_back({0, 0, 1});
  // The reversed copy first: the reading keeps it and turns the rest to it.
  Soup reversedFirst = cube;
  reversedFirst.tris.insert(reversedFirst.tris.begin(), {cube.tris[5][0], cube.tris[5][2], cube.tris[5][1]});
  struct Case {
    const char* name;
    Soup soup;
    const char* logged;
  };
  const std::vector<Case> cases = {
      {"copies after", copiesAfter, "dropped 2 duplicate and 1 degenerate faces"},
      {"reversed copy first", reversedFirst, "dropped 1 duplicate and 0 degenerate faces"},
  };
  Switches reorient;
  reorient.reorientNormal = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(dir / "logs/repair.log");
    const json line = SingleLine(Run(false, WriteModel(c.soup), reorient));
    ASSERT_EQ(line["code"], 0) << line;
    EXPECT_EQ(line["data"]["fixedInfo"]["reorientNormalNum"], 0);
    EXPECT_EQ(json::parse(line["data"]["needRepaired"].get<std::string>())["invertNormals"], 0);
    EXPECT_NEAR(line["data"]["modelAttrDto"]["totalVolume"].get<double>(), 1000.0, 1e-2);
    std::ifstream log(dir / "logs/repair.log");
    const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find(c.logged), std::string::npos) << text;
    ClearOutput();
  }
}

// The written model is centred on the box of the mesh as read, so removing a
// stray shell moves the part; the log says by how much, and a repair that
// keeps the box moves nothing and says nothing.
TEST_F(RepairToolTest, ShiftOfARemovedNoiseShellIsLogged) {
  Soup stray, plain;
  stray.AddCube(0, 0, 0, 10);
  stray.AddTriangle(Point(40, 0, 0), Point(41, 0, 0), Point(40, 1, 0));
  plain.AddCube(0, 0, 0, 10);
  Switches noise;
  noise.removeNoiseShells = true;
  for (const bool withStray : {true, false}) {
    SCOPED_TRACE(withStray ? "stray triangle" : "cube alone");
    std::filesystem::remove(dir / "logs/repair.log");
    const json line = SingleLine(Run(false, WriteModel(withStray ? stray : plain), noise));
    ASSERT_EQ(line["code"], 0) << line;
    ModelConvert::VertexMatrix V;
    ModelConvert::FaceMatrix F;
    ReadOutput(V, F);
    // The box as read spans x 0 to 41: its centre is 20.5, the cube's 5.
    EXPECT_NEAR(V.col(0).minCoeff(), withStray ? 15.5 : 0.0, 1e-3);
    ClearOutput();
    std::ifstream log(dir / "logs/repair.log");
    const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    const size_t at = text.find("[Repair] The repaired model is moved by [");
    ASSERT_EQ(at != std::string::npos, withStray) << text;
    if (!withStray) continue;
    double dx = 0, dy = 0, dz = 0, length = 0;
    ASSERT_EQ(std::sscanf(text.c_str() + at, "[Repair] The repaired model is moved by [%lf, %lf, %lf] (%lf mm)", &dx, &dy,
                          &dz, &length),
              4);
    EXPECT_NEAR(dx, 15.5, 1e-3);
    EXPECT_NEAR(dy, 0.0, 1e-3);
    EXPECT_NEAR(dz, 0.0, 1e-3);
    EXPECT_NEAR(length, 15.5, 1e-3);
  }
}

// A repair that cannot give a solid fails and writes nothing: the Moebius
// strip's border cannot be closed by a patch that crosses no face.
TEST_F(RepairToolTest, UnsoundResultFails) {
  Soup strip;
  strip.AddMoebiusStrip(60);
  Switches all;
  all.fixHoles = all.removeIntersectShells = all.removeNoiseShells = all.removeSmallShells = all.reorientNormal = true;
  const json line = SingleLine(Run(false, WriteModel(strip), all));
  EXPECT_EQ(line["code"], 40009002) << line;
  EXPECT_EQ(line["data"], json::array({"repair.log"}));
  EXPECT_TRUE(tool_runner::ListFiles(fields.path).empty());
}

// A soup of loose triangles (a sphere's faces, each shrunk about its centre
// so that no two share a corner; every third one reversed) with the
// switches off: every face keeps the orientation it was given. Oracle: the
// signed volume of the soup as given, and each written face's normal
// against the given face at its centre.
TEST_F(RepairToolTest, LooseTrianglesKeepTheirOrientation) {
  Soup sphere;
  sphere.AddIcosphere(Point(0, 0, 0), 10, 4);
  Soup loose;
  for (size_t f = 0; f < sphere.tris.size(); ++f) {
    Point corner[3];
    for (int k = 0; k < 3; ++k) corner[k] = sphere.points[sphere.tris[f][k]];
    const Point centre = CGAL::centroid(corner[0], corner[1], corner[2]);
    for (Point& p : corner) p = centre + 0.8 * (p - centre);
    if (f % 3 == 0) std::swap(corner[1], corner[2]);
    loose.AddTriangle(corner[0], corner[1], corner[2]);
  }
  const double given = repair_fixtures::SignedVolume(loose.ToMesh());
  std::map<std::array<long, 3>, CGAL::Epick::Vector_3> normalAt;
  auto keyOf = [](const Point& p) {
    return std::array<long, 3>{std::lround(p.x() * 1e3), std::lround(p.y() * 1e3), std::lround(p.z() * 1e3)};
  };
  for (const auto& t : loose.tris) {
    const Point &a = loose.points[t[0]], &b = loose.points[t[1]], &c = loose.points[t[2]];
    normalAt[keyOf(CGAL::centroid(a, b, c))] = CGAL::cross_product(b - a, c - a);
  }
  ASSERT_EQ(normalAt.size(), loose.tris.size());
  Switches reorient;
  reorient.reorientNormal = true;
  const std::string input = WriteModel(loose);
  for (const Switches& s : {Switches{}, reorient}) {
    SCOPED_TRACE(s.reorientNormal ? "reorientNormal" : "none");
    const json line = SingleLine(Run(false, input, s));
    ASSERT_EQ(line["code"], 0) << line;
    EXPECT_EQ(line["data"]["fixedInfo"]["reorientNormalNum"], 0);
    ModelConvert::VertexMatrix V;
    ModelConvert::FaceMatrix F;
    ReadOutput(V, F);
    ASSERT_EQ(F.rows(), static_cast<Eigen::Index>(loose.tris.size()));
    EXPECT_NEAR(Volume(V, F), given, 1e-3 * std::fabs(given));
    int turned = 0;
    for (Eigen::Index f = 0; f < F.rows(); ++f) {
      const Point a(V(F(f, 0), 0), V(F(f, 0), 1), V(F(f, 0), 2)), b(V(F(f, 1), 0), V(F(f, 1), 1), V(F(f, 1), 2)),
          c(V(F(f, 2), 0), V(F(f, 2), 1), V(F(f, 2), 2));
      const auto it = normalAt.find(keyOf(CGAL::centroid(a, b, c)));
      ASSERT_NE(it, normalAt.end());
      turned += CGAL::cross_product(b - a, c - a) * it->second < 0 ? 1 : 0;
    }
    EXPECT_EQ(turned, 0);
    ClearOutput();
  }
}

// A fixture soup as the mesh the shared checks take.
tool_checks::Mesh ChecksMesh(const Soup& soup) {
  tool_checks::Mesh m;
  m.V.resize(static_cast<Eigen::Index>(soup.points.size()), 3);
  m.F.resize(static_cast<Eigen::Index>(soup.tris.size()), 3);
  for (std::size_t i = 0; i < soup.points.size(); ++i)
    m.V.row(static_cast<Eigen::Index>(i)) << soup.points[i].x(), soup.points[i].y(), soup.points[i].z();
  for (std::size_t i = 0; i < soup.tris.size(); ++i)
    m.F.row(static_cast<Eigen::Index>(i)) << int(soup.tris[i][0]), int(soup.tris[i][1]), int(soup.tris[i][2]);
  return m;
}

// The mesh of matrices as read back from a file.
repair_fixtures::Mesh MeshOf(const ModelConvert::VertexMatrix& V, const ModelConvert::FaceMatrix& F) {
  repair_fixtures::Mesh mesh;
  std::vector<repair_fixtures::Mesh::Vertex_index> v;
  for (Eigen::Index r = 0; r < V.rows(); ++r) v.push_back(mesh.add_vertex(Point(V(r, 0), V(r, 1), V(r, 2))));
  for (Eigen::Index f = 0; f < F.rows(); ++f) mesh.add_face(v[F(f, 0)], v[F(f, 1)], v[F(f, 2)]);
  return mesh;
}


// Our own hollowing (a 1.5 mm wall) of a sphere, with a pin from outside
// through the wall into the cavity (along x, and turned off every axis),
// repaired with every switch on: the pin is united with the wall, the cavity
// stays a cavity, and the union is written free of crossing faces. Oracles:
// CGAL's exact self-intersection test on the written file, and CGAL's exact
// union of the hollowed part and the pin for the volume.
TEST_F(RepairToolTest, OwnHollowWithAPinKeepsItsCavity) {
  struct Case {
    const char* name;
    int levels;
    double x0, x1, radius;
    int segments;
    double yaw, pitch;  // turns of the pin about z, then y (radians)
  };
  const std::vector<Case> cases = {
      {"pin along x", 4, -15, 0, 1.5, 24, 0, 0},
      {"20k faces, pin turned 0.3 and 0.2", 4, -12, -7, 1.2, 40, 0.3, 0.2},
      {"20k faces, pin turned 0.71 and 0.43", 4, -12, -7, 1.2, 40, 0.71, 0.43},
      // Rounded onto the union's grid, two of its faces crossed.
      {"20k faces, pin turned 0.248 and 0.166", 4, -12, -6.8, 1.24, 44, 0.248, 0.166},
      {"82k faces, pin turned 0.3 and 0.2", 5, -12, -7, 1.2, 40, 0.3, 0.2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Soup part = OwnHollowSphere(c.levels);
    Soup pin;
    pin.AddCylinderX(c.x0, c.x1, 0.113, 0.062, c.radius, c.segments);
    const double cy = std::cos(c.yaw), sy = std::sin(c.yaw), cp = std::cos(c.pitch), sp = std::sin(c.pitch);
    for (Point& p : pin.points) {
      const double x = cy * p.x() - sy * p.y(), y = sy * p.x() + cy * p.y();
      p = Point(cp * x + sp * p.z(), y, -sp * x + cp * p.z());
    }
    const double oracle = tool_checks::BooleanVolume(ChecksMesh(part), ChecksMesh(pin), tool_checks::Boolean::kUnion);
    ASSERT_FALSE(std::isnan(oracle));
    part.Append(pin);
    const json line = SingleLine(Run(false, WriteModel(part), Switches{true, true, true, true, true}));
    ASSERT_EQ(line["code"], 0) << line;
    // The pin crosses both walls: outer surface, cavity and pin are united.
    EXPECT_EQ(line["data"]["fixedInfo"]["removedInstersectShellsNum"], 3);
    const json report = json::parse(line["data"]["needRepaired"].get<std::string>());
    EXPECT_EQ(report["shells"], 2);  // the outer surface and the cavity
    EXPECT_EQ(report["holes"], 0);
    const tool_checks::Mesh written = tool_checks::Read(dir / "out/rp-12.slm");
    EXPECT_EQ(tool_checks::CrossingPairs(written), 0u);
    EXPECT_NEAR(tool_checks::SignedVolume(written), oracle, 1e-3 * oracle);
    ClearOutput();
  }
}

// Two scans of one surface: closed skins of radius 10 and 10.02 (the second
// turned, so that no corner repeats), the same with 10 um of noise on the
// second, and two open scans of one cup (the upper halves of UV spheres of
// radius 10 and 10.02 with different segment counts). The second skin is no
// cavity: with removeIntersectShells it is united with the first (one shell
// left, the larger), with the switches off both stay outward as they came.
// Oracles: CGAL's exact union of the closed skins, the analytic volume of
// the cup's half sphere, the written file closed by directed half-edges.
TEST_F(RepairToolTest, SecondScanOfOneSurfaceIsNoCavity) {
  const double turn[3][3] = {{std::cos(0.3), -std::sin(0.3), 0}, {std::sin(0.3), std::cos(0.3), 0}, {0, 0, 1}};
  Soup outer;
  outer.AddIcosphere(Point(0, 0, 0), 10, 4);
  Soup second;
  second.AddIcosphere(Point(0, 0, 0), 10.02, 4, turn);
  Soup noisy = second;
  {
    std::mt19937 random(17);
    std::uniform_real_distribution<double> noise(-0.01, 0.01);
    for (Point& p : noisy.points) {
      const double r = std::sqrt(p.x() * p.x() + p.y() * p.y() + p.z() * p.z()), s = (r + noise(random)) / r;
      p = Point(p.x() * s, p.y() * s, p.z() * s);
    }
  }
  auto upperHalf = [](double r, int segments) {
    Soup sphere;
    sphere.AddUvSphere(Point(0, 0, 0), r, segments, 24);
    Soup half;
    half.points = sphere.points;
    for (const auto& t : sphere.tris) {
      if (std::min({sphere.points[t[0]].z(), sphere.points[t[1]].z(), sphere.points[t[2]].z()}) > -1e-9)
        half.tris.push_back(t);
    }
    return half;
  };
  struct Case {
    const char* name;
    Soup first, second;
    double united;  // volume of the part with removeIntersectShells and fixHoles
  };
  auto unionVolume = [](const Soup& a, const Soup& b) {
    const double volume = tool_checks::BooleanVolume(ChecksMesh(a), ChecksMesh(b), tool_checks::Boolean::kUnion);
    EXPECT_FALSE(std::isnan(volume));
    return volume;
  };
  const std::vector<Case> cases = {
      {"nested skins 20 um apart", outer, second, unionVolume(outer, second)},
      {"nested skins with 10 um of noise", outer, noisy, unionVolume(outer, noisy)},
      {"two open scans of one cup", upperHalf(10, 64), upperHalf(10.02, 72), 2.0 / 3.0 * M_PI * 1000.0},
  };
  for (const Case& c : cases) {
    Soup both = c.first;
    both.Append(c.second);
    const std::string input = WriteModel(both);
    {
      SCOPED_TRACE(std::string(c.name) + ", switches all");
      const json line = SingleLine(Run(false, input, Switches{true, true, true, true, true}));
      ASSERT_EQ(line["code"], 0) << line;
      const json report = json::parse(line["data"]["needRepaired"].get<std::string>());
      EXPECT_EQ(report["shells"], 1);
      EXPECT_EQ(report["holes"], 0);
      EXPECT_EQ(line["data"]["fixedInfo"]["removedInstersectShellsNum"], 2);
      const tool_checks::Mesh written = tool_checks::Read(dir / "out/rp-12.slm");
      EXPECT_NEAR(tool_checks::SignedVolume(written), c.united, 5e-3 * c.united);
      std::ifstream log(dir / "logs/repair.log");
      const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
      EXPECT_NE(text.find("is a second skin of shell"), std::string::npos) << text;
      ClearOutput();
    }
    if (std::string(c.name).find("open") != std::string::npos) continue;
    SCOPED_TRACE(std::string(c.name) + ", switches none");
    const json line = SingleLine(Run(false, input, Switches{}));
    ASSERT_EQ(line["code"], 0) << line;
    // Both skins outward, and so reported: the part's signed volume is theirs
    // summed.
    EXPECT_EQ(json::parse(line["data"]["needRepaired"].get<std::string>())["invertNormals"], 0);
    const double sum = repair_fixtures::SignedVolume(c.first.ToMesh()) + repair_fixtures::SignedVolume(c.second.ToMesh());
    EXPECT_NEAR(line["data"]["modelAttrDto"]["totalVolume"].get<double>(), sum, 5e-3 * sum);
    ClearOutput();
  }
}

// A UV sphere with needle poles (100k faces, pole edges about 4 um) written
// as a soup, every corner moved by up to 2e-4: its corners weld within a
// tolerance tied to the part's size, not to its shortest edge, and no face
// collapses. Under every switch off and all on, the written model is the
// closed sphere with every face. Oracles: the signed volume of the sphere
// as built, the written file closed by directed half-edges, one piece.
TEST_F(RepairToolTest, SoupWeldsByThePartsScale) {
  Soup sphere;
  sphere.AddUvSphere(Point(0, 0, 0), 10, 2000, 26);
  ASSERT_EQ(sphere.tris.size(), 100000u);
  const double volume = repair_fixtures::SignedVolume(sphere.ToMesh());
  const std::string input = WriteModel(sphere.Unwelded(2e-4, 11));
  for (const Switches& s : {Switches{}, Switches{true, true, true, true, true}}) {
    SCOPED_TRACE(s.fixHoles ? "all" : "none");
    const json line = SingleLine(Run(false, input, s));
    ASSERT_EQ(line["code"], 0) << line;
    const json report = json::parse(line["data"]["needRepaired"].get<std::string>());
    EXPECT_EQ(report["shells"], 1);
    EXPECT_EQ(report["holes"], 0);
    const tool_checks::Mesh written = tool_checks::Read(dir / "out/rp-12.slm");
    EXPECT_EQ(written.F.rows(), 100000);
    EXPECT_EQ(tool_checks::Pieces(written).size(), 1u);
    EXPECT_NEAR(tool_checks::SignedVolume(written), volume, 1e-4 * volume);
    ClearOutput();
  }
}

// A dense sphere whose every corner is its own vertex, each moved by up to
// 1e-6, converted first (thousands of touching shells come out) and then
// repaired with every switch on: the run must end, with a closed result or a
// failure that writes nothing. The time limit is a guard against a run that
// never ends, not a measure of speed.
TEST_F(RepairToolTest, JitteredSoupConvertedThenRepairedEnds) {
  Soup sphere;
  sphere.AddIcosphere(Point(0, 0, 0), 5, 4);
  ASSERT_EQ(sphere.tris.size(), 5120u);
  const Soup soup = sphere.Unwelded(1e-6, 7);
  // ASCII, so that the jitter is not lost to single precision.
  {
    std::ofstream out(dir / "soup.stl");
    out.precision(17);
    out << "solid soup\n";
    for (const auto& t : soup.tris) {
      out << "facet normal 0 0 0\nouter loop\n";
      for (int k = 0; k < 3; ++k) {
        const Point& p = soup.points[t[k]];
        out << "vertex " << p.x() << " " << p.y() << " " << p.z() << "\n";
      }
      out << "endloop\nendfacet\n";
    }
    out << "endsolid soup\n";
  }
  fields.logPath = dir / "logs/convert.log";
  fields.stepId = "c";
  tool_runner::WriteArgsRequest(dir / "convert.json", fields,
                                json{{"partInfo", {{"partName", "part"}, {"inFilePath", dir / "soup.stl"}}},
                                     {"centerAsOrigin", false},
                                     {"generateHull", true},
                                     {"needDetection", false},
                                     {"convertMode", 1},
                                     {"compressLevel", 6},
                                     {"outputStl", 0},
                                     {"posQuantizationBits", 22}});
  const auto converted = tool_runner::RunTool(tool_runner::ToolPath("convert"), {"--args", dir / "convert.json"}, 600);
  ASSERT_FALSE(converted.timedOut);
  ASSERT_EQ(SingleLine(converted)["code"], 0) << converted.out;
  {
    // The converted file is the soup of the report: thousands of shells
    // (faces joined across shared edges).
    ModelConvert::VertexMatrix V;
    ModelConvert::FaceMatrix F;
    std::string extras;
    ASSERT_EQ(ModelConvert::ReadModel(dir / "out/rp-c.slm", V, F, extras, true, false, true), 0);
    std::vector<int> parent(static_cast<size_t>(F.rows()));
    std::iota(parent.begin(), parent.end(), 0);
    std::function<int(int)> find = [&](int x) { return parent[x] == x ? x : parent[x] = find(parent[x]); };
    std::map<std::pair<int, int>, int> owner;
    for (Eigen::Index f = 0; f < F.rows(); ++f) {
      for (int k = 0; k < 3; ++k) {
        const auto [it, fresh] = owner.emplace(std::minmax(F(f, k), F(f, (k + 1) % 3)), static_cast<int>(f));
        if (!fresh) parent[find(static_cast<int>(f))] = find(it->second);
      }
    }
    int shells = 0;
    for (Eigen::Index f = 0; f < F.rows(); ++f) shells += find(static_cast<int>(f)) == f ? 1 : 0;
    EXPECT_GT(shells, 1000);
  }
  std::filesystem::rename(dir / "out/rp-c.slm", dir / "part.slm");
  ClearOutput();

  fields.stepId = "12";
  Switches all{true, true, true, true, true};
  fields.logPath = dir / "logs/repair.log";
  tool_runner::WriteArgsRequest(dir / "request.json", fields, Params(dir / "part.slm", all, {}));
  const auto repaired = tool_runner::RunTool(tool_runner::ToolPath("repair"), {"--args", dir / "request.json"}, 600);
  ASSERT_FALSE(repaired.timedOut) << "repair of the converted soup did not end";
  const json line = SingleLine(repaired);
  EXPECT_TRUE(repaired.caughtSignals.empty()) << repaired.caughtSignals;
  if (line["code"] == 0) {
    const json report = json::parse(line["data"]["needRepaired"].get<std::string>());
    EXPECT_EQ(report["holes"], 0);
    ModelConvert::VertexMatrix V;
    ModelConvert::FaceMatrix F;
    ReadOutput(V, F);
    EXPECT_GT(Volume(V, F), 0.0);
  } else {
    EXPECT_TRUE(tool_runner::ListFiles(fields.path).empty());
  }
}

// Damage that exporters and scanners leave, under every switch alone, none
// and all: a sphere whose every corner is its own point, moved by up to
// 1e-6; two closed boxes that share one edge, two that share one corner,
// and a sphere beside its mirror image, touching at one corner; two boxes
// 0..10 and 5..15 along x, whose four side planes coincide over half their
// faces. Each switch changes only what it names, and fixedInfo counts only
// what was done. Oracles: the analytic volumes of the boxes and of the
// icosphere polyhedron, and the written file closed by directed half-edges
// (as written, shells that only touch keep corners of their own).
TEST_F(RepairToolTest, SoupsTouchingAndCoincidentShells) {
  Soup sphere;
  sphere.AddIcosphere(Point(0, 0, 0), 5, 4);
  const double sphereVolume = repair_fixtures::SignedVolume(sphere.ToMesh());
  Soup edgeTouching, alongX, cornerTouching, mirrorTouching;
  edgeTouching.AddBox(0, 0, 0, 10, 10, 10);
  edgeTouching.AddBox(10, 10, 0, 20, 20, 10);
  cornerTouching.AddBox(0, 0, 0, 10, 10, 10);
  cornerTouching.AddBox(10, 10, 10, 20, 20, 20);
  // An icosphere turned so that one corner lies on +x at (5, 0, 0), and its
  // mirror image through x = 5: the two meet at that corner alone.
  {
    const double t = (1.0 + std::sqrt(5.0)) / 2.0, a = std::atan2(-1.0, t);
    const double turn[3][3] = {{std::cos(a), 0, std::sin(a)}, {0, 1, 0}, {-std::sin(a), 0, std::cos(a)}};
    mirrorTouching.AddIcosphere(Point(0, 0, 0), 5, 2, turn);
    Point& tip = *std::max_element(mirrorTouching.points.begin(), mirrorTouching.points.end(),
                                   [](const Point& a, const Point& b) { return a.x() < b.x(); });
    ASSERT_NEAR(tip.x(), 5.0, 1e-9);
    tip = Point(5, 0, 0);
    Soup mirrored = mirrorTouching;
    for (Point& p : mirrored.points) p = Point(10.0 - p.x(), p.y(), p.z());
    for (auto& tri : mirrored.tris) std::swap(tri[1], tri[2]);
    mirrorTouching.Append(mirrored);
  }
  const double mirrorVolume = repair_fixtures::SignedVolume(mirrorTouching.ToMesh());
  alongX.AddBox(0, 0, 0, 10, 10, 10);
  alongX.AddBox(5, 0, 0, 15, 10, 10);
  // The shared side x = 10 split on the other diagonal in the second box, so
  // that no triangle of one box repeats one of the other.
  Soup faceSharing, sameDiagonal;
  faceSharing.AddBox(0, 0, 0, 10, 10, 10);
  faceSharing.AddBox(10, 0, 0, 20, 10, 10);
  sameDiagonal = faceSharing;
  faceSharing.tris[12 + 8] = {8 + 0, 8 + 4, 8 + 6};
  faceSharing.tris[12 + 9] = {8 + 0, 8 + 6, 8 + 2};
  struct Case {
    const char* name;
    Soup soup;
    double apartVolume, unitedVolume;
    int apartShells, unitedShells;
    int united;          // removedInstersectShellsNum with removeIntersectShells
    int apartCrossing;   // intersectShells of the written file without the union
    int touchingRows = 0;  // vertices of the written file for shells that only touch (0: not checked)
  };
  const std::vector<Case> cases = {
      {"unwelded sphere", sphere.Unwelded(1e-6, 3), sphereVolume, sphereVolume, 1, 1, 0, 0},
      {"boxes sharing an edge", edgeTouching, 2000, 2000, 2, 2, 0, 0, 16},
      {"boxes sharing a corner", cornerTouching, 2000, 2000, 2, 2, 0, 0, 16},
      {"sphere and its mirror image sharing a corner", mirrorTouching, mirrorVolume, mirrorVolume, 2, 2, 0, 0,
       2 * 162},
      {"boxes with coincident sides", alongX, 2000, 1500, 2, 1, 2, 2},
      // Boxes that touch across a side do not cross: nothing to unite.
      {"boxes sharing a side split on different diagonals", faceSharing, 2000, 2000, 2, 2, 0, 0},
      {"boxes sharing a side split on one diagonal", sameDiagonal, 2000, 2000, 2, 2, 0, 0},
  };
  std::vector<std::pair<const char*, Switches>> switchSets = {{"none", Switches{}}};
  for (int k = 0; k < 5; ++k) {
    static const char* names[] = {"fixHoles", "removeIntersectShells", "removeNoiseShells", "removeSmallShells",
                                  "reorientNormal"};
    Switches one;
    bool* flags[] = {&one.fixHoles, &one.removeIntersectShells, &one.removeNoiseShells, &one.removeSmallShells,
                     &one.reorientNormal};
    *flags[k] = true;
    switchSets.emplace_back(names[k], one);
  }
  switchSets.emplace_back("all", Switches{true, true, true, true, true});
  for (const Case& c : cases) {
    const std::string input = WriteModel(c.soup);
    for (const auto& [setName, switches] : switchSets) {
      SCOPED_TRACE(std::string(c.name) + ", switches " + setName);
      const json line = SingleLine(Run(false, input, switches));
      ASSERT_EQ(line["code"], 0) << line;
      const bool unite = switches.removeIntersectShells;
      EXPECT_EQ(line["data"]["fixedInfo"],
                (json{{"fixHolesNum", 0}, {"removeNoiseShellsNum", 0}, {"removeSmallShellsNum", 0},
                      {"removedInstersectShellsNum", unite ? c.united : 0}, {"reorientNormalNum", 0}}));
      const json report = json::parse(line["data"]["needRepaired"].get<std::string>());
      EXPECT_EQ(report["shells"], unite ? c.unitedShells : c.apartShells);
      EXPECT_EQ(report["holes"], 0);
      EXPECT_EQ(report["noiseShells"], 0);
      EXPECT_EQ(report["invertNormals"], 0);
      EXPECT_EQ(report["intersectShells"], unite ? 0 : c.apartCrossing);
      const double volume = unite ? c.unitedVolume : c.apartVolume;
      EXPECT_NEAR(line["data"]["modelAttrDto"]["totalVolume"].get<double>(), volume, 1e-2);
      ModelConvert::VertexMatrix V;
      ModelConvert::FaceMatrix F;
      std::string extras;
      ASSERT_EQ(ModelConvert::ReadModel(dir / "out/rp-12.slm", V, F, extras, false, false, true), 0);
      EXPECT_TRUE(repair_fixtures::ClosedByDirectedEdges(MeshOf(V, F)));
      if (c.touchingRows != 0) EXPECT_EQ(V.rows(), c.touchingRows);
      EXPECT_NEAR(Volume(V, F), volume, 1e-2);
      ClearOutput();
    }
  }
}

TEST_F(RepairToolTest, Failures) {
  Soup cube;
  cube.AddCube(0, 0, 0, 10);
  const std::string input = WriteModel(cube);
  const std::string missing = dir / "missing/part.stl";
  const std::string garbage = dir / "garbage.slm";
  std::ofstream(garbage) << "not a mesh";
  struct Case {
    const char* name;
    std::vector<std::string> args;  // empty: run the prepared request
    json params;
    int code;
    bool stepId;
    json data;
  };
  json badFlag = Params(input, {}, {});
  badFlag["fixHoles"] = 1;
  json noSmoothing = Params(input, {}, {});
  noSmoothing.erase("repairSmoothing");
  const std::vector<double> singular = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  const std::vector<Case> cases = {
      {"too few arguments", {"--p"}, json(), 41020005, false, json()},
      {"mode -p", {"-p", "x"}, json(), 41020004, false, json()},
      {"mode --P", {"--P", "x"}, json(), 41020004, false, json()},
      {"missing slm", {}, Params(missing, {}, {}), 41020009, true, json{{"logPath", "repair.log"}}},
      {"fixHoles 1", {}, badFlag, 41020004, false, json()},
      {"repairSmoothing missing", {}, noSmoothing, 41020004, false, json()},
      // Refused at intake.
      {"singular matrix", {}, Params(input, {}, singular), 41020004, false, json()},
      // A failed read names the log in an array of the log name.
      {"undecodable slm", {}, Params(garbage, {}, {}), 40012002, true, json::array({"repair.log"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result =
        c.args.empty() ? RunArgs(c.params) : tool_runner::RunTool(tool_runner::ToolPath("repair"), c.args);
    const json line = SingleLine(result);
    EXPECT_EQ(line["code"], c.code) << line;
    EXPECT_EQ(line.contains("stepId"), c.stepId);
    EXPECT_EQ(line.contains("data") ? line["data"] : json(), c.data);
    EXPECT_TRUE(tool_runner::ListFiles(fields.path).empty());
  }
  // A log path that names the run's own model: published, the model would
  // replace the log. Refused at the end with the log kept (holding why) and
  // no model written.
  {
    fields.logPath = fields.path + "/rp-12.slm";
    const std::string request = dir / "request.json";
    tool_runner::WriteArgsRequest(request, fields, Params(input, {}, {}));
    const json line = SingleLine(tool_runner::RunTool(tool_runner::ToolPath("repair"), {"--args", request}));
    EXPECT_EQ(line["code"], 41020004) << line;
    EXPECT_EQ(line["data"], (json{{"logPath", "rp-12.slm"}}));
    EXPECT_EQ(tool_runner::ListFiles(fields.path), std::vector<std::string>{"rp-12.slm"});
    std::ifstream log(fields.logPath);
    const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("The log path names an output of this run: " + fields.path + "/rp-12.slm"), std::string::npos)
        << text;
    std::filesystem::remove(fields.logPath);
  }
  // Empty requests.
  for (const char* text : {"{}", "null"}) {
    const std::string request = dir / "empty.json";
    std::ofstream(request) << text;
    const json line = SingleLine(tool_runner::RunTool(tool_runner::ToolPath("repair"), {"--args", request}));
    EXPECT_EQ(line["code"], 41020004);
  }
}

}  // namespace
