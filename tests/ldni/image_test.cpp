// The byte image and its binary-image algorithms.
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/image/image.h"

namespace {

using core::Image;

// Pictures: '.' 0, '#' 255, 'm' 128, '1'..'9' the digit. Row 0 is the first string.
Image FromAscii(const std::vector<std::string>& rows) {
  // The first string sets the width for the whole picture and is read before any check, so the
  // picture needs at least one row and no later row may be shorter than the first.
  Image image(static_cast<int>(rows[0].size()), static_cast<int>(rows.size()), 1);
  for (int y = 0; y < image.GetHeight(); ++y)
    for (int x = 0; x < image.GetWidth(); ++x) {
      const char c = rows[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)];
      // Characters outside the legend also become 0, so a mistyped picture turns into background
      // without an error.
      image.SetValue(x, y, c == '#' ? 255 : c == 'm' ? 128 : (c >= '1' && c <= '9') ? c - '0' : 0);
    }
  return image;
}

// Reads the first byte of each pixel, so further channels never show in the result.
std::vector<std::string> ToAscii(const Image& image) {
  std::vector<std::string> rows;
  for (int y = 0; y < image.GetHeight(); ++y) {
    std::string row;
    for (int x = 0; x < image.GetWidth(); ++x) {
      const int v = *image.At(x, y);
      // Values without a picture character, 10 to 254 apart from 128, come out as '?', which
      // FromAscii would read back as 0.
      row += v == 255 ? '#' : v == 128 ? 'm' : v == 0 ? '.' : (v < 10 ? static_cast<char>('0' + v) : '?');
    }
    rows.push_back(row);
  }
  return rows;
}

TEST(ImageBasics, ConstructionAccessAndCombination) {
  Image a(3, 2, 1);
  a.SetFull();
  a.Resize(3, 2, 1);
  EXPECT_EQ(*a.At(2, 1), 255);  // same sizes keep the contents
  a.Resize(4, 2, 1);
  EXPECT_EQ(a.GetWidth(), 4);

  // A zero width leaves no pixels to store, yet the copy must still report its height and hold a
  // non-null pointer.
  Image zeroWidth(0, 5, 1);
  const Image copy(zeroWidth);
  EXPECT_NE(copy.GetData(), nullptr);
  EXPECT_EQ(copy.GetHeight(), 5);

  Image two(1, 1, 2);
  // With two channels the first and the fourth arguments are stored; 20 and 30 are dropped.
  two.SetPixel(0, 0, 10, 20, 30, 40);
  EXPECT_EQ(two.At(0, 0)[0], 10);
  EXPECT_EQ(two.At(0, 0)[1], 40);
  Image mono(1, 1, 1);
  mono.SetPixel(0, 0, 300);  // the value alone, stored as its low byte
  // 300 - 256 = 44.
  EXPECT_EQ(*mono.At(0, 0), 44);
  Image five(1, 1, 5);
  // Zeroing first gives the check below a known value: SetPixel is expected to leave a
  // five-channel pixel untouched.
  five.SetZero();
  five.SetPixel(0, 0, 1, 2, 3, 4);
  EXPECT_EQ(five.At(0, 0)[0], 0);

  // Bright colours saturate instead of wrapping to dark.
  Image rgb(1, 1, 4);
  // 1.5 is held at 255 and -0.2 at 0, while 0.5 * 255 = 127.5 loses its fraction and gives 127.
  // The fourth channel is expected to become 255 although three floats are passed.
  const float bright[3] = {1.5f, 0.5f, -0.2f};
  rgb.SetPixelColor(0, 0, bright);
  EXPECT_EQ(rgb.At(0, 0)[0], 255);
  EXPECT_EQ(rgb.At(0, 0)[1], 127);
  EXPECT_EQ(rgb.At(0, 0)[2], 0);
  EXPECT_EQ(rgb.At(0, 0)[3], 255);

  // The heights differ by one row. Unequal sizes must give -1, which cannot be mistaken for a
  // count of differing pixels.
  Image p(10, 10, 1), q(10, 11, 1);
  p.SetZero();
  q.SetZero();
  EXPECT_EQ(p.CountDifferences(q), -1);
  Image r(p);
  EXPECT_EQ(p.CountDifferences(r), 0);
  r.SetValue(3, 3, 255);
  EXPECT_EQ(p.CountDifferences(r), 1);
  EXPECT_TRUE(r.IsBinary());
  EXPECT_FALSE(Image(2, 2, 3).IsBinary());
  // These steps build on each other: the OR copies r's single pixel into p, the XOR with the same
  // r removes it again, and inverting the now empty 10 x 10 image sets all 100 pixels.
  p.BitwiseOr(r);
  EXPECT_EQ(p.CountNonZero(), 1);
  p.BitwiseXor(r);
  EXPECT_EQ(p.CountNonZero(), 0);
  p.Invert();
  EXPECT_EQ(p.CountNonZero(), 100);

  Image crop(10, 20, 1);
  crop.CropBorder(0);
  EXPECT_EQ(crop.GetWidth(), 10);
  // Five pixels from each side use up the width, 10 - 2 * 5 = 0, although ten rows would remain.
  // The image must then be fully empty, with no channels and a null pointer, unlike the zero-width
  // image above.
  crop.CropBorder(5);
  EXPECT_EQ(crop.GetWidth(), 0);
  EXPECT_EQ(crop.GetChannels(), 0);
  EXPECT_EQ(crop.GetData(), nullptr);

  // The pixel moves from (0, 0) to (2, 0) with the horizontal flip and on to (2, 1) with the
  // vertical one, so a missing or swapped flip shows in the result.
  Image flip = FromAscii({"#..", "..."});
  flip.FlipHorizontal();
  flip.FlipVertical();
  EXPECT_EQ(ToAscii(flip), (std::vector<std::string>{"...", "..#"}));

  Image grey(1, 1, 4);
  grey.SetPixel(0, 0, 255, 255, 255, 77);
  // Passing true keeps the alpha, so four channels become two and 77 moves to index 1. Binarize
  // then reduces the image to a single channel.
  grey.ToGray(true);
  EXPECT_EQ(grey.GetChannels(), 2);
  EXPECT_EQ(grey.At(0, 0)[1], 77);
  grey.Binarize(128);
  EXPECT_EQ(grey.GetChannels(), 1);
  EXPECT_EQ(*grey.At(0, 0), 255);

  Image mask;
  // The source image is entirely 0, so the set pixel can come only from the list; the mask starts
  // out empty and takes its size from the source.
  FromAscii({"..", ".."}).PixelsToMask(mask, {core::PackPixel(1, 0)});
  EXPECT_EQ(ToAscii(mask), (std::vector<std::string>{".#", ".."}));
}

