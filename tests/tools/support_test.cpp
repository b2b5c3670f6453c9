// The support tool end to end, through "--p" and "--args": parts made here,
// converted by the convert tool, supported, and the written files checked.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <regex>

#include "core/io/file_options.h"
#include "core/io/glb_file_handler.h"
#include "core/mesh/mesh.h"
#include "core/mesh/solid_check.h"
#include "framework/file_utils.h"
#include "core/mesh/primitive_shapes.h"
#include "tests/tools/support/covered_share.h"
#include "meshScaffoldSupportDto.pb.h"
#include "mesh_result_checks.h"
#include "modelConvertDto.pb.h"
#include "tests/libs/jobres/jobres_fixtures.h"
#include "libs/jobres/u_archive.h"
#include "sliceDto.pb.h"
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <atomic>
#include "tool_runner.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using tool_checks::SingleLine;
using tool_runner::RequestFields;
using tool_runner::TempDir;

using V3 = core::_Vector3<double>;
using support_coverage::CoveredShare;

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
    dto.set_meshareainternalsupportspacing(3.0);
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
    dto.set_scaffoldsupportawaydisfromwall(0.3);
    dto.set_scaffoldsupportnarrowregionfactor(1.0);
    dto.set_scaffoldsupportnarrowregiondistancethreshold(1.0);
    dto.set_scaffoldsupportnarrowregionmininumwidth(0.15);
    dto.set_scaffoldshapeanglelimit(60);
    dto.set_scaffoldsupporttopconnecttoleranceratio(0.675);
    dto.set_scaffoldsupportsmallestnarrowlength(1.0);
    dto.set_scaffoldmaxflowingtime(3);
    dto.set_scaffoldmaxfailedanchorshare(0.05);
    dto.set_scaffoldmaxfirstflowinglayercount(1);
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
  EXPECT_EQ(missing["code"], kIllegalInput);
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
      {"shell type 2", [](auto& d) { d.set_shelltype(2); }, kIllegalInput},
      // Settings the generation compares against or loops over; omitted, they
      // read 0 and used to drop nearly every support while reporting success.
      {"omitted scaffoldSupportTopConnectToleranceRatio", [](auto& d) { d.clear_scaffoldsupporttopconnecttoleranceratio(); }, kIllegalInput},
      {"omitted scaffoldMaxFlowingTime", [](auto& d) { d.clear_scaffoldmaxflowingtime(); }, kIllegalInput},
      {"omitted scaffoldMaxFirstFlowingLayerCount", [](auto& d) { d.clear_scaffoldmaxfirstflowinglayercount(); }, kIllegalInput},
      {"omitted scaffoldSupportSmallestNarrowLength", [](auto& d) { d.clear_scaffoldsupportsmallestnarrowlength(); }, kIllegalInput},
      {"omitted platformSizeY", [](auto& d) { d.clear_platformsizey(); }, kIllegalInput},
      {"negative meshAreaCriticalAngle", [](auto& d) { d.set_meshareacriticalangle(-60); }, kIllegalInput},
      {"absurd scaffoldSupportWidth", [](auto& d) { d.set_scaffoldsupportwidth(1e9); }, kIllegalInput},
      {"scaffoldMaxFlowingTime above 2^31 - 1", [](auto& d) { d.set_scaffoldmaxflowingtime(2147483648u); },
       kIllegalInput},
      {"tiny meshAreaInternalSupportSpacing", [](auto& d) { d.set_meshareainternalsupportspacing(0.05); }, kIllegalInput},
      {"tiny scaffoldPWFResolutionXY", [](auto& d) { d.set_scaffoldpwfresolutionxy(0.01); }, kIllegalInput},
      {"scaffoldMaxFailedAnchorShare above 1", [](auto& d) { d.set_scaffoldmaxfailedanchorshare(1.5); }, kIllegalInput},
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
      // The tool log names the refused field.
      const std::string label = c.label;
      const std::string field = label.substr(label.find_last_of(' ') + 1);
      if (field.rfind("scaffold", 0) == 0 || field.rfind("meshArea", 0) == 0 || field.rfind("platform", 0) == 0) {
        EXPECT_NE(ReadText(dir / (pForm ? "logs/P7_12.log" : "logs/support.log")).find(field), std::string::npos);
      }
    }
  }
  // The JSON form without its settings blocks is refused, not run on zeros.
  const json line = SingleLine(RunArgs({{"partInfoList", JsonParams(Dto({{part, Lift(0, 0, 5)}}))["partInfoList"]},
                                        {"voxelSizeX", 0.1}, {"voxelSizeY", 0.1}, {"voxelSizeZ", 0.05}}));
  EXPECT_EQ(line["code"], kIllegalInput);
  EXPECT_NE(ReadText(dir / "logs/support.log").find("meshArea settings are missing"), std::string::npos);
}

