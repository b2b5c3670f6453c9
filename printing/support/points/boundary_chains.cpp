// Boundary pixel chains of label images (non-zero = inside): the chain
// tracers with joining and cleaning, the boundary pixel classification, the
// ring step of the region walk, open chain trimming and the debug images.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <mutex>

#include "core/io/png_handler.h"
#include "core/io/wide_path.h"
#include "printing/support/points/support_area.h"
#include "printing/support/points/support_internal.h"

namespace printing {

namespace {

using Chain = std::vector<int64_t>;

// Chains hold packed pixels as int64_t; PX and PY undo the packing.
int64_t Pack(int x, int y) { return static_cast<int64_t>(core::PackPixel(x, y)); }
int PX(int64_t p) { return core::PackedX(static_cast<core::PackedPixel>(p)); }
int PY(int64_t p) { return core::PackedY(static_cast<core::PackedPixel>(p)); }

// True for the eight neighbours and for the same pixel: (3,4) touches (4,5) but not (5,4).
bool Touch(int64_t a, int64_t b) { return std::abs(PX(a) - PX(b)) <= 1 && std::abs(PY(a) - PY(b)) <= 1; }

// The scan-and-walk of the tracers: x outer, y inner; each chain follows the
// first unvisited inside boundary neighbour in `order` until none is left.
void WalkChains(const core::Image& image, const int (*order)[2], std::vector<Chain>& chains,
                const std::function<void(const Chain&)>& onChain) {
  // Cleared before the size check, so an empty image leaves no old chains behind.
  chains.clear();
  const int W = image.GetWidth(), H = image.GetHeight();
  if (W <= 0 || H <= 0) return;
  std::vector<bool> visited(static_cast<std::size_t>(W) * H, false);
  // Column by column, matching the scan: with H = 3, pixel (2,1) has index 7.
  auto idx = [&](int x, int y) { return static_cast<std::size_t>(x) * H + y; };
  for (int x = 0; x < W; ++x)
    for (int y = 0; y < H; ++y) {
      if (*image.At(x, y) == 0 || visited[idx(x, y)]) continue;
      // Interior pixels are marked too, which loses nothing because the walk steps onto boundary
      // pixels only.
      visited[idx(x, y)] = true;
      if (!SupportArea::IsBoundaryPixel(image, x, y)) continue;
      Chain chain;
      // The walk leaves the start pixel in one direction only. A line first met in its middle,
      // such as a "<" whose tip is hit first, therefore comes out as two chains, which JoinChains
      // can put together again.
      int cx = x, cy = y;
      for (;;) {
        chain.push_back(Pack(cx, cy));
        bool moved = false;
        for (int k = 0; k < 8; ++k) {
          const int nx = cx + order[k][0], ny = cy + order[k][1];
          // IsBoundaryPixel has to be asked first: nx and ny may lie outside the image, and the
          // pixel read and the visited index rely on it to refuse such positions.
          if (!SupportArea::IsBoundaryPixel(image, nx, ny) || *image.At(nx, ny) == 0 || visited[idx(nx, ny)])
            continue;
          visited[idx(nx, ny)] = true;
          cx = nx;
          cy = ny;
          moved = true;
          break;
        }
        if (!moved) break;
      }
      chains.push_back(std::move(chain));
      // The chain has been moved from, so the callback gets the stored one.
      if (onChain) onChain(chains.back());
    }
}

// The order decides how corners are walked. From (0,0), with (1,0) and (1,1) both free, kFourFirst
// takes (1,0) and then (1,1), while kDiagonalFirst goes straight to (1,1) and leaves (1,0) for
// later.
const int kFourFirst[8][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}, {-1, -1}, {1, -1}, {-1, 1}, {1, 1}};
const int kDiagonalFirst[8][2] = {{-1, -1}, {1, -1}, {-1, 1}, {1, 1}, {-1, 0}, {1, 0}, {0, -1}, {0, 1}};

// Joins chains whose ends touch until a full pass joins nothing.
void JoinChains(std::vector<Chain>& chains) {
  // Each join removes one chain, so the loop ends. Chains must not be empty, since front and back
  // are read; WalkChains stores at least the start pixel in each.
  bool joined = true;
  while (joined) {
    joined = false;
    for (std::size_t d = 0; d < chains.size() && !joined; ++d)
      for (std::size_t i = d + 1; i < chains.size(); ++i) {
        Chain& cd = chains[d];
        Chain& ci = chains[i];
        const int64_t fd = cd.front(), bd = cd.back(), fi = ci.front(), bi = ci.back();
        Chain merged;
        merged.reserve(cd.size() + ci.size());
        // The touching ends must become neighbours in the merged chain, hence the reversals. With
        // cd = a b c and ci = x y z, where x touches a, the result is z y x a b c. The first
        // matching case wins.
        if (Touch(fi, fd)) {
          merged.assign(ci.rbegin(), ci.rend());
          merged.insert(merged.end(), cd.begin(), cd.end());
        } else if (Touch(bi, fd)) {
          merged = ci;
          merged.insert(merged.end(), cd.begin(), cd.end());
        } else if (Touch(fi, bd)) {
          merged = cd;
          merged.insert(merged.end(), ci.begin(), ci.end());
        } else if (Touch(bi, bd)) {
          merged = cd;
          merged.insert(merged.end(), ci.rbegin(), ci.rend());
        } else {
          continue;
        }
        // Swapped in before the erase, which shifts the later chains and makes ci unusable; the
        // search then restarts from the first chain.
        cd.swap(merged);
        chains.erase(chains.begin() + static_cast<std::ptrdiff_t>(i));
        joined = true;
        break;
      }
  }
}

// Debug images come from parallel region tasks under fixed names: one writer
// at a time.
std::mutex& ImageDumpMutex() {
  static std::mutex m;
  return m;
}


PointList SampleChains(const SupportArea& area, double ox, double oy, const std::vector<Chain>& chains, double spacing,
                       double cell) {
  PointList pts;
  // The box is a single point: it passes the origin and has no extent of its own.
  area.SampleBoundaryChain(core::BoundingBox(ox, oy, 0.0, ox, oy, 0.0), chains, pts, 0, spacing, cell);
  return pts;
}

// Largest minus smallest coordinate; -inf for an empty set.
void Extents(const PointList& pts, double& ex, double& ey) {
  // SampleRegionBoundary subtracts these values. If one set is empty the difference is infinite
  // and exceeds the limit; if both are empty it is NaN and the comparison is false.
  if (pts.empty()) {
    ex = ey = -std::numeric_limits<double>::infinity();
    return;
  }
  double x0 = pts[0].x, x1 = x0, y0 = pts[0].y, y1 = y0;
  for (const Point3& p : pts) {
    x0 = std::min(x0, p.x);
    x1 = std::max(x1, p.x);
    y0 = std::min(y0, p.y);
    y1 = std::max(y1, p.y);
  }
  ex = x1 - x0;
  ey = y1 - y0;
}

}  // namespace

