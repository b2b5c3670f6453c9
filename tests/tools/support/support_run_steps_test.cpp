// Steps of the support run on real files: placing the parts (with a rebuild's
// anchor points and edits), the shell step and the result mesh writer.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/io/model_convert.h"
#include "core/mesh/primitive_shapes.h"
#include "framework/file_utils.h"
#include "tools/support/ops/scaffold_support.h"
#include "tools/support/ops/support_point_files.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using V3 = core::_Vector3<double>;

// Builds a pure translation in the row-vector layout: the offset sits in the last row, which
// becomes elements 12 to 14 once the rows are flattened as 4 * r + c. Lift(10, 0, 5) takes the
// corner (4, 4, 4) to (14, 4, 9).
params::MatrixRows Lift(double x, double y, double z) {
  return {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {x, y, z, 1}};
}

// Gives each test its own ScaffoldSupport and a 4 mm box in a real file. The tests call single
// steps directly, so they must set by hand whatever state the step reads, such as lastMatrix,
// supportMeshes or modelBoxMin. Results come back through the members of `support`, through
// `placed` and `combined`, and as files in dir/out.
class RunSteps : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's files.
    // Tests within one process reuse the name, which works because TearDown removes the whole
    // tree.
    dir = fs::temp_directory_path() / ("support_steps_" + std::to_string(::getpid()));
    fs::create_directories(dir / "out");
    box = (dir / "box.slm").string();
    core::Mesh mesh;
    core::MakeBoxMesh(core::BoundingBox(V3(0, 0, 0), V3(4, 4, 4)), mesh);
    // A fatal failure here makes gtest skip the test body, while TearDown still runs and removes
    // the directory.
    ASSERT_TRUE(core::GLBFileHandler().Write(Utf8ToWide(box), mesh));

    support.request = std::make_shared<params::CommonParam<params::support::MeshScaffoldSupportParams>>();
    // The code and the step id form the stem of the written names: "P" and "7" give P-7.slm,
    // P-7-base.slm and P-7-shell.slm.
    support.request->processCode = "P";
    support.request->stepId = "7";
    support.request->path = (dir / "out").string();
    support.params = std::make_shared<params::support::MeshScaffoldSupportParams>();
    support.params->scaffoldParam = std::make_shared<params::support::ScaffoldParam>();
    support.params->scaffoldParam->BaseHeight = 1.5;
    support.params->shellsParameter = std::make_shared<params::shells::ShellsParameter>();
    support.params->shellsParameter->shape = std::make_shared<params::shells::ArchParams>();
    support.params->platformSize = {120, 68, 150};
    // Millimetres divided by these sizes give the voxel coordinates of an anchor, so the same 5 mm
    // counts 50 voxels in x but 100 in z.
    support.voxelSize = {0.1, 0.1, 0.05};
  }
  void TearDown() override { fs::remove_all(dir); }

  // Appends a part that reads the shared box file. The returned pointer and the list entry are the
  // same object, so fields set after the call still reach PlaceParts. The order of the calls is
  // the order of the per-part results.
  std::shared_ptr<params::PartInfo> Part(const params::MatrixRows& matrix) {
    auto part = std::make_shared<params::PartInfo>();
    part->inFilePath = box;
    part->adaptMatrix4 = matrix;
    support.params->partInfoList.push_back(part);
    return part;
  }
  // The temporary stream is closed at the end of the statement, so the text is on disk before the
  // next step reads it. Writing to the same path again replaces the old content.
  void WriteFile(const std::string& path, const std::string& text) { std::ofstream(path) << text; }
  // Sorted because a directory is iterated in no specified order. It throws if dir/out does not
  // exist.
  std::vector<std::string> Files() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir / "out")) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  // Returns the user data stored in a written model. A failed read is only recorded with EXPECT,
  // since the ASSERT macros cannot be used in a function that returns a value.
  std::string Extras(const std::string& path) {
    ModelConvert::VertexMatrix V;
    ModelConvert::FaceMatrix F;
    std::string extras;
    EXPECT_EQ(ModelConvert::ReadModel(path, V, F, extras, false, false, true), 0) << path;
    return extras;
  }

  fs::path dir;
  std::string box;
  ScaffoldSupport support;
  std::vector<core::Mesh> placed;
  core::Mesh combined;
};

