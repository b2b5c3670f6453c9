// One way of reading STL, OBJ and PLY files for every tool: the same quirky
// files through `convert` and `repairinfo` give the same mesh, and files
// whose reading or writing would cost far beyond their size, or would lose
// the part, are refused quickly with the cause in the log.

#include <gtest/gtest.h>

#include <CGAL/IO/polygon_soup_io.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/io/model_convert.h"
#include "model_ops/repair_fixtures.h"
#include "tool_runner.h"

namespace {

using nlohmann::json;
using repair_fixtures::Point;
using repair_fixtures::Soup;
using tool_runner::RequestFields;
using tool_runner::TempDir;

class MeshReadingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directory(dir / "out");
    std::filesystem::create_directory(dir / "logs");
    fields.path = dir / "out";
  }
  json Run(const std::string& tool, const json& params) {
    fields.logPath = dir / ("logs/" + tool + ".log");
    const std::string request = dir / "request.json";
    tool_runner::WriteArgsRequest(request, fields, params);
    const tool_runner::ToolResult r = tool_runner::RunTool(tool_runner::ToolPath(tool), {"--args", request});
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(r.caughtSignals, "");
    const auto lines = r.Lines();
    EXPECT_EQ(lines.size(), 1u) << r.out;
    return lines.empty() ? json() : json::parse(lines.back());
  }
  json Convert(const std::string& input) {
    std::filesystem::remove_all(dir / "out");
    std::filesystem::create_directory(dir / "out");
    return Run("convert", {{"partInfo", {{"partName", "part"}, {"inFilePath", input}}},
                           {"centerAsOrigin", false},
                           {"generateHull", false},
                           {"needDetection", false},
                           {"convertMode", 1},
                           {"compressLevel", 6},
                           {"outputStl", 0},
                           {"posQuantizationBits", 22}});
  }
  json RepairInfo(const std::string& input) {
    return Run("repairinfo", {{"partInfo", {{"partName", "part"}, {"inFilePath", input}}},
                              {"fastParse", false},
                              {"checkSelfIntersectShell", false},
                              {"checkIntersectionShip", false}});
  }
  // Every check on, with steps that cut a part of about `size` into ten levels.
  json Printability(const std::string& input, double size) {
    const double step = size / 10;
    return Run("printability",
               {{"partInfo", {{"partName", "part"}, {"inFilePath", input}, {"adaptMatrix4", {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}}}},
                {"detectOverResolutionSwitch", true},    {"detectSharpEdgesSwitch", true},
                {"basintrapSwitch", true},               {"sectionalMutationsSwitch", true},
                {"superSolidBodySwitch", true},          {"thicknessSwitch", true},
                {"detectOverResolutionAngleThPlane", 30}, {"detectOverResolutionAngleThTilt", 10},
                {"detectOverResolutionPrinterRes", 0.05}, {"detectSharpEdgesAngleThresholdForTiltEdge", 45},
                {"basintrapFilter", 1.0},                {"basintrapResolution", 0.1},
                {"basintrapStepZ", step},                {"sectionalMutationDelta", 1.0},
                {"superSolidBodyAreaTh", 1.0},           {"superSolidBodyDelta", 1.0},
                {"superSolidBodyResolution", 0.1},       {"superSolidBodyStepZ", step},
                {"thicknessThicknessTh", 1.0}});
  }
  std::string Log(const std::string& tool) {
    std::ifstream in(dir / ("logs/" + tool + ".log"));
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  TempDir dir;
  RequestFields fields;
};

