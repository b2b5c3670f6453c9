// The settag tool end to end, through "--p" and "--args", on a 20 mm cube
// written by the test with DejaVu as the configured tag font.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>


#include "core/io/model_convert.h"
#include "mesh_result_checks.h"
#include "setTagDto.pb.h"
#include "tool_runner.h"
#include "framework/file_utils.h"
#include "tools/settag/ops/tag_ops.h"

namespace {

using nlohmann::json;
using tool_runner::RequestFields;
using tool_runner::TempDir;

const char* kFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

void Cube(double size, ModelConvert::VertexMatrix& V, ModelConvert::FaceMatrix& F) {
  V.resize(8, 3);
  for (int i = 0; i < 8; ++i) V.row(i) << (i & 1) * size, ((i >> 1) & 1) * size, ((i >> 2) & 1) * size;
  F.resize(12, 3);
  F << 0, 2, 1, 1, 2, 3, 4, 5, 6, 5, 7, 6, 0, 1, 4, 1, 5, 4, 2, 6, 3, 3, 6, 7, 0, 4, 2, 2, 4, 6, 1, 3, 5, 3, 7, 5;
}

double Volume(const ModelConvert::VertexMatrix& V, const ModelConvert::FaceMatrix& F) {
  double v = 0;
  for (Eigen::Index f = 0; f < F.rows(); ++f) {
    const Eigen::Vector3d a = V.row(F(f, 0)), b = V.row(F(f, 1)), c = V.row(F(f, 2));
    v += a.dot(b.cross(c)) / 6.0;
  }
  return v;
}

// Closed and consistently oriented after welding points that the file's
// position quantization may have split or joined (1e-5 mm grid), dropping the
// faces that collapse: every directed edge appears once and its reverse once.
bool ClosedAfterWeld(const ModelConvert::VertexMatrix& V, const ModelConvert::FaceMatrix& F) {
  std::map<std::array<double, 3>, int> ids;
  std::vector<int> id(static_cast<size_t>(V.rows()));
  for (Eigen::Index i = 0; i < V.rows(); ++i) {
    const std::array<double, 3> key{std::round(V(i, 0) * 1e5), std::round(V(i, 1) * 1e5), std::round(V(i, 2) * 1e5)};
    id[static_cast<size_t>(i)] = ids.emplace(key, static_cast<int>(ids.size())).first->second;
  }
  std::map<std::pair<int, int>, int> edges;
  for (Eigen::Index f = 0; f < F.rows(); ++f) {
    const int a = id[static_cast<size_t>(F(f, 0))], b = id[static_cast<size_t>(F(f, 1))], c = id[static_cast<size_t>(F(f, 2))];
    if (a == b || b == c || a == c) continue;
    for (int k = 0; k < 3; ++k) ++edges[{id[static_cast<size_t>(F(f, k))], id[static_cast<size_t>(F(f, (k + 1) % 3))]}];
  }
  for (const auto& [edge, count] : edges) {
    const auto back = edges.find({edge.second, edge.first});
    if (count != 1 || back == edges.end() || back->second != 1) return false;
  }
  return !edges.empty();
}

// Tag frame above the cube's top face: x along x, y of length h, d = +z.
std::vector<double> TagMatrix(double h, double x = 10, double y = 10) {
  return {1, 0, 0, 0, 0, h, 0, 0, 0, 0, 1, 0, x, y, 25, 1};
}
const std::vector<double> kIdentity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

struct Tag {
  int type = 0;
  std::string text = "AB";
  std::string image;
  bool convex = true;
  double thickness = 1.0;
  double density = 0.5;
  std::vector<double> tt = TagMatrix(8);
  std::vector<double> tm = kIdentity;
  int modelIndex = 0;  // absent from the message: a plain part is still tagged
};

class SettagToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directory(dir / "out");
    std::filesystem::create_directory(dir / "logs");
    std::filesystem::create_directory(dir / "config");
    std::filesystem::copy_file(kFont, dir / "config/sourceHanSans-regular.ttc");
    fields.path = dir / "out";
    fields.configPath = dir / "config";
    fields.processCode = "P1";
    fields.stepId = "7";
    Cube(20, V0, F0);
    input = dir / "cube.slm";
    ASSERT_EQ(ModelConvert::WriteModel(input, V0, F0, "", false, 6, 22, true), 0);
  }

  tool_runner::ToolResult RunP(const Tag& tag) {
    SetTagDto dto;
    dto.mutable_partinfo()->set_partname("part");
    dto.mutable_partinfo()->set_infilepath(input);
    for (double v : kIdentity) dto.mutable_partinfo()->add_adaptmatrix4(v);
    dto.set_tagtype(static_cast<uint32_t>(tag.type));
    for (double v : tag.tm) dto.add_tmmatrix(v);
    for (double v : tag.tt) dto.add_ttmatrix(v);
    if (tag.modelIndex != 0) dto.set_modelindex(tag.modelIndex);
    if (tag.type == 1) {
      dto.mutable_imgtag()->set_convex(tag.convex);
      dto.mutable_imgtag()->set_density(tag.density);
      dto.mutable_imgtag()->set_path(tag.image);
      dto.mutable_imgtag()->set_thickness(tag.thickness);
    } else {
      dto.mutable_texttag()->set_convex(tag.convex);
      dto.mutable_texttag()->set_density(tag.density);
      dto.mutable_texttag()->set_text(tag.text);
      dto.mutable_texttag()->set_thickness(tag.thickness);
    }
    fields.logPath = dir / "logs";
    const std::string request = dir / "request.txt";
    tool_runner::WritePRequest(request, tool_runner::MakePreCommon(fields, dto));
    return tool_runner::RunTool(tool_runner::ToolPath("settag"), {"--p", request});
  }

  json Params(const Tag& tag) {
    json part = {{"partName", "part"}, {"inFilePath", input}, {"adaptMatrix4", kIdentity}};
    json params = {{"partInfo", part}, {"tag_type", tag.type}, {"tmMatrix", tag.tm}, {"ttMatrix", tag.tt}};
    if (tag.type == 1) {
      params["ImgTag"] = {{"convex", tag.convex}, {"density", tag.density}, {"path", tag.image},
                          {"scaleRatio", 1.0}, {"thickness", tag.thickness}};
    } else {
      params["TextTag"] = {{"convex", tag.convex}, {"density", tag.density}, {"fontHeight", 10},
                           {"text", tag.text}, {"thickness", tag.thickness}};
    }
    return params;
  }

  tool_runner::ToolResult RunArgs(const json& params) {
    fields.logPath = dir / "logs/settag.log";
    const std::string request = dir / "request.json";
    tool_runner::WriteArgsRequest(request, fields, params);
    return tool_runner::RunTool(tool_runner::ToolPath("settag"), {"--args", request});
  }

  json Line(const tool_runner::ToolResult& r) {
    const auto lines = r.Lines();
    EXPECT_EQ(lines.size(), 1u) << r.out << r.err;
    EXPECT_EQ(r.exitStatus, 0);
    return lines.empty() ? json() : json::parse(lines.front());
  }

  void ReadOutput(ModelConvert::VertexMatrix& V, ModelConvert::FaceMatrix& F) {
    std::string extras;
    ASSERT_EQ(ModelConvert::ReadModel(dir / "out/P1-7.slm", V, F, extras, false, false, true), 0);
  }

  std::string Log() {
    std::string all;
    for (const auto& name : tool_runner::ListFiles(dir / "logs")) {
      std::ifstream in(dir / ("logs/" + name));
      all += std::string(std::istreambuf_iterator<char>(in), {});
    }
    return all;
  }

  TempDir dir;
  RequestFields fields;
  std::string input;
  ModelConvert::VertexMatrix V0;
  ModelConvert::FaceMatrix F0;
};

