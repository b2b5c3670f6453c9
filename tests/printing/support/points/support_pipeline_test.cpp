// The staged pipeline end to end on generated parts lifted 5 mm.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "core/base/core_settings.h"
#include "core/base/logger.h"
#include "core/base/singleton.h"
#include "core/spatial/mesh_ray_tree.h"
#include "printing/support/points/support_area.h"
#include "support_fixtures.h"

using printing::SupportArea;
using printing::SupportCandidate;
using support_test::V3;

namespace {

// Runs the whole pipeline on a private copy of the part, because the area takes a mutable mesh and
// the callers reuse their parts between runs. Settings go in before the mesh and the pipeline
// call.
std::vector<SupportCandidate> RunPipeline(const core::Mesh& part, int parallelTimes, bool kdtree = true,
                                          bool suspendedFaces = true) {
  core::Mesh mesh = part;
  SupportArea area;
  area.SetLocalLowerPointFace(suspendedFaces);
  area.SetParallelTimes(parallelTimes);
  area.SetKdtreeIntersect(kdtree);
  core::MeshRayTree tree;
  // The tree must be built from the local copy, the same mesh the area works on. With kdtree off
  // it stays unbuilt, though its address is still passed to the pipeline.
  if (kdtree) tree.Build(mesh);
  area.SetMesh(&mesh);
  area.SupportAreaPipeline(&tree);
  // Copied out before ClearResults, since both the stored results and the area itself are gone
  // when the function returns.
  std::vector<SupportCandidate> out = area.GetSupportPoints();
  area.ClearResults();
  return out;
}

// Compares position by position without a tolerance, so a different order or a change in the last
// bit of a coordinate counts as a difference. That strictness is what makes it a test of thread
// independence.
bool SameCandidates(const std::vector<SupportCandidate>& a, const std::vector<SupportCandidate>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i].topPoint != b[i].topPoint || a[i].footPoint != b[i].footPoint || a[i].direction != b[i].direction ||
        a[i].type != b[i].type || a[i].keep != b[i].keep)
      return false;
  return true;
}

// Checks that a support stands upright: its top lies above the platform and its foot lies between
// the platform and the top, with equality allowed. An empty list passes, so callers must check
// separately that there are candidates.
void ExpectStanding(const std::vector<SupportCandidate>& c, const char* name) {
  for (const SupportCandidate& s : c) {
    EXPECT_GT(s.topPoint.z, 0.0) << name;
    EXPECT_GE(s.footPoint.z, 0.0) << name;
    EXPECT_LE(s.footPoint.z, s.topPoint.z) << name;
    EXPECT_TRUE(std::isfinite(s.direction.x) && std::isfinite(s.direction.y) && std::isfinite(s.direction.z))
        << name;
  }
}

}  // namespace

TEST(SupportPipeline, PartsGetStandingCandidatesIndependentOfThreadCount) {
  const struct {
    const char* name;
    core::Mesh mesh;
  } parts[] = {{"cone", support_test::DownCone(16)},
               {"keel", support_test::Keel()},
               {"torus", support_test::Torus()},
               {"tooth", support_test::ToothLike()}};
  // The torus and tooth bottoms are suspended surfaces: with the suspended
  // surface stage their regions are sampled, without it their lowest points
  // and enhancement rings stand in. Either way every part gets candidates.
  for (bool suspended : {true, false}) {
    for (const auto& p : parts) {
      const auto one = RunPipeline(p.mesh, 1, true, suspended);
      const auto many = RunPipeline(p.mesh, 16, true, suspended);
      // Checked before the comparison counts for anything, because two empty lists would also be
      // equal. Only the single-threaded result is then checked for standing, as the other one has
      // to match it exactly.
      EXPECT_FALSE(one.empty()) << p.name << (suspended ? " with" : " without") << " suspended surfaces";
      EXPECT_TRUE(SameCandidates(one, many)) << p.name;
      ExpectStanding(one, p.name);
    }
  }
}

