/*
 * Filters LDNI runs by what they are connected to, and measures holes in footprint images.
 * ColumnCavity and KeepSingleRunComponents share one path: label the adjacency of the runs, choose
 * seed runs, flood from them, then prune whatever the flood missed. Runs are matched by address
 * throughout, so a grid must stay unchanged between labelling and pruning. The image helpers serve
 * HasLargeHole, which works on contours instead of runs.
 */
#include "ldni/ldni_footprint.h"

#include "ldni/ldni_component_labeler.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace core {

// A matrix that already has the right size and type is reused. The block copy needs a single
// channel and rows without gaps; other images go pixel by pixel, taking the first value of each.
void ImageToMat(const Image& image, cv::Mat& matrix) {
  const int w = image.GetWidth(), h = image.GetHeight();
  if (matrix.rows != h || matrix.cols != w || matrix.type() != CV_8UC1) matrix = cv::Mat::zeros(h, w, CV_8UC1);
  if (w <= 0 || h <= 0 || !image.GetData()) return;
  if (image.GetChannels() == 1 && matrix.isContinuous()) {
    std::memcpy(matrix.data, image.GetData(), static_cast<std::size_t>(w) * h);
    return;
  }
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) matrix.at<unsigned char>(y, x) = *image.At(x, y);
}

void TopLevelContours(const std::vector<ContourLink>& hierarchy, std::vector<int>& out) {
  out.clear();
  if (hierarchy.empty()) return;
  // A malformed chain that loops back is cut at the first repeat.
  std::vector<bool> seen(hierarchy.size(), false);
  // Follows the next links from contour 0 until a negative index. Links 0 to 2 to -1 give {0, 2}.
  for (int i = 0; i >= 0 && static_cast<std::size_t>(i) < hierarchy.size() && !seen[static_cast<std::size_t>(i)];
       i = hierarchy[static_cast<std::size_t>(i)].next) {
    seen[static_cast<std::size_t>(i)] = true;
    out.push_back(i);
  }
}

// True when a hole is longer than lengthLimit or takes more than ratioLimit of the total outline
// area. With outlines of 60 and 40 and a largest hole of 30, the ratio is 30 / 100 = 0.3.
bool HasLargeHole(const Image& image, double ratioLimit, double scale, double lengthLimit) {
  cv::Mat mat;
  ImageToMat(image, mat);
  std::vector<std::vector<cv::Point>> contours;
  std::vector<cv::Vec4i> links;
  if (mat.empty()) return false;
  cv::findContours(mat, contours, links, cv::RETR_TREE, cv::CHAIN_APPROX_SIMPLE);
  if (contours.empty()) return false;
  std::vector<ContourLink> hierarchy(links.size());
  // OpenCV orders each link as next, previous, first child, parent, with -1 for none.
  for (std::size_t i = 0; i < links.size(); ++i) hierarchy[i] = {links[i][0], links[i][1], links[i][2], links[i][3]};
  std::vector<int> level0;
  TopLevelContours(hierarchy, level0);
  double total = 0.0;
  for (int i : level0) total += cv::contourArea(contours[static_cast<std::size_t>(i)]);
  double maxArea = 0.0, maxLength = 0.0;
  for (int i : level0) {
    // In the contour tree the direct children of an outer outline are its holes. Islands inside a
    // hole lie one level deeper and are not visited.
    for (int c = hierarchy[static_cast<std::size_t>(i)].firstChild; c >= 0; c = hierarchy[static_cast<std::size_t>(c)].next) {
      const auto& contour = contours[static_cast<std::size_t>(c)];
      maxArea = std::max(maxArea, cv::contourArea(contour));
      // The longer side of the tightest rotated rectangle is the hole's length, so a thin slanted
      // slit counts in full although its area is small.
      const cv::RotatedRect box = cv::minAreaRect(contour);
      maxLength = std::max(maxLength, std::max(box.size.width, box.size.height) * scale);
    }
  }
  if (maxLength > lengthLimit) return true;
  // An outline of zero area has no meaningful hole ratio.
  return total > 0.0 && maxArea / total > ratioLimit;
}

void FloodReachableRuns(RunSet& keep, const std::vector<const LDNI::RangeElement*>& seeds,
                        const RunAdjacency& adjacency) {
  keep.clear();
  std::vector<std::uint8_t> reached(adjacency.RunCount(), 0);
  std::vector<std::int32_t> stack;
  stack.reserve(seeds.size());
  // Seeds are pushed in reverse so that the first one is popped first.
  for (auto it = seeds.rbegin(); it != seeds.rend(); ++it) {
    const std::int32_t i = adjacency.IndexOf(*it);
    if (i >= 0)
      stack.push_back(i);
    else
      keep.insert(*it);  // not a run of the labelled grid: kept, with no neighbours
  }
  while (!stack.empty()) {
    const std::int32_t i = stack.back();
    stack.pop_back();
    // Runs are marked when popped, not when pushed, so one run can be on the stack several times;
    // the repeats are dropped here.
    if (reached[static_cast<std::size_t>(i)]) continue;
    reached[static_cast<std::size_t>(i)] = 1;
    keep.insert(adjacency.RunAt(i));
    for (const std::int32_t* c = adjacency.NeighboursBegin(i); c != adjacency.NeighboursEnd(i); ++c)
      if (!reached[static_cast<std::size_t>(*c)]) stack.push_back(*c);
  }
}

