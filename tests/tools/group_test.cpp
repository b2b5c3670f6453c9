// The group tool end to end, through "--p" and "--args": grouping placed parts
// into one group model and taking it apart again.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>

#include "core/io/model_convert.h"
#include "modelGroup.pb.h"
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

// 16 numbers: identity rows with the translation in numbers 12 to 14.
std::vector<double> Placement(double x, double y, double z) {
  return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, z, 1};
}

struct Part {
  std::string path;
  std::vector<double> matrix;
};

struct Request {
  std::vector<Part> parts;
  bool isGroup = true;
  std::vector<std::string> ungroup;
  std::string outputPartPath;
};

json JsonParams(const Request& r) {
  json parts = json::array();
  for (const Part& p : r.parts) parts.push_back({{"partName", "part"}, {"inFilePath", p.path}, {"adaptMatrix4", p.matrix}});
  return {{"partInfoList", parts}, {"isGroup", r.isGroup}, {"ungroupFileList", r.ungroup},
          {"outputPartPath", r.outputPartPath}};
}

ModelGroupDto Dto(const Request& r) {
  ModelGroupDto dto;
  for (const Part& p : r.parts) {
    auto* part = dto.add_partinfolist();
    part->set_partname("part");
    part->set_infilepath(p.path);
    for (double v : p.matrix) part->add_adaptmatrix4(v);
  }
  dto.set_isgroup(r.isGroup);
  for (const auto& d : r.ungroup) dto.add_ungrouplists(d);
  dto.set_outputpartpath(r.outputPartPath);
  return dto;
}

// A closed cube of side 2 centred on the origin, outward faces.
void WriteCube(const std::string& path) {
  ModelConvert::VertexMatrix V(8, 3);
  for (int i = 0; i < 8; ++i) V.row(i) << ((i & 1) ? 1 : -1), ((i & 2) ? 1 : -1), ((i & 4) ? 1 : -1);
  ModelConvert::FaceMatrix F(12, 3);
  F << 0, 2, 1, 1, 2, 3, 4, 5, 6, 5, 7, 6, 0, 1, 4, 1, 5, 4, 2, 6, 3, 3, 6, 7, 0, 4, 2, 2, 4, 6, 1, 3, 5, 3, 7, 5;
  ASSERT_EQ(ModelConvert::WriteModel(path, V, F, "", false, 6, 22, true), 0);
}

// A binary STL (float coordinates, stored exactly) of an open, wavy sheet of
// cols x rows quads of 0.1 (two faces each) and a sliver whose first two
// corners lie one float step apart at x = 1. Placed far enough out, the
// two become one float: a face that repeats a position, as two close points
// of a real part do. The sheet is no solid, so the writers keep its faces as
// they are. Faces: 2 * cols * rows + 1.
void WriteSheetStl(const std::string& path, int cols, int rows) {
  std::vector<std::array<float, 9>> faces;
  auto at = [](int i, int j) {
    return std::array<float, 3>{0.1f * i, 0.1f * j, 0.05f * ((i + j) % 2)};
  };
  auto add = [&](const std::array<float, 3>& a, const std::array<float, 3>& b, const std::array<float, 3>& c) {
    faces.push_back({a[0], a[1], a[2], b[0], b[1], b[2], c[0], c[1], c[2]});
  };
  for (int j = 0; j < rows; ++j)
    for (int i = 0; i < cols; ++i) {
      add(at(i, j), at(i + 1, j), at(i + 1, j + 1));
      add(at(i, j), at(i + 1, j + 1), at(i, j + 1));
    }
  add({1.0f, -0.5f, 0}, {std::nextafter(1.0f, 2.0f), -0.5f, 0}, {1.05f, -0.6f, 0});
  std::ofstream out(path, std::ios::binary);
  const std::string header(80, ' ');
  out.write(header.data(), 80);
  const auto count = static_cast<std::uint32_t>(faces.size());
  out.write(reinterpret_cast<const char*>(&count), 4);
  const float normal[3] = {0, 0, 1};
  const std::uint16_t attribute = 0;
  for (const auto& f : faces) {
    out.write(reinterpret_cast<const char*>(normal), 12);
    out.write(reinterpret_cast<const char*>(f.data()), 36);
    out.write(reinterpret_cast<const char*>(&attribute), 2);
  }
}

