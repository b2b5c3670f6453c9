// The multi-factor pose search: parameter checks, the candidate grid, the
// platform test, the hull and the output matrix.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <unistd.h>

#include "pose_fixtures.h"
#include "tools/straighten/pose/multi_factor_pose.h"
#include "tools/straighten/pose/pose_matrix.h"

namespace {

using namespace straighten_pose;
using pose_fixtures::Model;

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();
// Weights follow the order of the factors: support area first, projection area second, height
// third. With 1 in the third place alone, the search looks for the lowest pose.
const std::array<double, 4> kHeight = {0, 0, 1, 0};
// A platform size of 0 switches the fit test off, so with these sizes no candidate is dropped for
// being too large.
const std::array<double, 3> kNoPlatform = {0, 0, 0};

// The limits 5 and 90 are themselves allowed. The row with step 100 and zero weights breaks two
// rules and must report the step, which fixes the order of the checks. A weight above 1 is
// refused, while 1e-300 passes: the sum has to be zero, not merely tiny, to count as no weights.
TEST(PoseParameters, StepAndWeightsAreCheckedInOrder) {
  struct Case {
    double step;
    std::array<double, 4> weights;
    PoseError code;
  };
  const Case cases[] = {
      {5, kHeight, PoseError::kOk},
      {90, kHeight, PoseError::kOk},
      {4.999, kHeight, PoseError::kBadStep},
      {90.001, kHeight, PoseError::kBadStep},
      {kNaN, kHeight, PoseError::kBadStep},
      {kInf, kHeight, PoseError::kBadStep},
      {100, {0, 0, 0, 0}, PoseError::kBadStep},
      {15, {0, 0, 0, 0}, PoseError::kZeroWeights},
      {15, {0, 0, 1.2, 0}, PoseError::kBadWeight},
      {15, {0, kNaN, 1, 0}, PoseError::kBadWeight},
      {15, {-kInf, 0, 1, 0}, PoseError::kBadWeight},
      {15, {1, 1, 1, 1}, PoseError::kOk},
      {15, {0, 0, 0, 1e-300}, PoseError::kOk},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CheckPoseParameters(c.step, c.weights), c.code)
        << c.step << " " << c.weights[0] << " " << c.weights[1] << " " << c.weights[2] << " " << c.weights[3];
  }
}

// The codes the host reads for each outcome of the search.
TEST(PoseParameters, OutcomesTranslateToTheToolsCodes) {
  // Reading and writing share -2, so from the number alone the host can't tell which of the two
  // failed.
  const std::pair<PoseError, int> table[] = {
      {PoseError::kOk, 0},
      {PoseError::kBadModel, -7},
      {PoseError::kBadStep, -556},
      {PoseError::kBadWeight, -557},
      {PoseError::kZeroWeights, -558},
      {PoseError::kAllOutOfBounds, -559},
      {PoseError::kRenderError, -560},
      {PoseError::kReadFailed, -2},
      {PoseError::kWriteFailed, -2},
  };
  for (const auto& [outcome, code] : table) EXPECT_EQ(ToStatus(outcome), code) << static_cast<int>(outcome);
}

TEST(PoseCandidates, GridSizesAndAngles) {
  // A step that doesn't divide 360 is rounded down to whole steps: 360 / 7 is 51.4, which gives 51
  // angles, from 0 to 50 * 7 = 350 degrees, and leaves a last gap of 10.
  EXPECT_EQ(CandidatesPerAxis(90), 4);
  EXPECT_EQ(CandidatesPerAxis(15), 24);
  EXPECT_EQ(CandidatesPerAxis(5), 72);
  EXPECT_EQ(CandidatesPerAxis(7), 51);
  // (i, j) turns about x by -j * step first, then about y by -i * step.
  const double deg = M_PI / 180;
  // The pairs cover no turn, each axis alone, both together (where the order of the turns matters)
  // and the last index on either axis.
  const std::pair<int, int> ij[] = {{0, 0}, {1, 0}, {0, 1}, {3, 2}, {50, 0}, {0, 50}};
  for (const auto& [i, j] : ij) {
    const Eigen::Matrix3d expected = (Eigen::AngleAxisd(-i * 7 * deg, Eigen::Vector3d::UnitY()) *
                                      Eigen::AngleAxisd(-j * 7 * deg, Eigen::Vector3d::UnitX()))
                                         .toRotationMatrix();
    // Compared as matrices, because a quaternion and its negative stand for the same rotation and
    // would differ number by number.
    EXPECT_TRUE(CandidateRotation(i, j, 7).toRotationMatrix().isApprox(expected, 1e-12)) << i << " " << j;
  }
  // The last angle of step 7 is -350 degrees, that is +10.
  const Eigen::Vector3d x = CandidateRotation(50, 0, 7) * Eigen::Vector3d::UnitX();
  // Turning the x axis by +10 degrees about y tips it below the horizontal, hence the minus sign:
  // z is about -0.174.
  EXPECT_NEAR(x.z(), -std::sin(10 * deg), 1e-12);
}

