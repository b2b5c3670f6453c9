// One-pixel cases of the fragment merge of the multisample LDNI path: run
// bounds, the view shift, grey ends, dilated texels and run extension.
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "ldni/process_surfles.h"

namespace {

// A texel at 2.5 layers is stored as 1 - 2.5 / 20 = 0.875, so stored depth falls as the layer
// number rises.
constexpr double kExtent = 20.0;  // depth extent with voxel 1: depths are layers

// One fragment of the single pixel; its place in the case's list becomes its layer number.
struct Texel {
  bool front;
  double layers;  // depth in layers from the far plane
  bool dilated;
  int coverage;   // -1: no coverage image for this layer
};

struct RunBounds {
  int start, end, greyIn, greyOut;
  bool operator==(const RunBounds& o) const {
    return start == o.start && end == o.end && greyIn == o.greyIn && greyOut == o.greyOut;
  }
};

// Turns each texel into a 1 x 1 layer of four floats, runs the merge on them and returns the runs
// of the only column.
std::vector<RunBounds> Merge(const std::vector<Texel>& texels, int layerCount, int shift, int samples, bool greyEnds) {
  std::vector<std::vector<float>> layers;
  std::vector<core::Image> coverage;
  bool withCoverage = false;
  // Coverage images go in for all layers or for none. As soon as one texel has coverage, those
  // marked -1 get an image reading 255.
  for (const Texel& t : texels) withCoverage |= t.coverage >= 0;
  for (std::size_t k = 0; k < texels.size(); ++k) {
    const Texel& t = texels[k];
    // The third float carries flags: bit 0 front facing, bit 1 set for each texel, bit 2 dilated,
    // and the layer number from bit 3 up. A dilated back-facing texel in layer 2 gives 2 + 4 + 16
    // = 22.
    const std::uint32_t bits = 2u | (t.front ? 1u : 0u) | (t.dilated ? 4u : 0u) | (static_cast<std::uint32_t>(k) << 3);
    float b;
    // The bits are copied as they are; a numeric conversion to float would change the pattern.
    std::memcpy(&b, &bits, sizeof(b));
    // theta 0, phi 0: the normal is +z.
    layers.push_back({0.0f, 0.0f, b, static_cast<float>(1.0 - t.layers / kExtent)});
    if (withCoverage) {
      coverage.emplace_back(1, 1, 1);
      *coverage.back().At(0, 0) = static_cast<unsigned char>(t.coverage < 0 ? 255 : t.coverage);
    }
  }
  core::LDNI ldni;
  core::ProcessSurfles(layers, ldni, 1, 1, layerCount, layerCount - 1, 1.0, kExtent, shift, coverage, samples,
                       false, greyEnds);
  std::vector<RunBounds> runs;
  // The runs form a linked list inside ldni, so they are copied out by value before it goes out of
  // scope.
  for (const core::LDNI::RangeElement* r = ldni.GetElements()[0]; r; r = r->next)
    runs.push_back({r->start, r->end, r->grayIn, r->grayOut});
  return runs;
}

TEST(SurfleMerge, RunTable) {
  // Without grey ends a start rounds to the nearest layer with halves going down (2.5 to 2, 2.51
  // to 3), while an end drops its fraction (7.9 to 7). The shift is subtracted afterwards: 0.2 and
  // 0.7 both give layer 0, then -1, and the run is gone. With 10 layers an end at 15 is cut to 9.
  struct Case {
    const char* what;
    std::vector<Texel> texels;
    int layerCount, shift, samples;
    bool greyEnds;
    std::vector<RunBounds> runs;
  };
  const Case cases[] = {
      {"frac 0.5 is not above 0.5", {{true, 2.5, false, -1}, {false, 7.9, false, -1}}, 20, 0, 1, false,
       {{2, 7, 255, 255}}},
      {"frac 0.51 starts one higher", {{true, 2.51, false, -1}, {false, 7.9, false, -1}}, 20, 0, 1, false,
       {{3, 7, 255, 255}}},
      {"the shift moves both ends down", {{true, 2.5, false, -1}, {false, 7.9, false, -1}}, 20, 1, 1, false,
       {{1, 6, 255, 255}}},
      {"a run below the grid after the shift is dropped", {{true, 0.2, false, -1}, {false, 0.7, false, -1}}, 20, 1,
       1, false, {}},
      {"the end is cut at the top layer", {{true, 2.2, false, -1}, {false, 15.5, false, -1}}, 10, 0, 1, false,
       {{2, 9, 255, 255}}},
      {"a start above the top layer stores nothing", {{true, 12.2, false, -1}, {false, 15.5, false, -1}}, 10, 0, 1,
       false, {}},
      {"grey ends round to the sample count", {{true, 2.3, false, -1}, {false, 5.6, false, -1}}, 20, 0, 4, true,
       {{2, 5, 76, 152}}},
      {"the closing record extends over its facing", {{true, 1.2, false, -1}, {false, 3.2, false, -1},
        {false, 5.2, false, -1}}, 20, 0, 1, false, {{1, 5, 255, 255}}},
      {"a dilated texel without coverage images is a thin pair", {{true, 3.2, true, -1}}, 20, 0, 1, false,
       {{3, 3, 255, 255}}},
      {"a dilated texel whose coverage reads 0 is dropped", {{true, 2.2, false, 255}, {false, 4.2, false, 255},
        {false, 7.2, true, 0}}, 20, 0, 1, false, {{2, 4, 255, 255}}},
      {"a dilated texel with coverage is a pair of that grey", {{true, 3.2, true, 90}}, 20, 0, 1, false,
       {{3, 3, 90, 90}}},
      {"one facing only: no run", {{true, 2.2, false, -1}, {true, 4.2, false, -1}}, 20, 0, 1, false, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(Merge(c.texels, c.layerCount, c.shift, c.samples, c.greyEnds), c.runs) << c.what;
}

}  // namespace