// An earlier run placed the box 5 mm up; the user has since moved it 10 mm in
// x and edited the supports: the stored anchors come back in the earlier
// placement, the deletions match within 1e-6, the additions become anchors.
TEST_F(RunSteps, RebuildAppliesTheEditsInTheEarlierPlacement) {
  // Only the stem of the earlier run's files: the steps append ".matrix.json" and ".anchor.txt" to
  // the full name, and the model E-1.slm itself is never created here.
  const std::string earlier = (dir / "E-1.slm").string();
  WriteFile(earlier + ".matrix.json", json{{"adaptMatrix4", Lift(0, 0, 5)}}.dump());
  json anchors = json::array();
  for (const V3& p : {V3(1, 1, 5), V3(2, 2, 5), V3(3, 1, 5)}) {
    auto point = std::make_shared<printing::SupportPoint>();
    point->use_custom_direction = true;
    point->custom_direction = {0, 0.6, 0.8};
    point->type = 2;
    anchors.push_back({{"position", {p.x, p.y, p.z}}, {"support_point", printing::SupportPointToJson(point)}});
  }
  WriteFile(earlier + ".anchor.txt", anchors.dump());
  auto part = Part(Lift(10, 0, 5));
  part->oriSupport = earlier;
  // Edits are given in the current placement, 10 mm further in x than the earlier one, so x = 11 +
  // 5e-7 becomes 1 + 5e-7 and lies within the tolerance of the stored x = 1. The type is compared
  // with its case: "Delete" is not a deletion and adds a point.
  part->editSupportPoints = {{11 + 5e-7, 1, 5, "delete"}, {12, 2, 5 + 2e-6, "delete"}, {13, 1, 5, "Delete"}};
  support.params->rebuild = true;

  ASSERT_EQ(support.PlaceParts(placed, combined), nullptr);
  EXPECT_DOUBLE_EQ(support.modelBoxMin[0], 0);  // placed as the earlier run had it
  EXPECT_DOUBLE_EQ(support.modelBoxMin[2], 5);
  ASSERT_EQ(support.anchorGroups.size(), 1u);
  const auto& group = support.anchorGroups[0];
  // (1, 1, 5) deleted; (2, 2, 5) kept (its deletion is 2e-6 away); (3, 1, 5)
  // stored and again as an edit point of another type.
  ASSERT_EQ(group.size(), 3u);
  // Stored anchors that survive come first, in file order, and additions follow them: three
  // stored, less one deleted, plus one added.
  EXPECT_EQ(group[0].Position(), V3(2, 2, 5));
  EXPECT_EQ(group[1].Position(), V3(3, 1, 5));
  EXPECT_EQ(group[0].GetSupportPoint()->custom_direction, V3(0, 0.6, 0.8));
  // The support point holds voxel coordinates while Position() is in millimetres: 2 / 0.1 = 20 in
  // x and 5 / 0.05 = 100 in z.
  EXPECT_EQ(group[0].GetSupportPoint()->point.x, 20);
  EXPECT_EQ(group[0].GetSupportPoint()->point.z, 100);
  EXPECT_EQ(group[0].GetSupportPoint()->type, 2);
  // Compared with a tolerance because 13 is carried back to 3 by matrix arithmetic, whereas the
  // stored anchors keep their exact values.
  EXPECT_NEAR(group[2].Position().x, 3, 1e-12);
  EXPECT_EQ(group[2].GetSupportPoint()->type, -1);
  // The matrix written beside the new result is the earlier placement, matching the coordinates of
  // the anchors, and not the part's current matrix.
  EXPECT_EQ(json::parse(std::ifstream((dir / "out/P-7.slm.matrix.json").string())),
            json({{"adaptMatrix4", Lift(0, 0, 5)}}));
}

// With no earlier run named, the part's own matrix holds and the edits apply to an empty set: the
// addition becomes the only anchor, and a deletion that matches nothing is ignored without an
// error.
TEST_F(RunSteps, RebuildWithoutEarlierFiles) {
  auto part = Part(Lift(0, 0, 5));
  part->editSupportPoints = {{1, 1, 5, "add"}, {2, 2, 5, "delete"}};
  support.params->rebuild = true;
  ASSERT_EQ(support.PlaceParts(placed, combined), nullptr);
  ASSERT_EQ(support.anchorGroups.size(), 1u);
  ASSERT_EQ(support.anchorGroups[0].size(), 1u);
  EXPECT_EQ(support.anchorGroups[0][0].Position(), V3(1, 1, 5));
}