// A written mesh as the file stores it: points not merged, so faces that
// repeat a position stay (Read drops them).
Mesh ReadAsStored(const std::string& path) {
  Mesh m;
  EXPECT_EQ(ModelConvert::ReadModel(path, m.V, m.F, m.extras, false, false, true), 0) << path;
  return m;
}

// Faces begin .. end-1 of `m` that have two corners at one position.
int FacesRepeatingAPosition(const Mesh& m, Eigen::Index begin, Eigen::Index end) {
  int count = 0;
  for (Eigen::Index f = begin; f < end; ++f) {
    const auto p = [&](int k) { return m.V.row(m.F(f, k)); };
    if (p(0) == p(1) || p(1) == p(2) || p(0) == p(2)) ++count;
  }
  return count;
}

Eigen::RowVector3d Translation(const json& matrix) {
  return {matrix[12].get<double>(), matrix[13].get<double>(), matrix[14].get<double>()};
}

class GroupToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* d : {"out", "logs", "a", "b", "c"}) std::filesystem::create_directory(dir / d);
    fields.path = dir / "out";
    WriteCube(cube);
  }
  json Run(bool pForm, const Request& r) {
    if (pForm) {
      fields.logPath = dir / "logs";
      const std::string file = dir / "request.txt";
      tool_runner::WritePRequest(file, tool_runner::MakePreCommon(fields, Dto(r)));
      return SingleLine(tool_runner::RunTool(tool_runner::ToolPath("group"), {"--p", file}));
    }
    fields.logPath = dir / "logs/group.log";
    const std::string file = dir / "request.json";
    tool_runner::WriteArgsRequest(file, fields, JsonParams(r));
    return SingleLine(tool_runner::RunTool(tool_runner::ToolPath("group"), {"--args", file}));
  }
  // Groups the cube at (10, 0, 0) and at (0, 10, 0) into out/P-7.slm.
  json GroupTwo(bool pForm) {
    return Run(pForm, {{{cube, Placement(10, 0, 0)}, {cube, Placement(0, 10, 0)}}, true, {}, dir / "out"});
  }

  TempDir dir;
  RequestFields fields;
  const std::string cube = dir / "cube.slm";
};

TEST_F(GroupToolTest, GroupsTwoPlacedPartsWithHullAndAttributes) {
  for (const bool pForm : {true, false}) {
    SCOPED_TRACE(pForm ? "--p" : "--args");
    const json line = GroupTwo(pForm);
    ASSERT_EQ(line["code"], 0) << line.dump();
    EXPECT_EQ(line["data"]["logPath"], pForm ? "P_7.log" : "group.log");
    const json& models = line["data"]["outModels"];
    ASSERT_EQ(models.size(), 1u);
    EXPECT_EQ(models[0]["outFileName"], "P-7.slm");
    EXPECT_EQ(models[0]["outHullFileName"], "P-7-hull.slm");
    // Identity with the translation to the centre of the joint box [-1, 11]^2 x [-1, 1].
    const json& tmt = models[0]["tmtMatrix"];
    ASSERT_EQ(tmt.size(), 16u);
    for (int k = 0; k < 12; ++k) EXPECT_DOUBLE_EQ(tmt[k].get<double>(), k % 5 == 0 ? 1.0 : 0.0) << k;
    EXPECT_TRUE(Translation(tmt).isApprox(Eigen::RowVector3d(5, 5, 0)));
    const json& attr = models[0]["modelAttrDto"];
    EXPECT_NEAR(attr["length"].get<double>(), 12, 1e-3);
    EXPECT_NEAR(attr["width"].get<double>(), 12, 1e-3);
    EXPECT_NEAR(attr["height"].get<double>(), 2, 1e-3);
    EXPECT_NEAR(attr["totalVolume"].get<double>(), 16, 1e-2);
    EXPECT_EQ(tool_runner::ListFiles(dir / "out"), (std::vector<std::string>{"P-7-hull.slm", "P-7.slm"}));

    // The stored group is centred on the group matrix and both cubes face outwards.
    const Mesh group = Read(dir / "out/P-7.slm");
    EXPECT_NEAR(SignedVolume(group), 16, 1e-2);
    EXPECT_NEAR(group.V.col(0).minCoeff(), -6, 1e-3);
    EXPECT_NEAR(group.V.col(0).maxCoeff(), 6, 1e-3);
    const json data = json::parse(group.extras);
    ASSERT_EQ(data["To_vec"].size(), 2u);
    EXPECT_TRUE(Translation(data["To_vec"][0]).isApprox(Eigen::RowVector3d(5, -5, 0)));
    EXPECT_TRUE(Translation(data["To_vec"][1]).isApprox(Eigen::RowVector3d(-5, 5, 0)));
    EXPECT_EQ(data["start_faces"], json::array({0, 12}));
    EXPECT_GT(Read(dir / "out/P-7-hull.slm").F.rows(), 0);
    std::filesystem::remove_all(dir / "out");
    std::filesystem::create_directory(dir / "out");
  }
}

