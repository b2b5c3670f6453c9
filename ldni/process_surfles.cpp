/*
 * Turns the captured layer images into the solid runs of an LDNI. ProcessSurfles sizes the LDNI if
 * it is not valid yet, then has MergePixel decode each pixel's texels, sort the samples by depth,
 * thin out near duplicates, pair entries with exits and store the runs. An LDNI that was valid on
 * entry has the new runs united with its old ones. Pixels that did not pair up are collected on
 * the way, and only when that pass is complete are their runs compared with neighbouring columns,
 * because the neighbours must be final by then.
 */
#include "ldni/process_surfles.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "core/base/parallel.h"

namespace core {

namespace {

constexpr double kTiny = 2.220446049250313e-16;

struct SurfleSample {
  double normal[3];
  double depth;  // model units, growing towards the eye
  std::int32_t triangle;
  bool front;
  std::uint8_t coverage;
};

// Shared by all workers and not changed while they run. The LDNI behind it is written, but each
// MergePixel call stores only to its own pixel.
struct MergeContext {
  std::vector<std::vector<float>>* layers;
  LDNI* ldni;
  int width, height, maxLayer;
  double voxel, extent;
  int shift;
  const std::vector<Image>* coverage;
  int samples;
  int minCoverage;
  bool greyEnds;
  bool fresh;
};

std::uint32_t TexelBits(float value) {
  std::uint32_t bits;
  std::memcpy(&bits, &value, sizeof(bits));
  return bits;
}

// Truncates towards zero, so 1.0 gives 127 and -0.5 gives -63. Components of a unit normal cannot
// overflow the byte.
std::int8_t NormalByte(double v) { return static_cast<std::int8_t>(static_cast<int>(v * 127.0)); }

// Layer bound and grey of a run end from a depth in layers.
void EndFromDepth(double layers, bool greyEnds, int samples, bool isStart, int& layer, int& grey) {
  const double whole = std::trunc(layers);
  const double frac = layers - whole;
  const int base = static_cast<int>(whole);
  // Without greys a start in the upper half of a layer moves to the next one, while an end stays
  // in its layer: depth 4.6 starts at 5 but ends at 4, and 4.3 gives 4 for both.
  if (!greyEnds) {
    layer = isStart ? (frac > 0.5 ? base + 1 : base) : base;
    grey = 255;
    return;
  }
  const int c = std::max(samples, 1);
  // The fraction is rounded to a multiple of the sample count. With 4 samples, 0.6 gives 153 and
  // then 152; 0.01 gives 2 and then 0, which moves the bound to a neighbouring layer.
  int g = static_cast<int>(frac * 255);
  g = (static_cast<double>(g % c) / c > 0.5) ? c * (g / c + 1) : c * (g / c);
  g = std::min(g, 255);
  if (g == 0) {
    layer = isStart ? base + 1 : base - 1;
    grey = isStart ? 255 : 0;
  } else {
    layer = base;
    grey = g;
  }
}

// Steps 3 to 8 for one pixel; true when the pixel is unbalanced.
bool MergePixel(const MergeContext& ctx, int x, int y, std::vector<SurfleSample>& records,
                std::vector<SurfleSample>& kept) {
  records.clear();
  kept.clear();
  const std::size_t pixel = static_cast<std::size_t>(y) * ctx.width + x;
  int frontCount = 0;
  for (std::size_t w = 0; w < ctx.layers->size(); ++w) {
    const float* texel = (*ctx.layers)[w].data() + pixel * 4;
    const std::uint32_t bits = TexelBits(texel[2]);
    // The third channel is a bit field stored in a float: bit 0 is the facing, bit 1 marks a
    // filled texel, bit 2 a dilated one, and the rest is the triangle. 43 reads as triangle 5,
    // front, filled, not dilated.
    if (!(bits & 2u)) continue;
    const bool front = (bits & 1u) != 0;
    if (front) ++frontCount;
    const float theta = texel[0], phi = texel[1];
    SurfleSample s;
    s.normal[0] = static_cast<double>(std::cos(theta) * std::sin(phi));
    s.normal[1] = static_cast<double>(std::sin(theta) * std::sin(phi));
    s.normal[2] = static_cast<double>(std::cos(phi));
    // Written as a negated test so that NaN components fail it: a phi that is not finite makes all
    // three NaN, and the texel is dropped.
    if (!(std::fabs(s.normal[0]) > kTiny || std::fabs(s.normal[1]) > kTiny || std::fabs(s.normal[2]) > kTiny))
      continue;
    s.triangle = static_cast<std::int32_t>(bits >> 3);
    // Window depth runs away from the eye, so it is reversed: 0 becomes the full extent and 1
    // becomes 0.
    s.depth = (1.0 - static_cast<double>(texel[3])) * ctx.extent;
    s.front = front;
    const bool dilated = (bits & 4u) != 0;
    bool pair = false;
    if (w < ctx.coverage->size()) {
      const Image& image = (*ctx.coverage)[w];
      const int k = *image.At(x, y);
      if (dilated) {
        if (k == 0) continue;
        s.coverage = static_cast<std::uint8_t>(k);
        pair = true;
      } else {
        // An undilated fragment that hit no sample still counts as surface and gets the share of
        // one sample, 63 of 255 with 4 samples.
        s.coverage = static_cast<std::uint8_t>(k == 0 ? ctx.minCoverage : k);
      }
    } else {
      s.coverage = 255;
      pair = dilated;
    }
    records.push_back(s);
    // A dilated fragment stands for both sides of a thin surface, so it is stored twice with
    // opposite facings at the same depth and can form a run by itself.
    if (pair) {
      s.front = !s.front;
      records.push_back(s);
    }
  }
  if (frontCount == 0 || frontCount == static_cast<int>(records.size()) || records.size() < 2) return false;

  std::sort(records.begin(), records.end(), [](const SurfleSample& a, const SurfleSample& b) {
    if (a.depth != b.depth) return a.depth < b.depth;
    return a.front && !b.front;
  });
  // Each sample is measured against the first of its group, not the previous one, so a chain of
  // close samples cannot collapse entirely. With voxel size 1, depths 2.0, 2.3 and 2.6 of one
  // facing keep 2.0 and 2.6.
  for (std::size_t i = 0; i < records.size();) {
    kept.push_back(records[i]);
    std::size_t j = i + 1;
    while (j < records.size() && records[j].front == records[i].front &&
           std::fabs(records[j].depth - records[i].depth) < 0.5 * ctx.voxel)
      ++j;
    i = j;
  }

  bool unbalanced = false;
  LDNI::RangeElement* last = nullptr;
  const std::size_t n = kept.size();
  std::size_t i = 0;
  while (i < n) {
    if (i + 1 == n) {
      unbalanced = true;
      break;
    }
    // Counts nesting: the facing of kept[i] opens and the other closes. Open, open, close, close
    // counts 1, 2, 1, 0, so overlapping shells become one run from the first sample to the last.
    int counter = 1;
    std::size_t close = n;
    for (std::size_t j = i + 1; j < n; ++j) {
      counter += kept[j].front == kept[i].front ? 1 : -1;
      if (counter == 0) {
        close = j;
        break;
      }
    }
    // Nothing balances the opening sample. If the column ends with the opposite facing, that last
    // sample closes the run anyway; otherwise the rest of the pixel is given up.
    if (close == n) {
      unbalanced = true;
      if (kept[n - 1].front == kept[i].front) break;
      close = n - 1;
    }
    while (close + 1 < n && kept[close + 1].front == kept[close].front) ++close;
    const SurfleSample& o = kept[i];
    const SurfleSample& e = kept[close];
    int start, end, greyIn, greyOut;
    EndFromDepth(o.depth / ctx.voxel, ctx.greyEnds, ctx.samples, true, start, greyIn);
    EndFromDepth(e.depth / ctx.voxel, ctx.greyEnds, ctx.samples, false, end, greyOut);
    // Depths count from one voxel below the grid when the view is shifted, so
    // both ends move down by the shift; shifting only the entry would stretch
    // every run one layer upwards.
    end = std::min(end - ctx.shift, ctx.maxLayer);
    start = std::max(0, start - ctx.shift);
    i = close + 1;
    // Rounding can leave a thin pair without a layer, such as a start of 5 and an end of 4.
    if (end < start) continue;
    LDNI::RangeElement* run = LDNI::RangeElement::Create(start, end);
    for (int k = 0; k < 3; ++k) {
      run->normalIn[k] = NormalByte(o.normal[k]);
      run->normalOut[k] = NormalByte(e.normal[k]);
    }
    run->faceIn = o.triangle;
    run->faceOut = e.triangle;
    run->grayIn = std::min(greyIn, static_cast<int>(o.coverage));
    run->grayOut = std::min(greyOut, static_cast<int>(e.coverage));
    if (!ctx.fresh) {
      ctx.ldni->UnionPixel(x, y, run, 0);
      LDNI::RangeElement::Free(run);
      continue;
    }
    if (!last) {
      ctx.ldni->SetPixelElements(x, y, run);
      last = run;
    } else if (last->end < start - 1) {
      // A new list element needs at least one empty layer in between: after a run ending at 5, a
      // start of 7 opens a new one, while a start of 6 extends the old.
      last->next = run;
      last = run;
    } else {
      if (last->end < end) {
        last->end = end;
        std::memcpy(last->normalOut, run->normalOut, sizeof(last->normalOut));
        last->grayOut = run->grayOut;
      }
      LDNI::RangeElement::Free(run);
    }
  }
  return unbalanced;
}

}  // namespace

void ProcessSurfles(std::vector<std::vector<float>>& layers, LDNI& ldni, int width, int height, int layerCount,
                    int maxLayer, double voxel, double extent, int shift, const std::vector<Image>& coverage,
                    int samples, bool parallel, bool greyEnds) {
  // Has to be read before SetSize, since it decides whether runs are linked directly or united
  // with existing ones.
  const bool fresh = !ldni.IsValid();
  if (fresh) ldni.SetSize(width, height, layerCount);
  MergeContext ctx{&layers, &ldni, width, height, maxLayer, voxel, extent, shift, &coverage, samples,
                   samples >= 2 ? static_cast<int>(255.0 / samples) : 0, greyEnds, fresh};
  std::vector<std::pair<int, int>> unbalanced;
  if (width > 0 && height > 0 && voxel > 0.0) {
    if (parallel) {
      // Guards only the list of unbalanced pixels; the runs need no lock because the blocks share
      // no pixel.
      std::mutex guard;
      ParallelFor2D(
          0, width, 0, height,
          [&](int xBegin, int xEnd, int yBegin, int yEnd) {
            std::vector<SurfleSample> records, kept;
            // A layer adds at most two samples to a pixel, the second one for a dilated fragment.
            records.reserve(2 * layers.size());
            kept.reserve(2 * layers.size());
            for (int x = xBegin; x < xEnd; ++x)
              for (int y = yBegin; y < yEnd; ++y)
                if (MergePixel(ctx, x, y, records, kept)) {
                  std::lock_guard<std::mutex> lock(guard);
                  unbalanced.emplace_back(x, y);
                }
          });
    } else {
      std::vector<SurfleSample> records, kept;
      for (int x = 0; x < width; ++x)
        for (int y = 0; y < height; ++y)
          if (MergePixel(ctx, x, y, records, kept)) unbalanced.emplace_back(x, y);
    }
  }

  // Removal decisions first, removals after, so the order of the list is irrelevant.
  auto overlap = [&ldni](int x, int y, int r0, int r1) {
    int sum = 0;
    for (const LDNI::RangeElement* r = ldni.GetElements()[static_cast<std::size_t>(y) * ldni.GetSizeX() + x]; r;
         r = r->next)
      if (r->start <= r1 && r->end >= r0) sum += std::min(r->end, r1) - std::max(r->start, r0) + 1;
    return sum;
  };
  std::vector<const LDNI::RangeElement*> doomed;
  for (const auto& p : unbalanced) {
    const int x = p.first, y = p.second;
    if (x >= ldni.GetSizeX() || y >= ldni.GetSizeY()) continue;
    for (const LDNI::RangeElement* r = ldni.GetElements()[static_cast<std::size_t>(y) * ldni.GetSizeX() + x]; r;
         r = r->next) {
      // A single neighbour must share more than this many layers; overlaps of several are not
      // added up. A run from 0 to 10 needs more than 8 common layers, a run of one layer needs
      // one.
      const int need = static_cast<int>((r->end - r->start) * 0.8);
      const int nx[4] = {x, x, x - 1, x + 1}, ny[4] = {y - 1, y + 1, y, y};
      bool supported = false;
      for (int k = 0; k < 4 && !supported; ++k) {
        if (nx[k] < 0 || ny[k] < 0 || nx[k] >= ldni.GetSizeX() || ny[k] >= ldni.GetSizeY()) continue;
        supported = need < overlap(nx[k], ny[k], r->start, r->end);
      }
      if (!supported) doomed.push_back(r);
    }
  }
  if (!doomed.empty()) {
    std::sort(doomed.begin(), doomed.end());
    for (const auto& p : unbalanced) {
      if (p.first >= ldni.GetSizeX() || p.second >= ldni.GetSizeY()) continue;
      LDNI::RangeElement** link = &ldni.GetElements()[static_cast<std::size_t>(p.second) * ldni.GetSizeX() + p.first];
      // Walks the links rather than the elements, so the head of a list is removed like any other
      // run. After a removal the link already holds the successor and must not advance.
      while (LDNI::RangeElement* r = *link) {
        if (std::binary_search(doomed.begin(), doomed.end(), static_cast<const LDNI::RangeElement*>(r))) {
          *link = r->next;
          LDNI::RangeElement::Free(r);
        } else {
          link = &r->next;
        }
      }
    }
  }
  layers.clear();
  layers.shrink_to_fit();
}

}  // namespace core
