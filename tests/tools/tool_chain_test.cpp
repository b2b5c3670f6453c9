// The tools one after the other, each on the file the one before wrote, as a
// host runs them: hollow -> punchhole (drain hole with its plug) -> settag (a
// raised and an engraved text) -> repair -> slice, on a 200k-face bumpy
// sphere and on the dental crown. Every file a step writes (parts, plugs,
// hulls) is decoded and must be a closed, consistently oriented solid by
// directed half-edges with no pair of crossing faces by CGAL's exact
// self-intersection test; the slice step must make its job from the repaired
// part.

#include "tests/common/test_paths.h"
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/io/model_convert.h"
#include "hollow/hollow_fixtures.h"
#include "tests/libs/jobres/jobres_fixtures.h"
#include "marchingHollowDto.pb.h"
#include "mesh_result_checks.h"
#include "punchDto.pb.h"
#include "punchhole/punch_fixtures.h"
#include "setTagDto.pb.h"
#include "sliceDto.pb.h"
#include "tool_runner.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const std::vector<double> kIdentity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// A material package of one exposure strategy, without operating modes.
void WriteTechbag(const std::string& path) {
  jobres_test::TechbagFiles files;
  files.config = jobres_test::ConfigText("", "");
  files.strategies = {{"normal.json", jobres_test::StoredOld(R"({"BasicStrategy":{"Thickness":50,"BaseThickness":100,
    "FirstExposeTime":3000,"LedExposeTime":2000,"BaseStartExposeTime":5000,"BaseEndExposeTime":2000,
    "SupportExposeTime":4000,"MotorParameters":[{"AreaLowerLimit":0,"AreaUpperLimit":100000,"WaitTime":800,
    "Z_AxisUp":[{"v":1000,"s":5000}],"Z_AxisDown":[{"v":1000,"s":500}]}]}})")}};
  jobres_test::WriteTechbag(path, files);
}

// A part of the chain: the file it starts from and where its hole and tag go.
struct ChainPart {
  std::string name;
  std::string path;
  double thickness, quality;  // hollowing
  double holeX, holeY;        // the drain hole's axis, up through the bottom
  double bottom, top;         // lowest and highest z of the part
  double tagX, tagY, tagHeight;
};

class ToolChainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir / "out");
    fs::create_directories(dir / "logs");
    fs::create_directories(dir / "config");
    fs::copy_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", dir / "config/sourceHanSans-regular.ttc");
    fields.path = dir / "out";
    fields.configPath = dir / "config";
    ASSERT_TRUE(punch_fixtures::WriteMesh(dir / "hole.slm", punch_fixtures::UnitCylinder(32)));
    WriteTechbag(dir / "material.pp");
    setenv("RESIN_ARCHIVE_PASSPHRASE", "chain-test-passphrase", 1);
  }
  void TearDown() override { unsetenv("RESIN_ARCHIVE_PASSPHRASE"); }

  json Run(const std::string& tool, const google::protobuf::Message& dto) {
    fields.logPath = dir / "logs";
    const std::string request = dir / "request.txt";
    tool_runner::WritePRequest(request, tool_runner::MakePreCommon(fields, dto));
    return tool_checks::SingleLine(tool_runner::RunTool(tool_runner::ToolPath(tool), {"--p", request}, 600));
  }
  json RunArgs(const std::string& tool, const json& params) {
    fields.logPath = dir / "logs/tool.log";
    const std::string request = dir / "request.json";
    tool_runner::WriteArgsRequest(request, fields, params);
    return tool_checks::SingleLine(tool_runner::RunTool(tool_runner::ToolPath(tool), {"--args", request}, 600));
  }

  // The tools' logs, shown when a step fails.
  std::string Logs() const {
    std::string text;
    for (const auto& entry : fs::recursive_directory_iterator(dir / "logs")) {
      if (!entry.is_regular_file()) continue;
      std::ifstream in(entry.path());
      text += "== " + entry.path().filename().string() + "\n" +
              std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return text;
  }

  // Checks every file of the step as stored, then moves the step's part out
  // of the output folder (to `keep`) and empties it.
  std::string CheckStep(const std::string& step, const std::string& partFile) {
    const std::vector<std::string> names = tool_runner::ListFiles(dir / "out");
    EXPECT_FALSE(names.empty()) << step;
    for (const std::string& name : names) {
      SCOPED_TRACE(step + ": " + name);
      const tool_checks::Mesh m = tool_checks::Read(dir / ("out/" + name));
      const core::SolidCheck solid = tool_checks::Solid(m);
      EXPECT_TRUE(solid.IsSolid()) << "closed " << solid.closed << " manifold " << solid.manifold << " oriented "
                                   << solid.oriented << " volume " << solid.signedVolume;
      EXPECT_EQ(tool_checks::CrossingPairs(m), 0u);
    }
    const std::string kept = dir / (step + ".slm");
    if (fs::exists(dir / ("out/" + partFile))) fs::rename(dir / ("out/" + partFile), kept);
    fs::remove_all(dir / "out");
    fs::create_directory(dir / "out");
    return kept;
  }

  // `raised`: the tag stands out of the part (united with it), or is
  // engraved into it.
  void RunChain(const ChainPart& p, bool raised) {
    SCOPED_TRACE(std::string(p.name) + (raised ? ", raised tag" : ", engraved tag"));
    fields.stepId = "1";
    MarchingHollowDto hollow;
    hollow.mutable_partinfo()->set_partname("part");
    hollow.mutable_partinfo()->set_infilepath(p.path);
    for (double v : kIdentity) hollow.mutable_partinfo()->add_adaptmatrix4(v);
    hollow.set_thickness(p.thickness);
    hollow.set_quality(p.quality);
    const json hollowed = Run("hollow", hollow);
    ASSERT_EQ(hollowed["code"], 0) << hollowed << Logs();
    const std::string shell = CheckStep("hollowed", "P-1.slm");

    // A 3 mm drain hole from 3 mm below the bottom to 3 mm above it, into the
    // cavity, its plug kept.
    fields.stepId = "2";
    PunchDto punch;
    punch.mutable_partinfo()->set_partname("part");
    punch.mutable_partinfo()->set_infilepath(shell);
    for (double v : kIdentity) punch.mutable_partinfo()->add_adaptmatrix4(v);
    PunchDto::HoleInfo* hole = punch.add_opmodels()->add_subinfolist();
    punch.mutable_opmodels(0)->set_modelindex(-1);
    hole->set_subpath(dir / "hole.slm");
    for (double v : punch_fixtures::UprightPose(3, 3, 6, {p.holeX, p.holeY, p.bottom})) hole->add_submatrix4(v);
    punch.set_istrypunchthrough(true);
    punch.set_reserveplug(true);
    const json punched = Run("punchhole", punch);
    ASSERT_EQ(punched["code"], 0) << punched << Logs();
    const std::string drained = CheckStep("punched", "P-2.slm");

    // A text on top.
    fields.stepId = "3";
    SetTagDto tag;
    tag.mutable_partinfo()->set_partname("part");
    tag.mutable_partinfo()->set_infilepath(drained);
    for (double v : kIdentity) {
      tag.mutable_partinfo()->add_adaptmatrix4(v);
      tag.add_tmmatrix(v);
    }
    for (double v : {1.0, 0.0, 0.0, 0.0, 0.0, p.tagHeight, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0, p.tagX, p.tagY, p.top + 5, 1.0})
      tag.add_ttmatrix(v);
    tag.set_tagtype(0);
    tag.mutable_texttag()->set_convex(raised);
    tag.mutable_texttag()->set_density(0.5);
    tag.mutable_texttag()->set_text("AB");
    tag.mutable_texttag()->set_thickness(1.0);
    const json tagged = Run("settag", tag);
    ASSERT_EQ(tagged["code"], 0) << tagged << Logs();
    const std::string withTag = CheckStep("tagged", "P-3.slm");

    // Repair with every switch on, in the "--args" form.
    fields.stepId = "4";
    const json repaired = RunArgs("repair", {{"partInfo", {{"partName", "part"}, {"inFilePath", withTag}}},
                                             {"fixHoles", true},
                                             {"removeIntersectShells", true},
                                             {"removeNoiseShells", true},
                                             {"removeSmallShells", true},
                                             {"reorientNormal", true},
                                             {"repairNonConnected", false},
                                             {"repairSmoothing", false},
                                             {"smoothingTime", 0.5},
                                             {"smoothingNbIterations", 2},
                                             {"nonConnectedFacesThreshold", true}});
    ASSERT_EQ(repaired["code"], 0) << repaired << Logs();
    const std::string fixed = CheckStep("repaired", repaired["data"]["outFileName"].get<std::string>());

    // The slice job of the repaired part, standing on a 60 x 60 mm platform.
    fields.stepId = "5";
    SliceDto slice;
    auto* part = slice.add_partinfolist();
    part->set_partname("part");
    part->set_infilepath(fixed);
    const std::vector<double> lift = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 30, 30, -p.bottom, 1};
    for (double v : lift) part->add_adaptmatrix4(v);
    slice.set_techbagpath(dir / "material.pp");
    slice.set_slicingfiguremode(1);
    const std::vector<std::array<const char*, 2>> settings = {
        {"Platform size x", "60"},     {"Platform size y", "60"},      {"Platform size z", "60"},
        {"Image resolution x", "600"}, {"Image resolution y", "600"}, {"Layer thickness", "0.5"}};
    for (const auto& [key, value] : settings) {
      auto* entry = slice.add_slicerconfigs();
      entry->set_section("MACHINE SETTINGS");
      entry->set_key(key);
      entry->set_value(value);
    }
    slice.set_resolutionx(0.1);
    const json sliced = Run("slice", slice);
    ASSERT_EQ(sliced["code"], 0) << sliced << Logs();
    EXPECT_TRUE(fs::exists(dir / ("out/" + sliced["data"]["sliceFileName"].get<std::string>()))) << sliced;
    fs::remove_all(dir / "out");
    fs::create_directory(dir / "out");
  }

  tool_runner::TempDir dir;
  tool_runner::RequestFields fields;
};