// What one search leaves behind: its code, the matrix it wrote or left alone, and the factors of
// the candidates with the index of the chosen one.
struct SearchRun {
  PoseError code = PoseError::kOk;
  PoseMatrix out{};
  PoseEvaluation evaluation;
};

// Runs the search core with the overhang angle fixed at 30 degrees. With the default hull, which
// has no faces, the core works out the hull itself. Tests that measure support area on their own
// must use the same 30 degrees.
SearchRun Evaluate(const Model& m, const std::array<double, 3>& platform, const std::array<double, 4>& weights, double step,
             const PoseMatrix& in = IdentityPose(), const Model& hull = Model()) {
  SearchRun run;
  // A marker no successful result here has in its first entry, so a test can see that a failed
  // search wrote nothing.
  run.out.fill(-7);
  // The core gets copies, so a model shared by several runs in one test stays as it was built.
  Model work = m, hullWork = hull;
  // A default Model may have no columns at all; an empty mesh is handed over as 0 rows by 3
  // columns.
  if (hullWork.V.cols() != 3) hullWork.V.resize(0, 3);
  if (hullWork.F.cols() != 3) hullWork.F.resize(0, 3);
  std::array<double, 3> centre{};
  run.code = MultiFactorPoseCore(work.V, work.F, hullWork.V, hullWork.F, in, run.out, centre, platform, step, 30,
                                 weights, &run.evaluation);
  return run;
}

// Entries 0 to 11 are the three rotation columns with their bottom row. The translation in 12 to
// 14 is left out, so a moved but unturned pose still counts as the identity.
bool IsIdentityRotation(const PoseMatrix& m) {
  const PoseMatrix id = IdentityPose();
  for (int k = 0; k < 12; ++k)
    if (std::abs(m[k] - id[k]) > 1e-12) return false;
  return true;
}

// Step 90 gives 4 angles per axis, so 4 * 4 = 16 candidates. A cube looks the same in each of
// them, so the choice rests purely on how ties are settled: the first index has to win, or a part
// that is already well placed would be turned for nothing.
TEST(PoseSearch, CubeAtStep90HasSixteenCandidatesAndIndexZeroWinsTies) {
  const SearchRun run = Evaluate(pose_fixtures::Box({0, 0, 0}, {10, 10, 10}), kNoPlatform, {1, 0, 1, 1}, 90);
  ASSERT_EQ(run.code, PoseError::kOk);
  EXPECT_EQ(run.evaluation.factors.size(), 16u);
  EXPECT_EQ(run.evaluation.chosen, 0);
  EXPECT_TRUE(IsIdentityRotation(run.out));
  for (const auto& f : run.evaluation.factors) {
    EXPECT_NEAR(f[0], 100, 1e-9);  // one 10 x 10 face straight down
    EXPECT_NEAR(f[2], 10, 1e-9);
    EXPECT_NEAR(f[3], 0, 1e-9);    // at the lowest height
  }
}

TEST(PoseSearch, RoundingNoiseDoesNotOutvoteTheUnturnedPose) {
  // Many turns of a cube by multiples of 90 degrees are as good as none; their
  // factors differ from index 0's by rounding only.
  const Model cube = pose_fixtures::Box({0, 0, 0}, {10, 10, 10});
  const Model bar = pose_fixtures::Box({0, 0, 0}, {40, 10, 10});
  // These steps all divide 90, so each grid holds the right-angle turns that tie with index 0. In
  // floating point the cosine of 90 degrees comes out near 6e-17 instead of 0, and a plain "less
  // than" could prefer such a turn.
  for (const double step : {5.0, 15.0, 30.0, 90.0}) {
    SCOPED_TRACE(step);
    EXPECT_EQ(Evaluate(cube, kNoPlatform, kHeight, step).evaluation.chosen, 0);
    EXPECT_EQ(Evaluate(bar, kNoPlatform, kHeight, step).evaluation.chosen, 0);
    EXPECT_EQ(Evaluate(bar, kNoPlatform, {0, 0, 1, 1}, step).evaluation.chosen, 0);
  }
}

