// End-to-end tests of the place tool through "--p" and "--args": result line,
// matrices and boxes of the placed parts, quick mode and failure lines.

#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <polyclipping/clipper.hpp>

#include "core/io/model_convert.h"
#include "placeModelDto.pb.h"
#include "tool_runner.h"

namespace {

using nlohmann::json;
using tool_runner::WritePlainGlb;
using tool_runner::WriteTetrahedronGlb;

struct Box {
  std::array<double, 3> lo, hi;
};

// An axis-aligned box mesh written as "slm".
void WriteBox(const std::string& path, const Box& b) {
  ModelConvert::VertexMatrix V(8, 3);
  for (int i = 0; i < 8; ++i)
    for (int a = 0; a < 3; ++a) V(i, a) = (i >> a) & 1 ? b.hi[a] : b.lo[a];
  ModelConvert::FaceMatrix F(12, 3);
  const int faces[12][3] = {{0, 2, 1}, {1, 2, 3}, {4, 5, 6}, {5, 7, 6}, {0, 1, 4}, {1, 5, 4},
                            {2, 6, 3}, {3, 6, 7}, {0, 4, 2}, {2, 4, 6}, {1, 3, 5}, {3, 7, 5}};
  for (int f = 0; f < 12; ++f)
    for (int k = 0; k < 3; ++k) F(f, k) = faces[f][k];
  ASSERT_EQ(ModelConvert::WriteModel(path, V, F, "", true, 6, 22, true), 0);
}

// An L-shaped prism (two boxes) of 30 x 30 mm, 10 mm high.
void WriteL(const std::string& path) {
  ModelConvert::VertexMatrix V(16, 3);
  ModelConvert::FaceMatrix F(24, 3);
  const Box parts[2] = {{{0, 0, 0}, {30, 10, 10}}, {{0, 10, 0}, {10, 30, 10}}};
  const int faces[12][3] = {{0, 2, 1}, {1, 2, 3}, {4, 5, 6}, {5, 7, 6}, {0, 1, 4}, {1, 5, 4},
                            {2, 6, 3}, {3, 6, 7}, {0, 4, 2}, {2, 4, 6}, {1, 3, 5}, {3, 7, 5}};
  for (int p = 0; p < 2; ++p) {
    for (int i = 0; i < 8; ++i)
      for (int a = 0; a < 3; ++a) V(8 * p + i, a) = (i >> a) & 1 ? parts[p].hi[a] : parts[p].lo[a];
    for (int f = 0; f < 12; ++f)
      for (int k = 0; k < 3; ++k) F(12 * p + f, k) = 8 * p + faces[f][k];
  }
  ASSERT_EQ(ModelConvert::WriteModel(path, V, F, "", true, 6, 22, true), 0);
}

std::vector<double> Translation(double x, double y, double z) {
  return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, z, 1};
}

struct Part {
  std::string in;
  uint64_t id = 1;
  std::vector<double> adapt = Translation(0, 0, 0);
  std::string support, base, hull, strut;
  std::vector<double> supportMatrix = Translation(0, 0, 0), baseMatrix = Translation(0, 0, 0);
};

Part MakePart(const std::string& in, uint64_t id) {
  Part p;
  p.in = in;
  p.id = id;
  return p;
}

struct Params {
  std::vector<Part> parts;
  double sizeX = 100, sizeY = 100, sizeZ = 100, edge = 5, spacing = 2;
  bool rotation = false, quick = false;
};

json PartJson(const Part& p) {
  json j = {{"partName", "part"}, {"inFilePath", p.in}, {"partId", p.id}, {"adaptMatrix4", p.adapt}};
  if (!p.support.empty()) j["supportPath"] = p.support, j["supportMatrix"] = p.supportMatrix;
  if (!p.base.empty()) j["basePath"] = p.base, j["baseMatrix"] = p.baseMatrix;
  if (!p.hull.empty()) j["hullPath"] = p.hull;
  return j;
}

json ParamsJson(const Params& p) {
  json parts = json::array();
  for (const Part& part : p.parts) parts.push_back(PartJson(part));
  return {{"partInfoList", parts},     {"platformSizeX", p.sizeX},   {"platformSizeY", p.sizeY},
          {"platformSizeZ", p.sizeZ},  {"edgeDistance", p.edge},     {"generateFile", false},
          {"partSpacing", p.spacing},  {"resolution", 0.1},          {"suspensionHeight", 0},
          {"zRotation", p.rotation},   {"enableQuickMode", p.quick}};
}

PlaceModelDto ParamsDto(const Params& p) {
  PlaceModelDto dto;
  for (const Part& part : p.parts) {
    auto* info = dto.add_partinfolist();
    info->set_partname("part");
    info->set_infilepath(part.in);
    info->set_partid(part.id);
    for (double v : part.adapt) info->add_adaptmatrix4(v);
    if (!part.strut.empty()) info->set_strutpath(part.strut);
    if (!part.hull.empty()) info->set_hullpath(part.hull);
  }
  dto.set_platformsizex(p.sizeX);
  dto.set_platformsizey(p.sizeY);
  dto.set_platformsizez(p.sizeZ);
  dto.set_edgedistance(p.edge);
  dto.set_partspacing(p.spacing);
  dto.set_zrotation(p.rotation);
  dto.set_enablequickmode(p.quick);
  return dto;
}

class PlaceToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directory(dir / "logs");
    std::filesystem::create_directory(dir / "parts");
    fields.path = dir.path();
    cube = dir / "parts/cube.slm";
    WriteBox(cube, {{0, 0, 0}, {20, 20, 20}});
  }
  json Run(const std::vector<std::string>& args) {
    const tool_runner::ToolResult r = tool_runner::RunTool(tool_runner::ToolPath("place"), args);
    EXPECT_EQ(r.exitStatus, 0);
    const auto lines = r.Lines();
    EXPECT_EQ(lines.size(), 1u) << r.out;
    return lines.empty() ? json() : json::parse(lines.back(), nullptr, false);
  }
  json RunArgs(const json& params) {
    fields.logPath = dir / "logs/place.log";
    const std::string request = dir / "request.json";
    tool_runner::WriteArgsRequest(request, fields, params);
    return Run({"--args", request});
  }
  json RunP(const PlaceModelDto& dto) {
    fields.logPath = dir / "logs";
    const std::string request = dir / "request.txt";
    tool_runner::WritePRequest(request, tool_runner::MakePreCommon(fields, dto));
    return Run({"--p", request});
  }

  tool_runner::TempDir dir;
  tool_runner::RequestFields fields;
  std::string cube;
};

Box BoxOf(const json& entry) {
  Box b;
  for (int a = 0; a < 3; ++a) {
    b.lo[a] = entry["minBound"][a].get<double>();
    b.hi[a] = entry["maxBound"][a].get<double>();
  }
  return b;
}

// Gap between two boxes in the plane (negative when they overlap).
double Gap(const Box& a, const Box& b) {
  const double gx = std::max(a.lo[0] - b.hi[0], b.lo[0] - a.hi[0]);
  const double gy = std::max(a.lo[1] - b.hi[1], b.lo[1] - a.hi[1]);
  return std::max(gx, gy);
}