void detail::WriteDebugImage(const std::string& path, const core::Image& image) {
  std::lock_guard<std::mutex> lock(ImageDumpMutex());
  try {
    PNGHandler().ExportImage(::Utf8ToWidePath(path.c_str()), image);
  } catch (...) {
    // A debug image that cannot be written is skipped; the analysis goes on.
  }
}

void SupportArea::TraceBoundaryChains(const core::Image& label, std::vector<Chain>& chains) const {
  // The callback dumps each chain before joining, and all of them go to the same path.
  WalkChains(label, kFourFirst, chains,
             [&](const Chain& c) { DumpBoundaryChainImage(label, c, "currentBoundaryPixel"); });
  JoinChains(chains);
  DumpProjectionImages(label, chains, 1, "currentBoundaryPixe2");
}

// The extra arguments are ignored; the result is that of the two-argument overload.
void SupportArea::TraceBoundaryChains(const core::Image& label, std::vector<Chain>& chains, double, double,
                                      const std::vector<PointList>&, int, double) const {
  TraceBoundaryChains(label, chains);
}

// Changes label in place: a pixel of value 255 whose four direct neighbours are zero is cleared,
// even if a diagonal neighbour is set. Unlike TraceBoundaryChains, it does not join the chains.
void SupportArea::CleanAndTraceBoundaryChains(core::Image& label, std::vector<Chain>& chains) const {
  const int W = label.GetWidth(), H = label.GetHeight();
  for (int x = 0; x < W; ++x)
    for (int y = 0; y < H; ++y) {
      if (*label.At(x, y) != 255) continue;
      // Clamping keeps the reads inside the image. On the outer rows and columns a pixel reads
      // itself as its neighbour and so stays. Clearing during the scan cannot affect other pixels,
      // because the direct neighbours of a cleared pixel are already zero.
      if (*label.At(std::min(x + 1, W - 1), y) == 0 && *label.At(std::max(x - 1, 0), y) == 0 &&
          *label.At(x, std::min(y + 1, H - 1)) == 0 && *label.At(x, std::max(y - 1, 0)) == 0)
        label.SetValue(x, y, 0);
    }
  if (bDebugDump) detail::WriteDebugImage(debugFolder + "Boundary.png", label);
  WalkChains(label, kDiagonalFirst, chains, nullptr);
}

