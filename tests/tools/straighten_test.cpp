// The straighten tool end to end, through "--p" and "--args".

#include "tests/common/test_paths.h"
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <fstream>
#include <sstream>

#include "core/io/model_convert.h"
#include "straighten/pose_fixtures.h"
#include "tests/tools/straighten/head/head_fixtures.h"
#include "straightenDto.pb.h"
#include "tool_runner.h"

namespace {

using nlohmann::json;
using pose_fixtures::Matrix16;
using pose_fixtures::Model;
using tool_runner::RequestFields;
using tool_runner::TempDir;

const Matrix16 kShifted = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 5, 7, 3, 1};

class StraightenToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directory(dir / "out");
    std::filesystem::create_directory(dir / "logs");
    fields.path = dir / "out";
  }

  std::string Write(const std::string& name, const Model& m) {
    const std::string path = dir / name;
    EXPECT_EQ(ModelConvert::WriteModel(path, m.V, m.F, "", true, 6, 22, true), 0) << path;
    return path;
  }

  StraightenDto Dto(const std::string& mesh, unsigned posture, const std::array<double, 3>& platform = {200, 120, 150},
                    const Matrix16& matrix = kShifted) {
    StraightenDto dto;
    dto.mutable_partinfo()->set_partname("part");
    dto.mutable_partinfo()->set_infilepath(mesh);
    for (double v : matrix) dto.mutable_partinfo()->add_adaptmatrix4(v);
    dto.set_platformsizex(platform[0]);
    dto.set_platformsizey(platform[1]);
    dto.set_platformsizez(platform[2]);
    dto.set_modelpostrue(posture);
    dto.set_precisionxy(0.05);  // carried, no effect
    return dto;
  }
  json Params(const std::string& mesh, unsigned posture, const std::array<double, 3>& platform = {200, 120, 150}) {
    return {{"partInfo", {{"partName", "part"}, {"inFilePath", mesh}, {"adaptMatrix4", kShifted}}},
            {"generateFile", false},
            {"transformMatAtServer", false},
            {"rotationX", 0},
            {"rotationY", 0},
            {"precisionXY", 0.05},
            {"platformX", platform[0]},
            {"platformY", platform[1]},
            {"platformZ", platform[2]},
            {"modelPostrue", posture}};
  }
  tool_runner::ToolResult RunP(const google::protobuf::Message& dto, const std::string& mode = "--p") {
    fields.logPath = dir / "logs";
    const std::string request = dir / "request.txt";
    tool_runner::WritePRequest(request, tool_runner::MakePreCommon(fields, dto));
    return tool_runner::RunTool(tool_runner::ToolPath("straighten"), {mode, request});
  }
  tool_runner::ToolResult RunArgs(const json& params) {
    fields.logPath = dir / "logs/straighten.log";
    const std::string request = dir / "request.json";
    tool_runner::WriteArgsRequest(request, fields, params);
    return tool_runner::RunTool(tool_runner::ToolPath("straighten"), {"--args", request});
  }
  std::string Log(bool pForm) const {
    std::ifstream in(pForm ? dir / ("logs/" + fields.processCode + "_" + fields.stepId + ".log")
                           : dir / "logs/straighten.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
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

Matrix16 MatrixOf(const json& line) {
  Matrix16 m{};
  EXPECT_TRUE(line["data"]["matrixArray"].is_array()) << line.dump();
  if (line["data"]["matrixArray"].size() != 16) return m;
  for (int k = 0; k < 16; ++k) m[k] = line["data"]["matrixArray"][k].get<double>();
  return m;
}

// Extent of the placed mesh per axis, and its lowest z.
Eigen::Vector3d Extent(const Model& m, const Matrix16& matrix, double* lowest = nullptr) {
  const pose_fixtures::V3 placed = pose_fixtures::Transformed(m.V, matrix);
  if (lowest) *lowest = placed.col(2).minCoeff();
  return (placed.colwise().maxCoeff() - placed.colwise().minCoeff()).transpose();
}

// The rotation block of a successful result is orthonormal (the part's scale
// is 1) and its x, y translation is the part's own.
void ExpectRigidKeepingXY(const Matrix16& m) {
  for (int c = 0; c < 3; ++c) {
    EXPECT_NEAR(pose_fixtures::Column(m, c).norm(), 1.0, 1e-9);
    for (int d = c + 1; d < 3; ++d) EXPECT_NEAR(pose_fixtures::Column(m, c).dot(pose_fixtures::Column(m, d)), 0, 1e-9);
  }
  EXPECT_EQ(m[12], 5);
  EXPECT_EQ(m[13], 7);
  EXPECT_EQ(m[15], 1);
}

TEST_F(StraightenToolTest, PosturesWithoutAlgorithmReadNoMeshAndReportNull) {
  // Not a mesh at all: these postures must not read it.
  const std::string file = dir / "part.slm";
  std::ofstream(file) << "not a mesh";
  for (const unsigned posture : {1u, 3u, 4u}) {
    for (const bool pForm : {true, false}) {
      SCOPED_TRACE(std::to_string(posture) + (pForm ? " --p" : " --args"));
      const json line = SingleLine(pForm ? RunP(Dto(file, posture)) : RunArgs(Params(file, posture)));
      EXPECT_EQ(line["code"], 0) << line.dump();
      EXPECT_EQ(line["message"], "success");
      EXPECT_EQ(line["stepId"], "7");
      EXPECT_TRUE(line["data"]["matrixArray"].is_null());
      EXPECT_EQ(line["data"]["logPath"], pForm ? "P_7.log" : "straighten.log");
      EXPECT_FALSE(line["data"].contains("parseSegmentInfo"));
    }
  }
  EXPECT_EQ(tool_runner::ListFiles(dir / "out"), std::vector<std::string>{});
}

TEST_F(StraightenToolTest, MinimumHeightLaysTheUprightBoxDownOnTheFloor) {
  const Model box = pose_fixtures::Box({0, 0, 0}, {10, 10, 40});
  const std::string mesh = Write("part.stl", box);
  for (const bool pForm : {true, false}) {
    SCOPED_TRACE(pForm ? "--p" : "--args");
    const json line = SingleLine(pForm ? RunP(Dto(mesh, 2)) : RunArgs(Params(mesh, 2)));
    ASSERT_EQ(line["code"], 0) << line.dump();
    const Matrix16 m = MatrixOf(line);
    ExpectRigidKeepingXY(m);
    double lowest = 1;
    EXPECT_NEAR(Extent(box, m, &lowest).z(), 10.0, 1e-6);
    EXPECT_NEAR(lowest, 0.0, 1e-9);
    const std::string log = Log(pForm);
    EXPECT_NE(log.find("[Straighten] Ready to mininum height"), std::string::npos);
    EXPECT_NE(log.find("MFP: step 15, overhang 30, platform [194, 118, 150], weights [0, 0, 1, 0]"),
              std::string::npos);
    // No hull file beside the part: the search computes one.
    EXPECT_NE(log.find("[Straight] Model hull file [" + (dir / "part-hull.slm") + "] not exists"), std::string::npos);
  }
}

TEST_F(StraightenToolTest, MinimumSupportAreaTurnsTheTShapeToItsLeastOverhang) {
  const Model t = pose_fixtures::TShape();
  const json line = SingleLine(RunP(Dto(Write("t.stl", t), 7)));
  ASSERT_EQ(line["code"], 0) << line.dump();
  const Matrix16 m = MatrixOf(line);
  ExpectRigidKeepingXY(m);
  // Oracle: the support area of the six axis-aligned "up" directions; the
  // search grid holds all of them, so its choice can be no worse.
  const double chosen = pose_fixtures::SupportArea(pose_fixtures::Transformed(t.V, m), t.F, 48);
  const Eigen::AngleAxisd turns[6] = {
      {0, Eigen::Vector3d::UnitX()},        {M_PI / 2, Eigen::Vector3d::UnitX()}, {M_PI, Eigen::Vector3d::UnitX()},
      {-M_PI / 2, Eigen::Vector3d::UnitX()}, {M_PI / 2, Eigen::Vector3d::UnitY()}, {-M_PI / 2, Eigen::Vector3d::UnitY()}};
  double best = 1e300;
  for (const auto& turn : turns) {
    Matrix16 r = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    const Eigen::Matrix3d R = turn.toRotationMatrix();
    for (int c = 0; c < 3; ++c)
      for (int k = 0; k < 3; ++k) r[4 * c + k] = R(k, c);
    best = std::min(best, pose_fixtures::SupportArea(pose_fixtures::Transformed(t.V, r), t.F, 48));
  }
  EXPECT_LE(chosen, best + 1e-6);
  EXPECT_LT(chosen, pose_fixtures::SupportArea(t.V, t.F, 48));  // upright is worse
  EXPECT_NE(Log(true).find("weights [1, 0, 0, 0]"), std::string::npos);
  EXPECT_NE(Log(true).find("overhang 48"), std::string::npos);
}

TEST_F(StraightenToolTest, MinimumProjectionStandsThePlateOnItsShortEdge) {
  const Model plate = pose_fixtures::Box({0, 0, 0}, {40, 20, 2});
  const json line = SingleLine(RunP(Dto(Write("plate.stl", plate), 5)));
  ASSERT_EQ(line["code"], 0) << line.dump();
  const Matrix16 m = MatrixOf(line);
  ExpectRigidKeepingXY(m);
  double lowest = 1;
  EXPECT_NEAR(Extent(plate, m, &lowest).z(), 40.0, 1e-6);
  EXPECT_NEAR(lowest, 0.0, 1e-9);
  // Its silhouette is the 20 x 2 end (the footprint may be turned about z).
  std::vector<Eigen::Vector2d> footprint;
  for (Eigen::Index r = 0; r < plate.V.rows(); ++r)
    footprint.push_back(pose_fixtures::Apply(m, plate.V.row(r).transpose()).head<2>());
  EXPECT_NEAR(pose_fixtures::HullAreaPerimeter(footprint).first, 40.0, 1e-6);
}

TEST_F(StraightenToolTest, MultiFactorPostureHandsItsWeightsToTheSearch) {
  const Model plate = pose_fixtures::Box({0, 0, 0}, {40, 20, 2});
  const json line = SingleLine(RunArgs(Params(Write("plate.stl", plate), 9)));
  ASSERT_EQ(line["code"], 0) << line.dump();
  const Matrix16 m = MatrixOf(line);
  ExpectRigidKeepingXY(m);
  double lowest = 1;
  Extent(plate, m, &lowest);
  EXPECT_NEAR(lowest, 0.0, 1e-9);
  const std::string log = Log(false);
  EXPECT_NE(log.find("[Straighten] Ready to multi-factor straighten"), std::string::npos);
  EXPECT_NE(log.find("MFP: step 15, overhang 30, platform [194, 118, 150], weights [0.8, 0, 0.5, 0]"),
            std::string::npos);
}

TEST_F(StraightenToolTest, EveryFactorPostureSetsTheCrownDownOnTheFloor) {
  const std::string crown = std::string(RESIN_TEST_DATA_DIR) + "/sample_crown.stl";
  Model part;
  std::string extras;
  ASSERT_EQ(ModelConvert::ReadModel(crown, part.V, part.F, extras, true, false, true), 0);
  for (const unsigned posture : {2u, 5u, 7u, 8u, 9u}) {
    SCOPED_TRACE(posture);
    const json line = SingleLine(RunP(Dto(crown, posture)));
    ASSERT_EQ(line["code"], 0) << line.dump();
    const Matrix16 m = MatrixOf(line);
    ExpectRigidKeepingXY(m);
    double lowest = 1;
    Extent(part, m, &lowest);
    EXPECT_NEAR(lowest, 0.0, 1e-9);
  }
}

TEST_F(StraightenToolTest, PlatformMarginsDecideWhetherAnyPoseFits) {
  // A 40 x 10 x 10 bar fits only lying along x (or y) on a platform whose
  // usable size (x - 6, y - 2, z) is exactly its own.
  const std::string mesh = Write("bar.stl", pose_fixtures::Box({0, 0, 0}, {10, 10, 40}));
  struct Case {
    std::array<double, 3> platform;
    int code;
  };
  // A platform without usable size would switch the fit test off and let a
  // pose through that does not fit: such a request is refused.
  const double nan = std::nan("");
  const Case cases[] = {{{46, 12, 10}, 0},          {{45.9, 12, 10}, 40005002}, {{200, 120, 9.99}, 40005002},
                        {{16, 42, 10}, 0},          {{0, 0, 0}, 41020004},      {{6, 120, 150}, 41020004},
                        {{200, 2, 150}, 41020004},  {{200, 120, 0}, 41020004},  {{nan, 120, 150}, 41020004},
                        {{200, 120, nan}, 41020004}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.platform[0]) + " " + std::to_string(c.platform[1]) + " " +
                 std::to_string(c.platform[2]));
    const json line = SingleLine(RunP(Dto(mesh, 2, c.platform)));
    EXPECT_EQ(line["code"], c.code) << line.dump();
    if (c.code == 40005002) {
      EXPECT_EQ(line["message"], "straighten all pose out bound");
    }
  }
}

