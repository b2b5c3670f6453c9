// The support run's side files: support point records, no-support faces,
// matrices, and the shell status mapping, edit point split and anchors.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "framework/vtx_error.h"
#include "tools/support/ops/miniature_shells_job.h"
#include "tools/support/ops/scaffold_support.h"
#include "tools/support/ops/support_point_files.h"

namespace {

using nlohmann::json;

int TypeErrorId(const std::function<void()>& f) {
  try {
    f();
  } catch (const json::type_error& e) {
    return e.id;
  }
  return 0;
}

TEST(SupportPointRecord, RoundTripKeepsEveryField) {
  auto p = std::make_shared<printing::SupportPoint>();
  p->point = {4, -5, 6};
  p->is_supported = true;
  p->use_custom_direction = true;
  p->custom_direction = {0, 0, 1};
  p->custom_line_a = 2.5;
  p->on_thinWall = true;
  p->type = 2;
  p->critical = true;  // not part of the record
  const json j = printing::SupportPointToJson(p);
  EXPECT_EQ(j.size(), 16u);
  const auto back = printing::SupportPointFromJson(json::parse(j.dump()));
  EXPECT_TRUE(*back == *p);
  // The direction survives a rebuild.
  EXPECT_EQ(back->custom_direction.z, 1.0);
  EXPECT_FALSE(back->critical);

  const json fresh = printing::SupportPointToJson(std::make_shared<printing::SupportPoint>());
  EXPECT_EQ(fresh["is_recoating_positive_direction"], true);
  EXPECT_EQ(fresh["custom_line_a"].dump(), "1.7976931348623157e+308");
  EXPECT_EQ(fresh["custom_line_b"].dump(), "2.2250738585072014e-308");
}

TEST(SupportPointRecord, TypedReads) {
  json j = printing::SupportPointToJson(std::make_shared<printing::SupportPoint>());
  j["point"] = {1.9, -2.7, 3};
  auto p = printing::SupportPointFromJson(j);
  EXPECT_EQ(p->point.x, 1);
  EXPECT_EQ(p->point.y, -2);
  EXPECT_EQ(p->point.z, 3);
  j["point"] = {true, false, 2};
  p = printing::SupportPointFromJson(j);
  EXPECT_EQ(p->point.x, 1);
  EXPECT_EQ(p->point.y, 0);
  j.erase("custom_direction");  // optional: (0, 0, 0)
  EXPECT_EQ(printing::SupportPointFromJson(j)->custom_direction.x, 0.0);

  struct Case {
    const char* key;
    json value;
    int id;
  };
  for (const Case& c : {Case{"custom_line_a", true, 302}, Case{"type", "2", 302}, Case{"on_contour", 1, 302},
                        Case{"point", json::object(), 305}, Case{"point", 7, 305}}) {
    json bad = j;
    bad[c.key] = c.value;
    EXPECT_EQ(TypeErrorId([&] { printing::SupportPointFromJson(bad); }), c.id) << c.key;
  }
  json missing = j;
  missing.erase("is_supported");
  EXPECT_EQ(TypeErrorId([&] { printing::SupportPointFromJson(missing); }), 302);
}

class SideFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = std::filesystem::temp_directory_path() / ("support_files_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::string Write(const std::string& name, const std::string& text) {
    const std::string path = (dir / name).string();
    std::ofstream(path) << text;
    return path;
  }
  std::filesystem::path dir;
};