TEST_F(RunSteps, EmptyAnchorDocumentsGiveNoAnchors) {
  const std::string earlier = (dir / "E-1.slm").string();
  WriteFile(earlier + ".matrix.json", json{{"adaptMatrix4", Lift(0, 0, 5)}}.dump());
  auto part = Part(Lift(0, 0, 5));
  part->oriSupport = earlier;
  support.params->rebuild = true;
  for (const char* document : {"null", "[]", "{}"}) {
    WriteFile(earlier + ".anchor.txt", document);
    // Cleared so that the size check below counts only the group of this call.
    support.anchorGroups.clear();
    ASSERT_EQ(support.PlaceParts(placed, combined), nullptr) << document;
    ASSERT_EQ(support.anchorGroups.size(), 1u);
    EXPECT_TRUE(support.anchorGroups[0].empty()) << document;
  }
  WriteFile(earlier + ".anchor.txt", R"({"a":1})");
  // An object with content is walked like a list, and its value 1 is no anchor entry. The JSON
  // exception leaves PlaceParts instead of becoming a returned error, so a caller has to catch it.
  EXPECT_THROW(support.PlaceParts(placed, combined), json::exception);
}

// An anchor file without its matrix file: the part keeps its own placement
// (the zero matrix would collapse it onto the origin).
TEST_F(RunSteps, AnchorFileWithoutMatrixFile) {
  const std::string earlier = (dir / "E-1.slm").string();
  WriteFile(earlier + ".anchor.txt", "[]");
  Part(Lift(3, 0, 5))->oriSupport = earlier;
  ASSERT_EQ(support.PlaceParts(placed, combined), nullptr);
  ASSERT_EQ(placed.size(), 1u);
  EXPECT_DOUBLE_EQ(support.modelBoxMin[0], 3);
  EXPECT_DOUBLE_EQ(support.modelBoxMin[2], 5);
  // The 4 mm box raised by 5 mm ends at 9; a collapsed part would have no height.
  EXPECT_DOUBLE_EQ(placed[0].GetBoundingBox().max.z, 9);
}

// Each part's no-support faces stay with that part.
// Each part read and placed by its own matrix; the structure's mesh is the
// placed parts appended in order by Mesh::Append, with the same flags and box.
TEST_F(RunSteps, SeveralPartsPlacedAndCombined) {
  // A quarter turn about z followed by a shift: (4, 0, 0) goes to (30, 24, 2) and (0, 4, 0) to
  // (26, 20, 2), so the box covers x 26 to 30 and y 20 to 24.
  const params::MatrixRows turned = {{0, 1, 0, 0}, {-1, 0, 0, 0}, {0, 0, 1, 0}, {30, 20, 2, 1}};
  for (const params::MatrixRows& matrix : {Lift(10, 10, 5), turned, Lift(50, 30, 0)}) Part(matrix);
  ASSERT_EQ(support.PlaceParts(placed, combined), nullptr);
  ASSERT_EQ(placed.size(), 3u);
  core::Mesh expected;
  size_t index = 0;
  for (const params::MatrixRows& matrix : {Lift(10, 10, 5), turned, Lift(50, 30, 0)}) {
    core::Mesh part;
    FileOptions options;
    // Welding would merge vertices and change their count and order, and the lists are compared
    // element by element below.
    options.weldVertices = false;
    ASSERT_TRUE(core::GLBFileHandler().Read(Utf8ToWide(box), part, options));
    core::_Matrix4<double> m;
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) m[4 * r + c] = matrix[r][c];
    part.Transform(m);
    EXPECT_EQ(placed[index++].GetVertices(), part.GetVertices());
    expected.Append(part);
  }
  EXPECT_EQ(combined.GetVertices(), expected.GetVertices());
  EXPECT_EQ(combined.GetFaces(), expected.GetFaces());
  EXPECT_EQ(combined.GetBoundingBox().min, expected.GetBoundingBox().min);
  EXPECT_EQ(combined.GetBoundingBox().max, expected.GetBoundingBox().max);
  EXPECT_EQ(combined.HasFaceNormals(), expected.HasFaceNormals());
  EXPECT_EQ(combined.HasAdjacency(), expected.HasAdjacency());
}