TEST_F(SettagToolTest, RaisedTextBothForms) {
  for (const bool pForm : {true, false}) {
    SCOPED_TRACE(pForm ? "--p" : "--args");
    Tag tag;
    tag.tt[12] = 10.1;  // 10.1 passes through single precision
    const json line = Line(pForm ? RunP(tag) : RunArgs(Params(tag)));
    ASSERT_EQ(line["code"], 0) << line.dump();
    EXPECT_EQ(line["message"], "success");
    const json& data = line["data"];
    EXPECT_EQ(data["outFileName"], "P1-7.slm");
    EXPECT_EQ(data["outHullFileName"], "P1-7-hull.slm");
    EXPECT_EQ(data["logPath"], pForm ? "P1_7.log" : "settag.log");
    ASSERT_EQ(data["tmtMatrix"].size(), 16u);
    EXPECT_EQ(data["tmtMatrix"][0], 1.0);
    EXPECT_GT(data["modelAttrDto"]["height"].get<double>(), 20.5);
    EXPECT_TRUE(std::filesystem::exists(dir / "out/P1-7-hull.slm"));

    ModelConvert::VertexMatrix V;
    ModelConvert::FaceMatrix F;
    ReadOutput(V, F);
    // The part's corners kept, the tag united with it: one closed solid, no
    // face of the tag's sunken base crossing the top face.
    ASSERT_GT(V.rows(), 8);
    int corners = 0;
    for (Eigen::Index i = 0; i < V.rows(); ++i) {
      bool corner = true;
      for (int k = 0; k < 3; ++k) corner = corner && (std::abs(V(i, k)) < 1e-4 || std::abs(V(i, k) - 20.0) < 1e-4);
      corners += corner ? 1 : 0;
    }
    EXPECT_EQ(corners, 8);
    EXPECT_TRUE(ClosedAfterWeld(V, F));
    EXPECT_GT(Volume(V, F), 8000.0);
    EXPECT_EQ(tool_checks::CrossingPairs(tool_checks::Read(dir / "out/P1-7.slm")), 0u);
    // The tag stands 1.0 out of the top face.
    EXPECT_NEAR(V.col(2).maxCoeff(), 21.0, 1e-4);
  }
}

