// The support tool as a subprocess at the platform's border, with requests it
// must refuse before any work, with its anchor file under both settings of
// scaffoldSupportRemoveDeletedPoint, and handing its output to the place tool.

#include "tests/common/test_paths.h"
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
#include "core/io/stl_file_handler.h"
#include "core/io/wide_path.h"
#include "core/mesh/mesh.h"
#include "core/mesh/primitive_shapes.h"
#include "tests/tools/support/support_settings.h"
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

// A 20 mm cube standing on a corner (its long diagonal upright), turned 45
// degrees about z, lifted 5 mm, with its box `d` mm from the platform's corner.
core::Mesh CubeOnCorner(double d) {
  core::Mesh cube;
  core::MakeBoxMesh(core::BoundingBox(V3(-10, -10, -10), V3(10, 10, 10)), cube);
  const double pi = 3.14159265358979323846, c = 1 / std::sqrt(3.0), s = std::sqrt(2.0 / 3.0);
  const V3 k(1 / std::sqrt(2.0), -1 / std::sqrt(2.0), 0);  // turns (1, 1, 1) onto +z
  const double cz = std::cos(pi / 4), sz = std::sin(pi / 4);
  for (V3& p : cube.GetVertices()) {
    const V3 q = p * c + k.Cross(p) * s + k * (k.Dot(p) * (1 - c));
    p = V3(cz * q.x - sz * q.y, sz * q.x + cz * q.y, q.z);
  }
  cube.InvalidateGeometry();
  const core::BoundingBox box = cube.GetBoundingBox();
  for (V3& p : cube.GetVertices()) p = p + V3(d - box.min.x, d - box.min.y, 5 - box.min.z);
  cube.InvalidateGeometry();
  return cube;
}

// Near the platform's corner the supports either stay on the platform, or the
// run is refused with a distance in the result's message at which the
// supports do stay on: following that advice (or going a little further)
// succeeds.
TEST(SupportPlatform, RefusalAtTheBorderNamesADistanceThatWorks) {
  tool_runner::TempDir dir;
  auto onPlatform = [&](const ToolRun& run) {
    for (const char* file : {"S-1.slm", "S-1-base.slm"}) {
      const core::BoundingBox box = ReadMesh(run.out / file).GetBoundingBox();
      EXPECT_GE(std::min(box.min.x, box.min.y), -1e-3) << file;
    }
  };
  for (const double d : {2.0, 2.5, 3.0}) {
    SCOPED_TRACE(d);
    const ToolRun run = RunTool("support", dir, SupportRequest(WritePart(dir, CubeOnCorner(d), "cube")), "cube");
    if (run.line["code"] == 0) {
      onPlatform(run);
      continue;
    }
    ASSERT_EQ(run.line["code"], kSupportError) << run.line;
    const std::string message = run.line["message"];
    const std::string lead = "at least ";
    const std::size_t at = message.find(lead);
    ASSERT_NE(at, std::string::npos) << message;
    const double advised = std::stod(message.substr(at + lead.size()));
    EXPECT_GT(advised, d);
    for (const double further : {advised, advised + 0.7}) {
      SCOPED_TRACE(further);
      const ToolRun moved =
          RunTool("support", dir, SupportRequest(WritePart(dir, CubeOnCorner(further), "moved")), "moved");
      ASSERT_EQ(moved.line["code"], 0) << moved.line;
      onPlatform(moved);
      fs::remove_all(moved.out);
    }
    fs::remove_all(run.out);
  }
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
      {"holes touching",
       [](json& p) {
         p["scaffoldBaseGeneration"] = false;
         p["shellType"] = 1;
         p["holeShell"] = {{"shellWallThickness", 1},   {"meshSideDistanceToShell", 1},
                           {"meshTopDistanceToShell", 1}, {"holeRadius", 1},
                           {"holeMinDistanceFromEdge", 1}, {"holeMinDistanceBetweenHoles", 0},
                           {"holeResolution", 20}};
       },
       "holeShell.holeMinDistanceBetweenHoles"},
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

std::vector<V3> Positions(const json& list, bool failedOnly = false) {
  std::vector<V3> out;
  for (const json& e : list) {
    const json& p = e.is_array() ? e : e.at("position");
    if (failedOnly && !(e.is_object() && e.value("failed", false))) continue;
    out.emplace_back(p[0].get<double>(), p[1].get<double>(), p[2].get<double>());
  }
  return out;
}

std::vector<double> Lifted(double x, double y, double z) { return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, z, 1}; }

