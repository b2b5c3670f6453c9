// The one-mesh CPU image renderer, which no tool calls: which pixels it
// covers under an orthographic camera, its front-face rule and its triangle
// filter.
// Operations no tool calls: scripts/coverage/report.sh runs these tests apart.
#include <gtest/gtest.h>

#include <array>
#include <set>
#include <vector>

#include "core/base/matrix4.h"
#include "core/image/image.h"
#include "core/mesh/mesh.h"
#include "render/rasterizer.h"

namespace {

using Pixel = std::pair<int, int>;

// Pixels with alpha 255, as (x, y) with y the row index.
std::set<Pixel> Covered(const core::Image& image) {
  std::set<Pixel> s;
  for (int y = 0; y < image.GetHeight(); ++y)
    for (int x = 0; x < image.GetWidth(); ++x)
      if (image.GetData()[(y * image.GetWidth() + x) * 4 + 3] == 255) s.insert({x, y});
  return s;
}

// Pixel centres inside or on the triangle (1,1), (7,1), (1,7): x, y >= 1 and
// x + y <= 7 (21 pixels); the square [2, 6]^2 covers the 4 x 4 pixels 2..5.
TEST(RenderMeshImage, OrthographicCoverageTable) {
  core::Mesh mesh;
  for (const auto& p : std::vector<std::array<double, 3>>{{1, 1, -2}, {7, 1, -2}, {1, 7, -2},   // 0..2
                                                          {2, 2, -3}, {6, 2, -3}, {6, 6, -3}, {2, 6, -3}})
    mesh.AddVertex(p[0], p[1], p[2]);
  mesh.AddFace(0, 1, 2);  // 0: counter-clockwise on the image
  mesh.AddFace(0, 2, 1);  // 1: the same, clockwise
  mesh.AddFace(3, 4, 5);  // 2, 3: the square, behind the triangle
  mesh.AddFace(3, 5, 6);
  // [0, 8]^2 onto the 8 x 8 image, depth -z / 10.
  core::_Matrix4<float> clip = core::_Matrix4<float>::Identity();
  clip(0, 0) = 0.25f;
  clip(1, 1) = 0.25f;
  clip(2, 2) = -0.1f;
  clip(0, 3) = -1.0f;
  clip(1, 3) = -1.0f;
  const float eye[3] = {4, 4, 10}, light[3] = {4, 4, 20};

  std::set<Pixel> triangle, square;
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      if (x >= 1 && y >= 1 && x + y <= 7) triangle.insert({x, y});
      if (x >= 2 && x <= 5 && y >= 2 && y <= 5) square.insert({x, y});
    }
  ASSERT_EQ(triangle.size(), 21u);
  std::set<Pixel> both = triangle;
  both.insert(square.begin(), square.end());
  struct Case {
    const char* name;
    int filter;
    std::set<Pixel> covered;
  };
  const std::vector<Case> cases = {
      {"all", -1, both},     {"frontTriangle", 0, triangle}, {"backTriangle", 1, {}},
      {"squareHalf", 2, {}}, {"absentTriangle", 9, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    core::Image image(3, 3, 1);
    core::Rasterizer::RenderMeshImageCpu(mesh, clip, eye, light, 8, 8, image, c.filter);
    ASSERT_EQ(image.GetWidth(), 8);
    ASSERT_EQ(image.GetChannels(), 4);
    if (c.filter == 2) {
      // One half of the square: the pixels on or below its diagonal y <= x.
      std::set<Pixel> half;
      for (const Pixel& p : square)
        if (p.second <= p.first) half.insert(p);
      EXPECT_EQ(Covered(image), half);
    } else {
      EXPECT_EQ(Covered(image), c.covered);
    }
  }
  // A zero-sized view gives an empty image.
  core::Image image(3, 3, 4);
  core::Rasterizer::RenderMeshImageCpu(mesh, clip, eye, light, 0, 8, image, -1);
  EXPECT_EQ(image.GetWidth() * image.GetHeight(), 0);
}

}  // namespace