void SupportArea::ClassifyBoundaryPixels(const core::Image& label, std::vector<int64_t>& boundary,
                                         bool fourNeighbour, std::vector<int64_t>* inside) {
  // The image's own classification (it only reads the pixels).
  core::PixelList edge, all;
  // When inside is null, the full pixel list is not requested.
  const_cast<core::Image&>(label).GetBoundaryPixels(edge, fourNeighbour, inside ? &all : nullptr);
  boundary.assign(edge.begin(), edge.end());
  if (inside) inside->assign(all.begin(), all.end());
}

void SupportArea::DumpBoundaryChainImage(const core::Image& label, const Chain& chain, const std::string& name) const {
  if (!bDebugDump) return;
  core::Image copy(label);
  copy.SetZero();
  for (int64_t p : chain) copy.SetValue(PX(p), PY(p), 255);
  detail::WriteDebugImage(debugFolder + "5-" + name + ".png", copy);
}

// On entry chains holds the previous step's result, on return the new one. True means that label
// gave no chains and they were traced from the thinned previous label instead; false means they
// come from label, possibly joined with that thinned image.
bool SupportArea::SampleRegionBoundary(double originX, double originY, core::Image& label, core::Image& previousLabel,
                                       std::vector<Chain>& chains, double steps, double cellSize,
                                       const std::function<const core::Image&()>* thinnedPrevious) const {
  // Copied before the trace replaces the contents; the extents below need the old chains.
  const std::vector<Chain> previous = chains;
  TraceBoundaryPixels(label, chains);
  if (chains.empty()) {
    // Thinning works on a copy here, so previousLabel keeps its pixels on this path. An image from
    // the callback is not thinned again, so it must arrive thinned.
    core::Image skeleton(thinnedPrevious ? (*thinnedPrevious)() : previousLabel);
    if (!thinnedPrevious) skeleton.Thinning();
    TraceBoundaryPixels(skeleton, chains);
    return true;
  }
  const double spacing = steps * supportResolution;
  double nx, ny, px, py;
  Extents(SampleChains(*this, originX, originY, chains, spacing, cellSize), nx, ny);
  Extents(SampleChains(*this, originX, originY, previous, spacing, cellSize), px, py);
  // Growth and shrinkage both count. With spacing 2 the limit is 5, so a width going from 30 to 24
  // triggers the join, while 30 to 26 does not.
  if (std::fabs(px - nx) > 2.5 * spacing || std::fabs(py - ny) > 2.5 * spacing) {
    // Without a callback the caller's previousLabel itself is thinned and stays so after the call.
    if (!thinnedPrevious) previousLabel.Thinning();
    const core::Image& thinned = thinnedPrevious ? (*thinnedPrevious)() : previousLabel;
    core::Image joined(label);
    // The two images may differ in size; only their common area is merged.
    const int W = std::min(thinned.GetWidth(), joined.GetWidth());
    const int H = std::min(thinned.GetHeight(), joined.GetHeight());
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x)
        if (*thinned.At(x, y) == 255) joined.SetValue(x, y, 255);
    TraceBoundaryPixels(joined, chains);
  }
  return false;
}