// A part stands on the platform at z = 0 (within 0.001 mm); lifted, it needs
// more than the base height plus one tip (1.5 + 0.5 mm here) under it. A lift
// in between is refused before any work, the result's message naming the
// smallest lift; the part is read from STL as well as from "slm".
TEST(SupportLift, LiftsThatCannotHoldATipAreRefusedNamingTheSmallestLift) {
  tool_runner::TempDir dir;
  core::Mesh plate;
  core::MakeBoxMesh(core::BoundingBox(V3(0, 0, 0), V3(30, 20, 2)), plate);
  const std::string slm = WritePart(dir, plate, "plate");
  const std::string stl = dir / "plate.stl";
  ASSERT_TRUE(core::STLFileHandler().Write(::Utf8ToWidePath(stl.c_str()), plate));
  struct Case {
    const char* name;
    const std::string& part;
    double lift;
    bool refused, supported;
  };
  const Case cases[] = {
      {"standing within the tolerance", slm, 0.0005, false, false},
      {"one layer up", slm, 0.05, true, false},
      {"one layer up, STL", stl, 0.05, true, false},
      {"1 mm", slm, 1.0, true, false},
      {"base and tip exactly", slm, 2.0, true, false},
      {"just above base and tip, STL", stl, 2.05, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ToolRun run = RunTool("support", dir, SupportRequest(c.part, Lifted(45, 24, c.lift)), "lift");
    if (c.refused) {
      EXPECT_EQ(run.line["code"], kIllegalInput) << run.line;
      EXPECT_NE(run.line["message"].get<std::string>().find("lift it more than 2 mm"), std::string::npos)
          << run.line;
      EXPECT_NE(run.log.find("partInfoList[0].adaptMatrix4"), std::string::npos);
      EXPECT_TRUE(run.files.empty());
    } else {
      ASSERT_EQ(run.line["code"], 0) << run.line;
      EXPECT_EQ(run.line["data"]["retFilePath"].size(), c.supported ? 1u : 0u) << run.line;
      if (c.supported) EXPECT_GT(ReadMesh(run.out / "S-1.slm").GetFaceCount(), 0);
    }
    fs::remove_all(run.out);
  }
}

// The 30 x 20 x 2 plate lifted 5 mm with one spacing of the demo's request
// changed: spacings and a boundary offset that would leave the plate on a few
// tips are refused naming the field; at their largest allowed values no point
// of the plate's underside is more than 10 mm from a tip.
TEST(SupportSpacing, SpacingsAreBoundedByWhatHoldsALiftedPlate) {
  tool_runner::TempDir dir;
  core::Mesh plate;
  core::MakeBoxMesh(core::BoundingBox(V3(0, 0, 0), V3(30, 20, 2)), plate);
  const std::string part = WritePart(dir, plate, "plate");
  struct Case {
    const char* field;
    double value;
    bool refused;
  };
  const Case cases[] = {
      {"meshAreaInternalSupportSpacing", 68, true},    {"meshAreaMinimumLowestPointSpacing", 68, true},
      {"meshAreaBoundarySupportSpacing", 10.5, true},  {"meshAreaBoundaryOffset", 50, true},
      {"meshAreaInternalSupportSpacing", 10, false},   {"meshAreaMinimumLowestPointSpacing", 10, false},
      {"meshAreaBoundarySupportSpacing", 10, false},   {"meshAreaBoundaryOffset", 5, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.field) + " " + std::to_string(c.value));
    json params = SupportRequest(part, Lifted(45, 24, 5));
    params[c.field] = c.value;
    const ToolRun run = RunTool("support", dir, params, "spacing");
    if (c.refused) {
      EXPECT_EQ(run.line["code"], kIllegalInput) << run.line;
      EXPECT_NE(run.log.find(c.field), std::string::npos);
      EXPECT_TRUE(run.files.empty());
    } else {
      ASSERT_EQ(run.line["code"], 0) << run.line;
      const std::vector<V3> tips = Positions(json::parse(ReadText(run.out / "S-1-full.json")));
      double farthest = 0;
      for (int i = 0; i <= 60; ++i)
        for (int j = 0; j <= 40; ++j) {
          const V3 p(45 + 0.5 * i, 24 + 0.5 * j, 5);
          double nearest = 1e9;
          for (const V3& t : tips) nearest = std::min(nearest, std::hypot(t.x - p.x, t.y - p.y));
          farthest = std::max(farthest, nearest);
        }
      EXPECT_LE(farthest, 10.0) << tips.size() << " tips";
    }
    fs::remove_all(run.out);
  }
}