TEST(ImageBinary, AlgorithmsTable) {
  // Each op is a lambda that works in place, which lets operations with different arguments share
  // one table.
  struct Case {
    const char* name;
    std::vector<std::string> input;
    std::function<void(Image&)> op;
    std::vector<std::string> expected;
  };
  // In the huge offsets, squaring 1000000000 gives 10^18, beyond a 32-bit int, so a plain int
  // radius^2 would overflow there. In the distance layers, the 5 x 5 block gets 1 on its outer
  // ring, 2 on the next and 3 at its centre.
  const Case cases[] = {
      {"fill holes fills an enclosed hole", {".....", ".###.", ".#.#.", ".###.", "....."},
       [](Image& i) { i.FillHoles(); }, {".....", ".###.", ".###.", ".###.", "....."}},
      {"fill holes keeps a hole open to the border", {".###.", ".#...", ".###."},
       [](Image& i) { i.FillHoles(); }, {".###.", ".#...", ".###."}},
      {"fill holes clears 128 foreground", {"m.", ".."}, [](Image& i) { i.FillHoles(); }, {"..", ".."}},
      {"fill holes on a single background pixel", {"."}, [](Image& i) { i.FillHoles(); }, {"#"}},
      {"fill holes seeds from the first ring with background", {"#####", "#...#", "#.#.#", "#...#", "#####"},
       [](Image& i) { i.FillHoles(); }, {"#####", "#...#", "#.#.#", "#...#", "#####"}},
      {"border-connected labels fill nested holes", {".......", ".#####.", ".#...#.", ".#...#.", ".#####.", "......."},
       [](Image& i) { i.LabelBorderConnected(); },
       {".......", ".#####.", ".#####.", ".#####.", ".#####.", "......."}},
      {"border-connected labels keep a corner background", {".##", "###", "###"},
       [](Image& i) { i.LabelBorderConnected(); }, {".##", "###", "###"}},
      {"offset -1 clears the boundary", {".....", ".###.", ".###.", ".###.", "....."},
       [](Image& i) { i.OffsetRegion(-1, false); }, {".....", ".....", "..#..", ".....", "....."}},
      {"offset +1 adds a plus around each boundary pixel", {".....", ".....", "..#..", ".....", "....."},
       [](Image& i) { i.OffsetRegion(1, false); }, {".....", "..#..", ".###.", "..#..", "....."}},
      {"offset 0 does nothing", {"..", ".#"}, [](Image& i) { i.OffsetRegion(0, true); }, {"..", ".#"}},
      {"a huge growth fills the image", {"....", ".#..", "...."},
       [](Image& i) { i.OffsetRegion(1000000000, false); }, {"####", "####", "####"}},
      {"a huge erosion clears it", {"###", "###"}, [](Image& i) { i.OffsetRegion(-1000000000, true); },
       {"...", "..."}},
      {"distance layers", {".......", ".#####.", ".#####.", ".#####.", ".#####.", ".#####.", "......."},
       [](Image& i) { i.LabelDistanceLayers(nullptr); },
       {".......", ".11111.", ".12221.", ".12321.", ".12221.", ".11111.", "......."}},
      {"flood from the border marks outside background", {"#####", "#...#", "#####"},
       [](Image& i) { i.FloodFillFromBorder(128, nullptr); }, {"#####", "#...#", "#####"}},
      // The first sub-iteration removes the right column of a 2 x 2 block; had
      // the second run first, the left column would go.
      {"thinning starts with the first sub-iteration", {"....", ".##.", ".##.", "...."},
       [](Image& i) { i.Thinning(); }, {"....", ".#..", ".#..", "...."}},
      {"flood from a seed, four-connected", {"...", ".#.", "..."},
       [](Image& i) { i.FloodFillFrom(core::PackPixel(0, 0), true); }, {"###", "###", "###"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Image image = FromAscii(c.input);
    c.op(image);
    EXPECT_EQ(ToAscii(image), c.expected);
  }
}

TEST(ImageBinary, ThinningLeavesAOnePixelLine) {
  // The bar is three rows thick, so its middle row, row 2, is the one expected to survive. The 'm'
  // lies diagonally next to the bar and must neither be removed nor count as foreground.
  Image bar = FromAscii({"..........", ".########.", ".########.", ".########.", "m.........", ".........."});
  bar.Thinning();
  const std::vector<std::string> rows = ToAscii(bar);
  EXPECT_EQ(rows[1], "..........");
  EXPECT_EQ(rows[3], "..........");
  EXPECT_EQ(rows[4], "m.........");  // values of 128 and below are never changed
  // Thinning may shorten the ends of the line, so the test asks for one unbroken run of at least
  // four pixels instead of exact end points. The assertion below must stop the test if nothing is
  // found, since substr throws on npos.
  const std::size_t first = rows[2].find('#'), last = rows[2].rfind('#');
  ASSERT_NE(first, std::string::npos);
  EXPECT_GE(last - first + 1, 4u);
  EXPECT_EQ(rows[2].substr(first, last - first + 1), std::string(last - first + 1, '#'));
}

// Thinning by whole-image scans: every foreground pixel is tested in each
// sub-iteration.
void ThinByFullScans(Image& image) {
  const int w = image.GetWidth(), h = image.GetHeight();
  // Positions outside the image count as background, so neighbours can be read at the border
  // without further checks. Foreground means above 128, not merely nonzero.
  auto fg = [&](int x, int y) { return x >= 0 && y >= 0 && x < w && y < h && *image.At(x, y) > 128; };
  // Decides from the eight-neighbour code whether a pixel goes: codes in both apply to either
  // pass, the other two lists to one pass each.
  const auto removable = [](int code, int pass) {
    static const std::vector<int> first = {3, 6, 11, 12, 14, 131, 134, 143, 159, 161, 194, 198, 207, 227, 231, 243},
                                  second = {24, 26, 56, 62, 63, 96, 104, 108, 126, 176, 192, 224, 248, 249, 252},
                                  both = {7,  10,  15,  28,  30,  31,  40,  60,  112, 120,
                                          124, 130, 135, 160, 193, 195, 199, 225, 240, 241};
    auto in = [&](const std::vector<int>& v) { return std::find(v.begin(), v.end(), code) != v.end(); };
    return in(both) || (pass == 1 ? in(first) : in(second));
  };
  // Repeats until a full round of both passes removes nothing. Each further round needs at least
  // one cleared pixel, so the loop must end.
  for (bool changed = true; changed;) {
    changed = false;
    for (int pass = 1; pass <= 2; ++pass) {
      // Removals are collected and applied after the scan, so every code within a pass is taken
      // from the same image. Clearing at once would change the codes of pixels visited later.
      std::vector<std::pair<int, int>> drop;
      for (int x = 0; x < w; ++x)
        for (int y = 0; y < h; ++y) {
          if (!fg(x, y)) continue;
          // Bits run from the upper left neighbour (1) down the left side, along the bottom, up
          // the right side and end at the top (128). In a lone 2 x 2 block the right pixels have 2
          // + 4 + 8 = 14 and 1 + 2 + 128 = 131, both in first; the left ones have 56 and 224, both
          // in second. So pass 1 removes the right column.
          const int code = fg(x - 1, y - 1) | fg(x - 1, y) << 1 | fg(x - 1, y + 1) << 2 | fg(x, y + 1) << 3 |
                           fg(x + 1, y + 1) << 4 | fg(x + 1, y) << 5 | fg(x + 1, y - 1) << 6 | fg(x, y - 1) << 7;
          if (removable(code, pass)) drop.emplace_back(x, y);
        }
      for (const auto& [x, y] : drop) *image.At(x, y) = 0;
      changed = changed || !drop.empty();
    }
  }
}

TEST(ImageBinary, ThinningMatchesWholeImageScans) {
  // Blobs of overlapping discs and bars with holes, touching the image border
  // on some seeds, and a full image.
  for (unsigned seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE(seed);
    // Sizes vary with the seed: seed 1 gives 47 x 41.
    const int w = 40 + static_cast<int>(seed * 7 % 23), h = 30 + static_cast<int>(seed * 11 % 29);
    Image image(w, h, 1);
    image.SetZero();
    // A small generator on unsigned arithmetic, where wrap-around is well defined, makes a seed
    // reproduce the same picture. next drops the low eight bits because they repeat with short
    // periods in such a generator.
    unsigned state = seed * 2654435761u;
    auto next = [&](int n) {
      state = state * 1664525u + 1013904223u;
      return static_cast<int>((state >> 8) % static_cast<unsigned>(n));
    };
    for (int k = 0; k < 6; ++k) {
      // Separate declarators are evaluated left to right, so the order of the draws is fixed.
      // Centres lie inside the image and radii run from 2 to 10, so discs can hang over the
      // border.
      const int cx = next(w), cy = next(h), r = 2 + next(9);
      const unsigned char v = k == 5 ? 0 : 255;  // the last disc cuts a hole
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
          if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r || (k == 2 && std::abs(y - cy) <= 1 && x >= cx))
            *image.At(x, y) = v;
    }
    // The last seed discards its blobs for a full image, where the background exists only outside
    // the border.
    if (seed == 12)
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) *image.At(x, y) = 255;
    // Both thinnings work in place, so the copy has to be taken before either runs.
    Image expected = image;
    ThinByFullScans(expected);
    image.Thinning();
    EXPECT_EQ(ToAscii(image), ToAscii(expected));
  }
}

