// The settag algorithm object on a group file: one part of the group is
// tagged, the group data is kept, and an index outside the group is refused
// before anything is written.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <unistd.h>

#include "tools/settag/ops/settag_handle.h"
#include "tools/model_ops/group/mesh_group.h"

namespace {

// The bits of i choose the corner: bit 0 the x side, bit 1 y, bit 2 z. Corner 5 (binary 101) is
// thus (x0 + size, 0, size).
void Cube(double x0, double size, Eigen::MatrixXd& V, Eigen::MatrixXi& F) {
  V.resize(8, 3);
  for (int i = 0; i < 8; ++i) V.row(i) << x0 + (i & 1) * size, ((i >> 1) & 1) * size, ((i >> 2) & 1) * size;
  F.resize(12, 3);
  // Two triangles per side, wound to face outwards; the signed volume sum in the tests comes out
  // positive only with this winding.
  F << 0, 2, 1, 1, 2, 3, 4, 5, 6, 5, 7, 6, 0, 1, 4, 1, 5, 4, 2, 6, 3, 3, 6, 7, 0, 4, 2, 2, 4, 6, 1, 3, 5, 3, 7, 5;
}

// SetUp writes a group of two cubes, Handle builds a ready request for one part of it, and each
// test runs AlgGo and looks at the files in dir.
class SettagGroupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running side by side apart; within one process TearDown
    // clears the directory before the next test.
    dir = std::filesystem::temp_directory_path() / ("settag_group_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir / "config");
    std::filesystem::copy_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
                               dir / "config/sourceHanSans-regular.ttc",
                               std::filesystem::copy_options::overwrite_existing);
    std::vector<Eigen::MatrixXd> Vs(2);
    std::vector<Eigen::MatrixXi> Fs(2);
    Cube(0, 20, Vs[0], Fs[0]);
    // The cubes span x from 0 to 20 and from 30 to 50. The gap lets the test tell their vertices
    // apart by x alone.
    Cube(30, 20, Vs[1], Fs[1]);
    Eigen::MatrixXd V;
    Eigen::MatrixXi F;
    ASSERT_EQ(MeshGroup::GroupAndSave(Vs, Fs, V, F, {MeshGroup::Matrix4::Identity(), MeshGroup::Matrix4::Identity()},
                           (dir / "group.slm").string()),
              0);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  std::shared_ptr<SettagHandle> Handle(int modelIndex) {
    auto handle = std::make_shared<SettagHandle>();
    handle->request = std::make_shared<params::CommonParam<params::settag::TagParams>>();
    // Process code and step id name the output: P1 and 7 give "P1-7.slm", which the tests look
    // for.
    handle->request->processCode = "P1";
    handle->request->stepId = "7";
    handle->request->path = dir.string();
    handle->request->configPath = (dir / "config").string();
    auto p = std::make_shared<params::settag::TagParams>();
    p->modelIndex = modelIndex;
    p->partInfo = std::make_shared<params::PartInfo>();
    p->partInfo->inFilePath = (dir / "group.slm").string();
    p->partInfo->adaptMatrix4 = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
    p->tmMatrix = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
    // The last row is the position: x 40 and y 10 are the middle of part 1's top face, and z 25
    // lies 5 above it. The y axis is scaled by 8.
    p->ttMatrix = {{1, 0, 0, 0}, {0, 8, 0, 0}, {0, 0, 1, 0}, {40, 10, 25, 1}};
    p->text = "A";
    p->thickness = 1.0;
    p->density = 0.5;
    p->convex = false;
    p->tagFilePath = DefaultTagFont().at(0);
    // The request and both members of the handle point to the same object, so a change through one
    // is seen through the others.
    handle->request->params = p;
    handle->parameters = p;
    handle->tagParams = p;
    return handle;
  }

  std::filesystem::path dir;
};

TEST_F(SettagGroupTest, TagsOnePartAndKeepsGroupData) {
  auto handle = Handle(1);
  ASSERT_EQ(handle->AlgGo(), nullptr);
  Eigen::MatrixXd V;
  Eigen::MatrixXi F;
  std::string extras;
  ASSERT_EQ(ModelConvert::ReadModel((dir / "P1-7.slm").string(), V, F, extras, false, false, true), 0);
  EXPECT_NE(extras.find("start_faces"), std::string::npos);
  // The engraving took volume out of the group (two 8000 mm^3 cubes).
  double volume = 0;
  for (Eigen::Index f = 0; f < F.rows(); ++f) {
    const Eigen::Vector3d p = V.row(F(f, 0)), q = V.row(F(f, 1)), r = V.row(F(f, 2));
    // Signed volume of the tetrahedron from the origin to the face; over a closed surface the
    // parts outside cancel and the sum is the enclosed volume.
    volume += p.dot(q.cross(r)) / 6.0;
  }
  EXPECT_LT(volume, 16000.0 - 1.0);
  // Part 0 (x in [0, 20]) untouched: every vertex there is one of its corners.
  for (Eigen::Index i = 0; i < V.rows(); ++i) {
    // 25 lies in the gap between the cubes, so this skips exactly the vertices of part 1.
    if (V(i, 0) > 25.0) continue;
    for (int k = 0; k < 3; ++k) EXPECT_TRUE(std::abs(V(i, k)) < 1e-4 || std::abs(V(i, k) - 20.0) < 1e-4);
  }
  // Together with the upper bound above, the engraving must remove more than 1 and less than 40
  // mm^3, which rules out both an untouched part and a lost one.
  EXPECT_GT(volume, 16000.0 - 40.0);
  EXPECT_TRUE(std::filesystem::exists(dir / "P1-7-hull.slm"));
  EXPECT_EQ(handle->MakeResultJson()["tmtMatrix"].size(), 16u);
}

TEST_F(SettagGroupTest, IndexOutsideTheGroupWritesNothing) {
  // The group has parts 0 and 1, so 2 is the first index past its end.
  auto error = Handle(2)->AlgGo();
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->code, -3);
  EXPECT_FALSE(std::filesystem::exists(dir / "P1-7.slm"));
}

}  // namespace
