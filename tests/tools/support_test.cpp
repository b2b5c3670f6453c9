// The support tool end to end, through "--p" and "--args": parts made here,
// converted by the convert tool, supported, and the written files checked.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "core/io/file_options.h"
#include "core/io/glb_file_handler.h"
#include "core/mesh.h"
#include "framework/file_utils.h"
#include "core/primitive_shapes.h"
#include "meshScaffoldSupportDto.pb.h"
#include "mesh_result_checks.h"
#include "modelConvertDto.pb.h"
#include "tool_runner.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using tool_checks::SingleLine;
using tool_runner::RequestFields;
using tool_runner::TempDir;

using V3 = core::_Vector3<double>;

// Front-end codes of the result line.
constexpr int kIoError = 41020009;       // -2
constexpr int kIllegalInput = 41020004;  // -100
constexpr int kArgCount = 41020005;      // -102
constexpr int kException = 41020002;     // -201
constexpr int kSupportError = 40007002;  // -600 ... -608, -800 ... -807

const std::vector<double> kIdentity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// Row-after-row table with the translation in its fourth row.
std::vector<double> Lift(double x, double y, double z) {
  std::vector<double> m = kIdentity;
  m[12] = x, m[13] = y, m[14] = z;
  return m;
}

void WriteAsciiStl(const core::Mesh& mesh, const std::string& path) {
  std::ofstream out(path);
  out << "solid part\n";
  const auto& v = mesh.GetVertices();
  const auto& f = mesh.GetFaces();
  for (std::size_t i = 0; i + 2 < f.size(); i += 3) {
    out << " facet normal 0 0 0\n  outer loop\n";
    for (int k = 0; k < 3; ++k) {
      const V3& p = v[f[i + k]];
      out << "   vertex " << p.x << " " << p.y << " " << p.z << "\n";
    }
    out << "  endloop\n endfacet\n";
  }
  out << "endsolid part\n";
}

class SupportToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(dir / "out");
    fs::create_directory(dir / "logs");
    fs::create_directory(dir / "parts");
    fields.processCode = "P7";
    fields.stepId = "12";
    fields.path = dir / "out";
  }

  // The part converted from STL to "slm" by the convert tool.
  std::string Convert(const core::Mesh& mesh, const std::string& name) {
    const std::string stl = dir / ("parts/" + name + ".stl");
    WriteAsciiStl(mesh, stl);
    RequestFields convertFields;
    convertFields.processCode = "C";
    convertFields.stepId = name;
    convertFields.path = dir / "parts";
    convertFields.logPath = dir / ("logs/convert-" + name + ".log");
    const std::string request = dir / ("parts/" + name + ".json");
    tool_runner::WriteArgsRequest(request, convertFields,
                                  {{"partInfo", {{"partName", name}, {"inFilePath", stl}}},
                                   {"centerAsOrigin", false},
                                   {"generateHull", false},
                                   {"needDetection", false},
                                   {"convertMode", 1},
                                   {"compressLevel", 6},
                                   {"outputStl", 0},
                                   {"posQuantizationBits", 22}});
    const json line = SingleLine(tool_runner::RunTool(tool_runner::ToolPath("convert"), {"--args", request}));
    EXPECT_EQ(line["code"], 0) << line;
    return dir / ("parts/C-" + name + ".slm");
  }

  std::string Box(const V3& lo, const V3& hi, const std::string& name) {
    core::Mesh m;
    core::MakeBoxMesh(core::BoundingBox(lo, hi), m);
    return Convert(m, name);
  }

  // A request whose settings all make sense; tests break what they need.
  MeshScaffoldSupportDto Dto(const std::vector<std::pair<std::string, std::vector<double>>>& parts) {
    MeshScaffoldSupportDto dto;
    for (const auto& [path, matrix] : parts) {
      auto* p = dto.add_partinfolist();
      p->set_partname(fs::path(path).stem().string());
      p->set_infilepath(path);
      for (double v : matrix) p->add_adaptmatrix4(v);
    }
    dto.set_platformsizex(120);
    dto.set_platformsizey(68);
    dto.set_platformsizez(150);
    dto.set_voxelsizex(0.1);
    dto.set_voxelsizey(0.1);
    dto.set_voxelsizez(0.05);
    dto.set_meshareaboundaryoffset(0.9);
    dto.set_meshareaboundarysupportspacing(2.0);
    dto.set_meshareacriticalangle(60);
    dto.set_meshareaenhancedangle(70);
    dto.set_meshareaenhancedareafilterspacing(0.15);
    dto.set_meshareainternalsupportspacing(4.0);
    dto.set_meshareaminimumlowestpointspacing(0.5);
    dto.set_meshareasupportresolution(0.068);
    dto.set_meshareabhangingedge(true);
    dto.set_meshareablocallowestpoint(true);
    dto.set_meshareablocallowerpointface(true);
    dto.set_meshareaminauxiliarysurfacearea(2.0);
    dto.set_meshareaparalleltimes(4);
    dto.set_mesharealayerthickness(0.05);
    dto.set_mesharealayercount(1);
    dto.set_scaffoldbaseboundaryoffsetdown(0.5);
    dto.set_scaffoldbaseboundaryoffsetup(1.0);
    dto.set_scaffoldbaseheight(1.5);
    dto.set_scaffoldbasesampleinterval(6.0);
    dto.set_scaffoldbasesampleradius(1.0);
    dto.set_scaffoldpwfresolutionxy(2);
    dto.set_scaffoldpwfresolutionz(1);
    dto.set_scaffoldshapefindintervalangle(5);
    dto.set_scaffoldshapefindmaxangle(30);
    dto.set_scaffoldsupportsmallestbendangle(60);
    dto.set_scaffoldsupporttoplength(0.5);
    dto.set_scaffoldsupporttopratio(0.4);
    dto.set_scaffoldsupportwidth(0.3);
    dto.set_scaffoldsupportwidthsmallestratio(0.5);
    dto.set_scaffoldbasegeneration(true);
    dto.set_scaffoldsupportawaydisfromwall(0.5);
    dto.set_scaffoldsupportnarrowregionfactor(1.0);
    dto.set_scaffoldsupportnarrowregiondistancethreshold(1.0);
    dto.set_scaffoldsupportnarrowregionmininumwidth(0.15);
    dto.set_scaffoldshapeanglelimit(60);
    dto.set_shelltype(0);
    auto* arc = dto.mutable_arcshell();
    arc->set_arcdisttoleftedge(2);
    arc->set_arcdisttorightedge(2);
    arc->set_arcdisttotop(2);
    arc->set_shellwallthickness(1);
    arc->set_meshsidedistancetoshell(1);
    arc->set_meshtopdistancetoshell(1);
    arc->set_segments(20);
    return dto;
  }

  // The JSON form of a message: keys as its field names, parts in their JSON form.
  static json JsonParams(const MeshScaffoldSupportDto& dto) {
    json params;
    const auto* d = dto.GetDescriptor();
    const auto* r = dto.GetReflection();
    for (int i = 0; i < d->field_count(); ++i) {
      const auto* f = d->field(i);
      if (f->is_repeated() || f->message_type() != nullptr) continue;
      switch (f->cpp_type()) {
        case google::protobuf::FieldDescriptor::CPPTYPE_DOUBLE: params[f->name()] = r->GetDouble(dto, f); break;
        case google::protobuf::FieldDescriptor::CPPTYPE_BOOL: params[f->name()] = r->GetBool(dto, f); break;
        default: params[f->name()] = r->GetUInt32(dto, f); break;
      }
    }
    const auto& a = dto.arcshell();
    params["arcShell"] = {{"arcDistToLeftEdge", a.arcdisttoleftedge()},   {"arcDistToRightEdge", a.arcdisttorightedge()},
                          {"arcDistToTop", a.arcdisttotop()},             {"arcDistToBottom", a.arcdisttobottom()},
                          {"shellWallThickness", a.shellwallthickness()}, {"meshSideDistanceToShell", a.meshsidedistancetoshell()},
                          {"meshTopDistanceToShell", a.meshtopdistancetoshell()}, {"segments", a.segments()}};
    const auto& h = dto.holeshell();
    params["holeShell"] = {{"shellWallThickness", h.shellwallthickness()}, {"meshSideDistanceToShell", h.meshsidedistancetoshell()},
                           {"meshTopDistanceToShell", h.meshtopdistancetoshell()}, {"holeRadius", h.holeradius()},
                           {"holeMinDistanceFromEdge", h.holemindistancefromedge()},
                           {"holeMinDistanceBetweenHoles", h.holemindistancebetweenholes()},
                           {"holeResolution", h.holeresolution()}};
    params["partInfoList"] = json::array();
    for (const auto& p : dto.partinfolist()) {
      json part = {{"partName", p.partname()}, {"inFilePath", p.infilepath()},
                   {"adaptMatrix4", std::vector<double>(p.adaptmatrix4().begin(), p.adaptmatrix4().end())}};
      if (p.has_orisupport()) part["oriSupport"] = p.orisupport();
      if (p.has_nosupportfaceindex()) part["noSupportFaceIndex"] = p.nosupportfaceindex();
      for (const auto& e : p.editsupportpoints())
        part["editSupportPoints"].push_back({{"x", e.x()}, {"y", e.y()}, {"z", e.z()}, {"type", e.type()}});
      params["partInfoList"].push_back(part);
    }
    return params;
  }

  tool_runner::ToolResult RunP(const google::protobuf::Message& dto) {
    fields.logPath = dir / "logs";
    const std::string request = dir / "request.txt";
    tool_runner::WritePRequest(request, tool_runner::MakePreCommon(fields, dto));
    return tool_runner::RunTool(tool_runner::ToolPath("support"), {"--p", request});
  }
  tool_runner::ToolResult RunArgs(const json& params) {
    fields.logPath = dir / "logs/support.log";
    const std::string request = dir / "request.json";
    tool_runner::WriteArgsRequest(request, fields, params);
    return tool_runner::RunTool(tool_runner::ToolPath("support"), {"--args", request});
  }
  tool_runner::ToolResult Run(bool pForm, const MeshScaffoldSupportDto& dto) {
    return pForm ? RunP(dto) : RunArgs(JsonParams(dto));
  }

  std::string ReadText(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  TempDir dir;
  RequestFields fields;
};

