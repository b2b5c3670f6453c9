// No-support regions: side holes and their pairing, the lower region's
// symmetry rule, and the whole selection on a generated head through its
// source file.
#include <gtest/gtest.h>

#include <CGAL/Polygon_mesh_processing/compute_normal.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "core/io/model_convert.h"
#include "tests/tools/straighten/head/head_fixtures.h"
#include "tools/straighten/head/face_patches.h"
#include "tools/straighten/head/head_matrix.h"
#include "tools/straighten/head/no_support_faces.h"

namespace straighten_head {
namespace {

// k points on a circle of the given radius around (cx, cy, 0).
std::vector<Point> Loop(double cx, double cy, double radius, int k) {
  std::vector<Point> pts;
  for (int i = 0; i < k; ++i) {
    const double a = 2 * M_PI * i / k;
    pts.emplace_back(cx + radius * std::cos(a), cy + radius * std::sin(a), 0.01 * i);
  }
  return pts;
}

TEST(SideHoles, OnlyLoopsOfFivePointsInFrontOnOneSideCount) {
  SideHoles holes;
  AddSideHole(Loop(-3, 5, 1, 4), holes);   // four points: never a hole
  AddSideHole(Loop(-3, 0.5, 1, 8), holes);  // reaches y < 0
  AddSideHole(Loop(0.5, 5, 1, 8), holes);   // straddles x = 0
  EXPECT_TRUE(holes.left.empty());
  EXPECT_TRUE(holes.right.empty());
  AddSideHole(Loop(-3, 5, 1, 5), holes);
  AddSideHole(Loop(-3, 8, 2, 8), holes);
  AddSideHole(Loop(-6, 8, 1, 8), holes);  // a third left hole is dropped
  AddSideHole(Loop(3, 5, 1, 8), holes);
  ASSERT_EQ(holes.left.size(), 2u);
  ASSERT_EQ(holes.right.size(), 1u);
  EXPECT_NEAR(holes.left[1].centre.x(), -3, 0.05);
  EXPECT_NEAR(holes.left[1].centre.y(), 8, 0.05);
  // The smallest box of the octagon is a square between its width and its diameter.
  EXPECT_GT(holes.left[1].size, 13.5);
  EXPECT_LT(holes.left[1].size, 16.1);
}

TEST(SideHoles, PairingPrefersMirroredTwinsOfEqualSize) {
  const SideHole leftSmall{Point(-3, 5, 0), 4}, leftBig{Point(-3, 5.2, 0), 4.3}, leftFar{Point(-1, 9, 4), 1};
  const SideHole right{Point(3, 5, 0), 4};
  struct Case {
    const char* what;
    const SideHoles* holes;
    const SideHole* left;
    const SideHole* right;
  };
  SideHoles onlyLeft{{leftSmall, leftFar}, {}};
  SideHoles twins{{leftFar, leftSmall}, {right}};
  SideHoles nearTie{{leftSmall, leftBig}, {right}};  // runner-up above 0.9 with the larger left hole
  const Case cases[] = {
      {"one side only: its last record", &onlyLeft, &onlyLeft.left[1], nullptr},
      {"the mirrored twin wins", &twins, &twins.left[1], &twins.right[0]},
      {"a close runner-up with a larger left hole", &nearTie, &nearTie.left[1], &nearTie.right[0]},
  };
  for (const Case& c : cases) {
    const auto chosen = ChooseSideHoles(*c.holes);
    EXPECT_EQ(chosen[0], c.left) << c.what;
    EXPECT_EQ(chosen[1], c.right) << c.what;
  }
}

TEST(LowerRegion, ABalancedRegionStandsAloneAnUnbalancedOneNeedsAMirroredPartner) {
  auto region = [](uint64_t label, double x0, double x1, double y0, double y1, double z0, double z1) {
    return LowerRegion{label, {x0, x1, y0, y1, z0, z1}, (z0 + z1) / 2};
  };
  struct Case {
    const char* what;
    std::vector<LowerRegion> regions;
    std::array<int, 2> expected;
  };
  const Case cases[] = {
      {"x -1..1 straddling y = 0", {region(1, -1, 1, -1, 1, -5, -4)}, {0, -1}},
      {"x -1..1.1 alone", {region(1, -1, 1.1, -1, 1, -5, -4)}, {-1, -1}},
      {"x -1..1.1 with its mirror", {region(1, -1, 1.1, -1, 1, -5, -4), region(2, -1.1, 1, -1, 1, -5, -4)}, {0, 1}},
      {"a mirrored pair in front of y = 0", {region(1, -3, -1, 1, 2, -5, -4), region(2, 1, 3, 1, 2, -5, -4)},
       {-1, -1}},
      {"a mirrored pair straddling y = 0", {region(1, -3, -1, -1, 2, -5, -4), region(2, 1, 3, -1, 2, -5, -4)},
       {0, 1}},
  };
  for (const Case& c : cases) EXPECT_EQ(ChooseLowerRegion(c.regions), c.expected) << c.what;
}

// The generated head written as a file and read back as the driver reads it.
struct HeadFile {
  std::string path;
  HeadMesh head;
  size_t sourceFaces = 0;
};

HeadFile WriteHead() {
  HeadFile out;
  out.path = (std::filesystem::temp_directory_path() / ("w42h_head_" + std::to_string(::getpid()) + ".stl")).string();
  const HeadMesh& generated = head_fixtures::CachedHollowHead();
  ModelConvert::VertexMatrix V;
  ModelConvert::FaceMatrix F;
  EXPECT_EQ(ModelConvert::SurfaceMeshToVF(generated, V, F), 0);
  EXPECT_EQ(ModelConvert::WriteModel(out.path, V, F, "", true, 6, 22, false), 0);
  std::string extras;
  EXPECT_EQ(ModelConvert::ReadModel(out.path, V, F, extras, true, false, true), 0);
  EXPECT_EQ(ModelConvert::CheckModel(V, F, out.head), 0);
  out.sourceFaces = static_cast<size_t>(F.rows());
  return out;
}

TEST(NoSupportFaces, TheHeadReportsFacesOfItsSourceFile) {
  const HeadFile file = WriteHead();
  HeadMesh head = file.head;
  std::array<double, 16> m{};
  std::string text;
  ASSERT_EQ(getBjdHeadMatrix(&head, m, file.path, text), HeadError::kOk);
  const auto json = nlohmann::json::parse(text);
  ASSERT_TRUE(json["faces"].is_array()) << text;
  EXPECT_GT(json["faces"].size(), 100u);
  for (const auto& f : json["faces"]) {
    ASSERT_GE(f.get<int>(), 0);
    ASSERT_LT(f.get<size_t>(), file.sourceFaces);
  }
  // The head now stands in the result frame and carries the region labels.
  auto cc = FaceLabels(head, "f:cc");
  size_t patch = 0;
  for (auto f : head.faces()) patch += cc[f] == 1;
  EXPECT_GT(patch, 0u);

  HeadMesh again = file.head;
  std::string untouched = "x";
  EXPECT_EQ(getBjdHeadMatrix(&again, m, file.path + ".missing.stl", untouched),
            HeadError::kNoInput);
  EXPECT_EQ(untouched, "x");
  std::filesystem::remove(file.path);
}

}  // namespace
}  // namespace straighten_head
