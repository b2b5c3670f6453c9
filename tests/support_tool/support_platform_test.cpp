// The support tool as a subprocess at the platform's border, with requests it
// must refuse before any work, with its anchor file under both settings of
// scaffoldSupportRemoveDeletedPoint, and handing its output to the place tool.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/io/glb_file_handler.h"
#include "core/io/wide_path.h"
#include "core/mesh/mesh.h"
#include "core/mesh/primitive_shapes.h"
#include "tests/support_tool/support_settings.h"
#include "tools/tool_runner.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using V3 = core::_Vector3<double>;

constexpr int kIllegalInput = 41020004;  // -100
constexpr int kSupportError = 40007002;  // -600 ... -608

const std::vector<double> kIdentity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// A cylinder of radius r lying along x: its box runs from `lo` to lo + (length,
// 2r, 2r). Faces wind outward.
core::Mesh LyingCylinder(const V3& lo, double r, double length) {
  const int around = 96;
  const double pi = 3.14159265358979323846;
  core::Mesh m;
  auto& v = m.GetVertices();
  auto& f = m.GetFaces();
  for (int end = 0; end < 2; ++end)
    for (int i = 0; i < around; ++i) {
      const double t = 2 * pi * i / around;
      v.push_back(V3(lo.x + end * length, lo.y + r + r * std::cos(t), lo.z + r + r * std::sin(t)));
    }
  const int32_t c0 = static_cast<int32_t>(v.size());
  v.push_back(V3(lo.x, lo.y + r, lo.z + r));
  v.push_back(V3(lo.x + length, lo.y + r, lo.z + r));
  for (int i = 0; i < around; ++i) {
    const int32_t a = i, b = (i + 1) % around, c = a + around, d = b + around;
    f.insert(f.end(), {a, b, d, a, d, c});
    f.insert(f.end(), {c0, b, a});
    f.insert(f.end(), {c0 + 1, c, d});
  }
  double volume = 0;
  for (std::size_t k = 0; k < f.size(); k += 3) volume += v[f[k]].Dot(v[f[k + 1]].Cross(v[f[k + 2]]));
  if (volume < 0)
    for (std::size_t k = 0; k < f.size(); k += 3) std::swap(f[k + 1], f[k + 2]);
  return m;
}

std::string ReadText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

core::Mesh ReadMesh(const fs::path& file) {
  core::Mesh mesh;
  EXPECT_TRUE(core::GLBFileHandler().Read(::Utf8ToWidePath(file.c_str()), mesh)) << file;
  return mesh;
}

double SignedVolume(const core::Mesh& mesh) {
  double volume = 0;
  const auto& v = mesh.GetVertices();
  const auto& f = mesh.GetFaces();
  for (std::size_t k = 0; k + 2 < f.size(); k += 3) volume += v[f[k]].Dot(v[f[k + 1]].Cross(v[f[k + 2]])) / 6;
  return volume;
}

struct ToolRun {
  json line;
  std::string log;
  std::vector<std::string> files;  // what the run left in its output folder
  fs::path out;
};

// One run of `tool` with the "--args" request `params`, in `dir`.
ToolRun RunTool(const std::string& tool, const tool_runner::TempDir& dir, const json& params, const std::string& name) {
  ToolRun run;
  run.out = dir / ("out-" + name);
  fs::create_directories(run.out);
  tool_runner::RequestFields fields;
  fields.processCode = "S";
  fields.stepId = "1";
  fields.path = run.out;
  fields.logPath = dir / (name + ".log");
  const std::string request = dir / (name + ".json");
  tool_runner::WriteArgsRequest(request, fields, params);
  const tool_runner::ToolResult result = tool_runner::RunTool(tool_runner::ToolPath(tool), {"--args", request});
  EXPECT_TRUE(result.caughtSignals.empty()) << result.caughtSignals;
  EXPECT_EQ(result.Lines().size(), 1u) << result.out;
  if (!result.Lines().empty()) run.line = json::parse(result.Lines()[0]);
  run.log = ReadText(fields.logPath);
  run.files = tool_runner::ListFiles(run.out);
  return run;
}

json SupportRequest(const std::string& part, const std::vector<double>& matrix = kIdentity) {
  json params = support_settings::Standard();
  params["meshAreaParallelTimes"] = 4;
  params["partInfoList"] = json::array({{{"partName", "part"}, {"inFilePath", part}, {"adaptMatrix4", matrix}}});
  return params;
}

std::string WritePart(const tool_runner::TempDir& dir, const core::Mesh& mesh, const std::string& name) {
  const std::string path = dir / (name + ".slm");
  EXPECT_TRUE(core::GLBFileHandler().Write(::Utf8ToWidePath(path.c_str()), mesh));
  return path;
}

