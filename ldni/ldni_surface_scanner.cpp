/*
 * Extracts the surface voxels of a solid stored as runs of layers per pixel, in two ways. The
 * scanner sorts run ends and starts by layer, then sweeps from the top down, switching pixels in a
 * 2D grid on and off and handing over a set per layer. It keeps the pixels with an open side from
 * one layer to the next, so that a layer costs work for what changed or is exposed, not for the
 * whole grid. CollectSurfaceVoxels has no such state: it works out exposed intervals column by
 * column in parallel, then turns them into voxels and sorts them into one list.
 */
#include "ldni/ldni_surface_scanner.h"

#include <algorithm>
#include <utility>

#include "core/base/logger.h"
#include "core/base/parallel.h"
#include "core/base/singleton.h"

namespace core {

// Keeps the source pointer for Scan, so the source must outlive the scanner.
LdniSurfaceScanner::LdniSurfaceScanner(const LDNI* source, Callback callback)
    : callback_(std::move(callback)), source_(source) {
  sizeX_ = std::max(0, source->sizeX);
  sizeY_ = std::max(0, source->sizeY);
  stride_ = sizeX_ + 2 * kPad;
  rows_ = sizeY_ + 2 * kPad;
  // The grid starts empty, with a ring of one pixel around it. Reads one step beyond the border
  // land in the ring and count as empty.
  grid_.assign(static_cast<std::size_t>(stride_) * static_cast<std::size_t>(rows_), kOutside);
  const std::size_t layers = source->sizeZ > 0 ? static_cast<std::size_t>(source->sizeZ) : 0;
  layerStarts_.resize(layers);
  layerEnds_.resize(layers);
  for (int x = 0; x < sizeX_; ++x) {
    for (int y = 0; y < sizeY_; ++y) {
      const std::size_t pixel = static_cast<std::size_t>(x) + static_cast<std::size_t>(y) * sizeX_;
      // Pixels without an entry in a short element list are treated as empty.
      if (pixel >= source->elements.size()) continue;
      for (const LDNI::RangeElement* r = source->elements[pixel]; r; r = r->next) {
        // Run starts and ends are both inclusive layers, so a run one layer thick puts its pixel
        // in both lists of that layer.
        if (r->start >= 0 && r->start < source->sizeZ) layerStarts_[static_cast<std::size_t>(r->start)].emplace_back(x, y);
        if (r->end >= 0 && r->end < source->sizeZ) layerEnds_[static_cast<std::size_t>(r->end)].emplace_back(x, y);
      }
    }
  }
}

bool LdniSurfaceScanner::Scan(int xPad, int yPad, int zPad) {
  // Computed in long long so that large pads cannot overflow an int before the limit is checked.
  const long long extentX = static_cast<long long>(sizeX_) + 2LL * xPad;
  const long long extentY = static_cast<long long>(sizeY_) + 2LL * yPad;
  const long long extentZ = static_cast<long long>(source_->sizeZ) + 2LL * zPad;
  // An extent of 32767 gives a highest coordinate of 32766, which fits a signed 16-bit field.
  // Negative pads are refused, as they could make coordinates negative.
  if (extentX > kMaxPackedExtent || extentY > kMaxPackedExtent || extentZ > kMaxPackedExtent ||
      xPad < 0 || yPad < 0 || zPad < 0) {
    Singleton<Logger>::Instance().Logf("LdniSurfaceScanner::Scan: grid %lld x %lld x %lld exceeds %d voxels",
                                       extentX, extentY, extentZ, kMaxPackedExtent);
    return false;
  }
  xPad_ = xPad;
  yPad_ = yPad;
  zPad_ = zPad;
  previousStarts_.clear();
  // The order is fixed: going down, a run's end switches its pixel on and its start switches it
  // off again.
  for (z_ = source_->sizeZ - 1; z_ >= 0; --z_) {
    ScanLayer();
    // What was side-exposed in this layer becomes the input for the layer below, and next_ starts
    // empty again.
    carried_.swap(next_);
    next_.clear();
    next_.reserve(carried_.size());
  }
  return true;
}

namespace {

using Interval = std::pair<int, int>;  // first and last layer, inclusive

// Runs of a pixel clipped to the layers, touching runs merged.
void ClippedRuns(const LDNI::RangeElement* head, int layers, std::vector<Interval>& out) {
  out.clear();
  for (const LDNI::RangeElement* r = head; r; r = r->next) {
    // With 10 layers, a run 3-12 is cut to 3-9, and a run 12-15 is dropped by the test below.
    const int a = std::max(r->start, 0), b = std::min(r->end, layers - 1);
    if (a > b) continue;
    // Relies on runs in rising order. Runs 2-4 and 5-7 become 2-7; kept apart, layers 4 and 5
    // would count as open faces later.
    if (!out.empty() && a <= out.back().second + 1) {
      out.back().second = std::max(out.back().second, b);
    } else {
      out.emplace_back(a, b);
    }
  }
}

// Sorted, merged union of intervals (touching ones join).
void MergeIntervals(std::vector<Interval>& v) {
  // Sorting lets one pass join neighbours in place, with n counting the finished intervals: 0-2,
  // 2-5 and 7-7 become 0-5 and 7-7.
  std::sort(v.begin(), v.end());
  std::size_t n = 0;
  for (const Interval& i : v) {
    if (n > 0 && i.first <= v[n - 1].second + 1) {
      v[n - 1].second = std::max(v[n - 1].second, i.second);
    } else {
      v[n++] = i;
    }
  }
  v.resize(n);
}

// The cursor at just moves forward, so calls that share one must pass layers in rising order. A
// column is then read once instead of being searched for each layer.
bool Covers(const std::vector<Interval>& v, std::size_t& at, int z) {
  while (at < v.size() && v[at].second < z) ++at;
  return at < v.size() && v[at].first <= z;
}

}  // namespace

bool CollectSurfaceVoxels(const LDNI& source, int xPad, int yPad, int zPad, std::vector<PackedVoxel>& voxels) {
  const int sx = std::max(0, source.sizeX), sy = std::max(0, source.sizeY), layers = std::max(0, source.sizeZ);
  const long long extentX = static_cast<long long>(sx) + 2LL * xPad;
  const long long extentY = static_cast<long long>(sy) + 2LL * yPad;
  const long long extentZ = static_cast<long long>(layers) + 2LL * zPad;
  constexpr int kMax = LdniSurfaceScanner::kMaxPackedExtent;
  if (extentX > kMax || extentY > kMax || extentZ > kMax || xPad < 0 || yPad < 0 || zPad < 0) {
    Singleton<Logger>::Instance().Logf("CollectSurfaceVoxels: grid %lld x %lld x %lld exceeds %d voxels", extentX,
                                       extentY, extentZ, kMax);
    return false;
  }
  // Cleared after the size check, so a refused grid leaves the caller's list as it was.
  voxels.clear();
  const std::size_t pixels = static_cast<std::size_t>(sx) * static_cast<std::size_t>(sy);
  // An empty grid or a short element list is not an error and gives an empty result.
  if (pixels == 0 || layers == 0 || source.elements.size() < pixels) return true;
  auto pixelOf = [sx](int x, int y) { return static_cast<std::size_t>(x) + static_cast<std::size_t>(y) * sx; };

  // Surface layers of every pixel: its solid layers with the top, the bottom
  // or a side face open (a side neighbour empty there, or off the grid).
  std::vector<std::vector<Interval>> surface(pixels);
  // A block writes just the surface entries of its own pixels and reads the source, so no locking
  // is needed.
  ParallelFor(pixels, 256, [&](std::size_t begin, std::size_t end) {
    std::vector<Interval> own, side, exposed;
    for (std::size_t p = begin; p < end; ++p) {
      const int x = static_cast<int>(p % static_cast<std::size_t>(sx)), y = static_cast<int>(p / static_cast<std::size_t>(sx));
      ClippedRuns(source.elements[p], layers, own);
      if (own.empty()) continue;
      exposed.clear();
      const int offsets[4][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}};
      bool open = false;
      for (const auto& o : offsets) {
        const int nx = x + o[0], ny = y + o[1];
        if (nx < 0 || ny < 0 || nx >= sx || ny >= sy) {
          // At the border a whole side of the column is open, so its runs are surface throughout
          // and the other neighbours need no look.
          open = true;
          break;
        }
        ClippedRuns(source.elements[pixelOf(nx, ny)], layers, side);
        // The gaps of the neighbour's runs.
        int from = 0;
        for (const Interval& r : side) {
          // Neighbour runs 2-4 and 7-8 in 10 layers leave the gaps 0-1, 5-6 and, after the loop,
          // 9-9. A neighbour without runs gives one gap, 0-9.
          if (r.first > from) exposed.emplace_back(from, r.first - 1);
          from = r.second + 1;
        }
        if (from <= layers - 1) exposed.emplace_back(from, layers - 1);
      }
      std::vector<Interval>& out = surface[p];
      if (open) {
        out = own;
        continue;
      }
      for (const Interval& r : own) {
        // The first and last layer of a run have an open bottom and top face whatever the sides
        // are, since touching runs were merged.
        exposed.emplace_back(r.first, r.first);
        exposed.emplace_back(r.second, r.second);
      }
      // Gaps of different neighbours overlap; without the merge a voxel would be emitted more than
      // once.
      MergeIntervals(exposed);
      // exposed within own.
      std::size_t j = 0;
      for (const Interval& r : own) {
        while (j < exposed.size() && exposed[j].second < r.first) ++j;
        // Own run 3-8 with exposed 0-4 and 8-8 yields 3-4 and 8-8. The inner loop uses its own
        // index because one exposed interval can reach into the next run as well.
        for (std::size_t k = j; k < exposed.size() && exposed[k].first <= r.second; ++k) {
          out.emplace_back(std::max(r.first, exposed[k].first), std::min(r.second, exposed[k].second));
        }
      }
    }
  });