// Farthest point of a mesh's underside (faces looking down more than 60
// degrees from level, above the platform) from the nearest of `tips`, over
// area samples about 0.2 mm apart.
double FarthestUndersidePointFromATip(const core::Mesh& part, const std::vector<V3>& tips) {
  const auto& v = part.GetVertices();
  const auto& f = part.GetFaces();
  double farthest = 0;
  for (std::size_t i = 0; i + 2 < f.size(); i += 3) {
    const V3 a = v[f[i]], b = v[f[i + 1]], c = v[f[i + 2]];
    const V3 n = (b - a).Cross(c - a);
    if (!(n.Length() > 0) || n.z / n.Length() > -0.5) continue;
    const int k = std::max(1, static_cast<int>(std::ceil(std::max((b - a).Length(), (c - a).Length()) / 0.2)));
    for (int s = 0; s <= k; ++s)
      for (int t = 0; s + t <= k; ++t) {
        const V3 p = a + (b - a) * (double(s) / k) + (c - a) * (double(t) / k);
        double nearest = 1e9;
        for (const V3& q : tips) nearest = std::min(nearest, (q - p).Length());
        farthest = std::max(farthest, nearest);
      }
  }
  return farthest;
}

// A 30 x 20 x 2 plate with its underside 5 mm up, turned by `tilt` degrees
// about the line x = y through its centre.
core::Mesh TiltedPlate(double tilt) {
  core::Mesh plate;
  core::MakeBoxMesh(core::BoundingBox(V3(-15, -10, -1), V3(15, 10, 1)), plate);
  const double t = tilt * 3.14159265358979323846 / 180, c = std::cos(t), s = std::sin(t);
  const V3 u = V3(1, 1, 0) / std::sqrt(2.0);
  double low = 1e9;
  for (V3& p : plate.GetVertices()) {
    // Rodrigues' rotation about u.
    p = p * c + u.Cross(p) * s + u * (u.Dot(p) * (1 - c));
    low = std::min(low, p.z);
  }
  for (V3& p : plate.GetVertices()) p = p + V3(60, 34, 5 - low);
  return plate;
}