TEST_F(GroupToolTest, UngroupRestoresScenePlacementsAndFollowsAMovedGroup) {
  const json grouped = GroupTwo(false);
  ASSERT_EQ(grouped["code"], 0) << grouped.dump();
  const std::string groupFile = dir / "c/group.slm";
  std::filesystem::rename(dir / "out/P-7.slm", groupFile);
  const std::vector<double> groupMatrix = grouped["data"]["outModels"][0]["tmtMatrix"].get<std::vector<double>>();

  struct Case {
    bool pForm;
    Eigen::RowVector3d move;  // added to the group's translation
  };
  for (const Case& c : {Case{true, {0, 0, 0}}, Case{false, {0, 0, 0}}, Case{false, {1, -2, 3}}}) {
    SCOPED_TRACE(c.pForm ? "--p" : "--args");
    std::vector<double> matrix = groupMatrix;
    for (int k = 0; k < 3; ++k) matrix[12 + k] += c.move(k);
    const json line = Run(c.pForm, {{{groupFile, matrix}}, false, {dir / "a", dir / "b"}, ""});
    ASSERT_EQ(line["code"], 0) << line.dump();
    const json& models = line["data"]["outModels"];
    ASSERT_EQ(models.size(), 2u);
    const Eigen::RowVector3d scene[2] = {{10, 0, 0}, {0, 10, 0}};
    const char* folders[2] = {"a", "b"};
    for (int i = 0; i < 2; ++i) {
      const std::string name = "P-7-ungroup-" + std::to_string(i);
      EXPECT_EQ(models[i]["outFileName"], name + ".slm");
      EXPECT_EQ(models[i]["outHullFileName"], name + "-hull.slm");
      EXPECT_EQ(tool_runner::ListFiles(dir / folders[i]), (std::vector<std::string>{name + "-hull.slm", name + ".slm"}));
      EXPECT_NEAR(models[i]["modelAttrDto"]["totalVolume"].get<double>(), 8, 1e-2);
      // Placing the stored part by its tmtMatrix gives its scene box back
      // (22-bit quantization over a 12-wide group: well below 1e-3).
      const Mesh part = Read(dir / (std::string(folders[i]) + "/" + name + ".slm"));
      EXPECT_NEAR(SignedVolume(part), 8, 1e-2);
      const Eigen::RowVector3d t = Translation(models[i]["tmtMatrix"]);
      const Eigen::RowVector3d lo = part.V.colwise().minCoeff() + t, hi = part.V.colwise().maxCoeff() + t;
      const Eigen::RowVector3d expectLo = scene[i] + c.move - Eigen::RowVector3d::Ones();
      EXPECT_LT((lo - expectLo).cwiseAbs().maxCoeff(), 1e-3) << lo;
      EXPECT_LT((hi - expectLo - 2 * Eigen::RowVector3d::Ones()).cwiseAbs().maxCoeff(), 1e-3) << hi;
    }
    for (const char* d : folders) {
      std::filesystem::remove_all(dir / d);
      std::filesystem::create_directory(dir / d);
    }
  }
}