// A request that gives nothing but the part (or not even that) is refused at
// start-up, naming a setting, in both forms.
TEST_F(SupportToolTest, RequestWithEveryFieldAbsent) {
  const std::string part = Box(V3(0, 0, 0), V3(4, 4, 4), "box");
  MeshScaffoldSupportDto onlyPart;
  auto* p = onlyPart.add_partinfolist();
  p->set_partname("box");
  p->set_infilepath(part);
  for (double v : Lift(0, 0, 5)) p->add_adaptmatrix4(v);
  const std::regex field("(platformSize|voxelSize|meshArea|scaffold)[A-Za-z]*");
  const std::pair<const char*, MeshScaffoldSupportDto> requests[] = {{"only the part", onlyPart}, {"empty", {}}};
  for (const auto& [label, dto] : requests) {
    for (const bool pForm : {true, false}) {
      SCOPED_TRACE(std::string(pForm ? "--p " : "--args ") + label);
      json params = json::object();
      if (dto.partinfolist_size() > 0) params["partInfoList"] = JsonParams(dto)["partInfoList"];
      const json line = SingleLine(pForm ? RunP(dto) : RunArgs(params));
      EXPECT_EQ(line["code"], kIllegalInput) << line;
      EXPECT_FALSE(line.contains("data"));
      EXPECT_TRUE(tool_runner::ListFiles(dir / "out").empty());
      EXPECT_TRUE(std::regex_search(ReadText(dir / (pForm ? "logs/P7_12.log" : "logs/support.log")), field));
    }
  }
}

// An open roof lifted off the platform: supported, or refused with the code
// of its own cause, never an output stream error nor a success that leaves
// it floating.
TEST_F(SupportToolTest, LiftedOpenRoof) {
  core::Mesh roof;
  auto& v = roof.GetVertices();
  v = {V3(50, 24, 5), V3(70, 24, 5), V3(50, 34, 10), V3(70, 34, 10), V3(50, 44, 5), V3(70, 44, 5)};
  roof.GetFaces() = {0, 1, 3, 0, 3, 2, 2, 3, 5, 2, 5, 4};
  const std::string path = Convert(roof, "roof");
  for (const bool pForm : {true, false}) {
    SCOPED_TRACE(pForm ? "--p" : "--args");
    fs::remove_all(dir / "out");
    fs::create_directory(dir / "out");
    const json line = SingleLine(Run(pForm, Dto({{path, kIdentity}})));
    EXPECT_NE(line["code"], kIoError) << line;
    if (line["code"] == 0) {
      // A success holds the roof: it is not left to float.
      ASSERT_EQ(line["data"]["retFilePath"].size(), 1u) << line;
      EXPECT_GT(tool_checks::Read(dir / "out/P7-12.slm").F.rows(), 0);
    } else {
      EXPECT_EQ(line["code"], kSupportError) << line;
      EXPECT_TRUE(tool_runner::ListFiles(dir / "out").empty());
    }
  }
}

// An empty part list is refused at intake, before anything is written.
TEST_F(SupportToolTest, NoPartsIsRefused) {
  for (const bool pForm : {true, false}) {
    SCOPED_TRACE(pForm ? "--p" : "--args");
    const json line = SingleLine(Run(pForm, Dto({})));
    EXPECT_EQ(line["code"], kIllegalInput) << line;
    EXPECT_TRUE(tool_runner::ListFiles(dir / "out").empty());
    EXPECT_NE(ReadText(dir / (pForm ? "logs/P7_12.log" : "logs/support.log")).find("partInfoList is empty"),
              std::string::npos);
  }
}