TEST_F(RunSteps, NoSupportFacesPerPart) {
  const std::string faces = (dir / "faces.json").string();
  WriteFile(faces, R"({"faces":[0,1]})");
  Part(Lift(0, 0, 5))->noSupportFaceIndex = faces;
  Part(Lift(10, 0, 5));
  Part(Lift(20, 0, 5))->noSupportFaceIndex = faces;
  ASSERT_EQ(support.PlaceParts(placed, combined), nullptr);
  // A part without a face file still gets an empty list, which keeps the list index equal to the
  // part index.
  EXPECT_EQ(support.noSupportFaceLists, (std::vector<std::vector<int>>{{0, 1}, {}, {0, 1}}));
  // Three boxes of 12 triangles each: the no-support faces stay in the combined mesh.
  EXPECT_EQ(combined.GetFaceCount(), 36u);
  // A merged support reads none.
  support.anchorOneSupport = true;
  support.noSupportFaceLists.clear();
  ASSERT_EQ(support.PlaceParts(placed, combined), nullptr);
  EXPECT_EQ(support.noSupportFaceLists, (std::vector<std::vector<int>>{{}, {}, {}}));
}

TEST_F(RunSteps, ArcShellWithOriginMatrix) {
  support.lastMatrix = core::_Matrix4<double>();
  ASSERT_EQ(support.GenerateModelShell({0, 0, 0}, {10, 8, 6}), nullptr);
  EXPECT_EQ(Files(), std::vector<std::string>{"P-7-shell.slm"});
  EXPECT_EQ(support.shellFilePath, json::array({"P-7-shell.slm"}));
  // Compared as parsed JSON, where 1 equals 1.0, so the number format in the file does not matter
  // here.
  EXPECT_EQ(json::parse(Extras((dir / "out/P-7-shell.slm").string()))["OriginMatrix"],
            json::parse("[1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1]"));
  ASSERT_EQ(support.shellCornerPoints.size(), 4u);
  const auto& c = support.shellCornerPoints;
  EXPECT_EQ(c[0][0], c[2][0]);  // (min x, min y), (max x, min y), (min x, max y), (max x, max y)
  EXPECT_EQ(c[1][0], c[3][0]);
  EXPECT_EQ(c[0][1], c[1][1]);
  EXPECT_EQ(c[2][1], c[3][1]);
  // The shell's corners lie outside the model box, which starts at 0 and ends at y = 8.
  EXPECT_LT(c[0][0], 0);
  EXPECT_GT(c[3][1], 8);

  // Merged support: written straight, without user data.
  fs::remove(dir / "out/P-7-shell.slm");
  support.anchorOneSupport = true;
  ASSERT_EQ(support.GenerateModelShell({0, 0, 0}, {10, 8, 6}), nullptr);
  EXPECT_EQ(Files(), std::vector<std::string>{"P-7-shell.slm"});
  EXPECT_EQ(Extras((dir / "out/P-7-shell.slm").string()).find("OriginMatrix"), std::string::npos);
  // The corners are appended, not replaced: four from each of the two calls.
  EXPECT_EQ(support.shellCornerPoints.size(), 8u);
}

TEST_F(RunSteps, ShellErrorsMapToShellCodes) {
  support.params->shellsParameter->shellType = 1;
  auto hole = std::make_shared<params::shells::HoleParams>();
  support.params->shellsParameter->shape = hole;
  support.params->shellsParameter->shell_thickness = 0;  // the generator's -8
  const auto error = support.GenerateModelShell({0, 0, 0}, {10, 8, 6});
  ASSERT_NE(error, nullptr);
  // The generator's -8 is reported as -807, not -808.
  EXPECT_EQ(error->code, -807);
  EXPECT_EQ(error->message, "[Shells] Generate shell error: miniature shell empty mesh");
  EXPECT_TRUE(Files().empty());
  // After a failure the path stays null, which differs from an empty array.
  EXPECT_TRUE(support.shellFilePath.is_null());
}