TEST_F(SideFiles, NoSupportFaces) {
  std::vector<int> faces{9};
  EXPECT_FALSE(ReadNoSupportFaces((dir / "absent.json").string(), faces));
  EXPECT_EQ(faces, std::vector<int>{9});
  EXPECT_FALSE(ReadNoSupportFaces(dir.string(), faces));  // a folder is no file
  ASSERT_TRUE(ReadNoSupportFaces(Write("a.json", R"({"faces":[3,3,7.9,true],"other":1})"), faces));
  EXPECT_EQ(faces, (std::vector<int>{3, 3, 7, 1}));
  for (const char* empty : {R"({"faces":[]})", "{}"}) {
    faces = {1};
    ASSERT_TRUE(ReadNoSupportFaces(Write("b.json", empty), faces));
    EXPECT_TRUE(faces.empty());
  }
  EXPECT_EQ(TypeErrorId([&] { ReadNoSupportFaces(Write("c.json", "[1,2]"), faces); }), 305);
  EXPECT_EQ(TypeErrorId([&] { ReadNoSupportFaces(Write("d.json", R"({"faces":["1"]})"), faces); }), 302);
  EXPECT_THROW(ReadNoSupportFaces(Write("e.json", "{"), faces), json::parse_error);
}

TEST_F(SideFiles, MatrixForms) {
  const json nested = json::parse("[[1,0,0,10],[0,1,0,20],[0,0,1,30],[0,0,0,1]]");
  const core::_Matrix4<double> m = ReadMatrix4FromJson(nested);
  EXPECT_EQ(m, core::_Matrix4<double>::Translation(10, 20, 30));
  EXPECT_EQ(ReadMatrix4FromFlatJson(json::parse("[1,0,0,10,0,1,0,20,0,0,1,30,0,0,0,1]")), m);
  EXPECT_EQ(MatrixToJsonRows(m), nested);
  EXPECT_EQ(MatrixToJsonArray(m), json::parse("[1,0,0,10,0,1,0,20,0,0,1,30,0,0,0,1]"));
  EXPECT_EQ(MatrixToJsonArray(core::_Matrix4<double>()).dump(),
            "[1.0,0.0,0.0,0.0,0.0,1.0,0.0,0.0,0.0,0.0,1.0,0.0,0.0,0.0,0.0,1.0]");
  EXPECT_EQ(TypeErrorId([] { ReadMatrix4FromJson(json::parse("[[1,0,0,10],[0,1,0,20],[0,0,1,30],[0,0,0]]")); }), 302);
  EXPECT_EQ(TypeErrorId([] { ReadMatrix4FromJson(json::parse("[1,2,3,4]")); }), 305);
  EXPECT_EQ(TypeErrorId([] { ReadMatrix4FromJson(json::object()); }), 305);
  // A placement table and its matrix: the table's fourth row is the translation.
  EXPECT_EQ(PlacementFromRows({{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {5, 6, 7, 1}}),
            core::_Matrix4<double>::Translation(5, 6, 7));
}

TEST_F(SideFiles, AtomicTextWrite) {
  const std::string path = (dir / "x.json").string();
  ASSERT_TRUE(WriteTextFileAtomically(path, "[]"));
  std::ifstream in(path);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "[]");
  EXPECT_FALSE(WriteTextFileAtomically((dir / "no/x.json").string(), "[]"));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1);
}

TEST(ShellStatus, MapsEveryOutcome) {
  using vx::ds::ShellError;
  EXPECT_EQ(ShellStatusError(ShellError::kOk, "x"), nullptr);
  const std::pair<ShellError, int> table[] = {
      {ShellError::kError, -800},         {ShellError::kWriteFailed, -801},   {ShellError::kWrongRecord, -802},
      {ShellError::kNoShell, -802},       {ShellError::kWriteRefused, -802},  {ShellError::kBoxFailed, -803},
      {ShellError::kBooleanFailed, -804}, {ShellError::kBadHoleResolution, -806}, {ShellError::kWriteBadModel, -806},
      {ShellError::kBadWall, -807},
  };
  for (const auto& [outcome, code] : table) {
    const auto error = ShellStatusError(outcome, "[Shells] Generate shell error: ");
    ASSERT_NE(error, nullptr) << code;
    EXPECT_EQ(error->code, code);
    EXPECT_EQ(error->message, "[Shells] Generate shell error: " + vtx::DescriptionOf(code));
  }
  EXPECT_EQ(ShellStatusError(ShellError::kBadWall, "")->message, "miniature shell empty mesh");
}