TEST_F(SettagToolTest, EngravedTextCutsIntoThePart) {
  Tag tag;
  tag.convex = false;
  tag.thickness = 0.5;
  const json line = Line(RunArgs(Params(tag)));
  ASSERT_EQ(line["code"], 0) << line.dump();
  ModelConvert::VertexMatrix V;
  ModelConvert::FaceMatrix F;
  ReadOutput(V, F);
  EXPECT_TRUE(ClosedAfterWeld(V, F));
  const double removed = 8000.0 - Volume(V, F);
  // Two letters 8 mm high cut 0.5 deep: some square millimetres times 0.5.
  EXPECT_GT(removed, 2.0);
  EXPECT_LT(removed, 8.0 * 16.0 * 0.5);
  EXPECT_NEAR(V.col(2).minCoeff(), 0.0, 1e-9);
  EXPECT_NEAR(V.col(2).maxCoeff(), 20.0, 1e-6);
}

TEST_F(SettagToolTest, ImageRingKeepsItsHole) {
  cv::Mat ring = cv::Mat::zeros(300, 300, CV_8UC1);
  cv::circle(ring, {150, 150}, 120, cv::Scalar(255), cv::FILLED);
  cv::circle(ring, {150, 150}, 60, cv::Scalar(0), cv::FILLED);
  const std::string png = dir / "ring.png";
  ASSERT_TRUE(cv::imwrite(png, ring));
  Tag tag;
  tag.type = 1;
  tag.image = png;
  tag.convex = false;
  tag.thickness = 1.0;
  tag.tt = TagMatrix(10);
  const json line = Line(RunP(tag));
  ASSERT_EQ(line["code"], 0) << line.dump();
  ModelConvert::VertexMatrix V;
  ModelConvert::FaceMatrix F;
  ReadOutput(V, F);
  EXPECT_TRUE(ClosedAfterWeld(V, F));
  // Ring of radii 4 and 2 mm (10 mm per 300 px), 1 mm deep: about 37.7 mm^3.
  const double removed = 8000.0 - Volume(V, F);
  EXPECT_NEAR(removed, 3.14159 * (16.0 - 4.0) * 1.0, 3.0);
}

