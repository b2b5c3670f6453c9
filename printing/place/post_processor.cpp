/*
 * Evens out the area per layer by moving parts onto the layer that holds the least. Each round
 * finds that thinnest layer, lists the parts whose own layers are fuller, and ranks the base
 * layers that would make a part cover it. The z-range search of the platform then picks the
 * position. A successful move starts a new round, since layer areas and positions have changed; a
 * failed one goes on to the next candidate. The part is off the platform only during its own
 * search.
 */
#include "printing/place/post_processor.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <vector>

#include "printing/place/grid_steps.h"
#include "printing/place/platform_3d.h"

namespace printing {
namespace {

// One part worth moving; `item` indexes the snapshot, and a smaller key is tried earlier.
struct MoveCandidate {
  size_t item = 0;
  int32_t sizeZ = 0;
  double othersMin = 0;
  double key = 0;
};

struct BaseRecord {
  // (platform layer area, own layer area), platform area ascending.
  std::vector<std::pair<double, double>> pairs;
  int32_t offset = 0;
};

// Base a ranks before base b: at the first differing pair the smaller platform
// area wins, at equal areas the larger own area; a longer list beats its prefix.
bool BaseBefore(const BaseRecord& a, const BaseRecord& b) {
  // Example: (10,5),(20,3) ranks before (10,4),(15,9), because the first pair already decides, 5 >
  // 4 at equal platform area. Lists are shorter where layers fall outside the grid. The offset
  // makes the order total, so the sort has one possible result.
  const size_t n = std::min(a.pairs.size(), b.pairs.size());
  for (size_t i = 0; i < n; ++i) {
    if (a.pairs[i].first != b.pairs[i].first) return a.pairs[i].first < b.pairs[i].first;
    if (a.pairs[i].second != b.pairs[i].second) return a.pairs[i].second > b.pairs[i].second;
  }
  if (a.pairs.size() != b.pairs.size()) return a.pairs.size() > b.pairs.size();
  return a.offset < b.offset;
}

}  // namespace

// Returns false when the platform is not a 3D one or no layer up to the top has area. Cancelling
// still returns true, with the moves made so far in `moves`; it is checked between candidates,
// when every part is back on the platform.
bool PlatformPostProcessor3D_EvenAreaWithinHeight::Process(IRasterizedPlatform* platform, const double cellSize[3],
                                                           IPlacementResultSink* sink,
                                                           const ITransformMaker* transformMaker,
                                                           const std::map<int32_t, PlacedObjectRecord>* records,
                                                           const PlacementCancel* cancel,
                                                           std::map<int32_t, GridPosition>& moves) {
  auto* platform3d = dynamic_cast<IRasterizedPlatform3D*>(platform);
  if (!platform3d) return false;
  int64_t topZ = platform->MaxZ();
  const int64_t nz = platform->GridSizeZ();
  std::vector<PlacedItem> snapshot = platform->Items();
  // Active fixed items can raise the top used for the search, but only if they end below the grid
  // height.
  for (const PlacedItem& item : snapshot) {
    if (!item.fixed || !item.footprint || !item.footprint->IsActive()) continue;
    const int64_t t = int64_t(item.z) + item.footprint->SizeZ();
    if (t < nz) topZ = std::max(topZ, t);
  }
  const std::vector<double>& areas = platform3d->LayerAreas();
  const int64_t layers = std::min<int64_t>(nz, static_cast<int64_t>(areas.size()));
  int64_t D = layers, E = -1;
  for (int64_t k = 0; k < layers; ++k)
    if (areas[static_cast<size_t>(k)] > 0) {
      D = k;
      break;
    }
  for (int64_t k = std::min(topZ, layers - 1); k >= 0; --k)
    if (areas[static_cast<size_t>(k)] > 0) {
      E = k;
      break;
    }
  if (E < D) return false;
  if (snapshot.empty()) return true;

  const int64_t margin = marginLayers;
  const bool enclosure = (checkEnclosure & 0xFF) != 0;
  const bool hooks = sink && transformMaker && records;
  // Bounds the loop, as one move may make another part eligible again: 3 items allow at most 6
  // moves. Failed tries do not count.
  const size_t maxMoves = 2 * snapshot.size();
  size_t moveCount = 0;
  std::vector<MoveCandidate> candidates;
  size_t next = 0;
  bool rebuild = true;
  int64_t G = D;
  while (moveCount < maxMoves) {
    if (cancel && cancel->cancelled.load()) break;
    if (rebuild) {
      rebuild = false;
      next = 0;
      candidates.clear();
      double minArea = DBL_MAX;
      // The strict comparison keeps the lowest of equally thin layers.
      for (int64_t k = D; k <= E; ++k)
        if (areas[static_cast<size_t>(k)] < minArea) {
          minArea = areas[static_cast<size_t>(k)];
          G = k;
        }
      for (size_t n = 0; n < snapshot.size(); ++n) {
        const PlacedItem& item = snapshot[n];
        if (item.fixed || !item.footprint) continue;
        const IRasterizedMesh& f = *item.footprint;
        double othersMin = DBL_MAX, maxOwn = 0;
        bool any = false;
        // The margin drops layers at both ends: height 10 with margin 2 compares layers 2 to 7.
        for (int64_t k = margin; k <= int64_t(f.SizeZ()) - margin - 1; ++k) {
          const int64_t layer = int64_t(item.z) + k;
          if (layer >= nz) break;
          if (layer < 0) continue;
          const double own = f.LayerArea(static_cast<int>(k));
          // The layer area includes this part, so subtracting its own area leaves what the others
          // contribute.
          othersMin = std::min(othersMin, areas[static_cast<size_t>(layer)] - own);
          maxOwn = std::max(maxOwn, own);
          any = true;
        }
        // A part without a compared layer gives no evidence for a move.
        if (!any || !(othersMin > minArea + areaTolerance)) continue;
        // The key is small when the part's largest layer, put on the thinnest layer, would about
        // match what it leaves behind: maxOwn 35, minArea 10, othersMin 50 give |35 + 10 - 50| =
        // 5.
        candidates.push_back({n, f.SizeZ(), othersMin, std::fabs(maxOwn + minArea - othersMin)});
      }
      std::sort(candidates.begin(), candidates.end(), [](const MoveCandidate& a, const MoveCandidate& b) {
        if (a.key != b.key) return a.key < b.key;
        if (a.othersMin != b.othersMin) return a.othersMin < b.othersMin;
        if (a.sizeZ != b.sizeZ) return a.sizeZ < b.sizeZ;
        return a.item < b.item;
      });
    }
    if (next >= candidates.size()) break;
    const MoveCandidate candidate = candidates[next++];
    PlacedItem& item = snapshot[candidate.item];
    const IRasterizedMesh* f = item.footprint;
    const int64_t h = f->SizeZ();
    int64_t s = 0;
    if (h == nz)
      s = DivideByStep(platform->AreaRemainderZ() - f->RestZ(), cellSize[2]).first;
    else
      s = DivideByStepWithTolerance(platform->ExtentRemainderZ() - f->RestZ(), cellSize[2], 0.1 * cellSize[2]).first;
    int64_t zEnd = std::min(topZ + s - h, G);
    // With the thinnest layer on top, a negative s is left out of the limit; a part of full grid
    // height is skipped instead.
    if (G == E && s < 0) {
      if (h == nz) continue;
      zEnd = topZ - h;
    }
    // Bases zStart + 1 to G are those whose span contains G. For G = 20 and h = 8 they are 13 to
    // 20; topZ = 25 with s = 0 cuts them to 13 to 17.
    const int64_t zStart = std::max<int64_t>(G - h, -1);
    if (zEnd <= zStart) continue;
    const int64_t count = zEnd - zStart;
    std::vector<BaseRecord> bases(static_cast<size_t>(count));
    for (int64_t b = zStart + 1; b <= zEnd; ++b) {
      BaseRecord& record = bases[static_cast<size_t>(b - zStart - 1)];
      record.offset = static_cast<int32_t>(b - zStart - 1);
      for (int64_t k = margin; k <= h - margin - 1; ++k) {
        if (b + k >= nz) break;
        if (b + k < 0) continue;
        record.pairs.emplace_back(areas[static_cast<size_t>(b + k)], f->LayerArea(static_cast<int>(k)));
      }
      std::sort(record.pairs.begin(), record.pairs.end(), [](const auto& a, const auto& c) {
        return a.first != c.first ? a.first < c.first : a.second > c.second;
      });
    }
    std::sort(bases.begin(), bases.end(), BaseBefore);
    std::vector<int32_t> priority(static_cast<size_t>(count), -1);
    // Ranks become priorities indexed by base layer: of 5 bases the best gets 5 and the last 1.
    // None stays at -1, which the search would exclude.
    for (size_t r = 0; r < bases.size(); ++r)
      priority[static_cast<size_t>(bases[r].offset)] = static_cast<int32_t>(bases.size() - r);

    const GridPosition old{item.x, item.y, item.z};
    // Removed first, or the part would collide with itself in the search.
    platform->Remove(f, old);
    GridPosition found = old;
    const bool placed = platform3d->PlaceInZRange(f, cellSize, &found, static_cast<int>(zStart + 1),
                                                  static_cast<int>(zEnd), &priority, enclosure);
    // A result on the old layer changes no layer area, so it counts as a failure and the old
    // position is restored, even if x or y differ.
    if (placed && found.z != old.z) {
      // The snapshot is a copy, so it must follow the move for later rounds to read the right
      // layers.
      item.x = found.x;
      item.y = found.y;
      item.z = found.z;
      moves[item.id] = found;
      platform->Occupy(f, found.x, found.y, found.z, false, item.id);
      if (hooks) {
        const auto record = records->find(item.id);
        if (record != records->end()) {
          const core::Vector3d t = transformMaker->MakeTranslation(found.x, found.y, found.z,
                                                                   record->second.intParameter,
                                                                   record->second.doubleParameter, *platform);
          // Starts from the base transform on each move, so translations of repeated moves do not
          // add up.
          double m[16];
          for (int i = 0; i < 16; ++i) m[i] = record->second.baseTransform[i];
          // Applies the translation after the base transform, with columns stored contiguously.
          // With a bottom row of 0, 0, 0, 1 only m[12] to m[14] change.
          for (int column = 0; column < 4; ++column) {
            const double w = m[4 * column + 3];
            m[4 * column + 0] += t.x * w;
            m[4 * column + 1] += t.y * w;
            m[4 * column + 2] += t.z * w;
          }
          sink->SetObjectTransform(record->second.objectId, m);
        }
      }
      ++moveCount;
      rebuild = true;
    } else {
      platform->Occupy(f, old.x, old.y, old.z, false, item.id);
    }
  }
  return true;
}

}  // namespace printing