TEST(PoseSearch, PlatformFitTable) {
  // A 40 x 10 x 10 bar lying along x; minimum height keeps it lying.
  const Model bar = pose_fixtures::Box({0, 0, 0}, {40, 10, 10});
  struct Case {
    std::array<double, 3> platform;
    PoseError code;
    double height;  // of the chosen pose
  };
  // The 39.99 row, traced: tilted by 15 degrees the bar is 40 cos 15 + 10 sin 15 = 41.2 long,
  // still too much; at 30 degrees it is 34.6 + 5 = 39.6 and fits, with height 40 sin 30 + 10 cos
  // 30 = 20 + 5 * sqrt(3). With y at 9.99 as well nothing helps, since the bar is at least 10 wide
  // in any direction.
  const Case cases[] = {
      {{40, 10, 10}, PoseError::kOk, 10},  // equal sizes fit
      {{10, 40, 10}, PoseError::kOk, 10},  // fits only turned 90 degrees about z
      {{39.99, 10, 200}, PoseError::kOk, 20 + 5 * std::sqrt(3.0)},  // tilted by 30 degrees
      {{39.99, 9.99, 200}, PoseError::kAllOutOfBounds, 0},
      {{40, 10, 9.99}, PoseError::kAllOutOfBounds, 0},  // a hair too low
      {{0, 1, 1}, PoseError::kOk, 10},  // a size of 0 switches the test off
      {{-1, 1, 1}, PoseError::kOk, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.platform[0]) + " " + std::to_string(c.platform[1]) + " " +
                 std::to_string(c.platform[2]));
    const SearchRun run = Evaluate(bar, c.platform, kHeight, 15);
    EXPECT_EQ(run.code, c.code);
    if (c.code != PoseError::kOk) {
      EXPECT_EQ(run.out[0], -7);  // untouched
      continue;
    }
    // The height is measured on the mesh moved by the returned matrix, not taken from the search's
    // own factors, so a wrong matrix can't hide behind a right factor.
    const Model placed{pose_fixtures::Transformed(bar.V, run.out), bar.F};
    EXPECT_NEAR(placed.V.col(2).maxCoeff() - placed.V.col(2).minCoeff(), c.height, 1e-9);
  }
  // The turn about z that made the footprint fit is not in the matrix.
  EXPECT_TRUE(IsIdentityRotation(Evaluate(bar, {10, 40, 10}, kHeight, 15).out));
}

TEST(PoseSearch, KeepsScaleAndTranslationAndReplacesTheRotation) {
  const Model box = pose_fixtures::Box({0, 0, 0}, {10, 10, 40});
  // Scale 2, turned 30 degrees about z, moved to (5, 6, 7).
  const Eigen::Matrix3d R = Eigen::AngleAxisd(M_PI / 6, Eigen::Vector3d::UnitZ()).toRotationMatrix() * 2.0;
  // The matrix is stored column by column, so row r of column c sits at 4 * c + r and the
  // translation at 12 to 14.
  PoseMatrix in = IdentityPose();
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 3; ++r) in[4 * c + r] = R(r, c);
  in[12] = 5, in[13] = 6, in[14] = 7;
  const SearchRun run = Evaluate(box, kNoPlatform, kHeight, 15, in);
  ASSERT_EQ(run.code, PoseError::kOk);
  // Exact comparison: the translation is carried over unchanged, z included. The core doesn't set
  // the part down on the floor.
  EXPECT_EQ(run.out[12], 5);
  EXPECT_EQ(run.out[13], 6);
  EXPECT_EQ(run.out[14], 7);
  EXPECT_EQ(run.out[15], 1);
  // The length of a column is the scale along that axis. It has to survive while the direction of
  // the column is replaced.
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(pose_fixtures::Column(run.out, c).norm(), 2.0, 1e-12);
  const Model placed{pose_fixtures::Transformed(box.V, run.out), box.F};
  // The 10 x 10 x 40 box is laid on a long side, so its height is the short side times the scale:
  // 10 * 2 = 20.
  EXPECT_NEAR(placed.V.col(2).maxCoeff() - placed.V.col(2).minCoeff(), 20.0, 1e-9);  // lying, scaled
}

