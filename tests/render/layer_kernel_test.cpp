// The layer kernels of the CPU LDNI passes called directly: depth words,
// facing, triangle numbers and the arrays they must leave alone.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "render/cpu_ldni_rasterizer.h"

namespace {

// Identity: NDC x, y in [-1, 1] cover the grid, window depth = z * 0.5 + 0.5.
std::vector<float> Identity() {
  std::vector<float> m(16, 0.0f);
  m[0] = m[5] = m[10] = m[15] = 1.0f;
  return m;
}

// A triangle whose NDC corners (-1, -1), (3, -1), (-1, 3) cover the whole
// unit square, counter-clockwise on screen; `clockwise` swaps two corners.
std::vector<float> Covering(float z, bool clockwise) {
  std::vector<float> t = {-1, -1, z, 3, -1, z, -1, 3, z};
  if (clockwise)
    for (int k = 0; k < 3; ++k) std::swap(t[3 + k], t[6 + k]);
  return t;
}

TEST(LayerKernels, DepthWordTable) {
  struct Case {
    float z;  // NDC z, window depth z * 0.5 + 0.5
    float zScale;
    bool clockwise;
    std::uint16_t word;
  };
  const Case cases[] = {
      {-0.5f, 1000.0f, false, 0x8000 | 750},   // d = 0.25
      {-0.5f, 1000.0f, true, 750},             // the other winding: facing 0
      {-1.0f, 100.0f, false, 0x8000 | 100},    // near plane: d = 0 taken as 1e-9
      {1.0f, 100.0f, false, 0x8000 | 0},       // far plane: layer 0
      {1.5f, 1000.0f, false, 0x8000 | ((-250) & 0x7FFF)},  // d = 1.25: low 15 bits of -250
  };
  const std::vector<float> m = Identity();
  for (const Case& c : cases) {
    const std::vector<float> tri = Covering(c.z, c.clockwise);
    int count = 0;
    core::RenderLenIspcKernel(&count, tri.data(), 1, m.data(), 1, 1);
    ASSERT_EQ(count, 1) << c.z;
    std::uint32_t cursor = 0;
    core::ZSurfle z[2];
    core::RenderZIspcKernel(&cursor, z, tri.data(), 1, m.data(), 1, c.zScale, 1);
    EXPECT_EQ(cursor, 1u);
    EXPECT_EQ(z[0].word, c.word) << "z " << c.z << " scale " << c.zScale;
    EXPECT_TRUE(z[1].IsEmpty());
  }
}

TEST(LayerKernels, GeometryRecordsNameTheTriangleInTheWholeList) {
  const std::vector<float> m = Identity();
  const std::vector<float> tri = Covering(-0.5f, false);
  std::uint32_t cursor = 0;
  core::GSurfle g[1];
  core::RenderGIspcKernel(&cursor, g, tri.data(), 1, 70000, m.data(), 1000.0f, 1, 1);
  std::uint16_t words[3];
  std::memcpy(words, &g[0], sizeof(words));
  EXPECT_EQ(words[0], 4464);
  EXPECT_EQ(words[1], 1);
  EXPECT_EQ(words[2], 0x8000 | 750);
}

TEST(LayerKernels, NothingToDrawLeavesTheArraysAlone) {
  const std::vector<float> m = Identity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    std::vector<float> triangle;
    std::uint32_t triangleCount;
  };
  const Case cases[] = {
      {Covering(0.0f, false), 0},                             // no triangles
      {{-1, -1, 0, 0, 0, 0, 1, 1, 0}, 1},                     // collinear: zero area
      {{-1, -1, nan, 3, -1, 0, -1, 3, 0}, 1},                 // a NaN coordinate
      {{1.5f, -1, 0, 3, -1, 0, 1.5f, 3, 0}, 1},               // right of the grid
      {{-1, -3, 0, 3, -3, 0, -1, -1.5f, 0}, 1},               // below the grid
  };
  for (const Case& c : cases) {
    std::vector<int> counts(4, 0);
    core::RenderLenIspcKernel(counts.data(), c.triangle.data(), c.triangleCount, m.data(), 2, 2);
    EXPECT_EQ(counts, std::vector<int>(4, 0));
    std::vector<std::uint32_t> cursors(4, 7);
    std::vector<core::ZSurfle> z(8);
    core::RenderZIspcKernel(cursors.data(), z.data(), c.triangle.data(), c.triangleCount, m.data(), 2, 100.0f, 2);
    EXPECT_EQ(cursors, std::vector<std::uint32_t>(4, 7));
    for (const auto& s : z) EXPECT_TRUE(s.IsEmpty());
  }
}

TEST(LayerKernels, OverhangingTriangleCountsOnlyPixelsInside) {
  // Odd-sized 3 x 3 grid; the triangle covers it and hangs far over every side.
  const std::vector<float> m = Identity();
  const std::vector<float> tri = {-5, -5, 0, 9, -5, 0, -5, 9, 0};
  std::vector<int> counts(9, 0);
  core::RenderLenIspcKernel(counts.data(), tri.data(), 1, m.data(), 3, 3);
  EXPECT_EQ(counts, std::vector<int>(9, 1));
  // Pass 2 fills exactly the slots pass 1 counted.
  std::vector<std::uint32_t> cursors(9);
  for (int p = 0; p < 9; ++p) cursors[static_cast<std::size_t>(p)] = static_cast<std::uint32_t>(p);
  std::vector<core::ZSurfle> z(10);
  core::RenderZIspcKernel(cursors.data(), z.data(), tri.data(), 1, m.data(), 3, 100.0f, 3);
  for (int p = 0; p < 9; ++p) {
    EXPECT_EQ(cursors[static_cast<std::size_t>(p)], static_cast<std::uint32_t>(p + 1));
    EXPECT_FALSE(z[static_cast<std::size_t>(p)].IsEmpty());
  }
  EXPECT_TRUE(z[9].IsEmpty());
}

}  // namespace