  // One voxel per surface layer, with its in-layer surface neighbours.
  std::vector<std::vector<PackedVoxel>> rows(static_cast<std::size_t>(sy));
  // Reads the surface of adjacent rows, so the pass above must be complete first. A row writes to
  // its own list.
  ParallelFor(static_cast<std::size_t>(sy), 1, [&](std::size_t begin, std::size_t end) {
    static const std::vector<Interval> kNone;
    for (std::size_t row = begin; row < end; ++row) {
      const int y = static_cast<int>(row);
      std::vector<PackedVoxel>& out = rows[row];
      for (int x = 0; x < sx; ++x) {
        const std::vector<Interval>& own = surface[pixelOf(x, y)];
        if (own.empty()) continue;
        const std::vector<Interval>* around[8];
        // One cursor per neighbour, set back to 0 for a new pixel. The loops below visit layers in
        // rising order, as Covers needs.
        std::size_t at[8] = {0, 0, 0, 0, 0, 0, 0, 0};
        for (int b = 0; b < 8; ++b) {
          const int nx = x + kVoxelNeighbourDx[b], ny = y + kVoxelNeighbourDy[b];
          // Neighbours off the grid get an empty list, so their mask bits stay 0.
          around[b] = nx < 0 || ny < 0 || nx >= sx || ny >= sy ? &kNone : &surface[pixelOf(nx, ny)];
        }
        for (const Interval& r : own) {
          for (int z = r.first; z <= r.second; ++z) {
            unsigned mask = 0;
            for (int b = 0; b < 8; ++b) {
              // The bit is set when the neighbour is itself a surface voxel, not merely solid.
              // Left and right alone, bits 3 and 4, give a mask of 24.
              if (Covers(*around[b], at[b], z)) mask |= 1u << b;
            }
            out.push_back(PackVoxel(x + xPad, y + yPad, z + zPad, mask));
          }
        }
      }
    }
  }, 2);
  std::size_t total = 0;
  for (const auto& r : rows) total += r.size();
  voxels.reserve(total);
  for (auto& r : rows) {
    voxels.insert(voxels.end(), r.begin(), r.end());
    // Swapping with a temporary releases the row's memory at once, which clear() would not do, so
    // the rows and the full list are not both held to the end.
    std::vector<PackedVoxel>().swap(r);
  }
  ParallelSort(voxels.begin(), voxels.end(), [](PackedVoxel a, PackedVoxel b) {
    const int za = PackedVoxelZ(a), zb = PackedVoxelZ(b);
    // Layers descend while y and x ascend. The rows arrive grouped by pixel with layers rising, so
    // they need this sort. Positions are unique, so the mask need not be compared.
    if (za != zb) return za > zb;
    const int ya = PackedVoxelY(a), yb = PackedVoxelY(b);
    if (ya != yb) return ya < yb;
    return PackedVoxelX(a) < PackedVoxelX(b);
  });
  return true;
}