TEST(PoseSearch, MirroringPlacementStaysMirroredAndIsJudgedByItsOutwardFaces) {
  const Model t = pose_fixtures::TShape();
  PoseMatrix mirror = IdentityPose();
  // Negating the first column entry mirrors in x and makes the determinant -1, which no rotation
  // can do. The search must therefore carry the mirroring over in the result.
  mirror[0] = -1;
  mirror[12] = 3;
  const SearchRun plain = Evaluate(t, kNoPlatform, {1, 0, 0, 0}, 15);
  const SearchRun mirrored = Evaluate(t, kNoPlatform, {1, 0, 0, 0}, 15, mirror);
  ASSERT_EQ(plain.code, PoseError::kOk);
  ASSERT_EQ(mirrored.code, PoseError::kOk);
  Eigen::Matrix3d A;
  for (int c = 0; c < 3; ++c) A.col(c) = pose_fixtures::Column(mirrored.out, c);
  EXPECT_NEAR(A.determinant(), -1.0, 1e-9);
  EXPECT_EQ(mirrored.out[12], 3);
  // The mirrored part's outward faces turn the other way round; its least
  // support area is the unmirrored part's.
  const pose_fixtures::F3 turned = t.F.rowwise().reverse();
  // Both searches can reach the same least area: mirroring in x turns a rotation about y the other
  // way, and at step 15 the opposite of index i is 24 - i, which is also in the grid.
  const double least = pose_fixtures::SupportArea(pose_fixtures::Transformed(t.V, plain.out), t.F, 30);
  EXPECT_NEAR(pose_fixtures::SupportArea(pose_fixtures::Transformed(t.V, mirrored.out), turned, 30), least, 1e-6);
}

// Four triangles are the fewest that close a solid, so a hull with fewer faces is replaced by a
// computed one. The radius shows which hull was used, because the tetrahedron reaches far beyond
// the box.
TEST(PoseSearch, HullOfFourFacesIsUsedOfThreeReplaced) {
  const Model box = pose_fixtures::Box({-5, -5, -5}, {5, 5, 5});
  // A tetrahedron reaching 100 from the box centre.
  Model tetra;
  tetra.V.resize(4, 3);
  tetra.V << 100, 0, 0, 0, 100, 0, 0, 0, 100, -100, -100, -100;
  tetra.F.resize(4, 3);
  tetra.F << 0, 1, 2, 0, 3, 1, 1, 3, 2, 2, 3, 0;
  const SearchRun given = Evaluate(box, kNoPlatform, kHeight, 90, IdentityPose(), tetra);
  ASSERT_EQ(given.code, PoseError::kOk);
  // The farthest corner is (-100, -100, -100), at 100 * sqrt(3) = 173.2 from the centre.
  EXPECT_NEAR(given.evaluation.radius, std::sqrt(3.0) * 100, 1e-9);
  Model three = tetra;
  // The four vertices stay and just the last face goes, so the face count is the one thing that
  // differs from the accepted hull.
  three.F.conservativeResize(3, 3);
  const SearchRun computed = Evaluate(box, kNoPlatform, kHeight, 90, IdentityPose(), three);
  ASSERT_EQ(computed.code, PoseError::kOk);
  // Back to the box itself: its corner (5, 5, 5) lies sqrt(75) = 8.66 from the centre.
  EXPECT_NEAR(computed.evaluation.radius, std::sqrt(75.0), 1e-9);
}