TEST_F(PlaceToolTest, TwoCubesAreDisjointWithinTheMargins) {
  for (bool pForm : {false, true}) {
    SCOPED_TRACE(pForm ? "--p" : "--args");
    Params p;
    p.parts = {MakePart(cube, 11), MakePart(cube, 12)};
    p.parts[1].adapt = Translation(40, 10, 0);
    const json line = pForm ? RunP(ParamsDto(p)) : RunArgs(ParamsJson(p));
    ASSERT_EQ(line["code"], 0) << line.dump();
    EXPECT_EQ(line["stepId"], "7");
    const json& data = line["data"];
    EXPECT_EQ(data["successPlacePartId"], json::array({11, 12}));
    ASSERT_EQ(data["aabbs"].size(), 2u);
    ASSERT_EQ(data["m4s"].size(), 2u);
    std::vector<Box> boxes;
    for (int i = 0; i < 2; ++i) {
      const json& e = data["aabbs"][i];
      EXPECT_EQ(e["inFilePath"], cube);
      const Box b = BoxOf(e);
      boxes.push_back(b);
      for (int a = 0; a < 2; ++a) {
        EXPECT_GE(b.lo[a], 5 - 1e-3);
        EXPECT_LE(b.hi[a], 95 + 1e-3);
        EXPECT_NEAR(b.hi[a] - b.lo[a], 20, 1e-3);
      }
      // The box is the cube under the printed matrix (translation at 12, 13, 14).
      const json& m = data["m4s"][i];
      ASSERT_EQ(m.size(), 16u);
      EXPECT_NEAR(m[12].get<double>(), b.lo[0], 1e-3);
      EXPECT_NEAR(m[13].get<double>(), b.lo[1], 1e-3);
      EXPECT_NEAR(m[14].get<double>(), 0, 1e-9);
    }
    EXPECT_GE(Gap(boxes[0], boxes[1]), 2 - 1e-3);
  }
}

// Open shells: a square sheet that faces up only, and a roof of two upward
// slopes with open gables and no floor.
void WriteOpenShells(const std::string& sheet, const std::string& roof) {
  ModelConvert::VertexMatrix V(4, 3);
  const double square[4][3] = {{0, 0, 0}, {12, 0, 0}, {12, 12, 0}, {0, 12, 0}};
  for (int i = 0; i < 4; ++i)
    for (int a = 0; a < 3; ++a) V(i, a) = square[i][a];
  ModelConvert::FaceMatrix F(2, 3);
  const int faces[2][3] = {{0, 1, 2}, {0, 2, 3}};
  for (int f = 0; f < 2; ++f)
    for (int k = 0; k < 3; ++k) F(f, k) = faces[f][k];
  ASSERT_EQ(ModelConvert::WriteModel(sheet, V, F, "", true, 6, 22, true), 0);
  ModelConvert::VertexMatrix R(6, 3);
  const double ridge[6][3] = {{0, 0, 0}, {10, 0, 0}, {5, 0, 5}, {0, 16, 0}, {10, 16, 0}, {5, 16, 5}};
  for (int i = 0; i < 6; ++i)
    for (int a = 0; a < 3; ++a) R(i, a) = ridge[i][a];
  ModelConvert::FaceMatrix G(4, 3);
  const int slopes[4][3] = {{0, 2, 5}, {0, 5, 3}, {1, 4, 5}, {1, 5, 2}};
  for (int f = 0; f < 4; ++f)
    for (int k = 0; k < 3; ++k) G(f, k) = slopes[f][k];
  ASSERT_EQ(ModelConvert::WriteModel(roof, R, G, "", true, 6, 22, true), 0);
}

TEST_F(PlaceToolTest, OpenShellsArePlacedByTheirProjectionWithTheFullSpacing) {
  const std::string sheet = dir / "parts/sheet.slm", roof = dir / "parts/roof.slm";
  WriteOpenShells(sheet, roof);
  Params p;
  p.parts = {MakePart(sheet, 21), MakePart(roof, 22), MakePart(cube, 23), MakePart(sheet, 24)};
  const json line = RunArgs(ParamsJson(p));
  ASSERT_EQ(line["code"], 0) << line.dump();
  EXPECT_EQ(line["data"]["successPlacePartId"], json::array({21, 22, 23, 24}));
  std::vector<Box> boxes;
  for (const json& e : line["data"]["aabbs"]) boxes.push_back(BoxOf(e));
  ASSERT_EQ(boxes.size(), 4u);
  // Unturned box-like parts: the gap between their boxes is the exact gap.
  for (size_t a = 0; a < boxes.size(); ++a)
    for (size_t b = a + 1; b < boxes.size(); ++b) EXPECT_GE(Gap(boxes[a], boxes[b]), 2 - 1e-3) << a << " " << b;
}

TEST_F(PlaceToolTest, AdaptHeightIsKeptAndResolutionHasNoEffect) {
  Params p;
  p.parts = {MakePart(cube, 3)};
  p.parts[0].adapt = Translation(0, 0, 5);
  json params = ParamsJson(p);
  const json a = RunArgs(params);
  ASSERT_EQ(a["code"], 0) << a.dump();
  EXPECT_EQ(a["data"]["m4s"][0][14], 5.0);
  EXPECT_EQ(a["data"]["successPlacePartId"], json::array({3}));
  params["resolution"] = 0.5;
  params["platformSizeX"] = 100;  // an integer is read as 100.0
  EXPECT_EQ(RunArgs(params)["data"], a["data"]);
}

TEST_F(PlaceToolTest, OversizePartsAreReportedBesideThePlatform) {
  const std::string big = dir / "parts/big.slm";
  WriteBox(big, {{0, 0, 0}, {150, 20, 10}});
  Params p;
  p.parts = {MakePart(big, 1), MakePart(cube, 2)};
  const json line = RunArgs(ParamsJson(p));
  ASSERT_EQ(line["code"], 0) << line.dump();
  // Only placed parts are reported as placed.
  EXPECT_EQ(line["data"]["successPlacePartId"], json::array({2}));
  const json& m = line["data"]["m4s"][0];
  EXPECT_EQ(m[12], 100.0);
  EXPECT_EQ(m[13], 0.0);
  // The box is measured under the printed matrix.
  const Box b = BoxOf(line["data"]["aabbs"][0]);
  EXPECT_NEAR(b.lo[0], 100, 1e-3);
  EXPECT_NEAR(b.lo[1], 0, 1e-3);

  p.parts = {MakePart(big, 1), MakePart(big, 2)};
  EXPECT_EQ(RunArgs(ParamsJson(p)),
            json({{"code", 41020003}, {"data", {{"logPath", "place.log"}}}, {"message", "model place fail"},
                  {"stepId", "7"}}));
}

TEST_F(PlaceToolTest, SupportAndBaseGrowTheBox) {
  const std::string support = dir / "parts/support.slm", base = dir / "parts/base.slm";
  WriteBox(support, {{0, 0, -5}, {20, 20, 0}});
  WriteBox(base, {{-2, -2, -7}, {22, 22, -5}});
  Params p;
  p.parts = {MakePart(cube, 1)};
  p.parts[0].support = support;
  p.parts[0].base = base;
  const json line = RunArgs(ParamsJson(p));
  ASSERT_EQ(line["code"], 0) << line.dump();
  const Box b = BoxOf(line["data"]["aabbs"][0]);
  EXPECT_NEAR(b.hi[0] - b.lo[0], 24, 1e-3);
  EXPECT_NEAR(b.lo[2], -7, 1e-3);
  EXPECT_NEAR(b.hi[2], 20, 1e-3);
}