TEST_F(StraightenToolTest, HullBesideThePartIsFoundThroughDottedFolders) {
  std::filesystem::create_directories(dir / "lot.2.b");
  const Model box = pose_fixtures::Box({0, 0, 0}, {10, 10, 40});
  const std::string mesh = Write("lot.2.b/part.stl", box);
  const std::string hull = dir / "lot.2.b/part-hull.slm";

  ASSERT_EQ(SingleLine(RunP(Dto(mesh, 2)))["code"], 0);
  EXPECT_NE(Log(true).find("[Straight] Model hull file [" + hull + "] not exists"), std::string::npos);

  Write("lot.2.b/part-hull.slm", box);
  const json line = SingleLine(RunP(Dto(mesh, 2)));
  ASSERT_EQ(line["code"], 0);
  EXPECT_EQ(Log(true).find("not exists"), std::string::npos);
  EXPECT_EQ(Log(true).find("MFP: compute convex_hull"), std::string::npos);  // the file's hull was used
  EXPECT_NEAR(Extent(box, MatrixOf(line)).z(), 10.0, 1e-6);
}

TEST_F(StraightenToolTest, HullCentredOnTheBoxIsTakenInTheMeshFrame) {
  // A "T" far from the origin, with its hull written centred on its box (as
  // convert writes it), in the mesh's frame, or belonging to another part.
  // Support volume depends on the lowest point, which a hull in the wrong
  // frame moves; every run must agree with the one that computes the hull.
  Model part = pose_fixtures::TShape();
  part.V.rowwise() += Eigen::RowVector3d(30, -20, 15);
  const std::string mesh = Write("t.slm", part);
  const json computed = SingleLine(RunP(Dto(mesh, 8)));
  ASSERT_EQ(computed["code"], 0) << computed.dump();
  const Matrix16 expected = MatrixOf(computed);

  Model centred = part;
  const Eigen::RowVector3d centre = (part.V.colwise().maxCoeff() + part.V.colwise().minCoeff()) / 2.0;
  centred.V.rowwise() -= centre;
  Model other = pose_fixtures::Box({0, 0, 0}, {5, 5, 5});
  const std::pair<const char*, Model> hulls[] = {{"centred", centred}, {"mesh frame", part}, {"another part", other}};
  for (const auto& [name, hull] : hulls) {
    SCOPED_TRACE(name);
    Write("t-hull.slm", hull);
    const json line = SingleLine(RunP(Dto(mesh, 8)));
    ASSERT_EQ(line["code"], 0) << line.dump();
    const Matrix16 m = MatrixOf(line);
    for (int k = 0; k < 16; ++k) EXPECT_NEAR(m[k], expected[k], 1e-6) << k;
  }
}