TEST_F(SupportToolTest, CommandLineRefusals) {
  const std::string tool = tool_runner::ToolPath("support");
  EXPECT_EQ(SingleLine(tool_runner::RunTool(tool, {})), json::parse(R"({"code":41020005,"message":"Input parameter number is invalid"})"));
  EXPECT_EQ(SingleLine(tool_runner::RunTool(tool, {"--p"}))["code"], kArgCount);
  for (const char* mode : {"-p", "--P", "--arg"}) {
    const json line = SingleLine(tool_runner::RunTool(tool, {mode, dir / "request.txt"}));
    EXPECT_EQ(line["code"], kIllegalInput) << mode;
    EXPECT_FALSE(line.contains("stepId")) << mode;
  }
  const json missing = SingleLine(tool_runner::RunTool(tool, {"--p", dir / "absent.txt"}));
  EXPECT_EQ(missing["code"], kException);
  EXPECT_FALSE(missing.contains("data"));
}

// Start-up refusals in both request forms: nothing is written, no step id.
TEST_F(SupportToolTest, StartUpRefusals) {
  const std::string part = Box(V3(0, 0, 0), V3(4, 4, 4), "box");
  struct Case {
    const char* label;
    std::function<void(MeshScaffoldSupportDto&)> change;
    int code;
  };
  const Case cases[] = {
      {"voxel size all zero", [](auto& d) { d.set_voxelsizex(0), d.set_voxelsizey(0), d.set_voxelsizez(0); }, kSupportError},
      {"voxel size with a zero axis", [](auto& d) { d.set_voxelsizex(0), d.set_voxelsizey(0); }, kSupportError},
      {"NaN voxel size", [](auto& d) { d.set_voxelsizey(std::nan("")); }, kSupportError},
      {"omitted support width", [](auto& d) { d.clear_scaffoldsupportwidth(); }, kIllegalInput},
      {"omitted resolution", [](auto& d) { d.clear_meshareasupportresolution(); }, kIllegalInput},
      {"top ratio 1", [](auto& d) { d.set_scaffoldsupporttopratio(1); }, kIllegalInput},
      {"NaN base height", [](auto& d) { d.set_scaffoldbaseheight(std::nan("")); }, kIllegalInput},
      {"hole resolution 2^31", [](auto& d) { d.set_shelltype(1), d.mutable_holeshell()->set_holeresolution(2147483648u); }, kIllegalInput},
      {"shell type 2", [](auto& d) { d.set_shelltype(2); }, kException},
  };
  for (const bool pForm : {true, false}) {
    for (const Case& c : cases) {
      // JSON has no NaN (it would be written as null, an omitted value).
      if (!pForm && std::string(c.label).find("NaN") != std::string::npos) continue;
      SCOPED_TRACE(std::string(pForm ? "--p " : "--args ") + c.label);
      MeshScaffoldSupportDto dto = Dto({{part, Lift(0, 0, 5)}});
      c.change(dto);
      const json line = SingleLine(Run(pForm, dto));
      EXPECT_EQ(line["code"], c.code);
      EXPECT_FALSE(line.contains("stepId"));
      EXPECT_FALSE(line.contains("data"));
      EXPECT_TRUE(tool_runner::ListFiles(dir / "out").empty());
    }
  }
  // The JSON form without its settings blocks is refused, not run on zeros.
  const json line = SingleLine(RunArgs({{"partInfoList", JsonParams(Dto({{part, Lift(0, 0, 5)}}))["partInfoList"]},
                                        {"voxelSizeX", 0.1}, {"voxelSizeY", 0.1}, {"voxelSizeZ", 0.05}}));
  EXPECT_EQ(line["code"], kIllegalInput);
  EXPECT_NE(ReadText(dir / "logs/support.log").find("meshArea settings are missing"), std::string::npos);
}