// The models fail for different reasons: no extent, no faces, a bad index, a coordinate that isn't
// finite, no volume. Only the height is weighed here, so the refusal doesn't depend on support
// being asked for.
TEST(PoseSearch, UnusableModelsAreRefused) {
  Model line;
  line.V.resize(4, 3);
  line.V << 0, 0, 0, 1, 2, 3, 2, 4, 6, 3, 6, 9;
  line.F.resize(2, 3);
  line.F << 0, 1, 2, 1, 2, 3;
  Model point = line;
  point.V.setConstant(4.0);
  Model noFaces = pose_fixtures::Box({0, 0, 0}, {1, 1, 1});
  noFaces.F.resize(0, 3);
  Model badIndex = pose_fixtures::Box({0, 0, 0}, {1, 1, 1});
  // Eight vertices have the indices 0 to 7, so 8 is the first one out of range.
  badIndex.F(3, 1) = 8;
  Model notFinite = pose_fixtures::Box({0, 0, 0}, {1, 1, 1});
  notFinite.V(2, 0) = kInf;
  Model empty;
  empty.V.resize(0, 3);
  empty.F.resize(0, 3);
  // No volume: one plane (a box of height 0), or a closed surface whose faces
  // are each covered twice with opposite turns.
  Model flat = pose_fixtures::Box({0, 0, 0}, {10, 10, 0});
  Model doubled = pose_fixtures::Box({0, 0, 0}, {10, 10, 10});
  doubled.F.conservativeResize(24, 3);
  // Reversing the index order flips the normal, so the signed volumes of each face and its copy
  // cancel to 0 although the surface is closed.
  doubled.F.bottomRows(12) = doubled.F.topRows(12).rowwise().reverse();
  const Model* models[] = {&line, &point, &noFaces, &badIndex, &notFinite, &empty, &flat, &doubled};
  for (const Model* m : models) {
    const SearchRun run = Evaluate(*m, kNoPlatform, kHeight, 15);
    EXPECT_EQ(run.code, PoseError::kBadModel) << (m - &line);
    EXPECT_EQ(run.out[0], -7);
  }
}

TEST(PoseSearch, EntryLeavesTheCallersMeshesAlone) {
  const Model box = pose_fixtures::Box({0, 0, 0}, {10, 10, 40});
  ModelConvert::VertexMatrix HV(0, 3);
  ModelConvert::FaceMatrix HF(0, 3);
  PoseMatrix out{};
  // This entry takes step and overhang before platform and weights, the file entries after them.
  // Step and overhang are both plain numbers, so swapping them would still compile.
  ASSERT_EQ(MultiFactorPose(box.V, box.F, HV, HF, IdentityPose(), out, 15, 30, kNoPlatform, kHeight),
            PoseError::kOk);
  // The search needs a hull and computes one here, but the caller's empty hull must not be filled
  // with it.
  EXPECT_EQ(HV.rows(), 0);
  EXPECT_EQ(HF.rows(), 0);
  EXPECT_TRUE(box.V.isApprox(pose_fixtures::Box({0, 0, 0}, {10, 10, 40}).V));
  EXPECT_EQ(MultiFactorPose(box.V, box.F, HV, HF, IdentityPose(), out, 4, 30, kNoPlatform, kHeight),
            PoseError::kBadStep);
}

TEST(PoseSearch, FileEntriesReadTheModelAndWriteItTurned) {
  // The process id keeps test processes that run at the same time out of each other's folder.
  const std::string dir = ::testing::TempDir() + "/pose_files_" + std::to_string(::getpid());
  std::filesystem::create_directories(dir);
  const Model box = pose_fixtures::Box({0, 0, 0}, {10, 10, 40});
  const std::string in = dir + "/part.slm";
  ASSERT_EQ(ModelConvert::WriteModel(in, box.V, box.F, "", true, 6, 22, true), 0);
  PoseMatrix out{};
  ASSERT_EQ(MultiFactorPoseFromFile(in, IdentityPose(), out, kNoPlatform, kHeight, 15, 30), PoseError::kOk);
  EXPECT_NEAR(pose_fixtures::Transformed(box.V, out).col(2).maxCoeff() -
                  pose_fixtures::Transformed(box.V, out).col(2).minCoeff(),
              10, 1e-6);
  EXPECT_EQ(MultiFactorPoseFromFile(dir + "/none.slm", IdentityPose(), out, kNoPlatform, kHeight, 15, 30),
            PoseError::kReadFailed);

  const std::string turned = dir + "/turned.stl";
  ASSERT_EQ(MultiFactorPoseToFile(in, IdentityPose(), turned, kNoPlatform, kHeight, 15, 30), PoseError::kOk);
  ModelConvert::VertexMatrix V;
  ModelConvert::FaceMatrix F;
  std::string extras;
  ASSERT_EQ(ModelConvert::ReadModel(turned, V, F, extras, true, false, true), 0);
  // The tolerance is wider than for the matrix above because the positions have passed through an
  // STL file, which keeps them as floats.
  EXPECT_NEAR(V.col(2).maxCoeff() - V.col(2).minCoeff(), 10, 1e-4);
  // Turned about the box centre (5, 5, 20).
  EXPECT_NEAR((V.colwise().maxCoeff() + V.colwise().minCoeff())(2) / 2, 20, 1e-4);
  std::filesystem::remove_all(dir);
}