TEST_F(SettagToolTest, FailuresGiveOneLineAndTheirCode) {
  cv::Mat clear = cv::Mat::zeros(300, 300, CV_8UC4);
  ASSERT_TRUE(cv::imwrite(dir / "clear.png", clear));
  cv::Mat twoChannel = cv::Mat::zeros(10, 10, CV_8UC2);
  std::ofstream(dir / "notapicture.png") << "not a png";
  struct Case {
    const char* name;
    std::function<void(Tag&)> change;
    const char* message;  // description of the algorithm code
  };
  const std::vector<Case> cases = {
      {"no config path", [&](Tag&) { fields.configPath = dir / "missing"; }, "Error when handling input or output stream"},
      {"zero thickness", [](Tag& t) { t.thickness = 0; }, "Illegal input params"},
      // Extruded that far the tag no longer meets the part in float
      // coordinates: the part came back untagged and was reported tagged.
      {"thickness of 2^63 mm", [](Tag& t) { t.thickness = 9223372036854775808.0; }, "Illegal input params"},
      {"thickness of a kilometre", [](Tag& t) { t.thickness = 1e6; }, "Illegal input params"},
      {"zero tag axis", [](Tag& t) { t.tt[4] = t.tt[5] = t.tt[6] = 0; }, "Illegal input params"},
      {"beside the part", [](Tag& t) { t.tt[12] = 40; }, "Tag outbound"},
      {"unreadable picture", [&](Tag& t) { t.type = 1; t.image = dir / "notapicture.png"; }, "Open picture failed"},
      {"transparent picture", [&](Tag& t) { t.type = 1; t.image = dir / "clear.png"; }, "Empty or bad model"},
      {"one space", [](Tag& t) { t.text = " "; }, "Illegal input params"},
      {"blanks and a tab", [](Tag& t) { t.text = " \t "; }, "Illegal input params"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fields.configPath = dir / "config";
    Tag tag;
    c.change(tag);
    const json line = Line(RunArgs(Params(tag)));
    EXPECT_NE(line["code"], 0);
    EXPECT_EQ(line["message"], c.message);
    EXPECT_NE(line.dump().find("\"stepId\":\"7\""), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(dir / "out/P1-7.slm"));
    EXPECT_NE(Log().find("[Settag] Settag failed"), std::string::npos);
    // A text of blanks is refused by name rather than as an empty model.
    if (tag.text.find_first_not_of(" \t") == std::string::npos) {
      EXPECT_NE(Log().find("SetTag: text \"" + tag.text + "\" draws nothing"), std::string::npos);
    }
  }
  // The --p form refuses a tag type outside 0 and 1 while reading.
  Tag bad;
  bad.type = 2;
  EXPECT_EQ(Line(RunP(bad))["message"], "Illegal input parameters");
  Tag high;
  high.type = 256;
  EXPECT_EQ(Line(RunP(high))["message"], "Illegal input parameters");
  // A control character other than a line feed or a tab is refused in both
  // forms, a NUL included (it would have cut the text short).
  for (const std::string text : {std::string("AB\0CD", 5), std::string("AB\rCD"), std::string("AB\x7f")}) {
    Tag control;
    control.text = text;
    EXPECT_EQ(Line(RunP(control))["message"], "Illegal input parameters");
    EXPECT_EQ(Line(RunArgs(Params(control)))["message"], "Illegal input parameters");
    EXPECT_FALSE(std::filesystem::exists(dir / "out/P1-7.slm"));
  }
  // Without a font the text tag is refused before anything is written.
  fields.configPath = dir / "missing";
  Line(RunArgs(Params(Tag())));
  EXPECT_NE(Log().find("[Settag] Input tag path not be given."), std::string::npos);
}

// Tags the outline step cannot draw (a line below the bound) and engravings
// that would cut the part apart are refused naming why, with nothing
// written; just inside each bound the result is one sound solid.
TEST_F(SettagToolTest, TagHeightAndEngravingDepthBounds) {
  struct Case {
    const char* name;
    std::function<void(Tag&)> change;
    const char* logged;  // empty: the tag is made
  };
  const std::vector<Case> cases = {
      {"0.05 mm raised", [](Tag& t) { t.tt = TagMatrix(0.05); }, "SetTag: a tag line of 0.05 mm (1 line) is lower"},
      {"0.05 mm engraved", [](Tag& t) { t.tt = TagMatrix(0.05); t.convex = false; }, "is lower than the 0.2 mm"},
      {"two lines of 0.19 mm", [](Tag& t) { t.tt = TagMatrix(0.38); t.text = "AB\nCD"; }, "(2 lines) is lower"},
      {"0.05 mm picture", [&](Tag& t) { t.type = 1; t.image = dir / "ring.png"; t.tt = TagMatrix(0.05); },
       "SetTag: a tag line of 0.05 mm"},
      {"0.2 mm raised", [](Tag& t) { t.tt = TagMatrix(0.2); }, ""},
      {"0.2 mm engraved", [](Tag& t) { t.tt = TagMatrix(0.2); t.convex = false; }, ""},
      // 25 mm into the 20 mm cube: the counters of A and B came out loose.
      {"AB12 engraved through", [](Tag& t) { t.text = "AB12"; t.tt = TagMatrix(4); t.convex = false; t.thickness = 25; },
       "SetTag: an engraving 25 mm deep cuts the part into"},
      {"AB12 engraved 19 mm", [](Tag& t) { t.text = "AB12"; t.tt = TagMatrix(4); t.convex = false; t.thickness = 19; },
       ""},
      // Through the part, but the bar of an I leaves no piece loose.
      {"I engraved through", [](Tag& t) { t.text = "I"; t.tt = TagMatrix(4); t.convex = false; t.thickness = 25; },
       ""},
  };
  cv::Mat ring = cv::Mat::zeros(300, 300, CV_8UC1);
  cv::circle(ring, {150, 150}, 120, cv::Scalar(255), cv::FILLED);
  cv::circle(ring, {150, 150}, 60, cv::Scalar(0), cv::FILLED);
  ASSERT_TRUE(cv::imwrite(dir / "ring.png", ring));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dir / "logs");
    std::filesystem::create_directory(dir / "logs");
    Tag tag;
    c.change(tag);
    const json line = Line(RunArgs(Params(tag)));
    if (*c.logged != '\0') {
      EXPECT_EQ(line["message"], "Illegal input params") << line.dump();
      EXPECT_NE(Log().find(c.logged), std::string::npos) << Log();
      EXPECT_TRUE(tool_runner::ListFiles(dir / "out").empty());
      continue;
    }
    ASSERT_EQ(line["code"], 0) << line.dump();
    const tool_checks::Mesh written = tool_checks::Read(dir / "out/P1-7.slm");
    EXPECT_TRUE(tool_checks::Solid(written).IsSolid());
    EXPECT_EQ(tool_checks::Pieces(written).size(), 1u);
    EXPECT_EQ(tool_checks::CrossingPairs(written), 0u);
    const double volume = tool_checks::SignedVolume(written);
    if (tag.convex) {
      EXPECT_GT(volume, 8000.0);
    } else {
      EXPECT_LT(volume, 8000.0);
    }
    std::filesystem::remove_all(dir / "out");
    std::filesystem::create_directory(dir / "out");
  }
}