TEST_F(SupportToolTest, NoPartsSucceedsWithEmptyLists) {
  for (const bool pForm : {true, false}) {
    SCOPED_TRACE(pForm ? "--p" : "--args");
    const json line = SingleLine(Run(pForm, Dto({})));
    ASSERT_EQ(line["code"], 0) << line;
    EXPECT_EQ(line["stepId"], "12");
    const json& data = line["data"];
    EXPECT_EQ(data.size(), 8u) << data;
    EXPECT_EQ(data["logPath"], pForm ? "P7_12.log" : "support.log");
    EXPECT_EQ(data["supportPointList"], "P7-12-full.json");
    EXPECT_EQ(data["lowestPointList"], "P7-12-lowest.json");
    EXPECT_TRUE(data["retFilePath"].is_null());
    EXPECT_EQ(data["mergeSupport"], false);
    EXPECT_EQ(ReadText(dir / "out/P7-12-full.json"), "[]");
    EXPECT_EQ(ReadText(dir / "out/P7-12-lowest.json"), "[]");
    EXPECT_TRUE(fs::exists(dir / "logs/P7-12-algorithm.log"));
    fs::remove_all(dir / "out");
    fs::create_directory(dir / "out");
  }
}

TEST_F(SupportToolTest, PartErrorsStopTheRun) {
  const std::string box = Box(V3(0, 0, 0), V3(4, 4, 4), "box");
  struct Case {
    const char* label;
    std::vector<std::pair<std::string, std::vector<double>>> parts;
    int code;
    std::vector<std::string> files;
  };
  const Case cases[] = {
      {"lowest point at -0.00001", {{box, Lift(0, 0, -0.00001)}}, kSupportError, {}},
      {"second mesh missing", {{box, Lift(0, 0, 5)}, {dir / "parts/none.slm", Lift(0, 0, 5)}}, kIoError,
       {"P7-12.slm.matrix.json"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The missing mesh can travel only in the JSON form ("--p" checks every path).
    const json line = SingleLine(RunArgs(JsonParams(Dto(c.parts))));
    EXPECT_EQ(line["code"], c.code) << line;
    EXPECT_EQ(line["stepId"], "12");
    EXPECT_EQ(tool_runner::ListFiles(dir / "out"), c.files);
    fs::remove_all(dir / "out");
    fs::create_directory(dir / "out");
  }
  // Just above the limit the part is placed and the matrix file written.
  SingleLine(RunP(Dto({{box, Lift(0, 0, -0.000009)}})));
  EXPECT_EQ(json::parse(ReadText(dir / "out/P7-12.slm.matrix.json")),
            json::parse("{\"adaptMatrix4\":[[1,0,0,0],[0,1,0,0],[0,0,1,0],[0,0,-0.000009,1]]}"));
}

TEST_F(SupportToolTest, MalformedEarlierRunFiles) {
  const std::string box = Box(V3(0, 0, 0), V3(4, 4, 4), "box");
  const std::string earlier = dir / "parts/E-1.slm";
  std::ofstream(earlier + ".anchor.txt") << "[]";
  struct Case {
    const char* matrix;
    int code;
  };
  for (const Case& c : {Case{"{\"adaptMatrix4\":[[1,0,0]]}", kException}, Case{"{", kException},
                        Case{"{\"other\":1}", kException}}) {
    SCOPED_TRACE(c.matrix);
    std::ofstream(earlier + ".matrix.json") << c.matrix;
    MeshScaffoldSupportDto dto = Dto({{box, Lift(0, 0, 5)}});
    dto.mutable_partinfolist(0)->set_orisupport(earlier);
    const json line = SingleLine(RunArgs(JsonParams(dto)));
    EXPECT_EQ(line["code"], c.code) << line;
    EXPECT_EQ(line["stepId"], "12");
    EXPECT_EQ(line["data"], json({{"logPath", "support.log"}}));
  }
}

// Malformed requests of the support form: one line, the expected code, no
// step id where start-up refuses, nothing written.
TEST_F(SupportToolTest, MalformedRequests) {
  const std::string part = Box(V3(0, 0, 0), V3(4, 4, 4), "box");
  const json valid = JsonParams(Dto({{part, Lift(0, 0, 5)}}));
  struct Case {
    const char* label;
    std::function<void(json&)> change;
    int code;
  };
  const Case cases[] = {
      {"part list a string", [](json& p) { p["partInfoList"] = "x"; }, kException},
      {"voxel size as text", [](json& p) { p["voxelSizeX"] = "0.1"; }, kException},
      {"flag as a number", [](json& p) { p["rebuild"] = 1; }, kException},
      {"negative count", [](json& p) { p["meshAreaParallelTimes"] = -4; }, kException},
      {"zone list an object", [](json& p) { p["scaffoldSinglePartSupportWidthRatioLengthZone"] = json::object({{"a", 1}}); }, kException},
      {"three matrix rows", [](json& p) { p["partInfoList"][0]["adaptMatrix4"] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}; }, kException},
      {"edit point type a number", [](json& p) { p["partInfoList"][0]["editSupportPoints"] = {{{"x", 1}, {"y", 1}, {"z", 1}, {"type", 5}}}; }, kException},
      {"singular placement", [](json& p) { p["partInfoList"][0]["adaptMatrix4"] = std::vector<double>(16, 0.0); }, kIllegalInput},
      {"control character in a path", [](json& p) { p["partInfoList"][0]["noSupportFaceIndex"] = "a\nb"; }, kIllegalInput},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    json params = valid;
    c.change(params);
    const json line = SingleLine(RunArgs(params));
    EXPECT_EQ(line["code"], c.code) << line;
    EXPECT_FALSE(line.contains("stepId"));
    EXPECT_TRUE(tool_runner::ListFiles(dir / "out").empty());
  }
  // "--p" with value bytes that do not parse as the message.
  fields.logPath = dir / "logs";
  PreCommon request = tool_runner::MakePreCommon(fields, Dto({{part, Lift(0, 0, 5)}}));
  request.mutable_params()->set_value(request.params().value().substr(0, 20));
  tool_runner::WritePRequest(dir / "request.txt", request);
  const json line = SingleLine(tool_runner::RunTool(tool_runner::ToolPath("support"), {"--p", dir / "request.txt"}));
  EXPECT_EQ(line["code"], kException);
  EXPECT_TRUE(tool_runner::ListFiles(dir / "out").empty());
}

// A missing output folder (possible in the JSON form) is made, one level.
TEST_F(SupportToolTest, OutputFolderIsCreated) {
  fields.path = dir / "out/new";
  const json line = SingleLine(RunArgs(JsonParams(Dto({}))));
  EXPECT_EQ(line["code"], 0) << line;
  EXPECT_EQ(tool_runner::ListFiles(dir / "out/new"), (std::vector<std::string>{"P7-12-full.json", "P7-12-lowest.json"}));
}

TEST_F(SupportToolTest, UnwritableOutputFails) {
  const std::string box = Box(V3(0, 0, 0), V3(4, 4, 4), "box");
  // A folder in place of the matrix file: it cannot be written.
  fs::create_directory(dir / "out/P7-12.slm.matrix.json");
  const json line = SingleLine(RunP(Dto({{box, Lift(0, 0, 5)}})));
  EXPECT_EQ(line["code"], kIoError);
  EXPECT_NE(ReadText(dir / "logs/P7_12.log").find("P7-12.slm.matrix.json"), std::string::npos);
}

// ---- Runs through the structure pass ----

core::Mesh ToothLike(double lift) {
  core::Mesh m;
  core::MakeSphereMesh(V3(0, 0, 0), 1.0, m, 40, 26);
  for (V3& v : m.GetVertices()) {
    const double a = std::atan2(v.y, v.x);
    const double cusp = 1.0 + 0.12 * std::cos(4 * a) * std::max(0.0, v.z);
    v = V3(20 + 4.5 * v.x * cusp, 20 + 4.0 * v.y * cusp, lift + 5.0 + 5.0 * v.z);
  }
  return m;
}

// A stem under a wider slab: the slab's underside overhangs on every side.
core::Mesh OverhangBox() {
  core::Mesh stem, slab;
  core::MakeBoxMesh(core::BoundingBox(V3(48, 18, 0), V3(52, 22, 6)), stem);
  core::MakeBoxMesh(core::BoundingBox(V3(44, 14, 6), V3(56, 26, 8)), slab);
  stem.Append(slab);
  return stem;
}

struct Anchor {
  V3 position;
  int type = 0;
};

std::vector<Anchor> ReadAnchors(const std::string& path) {
  std::vector<Anchor> out;
  std::ifstream in(path);
  const json doc = json::parse(in);
  if (doc.is_null()) return out;
  for (const json& e : doc) {
    out.push_back({V3(e["position"][0], e["position"][1], e["position"][2]), e["support_point"]["type"].get<int>()});
  }
  return out;
}

double NearestXY(const std::vector<Anchor>& anchors, double x, double y) {
  double best = 1e300;
  for (const Anchor& a : anchors) best = std::min(best, std::hypot(a.position.x - x, a.position.y - y));
  return best;
}

double Nearest3D(const std::vector<Anchor>& anchors, const V3& p) {
  double best = 1e300;
  for (const Anchor& a : anchors) best = std::min(best, (a.position - p).Length());
  return best;
}

// The coverage rule on the placed part: a single lowest vertex has a support
// top within 2.3 mm, and every down-facing face centroid above the platform
// lies within 4.9 mm (in xy) of one.
void ExpectCovered(const core::Mesh& placed, const std::vector<Anchor>& anchors) {
  ASSERT_FALSE(anchors.empty());
  const auto& v = placed.GetVertices();
  const auto& f = placed.GetFaces();
  // A single lowest vertex (a flat underside is a region, covered below).
  V3 lowest = v[0];
  for (const V3& p : v)
    if (p.z < lowest.z) lowest = p;
  int atLowest = 0;
  for (const V3& p : v) atLowest += p.z < lowest.z + 1e-6 ? 1 : 0;
  if (atLowest == 1) {
    EXPECT_LE(Nearest3D(anchors, lowest), 2.3) << "lowest vertex " << lowest.x << " " << lowest.y << " " << lowest.z;
  }
  double worst = 0;
  for (std::size_t i = 0; i + 2 < f.size(); i += 3) {
    const V3 a = v[f[i]], b = v[f[i + 1]], c = v[f[i + 2]];
    const V3 n = (b - a).Cross(c - a);
    const double len = n.Length();
    if (len <= 0 || n.z / len > -0.5) continue;
    const V3 centroid = (a + b + c) / 3.0;
    if (centroid.z < 0.1) continue;
    worst = std::max(worst, NearestXY(anchors, centroid.x, centroid.y));
  }
  EXPECT_LE(worst, 4.9) << "worst coverage distance " << worst;
}

core::Mesh Placed(core::Mesh m, const std::vector<double>& table) {
  m.Transform(core::_Matrix4<double>(table.data()));
  return m;
}

// Checks what every successful run writes; returns the anchors.
std::vector<Anchor> ExpectSupportFiles(const std::string& out, const json& line, bool shell) {
  EXPECT_EQ(line["code"], 0) << line;
  const json& data = line["data"];
  EXPECT_EQ(data.size(), shell ? 9u : 8u) << data;
  EXPECT_EQ(data["retFilePath"], json::array({"P7-12.slm"}));
  EXPECT_EQ(data["baseFilePath"], json::array({"P7-12-base.slm"}));
  EXPECT_EQ(data["anchorInfoFile"], "P7-12.slm.anchor.txt");
  EXPECT_EQ(data["lastMatrixFile"], "P7-12.slm.matrix.json");
  std::vector<std::string> files = {"P7-12-base.slm", "P7-12-full.json", "P7-12-lowest.json", "P7-12.slm",
                                    "P7-12.slm.anchor.txt", "P7-12.slm.matrix.json"};
  if (shell) {
    EXPECT_EQ(data["shellFilePath"], json::array({"P7-12-shell.slm"}));
    files.insert(files.begin() + 3, "P7-12-shell.slm");
  }
  EXPECT_EQ(tool_runner::ListFiles(out), files);
  const tool_checks::Mesh base = tool_checks::Read(out + "/P7-12-base.slm");
  EXPECT_GT(tool_checks::SignedVolume(base), 0);
  const tool_checks::Mesh supports = tool_checks::Read(out + "/P7-12.slm");
  EXPECT_GT(supports.F.rows(), 0);
  if (!data["mergeSupport"].get<bool>()) {
    EXPECT_TRUE(json::parse(supports.extras).contains("OriginMatrix"));
  }
  const std::vector<Anchor> anchors = ReadAnchors(out + "/P7-12.slm.anchor.txt");
  std::ifstream full(out + "/P7-12-full.json");
  EXPECT_EQ(json::parse(full).size(), anchors.size());
  return anchors;
}

TEST_F(SupportToolTest, LiftedPartsBothForms) {
  const core::Mesh tooth = ToothLike(0), box = OverhangBox();
  const std::string toothPath = Convert(tooth, "tooth"), boxPath = Convert(box, "box");
  const auto lift = Lift(0, 0, 5);
  std::vector<std::string> firstFiles;  // the "--p" run's result files, byte for byte
  for (const bool pForm : {true, false}) {
    SCOPED_TRACE(pForm ? "--p" : "--args");
    fs::remove_all(dir / "out");
    fs::create_directory(dir / "out");
    const json line = SingleLine(Run(pForm, Dto({{toothPath, lift}, {boxPath, lift}})));
    std::vector<std::string> files;
    for (const char* name : {"P7-12.slm", "P7-12-base.slm", "P7-12.slm.anchor.txt", "P7-12-full.json"})
      files.push_back(ReadText(dir / ("out/" + std::string(name))));
    if (pForm) {
      firstFiles = files;
    } else {
      EXPECT_TRUE(files == firstFiles) << "the two request forms wrote different files";
    }
    const std::vector<Anchor> anchors = ExpectSupportFiles(dir / "out", line, false);
    EXPECT_EQ(json::parse(tool_checks::Read(dir / "out/P7-12.slm").extras)["OriginMatrix"],
              json(Lift(0, 0, 5)));
    std::vector<Anchor> onTooth, onBox;
    for (const Anchor& a : anchors) (a.position.x < 35 ? onTooth : onBox).push_back(a);
    ExpectCovered(Placed(tooth, lift), onTooth);
    ExpectCovered(Placed(box, lift), onBox);
  }
}

TEST_F(SupportToolTest, RebuildDeletesAndAddsEditPoints) {
  const std::string part = Convert(ToothLike(0), "tooth");
  ASSERT_EQ(SingleLine(RunP(Dto({{part, Lift(0, 0, 5)}})))["code"], 0);
  const std::vector<Anchor> first = ReadAnchors(dir / "out/P7-12.slm.anchor.txt");
  ASSERT_GE(first.size(), 2u);
  fs::create_directory(dir / "earlier");
  for (const char* name : {"P7-12.slm.anchor.txt", "P7-12.slm.matrix.json"})
    fs::copy_file(dir / ("out/" + std::string(name)), dir / ("earlier/" + std::string(name)));
  fs::copy_file(dir / "out/P7-12.slm", dir / "earlier/P7-12.slm");
  fs::remove_all(dir / "out");
  fs::create_directory(dir / "out");

  // The part has since been moved 10 mm in x; the edit points are given there.
  MeshScaffoldSupportDto dto = Dto({{part, Lift(10, 0, 5)}});
  dto.set_rebuild(true);
  auto* p = dto.mutable_partinfolist(0);
  p->set_orisupport(dir / "earlier/P7-12.slm");
  const Anchor& gone = first.back();
  const V3 added = first.front().position + V3(0.2, 0, 0);
  auto* del = p->add_editsupportpoints();
  del->set_x(gone.position.x + 10);
  del->set_y(gone.position.y);
  del->set_z(gone.position.z);
  del->set_type("delete");
  auto* add = p->add_editsupportpoints();
  add->set_x(added.x + 10);
  add->set_y(added.y);
  add->set_z(added.z);
  add->set_type("add");
  for (const bool pForm : {true, false}) {
    SCOPED_TRACE(pForm ? "--p" : "--args");
    const json line = SingleLine(Run(pForm, dto));
    const std::vector<Anchor> second = ExpectSupportFiles(dir / "out", line, false);
    // The generator may drop anchors it cannot support (none are dropped
    // from the list: supportRemoveDeletedPoint is off).
    ASSERT_EQ(second.size(), first.size());
    EXPECT_GT(Nearest3D(second, gone.position), 1e-6);
    EXPECT_LE(Nearest3D(second, added), 1e-9);
    for (std::size_t i = 0; i + 1 < first.size(); ++i) EXPECT_LE(Nearest3D(second, first[i].position), 1e-9);
    // The earlier placement is kept for the supports.
    EXPECT_EQ(json::parse(ReadText(dir / "out/P7-12.slm.matrix.json")), json::parse("{\"adaptMatrix4\":[[1,0,0,0],[0,1,0,0],[0,0,1,0],[0,0,5,1]]}"));
    fs::remove_all(dir / "out");
    fs::create_directory(dir / "out");
  }
}

TEST_F(SupportToolTest, ShellsWithFootPointBase) {
  const std::string part = Convert(ToothLike(0), "tooth");
  for (const int shellType : {0, 1}) {
    SCOPED_TRACE(shellType == 0 ? "arc" : "hole");
    MeshScaffoldSupportDto dto = Dto({{part, Lift(0, 0, 5)}});
    dto.set_scaffoldbasegeneration(false);
    dto.set_shelltype(shellType);
    auto* hole = dto.mutable_holeshell();
    hole->set_shellwallthickness(1);
    hole->set_meshsidedistancetoshell(1);
    hole->set_meshtopdistancetoshell(1);
    hole->set_holeradius(1.5);
    hole->set_holemindistancefromedge(1.01);
    hole->set_holemindistancebetweenholes(1.01);
    hole->set_holeresolution(16);
    const json line = SingleLine(RunP(dto));
    ExpectSupportFiles(dir / "out", line, true);
    EXPECT_GT(tool_checks::SignedVolume(tool_checks::Read(dir / "out/P7-12-shell.slm")), 0);
    fs::remove_all(dir / "out");
    fs::create_directory(dir / "out");
  }
}

// One merged support: the files are written straight, without the placement
// as user data, and the data says so.
TEST_F(SupportToolTest, MergedSupport) {
  const std::string part = Convert(ToothLike(0), "tooth");
  MeshScaffoldSupportDto dto = Dto({{part, Lift(0, 0, 5)}});
  dto.set_anchoronesupport(true);
  const json line = SingleLine(RunArgs(JsonParams(dto)));
  ExpectSupportFiles(dir / "out", line, false);
  EXPECT_EQ(line["data"]["mergeSupport"], true);
  EXPECT_EQ(tool_checks::Read(dir / "out/P7-12.slm").extras.find("OriginMatrix"), std::string::npos);
}

// A plate whose underside is split into a supported and a no-support half:
// no support top lands on the no-support half.
TEST_F(SupportToolTest, NoSupportPatch) {
  // 20 x 10 x 2 mm, its underside split at x = 20 into two halves of two triangles.
  core::Mesh plate;
  for (const double z : {0.0, 2.0})
    for (const double y : {10.0, 20.0})
      for (const double x : {10.0, 20.0, 30.0}) plate.AddVertex(x, y, z);
  const int faces_[20][3] = {{0, 3, 4},  {0, 4, 1},  {1, 4, 5},  {1, 5, 2},    // underside
                             {6, 10, 9}, {6, 7, 10}, {7, 11, 10}, {7, 8, 11},  // top
                             {0, 1, 7},  {0, 7, 6},  {1, 2, 8},  {1, 8, 7},    // y = 10
                             {3, 9, 10}, {3, 10, 4}, {4, 10, 11}, {4, 11, 5},  // y = 20
                             {0, 6, 9},  {0, 9, 3},  {2, 5, 11}, {2, 11, 8}};  // x = 10, x = 30
  for (const auto& f : faces_) plate.AddFace(f[0], f[1], f[2]);
  const std::string path = dir / "parts/plate.slm";
  FileOptions options;
  options.weldVertices = false;
  ASSERT_TRUE(core::GLBFileHandler().Write(Utf8ToWide(path), plate, options));
  core::Mesh read;
  ASSERT_TRUE(core::GLBFileHandler().Read(Utf8ToWide(path), read, options));
  // The underside triangles whose centroid lies in the left half.
  json faces = json::array();
  const auto& v = read.GetVertices();
  const auto& f = read.GetFaces();
  for (std::size_t i = 0; i + 2 < f.size(); i += 3) {
    const V3 c = (v[f[i]] + v[f[i + 1]] + v[f[i + 2]]) / 3.0;
    if (c.z < 1e-9 && c.x < 20) faces.push_back(static_cast<int>(i / 3));
  }
  ASSERT_FALSE(faces.empty());
  std::ofstream(dir / "parts/faces.json") << json{{"faces", faces}}.dump();
  MeshScaffoldSupportDto dto = Dto({{path, Lift(0, 0, 5)}});
  dto.mutable_partinfolist(0)->set_nosupportfaceindex(dir / "parts/faces.json");
  const json line = SingleLine(RunP(dto));
  const std::vector<Anchor> anchors = ExpectSupportFiles(dir / "out", line, false);
  for (const Anchor& a : anchors) {
    if (std::fabs(a.position.z - 5) < 1e-3) {
      EXPECT_GE(a.position.x, 20 - 1e-6) << a.position.x;
    }
  }
}

}  // namespace