// True means that no chain was found; there is no fallback to an earlier label.
bool SupportArea::SampleRegionBoundary2(core::Image& label, std::vector<Chain>& chains) const {
  TraceBoundaryPixels2(label, chains);
  return chains.empty();
}

void SupportArea::TrimOpenPixelChains(std::vector<Chain>& chains, int n, bool enabled) {
  if (!enabled || chains.empty()) return;
  // A negative count would turn into a huge size_t in the cast below.
  if (n < 0) n = 0;
  for (Chain& c : chains) {
    if (c.empty()) continue;  // nothing to trim
    const int64_t a = c.front(), b = c.back();
    // A loop whose ends touch is left whole, and so is a chain of two adjacent pixels. A single
    // pixel has equal ends and counts as open.
    const bool closed = a != b && Touch(a, b);
    if (closed) continue;
    const std::size_t L = c.size(), k = static_cast<std::size_t>(n);
    // With n = 2, a chain of 7 keeps indices 2 to 4. A chain of 4 is too short to lose both ends
    // and shrinks to its pixel at index 2, so no chain vanishes.
    if (L > 2 * k) {
      c = Chain(c.begin() + static_cast<std::ptrdiff_t>(k), c.end() - static_cast<std::ptrdiff_t>(k));
    } else {
      c = Chain{c[L / 2]};
    }
  }
}

void SupportArea::DumpProjectionImages(const core::Image& image, const std::vector<Chain>& chains, int step,
                                       const std::string& name) const {
  if (!bDebugDump) return;
  // A step below one marks every pixel.
  const int n = std::max(step, 1);
  detail::WriteDebugImage(debugFolder + "1-" + name + ".png", image);
  core::Image all(image.GetWidth(), image.GetHeight(), 1), picked(image.GetWidth(), image.GetHeight(), 1);
  all.SetZero();
  picked.SetZero();
  for (const Chain& c : chains)
    for (std::size_t i = 0; i < c.size(); ++i) {
      all.SetValue(PX(c[i]), PY(c[i]), 255);
      // Counting restarts with each chain, so its first pixel is always marked: step 3 on 7 pixels
      // marks 0, 3 and 6.
      if (i % n == 0) picked.SetValue(PX(c[i]), PY(c[i]), 255);
    }
  detail::WriteDebugImage(debugFolder + "2-" + name + ".png", all);
  detail::WriteDebugImage(debugFolder + "3-" + name + ".png", picked);
}

void SupportArea::DumpProjectionImages2(const core::Image& image, const std::vector<Chain>& chains, int step,
                                        const std::string& name) const {
  if (!bDebugDump) return;
  // A step of zero would keep the loop below from advancing.
  const int n = std::max(step, 1);
  core::Image picked(image.GetWidth(), image.GetHeight(), 1);
  picked.SetZero();
  for (const Chain& c : chains)
    for (std::size_t i = 0; i < c.size(); i += static_cast<std::size_t>(n)) picked.SetValue(PX(c[i]), PY(c[i]), 255);
  // Uses the "2-" prefix that DumpProjectionImages gives to its image of all chain pixels, so the
  // same name leads to the same path.
  detail::WriteDebugImage(debugFolder + "2-" + name + ".png", picked);
}

}  // namespace printing
