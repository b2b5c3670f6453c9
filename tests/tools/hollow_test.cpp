// The hollow tool end to end, through "--p" and "--args".

#include "tests/common/test_paths.h"
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <array>
#include <utility>

#include "core/io/model_convert.h"
#include "core/mesh/mesh.h"
#include "core/mesh/solid_check.h"
#include "hollow/hollow_fixtures.h"
#include "marchingHollowDto.pb.h"
#include "punchhole/punch_fixtures.h"
#include "punchDto.pb.h"
#include "repairDto.pb.h"
#include "repairParseDto.pb.h"
#include "setTagDto.pb.h"
#include "mesh_result_checks.h"
#include "tool_runner.h"

namespace {

using nlohmann::json;
using tool_runner::RequestFields;
using tool_runner::TempDir;
using namespace hollow_fixtures;

const std::vector<double> kIdentity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

json Rows(const std::vector<double>& m, int per_row) {
  json rows = json::array();
  for (std::size_t i = 0; i < m.size(); i += per_row)
    rows.push_back(std::vector<double>(m.begin() + i, m.begin() + std::min(m.size(), i + per_row)));
  return rows;
}

class HollowToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directory(dir / "out");
    std::filesystem::create_directory(dir / "logs");
    fields.path = dir / "out";
    V3 V;
    F3 F;
    Cube(-10, 10, V, F);
    ASSERT_EQ(ModelConvert::WriteModel(part, V, F, "", true, 6, 22, true), 0);
  }

  MarchingHollowDto Dto(double thickness, double quality, const std::vector<double>& matrix = kIdentity) {
    MarchingHollowDto dto;
    dto.mutable_partinfo()->set_partname("part");
    dto.mutable_partinfo()->set_infilepath(part);
    for (double v : matrix) dto.mutable_partinfo()->add_adaptmatrix4(v);
    dto.set_thickness(thickness);
    dto.set_quality(quality);
    dto.set_offset(5);  // carried, no effect
    return dto;
  }
  // `open`: the cube without its last face.
  json Params(double thickness, double quality, const json& matrix, bool open = false) {
    if (open) {
      V3 V;
      F3 F;
      Cube(-10, 10, V, F);
      F.conservativeResize(F.rows() - 1, 3);
      EXPECT_EQ(ModelConvert::WriteModel(openPart, V, F, "", true, 6, 22, true), 0);
    }
    return {{"partInfo", {{"partName", "part"}, {"inFilePath", open ? openPart : part}, {"adaptMatrix4", matrix}}},
            {"thickness", thickness},
            {"quality", quality}};
  }
  tool_runner::ToolResult RunP(const google::protobuf::Message& dto) {
    fields.logPath = dir / "logs";
    const std::string request = dir / "request.txt";
    tool_runner::WritePRequest(request, tool_runner::MakePreCommon(fields, dto));
    return tool_runner::RunTool(tool_runner::ToolPath("hollow"), {"--p", request});
  }
  tool_runner::ToolResult RunArgs(const json& params) {
    fields.logPath = dir / "logs/hollow.log";
    const std::string request = dir / "request.json";
    tool_runner::WriteArgsRequest(request, fields, params);
    return tool_runner::RunTool(tool_runner::ToolPath("hollow"), {"--args", request});
  }

  TempDir dir;
  RequestFields fields;
  const std::string part = dir / "part.slm";
  const std::string openPart = dir / "open.slm";
};

json SingleLine(const tool_runner::ToolResult& r) {
  const auto lines = r.Lines();
  EXPECT_EQ(lines.size(), 1u) << r.out;
  EXPECT_EQ(r.exitStatus, 0);
  return lines.empty() ? json() : json::parse(lines.front());
}

core::SolidCheck SolidAsStored(const std::string& path);

TEST_F(HollowToolTest, CubeShellThroughBothForms) {
  for (const bool pForm : {true, false}) {
    SCOPED_TRACE(pForm ? "--p" : "--args");
    fields.processCode = "job7";
    fields.stepId = "42";
    fields.path = (dir / "out") + (pForm ? "" : "/");
    const auto result = pForm ? RunP(Dto(2, 0.5)) : RunArgs(Params(2, 0.5, Rows(kIdentity, 8)));
    const json line = SingleLine(result);
    ASSERT_EQ(line["code"], 0) << result.out;
    EXPECT_EQ(line["stepId"], "42");
    EXPECT_EQ(line["data"]["outFileName"], "job7-42.slm");
    EXPECT_EQ(line["data"]["logPath"], pForm ? "job7_42.log" : "hollow.log");
    EXPECT_EQ(tool_runner::ListFiles(dir / "out"), std::vector<std::string>{"job7-42.slm"});

    V3 V, Vm;
    F3 F, Fm;
    std::string extras;
    ASSERT_EQ(ModelConvert::ReadModel(dir / "out/job7-42.slm", V, F, extras, false, false, true), 0);
    ASSERT_EQ(ModelConvert::ReadModel(dir / "out/job7-42.slm", Vm, Fm, extras, true, false, true), 0);
    EXPECT_TRUE(ClosedOriented(Fm));
    const double cell = 20.0 / 47;
    const double volume = SignedVolume(V, F);
    EXPECT_GT(volume, 8000 - std::pow(16 + 2 * cell, 3));
    EXPECT_LT(volume, 8000 - std::pow(16 - 2 * cell, 3));
    EXPECT_NEAR(line["data"]["modelAttrDto"]["totalVolume"].get<double>(), volume, 1.0);
    // The outer faces come first, unchanged; the inner part follows.
    for (Eigen::Index r = 0; r < F.rows(); ++r) {
      double outermost = 0;
      for (int k = 0; k < 3; ++k) outermost = std::max(outermost, V.row(F(r, k)).cwiseAbs().maxCoeff());
      if (r < 12) {
        EXPECT_NEAR(outermost, 10.0, 1e-4);
      } else {
        EXPECT_LT(outermost, 9.0);
      }
    }
    std::filesystem::remove(dir / "out/job7-42.slm");
  }
}