TEST_F(StraightenToolTest, FailuresEndWithOneMappedLine) {
  const std::string box = Write("part.slm", pose_fixtures::Box({0, 0, 0}, {10, 10, 40}));
  Model line3;
  line3.V.resize(4, 3);
  line3.V << 0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3;
  line3.F.resize(2, 3);
  line3.F << 0, 1, 2, 1, 2, 3;
  const std::string collinear = Write("line.stl", line3);
  // No volume: a flat square.
  Model square;
  square.V.resize(4, 3);
  square.V << 0, 0, 0, 10, 0, 0, 10, 10, 0, 0, 10, 0;
  square.F.resize(2, 3);
  square.F << 0, 1, 2, 0, 2, 3;
  const std::string flat = Write("flat.stl", square);
  // Inside out, and open (the top face's two triangles gone).
  Model inverted = pose_fixtures::Box({0, 0, 0}, {10, 10, 40});
  inverted.F.col(1).swap(inverted.F.col(2));
  const std::string insideOut = Write("inverted.slm", inverted);
  Model open = pose_fixtures::Box({0, 0, 0}, {10, 10, 40});
  ModelConvert::FaceMatrix sides(10, 3);
  sides << open.F.topRows(2), open.F.bottomRows(8);
  open.F = sides;
  const std::string opened = Write("open.slm", open);
  struct Case {
    std::string name;
    std::string mesh;
    unsigned posture;
    int code;
    std::string message;
  };
  const Case cases[] = {
      {"missing mesh, posture 1", dir / "none.slm", 1, 41020009, "Error when handling input or output stream"},
      {"missing mesh, posture 2", dir / "none.slm", 2, 41020009, "Error when handling input or output stream"},
      {"posture 0", box, 0, 40005002, "straighten all pose out bound"},
      {"posture 10", box, 10, 40005002, "straighten all pose out bound"},
      {"head model", box, 6, 41005003, "straighten throught bjd head not found"},
      {"points on one line", collinear, 2, 40012002, "Empty or bad model"},
      {"flat square, posture 2", flat, 2, 40012002, "Empty or bad model"},
      {"flat square, posture 8", flat, 8, 40012002, "Empty or bad model"},
      {"inside out, posture 9", insideOut, 9, 40012002, "Empty or bad model"},
      {"inside out, posture 7", insideOut, 7, 40012002, "Empty or bad model"},
      {"open, posture 9", opened, 9, 40012002, "Empty or bad model"},
      {"open, posture 2", opened, 2, 40012002, "Empty or bad model"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The "--p" reader refuses a part file that does not exist (-201); the
    // "--args" reader leaves that to the posture engine (-2).
    const json line = SingleLine(RunArgs(Params(c.mesh, c.posture)));
    EXPECT_EQ(line["code"], c.code) << line.dump();
    EXPECT_EQ(line["message"], c.message);
    EXPECT_EQ(line["stepId"], "7");
    EXPECT_FALSE(line.contains("data"));
    if (c.mesh == insideOut || c.mesh == opened) {
      EXPECT_NE(Log(false).find("input is not a closed, consistently oriented solid"), std::string::npos);
    }
    if (c.posture == 10) {
      const std::string log = Log(false);
      const auto ready = log.find("[Straighten] Ready to 10");
      const auto error = log.find("posture type [10] error");
      const auto done = log.find("[Straighten] Straightened model by 10");
      EXPECT_NE(ready, std::string::npos);
      EXPECT_LT(ready, error);
      EXPECT_LT(error, done);
      EXPECT_NE(done, std::string::npos);
    }
  }
}

TEST_F(StraightenToolTest, MalformedRequestsAreRefused) {
  const std::string box = Write("part.slm", pose_fixtures::Box({0, 0, 0}, {10, 10, 40}));
  // Modes differing in case or dashes.
  for (const std::string mode : {"--P", "-p", "--args "}) {
    const json line = SingleLine(RunP(Dto(box, 2), mode));
    EXPECT_EQ(line["code"], 41020004) << mode;
  }
  // processCode or stepId that would leave the output folder.
  fields.processCode = "../evil";
  EXPECT_EQ(SingleLine(RunP(Dto(box, 2)))["code"], 41020004);
  EXPECT_EQ(SingleLine(RunArgs(Params(box, 2)))["code"], 41020004);
  fields.processCode = "P";
  fields.stepId = "a/b";
  EXPECT_EQ(SingleLine(RunP(Dto(box, 2)))["code"], 41020004);
  fields.stepId = "7";
  // JSON keys: the message's platform names, a missing flag, a wrong type.
  json renamed = Params(box, 2);
  renamed.erase("platformX");
  renamed["platformSizeX"] = 200;
  json noFlag = Params(box, 2);
  noFlag.erase("generateFile");
  json mistyped = Params(box, 2);
  mistyped["modelPostrue"] = "2";
  for (const json& params : {renamed, noFlag, mistyped}) {
    const json line = SingleLine(RunArgs(params));
    EXPECT_EQ(line["code"], 41020004) << params.dump();
  }
  // A "--p" request whose params hold another message.
  PreCommon other;
  EXPECT_EQ(SingleLine(RunP(other))["code"], 41020004);
  // A missing part file is refused by the "--p" reader.
  EXPECT_EQ(SingleLine(RunP(Dto(dir / "none.slm", 1)))["code"], 41020004);
}

// A number field that is not finite is refused by the intake in the "--p"
// form too, naming the field in the log, before any mesh is read.
TEST_F(StraightenToolTest, NonFiniteNumberFieldsAreRefusedByTheIntake) {
  const std::string box = Write("part.slm", pose_fixtures::Box({0, 0, 0}, {10, 10, 40}));
  const double nan = std::nan(""), inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* field;
    std::function<void(StraightenDto&, double)> set;
  };
  const Case cases[] = {
      {"precisionXY", [](StraightenDto& d, double v) { d.set_precisionxy(v); }},
      {"platformSizeX", [](StraightenDto& d, double v) { d.set_platformsizex(v); }},
      {"platformSizeY", [](StraightenDto& d, double v) { d.set_platformsizey(v); }},
      {"platformSizeZ", [](StraightenDto& d, double v) { d.set_platformsizez(v); }},
  };
  for (const Case& c : cases) {
    for (double value : {nan, inf}) {
      SCOPED_TRACE(std::string(c.field) + " " + std::to_string(value));
      StraightenDto dto = Dto(box, 2);
      c.set(dto, value);
      const json line = SingleLine(RunP(dto));
      EXPECT_EQ(line["code"], 41020004) << line.dump();
      const std::string log = Log(true);
      EXPECT_NE(log.find(std::string(c.field) + " is not a finite number"), std::string::npos) << log;
      EXPECT_EQ(log.find("Ready to"), std::string::npos);
    }
  }
}