TEST(SupportPipeline, TorusUndersideGetsCandidatesAllRound) {
  // The torus hangs 5 mm up on a ring of radius 4 (tube radius 1.5): its
  // underside gets candidates on every side of the ring.
  const auto c = RunPipeline(support_test::Torus(), 4);
  int quadrants[4] = {0, 0, 0, 0};
  for (const SupportCandidate& s : c) {
    const double r = std::hypot(s.topPoint.x, s.topPoint.y);
    // The tube centre line is at z 5 + 1.5 = 6.5 and the ring spans radii 4 - 1.5 = 2.5 to 4 + 1.5
    // = 5.5. Candidates outside these limits do not count towards the underside.
    if (s.topPoint.z > 6.5 || r < 2.5 || r > 5.5) continue;  // under the tube's centre line only
    // The sign of x adds 0 or 1 and the sign of y adds 0 or 2: (-4, 1) goes to slot 1 and (-4, -1)
    // to slot 3. Points on an axis count as positive.
    quadrants[(s.topPoint.x >= 0 ? 0 : 1) + (s.topPoint.y >= 0 ? 0 : 2)]++;
  }
  for (int q = 0; q < 4; ++q) EXPECT_GT(quadrants[q], 0) << q;
}

TEST(SupportPipeline, ConeApexAndKeelRidgeAreSupported) {
  const core::Mesh cone = support_test::DownCone(16);
  const auto c = RunPipeline(cone, 4);
  const V3 apex = cone.GetVertex(cone.GetVertexCount() - 1);
  bool apexFound = false;
  // Exact equality is intended: the candidate has to be the apex vertex itself, the last one in
  // the mesh, and not a sample near it.
  for (const auto& s : c) apexFound = apexFound || (s.type == 0 && s.topPoint == apex);
  EXPECT_TRUE(apexFound);

  // The default keel has no tilt, so the whole ridge lies at y 0 and z 5, and candidates of type 1
  // must sit on that line with their feet on the platform.
  const auto k = RunPipeline(support_test::Keel(), 4);
  int ridge = 0;
  for (const auto& s : k)
    if (s.type == 1) {
      ++ridge;
      EXPECT_NEAR(s.topPoint.y, 0.0, 1e-9);
      EXPECT_NEAR(s.topPoint.z, 5.0, 1e-9);
      EXPECT_EQ(s.footPoint.z, 0.0);
    }
  EXPECT_GE(ridge, 2);
}

// With kdtree off the pipeline has no built ray tree to query, yet it must still find the same
// apex vertex as the tree path does.
TEST(SupportPipeline, ColumnGridPathFindsTheConeApex) {
  core::SetGpuEnabled(false);
  const core::Mesh cone = support_test::DownCone(16);
  const auto c = RunPipeline(cone, 2, false);
  const V3 apex = cone.GetVertex(cone.GetVertexCount() - 1);
  bool apexFound = false;
  for (const auto& s : c) apexFound = apexFound || (s.type == 0 && s.topPoint == apex);
  EXPECT_TRUE(apexFound);
  ExpectStanding(c, "cone grid");
}

TEST(SupportPipeline, ColumnGridPathIsIndependentOfThreadCount) {
  // The column grid is built beside the edges; the candidates that read it
  // must not depend on how many threads share that work.
  core::SetGpuEnabled(false);
  const struct {
    const char* name;
    core::Mesh mesh;
  } parts[] = {{"cone", support_test::DownCone(16)},
               {"torus", support_test::Torus()},
               {"tooth", support_test::ToothLike()}};
  for (const auto& p : parts) {
    // The single-threaded run is computed once per part and serves as the reference for both
    // larger thread counts.
    const auto one = RunPipeline(p.mesh, 1, false);
    EXPECT_FALSE(one.empty()) << p.name;
    for (int threads : {4, 16}) EXPECT_TRUE(SameCandidates(one, RunPipeline(p.mesh, threads, false))) << p.name;
  }
}

TEST(SupportPipeline, ParallelTimesZeroAndEmptyMeshAreHarmless) {
  EXPECT_NO_FATAL_FAILURE(RunPipeline(support_test::ToothLike(), 0));
  // Reads the process-wide limit left by the run above, so it must come before the next run, which
  // asks for 8. A request for 0 ends up as 1.
  EXPECT_EQ(core::GetMaxParallelism(), 1);
  core::Mesh empty;
  EXPECT_TRUE(RunPipeline(empty, 8).empty());
}

// A horizontal direction is 90 degrees from straight down, so a limit of 60 tilts it to (sin 60,
// 0, -cos 60), about (0.866, 0, -0.5). The second direction already points straight down and must
// come back unchanged.
TEST(SupportPipeline, MaximumNormalDirectionAndHighVertexFilter) {
  SupportArea a;
  SupportCandidate c;
  c.topPoint = V3(0, 0, 1);
  c.direction = V3(1, 0, 0);
  a.GetSupportPoints().push_back(c);
  c.direction = V3(0, 0, -1);
  a.GetSupportPoints().push_back(c);
  a.CalculateMaximumNormalDirection(60.0);
  const V3 d = a.GetSupportPoints()[0].direction;
  // The rounded pi is needed here: using the full value would shift the sine by about 7e-11, well
  // beyond the tolerance of 1e-12.
  EXPECT_NEAR(d.x, std::sin(60 * 3.141592654 / 180), 1e-12);
  EXPECT_EQ(d.y, 0.0);
  EXPECT_NEAR(d.z, -0.5, 1e-9);
  EXPECT_EQ(a.GetSupportPoints()[1].direction, V3(0, 0, -1));
}