// The lowest-point spacing spaces lowest points, not the region: on a lifted
// plate no point of the underside is farther from a tip than the internal
// spacing, whatever the lowest-point spacing; with every spacing at its
// largest allowed value no point is farther than that spacing.
TEST(SupportSpacing, EveryPointOfALiftedUndersideIsWithinTheSpacingOfATip) {
  tool_runner::TempDir dir;
  const json sparse = {{"meshAreaInternalSupportSpacing", 10},
                       {"meshAreaBoundarySupportSpacing", 10},
                       {"meshAreaMinimumLowestPointSpacing", 10},
                       {"meshAreaBoundaryOffset", 5}};
  core::Mesh crown;
  ASSERT_TRUE(core::STLFileHandler().Read(
      ::Utf8ToWidePath((std::string(RESIN_TEST_DATA_DIR) + "/sample_crown.stl").c_str()), crown));
  const core::BoundingBox crownBox = crown.GetBoundingBox();
  for (V3& p : crown.GetVertices()) p = p + V3(60, 34, 5 - crownBox.min.z);
  struct Case {
    const char* name;
    double tilt;  // of the plate; below 0 the demo's crown instead
    json changes;
    double reach;
  };
  const Case cases[] = {
      {"crown, lowest-point spacing 5", -1, {{"meshAreaMinimumLowestPointSpacing", 5}}, 3},
      {"lowest-point spacing 0.5", 0, {{"meshAreaMinimumLowestPointSpacing", 0.5}}, 3},
      {"lowest-point spacing 3", 0, {{"meshAreaMinimumLowestPointSpacing", 3}}, 3},
      {"lowest-point spacing 5", 0, {{"meshAreaMinimumLowestPointSpacing", 5}}, 3},
      {"lowest-point spacing 10", 0, {{"meshAreaMinimumLowestPointSpacing", 10}}, 3},
      {"sparse, flat", 0, sparse, 10},
      {"sparse, tilted 15", 15, sparse, 10},
      {"sparse, tilted 30", 30, sparse, 10},
      {"demo, tilted 30", 30, json::object(), 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const core::Mesh plate = c.tilt < 0 ? crown : TiltedPlate(c.tilt);
    json params = SupportRequest(WritePart(dir, plate, "plate"));
    params.update(c.changes);
    const ToolRun run = RunTool("support", dir, params, "plate");
    ASSERT_EQ(run.line["code"], 0) << run.line;
    const std::vector<V3> tips = Positions(json::parse(ReadText(run.out / "S-1-full.json")));
    EXPECT_LE(FarthestUndersidePointFromATip(plate, tips), c.reach) << tips.size() << " tips";
    EXPECT_TRUE(json::parse(ReadText(run.out / "S-1-failed.json")).empty());
    fs::remove_all(run.out);
  }
}

// The demo's crown, read from its STL, with its lowest point one layer above
// the platform: refused, where it used to succeed without a support.
TEST(SupportLift, CrownOneLayerUpIsRefused) {
  tool_runner::TempDir dir;
  const std::string crown = std::string(RESIN_TEST_DATA_DIR) + "/sample_crown.stl";
  core::Mesh mesh;
  ASSERT_TRUE(core::STLFileHandler().Read(::Utf8ToWidePath(crown.c_str()), mesh));
  const double bottom = mesh.GetBoundingBox().min.z;
  const ToolRun run = RunTool("support", dir, SupportRequest(crown, Lifted(60, 34, 0.05 - bottom)), "crown");
  EXPECT_EQ(run.line["code"], kIllegalInput) << run.line;
  EXPECT_NE(run.line["message"].get<std::string>().find("0.05 mm above the platform"), std::string::npos)
      << run.line;
  EXPECT_TRUE(run.files.empty());
}

// Two plates 0.3 mm apart, the upper one reaching 10 mm beyond the lower:
// the anchors under the upper plate above the lower one have no room for a
// support and fail, the others are held.
core::Mesh SteppedPlates() {
  core::Mesh lower, upper;
  core::MakeBoxMesh(core::BoundingBox(V3(40, 24, 5), V3(70, 44, 7)), lower);
  core::MakeBoxMesh(core::BoundingBox(V3(50, 24, 7.3), V3(80, 44, 9.3)), upper);
  lower.Append(upper);
  return lower;
}


bool Holds(const std::vector<V3>& list, const V3& p) {
  return std::any_of(list.begin(), list.end(), [&](const V3& q) { return (q - p).Length() < 1e-9; });
}

// scaffoldSupportRemoveDeletedPoint off: the anchor file keeps the anchors
// that got no support, marked failed, so that a rebuild from it tries them
// again; on: they leave the anchor file and a rebuild no longer knows them.
// Either way n-failed.json lists them and the point list never does.
TEST(SupportAnchors, UnsupportedAnchorsFollowTheRemoveSwitch) {
  tool_runner::TempDir dir;
  const std::string part = WritePart(dir, SteppedPlates(), "plates");
  for (const bool remove : {false, true}) {
    SCOPED_TRACE(remove ? "removed" : "kept");
    const std::string name = remove ? "removed" : "kept";
    json params = SupportRequest(part);
    params["scaffoldMaxFailedAnchorShare"] = 1;
    params["scaffoldSupportRemoveDeletedPoint"] = remove;
    const ToolRun first = RunTool("support", dir, params, name);
    ASSERT_EQ(first.line["code"], 0) << first.line;
    const json anchors = json::parse(ReadText(first.out / "S-1.slm.anchor.txt"));
    const std::vector<V3> failed = Positions(json::parse(ReadText(first.out / "S-1-failed.json")));
    const std::vector<V3> full = Positions(json::parse(ReadText(first.out / "S-1-full.json")));
    const std::vector<V3> marked = Positions(anchors, true);
    ASSERT_FALSE(failed.empty());
    ASSERT_FALSE(full.empty());
    for (const V3& p : full) EXPECT_FALSE(Holds(failed, p));
    EXPECT_EQ(marked.size(), remove ? 0u : failed.size());
    for (const V3& p : marked) EXPECT_TRUE(Holds(failed, p));
    EXPECT_EQ(anchors.size(), full.size() + marked.size());
    for (const json& e : anchors)
      if (e.value("failed", false)) EXPECT_FALSE(e.at("reason").get<std::string>().empty());

    // A rebuild from the anchor file knows the failed anchors only when they
    // were kept.
    json rebuild = params;
    rebuild["rebuild"] = true;
    rebuild["partInfoList"][0]["oriSupport"] = (first.out / "S-1.slm").string();
    const ToolRun second = RunTool("support", dir, rebuild, name + "-rebuild");
    ASSERT_EQ(second.line["code"], 0) << second.line;
    const std::size_t known = json::parse(ReadText(second.out / "S-1-full.json")).size() +
                              json::parse(ReadText(second.out / "S-1-failed.json")).size();
    EXPECT_EQ(known, remove ? full.size() : full.size() + failed.size());
  }
}

core::_Matrix4<double> MatrixOf(const json& values) {
  core::_Matrix4<double> m;
  for (int k = 0; k < 16; ++k) m.m[k] = values.at(static_cast<std::size_t>(k)).get<double>();
  return m;
}

// The hand-over from support to place: support writes its meshes in platform
// coordinates (placed by the part's adaptMatrix4 A) and place puts a support
// at adaptMatrix4 x supportMatrix, so the host passes A's inverse. The part,
// its supports and its base then move together: the supports stand on the
// platform right under the part wherever place puts it.
TEST(SupportToPlace, SupportOutputFollowsThePartThroughPlace) {
  tool_runner::TempDir dir;
  core::Mesh plate;
  core::MakeBoxMesh(core::BoundingBox(V3(0, 0, 0), V3(24, 16, 2)), plate);
  const std::string part = WritePart(dir, plate, "plate");
  const std::vector<double> A = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 70, 30, 5, 1};
  const std::vector<double> inverse = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -70, -30, -5, 1};
  const ToolRun support = RunTool("support", dir, SupportRequest(part, A), "support");
  ASSERT_EQ(support.line["code"], 0) << support.line;
  const std::string supportFile = (support.out / "S-1.slm").string();
  const std::string baseFile = (support.out / "S-1-base.slm").string();

  for (const bool handedOver : {true, false}) {
    SCOPED_TRACE(handedOver ? "supportMatrix = A^-1" : "supportMatrix = identity");
    const std::vector<double>& back = handedOver ? inverse : kIdentity;
    const json params = {
        {"partInfoList",
         json::array({{{"partName", "plate"}, {"partId", 1}, {"inFilePath", part}, {"adaptMatrix4", A},
                       {"supportPath", supportFile}, {"supportMatrix", back}, {"basePath", baseFile},
                       {"baseMatrix", back}}})},
        {"platformSizeX", 120}, {"platformSizeY", 68}, {"platformSizeZ", 150}, {"edgeDistance", 3},
        {"partSpacing", 2}, {"zRotation", false}, {"enableQuickMode", false}, {"generateFile", false},
        {"resolution", 0.1}, {"suspensionHeight", 0}};
    const ToolRun place = RunTool("place", dir, params, handedOver ? "place" : "place-identity");
    ASSERT_EQ(place.line["code"], 0) << place.line;
    EXPECT_NE(place.log.find("unplaced parts tried again on the final layout: 0"), std::string::npos);
    // Supports that stay apart from their part are logged and named in the result.
    EXPECT_EQ(place.line["data"].contains("supportsApartPartId"), !handedOver) << place.line;
    EXPECT_EQ(place.log.find("do not reach it under its supportMatrix") == std::string::npos, handedOver);
    const json& m4 = place.line["data"]["m4s"][0];
    const core::_Matrix4<double> N = MatrixOf(m4);
    core::Mesh placedPart = plate;
    placedPart.Transform(N);
    core::Mesh placedSupport = ReadMesh(supportFile);
    placedSupport.Transform(MatrixOf(back));
    placedSupport.Transform(N);
    core::Mesh placedBase = ReadMesh(baseFile);
    placedBase.Transform(MatrixOf(back));
    placedBase.Transform(N);
    const core::BoundingBox p = placedPart.GetBoundingBox(), s = placedSupport.GetBoundingBox();
    const core::BoundingBox b = placedBase.GetBoundingBox();
    // The supports rise from the top of the base, which lies on the platform
    // under the part, to the part's underside.
    const bool under = s.min.x >= p.min.x - 1 && s.max.x <= p.max.x + 1 && s.min.y >= p.min.y - 1 &&
                       s.max.y <= p.max.y + 1 && s.min.z <= b.max.z + 1e-3 && s.max.z >= p.min.z - 1e-3 &&
                       std::fabs(b.min.z) < 1e-3 && b.min.x < s.min.x && b.max.x > s.max.x &&
                       b.min.y < s.min.y && b.max.y > s.max.y;
    EXPECT_EQ(under, handedOver) << "part x " << p.min.x << ".." << p.max.x << " y " << p.min.y << ".." << p.max.y
                                 << ", supports x " << s.min.x << ".." << s.max.x << " y " << s.min.y << ".."
                                 << s.max.y << " z " << s.min.z << ".." << s.max.z;
    if (handedOver) {
      // The box place reports holds part, supports and base: it reaches down
      // to the platform.
      const json& box = place.line["data"]["aabbs"][0];
      EXPECT_NEAR(box["minBound"][2].get<double>(), 0.0, 1e-3);
      EXPECT_NEAR(box["maxBound"][2].get<double>(), p.max.z, 1e-3);
    }
  }
}

}  // namespace