// Frees the runs that are not in keep. Adjacency lists and seeds made earlier may then hold
// addresses of freed runs and must not be followed any more.
void PruneUnreachedRuns(LDNI& ldni, const RunSet& keep, int baseLayer) {
  for (LDNI::RangeElement*& head : ldni.GetElements()) {
    // Pointing at the link rather than the run lets the head of a list be removed in the same way
    // as a later run.
    LDNI::RangeElement** link = &head;
    while (LDNI::RangeElement* run = *link) {
      if (keep.contains(run)) {
        link = &run->next;
        continue;
      }
      // An unreached run standing on layer 0 is kept as a base: with baseLayer 3, a run over 0 to
      // 9 becomes 0 to 2. A baseLayer below 1 turns this off.
      if (baseLayer >= 1 && run->start == 0) {
        run->end = baseLayer - 1;
        link = &run->next;
        continue;
      }
      *link = run->next;
      LDNI::RangeElement::Free(run);
    }
  }
}

void LDNI::ColumnCavity(const LDNI& source, LDNI& output, int bandRadius) {
  // Built aside and moved in at the end, so that source and output may even be
  // the same object.
  LDNI cavity;
  cavity.SetSize(source.sizeX, source.sizeY, source.sizeZ);
  // Subtract places the solid by the difference of the two offsets, so they must be equal here for
  // the columns to line up.
  cavity.SetOffset(source.offsetX, source.offsetY, source.offsetZ);
  std::copy(source.origin, source.origin + 3, cavity.origin);
  const int w = cavity.sizeX, h = cavity.sizeY;
  const std::size_t pixels = cavity.elements.size();
  // A source with too few pixel lists yields a grid without runs, in the source's frame.
  if (pixels == 0 || source.elements.size() < pixels) {
    output = std::move(cavity);
    return;
  }

  // Every column filled from layer 0 to its top, minus the solid: the empty
  // space below the top of each column.
  for (std::size_t i = 0; i < pixels; ++i) {
    const RangeElement* last = source.elements[i];
    if (!last) continue;
    while (last->next) last = last->next;
    if (last->end >= 0) cavity.elements[i] = RangeElement::Create(0, last->end);
  }
  // A column with solid runs 2 to 4 and 7 to 9 was filled from 0 to 9, which leaves the gaps 0 to
  // 1 and 5 to 6.
  cavity.Subtract(source);

  // Labelled only after the subtraction, which splits and frees runs and would leave the adjacency
  // with stale addresses.
  LDNIComponentLabeler labeler(&cavity, -1);
  labeler.BuildAdjacency();

  Image footprint(w, h, 1);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      footprint.SetValue(x, y, source.elements[static_cast<std::size_t>(x) + static_cast<std::size_t>(y) * w] ? 255 : 0);
  footprint.FillHoles();
  auto isSet = [&](int x, int y) { return *footprint.At(x, y) != 0; };

  // Outline pixels: set pixels with an unset 8-neighbour, or on the image
  // edge, beyond which nothing is set either.
  std::vector<unsigned char> band(pixels, 0);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      if (!isSet(x, y)) continue;
      bool outline = x == 0 || y == 0 || x == w - 1 || y == h - 1;
      for (int ky = y - 1; ky <= y + 1 && !outline; ++ky)
        for (int kx = x - 1; kx <= x + 1 && !outline; ++kx) outline = !isSet(kx, ky);
      if (!outline) continue;
      // The window reaches one pixel less on the high side: radius 2 around x = 10 covers 8 to 11.
      // A radius of 0 gives an empty band, hence no seeds, and the result has no runs.
      const int l0 = std::max(0, x - bandRadius), l1 = std::min(w - 1, x + bandRadius - 1);
      const int k0 = std::max(0, y - bandRadius), k1 = std::min(h - 1, y + bandRadius - 1);
      for (int k = k0; k <= k1; ++k)
        for (int l = l0; l <= l1; ++l)
          if (isSet(l, k)) band[static_cast<std::size_t>(l) + static_cast<std::size_t>(k) * w] = 1;
    }
  }

  // Runs starting at layer 0 are open to the bottom, not enclosed by the band.
  std::vector<const RangeElement*> seeds;
  // A run starting at layer 0 is no seed, but it stays if the flood reaches it from one.
  for (std::size_t i = 0; i < pixels; ++i)
    if (band[i])
      for (const RangeElement* r = cavity.elements[i]; r; r = r->next)
        if (r->start >= 1) seeds.push_back(r);

  RunSet keep;
  FloodReachableRuns(keep, seeds, labeler.neighbours);
  PruneUnreachedRuns(cavity, keep, -1);
  output = std::move(cavity);
}

// Keeps each run connected, directly or through others, to a column that holds exactly one run. A
// component whose runs all share their columns with other runs is removed.
void LDNI::KeepSingleRunComponents(LDNI& ldni) {
  // Going on with such a grid would leave the adjacency empty, and the prune would then free all
  // runs but the seeds.
  if (ldni.sizeX <= 0 || ldni.sizeY <= 0 ||
      ldni.elements.size() < static_cast<std::size_t>(ldni.sizeX) * static_cast<std::size_t>(ldni.sizeY))
    return;
  LDNIComponentLabeler labeler(&ldni, 0);
  labeler.BuildAdjacency();
  std::vector<const RangeElement*> seeds;
  for (const RangeElement* head : ldni.elements)
    if (head && !head->next) seeds.push_back(head);
  RunSet keep;
  FloodReachableRuns(keep, seeds, labeler.neighbours);
  // Base layer 0 means no trimming: unreached runs go entirely, even those starting at layer 0.
  PruneUnreachedRuns(ldni, keep, 0);
}

}  // namespace core
