// Opening search on synthetic panoramas and on generated spheres: which
// openings count, which pair, the frame built from them and the search codes.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/tools/straighten/head/head_fixtures.h"
#include "tools/straighten/head/head_frame.h"
#include "tools/straighten/head/head_panorama.h"

namespace straighten_head {
namespace {

// A fully covered panorama with the given rectangles left open.
cv::Mat PanoramaWithOpenings(const std::vector<cv::Rect>& holes) {
  cv::Mat depth(kPanoramaRows, kPanoramaColumns, CV_16UC1, cv::Scalar(5000));
  for (const cv::Rect& r : holes) depth(r).setTo(0);
  return depth;
}

TEST(PanoramaOpenings, WhichUncoveredRegionsCount) {
  struct Case {
    const char* what;
    std::vector<cv::Rect> holes;
    size_t listed;
  };
  const Case cases[] = {
      {"one inner opening", {{100, 100, 10, 10}}, 1},
      {"20 pixels are too few, 21 are enough", {{100, 100, 4, 5}, {200, 100, 3, 7}}, 1},
      {"touching the top or the bottom row", {{100, 0, 10, 10}, {200, 304, 10, 10}}, 0},
      {"a piece at one side border only sets a flag", {{0, 100, 6, 10}, {300, 100, 10, 10}}, 1},
      {"pieces at both side borders: one wrapped opening", {{0, 100, 6, 10}, {623, 100, 6, 10}, {300, 50, 10, 10}}, 0},
  };
  for (const Case& c : cases) {
    const auto openings = FindPanoramaOpenings(PanoramaWithOpenings(c.holes));
    EXPECT_EQ(openings.size(), c.listed) << c.what;
  }
  const auto one = FindPanoramaOpenings(PanoramaWithOpenings({{100, 120, 10, 12}}));
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].x, 100);
  EXPECT_EQ(one[0].y, 120);
  EXPECT_EQ(one[0].w, 10);
  EXPECT_EQ(one[0].h, 12);
  EXPECT_EQ(one[0].area, 9 * 11);  // the contour runs through the border pixels' centres
}

TEST(PanoramaOpenings, ThePairIsTheFirstMatchInListOrder) {
  struct Case {
    const char* what;
    std::vector<PanoramaOpening> list;
    bool found;
    size_t i, j;
  };
  const Case cases[] = {
      {"equal rectangles, area ratio 0.95 is not enough", {{0, 0, 10, 10, 95}, {50, 0, 10, 10, 100}}, false, 0, 0},
      {"a much larger first area still pairs", {{0, 0, 10, 10, 300}, {50, 0, 10, 10, 100}}, true, 0, 1},
      {"widths 5 apart", {{0, 0, 10, 10, 100}, {50, 0, 15, 10, 100}}, false, 0, 0},
      {"heights 4 apart, zero second area", {{0, 0, 10, 10, 100}, {50, 0, 10, 14, 0}}, false, 0, 0},
      {"first match wins", {{0, 0, 30, 30, 800}, {9, 9, 10, 10, 90}, {50, 0, 12, 8, 88}, {90, 0, 30, 33, 780}},
       true, 0, 3},
  };
  for (const Case& c : cases) {
    size_t i = 99, j = 99;
    EXPECT_EQ(FindOpeningPair(c.list, i, j), c.found) << c.what;
    if (c.found) {
      EXPECT_EQ(i, c.i) << c.what;
      EXPECT_EQ(j, c.j) << c.what;
    }
  }
}

// Direction from the view point to a panorama pixel (column, row).
Vector PixelDirection(double column, double row) {
  const double phi = M_PI / 2 - column * kPanoramaStep, theta = row * kPanoramaStep;
  return Vector(std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi), std::cos(theta));
}

TEST(HeadFrameFromOpenings, TheDownOpeningGoesToMinusZAndThePairToPlusY) {
  // Pair at columns 100 and 500; the down opening below the horizon.
  const std::vector<PanoramaOpening> openings = {
      {100, 120, 20, 20, 361}, {300, 220, 40, 30, 1000}, {500, 120, 20, 20, 361}};
  const HeadFrame f = FrameFromOpenings(openings, 0, 2);
  Transform r = f.frame;
  if (f.halfTurn) r = Transform(-1, 0, 0, 0, -1, 0, 0, 0, 1) * r;
  const Vector down = r.transform(PixelDirection(320, 235));
  EXPECT_LT(down.z(), -0.99) << down;
  const Vector pair = r.transform(PixelDirection(100, 120));
  EXPECT_GT(pair.y(), 0);
  double det = 0;
  for (int j = 0; j < 3; ++j)
    det += r.m(0, j) * (r.m(1, (j + 1) % 3) * r.m(2, (j + 2) % 3) - r.m(1, (j + 2) % 3) * r.m(2, (j + 1) % 3));
  EXPECT_NEAR(det, 1, 1e-12);
}