// One sequence on a single fixture: each block builds on the meshes, flags and paths left by the
// block before, so the order matters and the resets between them are needed.
TEST_F(RunSteps, ResultMeshes) {
  // No anchor point and no support: the parts need none. A success that
  // writes nothing and names no file.
  EXPECT_EQ(support.WriteSupportResults(), nullptr);
  EXPECT_EQ(support.retFilePath, json::array());
  EXPECT_EQ(support.baseFilePath, json::array());
  EXPECT_TRUE(Files().empty());
  // Anchor points whose supports came out empty: a write failure.
  support.supportPointList = json::array({json::array({1, 2, 3})});
  const auto none = support.WriteSupportResults();
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(none->code, -2);
  EXPECT_EQ(none->message, "[Support] write support slm failed");
  EXPECT_TRUE(Files().empty());
  // Back to null, so that the names checked next come from the following call alone.
  support.retFilePath = json();
  support.baseFilePath = json();

  auto mesh = std::make_shared<core::Mesh>();
  core::MakeBoxMesh(core::BoundingBox(V3(0, 0, 2), V3(1, 1, 5)), *mesh);
  support.lastMatrix = core::_Matrix4<double>();
  support.supportMeshes = {mesh};

  // No base, model on the platform: the warning code, support already recorded.
  EXPECT_EQ(support.WriteSupportResults()->code, -608);
  // The warning also raises this flag, and the support file exists although the returned error is
  // not null.
  EXPECT_TRUE(support.baseEmpty);
  EXPECT_EQ(support.retFilePath, json::array({"P-7.slm"}));
  EXPECT_EQ(Files(), std::vector<std::string>{"P-7.slm"});
  // Compared as text, which pins the elements as floating-point numbers; a parsed comparison would
  // accept 1 for 1.0.
  EXPECT_EQ(json::parse(Extras((dir / "out/P-7.slm").string()))["OriginMatrix"].dump(),
            "[1.0,0.0,0.0,0.0,0.0,1.0,0.0,0.0,0.0,0.0,1.0,0.0,0.0,0.0,0.0,1.0]");

  // No base, model lifted: a plain write failure.
  support.modelBoxMin = {0, 0, 5};
  support.baseEmpty = false;
  const auto lifted = support.WriteSupportResults();
  EXPECT_EQ(lifted->code, -2);
  EXPECT_EQ(lifted->message, "[Support] write base slm failed");
  EXPECT_FALSE(support.baseEmpty);

  // With a base, merged: both files written straight, no temporaries ever.
  fs::remove_all(dir / "out");
  support.baseMeshes.emplace_back();
  core::MakeBoxMesh(core::BoundingBox(V3(-1, -1, 0), V3(2, 2, 1.5)), support.baseMeshes.back());
  support.anchorOneSupport = true;
  support.retFilePath = json();
  // The output directory was removed above, so success also requires this call to create it again.
  ASSERT_EQ(support.WriteSupportResults(), nullptr);
  EXPECT_EQ(Files(), (std::vector<std::string>{"P-7-base.slm", "P-7.slm"}));
  EXPECT_EQ(Extras((dir / "out/P-7-base.slm").string()).find("OriginMatrix"), std::string::npos);
  EXPECT_EQ(support.baseFilePath, json::array({"P-7-base.slm"}));
}

}  // namespace

namespace {

TEST_F(RunSteps, ResultDataShapes) {
  support.logFileName = "P_7.log";
  struct Case {
    bool noBase, baseEmpty;
    std::size_t keys;
    bool hasBase, hasShell;
  };
  // Eight keys are fixed and two are optional. The shell path appears only with noBase; the base
  // path is missing only when a base was wanted but came out empty. That gives 8 + 2, 8 and 8 + 1
  // keys.
  for (const Case& c : {Case{true, true, 10, true, true}, Case{false, true, 8, false, false},
                        Case{false, false, 9, true, false}}) {
    support.noBase = c.noBase;
    support.baseEmpty = c.baseEmpty;
    const json data = support.WriteResultJson();
    EXPECT_EQ(data.size(), c.keys);
    EXPECT_EQ(data.contains("baseFilePath"), c.hasBase);
    EXPECT_EQ(data.contains("shellFilePath"), c.hasShell);
    // The result names the point files before they exist; WritePointFiles creates them further
    // down.
    EXPECT_EQ(data["supportPointList"], "P-7-full.json");
    EXPECT_EQ(data["lowestPointList"], "P-7-lowest.json");
    EXPECT_EQ(data["logPath"], "P_7.log");
    EXPECT_EQ(data["mergeSupport"], false);
  }
  // Point files: the lists, or "[]" for none; lowest only for types 0, 2, 4.
  support.supportPointList = json::array({{1.0, 2.0, 3.0}});
  ASSERT_EQ(support.WritePointFiles(), nullptr);
  std::ifstream full((dir / "out/P-7-full.json").string()), lowest((dir / "out/P-7-lowest.json").string());
  // The whole file is compared, so even a trailing newline would fail.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(full), {}), "[[1.0,2.0,3.0]]");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(lowest), {}), "[]");
}

}  // namespace