// The generated hollow head (tilted flat cut at the back of the top, neck and
// eye openings) as a part file.
Model HeadModel(const head_fixtures::Mesh& mesh) {
  Model m;
  EXPECT_EQ(ModelConvert::SurfaceMeshToVF(mesh, m.V, m.F), 0);
  return m;
}

TEST_F(StraightenToolTest, HeadModelStandsUprightFacingForwardAndListsItsNoSupportFaces) {
  const Model generated = HeadModel(head_fixtures::CachedHollowHead());
  const std::string file = Write("head.stl", generated);
  // The positions as the tool reads them (the file keeps floats).
  Model head;
  std::string extras;
  ASSERT_EQ(ModelConvert::ReadModel(file, head.V, head.F, extras, true, false, true), 0);
  const head_fixtures::HeadLayout layout;

  // "--p" with segment parsing on (its default).
  const json line = SingleLine(RunP(Dto(file, 6)));
  ASSERT_EQ(line["code"], 0) << line.dump();
  const Matrix16 m = MatrixOf(line);
  ExpectRigidKeepingXY(m);
  EXPECT_NEAR(pose_fixtures::Column(m, 0).cross(pose_fixtures::Column(m, 1)).dot(pose_fixtures::Column(m, 2)), 1,
              1e-9);
  double lowest = 1;
  Extent(head, m, &lowest);
  EXPECT_NEAR(lowest, 0, 1e-9);
  auto turned = [&](const head_fixtures::Vector& d) -> Eigen::Vector3d {
    return pose_fixtures::Apply(m, {d.x(), d.y(), d.z()}) - pose_fixtures::Apply(m, {0, 0, 0});
  };
  EXPECT_LT(turned(layout.neck).z(), -0.8);
  EXPECT_GT(turned(layout.eyeLeft).y(), 0.5);
  EXPECT_GT(turned(layout.eyeRight).y(), 0.5);

  const std::string faceFile = fields.processCode + "-" + fields.stepId + "-no_support_face_index.json";
  EXPECT_EQ(line["data"]["parseSegmentInfo"], faceFile);
  const std::filesystem::path facePath = std::filesystem::path(dir / "out") / faceFile;
  std::ifstream in(facePath);
  ASSERT_TRUE(in.good());
  const json faces = json::parse(in)["faces"];
  ASSERT_TRUE(faces.is_array());
  EXPECT_GT(faces.size(), 100u);
  for (const auto& f : faces) {
    ASSERT_GE(f.get<int>(), 0);
    ASSERT_LT(f.get<int>(), generated.F.rows());  // one source face per triangle of the file
  }

  // "--args" gives the same matrix, number for number.
  const json args = SingleLine(RunArgs(Params(file, 6)));
  ASSERT_EQ(args["code"], 0) << args.dump();
  EXPECT_EQ(args["data"]["matrixArray"], line["data"]["matrixArray"]);

  // Segment parsing off and a part scaled by 2: no face file, twice the columns.
  std::filesystem::remove(facePath);
  StraightenDto scaled = Dto(file, 6, {200, 120, 150}, {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 5, 7, 3, 1});
  scaled.set_bparsesegment(false);
  const json plain = SingleLine(RunP(scaled));
  ASSERT_EQ(plain["code"], 0) << plain.dump();
  EXPECT_FALSE(plain["data"].contains("parseSegmentInfo"));
  EXPECT_FALSE(std::filesystem::exists(facePath));
  const Matrix16 twice = MatrixOf(plain);
  for (int k = 0; k < 12; ++k) EXPECT_NEAR(twice[k], 2 * m[k], 1e-9) << k;
  EXPECT_EQ(twice[12], 5);
  EXPECT_EQ(twice[13], 7);
  Extent(head, twice, &lowest);
  EXPECT_NEAR(lowest, 0, 1e-9);
}

TEST_F(StraightenToolTest, HeadModelFailures) {
  // A closed sphere shows no opening from inside.
  const std::string sphere = Write("sphere.stl", HeadModel(head_fixtures::Sphere(10, 3)));
  const json closed = SingleLine(RunP(Dto(sphere, 6)));
  EXPECT_EQ(closed["code"], 41005003) << closed.dump();
  EXPECT_EQ(closed["message"], "straighten throught bjd head not found");
  EXPECT_FALSE(closed.contains("data"));

  // A part without a matrix gives no scale columns and no x, y position.
  StraightenDto bare = Dto(sphere, 6);
  bare.mutable_partinfo()->clear_adaptmatrix4();
  const json noMatrix = SingleLine(RunP(bare));
  EXPECT_NE(noMatrix["code"], 0);
  EXPECT_EQ(noMatrix["message"], "Illegal model matrix") << noMatrix.dump();
}

}  // namespace
