// The mirrorcopy tool end to end, through "--p" and "--args".

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "core/io/model_convert.h"
#include "modelCopyDto.pb.h"
#include "mesh_result_checks.h"
#include "tool_runner.h"

namespace {

using nlohmann::json;
using tool_runner::RequestFields;
using tool_runner::TempDir;
using tool_checks::Mesh;
using tool_checks::Read;
using tool_checks::SignedVolume;
using tool_checks::SingleLine;

// One entry of the request's part list, kept independent of the form so that `Run` can send the
// same parts either way. A placement is 16 values, row by row, with the translation in the last
// row.
struct Part {
  std::string path;
  std::string modelType;
  std::vector<double> matrix;  // empty: no placement
};

// Appends the box [lo, hi] with outward faces to `m`.
void AppendBox(Mesh& m, const Eigen::RowVector3d& lo, const Eigen::RowVector3d& hi) {
  // The old row count is taken before the resize, because the new corners start there and the new
  // faces are shifted by it.
  const Eigen::Index base = m.V.rows();
  m.V.conservativeResize(base + 8, 3);
  // The bits of `i` choose the corner: bit 0 for x, bit 1 for y, bit 2 for z. Corner 5 (binary
  // 101) is thus (hi x, lo y, hi z).
  for (int i = 0; i < 8; ++i)
    m.V.row(base + i) << ((i & 1) ? hi(0) : lo(0)), ((i & 2) ? hi(1) : lo(1)), ((i & 4) ? hi(2) : lo(2));
  ModelConvert::FaceMatrix F(12, 3);
  // The winding is outward only while `lo` is below `hi` on every axis. Face 0, 2, 1 lies on the
  // low z side, and its normal points to -z.
  F << 0, 2, 1, 1, 2, 3, 4, 5, 6, 5, 7, 6, 0, 1, 4, 1, 5, 4, 2, 6, 3, 3, 6, 7, 0, 4, 2, 2, 4, 6, 1, 3, 5, 3, 7, 5;
  const Eigen::Index faces = m.F.rows();
  m.F.conservativeResize(faces + 12, 3);
  // For a second box `base` is 8, so face 0, 2, 1 is stored as 8, 10, 9.
  m.F.bottomRows(12) = F.array() + static_cast<int>(base);
}

// Gives each test its own directory with a sample box, and one `Run` for both request forms.
// Output goes to the same folder every time, so a test that repeats successful runs calls
// `ClearOut` between them.
class MirrorCopyToolTest : public ::testing::Test {
 protected:
  // The sample box measures 1 x 2 x 3, which is where the volume of 6 in the tests comes from. A
  // failed write stops the test before its body runs.
  void SetUp() override {
    for (const char* d : {"out", "logs"}) std::filesystem::create_directory(dir / d);
    fields.path = dir / "out";
    Mesh box;
    AppendBox(box, {0, 0, 0}, {1, 2, 3});
    ASSERT_EQ(ModelConvert::WriteModel(boxFile, box.V, box.F, "", false, 6, 22, true), 0);
  }
  // Writes the request, runs the tool and returns its one printed line as JSON. `SingleLine` also
  // expects exit status 0, so a refused request must still exit normally and report its failure
  // through "code".
  json Run(bool pForm, const std::vector<Part>& parts, std::optional<int> axis) {
    if (pForm) {
      ModelCopyDto dto;
      for (const Part& p : parts) {
        auto* part = dto.add_partinfolist();
        part->set_partname("part");
        part->set_infilepath(p.path);
        part->set_modeltype(p.modelType);
        for (double v : p.matrix) part->add_adaptmatrix4(v);
      }
      // This form sends a missing axis as 0, so only the "--args" form can test a request without
      // one.
      dto.set_axis(axis.value_or(0));
      dto.set_outputpartpath(dir / "out");
      // Here the log path is a directory and the tests look for P_7.log inside it; the other form
      // names the log file itself. `fields` is shared, so each run sets the path again.
      fields.logPath = dir / "logs";
      const std::string file = dir / "request.txt";
      tool_runner::WritePRequest(file, tool_runner::MakePreCommon(fields, dto));
      return SingleLine(tool_runner::RunTool(tool_runner::ToolPath("mirrorcopy"), {"--p", file}));
    }
    json list = json::array();
    for (const Part& p : parts) {
      json part = {{"partName", "part"}, {"inFilePath", p.path}, {"modelType", p.modelType}};
      // A part without a placement omits the key altogether instead of sending an empty array.
      if (!p.matrix.empty()) part["adaptMatrix4"] = p.matrix;
      list.push_back(part);
    }
    json params = {{"partInfoList", list}, {"outputPartPath", dir / "out/"}};
    if (axis) params["axis"] = *axis;
    fields.logPath = dir / "logs/copy.log";
    const std::string file = dir / "request.json";
    tool_runner::WriteArgsRequest(file, fields, params);
    return SingleLine(tool_runner::RunTool(tool_runner::ToolPath("mirrorcopy"), {"--args", file}));
  }
  // Leftover files would break the exact file lists, or let an old copy pass for a new one. The
  // folder itself is made again because `remove_all` deletes it too.
  void ClearOut() {
    std::filesystem::remove_all(dir / "out");
    std::filesystem::create_directory(dir / "out");
  }

