// Head-model orientation core on generated heads: result codes, the matrix's
// shape, where the openings end up and the face list of the source file.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "core/io/model_convert.h"
#include "tests/tools/straighten/head/head_fixtures.h"
#include "tools/straighten/head/head_matrix.h"

namespace straighten_head {
namespace {

using head_fixtures::HeadLayout;

struct Placement {
  std::array<double, 16> m;
  Point Apply(const Point& p) const {
    return Point(m[0] * p.x() + m[1] * p.y() + m[2] * p.z() + m[3], m[4] * p.x() + m[5] * p.y() + m[6] * p.z() + m[7],
                 m[8] * p.x() + m[9] * p.y() + m[10] * p.z() + m[11]);
  }
  Vector Apply(const Vector& v) const { return Apply(Point(0, 0, 0) + v) - Apply(Point(0, 0, 0)); }
  double Determinant() const {
    return m[0] * (m[5] * m[10] - m[6] * m[9]) - m[1] * (m[4] * m[10] - m[6] * m[8]) +
           m[2] * (m[4] * m[9] - m[5] * m[8]);
  }
};


// The number the log prints and the code the host reads for each outcome.
TEST(HeadMatrix, OutcomesKeepTheirLoggedNumberAndToolCode) {
  const struct {
    HeadError outcome;
    int logged;
    int code;
  } table[] = {
      {HeadError::kOk, 0, 0},           {HeadError::kNoInput, 1, -554},      {HeadError::kNoOpening, 2, -555},
      {HeadError::kBadCount, 3, -555},  {HeadError::kNoPair, 4, -555},       {HeadError::kSearchEnded, 5, -555},
      {HeadError::kPanoramaFailed, 6, -555},
  };
  for (const auto& row : table) {
    EXPECT_EQ(static_cast<int>(row.outcome), row.logged);
    EXPECT_EQ(ToStatus(row.outcome), row.code) << row.logged;
  }
}

TEST(HeadMatrix, AbsentOrEmptyHeadReturnsOneAndLeavesOutputs) {
  std::array<double, 16> m;
  m.fill(7);
  std::string text = "untouched";
  EXPECT_EQ(getBjdHeadMatrix(nullptr, m, "", text), HeadError::kNoInput);
  HeadMesh empty;
  EXPECT_EQ(getBjdHeadMatrix(&empty, m, "x.stl", text), HeadError::kNoInput);
  HeadMesh lonely;
  lonely.add_vertex(Point(0, 0, 0));
  EXPECT_EQ(getBjdHeadMatrix(&lonely, m, "", text), HeadError::kNoInput);
  for (double v : m) EXPECT_EQ(v, 7);
  EXPECT_EQ(text, "untouched");
}

TEST(HeadMatrix, HollowHeadStandsUprightFacingForward) {
  HeadMesh head = head_fixtures::CachedHollowHead();
  std::array<double, 16> raw;
  std::string text = "untouched";
  ASSERT_EQ(getBjdHeadMatrix(&head, raw, "", text), HeadError::kOk);
  EXPECT_EQ(text, "untouched");
  const Placement p{raw};
  EXPECT_EQ(raw[12], 0);
  EXPECT_EQ(raw[13], 0);
  EXPECT_EQ(raw[14], 0);
  EXPECT_EQ(raw[15], 1);
  EXPECT_NEAR(p.Determinant(), 1, 1e-9);
  const HeadLayout layout;
  // The neck points down, the eyes towards +y either side of x = 0.
  const Vector neck = p.Apply(layout.neck);
  EXPECT_LT(neck.z(), -0.8) << neck;
  const Vector left = p.Apply(layout.eyeLeft), right = p.Apply(layout.eyeRight);
  EXPECT_GT(left.y(), 0.5) << left;
  EXPECT_GT(right.y(), 0.5) << right;
  EXPECT_LT(left.x() * right.x(), 0);
}

TEST(HeadMatrix, ClosedSphereHasNoOpening) {
  HeadMesh sphere = head_fixtures::Sphere(10, 3);
  std::array<double, 16> m{};
  std::string text;
  EXPECT_EQ(getBjdHeadMatrix(&sphere, m, "", text), HeadError::kNoOpening);
}

}  // namespace
}  // namespace straighten_head
