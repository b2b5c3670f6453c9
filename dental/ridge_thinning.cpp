/*
 * Peels pixel components down to thin lines and splits them by a mask, working on pixel lists
 * backed by a label image. ThinToRidge alternates two sub-passes; each encodes a pixel's eight
 * neighbours as a byte, looks it up in that pass's table and moves the pixel to the survivors or
 * the removed list. Neighbours are read from the image alone, so image and lists must agree on
 * entry.
 */
#include "dental/ridge_thinning.h"

#include <array>
#include <cstdint>
#include <initializer_list>

namespace {

using Table = std::array<std::uint8_t, 256>;

Table MakeTable(std::initializer_list<int> patterns) {
  Table table{};
  for (const int p : patterns) table[static_cast<std::size_t>(p)] = 1;
  return table;
}

// Patterns whose centre pixel is removed; bit k is set when neighbour k is in
// some component: 0 (x-1, y-1), 1 (x-1, y), 2 (x-1, y+1), 3 (x, y+1),
// 4 (x+1, y+1), 5 (x+1, y), 6 (x+1, y-1), 7 (x, y-1).
const Table kFirstPass = MakeTable({3,   6,   7,   10,  11,  12,  14,  15,  28,  30,  31,  40,
                                    60,  112, 120, 124, 130, 131, 134, 135, 143, 159, 160, 161,
                                    193, 194, 195, 198, 199, 207, 225, 227, 231, 240, 241, 243});
const Table kSecondPass = MakeTable({7,   10,  15,  24,  26,  28,  30,  31,  40,  56,  60,  62,
                                     63,  96,  104, 108, 112, 120, 124, 126, 130, 135, 160, 176,
                                     192, 193, 195, 199, 224, 225, 240, 241, 248, 249, 252});

// Pixel (0, 0) sits at [1][1], so the border keeps x - 1 and y - 1 in range. A pixel whose only
// set neighbours are the three at x - 1 gives 1 + 2 + 4 = 7, which both tables remove; 0 and 255
// are in neither, so a lone pixel and a fully surrounded one stay.
int Pattern(const cv::Mat& padded, PixelCode code) {
  const int x = PixelCodeX(code) + 1, y = PixelCodeY(code) + 1;
  const auto set = [&](int px, int py) { return padded.at<std::int32_t>(px, py) != 0 ? 1 : 0; };
  return set(x - 1, y - 1) | set(x - 1, y) << 1 | set(x - 1, y + 1) << 2 | set(x, y + 1) << 3 |
         set(x + 1, y + 1) << 4 | set(x + 1, y) << 5 | set(x + 1, y - 1) << 6 | set(x, y - 1) << 7;
}

// One sub-pass: every pattern read before any removal of this pass.
bool SubPass(const Table& table, cv::Mat& padded, std::vector<PixelCode>& from, std::vector<PixelCode>& to,
             std::vector<PixelCode>& removed) {
  // The removed list grows over all passes; this index limits the clearing and the return value to
  // the current one.
  const std::size_t first = removed.size();
  for (const PixelCode code : from) {
    if (table[static_cast<std::size_t>(Pattern(padded, code))]) {
      removed.push_back(code);
    } else {
      to.push_back(code);
    }
  }
  from.clear();
  for (std::size_t i = first; i < removed.size(); ++i) {
    padded.at<std::int32_t>(PixelCodeX(removed[i]) + 1, PixelCodeY(removed[i]) + 1) = 0;
  }
  return removed.size() > first;
}

}  // namespace

void SplitByMask(LayerComponent& component, const cv::Mat& mask, std::vector<PixelCode>& outside) {
  outside.clear();
  std::size_t kept = 0;
  for (const PixelCode code : component.pixels) {
    if (mask.at<std::uint8_t>(PixelCodeX(code), PixelCodeY(code))) {
      component.pixels[kept++] = code;
    } else {
      outside.push_back(code);
    }
  }
  component.pixels.resize(kept);
}

void ThinToRidge(LayerComponent& component, cv::Mat& padded, std::vector<PixelCode>& removed) {
  removed.clear();
  std::vector<PixelCode> keep;
  // The first pass moves survivors from component.pixels to keep and the second moves them back,
  // so the result ends in component.pixels. Another round needs at least one removal, so the loop
  // ends.
  for (;;) {
    const bool first = SubPass(kFirstPass, padded, component.pixels, keep, removed);
    const bool second = SubPass(kSecondPass, padded, keep, component.pixels, removed);
    if (!first && !second) break;
  }
}