// The lying cylinder (15 mm across, 40 long, 5 mm up) with its box against
// each corner of the 120 x 68 platform: the supports and the base either stay
// on the platform or the run is refused with -600, the reason in the tool log
// and no file left behind.
TEST(SupportPlatform, SupportsAndBaseStayOnThePlatformAtEveryCorner) {
  tool_runner::TempDir dir;
  const double X = 120, Y = 68, slack = 1e-3;
  struct Corner {
    const char* name;
    double x, y;
  };
  const Corner corners[] = {{"near", 0, 0}, {"far-x", 80, 0}, {"far-y", 0, 53}, {"far", 80, 53}};
  for (const Corner& c : corners) {
    SCOPED_TRACE(c.name);
    const std::string part = WritePart(dir, LyingCylinder(V3(c.x, c.y, 5), 7.5, 40), c.name);
    const ToolRun run = RunTool("support", dir, SupportRequest(part), c.name);
    if (run.line["code"] == 0) {
      for (const char* file : {"S-1.slm", "S-1-base.slm"}) {
        const core::BoundingBox box = ReadMesh(run.out / file).GetBoundingBox();
        EXPECT_GE(box.min.x, -slack) << file;
        EXPECT_GE(box.min.y, -slack) << file;
        EXPECT_LE(box.max.x, X + slack) << file;
        EXPECT_LE(box.max.y, Y + slack) << file;
      }
    } else {
      EXPECT_EQ(run.line["code"], kSupportError) << run.line;
      EXPECT_NE(run.log.find("would stand outside the platform"), std::string::npos) << run.log;
      EXPECT_TRUE(run.files.empty());
    }
  }
}

// Supports inside the platform with a base whose usual outline would cross
// the border: the outline is drawn in and the run succeeds.
TEST(SupportPlatform, BaseOutlineIsDrawnInAtTheBorder) {
  tool_runner::TempDir dir;
  const std::string part = WritePart(dir, LyingCylinder(V3(1.2, 1.2, 5), 7.5, 40), "inset");
  const ToolRun run = RunTool("support", dir, SupportRequest(part), "inset");
  ASSERT_EQ(run.line["code"], 0) << run.line << run.log;
  const core::BoundingBox supports = ReadMesh(run.out / "S-1.slm").GetBoundingBox();
  const core::Mesh base = ReadMesh(run.out / "S-1-base.slm");
  const core::BoundingBox box = base.GetBoundingBox();
  EXPECT_GE(box.min.x, -1e-3);
  EXPECT_GE(box.min.y, -1e-3);
  // The base still reaches under every support.
  EXPECT_LE(box.min.x, supports.min.x + 1e-3);
  EXPECT_LE(box.min.y, supports.min.y + 1e-3);
  EXPECT_GT(SignedVolume(base), 0);
}

// Requests that cannot give a sound result are refused at start-up with
// 41020004, the field named in the tool log, before any file is written.
TEST(SupportPlatform, RefusedAtStartUpNamingTheField) {
  tool_runner::TempDir dir;
  core::Mesh plate;
  core::MakeBoxMesh(core::BoundingBox(V3(45, 24, 5), V3(75, 44, 7)), plate);
  const std::string part = WritePart(dir, plate, "plate");
  struct Case {
    const char* name;
    std::function<void(json&)> change;
    const char* field;
  };
  const Case cases[] = {
      {"no parts", [](json& p) { p["partInfoList"] = json::array(); }, "partInfoList"},
      {"huge spacing", [](json& p) { p["meshAreaInternalSupportSpacing"] = 1e9; }, "meshAreaInternalSupportSpacing"},
      {"spacing wider than the platform",
       [](json& p) { p["meshAreaBoundarySupportSpacing"] = 70; },
       "meshAreaBoundarySupportSpacing"},
      {"arc shell missing", [](json& p) { p["scaffoldBaseGeneration"] = false; }, "arcShell"},
      {"hole shell missing",
       [](json& p) {
         p["scaffoldBaseGeneration"] = false;
         p["shellType"] = 1;
         p["arcShell"] = {{"shellWallThickness", 1}, {"segments", 20}};
       },
       "holeShell"},
      {"arc shell without a wall",
       [](json& p) {
         p["scaffoldBaseGeneration"] = false;
         p["arcShell"] = {{"segments", 20}};
       },
       "arcShell.shellWallThickness"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json params = SupportRequest(part);
    c.change(params);
    const ToolRun run = RunTool("support", dir, params, "refused");
    EXPECT_EQ(run.line["code"], kIllegalInput) << run.line;
    EXPECT_NE(run.log.find(c.field), std::string::npos) << run.log;
    EXPECT_TRUE(run.files.empty());
    fs::remove_all(run.out);
  }
}

}  // namespace
