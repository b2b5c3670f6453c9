// The support tool end to end, through "--p" and "--args": parts made here,
// converted by the convert tool, supported, and the written files checked.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "core/mesh.h"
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

}  // namespace
