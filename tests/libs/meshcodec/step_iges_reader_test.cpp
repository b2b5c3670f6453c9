// STEP and IGES files written here with OpenCASCADE, read back through the codec.
#include <gtest/gtest.h>

#include <BRepBuilderAPI_MakeEdge.hxx>
#include <BRepPrimAPI_MakeBox.hxx>
#include <IGESControl_Controller.hxx>
#include <IGESControl_Writer.hxx>
#include <STEPControl_Writer.hxx>
#include <gp_Pnt.hxx>

#include <thread>

#include "libs/meshcodec/reader_sandbox.h"
#include "tests/libs/meshcodec/codec_fixtures.h"
#include "tests/common/sanitizer.h"

namespace {

using namespace codec_test;

// Six times the signed volume of a closed mesh: positive when its faces wind
// outwards.
double SignedVolume6(const draco_sl::Mesh &mesh) {
  double volume = 0;
  for (uint32_t f = 0; f < mesh.num_faces(); ++f) {
    const auto c = FaceCorners(mesh, f);
    volume += c[0][0] * (double(c[1][1]) * c[2][2] - double(c[1][2]) * c[2][1]) -
              c[0][1] * (double(c[1][0]) * c[2][2] - double(c[1][2]) * c[2][0]) +
              c[0][2] * (double(c[1][0]) * c[2][1] - double(c[1][1]) * c[2][0]);
  }
  return volume;
}

class CadReader : public ::testing::Test {
 protected:
  // A read that hangs fails within a minute instead of the default limit.
  void SetUp() override { previous_ = draco_sl::SetReaderSandboxLimits({60, 0}); }
  void TearDown() override { draco_sl::SetReaderSandboxLimits(previous_); }
  draco_sl::ReaderSandboxLimits previous_;

  static void SetUpTestSuite() {
    dir_ = TempDir("cad");
    const TopoDS_Shape box = BRepPrimAPI_MakeBox(gp_Pnt(1, 2, 3), 10, 20, 30).Shape();
    STEPControl_Writer step;
    step.Transfer(box, STEPControl_AsIs);
    ASSERT_EQ(step.Write((dir_ / "box.step").string().c_str()), IFSelect_RetDone);
    IGESControl_Controller::Init();
    IGESControl_Writer iges("MM", 1);
    iges.AddShape(box);
    iges.ComputeModel();
    ASSERT_TRUE(iges.Write((dir_ / "box.igs").string().c_str()));
    const TopoDS_Shape edge = BRepBuilderAPI_MakeEdge(gp_Pnt(0, 0, 0), gp_Pnt(1, 1, 1)).Edge();
    STEPControl_Writer curve;
    curve.Transfer(edge, STEPControl_AsIs);
    ASSERT_EQ(curve.Write((dir_ / "curve.stp").string().c_str()), IFSelect_RetDone);
  }
  static std::filesystem::path dir_;
};

std::filesystem::path CadReader::dir_;

TEST_F(CadReader, BoxFacesAreSeparateBlocksWoundOutwards) {
  for (const char *name : {"box.step", "box.igs"}) {
    SCOPED_TRACE(name);
    std::string extras = "kept";
    testing::internal::CaptureStdout();
    auto result = draco_sl::ReadMeshFromFile((dir_ / name).string(), extras);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed, "");  // nothing may reach the tools' result line
    ASSERT_TRUE(result.ok()) << result.status().error_msg();
    const draco_sl::Mesh &mesh = *result.value();
    // Six planar faces of two triangles; corners are not shared across faces.
    EXPECT_EQ(mesh.num_faces(), 12u);
    EXPECT_EQ(mesh.num_points(), 24u);
    EXPECT_NEAR(SignedVolume6(mesh) / 6.0, 10.0 * 20.0 * 30.0, 1e-3);
    draco::Vector3f min_corner, max_corner;
    const auto box = mesh.ComputeBoundingBox();
    EXPECT_NEAR(box.GetMinPoint()[0], 1, 1e-4);
    EXPECT_NEAR(box.GetMaxPoint()[2], 33, 1e-4);
    EXPECT_EQ(extras, "kept");
  }
}

TEST_F(CadReader, FailuresAndEmptyModels) {
  std::string extras;
  auto curve = draco_sl::ReadMeshFromFile((dir_ / "curve.stp").string(), extras);
  EXPECT_EQ(curve.status().code(), -7);
  EXPECT_EQ(curve.status().error_msg_string(), "Empty model.");
  WriteFile(dir_ / "junk.STEP", "this is not a STEP file");
  for (const char *name : {"missing.step", "junk.STEP", "missing.iges"}) {
    auto result = draco_sl::ReadMeshFromFile((dir_ / name).string(), extras);
    EXPECT_EQ(result.status().code(), -2) << name;
    EXPECT_EQ(result.status().error_msg_string(), "Unable to read input file.") << name;
  }
}

TEST_F(CadReader, ConcurrentReadsAreSerialisedAndAgree) {
  // The reads fork while other threads allocate. glibc's allocator is
  // fork-safe; AddressSanitizer's (clang 14) is not, and a child can inherit
  // its lock held and hang until the time limit.
  if (kAddressSanitizer) GTEST_SKIP() << "fork while other threads allocate deadlocks under ASan";
  uint32_t faces[4] = {};
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&, i] {
      auto result = i % 2 ? draco_sl::IgesDecoder::DecodeFromFile((dir_ / "box.igs").string())
                          : draco_sl::StepDecoder::DecodeFromFile((dir_ / "box.step").string());
      faces[i] = result.ok() ? result.value()->num_faces() : 0;
    });
  }
  for (auto &t : threads) t.join();
  for (uint32_t f : faces) EXPECT_EQ(f, 12u);
}

}  // namespace