TEST_F(GroupToolTest, FailuresAndEmptyRuns) {
  const json grouped = GroupTwo(false);
  ASSERT_EQ(grouped["code"], 0) << grouped.dump();
  const std::string groupFile = dir / "c/group.slm";
  std::filesystem::rename(dir / "out/P-7.slm", groupFile);
  std::filesystem::remove(dir / "out/P-7-hull.slm");
  const auto id = Placement(0, 0, 0);
  const std::string noTriangle = dir / "no_triangle.stl";  // a binary STL that counts no facet
  std::ofstream(noTriangle, std::ios::binary) << std::string(84, '\0');

  struct Case {
    const char* what;
    bool pForm;
    Request request;
    int code;  // printed code, 0 for success
  };
  const Case cases[] = {
      {"group without parts", false, {{}, true, {}, dir / "out"}, 40012002},
      {"group into an empty output path", false, {{{cube, id}}, true, {}, ""}, 41020004},
      {"group with a part of no triangle", false, {{{cube, id}, {noTriangle, id}}, true, {}, dir / "out"}, 40012002},
      {"ungroup a plain mesh", false, {{{cube, id}}, false, {dir / "a"}, ""}, 40019002},
      {"ungroup into too few folders", false, {{{groupFile, id}}, false, {dir / "a"}, ""}, 40019002},
      {"ungroup a missing file", false, {{{dir / "none.slm", id}}, false, {dir / "a"}, ""}, 41020009},
      {"ungroup two group models", false, {{{groupFile, id}, {groupFile, id}}, false, {dir / "a", dir / "b"}, ""},
       41020004},
      {"ungroup into a missing folder", true, {{{groupFile, id}}, false, {dir / "a", dir / "zz"}, ""}, 41020004},
      {"ungroup nothing", false, {{}, false, {dir / "a"}, ""}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const json line = Run(c.pForm, c.request);
    EXPECT_EQ(line["code"], c.code) << line.dump();
    if (c.code == 0) {
      EXPECT_TRUE(line["data"]["outModels"].is_null()) << line.dump();
    } else {
      EXPECT_FALSE(line.contains("data")) << line.dump();
    }
    for (const char* d : {"a", "b", "out"}) EXPECT_TRUE(tool_runner::ListFiles(dir / d).empty()) << d;
  }
  EXPECT_EQ(Run(false, {{}, true, {}, dir / "out"})["message"], "Used for general draco errors");

  // A malformed "--args" request: no "isGroup".
  json params = JsonParams({{{cube, id}}, true, {}, dir / "out"});
  params.erase("isGroup");
  fields.logPath = dir / "logs/group.log";
  tool_runner::WriteArgsRequest(dir / "bad.json", fields, params);
  const json line = SingleLine(tool_runner::RunTool(tool_runner::ToolPath("group"), {"--args", dir / "bad.json"}));
  EXPECT_EQ(line["code"], 41020004);
  EXPECT_FALSE(line.contains("stepId"));
}

TEST_F(GroupToolTest, PlacementsThatCannotPlaceAPartAreRefusedBeforeWriting) {
  const double big = 2147483648.0;
  const std::pair<const char*, std::vector<double>> placements[] = {
      {"all ones", std::vector<double>(16, 1.0)},
      {"all 2^31", std::vector<double>(16, big)},
      {"scale 1e29", {1e29, 0, 0, 0, 0, 1e29, 0, 0, 0, 0, 1e29, 0, 0, 0, 0, 1}},
      {"translation 2^31", {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, big, big, big, 1}},
  };
  for (const auto& [label, matrix] : placements) {
    for (const bool pForm : {true, false}) {
      SCOPED_TRACE(std::string(label) + (pForm ? " --p" : " --args"));
      const json line = Run(pForm, {{{cube, Placement(0, 0, 0)}, {cube, matrix}}, true, {}, dir / "out"});
      EXPECT_EQ(line, json({{"code", 41020004}, {"message", "Illegal input parameters"}}));
      EXPECT_TRUE(tool_runner::ListFiles(dir / "out").empty());
    }
  }
}

// Group files are written at compression level 0 (sequential coding). A face
// that repeats a position used to be given extra points there, beyond the
// three per face that Draco's sequential decoder accepts, so the written file
// could not be read back and the group was refused.
TEST_F(GroupToolTest, PartsWithAFaceThatRepeatsAPositionAreGroupedAndUngrouped) {
  const std::string sheet = dir / "sheet.stl";
  WriteSheetStl(sheet, 10, 10);
  const Eigen::Index perPart = 201;
  // 2 km apart: each sliver's two corners become one float in the group.
  const json grouped =
      Run(false, {{{sheet, Placement(0, 0, 0)}, {sheet, Placement(2000, 0, 0)}}, true, {}, dir / "out"});
  ASSERT_EQ(grouped["code"], 0) << grouped.dump();
  const Mesh group = ReadAsStored(dir / "out/P-7.slm");
  ASSERT_EQ(group.F.rows(), 2 * perPart);
  EXPECT_EQ(json::parse(group.extras)["start_faces"], json::array({0, perPart}));
  EXPECT_EQ(FacesRepeatingAPosition(group, 0, perPart), 1);
  EXPECT_EQ(FacesRepeatingAPosition(group, perPart, 2 * perPart), 1);

  const std::string groupFile = dir / "c/group.slm";
  std::filesystem::rename(dir / "out/P-7.slm", groupFile);
  const json line = Run(false, {{{groupFile, grouped["data"]["outModels"][0]["tmtMatrix"].get<std::vector<double>>()}},
                                false, {dir / "a", dir / "b"}, ""});
  ASSERT_EQ(line["code"], 0) << line.dump();
  for (const char* part : {"a/P-7-ungroup-0.slm", "b/P-7-ungroup-1.slm"}) {
    SCOPED_TRACE(part);
    const Mesh back = ReadAsStored(dir / part);
    ASSERT_EQ(back.F.rows(), perPart);
    EXPECT_EQ(FacesRepeatingAPosition(back, 0, perPart), 1);
  }
}

// At the size that used to be refused: a hundred such parts, 3.2 million
// faces in one group file (a group of 3.1 million was refused), which
// `convert` then reads back in a 4 GiB address space, keeping every face in
// its order; in 512 MiB it fails. Either way one result line, never a signal.
// (1 GiB is too near what the conversion needs: how much address space the
// thread pool and the allocator's per-thread pools take depends on the load,
// and under a busy machine the conversion has fitted.)
TEST_F(GroupToolTest, AGroupOfAHundredPartsIsWrittenAndConvertReadsItInFourGiB) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer's shadow memory alone exceeds the address-space cap";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  GTEST_SKIP() << "AddressSanitizer's shadow memory alone exceeds the address-space cap";
#endif
#endif
  if (!std::filesystem::exists("/usr/bin/prlimit")) GTEST_SKIP() << "prlimit not installed";
  const std::string sheet = dir / "sheet.stl";
  WriteSheetStl(sheet, 160, 100);
  constexpr int kParts = 100;
  const Eigen::Index perPart = 2 * 160 * 100 + 1;
  Request request{{}, true, {}, dir / "out"};
  for (int i = 0; i < kParts; ++i) request.parts.push_back({sheet, Placement(22.0 * (i % 10), 12.0 * (i / 10), 0)});
  const json grouped = Run(false, request);
  ASSERT_EQ(grouped["code"], 0) << grouped.dump();
  const Mesh group = ReadAsStored(dir / "out/P-7.slm");
  ASSERT_EQ(group.F.rows(), kParts * perPart);
  const json data = json::parse(group.extras);
  ASSERT_EQ(data["start_faces"].size(), std::size_t(kParts));
  ASSERT_EQ(data["To_vec"].size(), std::size_t(kParts));
  // Every sliver is at least 4 mm off the group centre, where its corners
  // are one float.
  for (int i = 0; i < kParts; ++i) {
    ASSERT_EQ(data["start_faces"][i], i * perPart) << i;
    EXPECT_EQ(FacesRepeatingAPosition(group, i * perPart, (i + 1) * perPart), 1) << i;
  }

  fields.stepId = "8";
  fields.logPath = dir / "logs/convert.log";
  const std::string file = dir / "convert.json";
  tool_runner::WriteArgsRequest(file, fields,
                                {{"partInfo", {{"partName", "group"}, {"inFilePath", dir / "out/P-7.slm"}}},
                                 {"centerAsOrigin", false},
                                 {"generateHull", true},
                                 {"needDetection", false},
                                 {"convertMode", 1},
                                 {"compressLevel", 6},
                                 {"outputStl", 0},
                                 {"posQuantizationBits", 22}});
  auto convert = [&](unsigned long long mib) {
    const tool_runner::ToolResult result = tool_runner::RunTool(
        "/usr/bin/prlimit", {"--as=" + std::to_string(mib << 20), tool_runner::ToolPath("convert"), "--args", file},
        300);
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.caughtSignals, "");
    return SingleLine(result);
  };
  // In 512 MiB the file does not fit: a failure line, nothing written.
  const json refused = convert(512);
  EXPECT_NE(refused["code"], 0) << refused.dump();
  EXPECT_EQ(tool_runner::ListFiles(dir / "out"), (std::vector<std::string>{"P-7-hull.slm", "P-7.slm"}));
  const json line = convert(4096);
  ASSERT_EQ(line["code"], 0) << line.dump();
  const Mesh converted = ReadAsStored(dir / "out/P-8.slm");
  ASSERT_EQ(converted.F.rows(), group.F.rows());
  // Face f of the conversion is face f of the group, its corners possibly
  // rotated, each within a few 22-bit steps of the 214 mm wide box.
  Eigen::Index mismatched = 0;
  for (Eigen::Index f = 0; f < group.F.rows(); ++f) {
    bool same = false;
    for (int r = 0; r < 3 && !same; ++r) {
      same = true;
      for (int k = 0; k < 3 && same; ++k)
        same = (converted.V.row(converted.F(f, (k + r) % 3)) - group.V.row(group.F(f, k))).cwiseAbs().maxCoeff() < 1e-3;
    }
    if (!same) ++mismatched;
  }
  EXPECT_EQ(mismatched, 0);
}