// The configured font is read only as a regular file: a FIFO in its place is
// refused at once (opening it would wait for a writer for ever), naming it.
TEST_F(SettagToolTest, FontThatIsAFifoIsRefusedAtOnce) {
  std::filesystem::create_directory(dir / "fifo-config");
  const std::string font = dir / "fifo-config/sourceHanSans-regular.ttc";
  ASSERT_EQ(::mkfifo(font.c_str(), 0600), 0);
  fields.configPath = dir / "fifo-config";
  fields.logPath = dir / "logs/settag.log";
  const std::string request = dir / "request.json";
  tool_runner::WriteArgsRequest(request, fields, Params(Tag()));
  const auto result = tool_runner::RunTool(tool_runner::ToolPath("settag"), {"--args", request}, 60);
  EXPECT_FALSE(result.timedOut);
  EXPECT_EQ(Line(result)["message"], "Font setting error");
  EXPECT_NE(Log().find("SetTag: the font " + font + " is no regular file"), std::string::npos) << Log();
  EXPECT_FALSE(std::filesystem::exists(dir / "out/P1-7.slm"));
}

// The tagged model and its hull are one set: a run that cannot put one of
// them in place leaves neither.
TEST_F(SettagToolTest, ModelAndHullArePublishedTogether) {
  Tag tag;
  tag.tt[12] = 10.1;
  for (const char* blocker : {"P1-7.slm", "P1-7-hull.slm"}) {
    SCOPED_TRACE(blocker);
    std::filesystem::remove_all(dir / "out");
    std::filesystem::create_directories(dir / ("out/" + std::string(blocker)));
    const json line = Line(RunArgs(Params(tag)));
    EXPECT_NE(line["code"], 0) << line.dump();
    EXPECT_EQ(tool_runner::ListFiles(dir / "out"), std::vector<std::string>{blocker});
  }
}