// Valid for pixels of the grid itself, whose side neighbours reach no further than the ring.
bool LdniSurfaceScanner::HasOutsideSideNeighbour(int x, int y) const {
  return CellValue(x - 1, y) == kOutside || CellValue(x + 1, y) == kOutside ||
         CellValue(x, y - 1) == kOutside || CellValue(x, y + 1) == kOutside;
}

std::vector<std::pair<int, int>> LdniSurfaceScanner::GetInsideNeighbours(int x, int y) const {
  std::vector<std::pair<int, int>> inside;
  const int offsets[4][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}};
  for (const auto& o : offsets) {
    const int nx = x + o[0], ny = y + o[1];
    if (CellValue(nx, ny) == kInside) inside.emplace_back(nx, ny);
  }
  return inside;
}

void LdniSurfaceScanner::MarkPixels(const std::vector<LDNI::PixelPos>& pixels, bool inside) {
  for (const auto& p : pixels) Cell(p.first, p.second) = inside ? kInside : kOutside;
}

void LdniSurfaceScanner::CollectLayerSurface(PixelSet& surface) {
  // Walking down, pixels whose runs end here become solid at this layer.
  const std::vector<LDNI::PixelPos>& ends = layerEnds_[static_cast<std::size_t>(z_)];
  // The whole list is marked before a side is tested; otherwise a neighbour that becomes solid in
  // this same layer would still look empty.
  MarkPixels(ends, true);
  for (const auto& p : ends) {
    surface.insert(p);  // top face exposed
    if (CellValue(p.first, p.second) == kInside && HasOutsideSideNeighbour(p.first, p.second)) next_.insert(p);
  }
  // Solid above and still solid, with an empty side neighbour that was empty above too.
  for (const auto& p : carried_) {
    // Tested again because a run may have started in the layer above, which switched the pixel
    // off, or a neighbour may have become solid here.
    if (CellValue(p.first, p.second) == kInside && HasOutsideSideNeighbour(p.first, p.second)) {
      next_.insert(p);
      surface.insert(p);
    }
  }
  // Neighbours of pixels that became empty at this layer.
  for (const auto& p : previousStarts_) {
    // Finds sides that open from one layer to the next. If p is solid in 2-4 beside a neighbour
    // solid in 0-9, p is off at layer 1 and the neighbour is picked up here; carried_ then brings
    // it to layer 0.
    for (const auto& n : GetInsideNeighbours(p.first, p.second)) {
      next_.insert(n);
      surface.insert(n);
    }
  }
  // Runs starting here: empty below, bottom face exposed.
  const std::vector<LDNI::PixelPos>& starts = layerStarts_[static_cast<std::size_t>(z_)];
  // Done after the side tests, because these pixels are still solid in this layer and turn empty
  // for the one below.
  MarkPixels(starts, false);
  // A pixel may have been found already by its top or side; the set keeps it once.
  for (const auto& p : starts) surface.insert(p);
  previousStarts_ = starts;
}

