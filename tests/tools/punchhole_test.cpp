// The punchhole tool end to end, through "--p" and "--args": a generated
// 20 mm cube (or slab, or two-model group) and the unit cylinder template
// (radius 0.5, height 1, cap centre vertices) placed by poses.

#include <gtest/gtest.h>

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>

#include "core/io/model_convert.h"
#include "mesh_result_checks.h"
#include "punchDto.pb.h"
#include "punchhole/punch_fixtures.h"
#include "tool_runner.h"

namespace {

using nlohmann::json;
using punch_fixtures::Mesh;
using punch_fixtures::UprightPose;
using tool_runner::RequestFields;
using tool_runner::TempDir;

constexpr int kSegments = 32;

struct Job {
  int modelIndex = -1;
  std::vector<std::vector<double>> poses;
};

struct Request {
  std::string part;
  std::vector<Job> jobs;
  bool through = false;
  bool plugs = false;
  float offset = 0;
  double topExtension = 0;
};

class PunchholeToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directory(dir / "out");
    std::filesystem::create_directory(dir / "logs");
    fields.path = dir / "out";
    fields.processCode = "P";
    fields.stepId = "7";
    cube = dir / "cube.slm";
    ASSERT_TRUE(punch_fixtures::WriteMesh(cube, punch_fixtures::Box({0, 0, 0}, {20, 20, 20})));
    cylinder = dir / "cylinder.slm";
    ASSERT_TRUE(punch_fixtures::WriteMesh(cylinder, punch_fixtures::UnitCylinder(kSegments)));
  }

  tool_runner::ToolResult RunP(const Request& r) {
    PunchDto dto;
    dto.mutable_partinfo()->set_partname("part");
    dto.mutable_partinfo()->set_infilepath(r.part);
    for (double v : punch_fixtures::Identity()) dto.mutable_partinfo()->add_adaptmatrix4(v);
    for (const Job& job : r.jobs) {
      PunchDto::OpModels* m = dto.add_opmodels();
      m->set_modelindex(job.modelIndex);
      for (const auto& pose : job.poses) {
        PunchDto::HoleInfo* h = m->add_subinfolist();
        h->set_subpath(cylinder);
        for (double v : pose) h->add_submatrix4(v);
      }
    }
    dto.set_istrypunchthrough(r.through);
    dto.set_reserveplug(r.plugs);
    dto.set_holeplugoffset(r.offset);
    dto.set_topextension(r.topExtension);
    fields.logPath = dir / "logs";
    const std::string file = dir / "request.txt";
    tool_runner::WritePRequest(file, tool_runner::MakePreCommon(fields, dto));
    return tool_runner::RunTool(tool_runner::ToolPath("punchhole"), {"--p", file});
  }

  json Params(const Request& r) {
    json jobs = json::array();
    for (const Job& job : r.jobs) {
      json holes = json::array();
      for (const auto& pose : job.poses) holes.push_back({{"subPath", cylinder}, {"subMatrix4", pose}});
      jobs.push_back({{"modelIndex", job.modelIndex}, {"subInfoList", holes}});
    }
    return {{"partInfo", {{"partName", "part"}, {"inFilePath", r.part}, {"adaptMatrix4", punch_fixtures::Identity()}}},
            {"isTryPunchThrough", r.through},
            {"topExtension", r.topExtension},
            {"reservePlug", r.plugs},
            {"holePlugOffset", r.offset},
            {"opModels", jobs}};
  }

  tool_runner::ToolResult RunArgs(const json& params) {
    fields.logPath = dir / "logs/punch.log";
    const std::string file = dir / "request.json";
    tool_runner::WriteArgsRequest(file, fields, params);
    return tool_runner::RunTool(tool_runner::ToolPath("punchhole"), {"--args", file});
  }

  tool_runner::ToolResult Run(bool pForm, const Request& r) { return pForm ? RunP(r) : RunArgs(Params(r)); }

  static json Line(const tool_runner::ToolResult& r, int status = 0) {
    const auto lines = r.Lines();
    EXPECT_EQ(lines.size(), 1u) << r.out << r.err;
    EXPECT_EQ(r.exitStatus, status);
    return lines.empty() ? json() : json::parse(lines.front());
  }

  Mesh Read(const std::string& path, std::string* extras = nullptr) {
    Mesh m;
    std::string text;
    EXPECT_EQ(ModelConvert::ReadModel(path, m.V, m.F, text, true, false, true), 0) << path;
    if (extras) *extras = text;
    return m;
  }

  std::string Log() {
    std::string all;
    for (const auto& name : tool_runner::ListFiles(dir / "logs")) {
      std::ifstream in(dir / ("logs/" + name));
      all += std::string(std::istreambuf_iterator<char>(in), {});
    }
    return all;
  }

  void ClearLogs() {
    std::filesystem::remove_all(dir / "logs");
    std::filesystem::create_directory(dir / "logs");
  }

  TempDir dir;
  RequestFields fields;
  std::string cube, cylinder;
};