// A host passes the picked surface point: the tag plane lies on the face
// itself, or within rounding of it on either side.
TEST_F(SettagToolTest, TagPlaneOnTheFace) {
  struct Case {
    const char* name;
    std::vector<double> tt;
    bool convex;
  };
  // Top face z = 20 with d = +z; side face x = 20 with d = +x.
  const std::vector<double> side = {0, 1, 0, 0, 0, 0, 8, 0, 1, 0, 0, 0, 20, 10, 10, 1};
  const std::vector<Case> cases = {
      {"top, raised", {1, 0, 0, 0, 0, 8, 0, 0, 0, 0, 1, 0, 10, 10, 20, 1}, true},
      {"top, engraved", {1, 0, 0, 0, 0, 8, 0, 0, 0, 0, 1, 0, 10, 10, 20, 1}, false},
      {"top, 1e-6 below", {1, 0, 0, 0, 0, 8, 0, 0, 0, 0, 1, 0, 10, 10, 20 - 1e-6, 1}, true},
      {"top, 1e-6 above", {1, 0, 0, 0, 0, 8, 0, 0, 0, 0, 1, 0, 10, 10, 20 + 1e-6, 1}, true},
      {"side, raised", side, true},
      {"side, engraved", side, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Tag tag;
    tag.tt = c.tt;
    tag.convex = c.convex;
    const json line = Line(RunArgs(Params(tag)));
    ASSERT_EQ(line["code"], 0) << line.dump();
    ModelConvert::VertexMatrix V;
    ModelConvert::FaceMatrix F;
    ReadOutput(V, F);
    EXPECT_TRUE(ClosedAfterWeld(V, F));
    EXPECT_EQ(tool_checks::CrossingPairs(tool_checks::Read(dir / "out/P1-7.slm")), 0u);
    const double volume = Volume(V, F);
    if (c.convex) {
      EXPECT_GT(volume, 8000.5);
    } else {
      EXPECT_LT(volume, 7999.5);
      EXPECT_GT(volume, 7900.0);
    }
  }
}

// The longest text the tool takes, 27 lines of 36 characters at full
// density, engraved in the cube's top face: written lean (glyph detail below
// what a printer resolves is not traced, and the top face is not cut along
// every border in one piece) and sound, with the volume CGAL's corefinement
// gives for the cube minus the same tag solid.
TEST_F(SettagToolTest, LongestTextEngravedOnTheCube) {
  Tag tag;
  const std::string line = "Patient 0042 Crown 7 DENTAL LAB 1234";
  tag.text.clear();
  for (int i = 0; i < 27; ++i) tag.text += (i > 0 ? "\n" : "") + line + (i == 0 ? "X" : "");
  ASSERT_EQ(tag.text.size(), 999u);
  tag.convex = false;
  tag.thickness = 0.3;
  tag.density = 1.0;
  tag.tt = {1, 0, 0, 0, 0, 18, 0, 0, 0, 0, 1, 0, 10, 10, 20, 1};
  const json result = Line(RunArgs(Params(tag)));
  ASSERT_EQ(result["code"], 0) << result.dump();
  const tool_checks::Mesh written = tool_checks::Read(dir / "out/P1-7.slm");
  // About 200k faces; the whole staircase of the 256-pixel glyphs made ten
  // times as many.
  EXPECT_LT(written.F.rows(), 400000);
  EXPECT_EQ(tool_checks::CrossingPairs(written), 0u);
  const double volume = tool_checks::SignedVolume(written);

  // The tag solid the tool cuts away, and CGAL's difference of the cube and it.
  Eigen::MatrixXd V = V0, VT;
  Eigen::MatrixXi F = F0, FT;
  std::vector<float> outMatrix;
  const std::vector<float> tm(kIdentity.begin(), kIdentity.end()), tt(tag.tt.begin(), tag.tt.end());
  ASSERT_EQ(SetTagText(V, F, VT, FT, tm, tt, 0.3f, 1.0f, outMatrix, Utf8ToWide(tag.text), kFont, false, false, false),
            TagError::kOk);
  const double expected = tool_checks::BooleanVolume(tool_checks::MeshFrom(V0, F0), tool_checks::MeshFrom(VT, FT),
                                                     tool_checks::Boolean::kDifference);
  ASSERT_FALSE(std::isnan(expected));
  // Some 14 mm3 engraved; the file's 22-bit grid moves the surface by a few
  // nanometres.
  EXPECT_GT(8000.0 - expected, 5.0);
  EXPECT_NEAR(volume, expected, 0.02);
}

}  // namespace