void Tables(const HeadMesh& m, HeadVertices& V, HeadFaces& F) {
  for (auto v : m.vertices()) V.push_back({m.point(v).x(), m.point(v).y(), m.point(v).z()});
  for (auto f : m.faces()) {
    const auto h = m.halfedge(f);
    F.push_back({static_cast<int32_t>(m.target(h).idx()), static_cast<int32_t>(m.target(m.next(h)).idx()),
                 static_cast<int32_t>(m.target(m.prev(h)).idx())});
  }
}

// Sphere tables without the faces whose centroid lies within `angle` of one of the directions.
void SphereWithHoles(const std::vector<Vector>& holes, double angle, HeadVertices& V, HeadFaces& F) {
  HeadFaces all;
  Tables(head_fixtures::Sphere(10, 4), V, all);
  for (const auto& f : all) {
    Vector c(0, 0, 0);
    for (int k = 0; k < 3; ++k) c = c + Vector(V[f[k]][0], V[f[k]][1], V[f[k]][2]);
    c = c / std::sqrt(c.squared_length());
    bool open = false;
    for (const Vector& h : holes) open = open || c * (h / std::sqrt(h.squared_length())) > std::cos(angle);
    if (!open) F.push_back(f);
  }
}

TEST(FindHeadFrame, WithoutOpeningsEachBranchMakesAFullTurnAndReturnsTwo) {
  // 13 steps of 30 degrees about z (ring) and 19 of 20 about y (box) leave V
  // turned by one step.
  struct Case {
    HeadBranch branch;
    Transform oneStep;
  };
  const Case cases[] = {
      {HeadBranch::kRing, Transform(std::cos(M_PI / 6), -std::sin(M_PI / 6), 0, std::sin(M_PI / 6),
                                    std::cos(M_PI / 6), 0, 0, 0, 1)},
      {HeadBranch::kBox, Transform(std::cos(M_PI / 9), 0, -std::sin(M_PI / 9), 0, 1, 0, std::sin(M_PI / 9), 0,
                                   std::cos(M_PI / 9))},
  };
  for (const Case& c : cases) {
    HeadVertices V;
    HeadFaces F;
    Tables(head_fixtures::Sphere(10, 2), V, F);
    HeadVertices expected = V;
    TransformRows(c.oneStep, expected);
    cv::Mat depth = MakePanoramaImage();
    HeadFrame frame;
    EXPECT_EQ(FindHeadFrame(c.branch, V, F, depth, frame), HeadError::kNoOpening);
    for (size_t i = 0; i < V.size(); ++i)
      for (int k = 0; k < 3; ++k) ASSERT_NEAR(V[i][k], expected[i][k], 1e-5);
  }
}

TEST(FindHeadFrame, OpeningCountsPerBranch) {
  const Vector left(-0.5, 1, 0.1), right(0.5, 1, 0.1), down(0, -0.4, -1);
  struct Case {
    const char* what;
    HeadBranch branch;
    std::vector<Vector> holes;
    HeadError code;
  };
  const Case cases[] = {
      {"one opening", HeadBranch::kBox, {down}, HeadError::kBadCount},
      {"a matching pair alone is enough for the box", HeadBranch::kBox, {left, right}, HeadError::kOk},
      {"but not for the ring", HeadBranch::kRing, {left, right}, HeadError::kBadCount},
      {"pair and down opening", HeadBranch::kRing, {left, right, down}, HeadError::kOk},
  };
  for (const Case& c : cases) {
    HeadVertices V;
    HeadFaces F;
    SphereWithHoles(c.holes, 0.25, V, F);
    cv::Mat depth = MakePanoramaImage();
    HeadFrame frame;
    ASSERT_EQ(FindHeadFrame(c.branch, V, F, depth, frame), c.code) << c.what;
    if (c.code != HeadError::kOk || c.holes.size() != 3) continue;
    // The search turned V; the frame then puts the down opening at -z.
    Transform r = frame.frame * frame.loop;
    if (frame.halfTurn) r = Transform(-1, 0, 0, 0, -1, 0, 0, 0, 1) * r;
    const Vector d = r.transform(down / std::sqrt(down.squared_length()));
    EXPECT_LT(d.z(), -0.95) << c.what << " " << d;
    EXPECT_GT(r.transform(left).y(), 0) << c.what;
  }
}

}  // namespace
}  // namespace straighten_head