TEST_F(SupportToolTest, PartErrorsStopTheRun) {
  const std::string box = Box(V3(0, 0, 0), V3(4, 4, 4), "box");
  // Parts the readers refuse: a coordinate that is not a number (as glTF and
  // under the program's own extension), and a JSON chunk nested 100,000 deep.
  const std::string nanGlb = dir / "parts/nan.glb", nanSlm = dir / "parts/nan.slm", deep = dir / "parts/deep.glb";
  tool_runner::WriteTetrahedronGlb(nanGlb, std::nanf(""));
  tool_runner::WriteTetrahedronGlb(nanSlm, std::nanf(""));
  tool_runner::WritePlainGlb(deep, std::string(100000, '[') + std::string(100000, ']'), std::string(4, '\0'));
  struct Case {
    const char* label;
    std::vector<std::pair<std::string, std::vector<double>>> parts;
    int code;
    std::vector<std::string> files;
  };
  const Case cases[] = {
      {"lowest point at -0.00001", {{box, Lift(0, 0, -0.00001)}}, kSupportError, {}},
      // The first part's matrix file is removed again: a failed run leaves none.
      {"second mesh missing", {{box, Lift(0, 0, 5)}, {dir / "parts/none.slm", Lift(0, 0, 5)}}, kIoError, {}},
      {"glTF part with a coordinate that is not a number", {{nanGlb, Lift(0, 0, 5)}}, kIoError, {}},
      {"slm part with a coordinate that is not a number", {{box, Lift(0, 0, 5)}, {nanSlm, Lift(0, 0, 5)}}, kIoError, {}},
      {"part nested 100,000 deep", {{deep, Lift(0, 0, 5)}}, kIoError, {}},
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
      {"part list a string", [](json& p) { p["partInfoList"] = "x"; }, kIllegalInput},
      {"voxel size as text", [](json& p) { p["voxelSizeX"] = "0.1"; }, kIllegalInput},
      {"flag as a number", [](json& p) { p["rebuild"] = 1; }, kIllegalInput},
      {"negative count", [](json& p) { p["meshAreaParallelTimes"] = -4; }, kIllegalInput},
      {"zone list an object", [](json& p) { p["scaffoldSinglePartSupportWidthRatioLengthZone"] = json::object({{"a", 1}}); }, kIllegalInput},
      {"three matrix rows", [](json& p) { p["partInfoList"][0]["adaptMatrix4"] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}; }, kIllegalInput},
      {"edit point type a number", [](json& p) { p["partInfoList"][0]["editSupportPoints"] = {{{"x", 1}, {"y", 1}, {"z", 1}, {"type", 5}}}; }, kIllegalInput},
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
  EXPECT_EQ(line["code"], kIllegalInput);
  EXPECT_TRUE(tool_runner::ListFiles(dir / "out").empty());
}

// A missing output folder (possible in the JSON form) is made, one level.
TEST_F(SupportToolTest, OutputFolderIsCreated) {
  fields.path = dir / "out/new";
  const std::string box = Box(V3(50, 30, 0), V3(54, 34, 4), "box");
  const json line = SingleLine(RunArgs(JsonParams(Dto({{box, kIdentity}}))));
  EXPECT_EQ(line["code"], 0) << line;
  EXPECT_EQ(tool_runner::ListFiles(dir / "out/new"),
            (std::vector<std::string>{"P7-12-failed.json", "P7-12-full.json", "P7-12-lowest.json",
                                      "P7-12.slm.anchor.txt", "P7-12.slm.matrix.json"}));
}