// Overlapping discs and a bar with a hole cut by the last disc, touching the
// image border on some seeds.
Image RandomBlobs(unsigned seed, int channels) {
  const int w = 40 + static_cast<int>(seed * 7 % 23), h = 30 + static_cast<int>(seed * 11 % 29);
  Image image(w, h, channels);
  image.SetZero();
  unsigned state = seed * 2654435761u;
  auto next = [&](int n) {
    state = state * 1664525u + 1013904223u;
    return static_cast<int>((state >> 8) % static_cast<unsigned>(n));
  };
  for (int k = 0; k < 6; ++k) {
    const int cx = next(w), cy = next(h), r = 2 + next(9);
    const unsigned char v = k == 5 ? 0 : 255;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r || (k == 2 && std::abs(y - cy) <= 1 && x >= cx))
          *image.At(x, y) = v;
  }
  // The other channels get a position-dependent pattern, so a stray write to them is likely to
  // show up in a byte comparison. The loop starts at 1 to leave the shape in channel 0 alone.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 1; c < channels; ++c) image.At(x, y)[c] = static_cast<unsigned char>(x * 7 + y * 3 + c);
  return image;
}

// The offset by definition: a disk of radius^2 (growing) or (|radius| - 1)^2
// (eroding) around every boundary pixel of the unchanged image, on the first
// channel only.
void OffsetByDisks(Image& image, int radius, bool fourNeighbour) {
  // Boundary tests read this copy while the disks are written to image; otherwise freshly grown or
  // cleared pixels would count as new shape and the offset would spread.
  const Image before = image;
  const int w = image.GetWidth(), h = image.GetHeight();
  auto fg = [&](int x, int y) { return x >= 0 && y >= 0 && x < w && y < h && *before.At(x, y) != 0; };
  const int r = std::abs(radius);
  // Radius 2 gives a limit of 4. Radius -2 gives 1, which clears a plus, and -1 gives 0, which
  // clears just the boundary pixel itself. Callers pass nonzero radii.
  const int limit = radius > 0 ? radius * radius : (radius + 1) * (radius + 1);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      if (!fg(x, y)) continue;
      // A pixel is interior when all its neighbours are foreground, counting four or eight of
      // them. A pixel whose sole background neighbour is diagonal is therefore boundary in the
      // eight-neighbour case but not in the other.
      bool interior = fg(x - 1, y) && fg(x + 1, y) && fg(x, y - 1) && fg(x, y + 1);
      if (!fourNeighbour)
        interior = interior && fg(x - 1, y - 1) && fg(x + 1, y - 1) && fg(x - 1, y + 1) && fg(x + 1, y + 1);
      if (interior) continue;
      for (int j = y - r; j <= y + r; ++j)
        for (int i = x - r; i <= x + r; ++i)
          if (i >= 0 && j >= 0 && i < w && j < h && (i - x) * (i - x) + (j - y) * (j - y) <= limit)
            *image.At(i, j) = radius > 0 ? 255 : 0;
    }
}