  // Must stay ahead of `boxFile`: members are initialised in declaration order, and that path is
  // built from `dir`.
  TempDir dir;
  RequestFields fields;
  const std::string boxFile = dir / "box.slm";
};

TEST_F(MirrorCopyToolTest, TurnedAndScaledBoxOnEveryAxis) {
  // Rows are the images of the axes: x -> 2y, y -> -2x, z -> 2z; the
  // translation (100, 100, 100) is never applied. The box [0,1]x[0,2]x[0,3]
  // becomes [-4,0]x[0,2]x[0,6] before the mirror.
  const std::vector<double> turn = {0, 2, 0, 0, -2, 0, 0, 0, 0, 0, 2, 0, 100, 100, 100, 1};
  const Eigen::RowVector3d lo(-4, 0, 0), hi(0, 2, 6);
  for (const bool pForm : {true, false}) {
    for (int axis = 0; axis < 3; ++axis) {
      SCOPED_TRACE(std::string(pForm ? "--p" : "--args") + " axis " + std::to_string(axis));
      const json line = Run(pForm, {{boxFile, "model", turn}}, axis);
      ASSERT_EQ(line["code"], 0) << line.dump();
      const json& data = line["data"];
      EXPECT_EQ(data["logPath"], pForm ? "P_7.log" : "copy.log");
      EXPECT_EQ(data["outFileList"], (json{{"model", "P-7-model.slm"}}));
      EXPECT_NEAR(data["modelAttrDto"]["length"].get<double>(), 4, 1e-3);
      EXPECT_NEAR(data["modelAttrDto"]["width"].get<double>(), 2, 1e-3);
      EXPECT_NEAR(data["modelAttrDto"]["height"].get<double>(), 6, 1e-3);
      // 4 x 2 x 6 = 48, which is also the box's own 6 times 2 cubed for the doubled scale.
      EXPECT_NEAR(data["modelAttrDto"]["totalVolume"].get<double>(), 48, 1e-2);
      EXPECT_EQ(tool_runner::ListFiles(dir / "out"), std::vector<std::string>{"P-7-model.slm"});

      const Mesh copy = Read(dir / "out/P-7-model.slm");
      // A mirror reverses handedness, so faces copied with their corner order unchanged would give
      // -48 here.
      EXPECT_NEAR(SignedVolume(copy), 48, 1e-2);  // positive: still outward
      Eigen::RowVector3d expectLo = lo, expectHi = hi;
      // Mirroring negates the interval and swaps its ends: on axis 0, [-4, 0] becomes [0, 4]. The
      // other two axes keep their bounds.
      expectLo(axis) = -hi(axis);
      expectHi(axis) = -lo(axis);
      EXPECT_LT((copy.V.colwise().minCoeff() - expectLo).cwiseAbs().maxCoeff(), 1e-3);
      EXPECT_LT((copy.V.colwise().maxCoeff() - expectHi).cwiseAbs().maxCoeff(), 1e-3);
      ClearOut();
    }
  }
}

TEST_F(MirrorCopyToolTest, GroupFileIsWrittenBackAsAGroup) {
  // Two boxes of different sizes: the copy keeps "To_vec" as stored and counts
  // "start_faces" afresh from the mirrored parts.
  Mesh group;
  // The volumes are 1 and 2, 3 in total, and x runs from 1 to 5, which gives the length of 4. At
  // 12 faces a box, the second part starts at face 12.
  AppendBox(group, {1, 0, 0}, {2, 1, 1});
  AppendBox(group, {3, 0, 0}, {5, 1, 1});
  // The last rows hold the centres of the unmirrored boxes, so the comparison below would notice
  // if the tool mirrored these matrices along with the vertices.
  const json toVec = {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1.5, 0.5, 0.5, 1},
                      {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 4, 0.5, 0.5, 1}};
  const std::string extras = json{{"To_vec", toVec}, {"start_faces", {0, 12}}}.dump();
  const std::string groupFile = dir / "group.slm";
  ASSERT_EQ(ModelConvert::WriteModel(groupFile, group.V, group.F, extras, false, 0, 22, true), 0);