TEST_F(PunchholeToolTest, BlindHoleWithPlugBothForms) {
  // Radius 2, from 2 above the top face to 2 below it; plug narrowed by 0.5.
  Request r{cube, {{-1, {UprightPose(4, 4, 4, {10, 10, 20})}}}, false, true, 0.5f};
  std::set<std::string> plugNames;
  for (const bool pForm : {false, true}) {
    SCOPED_TRACE(pForm ? "--p" : "--args");
    const json line = Line(Run(pForm, r));
    ASSERT_EQ(line["code"], 0) << line.dump() << Log();
    EXPECT_EQ(line["message"], "success");
    EXPECT_EQ(line["stepId"], "7");
    const json& data = line["data"];
    EXPECT_EQ(data["outFileName"], "P-7.slm");
    EXPECT_EQ(data["outHullFileName"], "P-7-hull.slm");
    EXPECT_EQ(data["logPath"], pForm ? "P_7.log" : "punch.log");
    EXPECT_EQ(data["outMatrix"], json(punch_fixtures::Identity()));
    EXPECT_TRUE(std::filesystem::exists(dir / "out/P-7-hull.slm"));

    const Mesh punched = Read(dir / "out/P-7.slm");
    const core::SolidCheck solid = punch_fixtures::WeldedSolid(punched.V, punched.F);
    EXPECT_TRUE(solid.IsSolid());
    const double removed = punch_fixtures::PolygonArea(2, kSegments) * 2;
    EXPECT_NEAR(8000 - solid.signedVolume, removed, 1e-3);
    EXPECT_NEAR(data["modelAttrDto"]["totalVolume"].get<double>(), 8000 - removed, 1e-2);

    ASSERT_TRUE(data["outHolePlugs"].is_array());
    ASSERT_EQ(data["outHolePlugs"].size(), 1u);
    const json& plug = data["outHolePlugs"][0];
    const std::string name = plug["outModelFileName"];
    std::smatch m;
    ASSERT_TRUE(std::regex_match(name, m, std::regex("hole_plug-7-number_0-since_(-?[0-9]+)\\.slm"))) << name;
    EXPECT_EQ(plug["outHullFileName"], "hole_plug-7-number_0-since_" + m[1].str() + "-hull.slm");
    EXPECT_TRUE(std::filesystem::exists(dir / ("out/" + plug["outHullFileName"].get<std::string>())));
    plugNames.insert(name);
    const Mesh plugMesh = Read(dir / ("out/" + name));
    const core::SolidCheck plugSolid = punch_fixtures::WeldedSolid(plugMesh.V, plugMesh.F);
    EXPECT_TRUE(plugSolid.IsSolid());
    EXPECT_NEAR(plugSolid.signedVolume, punch_fixtures::PolygonArea(1.75, kSegments) * 2, 1e-3);
    const Eigen::RowVector3d centre = (plugMesh.V.colwise().maxCoeff() + plugMesh.V.colwise().minCoeff()) / 2;
    EXPECT_LT(centre.norm(), 1e-5);
    EXPECT_NEAR(plug["modelAttrDto"]["height"].get<double>(), 2, 1e-3);
  }
  // The second run's plug did not replace the first one's.
  EXPECT_EQ(plugNames.size(), 2u);
}