TEST_F(GroupToolTest, UngroupThatCannotWriteEveryPartWritesNone) {
  const json grouped = Run(false, {{{cube, Placement(10, 0, 0)}, {cube, Placement(0, 10, 0)}, {cube, Placement(0, 0, 10)}},
                                   true, {}, dir / "out"});
  ASSERT_EQ(grouped["code"], 0) << grouped.dump();
  const std::string groupFile = dir / "group.slm";
  std::filesystem::rename(dir / "out/P-7.slm", groupFile);
  // The third "folder" is a file: nothing can be written into it.
  const std::string notAFolder = dir / "c/file";
  std::ofstream(notAFolder) << "x";
  for (const bool pForm : {true, false}) {
    SCOPED_TRACE(pForm ? "--p" : "--args");
    const json line = Run(pForm, {{{groupFile, Placement(0, 0, 0)}}, false, {dir / "a", dir / "b", notAFolder}, ""});
    EXPECT_NE(line["code"], 0) << line.dump();
    EXPECT_TRUE(tool_runner::ListFiles(dir / "a").empty());
    EXPECT_TRUE(tool_runner::ListFiles(dir / "b").empty());
  }
  // With three real folders the same request writes all three parts.
  const json line = Run(false, {{{groupFile, Placement(0, 0, 0)}}, false, {dir / "a", dir / "b", dir / "out"}, ""});
  EXPECT_EQ(line["code"], 0) << line.dump();
  EXPECT_EQ(tool_runner::ListFiles(dir / "a").size(), 2u);
}

}  // namespace