  for (const bool pForm : {true, false}) {
    SCOPED_TRACE(pForm ? "--p" : "--args");
    const json line = Run(pForm, {{groupFile, "model", {}}}, 0);
    ASSERT_EQ(line["code"], 0) << line.dump();
    EXPECT_NEAR(line["data"]["modelAttrDto"]["totalVolume"].get<double>(), 3, 1e-2);
    EXPECT_NEAR(line["data"]["modelAttrDto"]["length"].get<double>(), 4, 1e-3);
    const Mesh copy = Read(dir / "out/P-7-model.slm");
    EXPECT_NEAR(SignedVolume(copy), 3, 1e-2);
    // Axis 0 turns the group's x range [1, 5] into [-5, -1].
    EXPECT_NEAR(copy.V.col(0).minCoeff(), -5, 1e-3);
    EXPECT_NEAR(copy.V.col(0).maxCoeff(), -1, 1e-3);
    const json data = json::parse(copy.extras);
    EXPECT_EQ(data["To_vec"], toVec);
    EXPECT_EQ(data["start_faces"], json::array({0, 12}));
    ClearOut();
  }
}

TEST_F(MirrorCopyToolTest, HullPartsAndOneModelGroups) {
  // A group file of one model is written as a plain mesh.
  Mesh one;
  AppendBox(one, {0, 0, 0}, {1, 1, 1});
  const std::string single = dir / "single.slm";
  const std::string extras = json{{"To_vec", {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}}}, {"start_faces", {0}}}.dump();
  ASSERT_EQ(ModelConvert::WriteModel(single, one.V, one.F, extras, false, 0, 22, true), 0);

  const json hullOnly = Run(false, {{boxFile, "hull", {}}}, 1);
  ASSERT_EQ(hullOnly["code"], 0) << hullOnly.dump();
  // The output list is keyed by model type, so a run with only a hull has no "model" entry, and
  // its attributes are null.
  EXPECT_EQ(hullOnly["data"]["outFileList"], (json{{"hull", "P-7-hull.slm"}}));
  EXPECT_TRUE(hullOnly["data"]["modelAttrDto"].is_null());
  EXPECT_NEAR(SignedVolume(Read(dir / "out/P-7-hull.slm")), 6, 1e-2);

  // Without a placement the part is mirrored as it is, not collapsed.
  const json both = Run(false, {{single, "model", {}}, {boxFile, "hull", {}}}, 2);
  ASSERT_EQ(both["code"], 0) << both.dump();
  EXPECT_EQ(both["data"]["outFileList"].size(), 2u);
  EXPECT_NEAR(both["data"]["modelAttrDto"]["totalVolume"].get<double>(), 1, 1e-2);  // the model's, not the hull's
  const Mesh copy = Read(dir / "out/P-7-model.slm");
  EXPECT_EQ(copy.extras.find("To_vec"), std::string::npos);
  EXPECT_NEAR(SignedVolume(copy), 1, 1e-2);
  // The unit box's z range [0, 1] becomes [-1, 0]; a part flattened by an all-zero placement would
  // have its minimum at 0.
  EXPECT_NEAR(copy.V.col(2).minCoeff(), -1, 1e-3);
}