// A template whose top lies on the top face, or just under it, starts the
// hole at that face: blind or punched through, the part and the kept plug are
// closed solids holding the cube less the prism, and the prism.
TEST_F(PunchholeToolTest, TemplateTopInTheSurface) {
  const float offset = 0.5f;
  for (const double width : {4.0, 12.0}) {
    for (const double under : {0.0, 1e-6, 1e-4, 1e-3}) {
      for (const bool through : {false, true}) {
        SCOPED_TRACE(::testing::Message() << "width " << width << ", " << under << " under, "
                                          << (through ? "through" : "blind"));
        std::filesystem::remove_all(dir / "out");
        std::filesystem::create_directory(dir / "out");
        ClearLogs();
        const double top = 20 - under;
        const Request r{cube, {{-1, {UprightPose(width, width, width, {10, 10, top - width / 2})}}}, through, true,
                        offset};
        const json line = Line(RunArgs(Params(r)));
        ASSERT_EQ(line["code"], 0) << line.dump() << Log();
        const double depth = through ? 20 : 20 - (top - width);
        const Mesh punched = Read(dir / "out/P-7.slm");
        const core::SolidCheck solid = punch_fixtures::WeldedSolid(punched.V, punched.F);
        EXPECT_TRUE(solid.IsSolid());
        EXPECT_NEAR(solid.signedVolume, 8000 - punch_fixtures::PolygonArea(width / 2, kSegments) * depth, 5e-3);
        ASSERT_EQ(line["data"]["outHolePlugs"].size(), 1u) << line.dump();
        const Mesh plug = Read(dir / ("out/" + line["data"]["outHolePlugs"][0]["outModelFileName"].get<std::string>()));
        const core::SolidCheck plugSolid = punch_fixtures::WeldedSolid(plug.V, plug.F);
        EXPECT_TRUE(plugSolid.IsSolid());
        EXPECT_NEAR(plugSolid.signedVolume, punch_fixtures::PolygonArea((width - offset) / 2, kSegments) * depth,
                    5e-3);
      }
    }
  }
}

TEST_F(PunchholeToolTest, PunchThroughOverlapAndChainedJobs) {
  // A 2 mm slab punched through from above: one through hole (Euler 0), no plugs.
  const std::string slab = dir / "slab.slm";
  ASSERT_TRUE(punch_fixtures::WriteMesh(slab, punch_fixtures::Box({0, 0, 0}, {20, 20, 2})));
  json line = Line(RunArgs(Params({slab, {{-1, {UprightPose(4, 4, 2, {10, 10, 2.5})}}}, true})));
  ASSERT_EQ(line["code"], 0) << line.dump();
  EXPECT_TRUE(line["data"]["outHolePlugs"].is_null());
  Mesh m = Read(dir / "out/P-7.slm");
  EXPECT_TRUE(punch_fixtures::WeldedSolid(m.V, m.F).IsSolid());
  EXPECT_EQ(punch_fixtures::EulerCharacteristic(m.V, m.F), 0);
  EXPECT_NEAR(punch_fixtures::WeldedSolid(m.V, m.F).signedVolume, 800 - punch_fixtures::PolygonArea(2, kSegments) * 2,
              1e-3);
  EXPECT_TRUE(Log().find("PunchHole: bottom intersection check loops = 1") != std::string::npos);

  // Two overlapping poses of one job: one closed union.
  const double one = punch_fixtures::PolygonArea(2, kSegments) * 2;
  line = Line(RunArgs(Params({cube, {{-1, {UprightPose(4, 4, 4, {10, 10, 20}), UprightPose(4, 4, 4, {11, 10, 20})}}}})));
  ASSERT_EQ(line["code"], 0) << line.dump();
  m = Read(dir / "out/P-7.slm");
  core::SolidCheck solid = punch_fixtures::WeldedSolid(m.V, m.F);
  EXPECT_TRUE(solid.IsSolid());
  EXPECT_GT(8000 - solid.signedVolume, one + 1);
  EXPECT_LT(8000 - solid.signedVolume, 2 * one - 1);

  // Two jobs: the second punches the first's result, and both keep their plugs.
  line = Line(RunP({cube,
                    {{-1, {UprightPose(4, 4, 4, {5, 5, 20})}}, {-1, {UprightPose(4, 4, 4, {15, 15, 20})}}},
                    false,
                    true}));
  ASSERT_EQ(line["code"], 0) << line.dump();
  m = Read(dir / "out/P-7.slm");
  solid = punch_fixtures::WeldedSolid(m.V, m.F);
  EXPECT_TRUE(solid.IsSolid());
  EXPECT_NEAR(8000 - solid.signedVolume, 2 * one, 1e-3);
  EXPECT_EQ(line["data"]["outHolePlugs"].size(), 2u);
}