TEST(ShellStatus, ParameterRecordsOfBothKinds) {
  params::shells::ShellsParameter s;
  s.shellType = 0;
  auto arc = std::make_shared<params::shells::ArchParams>();
  arc->arcDistToBottom = 0.0;
  arc->segments = 12;
  s.shape = arc;
  s.shell_thickness = 0.8;
  auto made = std::dynamic_pointer_cast<vx::ds::arc_shell_parameters>(MakeShellParameters(s));
  ASSERT_TRUE(made);
  EXPECT_EQ(made->_segments, 12);
  EXPECT_EQ(made->_shell_parameters._shell_wall_thickness, 0.8);
  EXPECT_EQ(made->_corner_radius_percentage, 5);
  EXPECT_EQ(made->_corner_segments, 5);
  s.shellType = 1;
  s.shape = std::make_shared<params::shells::HoleParams>();
  auto hole = std::dynamic_pointer_cast<vx::ds::hole_shell_parameters>(MakeShellParameters(s));
  ASSERT_TRUE(hole);
  EXPECT_EQ(hole->_hole_resolution, 16);
  EXPECT_EQ(hole->_corner_segments, 5);
  s.shellType = 2;
  EXPECT_FALSE(MakeShellParameters(s));
}

TEST(ScaffoldSteps, EditPointSplitAndAnchors) {
  ScaffoldSupport support;
  // The part is now placed 10 mm further in x than when supports were made.
  support.currentMatrix = PlacementFromRows({{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {12, 0, 0, 1}});
  support.lastMatrix = PlacementFromRows({{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {2, 0, 0, 1}}).Transposed();
  const auto split = support.SplitEditSupportPoints(
      {{15, 1, 2, "delete"}, {15, 1, 2, "Delete"}, {15, 1, 2, "delete "}, {11, 0, 0, "add"}});
  ASSERT_EQ(split.deleted.size(), 1u);
  ASSERT_EQ(split.kept.size(), 3u);
  EXPECT_DOUBLE_EQ(split.deleted[0].x, 5);
  EXPECT_DOUBLE_EQ(split.kept[2].x, 1);
  EXPECT_EQ(split.kept[0].type, "Delete");

  support.voxelSize = {0.1, 0.1, 0.05};
  support.modelBoxMin = {1, 2, 0};
  struct Case {
    double x, y, z;
    int cx, cy, cz;
  };
  for (const Case& c : {Case{1.25, 2, 0.125, 3, 0, 3}, Case{0.75, 1.75, -0.125, -3, -3, -3}}) {
    const printing::AnchorPoint a = support.MakeAnchorFromPoint(c.x, c.y, c.z);
    EXPECT_EQ(a.GetSupportPoint()->point.x, c.cx);
    EXPECT_EQ(a.GetSupportPoint()->point.y, c.cy);
    EXPECT_EQ(a.GetSupportPoint()->point.z, c.cz);
    EXPECT_EQ(a.GetSupportPoint()->type, -1);
    EXPECT_EQ(a.Position().x, c.x);
    EXPECT_EQ(a.Position().z, c.z);
  }
}

TEST(ScaffoldSteps, Utf8ToWide) {
  EXPECT_EQ(Utf8ToWString("a\xC3\xA9\xE2\x82\xAC"), L"a\u00e9\u20ac");
  EXPECT_EQ(Utf8ToWString("\xEF\xBB\xBFx"), std::wstring(L"\uFEFFx"));  // the mark is kept
  EXPECT_EQ(Utf8ToWString("\xF0\x9F\x98\x80").size(), 1u);
  for (const char* bad : {"\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xFF", "a\x80"}) {
    EXPECT_THROW(Utf8ToWString(bad), std::range_error) << bad;
  }
}

}  // namespace