TEST_F(PlaceToolTest, QuickModeUsesOnlyThePartsOwnHull) {
  // Part a has its own hull (a smaller box, so that its use shows); b has none
  // and must not be placed by a's hull.
  const std::string a = dir / "parts/a.slm", aHull = dir / "parts/a-hull.slm", b = dir / "parts/b.slm";
  WriteBox(a, {{0, 0, 0}, {20, 20, 20}});
  WriteBox(aHull, {{0, 0, 0}, {10, 10, 10}});
  WriteL(b);
  Params p;
  p.quick = true;
  p.parts = {MakePart(a, 1), MakePart(b, 2)};
  p.parts[0].hull = dir / "parts/missing-hull.slm";
  const json line = RunArgs(ParamsJson(p));
  ASSERT_EQ(line["code"], 0) << line.dump();
  const Box boxA = BoxOf(line["data"]["aabbs"][0]);
  const Box boxB = BoxOf(line["data"]["aabbs"][1]);
  EXPECT_NEAR(boxA.hi[0] - boxA.lo[0], 10, 1e-3);
  // b's hull is the hull of the L: its 30 x 30 x 10 box.
  EXPECT_NEAR(boxB.hi[0] - boxB.lo[0], 30, 1e-3);
  EXPECT_NEAR(boxB.hi[2] - boxB.lo[2], 10, 1e-3);

  // An existing hullPath is read as given.
  p.parts = {MakePart(b, 2)};
  p.parts[0].hull = aHull;
  const json own = RunArgs(ParamsJson(p));
  ASSERT_EQ(own["code"], 0) << own.dump();
  EXPECT_NEAR(BoxOf(own["data"]["aabbs"][0]).hi[0] - BoxOf(own["data"]["aabbs"][0]).lo[0], 10, 1e-3);
}

struct FailureCase {
  const char* name;
  json params;  // the "params" object
  json expected;
};