TEST(ImageBinary, OffsetRegionMatchesDisksAroundEveryBoundaryPixel) {
  for (unsigned seed = 1; seed <= 8; ++seed)
    for (int channels : {1, 2})
      for (int radius : {-9, -4, -2, -1, 1, 2, 3, 7, 40})
        for (bool four : {false, true}) {
          SCOPED_TRACE(testing::Message() << "seed " << seed << " channels " << channels << " radius " << radius
                                          << " four " << four);
          Image image = RandomBlobs(seed, channels);
          Image expected = image;
          OffsetByDisks(expected, radius, four);
          image.OffsetRegion(radius, four);
          // Comparing raw bytes covers the second channel too, which ToAscii would ignore. The
          // count takes the pixels as stored without padding between rows.
          const std::size_t bytes = static_cast<std::size_t>(image.GetWidth()) * image.GetHeight() * channels;
          EXPECT_TRUE(std::equal(image.GetData(), image.GetData() + bytes, expected.GetData()));
        }
}

// Shapes the random blobs rarely make: images one or two pixels wide or tall,
// one-pixel lines and diagonals, a checkerboard, rings that touch each other
// and the border.
TEST(ImageBinary, OffsetAndThinningMatchTheirRulesOnThinShapes) {
  const std::vector<std::vector<std::string>> shapes = {
      {"#"},
      {"."},
      {"#####"},
      {"#", "#", "#", "#"},
      {"##", "##"},
      {"#.#.#", ".#.#.", "#.#.#", ".#.#."},
      {"#.....", ".#....", "..#...", "...###", "......"},
      {"########", "#......#", "#.####.#", "#.#..#.#", "#.####.#", "########"},
      {".###.###.", ".#.#.#.#.", ".#######.", "...#.#...", "...###..."},
      {"###.", "#.##", "###.", "...#"},
      {"#######", "#######", "###.###", "#######", "#######"},
  };
  for (std::size_t k = 0; k < shapes.size(); ++k) {
    SCOPED_TRACE(k);
    for (int radius : {-2, -1, 1, 2})
      for (bool four : {false, true}) {
        Image image = FromAscii(shapes[k]);
        Image expected = image;
        OffsetByDisks(expected, radius, four);
        image.OffsetRegion(radius, four);
        EXPECT_EQ(ToAscii(image), ToAscii(expected)) << "radius " << radius << " four " << four;
      }
    // The offset loop altered its own copies, so thinning starts again from the original shape.
    Image image = FromAscii(shapes[k]);
    Image expected = image;
    ThinByFullScans(expected);
    image.Thinning();
    EXPECT_EQ(ToAscii(image), ToAscii(expected));
  }
}