// Runs a table of requests and checks the code, the data, the step id and the output folder of
// each. The empty part list is the one entry that succeeds, and it too must write nothing.
TEST_F(MirrorCopyToolTest, Failures) {
  const std::string garbage = dir / "garbage.slm";
  // The temporary stream is closed at the end of this statement, so the text is on disk before a
  // run reads it.
  std::ofstream(garbage) << "not a mesh at all";
  struct Case {
    // More than a label: names that start with "axis" are handled differently in the step id check
    // below.
    const char* what;
    bool pForm;
    std::vector<Part> parts;
    std::optional<int> axis;
    int code;             // printed code
    std::string message;  // checked when not empty
  };
  const Case cases[] = {
      {"axis -1", false, {{boxFile, "model", {}}}, -1, 41020004, "axis error, can be only in [0, 2]"},
      {"axis 3", true, {{boxFile, "model", {}}}, 3, 41020004, "axis error, can be only in [0, 2]"},
      {"no parts", false, {}, 0, 0, "success"},
      {"no axis", false, {{boxFile, "model", {}}}, std::nullopt, 41020004, "Illegal input parameters"},
      {"missing input, --args", false, {{dir / "none.slm", "model", {}}}, 0, 41020009,
       "Error when handling input or output stream"},
      // A run writes all its copies or none: the good first part leaves no copy.
      {"good part then a missing one", false, {{boxFile, "model", {}}, {dir / "none.slm", "support", {}}}, 0,
       41020009, ""},
      {"good part then an undecodable one", false, {{boxFile, "model", {}}, {garbage, "support", {}}}, 0, 40012002,
       ""},
      {"missing input, --p", true, {{dir / "none.slm", "model", {}}}, 0, 41020004, ""},
      {"one model type twice", false, {{boxFile, "model", {}}, {boxFile, "model", {}}}, 0, 41020004, ""},
      {"undecodable input", false, {{garbage, "model", {}}}, 0, 40012002, ""},
      {"flattening placement", false, {{boxFile, "model", {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}}}, 0,
       41020004, "Illegal input parameters"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const json line = Run(c.pForm, c.parts, c.axis);
    EXPECT_EQ(line["code"], c.code) << line.dump();
    if (!c.message.empty()) {
      EXPECT_EQ(line["message"], c.message);
    }
    if (c.code == 0) {
      // With no parts the run still succeeds, and its data keeps all three keys, two of them null.
      EXPECT_EQ(line["data"], (json{{"logPath", "copy.log"}, {"modelAttrDto", nullptr}, {"outFileList", nullptr}}));
    } else {
      EXPECT_FALSE(line.contains("data")) << line.dump();
    }
    // Intake refusals carry no step id; the axis is checked by the run.
    const bool refusedAtIntake = c.code == 41020004 && std::string(c.what).rfind("axis", 0) != 0;
    // "axis 3" shares its code with the intake refusals, but its name exempts it, so a step id is
    // expected. "missing input, --p" has the same code and no exemption, so none is expected. "no
    // axis" expects none because its axis is empty.
    EXPECT_EQ(line.contains("stepId"), c.axis.has_value() && !refusedAtIntake) << line.dump();
    // No case may leave a file, so the loop needs no `ClearOut`; a stray copy would also fail the
    // cases after it.
    EXPECT_TRUE(tool_runner::ListFiles(dir / "out").empty());
  }
}

TEST_F(MirrorCopyToolTest, TheCodecsRefusalAndItsCauseAreLogged) {
  // A box from 0 to 3e38 lies beyond the readers' bound on coordinates: the
  // reader refuses it, and the log says so with the cause, not only the
  // code's description.
  const std::string far = dir / "far.obj";
  {
    // The inner scope closes the stream, so the file is complete before the first run.
    std::ofstream obj(far);
    // Corners follow the same bit order as in `AppendBox`, and the faces below are its list plus
    // one, since OBJ counts vertices from 1: 0, 2, 1 becomes "1 3 2". 3e38 is still finite in
    // single precision, so the size of the coordinates is what gets tested, not an infinity.
    for (int i = 0; i < 8; ++i) obj << "v " << (i & 1 ? 3e38 : 0) << ' ' << (i & 2 ? 3e38 : 0) << ' ' << (i & 4 ? 3e38 : 0) << '\n';
    for (const char* f : {"1 3 2", "2 3 4", "5 6 7", "6 8 7", "1 2 5", "2 6 5", "3 7 4", "4 7 8", "1 5 3", "3 5 7",
                          "2 4 6", "4 8 6"})
      obj << "f " << f << '\n';
  }
  for (const bool pForm : {true, false}) {
    SCOPED_TRACE(pForm ? "--p" : "--args");
    const json line = Run(pForm, {{far, "model", {}}}, 0);
    EXPECT_EQ(line["code"], 40012002) << line.dump();
    std::ifstream in(dir / (pForm ? "logs/P_7.log" : "logs/copy.log"));
    // The parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The search starts at " lies beyond", so the wording ahead of it in the log is left open.
    EXPECT_NE(log.find(" lies beyond 1000000000000 (the bound on every reader's placed coordinates); the file is "
                       "not read|7|"),
              std::string::npos)
        << log;
    EXPECT_TRUE(tool_runner::ListFiles(dir / "out").empty());
  }
}

}  // namespace