TEST_F(PlaceToolTest, MalformedRequestsPrintOneFailureLine) {
  Params good;
  good.parts = {MakePart(cube, 1)};
  const json base = ParamsJson(good);
  auto with = [&](const char* key, const json& value) {
    json j = base;
    j[key] = value;
    return j;
  };
  auto part = [&](const char* key, const json& value) {
    json j = base;
    if (value.is_null())
      j["partInfoList"][0].erase(key);
    else
      j["partInfoList"][0][key] = value;
    return j;
  };
  const json log = {{"logPath", "place.log"}};
  const json exception = {{"code", 41020004}, {"message", "Illegal input parameters"}};  // refused at intake
  const json illegal = {{"code", 41020004}, {"data", log}, {"message", "Illegal input parameters"}, {"stepId", "7"}};
  const json stream = {
      {"code", 41020009}, {"data", log}, {"message", "Error when handling input or output stream"}, {"stepId", "7"}};
  // Part files that the readers refuse: a coordinate that is not a number,
  // and a JSON chunk nested 100,000 deep.
  const std::string nanPart = dir / "parts/nan.glb", deepPart = dir / "parts/deep.glb";
  WriteTetrahedronGlb(nanPart, std::nanf(""));
  WritePlainGlb(deepPart, std::string(100000, '[') + std::string(100000, ']'), std::string(4, '\0'));
  json noBase = part("supportPath", cube);
  noBase["partInfoList"][0]["supportMatrix"] = Translation(0, 0, 0);
  json shortMatrix = base;
  shortMatrix["partInfoList"][0]["adaptMatrix4"] = std::vector<double>(15, 0.0);
  const std::vector<FailureCase> cases = {
      {"boolean as number", with("zRotation", 1), exception},
      {"missing key", [&] { json j = base; j.erase("partSpacing"); return j; }(), exception},
      {"no part list key", [&] { json j = base; j.erase("partInfoList"); return j; }(), exception},
      {"zero platform", with("platformSizeX", 0), illegal},
      {"huge platform", with("platformSizeY", 1e9), illegal},
      {"negative spacing", with("partSpacing", -1), illegal},
      // Inside the 5 mm margins of the 100 mm platform two parts are at most
      // 127.3 mm apart.
      {"spacing beyond the platform's diagonal", with("partSpacing", 128), illegal},
      {"spacing of a metre", with("partSpacing", 1000), illegal},
      {"negative edge", with("edgeDistance", -1), illegal},
      {"margins eat the platform", with("edgeDistance", 60), illegal},
      {"margins meet", with("edgeDistance", 50), illegal},
      // Margins past any grid's cell counts.
      {"margins of a million kilometres", with("edgeDistance", 1e12), illegal},
      {"margins near the largest double", with("edgeDistance", 1e308), illegal},
      {"missing input", part("inFilePath", dir / "parts/none.slm"), stream},
      {"unreadable input", part("inFilePath", dir / "request.json"), stream},
      {"input with a coordinate that is not a number", part("inFilePath", nanPart), stream},
      {"input nested 100,000 deep", part("inFilePath", deepPart), stream},
      {"support without base", noBase, stream},
      {"no parts", with("partInfoList", nullptr),
       {{"code", 41020003}, {"data", log}, {"message", "model place fail"}, {"stepId", "7"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const json line = RunArgs(c.params);
    if (line.is_discarded()) {
      ADD_FAILURE() << "no JSON line";
      continue;
    }
    EXPECT_EQ(line, c.expected) << line.dump();
  }
  // The same tetrahedron with finite points is placed: the refusal above is the coordinate's.
  const std::string finitePart = dir / "parts/finite.glb";
  WriteTetrahedronGlb(finitePart, 0);
  EXPECT_EQ(RunArgs(part("inFilePath", finitePart))["code"], 0);
  const json shortLine = RunArgs(shortMatrix);
  EXPECT_NE(shortLine["code"], 0);

  // Through --p: a matrix of 15 values and a non-finite value.
  PlaceModelDto dto = ParamsDto(good);
  dto.mutable_partinfolist(0)->mutable_adaptmatrix4()->RemoveLast();
  EXPECT_EQ(RunP(dto)["code"], 41020004);  // refused while the request is read
  dto = ParamsDto(good);
  dto.mutable_partinfolist(0)->set_adaptmatrix4(12, std::nan(""));
  json line = RunP(dto);
  EXPECT_EQ(line["code"], 41020004) << line.dump();
  EXPECT_FALSE(line.contains("data")) << line.dump();  // refused while the request is read
  dto = ParamsDto(good);
  dto.set_platformsizez(std::numeric_limits<double>::infinity());
  EXPECT_EQ(RunP(dto)["code"], 41020004);
}

// Part files that break the glTF rules in the document, the buffers or the
// chunk headers: every one is refused as a stream error, read as the part, its
// quick-mode hull or its support, and nothing is placed.
TEST_F(PlaceToolTest, BrokenPartFilesAreRefused) {
  // The tetrahedron of WriteTetrahedronGlb, which the cases below break.
  const tool_runner::GlbParts parts = tool_runner::TetrahedronGlbParts(0);
  const json& tetrahedron = parts.document;
  const std::string& bin = parts.bin;
  auto edited = [&](auto edit) {
    json j = tetrahedron;
    edit(j);
    return j;
  };
  // Node i names node i + 1 `fanOut` times: fanOut^40 placements of the mesh.
  auto dag = [&](int fanOut) {
    return edited([&](json& j) {
      j["nodes"] = json::array();
      for (int i = 0; i < 40; ++i) j["nodes"].push_back({{"mesh", 0}, {"children", std::vector<int>(fanOut, i + 1)}});
      j["nodes"].push_back({{"mesh", 0}});
    });
  };
  struct Broken {
    const char* name;
    json document;
    size_t patchAt = 0;  // a header word overwritten with 0xFFFFFFFF (0: none)
    bool atIntake = false;  // refused while the request is read, for the memory it claims
  };
  const std::vector<Broken> broken = {
      {"node cycle", edited([](json& j) { j["nodes"] = {{{"mesh", 0}, {"children", {1}}}, {{"children", {0}}}}; })},
      {"node that is its own child", edited([](json& j) { j["nodes"][0]["children"] = {0}; })},
      {"4^40 placements", dag(4)},
      {"2^40 placements", dag(2)},
      {"100,000 sibling nodes", edited([](json& j) {
         j["nodes"] = json::array();
         j["scenes"][0]["nodes"] = json::array();
         for (int i = 0; i < 100000; ++i) {
           j["nodes"].push_back({{"mesh", 0}});
           j["scenes"][0]["nodes"].push_back(i);
         }
       })},
      {"zero node matrix", edited([](json& j) { j["nodes"][0]["matrix"] = std::vector<double>(16, 0.0); })},
      {"child past the nodes", edited([](json& j) { j["nodes"][0]["children"] = {7}; })},
      {"accessor offset 2^31", edited([](json& j) { j["accessors"][0]["byteOffset"] = 2147483648u; })},
      {"buffer of 2^40 bytes", edited([](json& j) { j["buffers"][0]["byteLength"] = 1ull << 40; })},
      {"view past its buffer", edited([](json& j) { j["bufferViews"][1]["byteLength"] = 4096; })},
      {"index count 2^32 - 1", edited([](json& j) { j["accessors"][1]["count"] = 4294967295u; }), 0, true},
      {"file length 0xFFFFFFFF", tetrahedron, 8},
      {"JSON chunk length 0xFFFFFFFF", tetrahedron, 12},
  };
  const json log = {{"logPath", "place.log"}};
  const json stream = {
      {"code", 41020009}, {"data", log}, {"message", "Error when handling input or output stream"}, {"stepId", "7"}};
  const json intake = {{"code", 41020004}, {"message", "Illegal input parameters"}};
  const std::string good = dir / "parts/good.glb";
  WriteTetrahedronGlb(good, 0);
  for (size_t k = 0; k < broken.size(); ++k) {
    SCOPED_TRACE(broken[k].name);
    const json& refused = broken[k].atIntake ? intake : stream;
    const std::string path = dir / ("parts/broken" + std::to_string(k) + ".glb");
    WritePlainGlb(path, broken[k].document.dump(), bin);
    if (broken[k].patchAt != 0) {
      std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
      file.seekp(static_cast<std::streamoff>(broken[k].patchAt));
      const uint32_t all = 0xFFFFFFFFu;
      file.write(reinterpret_cast<const char*>(&all), 4);
    }
    Params p;
    p.parts = {MakePart(path, 1)};
    EXPECT_EQ(RunArgs(ParamsJson(p)), refused) << "as the part";
    p.quick = true;
    p.parts[0].hull = path;
    EXPECT_EQ(RunArgs(ParamsJson(p)), refused) << "as the hull";
    p.quick = false;
    p.parts = {MakePart(good, 1)};
    p.parts[0].support = path;
    p.parts[0].base = good;
    EXPECT_EQ(RunArgs(ParamsJson(p)), refused) << "as the support";
  }
  // The unbroken tetrahedron is placed on each road.
  Params p;
  p.parts = {MakePart(good, 1)};
  p.parts[0].support = good;
  p.parts[0].base = good;
  EXPECT_EQ(RunArgs(ParamsJson(p))["code"], 0);
}

TEST_F(PlaceToolTest, CommandLineFailures) {
  EXPECT_EQ(Run({"--p"})["code"], 41020005);
  EXPECT_EQ(Run({"--x", dir / "none"})["code"], 41020004);
  // A --p part whose file is missing is refused while the request is read.
  Params p;
  p.parts = {MakePart(dir / "parts/none.slm", 1)};
  const json line = RunP(ParamsDto(p));
  EXPECT_EQ(line["code"], 41020004);
  EXPECT_FALSE(line.contains("stepId"));
}

}  // namespace

namespace {

TEST_F(PlaceToolTest, StrutThroughPGrowsTheBoxAndABadStrutIsIgnored) {
  // A strut bar along x from the cube's side: the part's box grows to 40 mm.
  const std::string strut = dir / "parts/strut.json";
  std::ofstream(strut) << R"([[{"type":"cylinder","radius":1,"startPoint":[20,10,10],"endPoint":[40,10,10],"edge":16}]])";
  const std::string bad = dir / "parts/bad.json";
  std::ofstream(bad) << "not json";
  Params p;
  p.parts = {MakePart(cube, 1)};
  p.parts[0].strut = strut;
  json line = RunP(ParamsDto(p));
  ASSERT_EQ(line["code"], 0) << line.dump();
  Box b = BoxOf(line["data"]["aabbs"][0]);
  EXPECT_NEAR(b.hi[0] - b.lo[0], 40, 1e-3);
  EXPECT_GE(b.lo[0], 5 - 1e-3);
  EXPECT_LE(b.hi[0], 95 + 1e-3);

  p.parts[0].strut = bad;
  line = RunP(ParamsDto(p));
  ASSERT_EQ(line["code"], 0) << line.dump();
  b = BoxOf(line["data"]["aabbs"][0]);
  EXPECT_NEAR(b.hi[0] - b.lo[0], 20, 1e-3);
}

}  // namespace

namespace {

using Point = std::array<double, 2>;

// A convex piece of a part's top view (counter-clockwise), standing from z0 to z1.
struct Piece {
  std::vector<Point> outline;
  double z0 = 0, z1 = 10;
};

Piece Rect(double x0, double y0, double x1, double y1, double z0 = 0, double z1 = 10) {
  return {{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}, z0, z1};
}

// A regular polygon of `corners` corners on the circle of `diameter` around
// (r, r): its box starts at the origin when the corners are a multiple of 4.
Piece Disk(double diameter, int corners, double z1 = 10) {
  Piece p;
  p.z1 = z1;
  const double r = diameter / 2;
  for (int k = 0; k < corners; ++k) {
    const double a = 2 * M_PI * k / corners;
    p.outline.push_back({r + r * std::cos(a), r + r * std::sin(a)});
  }
  return p;
}

// Each piece as a closed prism, all in one "slm" file.
void WritePieces(const std::string& path, const std::vector<Piece>& pieces) {
  size_t vertices = 0, faces = 0;
  for (const Piece& p : pieces) vertices += 2 * p.outline.size(), faces += 4 * p.outline.size() - 4;
  ModelConvert::VertexMatrix V(static_cast<int>(vertices), 3);
  ModelConvert::FaceMatrix F(static_cast<int>(faces), 3);
  int v = 0, f = 0;
  for (const Piece& p : pieces) {
    const int n = static_cast<int>(p.outline.size());
    for (int k = 0; k < n; ++k) {
      V(v + k, 0) = V(v + n + k, 0) = p.outline[k][0];
      V(v + k, 1) = V(v + n + k, 1) = p.outline[k][1];
      V(v + k, 2) = p.z0;
      V(v + n + k, 2) = p.z1;
    }
    for (int k = 1; k + 1 < n; ++k) {
      F(f, 0) = v, F(f, 1) = v + k + 1, F(f, 2) = v + k, ++f;              // bottom, facing down
      F(f, 0) = v + n, F(f, 1) = v + n + k, F(f, 2) = v + n + k + 1, ++f;  // top
    }
    for (int k = 0; k < n; ++k) {
      const int a = v + k, b = v + (k + 1) % n;
      F(f, 0) = a, F(f, 1) = b, F(f, 2) = b + n, ++f;
      F(f, 0) = a, F(f, 1) = b + n, F(f, 2) = a + n, ++f;
    }
    v += 2 * n;
  }
  ASSERT_EQ(f, static_cast<int>(faces));
  ASSERT_EQ(ModelConvert::WriteModel(path, V, F, "", true, 6, 22, true), 0);
}

// The pieces under a printed matrix (column by column, translation at 12, 13).
std::vector<std::vector<Point>> Moved(const std::vector<Piece>& pieces, const json& m) {
  std::vector<std::vector<Point>> out;
  for (const Piece& p : pieces) {
    std::vector<Point> q;
    for (const Point& v : p.outline)
      q.push_back({m[0].get<double>() * v[0] + m[4].get<double>() * v[1] + m[12].get<double>(),
                   m[1].get<double>() * v[0] + m[5].get<double>() * v[1] + m[13].get<double>()});
    out.push_back(q);
  }
  return out;
}

double SegmentPointDistance(const Point& p, const Point& a, const Point& b) {
  const double dx = b[0] - a[0], dy = b[1] - a[1];
  const double t = std::clamp(((p[0] - a[0]) * dx + (p[1] - a[1]) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
  return std::hypot(a[0] + t * dx - p[0], a[1] + t * dy - p[1]);
}

bool Inside(const std::vector<Point>& poly, const Point& p) {
  for (size_t i = 0; i < poly.size(); ++i) {
    const Point& a = poly[i];
    const Point& b = poly[(i + 1) % poly.size()];
    if ((b[0] - a[0]) * (p[1] - a[1]) - (b[1] - a[1]) * (p[0] - a[0]) < 0) return false;
  }
  return true;
}

// Gap between two convex pieces: 0 when one holds a corner of the other, else
// the least corner-to-edge distance (edges that cross put a corner inside).
double PieceGap(const std::vector<Point>& a, const std::vector<Point>& b) {
  double d = 1e300;
  for (int pass = 0; pass < 2; ++pass) {
    const auto& p = pass ? b : a;
    const auto& q = pass ? a : b;
    for (const Point& v : p) {
      if (Inside(q, v)) return 0;
      for (size_t i = 0; i < q.size(); ++i) d = std::min(d, SegmentPointDistance(v, q[i], q[(i + 1) % q.size()]));
    }
  }
  return d;
}

// Every placed part inside the margins and at least the spacing from every
// other placed part, measured on the parts' own pieces under the printed
// matrices. Returns the number of placed parts.
int CheckPlacedParts(const json& data, const std::vector<std::vector<Piece>>& parts, const Params& p) {
  const json& ids = data["successPlacePartId"];
  std::vector<std::vector<std::vector<Point>>> placed;
  for (const json& id : ids) {
    const size_t i = id.get<size_t>() - 1;
    placed.push_back(Moved(parts[i], data["m4s"][i]));
    for (const auto& piece : placed.back())
      for (const Point& v : piece) {
        EXPECT_GE(v[0], p.edge - 1e-6) << "part " << i + 1;
        EXPECT_GE(v[1], p.edge - 1e-6) << "part " << i + 1;
        EXPECT_LE(v[0], p.sizeX - p.edge + 1e-6) << "part " << i + 1;
        EXPECT_LE(v[1], p.sizeY - p.edge + 1e-6) << "part " << i + 1;
      }
  }
  for (size_t a = 0; a < placed.size(); ++a)
    for (size_t b = a + 1; b < placed.size(); ++b) {
      double gap = 1e300;
      for (const auto& pa : placed[a])
        for (const auto& pb : placed[b]) gap = std::min(gap, PieceGap(pa, pb));
      EXPECT_GE(gap, p.spacing - 1e-6) << "parts " << ids[a] << " and " << ids[b];
    }
  return static_cast<int>(placed.size());
}

// An arch of 64 x 50 mm: two walls under a roof; from above a full rectangle.
std::vector<Piece> Arch() {
  return {Rect(0, 0, 64, 8, 0, 30), Rect(0, 42, 64, 50, 0, 30), Rect(0, 0, 64, 50, 30, 35)};
}

TEST_F(PlaceToolTest, TightFitsArePlacedByTheOutline) {
  struct Case {
    const char* name;
    std::vector<Piece> part;
    double sizeX, sizeY, edge, spacing;
    bool placed;
  };
  // The spacing is kept between parts, not from the platform's border.
  const std::vector<Case> cases = {
      {"64 x 50 arch on 69 x 55.03, edge 2", Arch(), 69, 55.03, 2, 2, true},
      {"the arch on a platform 0.01 mm too narrow", Arch(), 67.99, 55.03, 2, 2, false},
      {"the arch on a platform 0.01 mm too short", Arch(), 69, 53.99, 2, 2, false},
      {"96 mm disk on 100 x 100, edge 1, spacing 4", {Disk(96, 128)}, 100, 100, 1, 4, true},
      {"the disk on a platform 0.01 mm too narrow", {Disk(96, 128)}, 97.99, 100, 1, 4, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir / "parts/tight.slm";
    WritePieces(path, c.part);
    Params p;
    p.parts = {MakePart(path, 1)};
    p.sizeX = c.sizeX, p.sizeY = c.sizeY, p.edge = c.edge, p.spacing = c.spacing;
    const json line = RunArgs(ParamsJson(p));
    if (!c.placed) {
      EXPECT_EQ(line["code"], 41020003) << line.dump();
      continue;
    }
    EXPECT_EQ(line["code"], 0) << line.dump();
    if (line["code"] == 0) {
      EXPECT_EQ(CheckPlacedParts(line["data"], {c.part}, p), 1);
    }
  }
}

// A dental arch of 68 x 51 mm seen from above: a U of two arms and a front,
// open at y = 51.
std::vector<Piece> DentalArch() {
  return {Rect(0, 0, 68, 10, 0, 20), Rect(0, 10, 12, 51, 0, 20), Rect(56, 10, 68, 51, 0, 20)};
}

// Parts that fit together on a platform only when the large one is placed
// first or the parts nest: every part is placed, inside the margins and the
// spacing apart, measured on the parts' own outlines.
TEST_F(PlaceToolTest, PartsThatFitTogetherAreAllPlaced) {
  const std::vector<Piece> crown = {Disk(10, 24, 8)};
  const std::vector<Piece> ell = {Rect(0, 0, 30, 8), Rect(0, 8, 8, 20)};
  struct Case {
    const char* name;
    std::vector<std::vector<Piece>> parts;
    double sizeX, sizeY;
    bool rotation;
  };
  const std::vector<Case> cases = {
      {"an arch and three crowns on 72.08 x 55.21", {crown, DentalArch(), crown, crown}, 72.08, 55.21, false},
      {"the same turning the parts", {crown, DentalArch(), crown, crown}, 72.08, 55.21, true},
      {"two L parts on 44.6 x 34.6", {ell, ell}, 44.6, 34.6, false},
      {"two L parts on 44.6 x 34.6 turning them", {ell, ell}, 44.6, 34.6, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Params p;
    p.sizeX = c.sizeX, p.sizeY = c.sizeY, p.edge = 2, p.spacing = 2, p.rotation = c.rotation;
    for (size_t i = 0; i < c.parts.size(); ++i) {
      const std::string path = dir / ("parts/fit" + std::to_string(i) + ".slm");
      WritePieces(path, c.parts[i]);
      p.parts.push_back(MakePart(path, i + 1));
    }
    const json line = RunArgs(ParamsJson(p));
    ASSERT_EQ(line["code"], 0) << line.dump();
    EXPECT_EQ(CheckPlacedParts(line["data"], c.parts, p), static_cast<int>(c.parts.size())) << line.dump();
  }
}

// Boxes, L shapes and disks of mixed sizes, more than the platform holds.
std::vector<std::vector<Piece>> MixedParts(int n) {
  std::vector<std::vector<Piece>> parts;
  uint32_t state = 12345;
  auto next = [&](double lo, double hi) {
    state = state * 1664525u + 1013904223u;
    return lo + (hi - lo) * (state >> 8) / double(1u << 24);
  };
  for (int i = 0; i < n; ++i) {
    const double a = next(6, 24), b = next(6, 24);
    switch (i % 3) {
      case 0: parts.push_back({Rect(0, 0, a, b)}); break;
      case 1: parts.push_back({Disk(a, 24)}); break;
      default: {
        const double t = std::max(3.0, a * 0.4);
        parts.push_back({Rect(0, 0, a, t), Rect(0, t, t, b)});
      }
    }
  }
  return parts;
}

TEST_F(PlaceToolTest, RotatedMixedPartsFillTheGapsTheGridMisses) {
  const std::vector<std::vector<Piece>> parts = MixedParts(100);
  Params p;
  p.sizeX = p.sizeY = 150;
  p.edge = 2;
  p.rotation = true;
  for (size_t i = 0; i < parts.size(); ++i) {
    const std::string path = dir / ("parts/mixed" + std::to_string(i) + ".slm");
    WritePieces(path, parts[i]);
    p.parts.push_back(MakePart(path, i + 1));
  }
  const json line = RunArgs(ParamsJson(p));
  ASSERT_EQ(line["code"], 0) << line.dump();
  // The grid's whole cells alone place 54 of them; the outlines find room for more.
  EXPECT_GT(CheckPlacedParts(line["data"], parts, p), 54);
}

}  // namespace

namespace {

using Point = std::array<double, 2>;
using Vertex = std::array<double, 3>;

// A surface mesh built from lofts: closed or open shells as part files hold them.
struct Surface {
  std::vector<Vertex> v;
  std::vector<std::array<int, 3>> f;

  // Rings of equal size stacked upwards, each a convex loop (counter-clockwise
  // from above); walls between neighbours, and caps (fans) where asked.
  void Loft(const std::vector<std::vector<Vertex>>& rings, bool bottom, bool top) {
    const int n = static_cast<int>(rings[0].size());
    const int first = static_cast<int>(v.size());
    for (const auto& ring : rings) v.insert(v.end(), ring.begin(), ring.end());
    for (size_t r = 0; r + 1 < rings.size(); ++r)
      for (int k = 0; k < n; ++k) {
        const int a = first + static_cast<int>(r) * n + k, b = first + static_cast<int>(r) * n + (k + 1) % n;
        f.push_back({a, b, b + n});
        f.push_back({a, b + n, a + n});
      }
    const int last = first + static_cast<int>(rings.size() - 1) * n;
    for (int k = 1; k + 1 < n; ++k) {
      if (bottom) f.push_back({first, first + k + 1, first + k});
      if (top) f.push_back({last, last + k, last + k + 1});
    }
  }
  void Move(double dx, double dy) {
    for (Vertex& p : v) p[0] += dx, p[1] += dy;
  }
};

std::vector<Vertex> Ring(const std::vector<Point>& loop, double z) {
  std::vector<Vertex> r;
  for (const Point& p : loop) r.push_back({p[0], p[1], z});
  return r;
}

// A rounded (super-elliptic) loop of half sizes a, b around the origin; `lobes`
// cusps of relative depth `bump`.
std::vector<Point> RoundLoop(double a, double b, int corners, double power = 2.5, int lobes = 0, double bump = 0) {
  std::vector<Point> loop;
  for (int k = 0; k < corners; ++k) {
    const double t = 2 * M_PI * k / corners, c = std::cos(t), s = std::sin(t);
    const double r = 1 + bump * std::cos(lobes * t);
    loop.push_back({r * a * std::copysign(std::pow(std::abs(c), 2 / power), c),
                    r * b * std::copysign(std::pow(std::abs(s), 2 / power), s)});
  }
  return loop;
}

// A crown: closed, widest above its neck, cusps on top.
Surface Crown(double w, double d, double h) {
  Surface s;
  s.Loft({Ring(RoundLoop(0.38 * w, 0.38 * d, 40), 0), Ring(RoundLoop(0.5 * w, 0.5 * d, 40), 0.4 * h),
          Ring(RoundLoop(0.47 * w, 0.47 * d, 40), 0.8 * h), Ring(RoundLoop(0.36 * w, 0.36 * d, 40, 2.5, 4, 0.08), h)},
         true, true);
  return s;
}

// An open cup: a flared wall on a floor, no lid.
Surface Cup(double diameter, double h) {
  Surface s;
  s.Loft({Ring(RoundLoop(0.4 * diameter, 0.4 * diameter, 36, 2), 0),
          Ring(RoundLoop(0.5 * diameter, 0.5 * diameter, 36, 2), h)},
         true, false);
  return s;
}

// A dental arch: a horseshoe band of convex segments, open towards -y.
Surface DentalArch(double width, double depth, double band, double h) {
  Surface s;
  const int segments = 14;
  auto centre = [&](double t) {  // t in [-1, 1]
    return Point{0.5 * width * std::sin(t * M_PI / 2), depth * std::cos(t * M_PI / 2)};
  };
  for (int k = 0; k < segments; ++k) {
    const double t0 = -1 + 2.0 * k / segments, t1 = -1 + 2.0 * (k + 1) / segments;
    std::vector<Point> quad;
    auto side = [&](double t, double sign) {
      const Point a = centre(t - 1e-3), b = centre(t + 1e-3), c = centre(t);
      const double tx = b[0] - a[0], ty = b[1] - a[1], l = std::hypot(tx, ty);
      return Point{c[0] + sign * 0.5 * band * ty / l, c[1] - sign * 0.5 * band * tx / l};
    };
    quad = {side(t0, 1), side(t1, 1), side(t1, -1), side(t0, -1)};
    // Counter-clockwise from above.
    double area = 0;
    for (size_t i = 0; i < 4; ++i) area += quad[i][0] * quad[(i + 1) % 4][1] - quad[(i + 1) % 4][0] * quad[i][1];
    if (area < 0) std::reverse(quad.begin(), quad.end());
    s.Loft({Ring(quad, 0), Ring(quad, h)}, true, true);
  }
  return s;
}

Surface Plate(double w, double d, double t) {
  Surface s;
  s.Loft({Ring({{0, 0}, {w, 0}, {w, d}, {0, d}}, 0), Ring({{0, 0}, {w, 0}, {w, d}, {0, d}}, t)}, true, true);
  return s;
}

Surface Cylinder(double diameter, double h) {
  Surface s;
  const auto loop = RoundLoop(0.5 * diameter, 0.5 * diameter, 48, 2);
  s.Loft({Ring(loop, 0), Ring(loop, h)}, true, true);
  return s;
}

void WriteSurface(const std::string& path, const Surface& s) {
  ModelConvert::VertexMatrix V(static_cast<int>(s.v.size()), 3);
  ModelConvert::FaceMatrix F(static_cast<int>(s.f.size()), 3);
  for (size_t i = 0; i < s.v.size(); ++i)
    for (int a = 0; a < 3; ++a) V(static_cast<int>(i), a) = s.v[i][a];
  for (size_t i = 0; i < s.f.size(); ++i)
    for (int a = 0; a < 3; ++a) F(static_cast<int>(i), a) = s.f[i][a];
  ASSERT_EQ(ModelConvert::WriteModel(path, V, F, "", true, 6, 22, true), 0);
}

// 100 mixed dental parts, each where its own file puts it.
std::vector<Surface> CrowdedDentalParts() {
  std::vector<Surface> parts;
  uint32_t state = 2024;
  auto next = [&](double lo, double hi) {
    state = state * 1664525u + 1013904223u;
    return lo + (hi - lo) * (state >> 8) / double(1u << 24);
  };
  for (int i = 0; i < 100; ++i) {
    Surface s;
    switch (i % 5) {
      case 0: s = Crown(next(8, 12), next(8, 12), next(7, 10)); break;
      case 1: s = Cup(next(10, 22), next(6, 12)); break;
      case 2: s = DentalArch(next(44, 56), next(34, 42), next(7, 10), next(10, 16)); break;
      case 3: s = Plate(next(14, 34), next(10, 24), 2); break;
      default: s = Cylinder(next(8, 26), next(3, 8)); break;
    }
    s.Move(next(-40, 40), next(-40, 40));
    parts.push_back(std::move(s));
  }
  return parts;
}

// The brute-force checker works on the parts' true top views with Clipper's
// integer polygons.
constexpr double kClipScale = 1e5;  // units per mm

ClipperLib::IntPoint ToClip(double x, double y) {
  return {static_cast<ClipperLib::cInt>(std::llround(x * kClipScale)),
          static_cast<ClipperLib::cInt>(std::llround(y * kClipScale))};
}

// The union of the projections of every face under the planar part of `m`
// (x' = m0 x + m4 y + m12, y' = m1 x + m5 y + m13).
ClipperLib::Paths TopView(const Surface& s, const std::array<double, 6>& m) {
  ClipperLib::Clipper c;
  for (const auto& face : s.f) {
    ClipperLib::Path tri;
    for (int k : face) {
      const Vertex& p = s.v[static_cast<size_t>(k)];
      tri.push_back(ToClip(m[0] * p[0] + m[2] * p[1] + m[4], m[1] * p[0] + m[3] * p[1] + m[5]));
    }
    if (ClipperLib::Area(tri) == 0) continue;
    if (ClipperLib::Area(tri) < 0) std::reverse(tri.begin(), tri.end());
    c.AddPath(tri, ClipperLib::ptSubject, true);
  }
  ClipperLib::Paths out;
  c.Execute(ClipperLib::ctUnion, out, ClipperLib::pftNonZero, ClipperLib::pftNonZero);
  return out;
}

std::array<double, 6> PlanarOf(const json& m4) {
  return {m4[0].get<double>(), m4[1].get<double>(), m4[4].get<double>(),
          m4[5].get<double>(), m4[12].get<double>(), m4[13].get<double>()};
}

ClipperLib::Paths Grown(const ClipperLib::Paths& p, double by) {
  ClipperLib::ClipperOffset o(2.0, 2e-4 * kClipScale);
  o.AddPaths(p, ClipperLib::jtRound, ClipperLib::etClosedPolygon);
  ClipperLib::Paths out;
  o.Execute(out, by * kClipScale);
  return out;
}

double AreaOf(const ClipperLib::Paths& p) {
  double a = 0;
  for (const auto& path : p) a += ClipperLib::Area(path);
  return a / (kClipScale * kClipScale);
}

ClipperLib::Paths Clip(const ClipperLib::Paths& a, const ClipperLib::Paths& b, ClipperLib::ClipType type) {
  ClipperLib::Clipper c;
  c.AddPaths(a, ClipperLib::ptSubject, true);
  c.AddPaths(b, ClipperLib::ptClip, true);
  ClipperLib::Paths out;
  c.Execute(type, out, ClipperLib::pftNonZero, ClipperLib::pftNonZero);
  return out;
}

// Lattice points of row y (x = x0 + i h, i in [0, count)) inside `paths`
// (even-odd over all edges), as runs of inclusive indices.
std::vector<std::pair<int, int>> RowRuns(const ClipperLib::Paths& paths, double y, double x0, double h, int count) {
  std::vector<double> xs;
  const double yc = y * kClipScale;
  for (const auto& path : paths)
    for (size_t i = 0; i < path.size(); ++i) {
      const auto& a = path[i];
      const auto& b = path[(i + 1) % path.size()];
      if ((a.Y <= yc) == (b.Y <= yc)) continue;
      xs.push_back((a.X + (yc - a.Y) * double(b.X - a.X) / double(b.Y - a.Y)) / kClipScale);
    }
  std::sort(xs.begin(), xs.end());
  std::vector<std::pair<int, int>> runs;
  for (size_t k = 0; k + 1 < xs.size(); k += 2) {
    const int i0 = std::max(0, static_cast<int>(std::ceil((xs[k] - x0) / h - 1e-9)));
    const int i1 = std::min(count - 1, static_cast<int>(std::floor((xs[k + 1] - x0) / h + 1e-9)));
    if (i0 <= i1) runs.emplace_back(i0, i1);
  }
  return runs;
}

// Keeps of `set` (sorted disjoint inclusive intervals) what `allowed` also holds.
std::vector<std::pair<int, int>> Intersect(const std::vector<std::pair<int, int>>& set,
                                           const std::vector<std::pair<int, int>>& allowed) {
  std::vector<std::pair<int, int>> out;
  size_t i = 0, j = 0;
  while (i < set.size() && j < allowed.size()) {
    const int lo = std::max(set[i].first, allowed[j].first), hi = std::min(set[i].second, allowed[j].second);
    if (lo <= hi) out.emplace_back(lo, hi);
    (set[i].second < allowed[j].second) ? ++i : ++j;
  }
  return out;
}

struct FreeSpot {
  bool found = false;
  int rotation = 0;
  double x = 0, y = 0;  // where the rotated outline's box minimum goes, mm
};

// Searches a place for `outline` (turned by k / rotations of a full turn)
// inside the rectangle [lo, hi] and outside `blocked` (the placed outlines
// grown by the spacing): the box minimum runs over a lattice of step h; a
// lattice position counts when no lattice point of the moved outline is
// blocked, and is then confirmed on the polygons themselves.
FreeSpot SearchFreeSpot(const ClipperLib::Paths& outline, int rotations, const ClipperLib::Paths& blocked,
                        const Point& lo, const Point& hi, double h) {
  const int nx = static_cast<int>(std::floor((hi[0] - lo[0]) / h)) + 1;
  const int ny = static_cast<int>(std::floor((hi[1] - lo[1]) / h)) + 1;
  // Free runs of every lattice row of the platform.
  std::vector<std::vector<std::pair<int, int>>> freeRows(static_cast<size_t>(ny));
  for (int j = 0; j < ny; ++j) {
    int at = 0;
    for (const auto& [a, b] : RowRuns(blocked, lo[1] + j * h, lo[0], h, nx)) {
      if (a > at) freeRows[static_cast<size_t>(j)].emplace_back(at, a - 1);
      at = b + 1;
    }
    if (at < nx) freeRows[static_cast<size_t>(j)].emplace_back(at, nx - 1);
  }
  const ClipperLib::Paths rect = {{ToClip(lo[0], lo[1]), ToClip(hi[0], lo[1]), ToClip(hi[0], hi[1]),
                                   ToClip(lo[0], hi[1])}};
  for (int k = 0; k < rotations; ++k) {
    const double t = 2 * M_PI * k / rotations, c = std::cos(t), s = std::sin(t);
    ClipperLib::Paths turned;
    double minX = 1e300, minY = 1e300, maxX = -1e300, maxY = -1e300;
    for (const auto& path : outline) {
      ClipperLib::Path q;
      for (const auto& p : path) {
        const double x = p.X / kClipScale, y = p.Y / kClipScale;
        const double u = c * x - s * y, v = s * x + c * y;
        minX = std::min(minX, u), maxX = std::max(maxX, u), minY = std::min(minY, v), maxY = std::max(maxY, v);
        q.push_back(ToClip(u, v));
      }
      turned.push_back(q);
    }
    ClipperLib::Paths part;  // box minimum at the origin
    for (const auto& path : turned) {
      ClipperLib::Path q;
      for (const auto& p : path) q.push_back(ToClip(p.X / kClipScale - minX, p.Y / kClipScale - minY));
      part.push_back(q);
    }
    const int ix = static_cast<int>(std::floor((hi[0] - lo[0] - (maxX - minX)) / h));
    const int iy = static_cast<int>(std::floor((hi[1] - lo[1] - (maxY - minY)) / h));
    if (ix < 0 || iy < 0) continue;
    // The outline's lattice rows: offset row b, its runs; widest first.
    std::vector<std::pair<int, std::pair<int, int>>> rows;
    for (int b = 0; b * h <= maxY - minY; ++b)
      for (const auto& run : RowRuns(part, b * h, 0, h, nx)) rows.push_back({b, run});
    std::sort(rows.begin(), rows.end(), [](const auto& p, const auto& q) {
      const int wp = p.second.second - p.second.first, wq = q.second.second - q.second.first;
      return wp != wq ? wp > wq : p < q;
    });
    for (int j = 0; j <= iy; ++j) {
      std::vector<std::pair<int, int>> feasible = {{0, ix}};
      for (const auto& [b, run] : rows) {
        std::vector<std::pair<int, int>> allowed;
        for (const auto& [f0, f1] : freeRows[static_cast<size_t>(j + b)])
          if (f1 - f0 >= run.second - run.first) allowed.emplace_back(f0 - run.first, f1 - run.second);
        feasible = Intersect(feasible, allowed);
        if (feasible.empty()) break;
      }
      for (const auto& [i0, i1] : feasible)
        for (int i = i0; i <= i1; ++i) {
          ClipperLib::Paths moved = part;
          for (auto& path : moved)
            for (auto& p : path) {
              p.X += std::llround((lo[0] + i * h) * kClipScale);
              p.Y += std::llround((lo[1] + j * h) * kClipScale);
            }
          // Confirmed: nothing of the moved outline outside the rectangle or in the blocked region.
          if (std::abs(AreaOf(Clip(moved, rect, ClipperLib::ctDifference))) > 1e-8) continue;
          if (std::abs(AreaOf(Clip(moved, blocked, ClipperLib::ctIntersection))) > 1e-8) continue;
          return {true, k, lo[0] + i * h, lo[1] + j * h};
        }
    }
  }
  return {};
}

// Boxes, L shapes and disks of MixedParts as loft surfaces.
std::vector<Surface> MixedSurfaces() {
  std::vector<Surface> parts;
  for (const auto& pieces : MixedParts(100)) {
    Surface s;
    for (const Piece& q : pieces) s.Loft({Ring(q.outline, q.z0), Ring(q.outline, q.z1)}, true, true);
    parts.push_back(std::move(s));
  }
  return parts;
}

// 100 mixed parts with rotation on, more than the platform holds: placed parts
// keep the spacing between their true top views and stay inside the margins,
// and no part reported unplaced has a free place at the tool's rotation steps
// (a crown in an arch's bay, an L around a neighbour's corner).
TEST_F(PlaceToolTest, CrowdedRotatedPartsLeaveNoPartUnplacedThatFits) {
  struct Case {
    const char* name;
    std::vector<Surface> parts;
    double size, spacing;
  };
  const std::vector<Case> cases = {
      {"crowns, cups, arches, plates and disks, spacing 0.5, 120 mm", CrowdedDentalParts(), 120, 0.5},
      {"boxes, L shapes and disks, spacing 4, 160 mm", MixedSurfaces(), 160, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<Surface>& parts = c.parts;
    Params p;
    p.sizeX = p.sizeY = c.size;
    p.edge = 2;
    p.spacing = c.spacing;
    p.rotation = true;
    for (size_t i = 0; i < parts.size(); ++i) {
      const std::string path = dir / ("parts/crowded" + std::to_string(i) + ".slm");
      WriteSurface(path, parts[i]);
      p.parts.push_back(MakePart(path, i + 1));
    }
    const json line = RunArgs(ParamsJson(p));
    ASSERT_EQ(line["code"], 0) << line.dump();
    const json& data = line["data"];
    std::vector<bool> placed(parts.size(), false);
    for (const json& id : data["successPlacePartId"]) placed[id.get<size_t>() - 1] = true;

    // The leftover passes rasterize the standing parts and find outline
    // pieces side by side: on one core the layout is the same (checked on
    // the quicker case).
    if (c.spacing > 1) {
      cpu_set_t all, one;
      ASSERT_EQ(sched_getaffinity(0, sizeof(all), &all), 0);
      CPU_ZERO(&one);
      for (int k = 0; k < CPU_SETSIZE; ++k)
        if (CPU_ISSET(k, &all)) {
          CPU_SET(k, &one);
          break;
        }
      ASSERT_EQ(sched_setaffinity(0, sizeof(one), &one), 0);
      const json single = RunArgs(ParamsJson(p));
      sched_setaffinity(0, sizeof(all), &all);
      EXPECT_EQ(single["data"]["m4s"], data["m4s"]);
      EXPECT_EQ(single["data"]["successPlacePartId"], data["successPlacePartId"]);
    }

    const ClipperLib::Paths usable = {{ToClip(p.edge, p.edge), ToClip(p.sizeX - p.edge, p.edge),
                                       ToClip(p.sizeX - p.edge, p.sizeY - p.edge), ToClip(p.edge, p.sizeY - p.edge)}};
    std::vector<ClipperLib::Paths> views(parts.size());
    for (size_t i = 0; i < parts.size(); ++i)
      if (placed[i]) {
        views[i] = TopView(parts[i], PlanarOf(data["m4s"][i]));
        EXPECT_LT(std::abs(AreaOf(Clip(views[i], usable, ClipperLib::ctDifference))), 1e-8)
            << "part " << i + 1 << " crosses the margin";
      }
    // The spacing, less what the offset's rounding may take, between every pair.
    ClipperLib::Paths all;
    for (size_t i = 0; i < parts.size(); ++i) {
      if (!placed[i]) continue;
      const ClipperLib::Paths near = Grown(views[i], p.spacing - 1e-3);
      for (size_t j = i + 1; j < parts.size(); ++j)
        if (placed[j]) {
          EXPECT_LT(std::abs(AreaOf(Clip(near, views[j], ClipperLib::ctIntersection))), 1e-8)
              << "parts " << i + 1 << " and " << j + 1;
        }
      all.insert(all.end(), views[i].begin(), views[i].end());
    }
    // A little more than the spacing: a place the checker finds keeps it surely.
    ClipperLib::Paths blocked;
    {
      ClipperLib::Clipper clipper;
      clipper.AddPaths(Grown(all, p.spacing + 2e-3), ClipperLib::ptSubject, true);
      clipper.Execute(ClipperLib::ctUnion, blocked, ClipperLib::pftNonZero, ClipperLib::pftNonZero);
    }
    for (size_t i = 0; i < parts.size(); ++i) {
      if (placed[i]) continue;
      const FreeSpot spot = SearchFreeSpot(TopView(parts[i], {1, 0, 0, 1, 0, 0}), 16, blocked, {p.edge, p.edge},
                                           {p.sizeX - p.edge, p.sizeY - p.edge}, 0.05);
      EXPECT_FALSE(spot.found) << "part " << i + 1 << " fits with its box at (" << spot.x << ", " << spot.y
                               << "), turned " << spot.rotation << " / 16";
    }
  }
}

}  // namespace