// A 10 mm cube written as ASCII STL with the given separator and keyword case.
std::string AsciiCube(char blank, bool upper, bool endsolid) {
  Soup cube;
  cube.AddCube(0, 0, 0, 10);
  std::ostringstream out;
  auto word = [&](std::string w) {
    if (upper) {
      for (char& c : w) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return w;
  };
  out << word("solid") << blank << "cube\n";
  for (const auto& t : cube.tris) {
    out << blank << word("facet") << blank << word("normal") << blank << "0" << blank << "0" << blank << "0\n";
    out << blank << blank << word("outer") << blank << word("loop") << "\n";
    for (uint32_t v : t) {
      const Point& p = cube.points[v];
      out << blank << blank << blank << word("vertex") << blank << p.x() << blank << p.y() << blank << p.z()
          << "\n";
    }
    out << blank << blank << word("endloop") << "\n" << blank << word("endfacet") << "\n";
  }
  if (endsolid) out << word("endsolid") << blank << "cube\n";
  return out.str();
}

// The cube as binary STL whose header counts only `count` of its 12 records.
void WriteMiscountedStl(const std::string& path, uint32_t count) {
  Soup cube;
  cube.AddCube(0, 0, 0, 10);
  cube.WriteStl(path);
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  file.seekp(80);
  file.write(reinterpret_cast<const char*>(&count), 4);
}

// The cube with its six sides as quads.
const char* kQuadCubeObj =
    "v 0 0 0\nv 10 0 0\nv 10 10 0\nv 0 10 0\nv 0 0 10\nv 10 0 10\nv 10 10 10\nv 0 10 10\n"
    "f 1 4 3 2\nf 5 6 7 8\nf 1 2 6 5\nf 2 3 7 6\nf 3 4 8 7\nf 4 1 5 8\n";

std::string QuadCubePly() {
  return std::string("ply\nformat ascii 1.0\nelement vertex 8\nproperty float x\nproperty float y\n"
                     "property float z\nelement face 6\nproperty list uchar int vertex_indices\nend_header\n"
                     "0 0 0\n10 0 0\n10 10 0\n0 10 0\n0 0 10\n10 0 10\n10 10 10\n0 10 10\n") +
         "4 0 3 2 1\n4 4 5 6 7\n4 0 1 5 4\n4 1 2 6 5\n4 2 3 7 6\n4 3 0 4 7\n";
}

TEST_F(MeshReadingTest, QuirkyFilesReadAlikeByConvertAndRepairInfo) {
  struct Case {
    const char* name;
    std::string content;  // empty: written by `write`
    void (*write)(const std::string&);
  };
  const Case cases[] = {
      {"tabs.stl", AsciiCube('\t', false, true), nullptr},
      {"upper.stl", AsciiCube(' ', true, true), nullptr},
      {"no_endsolid.stl", AsciiCube(' ', false, false), nullptr},
      {"short_count.stl", "", [](const std::string& p) { WriteMiscountedStl(p, 6); }},
      {"long_count.stl", "", [](const std::string& p) { WriteMiscountedStl(p, 20); }},
      {"huge_count.stl", "", [](const std::string& p) { WriteMiscountedStl(p, 400000000); }},
      {"quads.obj", kQuadCubeObj, nullptr},
      {"quads.ply", QuadCubePly(), nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir / c.name;
    if (c.write != nullptr) {
      c.write(path);
    } else {
      std::ofstream(path, std::ios::binary) << c.content;
    }
    // The whole closed cube, to both tools.
    const json converted = Convert(path);
    ASSERT_EQ(converted["code"], 0) << converted;
    ModelConvert::VertexMatrix V;
    ModelConvert::FaceMatrix F;
    std::string extras;
    ASSERT_EQ(ModelConvert::ReadModel(dir / "out/P-7.slm", V, F, extras, true, false, false), 0);
    EXPECT_EQ(F.rows(), 12);
    EXPECT_EQ(V.rows(), 8);
    EXPECT_NEAR(V.maxCoeff(), 10.0, 1e-5);
    const json info = RepairInfo(path);
    ASSERT_EQ(info["code"], 0) << info;
    EXPECT_EQ(info["data"]["needRepaired"],
              R"({"holes":0,"intersectShells":0,"invertNormals":0,"noiseShells":0,"selfIntersectShells":0,"shells":1,"smallShells":0})");
    // A header that disagrees with the records is said in the log, naming
    // the file.
    const std::string name = c.name;
    if (name == "long_count.stl" || name == "huge_count.stl") {
      const std::string said = "StlDecoder: " + path + ": the header counts " +
                               (name == "long_count.stl" ? "20" : "400000000") + " facets, the file holds 12 records";
      for (const char* tool : {"convert", "repairinfo"}) EXPECT_NE(Log(tool).find(said), std::string::npos) << tool;
    }
  }
}

// CGAL's reader takes a tab-separated ASCII file for binary and reads its
// text as coordinates; the borders of that soup run through many coincident
// points, where stitching chosen cycles once walked for ever. The tool ends
// on such a mesh.
TEST_F(MeshReadingTest, StitchingEndsOnBordersThroughCoincidentPoints) {
  std::ostringstream text;
  text << "solid\tpart\n";
  const int stacks = 20, slices = 24;
  auto at = [&](int i, int j) {
    const double phi = M_PI * i / stacks, theta = 2 * M_PI * j / slices;
    return Point(10 * std::sin(phi) * std::cos(theta), 10 * std::sin(phi) * std::sin(theta), 10 * std::cos(phi));
  };
  char line[160];
  for (int i = 0; i < stacks; ++i) {
    for (int j = 0; j < slices; ++j) {
      const Point quad[4] = {at(i, j), at(i + 1, j), at(i + 1, j + 1), at(i, j + 1)};
      static const int kTriangles[2][3] = {{0, 1, 2}, {0, 2, 3}};
      for (const auto& t : kTriangles) {
        text << "\tfacet\tnormal\t0\t0\t0\n\t\touter\tloop\n";
        for (int k = 0; k < 3; ++k) {
          const Point& p = quad[t[k]];
          std::snprintf(line, sizeof(line), "\t\t\tvertex\t%.6e\t%.6e\t%.6e\n", p.x(), p.y(), p.z());
          text << line;
        }
        text << "\t\tendloop\n\tendfacet\n";
      }
    }
  }
  text << "endsolid\tpart\n";
  std::ofstream(dir / "tabs.stl", std::ios::binary) << text.str();
  std::vector<Point> points;
  std::vector<std::vector<std::size_t>> polygons;
  ASSERT_TRUE(CGAL::IO::read_polygon_soup(dir / "tabs.stl", points, polygons));
  Soup misread;
  misread.points = points;
  for (const auto& p : polygons) {
    if (p.size() == 3) misread.tris.push_back({uint32_t(p[0]), uint32_t(p[1]), uint32_t(p[2])});
  }
  ASSERT_GT(misread.tris.size(), 1000u);
  misread.WriteStl(dir / "misread.stl");
  const json line_out = RepairInfo(dir / "misread.stl");
  EXPECT_TRUE(line_out.contains("code")) << line_out;
}

TEST_F(MeshReadingTest, NotANumberIsAModelErrorToBothTools) {
  const std::string path = dir / "nan.obj";
  std::ofstream(path) << "v 0 0 0\nv 1 0 0\nv nan 1 0\nv 0 0 1\nf 1 3 2\nf 1 2 4\nf 2 3 4\nf 3 1 4\n";
  for (const json& line : {Convert(path), RepairInfo(path)}) EXPECT_EQ(line["code"], 40012002) << line;
  EXPECT_FALSE(std::filesystem::exists(dir / "out/P-7.slm"));
}

// One far vertex stretches the 22-bit grid until the part's other points
// share one grid point: the written file would hold every face collapsed.
TEST_F(MeshReadingTest, ConvertRefusesAMeshThatQuantisationWouldCollapse) {
  Soup part;
  part.AddCube(0, 0, 0, 10);
  part.AddCube(20, 0, 0, 10);
  part.WriteStl(dir / "near.stl");
  EXPECT_EQ(Convert(dir / "near.stl")["code"], 0);
  part.points[0] = Point(1e11, 0, 0);  // within the readers' bound
  part.WriteStl(dir / "far.stl");
  const json line = Convert(dir / "far.stl");
  EXPECT_EQ(line["code"], 40012002) << line;
  EXPECT_FALSE(std::filesystem::exists(dir / "out/P-7.slm"));
  EXPECT_NE(Log("convert").find("would collapse under the 22-bit position quantisation"), std::string::npos);
}

// A cup `scale` times 10 mm wide and tall: a solid of revolution in 128
// steps, an outer wall of radius 10, an inner one of 8, a floor 2 thick.
void WriteCupStl(const std::string& path, double scale) {
  const double profile[4][2] = {{10, 0}, {10, 10}, {8, 10}, {8, 2}};
  const uint32_t n = 128;
  Soup cup;
  cup.points.emplace_back(0, 0, 0);
  for (const auto& [r, z] : profile) {
    for (uint32_t j = 0; j < n; ++j) {
      const double a = 2 * M_PI * j / n;
      cup.points.emplace_back(scale * r * std::cos(a), scale * r * std::sin(a), scale * z);
    }
  }
  cup.points.emplace_back(0, 0, scale * 2);
  const auto ring = [&](uint32_t k, uint32_t j) { return 1 + k * n + j % n; };
  const uint32_t top = static_cast<uint32_t>(cup.points.size() - 1);
  for (uint32_t j = 0; j < n; ++j) {
    cup.tris.push_back({0, ring(0, j + 1), ring(0, j)});
    for (uint32_t k = 0; k < 3; ++k) {
      cup.tris.push_back({ring(k, j), ring(k, j + 1), ring(k + 1, j + 1)});
      cup.tris.push_back({ring(k, j), ring(k + 1, j + 1), ring(k + 1, j)});
    }
    cup.tris.push_back({top, ring(3, j), ring(3, j + 1)});
  }
  cup.WriteStl(path);
}

// Hostile inputs for every reader (inputs of a few megabytes that once ran
// for minutes, coordinates that are not finite, hierarchies without end,
// damaged files): each is refused at once with one line, and the log says why.
TEST_F(MeshReadingTest, HostileFilesOfEveryReaderAreRefusedWithTheirCause) {
  {
    std::ofstream out(dir / "polygon.obj");
    const int corners = 70000;
    for (int i = 0; i < corners; ++i) {
      const double a = 2 * M_PI * i / corners;
      out << "v " << 10 * std::cos(a) << ' ' << 10 * std::sin(a) << " 0\n";
    }
    out << 'f';
    for (int i = 1; i <= corners; ++i) out << ' ' << i;
    out << '\n';
  }
  {
    std::ofstream out(dir / "list.step");
    out << "ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION(('a /* b'),'2;1');\nFILE_SCHEMA(('AUTOMOTIVE_DESIGN'));\n"
           "ENDSEC;\nDATA;\n#1=CARTESIAN_POINT('',(";
    for (int i = 0; i < 30000; ++i) out << (i ? ",0." : "0.");
    out << "));\nENDSEC;\nEND-ISO-10303-21;\n";
  }
  {
    // 20,000 nodes placing one triangle, one upon another.
    json document = {{"asset", {{"version", "2.0"}}},
                     {"scene", 0},
                     {"meshes", {{{"primitives", {{{"attributes", {{"POSITION", 0}}}, {"mode", 4}}}}}}},
                     {"accessors",
                      {{{"bufferView", 0},
                        {"componentType", 5126},
                        {"count", 3},
                        {"type", "VEC3"},
                        {"min", {0, 0, 0}},
                        {"max", {1, 1, 0}}}}},
                     {"bufferViews", {{{"buffer", 0}, {"byteLength", 36}}}},
                     {"buffers", {{{"byteLength", 36}}}}};
    json nodes = json::array(), roots = json::array();
    for (int i = 0; i < 20000; ++i) {
      nodes.push_back({{"mesh", 0}});
      roots.push_back(i);
    }
    document["nodes"] = nodes;
    document["scenes"] = {{{"nodes", roots}}};
    std::string text = document.dump();
    text.resize((text.size() + 3) / 4 * 4, ' ');
    const float triangle[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    std::ofstream out(dir / "nodes.glb", std::ios::binary);
    auto put = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    put(0x46546C67);
    put(2);
    put(static_cast<uint32_t>(12 + 8 + text.size() + 8 + sizeof(triangle)));
    put(static_cast<uint32_t>(text.size()));
    put(0x4E4F534A);
    out << text;
    put(sizeof(triangle));
    put(0x004E4942);
    out.write(reinterpret_cast<const char*>(triangle), sizeof(triangle));
  }
  // A coordinate that is not finite, in each text format, and an empty file.
  std::ofstream(dir / "nan.stl") << "solid p\n facet normal 0 0 1\n  outer loop\n   vertex 0 0 0\n"
                                    "   vertex nan 0 0\n   vertex 0 1 0\n  endloop\n endfacet\nendsolid p\n";
  std::ofstream(dir / "inf.ply") << "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\n"
                                    "property float z\nelement face 1\nproperty list uchar int vertex_indices\n"
                                    "end_header\n0 0 0\n1 0 0\n0 inf 0\n3 0 1 2\n";
  std::ofstream(dir / "empty.stl").flush();
  // A glTF whose two nodes are each other's child, a GLB (as "slm") whose JSON
  // is nested 100,000 deep, and damaged files of the remaining readers.
  std::ofstream(dir / "cycle.gltf")
      << R"({"asset":{"version":"2.0"},"scene":0,"scenes":[{"nodes":[0]}],)"
         R"("nodes":[{"children":[1]},{"children":[0]}]})";
  {
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    std::ofstream out(dir / "deep.slm", std::ios::binary);
    auto put = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    put(0x46546C67);
    put(2);
    put(static_cast<uint32_t>(12 + 8 + deep.size()));
    put(static_cast<uint32_t>(deep.size()));
    put(0x4E4F534A);
    out << deep;
  }
  std::ofstream(dir / "garbage.fbx") << "garbage";
  std::ofstream(dir / "garbage.igs") << "S      1\nG      1\n";
  struct Case {
    const char* file;
    const char* cause;
  };
  for (const Case& c : {Case{"polygon.obj", "a face has more than 65536 corners"},
                        Case{"list.step", "a list holds more than 20000 elements"},
                        Case{"nodes.glb", "the scene places more than 16384 nodes"},
                        Case{"nan.stl", "has a coordinate that is not finite"},
                        Case{"inf.ply", "has a coordinate that is not finite"},
                        Case{"empty.stl", "failed to decode the input file"},
                        Case{"cycle.gltf", "Node hierarchy has a cycle."},
                        Case{"deep.slm", "JSON nesting is too deep."},
                        Case{"garbage.fbx", "failed to decode the input file"},
                        Case{"garbage.igs", "failed to decode the input file"}}) {
    SCOPED_TRACE(c.file);
    const json line = Convert(dir / c.file);
    EXPECT_NE(line["code"], 0) << line;
    EXPECT_FALSE(std::filesystem::exists(dir / "out/P-7.slm"));
    EXPECT_NE(Log("convert").find(c.cause), std::string::npos) << Log("convert");
  }
  // Files whose coordinates the checks cannot work with: a cup of 1e29 mm
  // (beyond every reader's bound now) once made the cup check's outline
  // simplification throw, a sphere of 1e11 mm (which the readers take) had its
  // sectional meshes refused by the writer and failed as an output error. The
  // same cup of 10 mm is checked as usual.
  WriteCupStl(dir / "cup.stl", 1);
  const json cup = Printability(dir / "cup.stl", 10);
  ASSERT_EQ(cup["code"], 0) << cup;
  EXPECT_EQ(cup["data"]["basintrapOutput"]["basintrapNumber"], 1) << cup;
  WriteCupStl(dir / "huge_cup.stl", 1e28);
  Soup sphere;
  sphere.AddUvSphere(Point(0, 0, 0), 1e11, 128, 24);
  sphere.WriteStl(dir / "huge_sphere.stl");
  struct Huge {
    const char* file;
    double size;
    const char* cause;
  };
  for (const Huge& h : {Huge{"huge_cup.stl", 1e29, "(the bound on every reader's placed coordinates)"},
                        Huge{"huge_sphere.stl", 1e11, "beyond the 1e+09 mm the checks compute with"}}) {
    SCOPED_TRACE(h.file);
    const json huge = Printability(dir / h.file, h.size);
    EXPECT_EQ(huge["code"], 40012002) << huge;
    EXPECT_EQ(huge["message"], "Empty or bad model");
    EXPECT_NE(Log("printability").find(h.cause), std::string::npos) << Log("printability");
  }
}

// A GLB tetrahedron of 10 mm whose one node scales it by `scale`: the file's
// own coordinates are small, the placed ones are not.
void WriteScaledTetrahedronGlb(const std::string& path, double scale) {
  const float xyz[12] = {0, 0, 0, 10, 0, 0, 0, 10, 0, 0, 0, 10};
  const uint32_t corners[12] = {0, 2, 1, 0, 1, 3, 0, 3, 2, 1, 2, 3};
  std::string bin(reinterpret_cast<const char*>(xyz), sizeof(xyz));
  bin.append(reinterpret_cast<const char*>(corners), sizeof(corners));
  const json document = {
      {"asset", {{"version", "2.0"}}},
      {"scene", 0},
      {"scenes", {{{"nodes", {0}}}}},
      {"nodes", {{{"mesh", 0}, {"scale", {scale, scale, scale}}}}},
      {"meshes", {{{"primitives", {{{"attributes", {{"POSITION", 0}}}, {"indices", 1}, {"mode", 4}}}}}}},
      {"accessors",
       {{{"bufferView", 0}, {"componentType", 5126}, {"count", 4}, {"type", "VEC3"}},
        {{"bufferView", 1}, {"componentType", 5125}, {"count", 12}, {"type", "SCALAR"}}}},
      {"bufferViews",
       {{{"buffer", 0}, {"byteOffset", 0}, {"byteLength", 48}}, {{"buffer", 0}, {"byteOffset", 48}, {"byteLength", 48}}}},
      {"buffers", {{{"byteLength", 96}}}}};
  tool_runner::WritePlainGlb(path, document.dump(), bin);
}

// One bound, 1e12 in magnitude, on the coordinates every reader hands out,
// applied after the file's own transforms: a point beyond it, in any format
// and through any tool, refuses the file as a bad model with the point named,
// and nothing is written. Parts just inside the bound are read as usual.
TEST_F(MeshReadingTest, CoordinatesBeyondTheBoundAreRefusedByEveryReader) {
  Soup cube;
  cube.AddCube(0, 0, 0, 10);
  auto scaled = [&](double k) {
    Soup s = cube;
    for (Point& p : s.points) p = Point(p.x() * k, p.y() * k, p.z() * k);
    return s;
  };
  Soup far = cube;
  far.points[0] = Point(1e30, 0, 0);
  far.WriteStl(dir / "vertex_1e30.stl");
  scaled(1e37).WriteStl(dir / "all_1e37.stl");
  scaled(2e12).WriteObj(dir / "all_2e12.obj", true);
  {
    std::ofstream ply(dir / "vertex_1e20.ply");
    ply << "ply\nformat ascii 1.0\nelement vertex 4\nproperty float x\nproperty float y\nproperty float z\n"
           "element face 4\nproperty list uchar int vertex_indices\nend_header\n"
           "1e20 0 0\n10 0 0\n0 10 0\n0 0 10\n3 0 2 1\n3 0 1 3\n3 0 3 2\n3 1 2 3\n";
  }
  WriteScaledTetrahedronGlb(dir / "node_scale_1e20.glb", 1e20);
  for (const char* file : {"vertex_1e30.stl", "all_1e37.stl", "all_2e12.obj", "vertex_1e20.ply", "node_scale_1e20.glb"}) {
    SCOPED_TRACE(file);
    for (const bool convert : {true, false}) {
      const json line = convert ? Convert(dir / file) : RepairInfo(dir / file);
      EXPECT_EQ(line["code"], 40012002) << line;
      const std::string log = Log(convert ? "convert" : "repairinfo");
      EXPECT_NE(log.find("(the bound on every reader's placed coordinates)"), std::string::npos) << log;
    }
    EXPECT_TRUE(tool_runner::ListFiles(dir / "out").empty());
  }
  // Inside the bound: a cube of 1e11 mm, and a node scale of 1e9.
  scaled(1e10).WriteStl(dir / "all_1e10.stl");
  WriteScaledTetrahedronGlb(dir / "node_scale_1e9.glb", 1e9);
  for (const char* file : {"all_1e10.stl", "node_scale_1e9.glb"}) {
    SCOPED_TRACE(file);
    EXPECT_EQ(Convert(dir / file)["code"], 0);
    EXPECT_EQ(RepairInfo(dir / file)["code"], 0);
  }
}

}  // namespace