TEST(ImageBinary, ListsRegionsAndBoundaries) {
  // (0, 0) and (1, 1) meet diagonally and form one region, while (2, 3) stands alone.
  // ConnectedRegions uses up the image: it must be all zero afterwards.
  Image corners = FromAscii({"#..", ".#.", "...", "..#"});
  std::vector<core::PixelList> regions;
  corners.ConnectedRegions(regions);
  ASSERT_EQ(regions.size(), 2u);
  EXPECT_EQ(regions[0].size(), 2u);  // touching only at a corner
  EXPECT_EQ(corners.CountNonZero(), 0);

  Image square = FromAscii({".....", ".###.", ".###.", ".###.", "....."});
  core::PixelList boundary, all;
  square.GetBoundaryPixels(boundary, true, &all);
  EXPECT_EQ(boundary.size(), 8u);
  EXPECT_EQ(all.size(), 9u);
  // The list still holds eight entries from the call above, so a size of 8 shows that it is
  // replaced and not appended to.
  square.GetBoundaryPixels(boundary, false, nullptr);
  EXPECT_EQ(boundary.size(), 8u);
  // The block fills the image, so its pixels are boundary only because the outside counts as
  // background.
  Image edge = FromAscii({"##", "##"});
  edge.GetBoundaryPixels(boundary, true, nullptr);
  EXPECT_EQ(boundary.size(), 4u);

  Image noBorderBackground = FromAscii({"###", "#.#", "###"});
  // The list starts with leftover entries to show that it is emptied even when no border pixel is
  // background.
  core::PixelList reached{1, 2, 3};
  noBorderBackground.FloodFillFromBorder(128, &reached);
  EXPECT_TRUE(reached.empty());
  Image open = FromAscii({"#.#", "...", "#.#"});
  // The plus has five background pixels. (1, 2) is expected second, ahead of the centre (1, 1), so
  // border pixels are listed before the flood spreads inward.
  open.FloodFillFromBorder(128, &reached);
  ASSERT_EQ(reached.size(), 5u);
  EXPECT_EQ(reached[0], core::PackPixel(1, 0));
  EXPECT_EQ(reached[1], core::PackPixel(1, 2));

  Image ring = FromAscii({".....", ".###.", ".#.#.", ".###.", "....."});
  core::PixelList outer;
  ring.ExtractOuterBoundary(outer);
  EXPECT_EQ(outer.size(), 8u);
  EXPECT_EQ(ToAscii(ring), (std::vector<std::string>{".....", ".###.", ".#.#.", ".###.", "....."}));

  Image solid(9, 9, 1);
  solid.SetFull();
  // The existing entry must survive the failed call from the middle of a full image.
  core::PixelList path{core::PackPixel(0, 0)};
  EXPECT_FALSE(solid.GetPixelBoundary(4, 4, path, 10));
  EXPECT_EQ(path.size(), 1u);
  Image dot = FromAscii({".....", ".....", "..#..", ".....", "....."});
  path.clear();
  EXPECT_TRUE(dot.GetPixelBoundary(2, 2, path, 10));
  EXPECT_EQ(path, core::PixelList{core::PackPixel(2, 2)});
  Image line = FromAscii({".......", ".......", ".#####.", ".......", "......."});
  // Clearing keeps the earlier result out of the count. The line is five pixels long, so each
  // pixel is expected once even though the search starts in its middle.
  path.clear();
  EXPECT_TRUE(line.GetPixelBoundary(3, 2, path, 10));
  EXPECT_EQ(path.size(), 5u);

  Image source = FromAscii({".......", ".#####.", ".#####.", ".#####.", ".#####.", ".#####.", "......."});
  Image band;
  // A band of width 1 keeps the outer ring of the 5 x 5 block, 25 - 9 = 16 pixels, and blanks the
  // 3 x 3 inside.
  Image::InnerBoundaryBand(source, band, 1);
  EXPECT_EQ(ToAscii(band),
            (std::vector<std::string>{".......", ".#####.", ".#...#.", ".#...#.", ".#...#.", ".#####.", "......."}));
}

}  // namespace
