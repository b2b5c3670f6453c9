// Merge of captured fragments into LDNI runs (the multisample path's CPU part).
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "ldni/process_surfles.h"

namespace {

float Bits(std::uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, sizeof(f));
  return f;
}

// One fragment: normal along +z, primitive `triangle`, depth given in layers
// for extent 10 and voxel 1 (window depth A = 1 - layers / 10).
void Put(std::vector<float>& layer, int pixel, int triangle, bool front, double layers) {
  float* t = layer.data() + 4 * pixel;
  t[0] = 0.0f;
  t[1] = 0.0f;
  t[2] = Bits(static_cast<std::uint32_t>(triangle) << 3 | 2u | (front ? 1u : 0u));
  t[3] = static_cast<float>(1.0 - layers / 10.0);
}

std::vector<float> Cleared(int pixels) {
  std::vector<float> layer(static_cast<std::size_t>(pixels) * 4, 0.0f);
  for (int p = 0; p < pixels; ++p) layer[static_cast<std::size_t>(p) * 4 + 3] = 1.0f;
  return layer;
}

TEST(ProcessSurfles, PairsDeduplicatesAndDropsUnsupportedRuns) {
  const int w = 4;
  std::vector<std::vector<float>> layers(4, Cleared(w));
  // Pixel 0: a plain entry/exit pair, the entry captured twice (two triangles on an edge).
  Put(layers[0], 0, 5, true, 2.5);
  Put(layers[1], 0, 6, true, 2.51 - 0.3);
  Put(layers[2], 0, 7, false, 7.9);
  // Pixel 1: the same pair plus a stray entry: unbalanced, supported by pixel 0.
  Put(layers[0], 1, 1, true, 2.5);
  Put(layers[1], 1, 2, false, 7.9);
  Put(layers[2], 1, 3, true, 9.0);
  // Pixel 2: unbalanced and taller than any neighbour supports.
  Put(layers[0], 2, 1, true, 0.1);
  Put(layers[1], 2, 2, false, 9.9);
  Put(layers[2], 2, 3, true, 9.95);
  // Pixel 3: only one facing: nothing.
  Put(layers[0], 3, 1, true, 1.0);
  Put(layers[1], 3, 2, true, 4.0);

  core::LDNI ldni;
  core::ProcessSurfles(layers, ldni, w, 1, 10, 9, 1.0, 10.0, 0, {}, 1, true, false);
  EXPECT_TRUE(layers.empty());
  ASSERT_EQ(ldni.GetSizeX(), w);
  const auto& e = ldni.GetElements();
  ASSERT_NE(e[0], nullptr);
  EXPECT_EQ(e[0]->start, 2);  // 2.2 rounds down (frac 0.2)
  EXPECT_EQ(e[0]->end, 7);
  EXPECT_EQ(e[0]->faceOut, 7);
  EXPECT_EQ(e[0]->normalIn[2], 127);
  EXPECT_EQ(e[0]->grayIn, 255);
  EXPECT_EQ(e[0]->next, nullptr);
  ASSERT_NE(e[1], nullptr);
  EXPECT_EQ(e[1]->start, 2);  // frac 0.5 is not above 0.5
  EXPECT_EQ(e[1]->end, 7);
  EXPECT_EQ(e[2], nullptr);
  EXPECT_EQ(e[3], nullptr);

  // Serial merge into an existing LDNI unites the new runs.
  std::vector<std::vector<float>> more(2, Cleared(w));
  Put(more[0], 0, 9, true, 7.6);
  Put(more[1], 0, 9, false, 9.2);
  core::ProcessSurfles(more, ldni, w, 1, 10, 9, 1.0, 10.0, 0, {}, 1, false, false);
  ASSERT_NE(e[0], nullptr);
  EXPECT_EQ(e[0]->start, 2);
  EXPECT_EQ(e[0]->end, 9);
}

TEST(ProcessSurfles, CoverageAndGreyEnds) {
  const int w = 1;
  std::vector<std::vector<float>> layers(2, Cleared(w));
  Put(layers[0], 0, 1, true, 2.3);
  Put(layers[1], 0, 2, false, 5.0);
  std::vector<core::Image> coverage(2, core::Image(1, 1, 1));
  *coverage[0].At(0, 0) = 0;    // not dilated: takes the minimum coverage 255 / 4
  *coverage[1].At(0, 0) = 200;
  core::LDNI ldni;
  core::ProcessSurfles(layers, ldni, w, 1, 10, 9, 1.0, 10.0, 0, coverage, 4, false, true);
  const core::LDNI::RangeElement* r = ldni.GetElements()[0];
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->start, 2);
  EXPECT_EQ(r->grayIn, 63);   // min(grey 76, coverage 63)
  EXPECT_EQ(r->end, 4);       // a closing depth of exactly 5 layers ends below it
  EXPECT_EQ(r->grayOut, 0);
}

}  // namespace