TEST_F(PunchholeToolTest, GroupModelPunchesOnlyTheChosenModel) {
  Mesh group = punch_fixtures::Join(punch_fixtures::Box({0, 0, 0}, {10, 10, 10}),
                                    punch_fixtures::Box({20, 0, 0}, {30, 10, 10}));
  const json toVec = {punch_fixtures::Identity(), punch_fixtures::Identity()};
  const std::string groupFile = dir / "group.slm";
  ASSERT_EQ(ModelConvert::WriteModel(groupFile, group.V, group.F, json{{"To_vec", toVec}, {"start_faces", {0, 12}}}.dump(),
                                     false, 0, 22, true),
            0);
  for (const bool pForm : {true, false}) {
    SCOPED_TRACE(pForm ? "--p" : "--args");
    const json line = Line(Run(pForm, {groupFile, {{1, {UprightPose(4, 4, 4, {25, 5, 10})}}}, false, true}));
    ASSERT_EQ(line["code"], 0) << line.dump() << Log();
    EXPECT_EQ(line["data"]["outHolePlugs"].size(), 1u);
    EXPECT_EQ(line["data"]["outMatrix"], json(punch_fixtures::Identity()));
    std::string extras;
    const Mesh out = Read(dir / "out/P-7.slm", &extras);
    const std::vector<int> starts = json::parse(extras).at("start_faces").get<std::vector<int>>();
    ASSERT_EQ(starts.size(), 2u);
    // Model 0 is untouched (its 12 faces first); model 1 lost the hole.
    EXPECT_EQ(starts[1], 12);
    const Mesh model0{out.V, out.F.topRows(12)};
    const Mesh model1{out.V, out.F.bottomRows(out.F.rows() - 12)};
    EXPECT_NEAR(punch_fixtures::SignedVolume(model0.V, model0.F), 1000, 1e-6);
    EXPECT_NEAR(punch_fixtures::SignedVolume(model1.V, model1.F), 1000 - punch_fixtures::PolygonArea(2, kSegments) * 2,
                1e-3);
    EXPECT_GT(model1.V.col(0).minCoeff(), -1);
  }
}