TEST_F(HollowToolTest, HollowInputKeepsItsNameAndWritesNothing) {
  ASSERT_EQ(SingleLine(RunP(Dto(2, 0.5)))["code"], 0);
  std::filesystem::rename(dir / "out/P-7.slm", dir / "shell.slm");
  MarchingHollowDto dto = Dto(2, 0.5);
  dto.mutable_partinfo()->set_infilepath(dir / "shell.slm");
  fields.stepId = "8";
  const json line = SingleLine(RunP(dto));
  EXPECT_EQ(line["code"], 0);
  EXPECT_EQ(line["message"], "success");
  EXPECT_EQ(line["data"]["outFileName"], "shell.slm");
  EXPECT_TRUE(tool_runner::ListFiles(dir / "out").empty());
}

// Three models, the second a thin shell already: the others are hollowed,
// the second kept, and the group file is written.
TEST_F(HollowToolTest, GroupOfThree) {
  V3 a, b, b_in, c, V;
  F3 fa, fb, fb_in, fc, F;
  Cube(-10, 10, a, fa);
  Cube(20, 40, b, fb);
  Cube(21, 39, b_in, fb_in);
  fb_in.col(1).swap(fb_in.col(2));
  Cube(50, 70, c, fc);
  V.resize(32, 3);
  V << a, b, b_in, c;
  F.resize(48, 3);
  F << fa, fb, fb_in.array() + 16, fc.array() + 24;
  F.middleRows(12, 12).array() += 8;
  json to_vec = json::array();
  for (int i = 0; i < 3; ++i) to_vec.push_back(kIdentity);
  const json group = {{"To_vec", to_vec}, {"start_faces", {0, 12, 36}}};
  ASSERT_EQ(ModelConvert::WriteModel(part, V, F, group.dump(), true, 0, 22, true), 0);

  const json line = SingleLine(RunP(Dto(2, 0.5)));
  ASSERT_EQ(line["code"], 0) << line;
  std::string extras;
  ASSERT_EQ(ModelConvert::ReadModel(dir / "out/P-7.slm", V, F, extras, false, false, true), 0);
  const json written = json::parse(extras);
  const std::vector<int> starts = written.at("start_faces").get<std::vector<int>>();
  ASSERT_EQ(starts.size(), 3u);
  EXPECT_GT(starts[1], 12);                        // first model hollowed
  EXPECT_EQ(starts[2] - starts[1], 24);            // second kept
  EXPECT_GT(F.rows() - starts[2], 12);             // third hollowed
}

