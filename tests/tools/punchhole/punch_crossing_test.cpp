// Punched parts and plugs read back from their files without crossing faces:
// a through hole in a fine bumpy sphere leaves slivers along the rim that the
// 22-bit quantisation of the file folds through the hole wall unless the
// writer snaps them. The oracle is CGAL's exact self-intersection test on the
// decoded file.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>

#include "tests/tools/hollow/hollow_fixtures.h"
#include "tests/tools/punchhole/punch_fixtures.h"
#include "tools/punchhole/ops/punch_hole.h"
#include "tools/model_ops/files/model_file_writer.h"
#include "tools/model_ops/files/model_parameter_reader.h"
#include "tools/mesh_result_checks.h"
#include "tools/tool_runner.h"

namespace {

TEST(PunchCrossingTest, ThroughHolesInAFineBumpySphereWriteNoCrossingFaces) {
  tool_runner::TempDir dir;
  const std::string templatePath = dir / "cylinder.slm";
  ASSERT_TRUE(punch_fixtures::WriteMesh(templatePath, punch_fixtures::UnitCylinder(32)));
  // About 200k faces, radius 50 give or take 5%.
  hollow_fixtures::V3 V;
  hollow_fixtures::F3 F;
  hollow_fixtures::Sphere(50, 450, 225, V, F);
  for (Eigen::Index r = 0; r < V.rows(); ++r) {
    Eigen::Vector3d p = V.row(r).transpose();
    p *= 1 + 0.05 * std::sin(5 * p.x() / 50) * std::cos(4 * p.y() / 50);
    V.row(r) = p.transpose();
  }
  // 3 mm holes down through the whole sphere; each rim leaves tens of
  // crossing pairs in the file when nothing snaps them.
  for (const Eigen::Vector3d centre : {Eigen::Vector3d(-6.9, 5.1, 52), Eigen::Vector3d(5.5, -3.7, 52)}) {
    SCOPED_TRACE(centre.transpose());
    Eigen::MatrixXd outV;
    Eigen::MatrixXi outF;
    std::vector<Eigen::MatrixXd> plugVs;
    std::vector<Eigen::MatrixXi> plugFs;
    std::vector<double> outMatrix;
    ASSERT_EQ(
        punch::PunchHoleWithTemplates(V, F, outV, outF, plugVs, plugFs, templatePath, punch_fixtures::Identity(),
                                      {punch_fixtures::UprightPose(3, 3, 10, centre)}, outMatrix, true, true, 0, 0),
        punch::PunchError::kOk);
    const std::string part = dir / "part.slm", plug = dir / "plug.slm";
    ASSERT_EQ(model_ops::WriteSolidModelFile(part, outV, outF, 1, 6, 22), 0);
    EXPECT_EQ(tool_checks::CrossingPairs(tool_checks::Read(part)), 0u);
    ASSERT_EQ(plugVs.size(), 1u);
    ASSERT_EQ(model_ops::WriteSolidModelFile(plug, plugVs[0], plugFs[0], 1, 6, 22), 0);
    EXPECT_EQ(tool_checks::CrossingPairs(tool_checks::Read(plug)), 0u);
    // The hull files beside them: the rim's corners that almost meet come
    // to the hull too, and its file rounds them the same way.
    for (const auto& [V, F] : {std::pair{&outV, &outF}, std::pair{&plugVs[0], &plugFs[0]}}) {
      const std::string hull = dir / "hull.slm";
      nlohmann::json attributes;
      ASSERT_EQ(ReadModelParameter(*V, *F, hull, attributes), 0);
      const tool_checks::Mesh written = tool_checks::Read(hull);
      const core::SolidCheck solid = tool_checks::Solid(written);
      EXPECT_TRUE(solid.IsSolid()) << "closed " << solid.closed << " manifold " << solid.manifold;
      EXPECT_EQ(tool_checks::CrossingPairs(written), 0u);
    }
  }
}

}  // namespace