TEST_F(SupportToolTest, UnwritableOutputFails) {
  // Away from the platform's border, whose supports would be refused first.
  const std::string box = Box(V3(50, 30, 0), V3(54, 34, 4), "box");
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

// The anchors that got a support (those marked failed are left out).
std::vector<Anchor> ReadAnchors(const std::string& path) {
  std::vector<Anchor> out;
  std::ifstream in(path);
  const json doc = json::parse(in);
  if (doc.is_null()) return out;
  for (const json& e : doc) {
    if (e.value("failed", false)) continue;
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
  EXPECT_EQ(data.size(), shell ? 10u : 9u) << data;
  EXPECT_EQ(data["retFilePath"], json::array({"P7-12.slm"}));
  EXPECT_EQ(data["baseFilePath"], json::array({"P7-12-base.slm"}));
  EXPECT_EQ(data["anchorInfoFile"], "P7-12.slm.anchor.txt");
  EXPECT_EQ(data["lastMatrixFile"], "P7-12.slm.matrix.json");
  std::vector<std::string> files = {"P7-12-base.slm", "P7-12-failed.json", "P7-12-full.json", "P7-12-lowest.json", "P7-12.slm",
                                    "P7-12.slm.anchor.txt", "P7-12.slm.matrix.json"};
  if (shell) {
    EXPECT_EQ(data["shellFilePath"], json::array({"P7-12-shell.slm"}));
    files.insert(files.begin() + 4, "P7-12-shell.slm");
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
  // With scaffoldSupportRemoveDeletedPoint off (as here) the anchor file also
  // keeps the failed anchors, marked.
  std::ifstream anchorFile(out + "/P7-12.slm.anchor.txt"), failed(out + "/P7-12-failed.json");
  const json all = json::parse(anchorFile);
  EXPECT_EQ((all.is_null() ? 0u : all.size()) - anchors.size(), json::parse(failed).size());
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

// Symbolic links planted at every temporary name a writer could have derived
// from its process id (the next 2,000 ids) for each file of the run, its text
// files included: the run writes the same files as without them, and the
// file the links point to, outside the folder, keeps its bytes.
TEST_F(SupportToolTest, LinksAtTemporaryNamesAreNeverWrittenThrough) {
  const std::string boxPath = Convert(OverhangBox(), "box");
  const std::string victim = dir / "parts/victim.txt";
  std::ofstream(victim) << "victim";
  const MeshScaffoldSupportDto dto = Dto({{boxPath, Lift(0, 0, 5)}});
  const json clean = SingleLine(RunP(dto));
  ASSERT_EQ(clean["code"], 0) << clean;
  const std::vector<std::string> written = tool_runner::ListFiles(dir / "out");
  ASSERT_NE(std::find(written.begin(), written.end(), "P7-12.slm.anchor.txt"), written.end());
  fs::remove_all(dir / "out");
  fs::create_directory(dir / "out");
  ASSERT_GT(tool_runner::PlantTemporaryLinks(dir / "out", written, victim), 0u);
  const json line = SingleLine(RunP(dto));
  EXPECT_EQ(line["code"], 0) << line;
  EXPECT_EQ(tool_runner::ListNonLinks(dir / "out"), written);
  EXPECT_EQ(ReadText(victim), "victim");
}

// The host's round trip: `support` grows the supports of a part lifted by
// A = translation (10, 10, 5) and writes them on the platform; `place` moves
// the part, told supportMatrix = baseMatrix = A^-1; `slice` gets the matrix
// `place` returned and the same A^-1, and prints the supports and base under
// the moved part.
TEST_F(SupportToolTest, SupportPlaceSliceRoundTrip) {
  const std::string part = Convert(OverhangBox(), "box");
  const std::vector<double> A = Lift(10, 10, 5), inverse = Lift(-10, -10, -5);
  ASSERT_EQ(SingleLine(RunP(Dto({{part, A}})))["code"], 0);
  const std::string support = dir / "out/P7-12.slm", base = dir / "out/P7-12-base.slm";
  ASSERT_TRUE(fs::exists(support) && fs::exists(base));

  RequestFields placeFields = fields;
  placeFields.processCode = "PL";
  placeFields.logPath = dir / "logs/place.log";
  const std::string placeRequest = dir / "place.json";
  tool_runner::WriteArgsRequest(
      placeRequest, placeFields,
      {{"partInfoList", json::array({{{"partName", "box"}, {"inFilePath", part}, {"adaptMatrix4", A},
                                      {"supportPath", support}, {"supportMatrix", inverse},
                                      {"basePath", base}, {"baseMatrix", inverse}}})},
       {"platformSizeX", 120}, {"platformSizeY", 68}, {"platformSizeZ", 150}, {"edgeDistance", 2},
       {"generateFile", false}, {"partSpacing", 2}, {"resolution", 0.1}, {"suspensionHeight", 0},
       {"zRotation", false}, {"enableQuickMode", false}});
  const json placed = SingleLine(tool_runner::RunTool(tool_runner::ToolPath("place"), {"--args", placeRequest}));
  ASSERT_EQ(placed["code"], 0) << placed;
  const std::vector<double> moved = placed["data"]["m4s"][0].get<std::vector<double>>();
  ASSERT_EQ(moved.size(), 16u);
  // The part's box on the platform after placing (the base is the widest).
  const std::vector<double> lo = placed["data"]["aabbs"][0]["minBound"], hi = placed["data"]["aabbs"][0]["maxBound"];

  const std::string techbag = dir / "plain.pp";
  jobres_test::TechbagFiles files;
  files.config = jobres_test::ConfigText("", "");
  files.strategies = {{"normal.json", jobres_test::StoredOld(
      R"({"BasicStrategy":{"Thickness":50,"BaseThickness":100,"FirstExposeTime":3000,"LedExposeTime":2000,
      "BaseStartExposeTime":5000,"BaseEndExposeTime":2000,"SupportExposeTime":4000,
      "MotorParameters":[{"AreaLowerLimit":0,"AreaUpperLimit":100000,"WaitTime":800,
      "Z_AxisUp":[{"v":1000,"s":5000}],"Z_AxisDown":[{"v":1000,"s":500}]}]}})")}};
  jobres_test::WriteTechbag(techbag, files);
  SliceDto dto;
  auto* info = dto.add_partinfolist();
  info->set_partname("box");
  info->set_infilepath(part);
  for (double v : moved) info->add_adaptmatrix4(v);
  info->set_supportpath(support);
  info->set_basepath(base);
  for (double v : inverse) info->add_supportmatrix(v), info->add_basematrix(v);
  dto.set_techbagpath(techbag);
  dto.set_slicingfiguremode(1);
  dto.set_resolutionx(0.1);
  for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>>{
           {"Platform size x", "120"}, {"Platform size y", "68"}, {"Platform size z", "150"},
           {"Image resolution x", "1200"}, {"Image resolution y", "680"}, {"Layer thickness", "0.5"}}) {
    auto* entry = dto.add_slicerconfigs();
    entry->set_section("MACHINE SETTINGS");
    entry->set_key(key);
    entry->set_value(value);
  }
  RequestFields sliceFields = fields;
  sliceFields.processCode = "SL";
  sliceFields.logPath = dir / "logs";
  const std::string sliceRequest = dir / "slice.p";
  tool_runner::WritePRequest(sliceRequest, tool_runner::MakePreCommon(sliceFields, dto));
  setenv("RESIN_ARCHIVE_PASSPHRASE", "round-trip", 1);
  const json sliced = SingleLine(tool_runner::RunTool(tool_runner::ToolPath("slice"), {"--p", sliceRequest}));
  ASSERT_EQ(sliced["code"], 0) << sliced << ReadText(dir / "logs/SL_12.log");
  std::atomic<int> cancel{0};
  ASSERT_TRUE(UArchive::extractFileToDir(dir / "out/SL-12.slt", dir / "job", cancel, "round-trip", {}));
  unsetenv("RESIN_ARCHIVE_PASSPHRASE");
  // Layer 1 (the base) and layer 6 (2.75 mm: the supports, the part starts at
  // 5 mm): lit, and every lit pixel inside the placed part's box.
  for (const char* layer : {"S000001_P1.png", "S000006_P1.png"}) {
    const cv::Mat image = cv::imread(dir / ("job/" + std::string(layer)), cv::IMREAD_GRAYSCALE);
    ASSERT_FALSE(image.empty()) << layer;
    int lit = 0, outside = 0;
    for (int y = 0; y < image.rows; ++y)
      for (int x = 0; x < image.cols; ++x) {
        if (!image.at<uchar>(y, x)) continue;
        ++lit;
        const double cx = (x + 0.5) * 0.1, cy = (y + 0.5) * 0.1;
        if (cx < lo[0] - 0.2 || cx > hi[0] + 0.2 || cy < lo[1] - 0.2 || cy > hi[1] + 0.2) ++outside;
      }
    EXPECT_GT(lit, 100) << layer;
    EXPECT_EQ(outside, 0) << layer;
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

namespace {

// ---- Coverage of the downward surface, checked independently ----

// The listed points that got a support: a support mesh vertex lies within
// 1 mm of them.
std::vector<V3> BuiltTips(const tool_checks::Mesh& supports, const std::vector<Anchor>& anchors) {
  std::vector<V3> tips;
  for (const Anchor& a : anchors) {
    for (Eigen::Index r = 0; r < supports.V.rows(); ++r) {
      const V3 v(supports.V(r, 0), supports.V(r, 1), supports.V(r, 2));
      if ((v - a.position).Length() <= 1.0) {
        tips.push_back(a.position);
        break;
      }
    }
  }
  return tips;
}

core::Mesh Translated(core::Mesh m, const V3& by) {
  for (V3& p : m.GetVertices()) p = p + by;
  return m;
}

// A 20 x 20 x 2 plate turned 10 degrees about x, its lowest corner 5 mm up.
core::Mesh TiltedPlate() {
  core::Mesh m;
  core::MakeBoxMesh(core::BoundingBox(V3(-10, -10, -1), V3(10, 10, 1)), m);
  const double t = 10 * 3.14159265358979 / 180;
  double lowest = 1e300;
  for (V3& p : m.GetVertices()) {
    p = V3(p.x, p.y * std::cos(t) - p.z * std::sin(t), p.y * std::sin(t) + p.z * std::cos(t));
    lowest = std::min(lowest, p.z);
  }
  return Translated(m, V3(60, 34, 5 - lowest));
}

// Every listed point is held by a built support and 95% of each part's
// downward surface lies within 3 mm of a built tip, with the standard request
// and the default allowed share of failed points.
TEST_F(SupportToolTest, DownwardSurfacesAreCovered) {
  core::Mesh sphere;
  core::MakeSphereMesh(V3(60, 34, 25), 20.0, sphere, 64, 40);
  const std::pair<const char*, core::Mesh> cases[] = {
      {"sphere", sphere}, {"crown", ToothLike(5)}, {"plate", TiltedPlate()}};
  for (const auto& [name, part] : cases) {
    SCOPED_TRACE(name);
    fs::remove_all(dir / "out");
    fs::create_directory(dir / "out");
    const json line = SingleLine(RunP(Dto({{Convert(part, name), kIdentity}})));
    const std::vector<Anchor> anchors = ExpectSupportFiles(dir / "out", line, false);
    const tool_checks::Mesh supports = tool_checks::Read(dir / "out/P7-12.slm");
    const std::vector<V3> tips = BuiltTips(supports, anchors);
    EXPECT_EQ(tips.size(), anchors.size()) << "listed points without a support";
    EXPECT_GE(CoveredShare(part, tips, 3.0, 0.1), 0.95);
    // The points without a support are listed apart, never among the built.
    const json failed = json::parse(ReadText(dir / "out/P7-12-failed.json"));
    EXPECT_LE(double(failed.size()), 0.05 * double(failed.size() + anchors.size()));
    for (const json& f : failed) {
      EXPECT_GT(Nearest3D(anchors, V3(f["position"][0], f["position"][1], f["position"][2])), 1e-9);
      EXPECT_FALSE(f["reason"].get<std::string>().empty());
    }
  }
}

// Support pieces grouped by shared vertices and by overlapping boxes (the
// parts of one support overlap at their ends): the lowest point of each group.
std::vector<V3> GroupBottoms(const tool_checks::Mesh& m) {
  const Eigen::Index nv = m.V.rows();
  std::vector<Eigen::Index> parent(static_cast<std::size_t>(nv));
  for (Eigen::Index i = 0; i < nv; ++i) parent[static_cast<std::size_t>(i)] = i;
  std::function<Eigen::Index(Eigen::Index)> find = [&](Eigen::Index a) {
    while (parent[static_cast<std::size_t>(a)] != a)
      a = parent[static_cast<std::size_t>(a)] = parent[static_cast<std::size_t>(parent[static_cast<std::size_t>(a)])];
    return a;
  };
  for (Eigen::Index f = 0; f < m.F.rows(); ++f)
    for (int k = 1; k < 3; ++k) parent[static_cast<std::size_t>(find(m.F(f, k)))] = find(m.F(f, 0));
  std::map<Eigen::Index, std::array<double, 6>> boxes;
  std::map<Eigen::Index, V3> lowest;
  for (Eigen::Index v = 0; v < nv; ++v) {
    auto [it, fresh] = boxes.try_emplace(find(v), std::array<double, 6>{1e300, 1e300, 1e300, -1e300, -1e300, -1e300});
    for (int a = 0; a < 3; ++a) {
      it->second[a] = std::min(it->second[a], m.V(v, a));
      it->second[a + 3] = std::max(it->second[a + 3], m.V(v, a));
    }
    const V3 p(m.V(v, 0), m.V(v, 1), m.V(v, 2));
    auto [low, first] = lowest.try_emplace(find(v), p);
    if (p.z < low->second.z) low->second = p;
  }
  std::vector<std::array<double, 6>> shells;
  std::vector<V3> shellLowest;
  for (const auto& [root, box] : boxes) shells.push_back(box), shellLowest.push_back(lowest[root]);
  std::vector<std::size_t> group(shells.size());
  for (std::size_t i = 0; i < group.size(); ++i) group[i] = i;
  std::function<std::size_t(std::size_t)> top = [&](std::size_t a) {
    while (group[a] != a) a = group[a] = group[group[a]];
    return a;
  };
  std::vector<std::size_t> byX(shells.size());
  for (std::size_t i = 0; i < byX.size(); ++i) byX[i] = i;
  std::sort(byX.begin(), byX.end(), [&](std::size_t a, std::size_t b) { return shells[a][0] < shells[b][0]; });
  for (std::size_t n = 0; n < byX.size(); ++n)
    for (std::size_t o = n + 1; o < byX.size() && shells[byX[o]][0] <= shells[byX[n]][3] + 0.1; ++o) {
      const std::size_t i = byX[n], j = byX[o];
      bool overlap = true;
      for (int a = 1; a < 3; ++a)
        overlap = overlap && shells[i][a] <= shells[j][a + 3] + 0.1 && shells[j][a] <= shells[i][a + 3] + 0.1;
      if (overlap) group[top(j)] = top(i);
    }
  std::map<std::size_t, V3> bottom;
  for (std::size_t i = 0; i < shells.size(); ++i) {
    auto [it, fresh] = bottom.try_emplace(top(i), shellLowest[i]);
    if (shellLowest[i].z < it->second.z) it->second = shellLowest[i];
  }
  std::vector<V3> out;
  for (const auto& [g, p] : bottom) out.push_back(p);
  return out;
}

// A threaded rod: radius 3 with a 0.8 mm triangular thread of pitch 2, its
// axis along `axis` (0 x, 2 z), 16 mm long, the lowest point 5 mm up.
core::Mesh Screw(int axis) {
  const int around = 96, along = 320;
  const double length = 16, pitch = 2, pi = 3.14159265358979;
  core::Mesh m;
  auto& v = m.GetVertices();
  auto& f = m.GetFaces();
  auto place = [&](double r, double t, double s) {
    const double a = r * std::cos(t), b = r * std::sin(t);
    return axis == 0 ? V3(40 + s, 34 + a, 9 + b) : V3(60 + a, 34 + b, 5 + s);
  };
  for (int j = 0; j <= along; ++j)
    for (int i = 0; i < around; ++i) {
      const double t = 2 * pi * i / around, s = length * j / along;
      const double phase = std::fmod(s / pitch - t / (2 * pi) + 10, 1.0);
      const double r = 3 + 0.8 * (1 - 2 * std::fabs(phase - 0.5));
      v.push_back(place(r, t, s));
    }
  const int32_t lowCentre = static_cast<int32_t>(v.size());
  v.push_back(place(0, 0, 0));
  v.push_back(place(0, 0, length));
  for (int j = 0; j < along; ++j)
    for (int i = 0; i < around; ++i) {
      const int32_t a = j * around + i, b = j * around + (i + 1) % around, c = a + around, d = b + around;
      f.insert(f.end(), {a, b, d, a, d, c});
    }
  for (int i = 0; i < around; ++i) {
    const int32_t a = i, b = (i + 1) % around;
    f.insert(f.end(), {lowCentre, b, a});
    f.insert(f.end(), {lowCentre + 1, along * around + a, along * around + b});
  }
  return m;
}

// No piece of the support mesh ends in the air: each stands on the base or
// on the part (within 0.5 mm of one of the part's vertices).
TEST_F(SupportToolTest, EverySupportPieceStandsOnTheBase) {
  core::Mesh sphere;
  core::MakeSphereMesh(V3(60, 34, 25), 20.0, sphere, 64, 40);
  const std::pair<const char*, core::Mesh> parts[] = {
      {"sphere", sphere}, {"lying screw", Screw(0)}, {"standing screw", Screw(2)}};
  for (const auto& [name, part] : parts) {
    SCOPED_TRACE(name);
    fs::remove_all(dir / "out");
    fs::create_directory(dir / "out");
    MeshScaffoldSupportDto dto = Dto({{Convert(part, std::string(name).substr(std::string(name).find(' ') + 1)), kIdentity}});
    dto.set_scaffoldmaxfailedanchorshare(1);
    const json line = SingleLine(RunP(dto));
    ASSERT_EQ(line["code"], 0) << line;
    for (const V3& p : GroupBottoms(tool_checks::Read(dir / "out/P7-12.slm"))) {
      if (p.z <= dto.scaffoldbaseheight() + 0.05) continue;
      double gap = 1e300;
      for (const V3& q : part.GetVertices()) gap = std::min(gap, (q - p).Length());
      EXPECT_LE(gap, 0.5) << "a support piece ends in the air at " << p.x << " " << p.y << " " << p.z;
    }
  }
}

// The scaffold stands under the part, as far out on one side as on the other.
TEST_F(SupportToolTest, SupportsAreCentredUnderASymmetricPart) {
  core::Mesh plate;
  core::MakeBoxMesh(core::BoundingBox(V3(50, 24, 5), V3(70, 44, 7)), plate);
  const json line = SingleLine(RunP(Dto({{Convert(plate, "plate"), kIdentity}})));
  ASSERT_EQ(line["code"], 0) << line;
  const tool_checks::Mesh supports = tool_checks::Read(dir / "out/P7-12.slm");
  for (int a = 0; a < 2; ++a) {
    SCOPED_TRACE(a == 0 ? "x" : "y");
    const double lo = supports.V.col(a).minCoeff(), hi = supports.V.col(a).maxCoeff();
    const double partLo = a == 0 ? 50 : 24, partHi = a == 0 ? 70 : 44;
    // Out past the part on the low and the high side (negative: inside).
    const double outLow = partLo - lo, outHigh = hi - partHi;
    EXPECT_LE(std::fabs(outHigh - outLow), 1.0) << "low side " << outLow << ", high side " << outHigh;
    EXPECT_LE(std::max(outLow, outHigh), 1.0);
  }
}

// More failed points than the allowed share fail the run with the generation
// code, naming the count in the log, and leave no result file.
TEST_F(SupportToolTest, TooManyFailedPointsFailTheRun) {
  core::Mesh sphere;
  core::MakeSphereMesh(V3(60, 34, 25), 20.0, sphere, 64, 40);
  const std::string path = Convert(sphere, "sphere");
  MeshScaffoldSupportDto dto = Dto({{path, kIdentity}});
  // A wider wall clearance leaves no room for a tip at a few of the steepest points.
  dto.set_scaffoldsupportawaydisfromwall(0.5);
  dto.set_meshareainternalsupportspacing(4.0);
  dto.set_scaffoldmaxfailedanchorshare(0);
  const json line = SingleLine(RunP(dto));
  EXPECT_EQ(line["code"], kSupportError) << line;
  EXPECT_NE(ReadText(dir / "logs/P7_12.log").find("anchor points got no support"), std::string::npos);
  EXPECT_TRUE(tool_runner::ListFiles(dir / "out").empty());
}

// A part standing on the platform needs no supports: a success that writes
// no support or base mesh and names none.
TEST_F(SupportToolTest, PartOnThePlatformNeedsNoSupports) {
  const std::string box = Box(V3(10, 10, 0), V3(14, 14, 4), "box");
  for (const bool pForm : {true, false}) {
    SCOPED_TRACE(pForm ? "--p" : "--args");
    const json line = SingleLine(Run(pForm, Dto({{box, kIdentity}})));
    ASSERT_EQ(line["code"], 0) << line;
    EXPECT_EQ(line["data"]["retFilePath"], json::array());
    EXPECT_EQ(line["data"]["baseFilePath"], json::array());
    for (const std::string& file : tool_runner::ListFiles(dir / "out"))
      EXPECT_EQ(file.find(".slm", file.size() - 4), std::string::npos) << file;
    fs::remove_all(dir / "out");
    fs::create_directory(dir / "out");
  }
}

// Parts beyond the build volume are refused before any support is grown,
// and a failed run leaves no result or work file behind (work files of
// processes that no longer run are cleared too).
TEST_F(SupportToolTest, PartsOutsideTheBuildVolume) {
  const std::string box = Box(V3(0, 0, 0), V3(4, 4, 4), "box");
  std::ofstream(dir / "out/.P7-12-supporttmp-2147483647.slm") << "left by a crashed run";
  for (const auto& table : {Lift(10, 10, 1000), Lift(500, 10, 5), Lift(10, -20, 5)}) {
    const json line = SingleLine(RunP(Dto({{box, table}})));
    EXPECT_EQ(line["code"], kSupportError) << line;
    EXPECT_NE(ReadText(dir / "logs/P7_12.log").find("outside the build volume"), std::string::npos);
    EXPECT_TRUE(tool_runner::ListFiles(dir / "out").empty());
  }
}

}  // namespace

namespace {

// A 30 mm bridge, 10 deep, standing on the platform at (x0, y0): legs 5 wide
// and 6 high at both ends, the deck from 6 to 9. One closed shell, extruded
// from its profile in xz.
core::Mesh StandingBridge(double x0, double y0) {
  const double profile[8][2] = {{0, 0}, {5, 0}, {5, 6}, {25, 6}, {25, 0}, {30, 0}, {30, 9}, {0, 9}};
  const int n = 8;
  core::Mesh m;
  for (int back = 0; back < 2; ++back)
    for (const auto& p : profile) m.AddVertex(x0 + p[0], y0 + (back ? 10.0 : 0.0), p[1]);
  // Front and back: the U profile as five quads of its corners.
  const int quads[3][4] = {{0, 1, 2, 7}, {2, 3, 6, 7}, {3, 4, 5, 6}};
  for (const auto& c : quads) {
    m.AddFace(c[0], c[1], c[2]);
    m.AddFace(c[0], c[2], c[3]);
    m.AddFace(n + c[0], n + c[2], n + c[1]);
    m.AddFace(n + c[0], n + c[3], n + c[2]);
  }
  for (int i = 0; i < n; ++i) {
    const int j = (i + 1) % n;
    m.AddFace(i, n + j, j);
    m.AddFace(i, n + i, n + j);
  }
  m.ComputeFaceNormals(true, false);
  m.UpdateBoundingBox(true);
  return m;
}

// A part standing on the platform with supports under its deck: the base,
// built by the main pass or from the foot points, stays clear of its legs
// (no volume in common, by CGAL's corefinement) and stays a solid.
TEST_F(SupportToolTest, BaseStaysClearOfAPartStandingOnThePlatform) {
  const core::Mesh bridge = StandingBridge(45, 29);
  ASSERT_TRUE(core::CheckSolid(bridge).IsSolid());
  const std::string path = Convert(bridge, "bridge");
  const tool_checks::Mesh part = tool_checks::Read(path);
  for (const bool inPass : {true, false}) {
    SCOPED_TRACE(inPass ? "base of the main pass" : "base from the foot points");
    fs::remove_all(dir / "out");
    fs::create_directory(dir / "out");
    MeshScaffoldSupportDto dto = Dto({{path, kIdentity}});
    dto.set_scaffoldbasegeneration(inPass);
    const json line = SingleLine(RunP(dto));
    ASSERT_EQ(line["code"], 0) << line;
    const tool_checks::Mesh base = tool_checks::Read(dir / "out/P7-12-base.slm");
    const double volume = tool_checks::SignedVolume(base);
    ASSERT_GT(volume, 0);
    const double outside = tool_checks::BooleanVolume(base, part, tool_checks::Boolean::kDifference);
    ASSERT_FALSE(std::isnan(outside));
    EXPECT_LE(volume - outside, 1e-6 * volume) << "base and part share " << volume - outside << " mm^3";
  }
}

}  // namespace