// A 40 mm cube with a lattice of x bars and struts, against the plain shell.
class CrystalToolTest : public HollowToolTest {
 protected:
  void SetUp() override {
    HollowToolTest::SetUp();
    V3 V, Vc;
    F3 F, Fc;
    Cube(-20, 20, V, F);
    ASSERT_EQ(ModelConvert::WriteModel(part, V, F, "", true, 6, 22, true), 0);
    Cube(-0.5, 0.5, Vc, Fc);
    Vc.col(1) *= 0.3;
    Vc.col(2) *= 0.3;
    ASSERT_EQ(ModelConvert::WriteModel(cell, Vc, Fc, "", true, 6, 22, false), 0);
  }
  MarchingHollowDto CrystalDto() {
    MarchingHollowDto dto = Dto(2, 0.5);
    auto* crystal = dto.mutable_crystalfilling();
    crystal->set_crystalmodel(cell);
    crystal->set_crystaldensity(5);
    crystal->set_mincrystalsize(7);
    crystal->set_supportinterval(5);
    crystal->set_supportangle(45);
    crystal->set_supportmaxslope(10);
    crystal->set_supportradius(0.5f);
    crystal->set_supportpeakradius(0.2f);
    crystal->set_supportpeaklength(0.3f);
    return dto;
  }
  std::string Log() {
    std::ifstream in(dir / ("logs/P_" + fields.stepId + ".log"));
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  const std::string cell = dir / "cell.stl";
};

TEST_F(CrystalToolTest, LatticeAndStrutsThroughP) {
  std::map<bool, Eigen::Index> faces;
  for (const bool lattice : {false, true}) {
    fields.stepId = lattice ? "5" : "0";
    const json line = SingleLine(RunP(lattice ? CrystalDto() : Dto(2, 0.5)));
    ASSERT_EQ(line["code"], 0) << line;
    V3 Vr;
    F3 Fr;
    std::string extras;
    ASSERT_EQ(ModelConvert::ReadModel(dir / ("out/P-" + fields.stepId + ".slm"), Vr, Fr, extras, false, false, true),
              0);
    EXPECT_LE(Vr.cwiseAbs().maxCoeff(), 20 + 1e-3);
    faces[lattice] = Fr.rows();
    EXPECT_EQ(Log().find("CrystalFilling: add support with interval = 5.000000, angle = 45.000000") != std::string::npos,
              lattice);
  }
  EXPECT_GT(faces[true], faces[false] + 100);  // lattice and struts added
}

// The lattice on a 12-triangle 23 mm box and on a sphere at quality 1: the
// written file is a solid as stored and the lattice lies inside the part.
TEST_F(CrystalToolTest, LatticeOnASmallBoxAndASphere) {
  for (const bool sphere : {false, true}) {
    SCOPED_TRACE(sphere ? "sphere" : "23 mm box");
    V3 V;
    F3 F;
    if (sphere) {
      Sphere(20, 96, 48, V, F);
    } else {
      Cube(-11.5, 11.5, V, F);
    }
    ASSERT_EQ(ModelConvert::WriteModel(part, V, F, "", true, 6, 22, true), 0);
    MarchingHollowDto dto = CrystalDto();
    dto.set_quality(1);
    dto.mutable_crystalfilling()->set_supportinterval(0);
    fields.stepId = sphere ? "11" : "12";
    const json line = SingleLine(RunP(dto));
    ASSERT_EQ(line["code"], 0) << line;
    const std::string out = dir / ("out/P-" + fields.stepId + ".slm");
    const core::SolidCheck solid = SolidAsStored(out);
    EXPECT_TRUE(solid.IsSolid()) << "closed " << solid.closed << " manifold " << solid.manifold;
    V3 Vr;
    F3 Fr;
    std::string extras;
    ASSERT_EQ(ModelConvert::ReadModel(out, Vr, Fr, extras, false, false, true), 0);
    EXPECT_GT(Fr.rows(), 5000);
    for (Eigen::Index r = 0; r < Vr.rows(); ++r) {
      EXPECT_LE(sphere ? Vr.row(r).norm() : Vr.row(r).cwiseAbs().maxCoeff(), (sphere ? 20 : 11.5) + 1e-4);
    }
    std::filesystem::remove(out);
  }
}

// An n-sided prism of radius r from z = 0 to h, outward.
void Prism(int n, double r, double h, V3& V, F3& F) {
  V.resize(2 * n + 2, 3);
  F.resize(4 * n, 3);
  for (int i = 0; i < n; ++i) {
    const double a = 2 * M_PI * i / n;
    V.row(i) << r * std::cos(a), r * std::sin(a), 0;
    V.row(n + i) << r * std::cos(a), r * std::sin(a), h;
  }
  V.row(2 * n) << 0, 0, 0;
  V.row(2 * n + 1) << 0, 0, h;
  for (int i = 0; i < n; ++i) {
    const int j = (i + 1) % n;
    F.row(4 * i) << 2 * n, j, i;
    F.row(4 * i + 1) << 2 * n + 1, n + i, n + j;
    F.row(4 * i + 2) << i, j, n + j;
    F.row(4 * i + 3) << i, n + j, n + i;
  }
}

// Lattices propped with struts (every 3 mm, 45 degrees, radius 0.3): the
// struts are joined to the lattice and the wall, so the written file is one
// sound solid with no crossing faces, its cavity a single inner surface.
TEST_F(CrystalToolTest, StrutsJoinTheLattice) {
  struct Case {
    const char* name;
    std::function<void(V3&, F3&)> make;
    double thickness;
  };
  const Case cases[] = {
      {"12-triangle 20 mm cube", [](V3& V, F3& F) { Cube(-10, 10, V, F); }, 2},
      {"40 x 40 x 4 plate", [](V3& V, F3& F) { Cube(-20, 20, V, F); V.col(2) *= 0.1; }, 1},
      {"eight-sided cylinder", [](V3& V, F3& F) { Prism(8, 12, 20, V, F); }, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    V3 V;
    F3 F;
    c.make(V, F);
    ASSERT_GT(SignedVolume(V, F), 0);
    ASSERT_EQ(ModelConvert::WriteModel(part, V, F, "", true, 6, 22, true), 0);
    MarchingHollowDto dto = CrystalDto();
    dto.set_thickness(c.thickness);
    dto.set_quality(1);
    auto* crystal = dto.mutable_crystalfilling();
    crystal->set_mincrystalsize(3);
    crystal->set_supportinterval(3);
    crystal->set_supportangle(45);
    crystal->set_supportmaxslope(45);
    crystal->set_supportradius(0.3f);
    const json line = SingleLine(RunP(dto));
    ASSERT_EQ(line["code"], 0) << line << Log();
    EXPECT_NE(Log().find("CrystalFilling: add support with interval = 3.000000"), std::string::npos);
    const tool_checks::Mesh written = tool_checks::Read(dir / "out/P-7.slm");
    EXPECT_TRUE(tool_checks::Solid(written).IsSolid());
    EXPECT_EQ(tool_checks::CrossingPairs(written), 0u);
    EXPECT_LT(tool_checks::SignedVolume(written), SignedVolume(V, F));
    // The outer surface, and the wall with its lattice and struts.
    EXPECT_EQ(tool_checks::Pieces(written).size(), 2u);
    std::filesystem::remove(dir / "out/P-7.slm");
  }
}

// A lattice of sphere cells (a closed 1,520-face sphere): the result has its
// cavity and its cells as one sound solid, or the run fails naming why. Cells
// as large as the demo crown's cavity used to fill it and give the part back
// unhollowed with success.
TEST_F(CrystalToolTest, SphereCellLattice) {
  const std::string crown = std::string(RESIN_TEST_DATA_DIR) + "/sample_crown.stl";
  V3 Vc;
  F3 Fc;
  Sphere(0.5, 40, 20, Vc, Fc);
  ASSERT_EQ(Fc.rows(), 1520);
  const std::string sphereCell = dir / "sphere_cell.stl";
  ASSERT_EQ(ModelConvert::WriteModel(sphereCell, Vc, Fc, "", true, 6, 22, false), 0);
  struct Case {
    const char* name;
    std::string part;
    double thickness;
    int density;
    float minCrystalSize;
    const char* logged;  // empty: a lattice is written
  };
  const Case cases[] = {
      {"crown, density 1", crown, 2, 1, 7, "ModelHollow: the lattice fills the cavity"},
      {"crown, density 3", crown, 2, 3, 7, "ModelHollow: the lattice fills the cavity"},
      // Neighbouring spheres meet only at their poles and equators.
      {"40 mm cube", part, 2, 5, 7, "CrystalFilling: the lattice's cells touch each other or the wall at"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dir / "logs");
    std::filesystem::create_directory(dir / "logs");
    V3 Vp;
    F3 Fp;
    std::string extras;
    ASSERT_EQ(ModelConvert::ReadModel(c.part, Vp, Fp, extras, true, false, true), 0);
    MarchingHollowDto dto = Dto(c.thickness, 1);
    dto.mutable_partinfo()->set_infilepath(c.part);
    *dto.mutable_crystalfilling() = CrystalDto().crystalfilling();
    dto.mutable_crystalfilling()->set_crystalmodel(sphereCell);
    dto.mutable_crystalfilling()->set_crystaldensity(c.density);
    dto.mutable_crystalfilling()->set_mincrystalsize(c.minCrystalSize);
    dto.mutable_crystalfilling()->set_supportinterval(0);
    const json line = SingleLine(RunP(dto));
    if (*c.logged != '\0') {
      EXPECT_NE(line["code"], 0) << line;
      EXPECT_NE(Log().find(c.logged), std::string::npos) << Log();
      EXPECT_EQ(Log().find("Hollow model successfully"), std::string::npos);
      EXPECT_TRUE(tool_runner::ListFiles(dir / "out").empty());
      continue;
    }
    ASSERT_EQ(line["code"], 0) << line << Log();
    const std::string out = dir / "out/P-7.slm";
    const tool_checks::Mesh written = tool_checks::Read(out);
    EXPECT_TRUE(tool_checks::Solid(written).IsSolid());
    EXPECT_EQ(tool_checks::CrossingPairs(written), 0u);
    // More than the part and one plain wall: cells went in; less material
    // than the part: a cavity is left.
    EXPECT_GT(written.F.rows(), 2 * Fp.rows() + Fc.rows());
    EXPECT_LT(tool_checks::SignedVolume(written), 0.9 * SignedVolume(Vp, Fp));
    std::filesystem::remove(out);
  }
}

// Settings that would drop the lattice or run for hours are refused with the
// request error, naming the setting in the log; nothing is written.
TEST_F(CrystalToolTest, RefusedLatticeSettings) {
  const float nan = std::nanf("");
  const std::string largeCell = dir / "large_cell.stl", emptyCell = dir / "empty_cell.stl";
  struct Case {
    const char* name;
    std::function<void(MarchingHollowDto::CrystalFilling&)> change;
    const char* logged;
  };
  const Case cases[] = {
      {"density -5", [](auto& c) { c.set_crystaldensity(-5); }, "crystalDensity -5"},
      {"density 1000", [](auto& c) { c.set_crystaldensity(1000); }, "crystalDensity 1000"},
      {"size NaN", [&](auto& c) { c.set_mincrystalsize(nan); }, "minCrystalSize"},
      {"interval NaN", [&](auto& c) { c.set_supportinterval(nan); }, "supportInterval"},
      {"slope NaN", [&](auto& c) { c.set_supportmaxslope(nan); }, "supportMaxSlope"},
      {"interval 0.01", [](auto& c) { c.set_supportinterval(0.01f); }, "supportInterval 0.01 gives"},
      // Cells no lattice can use: one of 20,000 faces (it ran for a minute
      // before failing) and one without a triangle.
      {"cell of 20,000 faces", [&](auto& c) { c.set_crystalmodel(largeCell); }, "crystalModel has 20000 faces"},
      {"cell without faces", [&](auto& c) { c.set_crystalmodel(emptyCell); }, "crystalModel has 0 faces"},
      // The demo crown (mm, not cell units): its copies overlap by dozens of
      // cells, and the clip ran for most of a minute before failing.
      {"crown as the cell", [&](auto& c) { c.set_crystalmodel(std::string(RESIN_TEST_DATA_DIR) + "/sample_crown.stl"); },
       "crystalModel reaches"},
  };
  {
    V3 Vc;
    F3 Fc;
    Sphere(0.5, 100, 101, Vc, Fc);
    ASSERT_EQ(Fc.rows(), 20000);
    ASSERT_EQ(ModelConvert::WriteModel(largeCell, Vc, Fc, "", true, 6, 22, false), 0);
    std::string header(84, '\0');  // a binary STL that counts no facet
    std::ofstream(emptyCell, std::ios::binary) << header;
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MarchingHollowDto dto = CrystalDto();
    c.change(*dto.mutable_crystalfilling());
    const json line = SingleLine(RunP(dto));
    EXPECT_EQ(line["code"], 41020004) << line;
    EXPECT_NE(Log().find(c.logged), std::string::npos) << Log();
    EXPECT_TRUE(tool_runner::ListFiles(dir / "out").empty());
  }
}

// A written file decoded with its faces as stored, equal points welded (as
// the tools read their input): closed, manifold and outward by directed
// half-edges, with positive volume.
core::SolidCheck SolidAsStored(const std::string& path) {
  V3 V;
  F3 F;
  std::string extras;
  EXPECT_EQ(ModelConvert::ReadModel(path, V, F, extras, false, false, true), 0) << path;
  std::map<std::array<double, 3>, int> ids;
  core::Mesh mesh;
  std::vector<int> id(static_cast<std::size_t>(V.rows()));
  for (Eigen::Index r = 0; r < V.rows(); ++r) {
    const auto [it, added] = ids.emplace(std::array<double, 3>{V(r, 0), V(r, 1), V(r, 2)}, int(ids.size()));
    if (added) mesh.AddVertex(V(r, 0), V(r, 1), V(r, 2));
    id[std::size_t(r)] = it->second;
  }
  for (Eigen::Index f = 0; f < F.rows(); ++f) mesh.AddFace(id[F(f, 0)], id[F(f, 1)], id[F(f, 2)]);
  return core::CheckSolid(mesh);
}

// A bumpy sphere: curved everywhere, so that the wall's vertices fall at every
// position along the grid edges.
void BumpySphere(V3& V, F3& F) {
  Sphere(20, 240, 120, V, F);
  for (Eigen::Index r = 0; r < V.rows(); ++r) {
    const Eigen::RowVector3d p = V.row(r);
    V.row(r) = p * (1 + 0.04 * std::sin(5 * p.x() / 20) * std::cos(4 * p.y() / 20) * std::sin(3 * p.z() / 20 + 1));
  }
}

// hollow, hollow again, punchhole, settag, repairinfo and repair, each on the
// file the one before wrote, on a dense curved part, the arch and a box: every
// file written is a solid as stored (the hollowed and punched ones with no
// crossing faces), the second hollowing finds the part hollow already
// (success, the input's own name, nothing written), and the report finds no
// hole and no inverted normal.
TEST_F(HollowToolTest, ChainOfToolsOnWrittenFiles) {
  enum Shape { kBumpySphere, kArch, kBox };
  struct Part {
    const char* name;
    Shape shape;
    double quality;
    double x, y;        // the drain hole's axis
    double tagX, tagY;  // the tag's centre
    double tagHeight;
  };
  for (const Part& p : {Part{"bumpy sphere", kBumpySphere, 2.0, 1.0, 0.5, -4.0, -3.0, 6.0},
                        Part{"arch", kArch, 2.0, 0.0, 45.0, 0.0, 45.0, 4.0},
                        Part{"box", kBox, 1.3, 1.0, 0.5, -4.0, -3.0, 6.0}}) {
    SCOPED_TRACE(p.name);
    V3 V;
    F3 F;
    if (p.shape == kBumpySphere) {
      BumpySphere(V, F);
    } else if (p.shape == kArch) {
      Arch(V, F);
    } else {
      Cube(-10, 10, V, F);
    }
    ASSERT_EQ(ModelConvert::WriteModel(part, V, F, "", true, 6, 22, true), 0);
    fields.stepId = "1";
    const json first = SingleLine(RunP(Dto(2, p.quality)));
    ASSERT_EQ(first["code"], 0) << first;
    const std::string hollowed = dir / "hollowed.slm";
    std::filesystem::rename(dir / "out/P-1.slm", hollowed);
    const core::SolidCheck shell = SolidAsStored(hollowed);
    EXPECT_TRUE(shell.IsSolid()) << "closed " << shell.closed << " manifold " << shell.manifold << " oriented "
                                 << shell.oriented;
    EXPECT_EQ(tool_checks::CrossingPairs(tool_checks::Read(hollowed)), 0u);

    fields.stepId = "2";
    MarchingHollowDto again = Dto(2, p.quality);
    again.mutable_partinfo()->set_infilepath(hollowed);
    const json second = SingleLine(RunP(again));
    EXPECT_EQ(second["code"], 0) << second;
    EXPECT_EQ(second["data"]["outFileName"], "hollowed.slm");
    EXPECT_TRUE(tool_runner::ListFiles(dir / "out").empty());

    // A drain hole through the bottom, with its plug.
    PunchDto punch;
    punch.mutable_partinfo()->set_partname("part");
    punch.mutable_partinfo()->set_infilepath(hollowed);
    for (double v : kIdentity) punch.mutable_partinfo()->add_adaptmatrix4(v);
    const std::string hole = dir / "hole.slm";
    ASSERT_TRUE(punch_fixtures::WriteMesh(hole, punch_fixtures::UnitCylinder(32)));
    PunchDto::OpModels* job = punch.add_opmodels();
    job->set_modelindex(-1);
    PunchDto::HoleInfo* info = job->add_subinfolist();
    info->set_subpath(hole);
    // Radius 1.5, from 3 below the bottom to 3 above it, into the cavity.
    for (double v : punch_fixtures::UprightPose(3, 3, 6, {p.x, p.y, V.col(2).minCoeff()})) info->add_submatrix4(v);
    punch.set_istrypunchthrough(true);
    punch.set_reserveplug(true);
    fields.stepId = "3";
    fields.logPath = dir / "logs";
    const std::string request = dir / "punch.txt";
    tool_runner::WritePRequest(request, tool_runner::MakePreCommon(fields, punch));
    const auto punched = tool_runner::RunTool(tool_runner::ToolPath("punchhole"), {"--p", request});
    const json line = json::parse(punched.Lines().at(0));
    ASSERT_EQ(line["code"], 0) << line;
    for (const std::string& name : tool_runner::ListFiles(dir / "out")) {
      if (name.find("hull") != std::string::npos) continue;
      SCOPED_TRACE(name);
      const core::SolidCheck solid = SolidAsStored(dir / ("out/" + name));
      EXPECT_TRUE(solid.IsSolid()) << "closed " << solid.closed << " manifold " << solid.manifold;
      EXPECT_EQ(tool_checks::CrossingPairs(tool_checks::Read(dir / ("out/" + name))), 0u);
    }
    const std::string with_hole = dir / "punched.slm";
    std::filesystem::rename(dir / "out/P-3.slm", with_hole);
    std::filesystem::remove_all(dir / "out");
    std::filesystem::create_directory(dir / "out");

    // Hollowed and drained, the part has no cavity shell left, yet no
    // material deeper than the wall: hollow already.
    fields.stepId = "6";
    MarchingHollowDto drained = Dto(2, p.quality);
    drained.mutable_partinfo()->set_infilepath(with_hole);
    const json third = SingleLine(RunP(drained));
    EXPECT_EQ(third["code"], 0) << third;
    EXPECT_EQ(third["data"]["outFileName"], "punched.slm") << third;
    EXPECT_TRUE(tool_runner::ListFiles(dir / "out").empty());

    // A raised text on top, then the repair report of the tagged part.
    std::filesystem::create_directories(dir / "config");
    std::filesystem::copy_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
                               dir / "config/sourceHanSans-regular.ttc",
                               std::filesystem::copy_options::overwrite_existing);
    SetTagDto tag;
    tag.mutable_partinfo()->set_partname("part");
    tag.mutable_partinfo()->set_infilepath(with_hole);
    for (double v : kIdentity) {
      tag.mutable_partinfo()->add_adaptmatrix4(v);
      tag.add_tmmatrix(v);
    }
    for (double v : {1.0, 0.0, 0.0, 0.0, 0.0, p.tagHeight, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0, p.tagX, p.tagY,
                     V.col(2).maxCoeff() + 5, 1.0})
      tag.add_ttmatrix(v);
    tag.set_tagtype(0);
    tag.mutable_texttag()->set_convex(true);
    tag.mutable_texttag()->set_density(0.5);
    tag.mutable_texttag()->set_text("AB");
    tag.mutable_texttag()->set_thickness(1.0);
    fields.stepId = "4";
    fields.configPath = dir / "config";
    tool_runner::WritePRequest(request, tool_runner::MakePreCommon(fields, tag));
    const json tagged = json::parse(tool_runner::RunTool(tool_runner::ToolPath("settag"), {"--p", request}).Lines().at(0));
    ASSERT_EQ(tagged["code"], 0) << tagged;
    const std::string tag_out = dir / "out/P-4.slm";
    const core::SolidCheck tag_solid = SolidAsStored(tag_out);
    EXPECT_TRUE(tag_solid.IsSolid()) << "closed " << tag_solid.closed << " manifold " << tag_solid.manifold;

    RepairParseDto parse;
    parse.mutable_partinfo()->set_partname("part");
    parse.mutable_partinfo()->set_infilepath(tag_out);
    fields.stepId = "5";
    tool_runner::WritePRequest(request, tool_runner::MakePreCommon(fields, parse));
    const json report =
        json::parse(tool_runner::RunTool(tool_runner::ToolPath("repairinfo"), {"--p", request}).Lines().at(0));
    ASSERT_EQ(report["code"], 0) << report;
    const json needs = json::parse(report["data"]["needRepaired"].get<std::string>());
    EXPECT_EQ(needs["holes"], 0) << needs;
    EXPECT_EQ(needs["invertNormals"], 0) << needs;

    // Repair with every switch on rewrites the tagged part (its union of
    // shells) and leaves no crossing either.
    RepairDto repair;
    repair.mutable_partinfo()->set_partname("part");
    repair.mutable_partinfo()->set_infilepath(tag_out);
    for (double v : kIdentity) repair.mutable_partinfo()->add_adaptmatrix4(v);
    repair.set_fixholes(true);
    repair.set_removeintersectshells(true);
    repair.set_removenoiseshells(true);
    repair.set_removesmallshells(true);
    repair.set_reorientnormal(true);
    fields.stepId = "7";
    tool_runner::WritePRequest(request, tool_runner::MakePreCommon(fields, repair));
    const json repaired =
        json::parse(tool_runner::RunTool(tool_runner::ToolPath("repair"), {"--p", request}).Lines().at(0));
    ASSERT_EQ(repaired["code"], 0) << repaired;
    const std::string repaired_out = dir / ("out/" + repaired["data"]["outFileName"].get<std::string>());
    const core::SolidCheck repaired_solid = SolidAsStored(repaired_out);
    EXPECT_TRUE(repaired_solid.IsSolid()) << "closed " << repaired_solid.closed << " manifold "
                                          << repaired_solid.manifold;
    std::filesystem::remove_all(dir / "out");
    std::filesystem::create_directory(dir / "out");
  }
}

// One placement check for both request forms: a matrix the other tools
// refuse is refused here too, before anything is read or written.
TEST_F(HollowToolTest, PlacementCheckedInBothForms) {
  std::vector<double> huge = kIdentity;
  huge[0] = huge[5] = huge[10] = 1e5;
  std::vector<double> flat = kIdentity;
  flat[10] = 0;
  for (const auto& matrix : {huge, flat}) {
    const json p = SingleLine(RunP(Dto(2, 0.5, matrix)));
    const json a = SingleLine(RunArgs(Params(2, 0.5, Rows(matrix, 4))));
    const json eight = SingleLine(RunArgs(Params(2, 0.5, Rows(matrix, 8))));
    EXPECT_NE(p["code"], 0) << p;
    EXPECT_EQ(a["code"], p["code"]) << a;
    EXPECT_EQ(eight["code"], p["code"]) << eight;
    EXPECT_TRUE(tool_runner::ListFiles(dir / "out").empty());
  }
}

// Walls the grid cannot resolve (positive ones, however thin) and solid parts
// the grid finds no cavity in fail as a grid too coarse; nothing is written.
// The log names the cause: a wall thinner than one grid cell (saying whether
// a higher quality resolves it), or no material deeper than the wall.
TEST_F(HollowToolTest, UnresolvableWallsFail) {
  struct Case {
    double thickness, quality;
    const char* logged;
  };
  const Case cases[] = {
      {1e-9, 3.0, "is thinner than the"},
      {0.01, 3.0, "a wall of 0.01 mm is thinner than the"},
      {0.01, 1.0, "a wall of 0.01 mm is thinner than the 0.206186 mm grid cell at any quality"},
      {0.1, 1.0, "a wall of 0.1 mm is thinner than the 0.206186 mm grid cell; a higher quality resolves it"},
      {0.2, 1.0, "a wall of 0.2 mm is thinner than the 0.206186 mm grid cell"},
      {2.0, 0.04, "is thinner than the"},
      {9.99, 0.5, "the grid finds no material deeper than the wall"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.thickness);
    std::filesystem::remove_all(dir / "logs");
    std::filesystem::create_directory(dir / "logs");
    const json line = SingleLine(RunP(Dto(c.thickness, c.quality)));
    EXPECT_EQ(line["code"], 40004002) << line;
    EXPECT_EQ(line["message"], "Illegal quality parameter") << line;
    std::ifstream in(dir / "logs/P_7.log");
    const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    EXPECT_TRUE(tool_runner::ListFiles(dir / "out").empty());
  }
}

// A wall exactly one cell of the 20 mm cube's grid thick (20 / (density - 3)
// mm) is hollowed at every quality, whether that cell rounds up or down in
// single precision.
TEST_F(HollowToolTest, WallOfOneGridCell) {
  for (const double quality : {0.5, 0.7, 1.0, 2.0}) {
    SCOPED_TRACE(quality);
    const double cell = 20.0 / (std::ceil(static_cast<float>(quality) * 100.0f) - 3);
    const json line = SingleLine(RunArgs(Params(cell, quality, Rows(kIdentity, 4))));
    EXPECT_EQ(line["code"], 0) << line;
    EXPECT_EQ(line["data"]["outFileName"], "P-7.slm") << line;
    std::filesystem::remove_all(dir / "out");
    std::filesystem::create_directory(dir / "out");
  }
}

TEST_F(HollowToolTest, Failures) {
  struct Case {
    std::string name;
    std::vector<std::string> args;  // empty: run the request below
    json params;
    int code;
    std::string message;
    bool hasStepId;
  };
  const std::string args = dir / "request.json";
  const Case cases[] = {
      {"no arguments", {"--p"}, {}, 41020005, "Input parameter number is invalid", false},
      {"--P", {"--P", args}, {}, 41020004, "Illegal input parameters", false},
      {"-p", {"-p", args}, {}, 41020004, "Illegal input parameters", false},
      {"missing --p file", {"--p", dir / "none.txt"}, {}, 41020004, "Illegal input parameters", false},
      {"thickness 0", {}, Params(0, 5, Rows(kIdentity, 4)), 40004002, "Thickness not positive (must > 0)", true},
      {"quality 3.0001", {}, Params(2, 3.0001, Rows(kIdentity, 4)), 40004002, "Illegal quality parameter", true},
      {"3x4 matrix", {}, Params(2, 0.5, Rows({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0}, 4)), 40012002,
       "Illegal model matrix", true},
      {"thickness half the extent", {}, Params(10, 0.5, Rows(kIdentity, 4)), 40004004,
       "Thickness exceeds maximum value", true},
      {"missing part file", {}, {{"partInfo", {{"partName", "p"}, {"inFilePath", dir / "none.slm"}, {"adaptMatrix4", Rows(kIdentity, 4)}}},
                                 {"thickness", 2}, {"quality", 0.5}},
       41020009, "Error when handling input or output stream", true},
      {"undecodable part file", {}, {{"partInfo", {{"partName", "p"}, {"inFilePath", dir / "bad.slm"},
                                                   {"adaptMatrix4", Rows(kIdentity, 4)}}},
                                     {"thickness", 2}, {"quality", 0.5}},
       0, "", true},
      {"open part", {}, Params(2, 0.5, Rows(kIdentity, 4), true), 40012002, "Empty or bad model", true},
      {"no thickness", {}, {{"partInfo", {{"partName", "p"}, {"inFilePath", part}, {"adaptMatrix4", Rows(kIdentity, 4)}}}, {"quality", 1}},
       41020004, "Illegal input parameters", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    { std::ofstream(dir / "bad.slm") << "not a mesh"; }
    const auto result = c.args.empty() ? RunArgs(c.params)
                                       : tool_runner::RunTool(tool_runner::ToolPath("hollow"), c.args);
    const json line = SingleLine(result);
    if (c.code == 0) {
      // The reader's own code: never a success line naming an unwritten file.
      EXPECT_NE(line["code"], 0) << result.out;
      EXPECT_FALSE(line.contains("data"));
    } else {
      EXPECT_EQ(line["code"], c.code) << result.out;
      EXPECT_EQ(line["message"], c.message);
    }
    EXPECT_EQ(line.contains("stepId"), c.hasStepId);
    EXPECT_TRUE(tool_runner::ListFiles(dir / "out").empty());
  }
  // Unsafe request names are refused before anything is read or written.
  for (const std::string step : {"../x", "a/b", ".."}) {
    fields.stepId = step;
    const json line = SingleLine(RunP(Dto(2, 0.5)));
    EXPECT_EQ(line["code"], 41020004) << step;
    EXPECT_TRUE(tool_runner::ListFiles(dir / "out").empty());
  }
  // A crystal filling naming no model file is refused at intake.
  fields.stepId = "7";
  MarchingHollowDto dto = Dto(2, 0.5);
  dto.mutable_crystalfilling()->set_crystaldensity(5);
  EXPECT_EQ(SingleLine(RunP(dto))["code"], 41020004);
}

}  // namespace