void LdniSurfaceScanner::ScanLayer() {
  PixelSet surface;
  CollectLayerSurface(surface);

  std::vector<PackedVoxel> voxels;
  voxels.reserve(surface.size());
  // The layer's surface pixels with a one-pixel ring, so neighbour reads never leave it.
  const int maskStride = stride_ + 2;
  std::vector<std::uint8_t> maskGrid(static_cast<std::size_t>(maskStride) * static_cast<std::size_t>(rows_ + 2),
                                     kOutside);
  auto maskCell = [&](int x, int y) -> std::uint8_t& {
    return maskGrid[static_cast<std::size_t>(x + 2) + static_cast<std::size_t>(y + 2) * maskStride];
  };
  // Marks the complete surface first, so that masks do not depend on the order in which the set is
  // walked.
  for (const auto& p : surface) maskCell(p.first, p.second) = kInside;
  for (const auto& p : surface) {
    unsigned mask = 0;
    for (int b = 0; b < 8; ++b) {
      if (maskCell(p.first + kVoxelNeighbourDx[b], p.second + kVoxelNeighbourDy[b]) == kInside) mask |= 1u << b;
    }
    voxels.push_back(PackVoxel(p.first + xPad_, p.second + yPad_, z_ + zPad_, mask));
  }
  // A hash set has no defined order, so the sort gives rows in y, then x. The layer is the same
  // for the whole list.
  std::sort(voxels.begin(), voxels.end(), [](PackedVoxel a, PackedVoxel b) {
    const int za = PackedVoxelZ(a), zb = PackedVoxelZ(b);
    if (za != zb) return za < zb;
    const int ya = PackedVoxelY(a), yb = PackedVoxelY(b);
    if (ya != yb) return ya < yb;
    return PackedVoxelX(a) < PackedVoxelX(b);
  });
  VoxelSet set(std::move(voxels));
  // The set is a local object, so a consumer that wants to keep the voxels has to take or copy
  // them during the call. Layers without surface are reported too.
  callback_(set);
}

}  // namespace core