// About 200k faces, radius 20 give or take 4%: curved everywhere, so that the
// cuts of the hole and the tag cross its faces at every position.
TEST_F(ToolChainTest, BumpySphereWritesNoCrossingFaces) {
  hollow_fixtures::V3 V;
  hollow_fixtures::F3 F;
  hollow_fixtures::Sphere(20, 450, 225, V, F);
  for (Eigen::Index r = 0; r < V.rows(); ++r) {
    const Eigen::RowVector3d q = V.row(r);
    V.row(r) = q * (1 + 0.04 * std::sin(5 * q.x() / 20) * std::cos(4 * q.y() / 20) * std::sin(3 * q.z() / 20 + 1));
  }
  ASSERT_GT(F.rows(), 195000);
  const std::string path = dir / "sphere.slm";
  ASSERT_EQ(ModelConvert::WriteModel(path, V, F, "", true, 6, 22, true), 0);
  for (const bool raised : {true, false})
    RunChain({"bumpy sphere", path, 2.0, 1.0, 1.0, 0.5, V.col(2).minCoeff(), V.col(2).maxCoeff(), -4.0, -3.0, 6.0},
             raised);
}

// The crown stands on its flat base (z = 0): the drain hole goes up through
// the base into the cavity, the tag is pressed onto its cusps.
TEST_F(ToolChainTest, CrownWritesNoCrossingFaces) {
  const std::string path = std::string(RESIN_TEST_DATA_DIR) + "/sample_crown.stl";
  for (const bool raised : {true, false}) RunChain({"crown", path, 1.0, 1.0, 0.3, 0.2, 0.0, 7.07, 0.0, 0.0, 3.0}, raised);
}

}  // namespace