TEST(PoseMatrix, GroupsAndHullPaths) {
  PoseMatrix m = IdentityPose();
  EXPECT_TRUE(PoseFromGroups({{2, 0, 0, 0}, {0, 2, 0, 0}, {0, 0, 2, 0}, {1, 2, 3, 1}}, m));
  EXPECT_EQ(m[0], 2);
  EXPECT_EQ(m[14], 3);
  PoseMatrix kept = m;
  // Five groups, or five numbers in one group, exceed the 4 x 4 matrix. Both are refused, and the
  // target keeps its former values.
  EXPECT_FALSE(PoseFromGroups({{1}, {1}, {1}, {1}, {1}}, kept));
  EXPECT_FALSE(PoseFromGroups({{1, 0, 0, 0, 9}}, kept));
  EXPECT_EQ(kept, m);
  EXPECT_TRUE(PoseFromGroups({{3}}, kept));
  EXPECT_EQ(kept[0], 3);
  // The entry was 2 before this call. Reading 1 now shows that values not given come from the
  // identity, not from what the target held.
  EXPECT_EQ(kept[5], 1);

  // The name is cut at its last dot, but a dot in a folder name doesn't count: "/d/set.2/part" has
  // no extension and just gets the suffix. The result ends in ".slm" whatever the part's type.
  const std::pair<std::string, std::string> part[] = {
      {"/d/part.slm", "/d/part-hull.slm"}, {"/d/set.2/part", "/d/set.2/part-hull.slm"},
      {"part", "part-hull.slm"},           {"/d/a.b.stl", "/d/a.b-hull.slm"}};
  for (const auto& [in, out] : part) EXPECT_EQ(PartHullPath(in), out) << in;
  // Here the part's own extension is kept, and a name without both a stem and an extension gives
  // an empty path.
  const std::pair<std::string, std::string> beside[] = {
      {"/d/part.slm", "/d/part-hull.slm"}, {"/d/part.stl", "/d/part-hull.stl"}, {"/d/set.2/part", ""},
      {"/d/.hidden", ""},                  {"/d/part.", ""},                    {"part", ""}};
  for (const auto& [in, out] : beside) EXPECT_EQ(HullPathBesideModel(in), out) << in;
}

}  // namespace

namespace {

// A pyramid standing on its apex (a cup turned upside down, its walls at the
// bound): every side face's normal lies exactly 30 degrees from straight
// down, so the four sides need support, and their projections cover the
// 2a x 2a top exactly.
Model InvertedPyramid(double a) {
  Model m;
  // The walls drop by h over a run of a, so their slope is atan(h / a) = 30 degrees, and their
  // normals lean from straight down by the same angle. For a = 10, h is 5.77.
  const double h = a * std::tan(3.141592653589793 / 6.0);
  m.V.resize(5, 3);
  m.V << -a, -a, 0, a, -a, 0, a, a, 0, -a, a, 0, 0, 0, -h;
  m.F.resize(6, 3);
  m.F << 0, 1, 2, 0, 2, 3,  // top, facing up
      1, 0, 4, 2, 1, 4, 3, 2, 4, 0, 3, 4;
  return m;
}

TEST(PoseSearch, FacesOnTheOverhangBoundNeedSupport) {
  // At the bound, rounding decides on which side of cos 30 a computed normal falls, and that
  // varies with the size. Each side face projects to a * a, so one face missed at a = 2.5 would
  // give 18.75 instead of 25.
  for (const double a : {1.0, 2.5, 3.0, 7.0, 10.0, 12.3, 17.0, 25.0, 33.3, 50.0}) {
    SCOPED_TRACE(a);
    const SearchRun run = Evaluate(InvertedPyramid(a), kNoPlatform, {0.8, 0, 0.5, 0}, 90);
    ASSERT_EQ(run.code, PoseError::kOk);
    // Candidate 0 is the unturned part.
    EXPECT_NEAR(run.evaluation.factors[0][0], 4 * a * a, 1e-9 * a * a);
  }
}

}  // namespace