TEST_F(PunchholeToolTest, Failures) {
  const auto hole = UprightPose(4, 4, 4, {10, 10, 20});
  // Too few arguments.
  tool_runner::ToolResult few = tool_runner::RunTool(tool_runner::ToolPath("punchhole"), {"--p"});
  EXPECT_EQ(Line(few, 255)["code"], 41020004);

  const std::string groupFile = dir / "group1.slm";
  ASSERT_EQ(ModelConvert::WriteModel(groupFile, punch_fixtures::Box({0, 0, 0}, {10, 10, 10}).V,
                                     punch_fixtures::Box({0, 0, 0}, {10, 10, 10}).F,
                                     json{{"To_vec", {punch_fixtures::Identity()}}, {"start_faces", {0}}}.dump(), false,
                                     0, 22, true),
            0);
  json noHoles = Params({cube, {{-1, {hole}}}});
  noHoles["opModels"][0]["subInfoList"] = json::array();
  json missingTemplate = Params({cube, {{-1, {hole}}}});
  missingTemplate["opModels"][0]["subInfoList"][0]["subPath"] = dir / "none.slm";
  // Templates of the wrong form: a unit box from z = 0 to 1, and the unit
  // cylinder without its bottom cap (open).
  ASSERT_TRUE(punch_fixtures::WriteMesh(dir / "raised.slm", punch_fixtures::Box({-0.5, -0.5, 0}, {0.5, 0.5, 1})));
  Mesh open = punch_fixtures::UnitCylinder(kSegments);
  {
    std::vector<int> kept;
    for (int f = 0; f < open.F.rows(); ++f) {
      bool bottom = true;
      for (int k = 0; k < 3; ++k) bottom = bottom && open.V(open.F(f, k), 2) < 0;
      if (!bottom) kept.push_back(f);
    }
    Eigen::MatrixXi F(static_cast<Eigen::Index>(kept.size()), 3);
    for (std::size_t i = 0; i < kept.size(); ++i) F.row(static_cast<Eigen::Index>(i)) = open.F.row(kept[i]);
    open.F = F;
  }
  ASSERT_TRUE(punch_fixtures::WriteMesh(dir / "open.slm", open));
  json raisedTemplate = Params({cube, {{-1, {hole}}}});
  raisedTemplate["opModels"][0]["subInfoList"][0]["subPath"] = dir / "raised.slm";
  json openTemplate = Params({cube, {{-1, {hole}}}});
  openTemplate["opModels"][0]["subInfoList"][0]["subPath"] = dir / "open.slm";
  // One hole more than a run punches (refused before any work).
  std::vector<std::vector<double>> many;
  for (int i = 0; i <= 512; ++i) {
    many.push_back(UprightPose(0.2, 0.2, 4, {1 + 0.03 * (i % 600), 1 + 0.03 * (i / 600), 20}));
  }
  struct Case {
    const char* name;
    json params;
    const char* logged;
  };
  const Case cases[] = {
      {"axis misses", Params({cube, {{-1, {UprightPose(4, 4, 4, {50, 10, 20})}}}}), "model intersect lack error"},
      {"offset too large", Params({cube, {{-1, {hole}}}, false, true, 4.0f}), "hole plug offset is too large"},
      // A plug wider than its hole would not fit.
      {"negative offset", Params({cube, {{-1, {hole}}}, false, true, -1.0f}), "holePlugOffset -1 must be"},
      {"mixed indices", Params({cube, {{-1, {hole}}, {0, {hole}}}}), "mix group and plain models"},
      {"job without holes", noHoles, "PunchHole: invalid transform format"},
      {"missing template", missingTemplate, "[Punch] Punch failed"},
      {"template from z = 0 to 1", raisedTemplate, "hole template is not a closed solid"},
      {"open template", openTemplate, "hole template is not a closed solid"},
      {"too many holes", Params({cube, {{-1, many}}}), "at most 512 are punched in one run"},
      {"index outside group", Params({groupFile, {{3, {hole}}}}), "[Hole] Hole failed"},
      // The template swallows the whole model of the group.
      {"model gone", Params({groupFile, {{0, {UprightPose(30, 30, 12, {5, 5, 5.5})}}}}),
       "[Hole] Hole failed: model mesh disapper error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClearLogs();
    std::filesystem::remove_all(dir / "out");
    std::filesystem::create_directory(dir / "out");
    const json line = Line(RunArgs(c.params), 255);
    EXPECT_EQ(line["code"], 40002002) << line.dump();
    EXPECT_EQ(line["message"], "Punch error");
    EXPECT_EQ(line["stepId"], "7");
    EXPECT_EQ(line["data"]["logPath"], "punch.log");
    const std::string log = Log();
    EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    if (std::string(c.name) == "offset too large") {
      EXPECT_EQ(log.find("model mesh disapper error"), std::string::npos);
    }
    EXPECT_TRUE(tool_runner::ListFiles(dir / "out").empty());
  }

  // A job without holes is refused while the "--p" request is read.
  PunchDto dto;
  dto.mutable_partinfo()->set_infilepath(cube);
  for (double v : punch_fixtures::Identity()) dto.mutable_partinfo()->add_adaptmatrix4(v);
  dto.add_opmodels()->set_modelindex(-1);
  fields.logPath = dir / "logs";
  tool_runner::WritePRequest(dir / "bad.txt", tool_runner::MakePreCommon(fields, dto));
  EXPECT_EQ(Line(tool_runner::RunTool(tool_runner::ToolPath("punchhole"), {"--p", dir / "bad.txt"}), 255)["code"],
            41020004);
}

// The punched model, its hull and the plugs are one set: when any of them
// cannot be put in place, none is, and a run of a job whose lock another run
// holds writes nothing.
TEST_F(PunchholeToolTest, OutputsArePublishedAsOneSet) {
  const Request r{cube, {{-1, {UprightPose(4, 4, 4, {10, 10, 20})}}}, false, true, 0.5f};
  for (const char* blocker : {"P-7.slm", "P-7-hull.slm"}) {
    SCOPED_TRACE(blocker);
    std::filesystem::remove_all(dir / "out");
    std::filesystem::create_directories(dir / ("out/" + std::string(blocker)));
    const json line = Line(RunArgs(Params(r)), 255);
    EXPECT_NE(line["code"], 0) << line.dump();
    EXPECT_EQ(tool_runner::ListFiles(dir / "out"), std::vector<std::string>{blocker});
  }
  std::filesystem::remove_all(dir / "out");
  std::filesystem::create_directory(dir / "out");
  tool_runner::HeldJobLock lock(dir / "out", "P-7");
  ASSERT_TRUE(lock.held());
  const json line = Line(RunArgs(Params(r)), 255);
  EXPECT_EQ(line["code"], 41020009) << line.dump();
  EXPECT_EQ(tool_runner::ListFiles(dir / "out"), std::vector<std::string>{".P-7.lock"});
}

// The same hole given twice (in one job), or moved or turned by a rounding
// of it or by less than a micrometre, is one hole: the run succeeds with the
// part of a single hole, no face of it with its corners on a line and no
// pair of crossing faces (CGAL's exact tests on the file).
TEST_F(PunchholeToolTest, EqualHolesAreOneHole) {
  const auto hole = UprightPose(4, 4, 4, {10, 10, 20});
  const json single = Line(RunArgs(Params({cube, {{-1, {hole}}}})));
  ASSERT_EQ(single["code"], 0) << single.dump();
  const Mesh one = Read(dir / "out/P-7.slm");
  auto moved = [&](double dx) {
    auto pose = hole;
    pose[12] += dx;
    return pose;
  };
  // Turned by 1e-9 degrees about the x axis.
  auto turned = hole;
  const double angle = 1e-9 * M_PI / 180;
  turned[5] = 4 * std::cos(angle);
  turned[6] = 4 * std::sin(angle);
  turned[9] = -4 * std::sin(angle);
  turned[10] = 4 * std::cos(angle);
  // Turned by 1e-4 mm over its 4 mm height about the x axis.
  auto tilted = hole;
  const double tilt = 1e-4 / 4;
  tilted[5] = 4 * std::cos(tilt);
  tilted[6] = 4 * std::sin(tilt);
  tilted[9] = -4 * std::sin(tilt);
  tilted[10] = 4 * std::cos(tilt);
  using Poses = std::vector<std::vector<double>>;
  const std::vector<std::pair<const char*, Poses>> cases = {
      {"rounded, --p", {hole, hole, moved(1e-12), moved(1e-7), turned}},
      {"rounded, --args", {hole, hole, moved(1e-12), moved(1e-7), turned}},
      {"1e-4 mm apart", {hole, moved(1e-4)}},
      {"1e-4 mm turned", {hole, tilted}},
      {"three 1e-4 mm apart in a row", {hole, moved(1e-4), moved(2e-4)}},
  };
  for (const auto& [name, poses] : cases) {
    SCOPED_TRACE(name);
    const bool pForm = std::string(name).find("--p") != std::string::npos;
    const json line = Line(Run(pForm, {cube, {{-1, poses}}}));
    ASSERT_EQ(line["code"], 0) << line.dump();
    const Mesh m = Read(dir / "out/P-7.slm");
    const auto solid = punch_fixtures::WeldedSolid(m.V, m.F);
    EXPECT_TRUE(solid.IsSolid());
    EXPECT_NEAR(solid.signedVolume, punch_fixtures::WeldedSolid(one.V, one.F).signedVolume, 1e-6);
    EXPECT_EQ(m.F.rows(), one.F.rows());
    const tool_checks::Mesh written = tool_checks::Read(dir / "out/P-7.slm");
    using Kernel = CGAL::Exact_predicates_inexact_constructions_kernel;
    int onALine = 0;
    for (Eigen::Index f = 0; f < written.F.rows(); ++f) {
      auto corner = [&](int c) {
        const Eigen::Index v = written.F(f, c);
        return Kernel::Point_3(written.V(v, 0), written.V(v, 1), written.V(v, 2));
      };
      onALine += CGAL::collinear(corner(0), corner(1), corner(2)) ? 1 : 0;
    }
    EXPECT_EQ(onALine, 0);
    EXPECT_EQ(tool_checks::CrossingPairs(written), 0u);
  }
}

// A hole punched where the same hole is already (a second job of the request,
// or a second run on the punched file) finds it there and cuts nothing: the
// part is written as it was punched once, blind or through, and only the
// first punch makes a plug.
TEST_F(PunchholeToolTest, HoleAlreadyPunched) {
  for (const bool through : {false, true}) {
    SCOPED_TRACE(through ? "through" : "blind");
    const auto hole = UprightPose(4, 4, 4, {10, 10, 20});
    std::filesystem::remove_all(dir / "out");
    std::filesystem::create_directory(dir / "out");
    const json single = Line(RunArgs(Params({cube, {{-1, {hole}}}, through})));
    ASSERT_EQ(single["code"], 0) << single.dump();
    const std::string once = dir / "once.slm";
    std::filesystem::rename(dir / "out/P-7.slm", once);
    const double volume = punch_fixtures::WeldedSolid(Read(once).V, Read(once).F).signedVolume;

    const json twice = Line(RunArgs(Params({cube, {{-1, {hole}}, {-1, {hole}}}, through, true})));
    ASSERT_EQ(twice["code"], 0) << twice.dump() << Log();
    Mesh m = Read(dir / "out/P-7.slm");
    core::SolidCheck solid = punch_fixtures::WeldedSolid(m.V, m.F);
    EXPECT_TRUE(solid.IsSolid());
    EXPECT_NEAR(solid.signedVolume, volume, 1e-4);
    EXPECT_EQ(twice["data"]["outHolePlugs"].size(), 1u) << twice.dump();

    const json again = Line(RunArgs(Params({once, {{-1, {hole}}}, through, true})));
    ASSERT_EQ(again["code"], 0) << again.dump() << Log();
    m = Read(dir / "out/P-7.slm");
    solid = punch_fixtures::WeldedSolid(m.V, m.F);
    EXPECT_TRUE(solid.IsSolid());
    EXPECT_NEAR(solid.signedVolume, volume, 1e-4);
    EXPECT_TRUE(again["data"]["outHolePlugs"].empty()) << again.dump();
  }
}

// The rod the coaxial cases punch: radius 2, z from -10 to 10.
Mesh Rod() {
  Mesh rod = punch_fixtures::UnitCylinder(kSegments);
  rod.V.col(0) *= 4;
  rod.V.col(1) *= 4;
  rod.V.col(2) *= 20;
  return rod;
}

// A template as wide as a cylindrical part, on its axis: the walls that
// coincide within the surface tolerance are one wall, so the cut takes the
// rod's top off whole, with no sliver of either wall left beside the other.
TEST_F(PunchholeToolTest, TemplateAsWideAsACoaxialCylinder) {
  const std::string part = dir / "rod.slm";
  ASSERT_TRUE(punch_fixtures::WriteMesh(part, Rod()));
  // The template reaches from z = 8 to 12: the rod loses its top 2 mm.
  const json line = Line(RunArgs(Params({part, {{-1, {UprightPose(4, 4, 4, {0, 0, 10})}}}})));
  ASSERT_EQ(line["code"], 0) << line.dump() << Log();
  EXPECT_EQ(Log().find("retrying with the template turned"), std::string::npos);
  const Mesh m = Read(dir / "out/P-7.slm");
  const core::SolidCheck solid = punch_fixtures::WeldedSolid(m.V, m.F);
  EXPECT_TRUE(solid.IsSolid());
  EXPECT_NEAR(solid.signedVolume, punch_fixtures::PolygonArea(2, kSegments) * 18, 1e-4);
  // Nothing of the rod's wall above the cut, nor of the template's wall,
  // is left: every vertex lies on the old bottom or the new top (within the
  // file's 22-bit grid, some 5 nanometres here).
  for (Eigen::Index v = 0; v < m.V.rows(); ++v) {
    const double z = m.V(v, 2);
    EXPECT_TRUE(std::abs(z + 10) < 1e-5 || std::abs(z - 8) < 1e-5) << m.V.row(v);
  }
}

// A through-hole as wide as the rod it punches, or wider, leaves nothing of
// the part: the run says the holes remove the whole part and writes nothing.
TEST_F(PunchholeToolTest, HoleAsWideAsThePartRemovesIt) {
  const std::string part = dir / "rod.slm";
  ASSERT_TRUE(punch_fixtures::WriteMesh(part, Rod()));
  for (const double width : {4.0, 6.0}) {
    for (const bool plugs : {false, true}) {
      SCOPED_TRACE(std::to_string(width) + (plugs ? " with plug" : ""));
      ClearLogs();
      Request r{part, {{-1, {UprightPose(width, width, 24, {0, 0, 0})}}}};
      r.through = true;
      r.plugs = plugs;
      const json line = Line(RunArgs(Params(r)), 255);
      EXPECT_EQ(line["code"], 40002002) << line.dump();
      EXPECT_EQ(line["message"], "Punch error");
      const std::string log = Log();
      EXPECT_NE(log.find("[Punch] the holes remove the whole part"), std::string::npos) << log;
      EXPECT_NE(log.find("model mesh disapper error"), std::string::npos) << log;
      EXPECT_EQ(log.find("once its positions are quantised"), std::string::npos) << log;
      EXPECT_TRUE(tool_runner::ListFiles(dir / "out").empty());
    }
  }
}

}  // namespace