TEST(SupportPipeline, StageLinesInOrder) {
  const std::filesystem::path log =
      std::filesystem::temp_directory_path() / ("support_pipeline_" + std::to_string(::getpid()) + ".log");
  auto& logger = core::Singleton<core::Logger>::Instance();
  ASSERT_TRUE(logger.Open(log.wstring()));
  RunPipeline(support_test::Keel(), 2);
  // Closed before the file is read back, so that buffered lines are on disk and later tests do not
  // write to this log.
  logger.Close();
  std::ifstream in(log);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::filesystem::remove(log);
  const char* stages[] = {"GenerateEdgeAndAdjacency ", "Mark Label ", "isPlane Supported ", "FindBoundaryEdge ",
                          "Local Lowest Edge ", "Local Lowest Face ", "Local Lowest Point ", "FindSpecialEdges ",
                          "FilterLowestPoints ", "LowestPointSupportTrunkList ", "HangingEdgeSupportTrunkList ",
                          "SuspendedSurfaceSupportTrunkList ", "EnhancementAdjFaceIndex delete ",
                          "LowestPointProjection", "HangingEdgeProjection", "SuspendedSurfaceProjection",
                          "EnhancedPointProjection ", "EnhancementNum ", "WholeModelThinWallSampling ",
                          "WholeModelUniformSampling5 ", "MergeSupportClassification ",
                          "CalculateMaximumNormalDirection ", "FilterHighVertices ", "FilterSmallVertices ",
                          "FilterAllVertices "};
  std::size_t at = 0;
  for (const char* s : stages) {
    // Each search starts just past the previous match, so a stage that is missing or logged too
    // early gives npos and fails under its own name.
    const std::size_t found = all.find(s, at);
    ASSERT_NE(found, std::string::npos) << s;
    at = found + 1;
  }
  // This run uses the ray tree, so the line must be absent from the entire log, not just from the
  // part after the last stage.
  EXPECT_EQ(all.find("GenerateLDNI "), std::string::npos);
}

TEST(SupportPipeline, LiftedPlateUndersideStaysCoveredForEverySpacing) {
  // The whole underside of a 20 x 10 plate lifted 5 mm lies within 3 mm of a
  // candidate, whatever the lowest point spacing and the enhancement spacing.
  const core::Mesh plate = support_test::Box(V3(0, 0, 5), V3(20, 10, 7));
  const struct {
    double minimumSpacing, enhancementSpacing;
  } cases[] = {{0.5, 1.0}, {1.3, 1.0}, {2.0, 1.0}, {0.5, 0.4}};
  for (const auto& c : cases) {
    // Each case gets a fresh mesh and area, so nothing a previous run stored can help the next
    // spacing pass.
    core::Mesh mesh = plate;
    SupportArea area;
    area.SetParallelTimes(4);
    area.SetMinimumLowestPointSpacing(c.minimumSpacing);
    area.SetLowestPointEnhancementSpacing(c.enhancementSpacing);
    core::MeshRayTree tree;
    tree.Build(mesh);
    area.SetMesh(&mesh);
    area.SupportAreaPipeline(&tree);
    const std::vector<SupportCandidate>& got = area.GetSupportPoints();
    // Holds the largest gap found: for each sample on a 0.25 mm grid, the distance to its nearest
    // candidate at z 5. The step is exact in binary, so the far edges at 20 and 10 are sampled
    // too.
    double worst = 0.0;
    for (double x = 0.0; x <= 20.0; x += 0.25)
      for (double y = 0.0; y <= 10.0; y += 0.25) {
        // Stays at 1e9 when no candidate lies on the underside, which makes an empty result fail
        // the 3 mm limit.
        double nearest = 1e9;
        for (const SupportCandidate& s : got)
          if (std::fabs(s.topPoint.z - 5.0) < 1e-6)
            nearest = std::min(nearest, std::hypot(s.topPoint.x - x, s.topPoint.y - y));
        worst = std::max(worst, nearest);
      }
    EXPECT_LE(worst, 3.0) << c.minimumSpacing << " / " << c.enhancementSpacing << ": " << got.size() << " candidates";
  }
}
