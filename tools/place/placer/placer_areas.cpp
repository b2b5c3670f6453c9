// The area setup of a placement run: platforms per strategy id, the area
// layouts, the representative platforms, priorities and the overflow platform.
#include <algorithm>
#include <climits>
#include <cmath>

#include "printing/place/platform_2d_alternate.h"
#include "printing/place/platform_2d_bounding_box.h"
#include "printing/place/platform_2d_center.h"
#include "printing/place/platform_2d_group.h"
#include "printing/place/platform_2d_minimize_area.h"
#include "printing/place/platform_2d_minimize_x.h"
#include "printing/place/platform_2d_minimize_x_right.h"
#include "printing/place/platform_2d_minimize_y.h"
#include "printing/place/platform_3d.h"
#include "printing/place/platform_3d_bounding_box.h"
#include "tools/place/placer/placer.h"

namespace printing {

// The corner flag matters only for ids 2, 3, 4, 1000 and 10001; the other ids ignore it. With it
// set, these ids share a class with a plain id: 2 with 8, 3 with 1, 4 with 0, 1000 with 1001 and
// 10001 with 10000. An unlisted id such as 11 gives null, so callers must test the pointer.
std::shared_ptr<IRasterizedPlatform> CreatePlatformForStrategy(int32_t strategy, bool corner) {
  switch (strategy) {
    case 0: return std::make_shared<RasterizedPlatform2D_MINIMIZE_X>();
    case 1: return std::make_shared<RasterizedPlatform2D_MINIMIZE_Y>();
    case 2:
      if (corner) return std::make_shared<RasterizedPlatform2D_MINIMIZE_AREA>();
      return std::make_shared<RasterizedPlatform2D_CENTER_MINIMIZE_AREA>();
    case 3:
      if (corner) return std::make_shared<RasterizedPlatform2D_MINIMIZE_Y>();
      return std::make_shared<RasterizedPlatform2D_CENTER_MINIMIZE_Y>();
    case 4:
      if (corner) return std::make_shared<RasterizedPlatform2D_MINIMIZE_X>();
      return std::make_shared<RasterizedPlatform2D_CENTER_MINIMIZE_X>();
    case 5: return std::make_shared<RasterizedPlatform2D_MINIMIZE_X_RIGHT_BOTTOM>();
    case 6: return std::make_shared<RasterizedPlatform2D_MINIMIZE_X_TOP>();
    case 7: return std::make_shared<RasterizedPlatform2D_MINIMIZE_X_RIGHT>();
    case 8: return std::make_shared<RasterizedPlatform2D_MINIMIZE_AREA>();
    case 9: return std::make_shared<RasterizedPlatform2D_ALTERNATE_X>();
    case 10: return std::make_shared<RasterizedPlatform2D_MINIMIZE_AREA_RIGHT>();
    case 100: return std::make_shared<RasterizedPlatform2D_BOUNDINGBOX_MINIMIZE_Y>();
    case 101: return std::make_shared<RasterizedPlatform2D_BOUNDINGBOX_MINIMIZE_X>();
    case 102: return std::make_shared<RasterizedPlatform2D_BOUNDINGBOX_MINIMIZE_X_TOP>();
    case 103: return std::make_shared<RasterizedPlatform2D_BOUNDINGBOX_MINIMIZE_X_RIGHT>();
    case 104: return std::make_shared<RasterizedPlatform2D_BOUNDINGBOX_MINIMIZE_X_RIGHT_TOP>();
    case 105: return std::make_shared<RasterizedPlatform2D_TEST>();
    case 500: return std::make_shared<RasterizedPlatform2D_MINIMIZE_X_GROUP>();
    case 1000:
      if (corner) return std::make_shared<RasterizedPlatform3D_CORNER>();
      return std::make_shared<RasterizedPlatform3D_CENTER>();
    case 1001: return std::make_shared<RasterizedPlatform3D_CORNER>();
    case 1002: return std::make_shared<RasterizedPlatform3D_MINIMIZE_DIMENSION>();
    case 10000: return std::make_shared<RasterizedPlatform3D_BOUNDINGBOX_MINIMIZE_Z>();
    case 10001:
      if (corner) return std::make_shared<RasterizedPlatform3D_BOUNDINGBOX_MINIMIZE_Z>();
      return std::make_shared<RasterizedPlatform3D_BOUNDINGBOX_MINIMIZE_Z_CENTER>();
    case 10002: return std::make_shared<RasterizedPlatform3D_BOUNDINGBOX_MINIMIZE_Z_TOP_RIGHT>();
    default: return nullptr;
  }
}

namespace {

// Sizes and offsets are in grid cells, the remainders in mm. A null platform is skipped, so a
// strategy without a class leaves its area unset and the layout code needs no checks of its own.
void SetUp(IRasterizedPlatform* p, int nx, int ny, int nz, int ox, int oy, int oz, double sx, double sy,
           double sz) {
  if (!p) return;
  p->Init(nx, ny, nz);
  p->SetGridOffset(ox, oy, oz);
  p->SetAreaRemainder(sx, sy, sz);
}

void SetSearch(IRasterizedPlatform* p, const PlaceOptions& o) {
  if (!p) return;
  p->SetRatingMode(o.searchMode);
  p->SetLimitFactor(o.limitFactor);
}

}  // namespace

// Builds the platforms in layout order, gives each its part of the grid, picks the
// representatives, then sorts by priority. The overflow platform comes last because it may have to
// stand in as the representative. Boxes are written only for layouts 0 and 5, and only if the
// caller has already sized areaBoxes.
PlaceAreas SetUpAreas(const PlaceOptions& o, const PlaceGrid& g, bool corner,
                      std::vector<core::BoundingBox>& areaBoxes) {
  PlaceAreas a;
  const int count = AreaCountOfLayout(o.areaLayout);
  // A strategy list of any other length is ignored as a whole, and every area then uses
  // o.strategy.
  const bool ownStrategies = o.areaStrategies && static_cast<int>(o.areaStrategies->size()) == count;
  for (int i = 0; i < count; ++i)
    a.platforms.push_back(CreatePlatformForStrategy(ownStrategies ? (*o.areaStrategies)[i] : o.strategy, corner));
  // The targets stay zero except in layout 5.
  a.targets.assign(count, core::Vector3d(0, 0, 0));

  const double c = g.c;
  const int ux = g.usable[0], uy = g.usable[1], uz = g.usable[2];
  const int nx = g.n[0], ny = g.n[1];
  const int ex = g.ex, ey = g.ey, oz = g.b - g.v;
  const double fx = g.slack[0], fy = g.slack[1], fz = g.slack[2];
  const core::BoundingBox& box = o.platformBox;
  const double W = box.max.x - box.min.x, H = box.max.y - box.min.y;
  auto whole = [&](IRasterizedPlatform* p) { SetUp(p, ux, uy, uz, ex, ey, oz, fx, fy, fz); };
  // The result may be null, and i must be below count.
  auto P = [&](int i) { return a.platforms[static_cast<size_t>(i)].get(); };

  switch (o.areaLayout) {
    case 0:
      whole(P(0));
      SetSearch(P(0), o);
      // A start of 0 is valid, but the limit must be positive.
      if (P(0) && o.layerAreaMode != 0 && o.layerAreaStart >= 0 && o.layerAreaLimit > 0)
        P(0)->SetLayerAreaLimits(o.layerAreaStart, o.layerAreaLimit);
      if (!areaBoxes.empty()) areaBoxes[0] = box;
      break;
    case 1: {
      // Halves along y, each with its own margin of ey cells on both sides. With ny = 101 and ey =
      // 2, h is 50: the first half covers rows 2 to 47 and the second rows 52 to 98, so the odd
      // row goes to the second.
      const int h = ny / 2;
      const double sy = 0.5 * H - h * c;
      SetUp(P(0), ux, h - 2 * ey, uz, ex, ey, oz, fx, sy, fz);
      // The second half gets the slack the first did not take, so the two y remainders add up to
      // fy.
      SetUp(P(1), ux, ny - (2 * ey + h), uz, ex, h + ey, oz, fx, fy - sy, fz);
      // The third area overlaps both halves.
      whole(P(2));
      break;
    }
    case 3: {
      // The same split as layout 1, but along x.
      const int h = nx / 2;
      const double sx = 0.5 * W - h * c;
      SetUp(P(0), h - 2 * ex, uy, uz, ex, ey, oz, sx, fy, fz);
      SetUp(P(1), nx - (2 * ex + h), uy, uz, h + ex, ey, oz, fx - sx, fy, fz);
      whole(P(2));
      break;
    }
    case 2:
      // Explicit boxes count only when there are exactly six; otherwise the platform is divided
      // into thirds along y.
      if (o.areaBoxes && o.areaBoxes->size() == 6) {
        a.useAreaOrigin = true;
        for (int i = 0; i < 6; ++i) {
          IRasterizedPlatform* p = P(i);
          if (!p) continue;
          const core::BoundingBox& B = (*o.areaBoxes)[i];
          const double origin[3] = {B.min.x, B.min.y, B.min.z};
          p->SetOrigin(origin);
          const double e[3] = {B.max.x - B.min.x, B.max.y - B.min.y, B.max.z - B.min.z};
          int gc[3];
          // Rounds to the nearest cell, so the remainder below can be negative before the
          // tolerance is added: with c = 1, an extent of 10.4 gives 10 cells and 0.4, while 10.6
          // gives 11 cells and -0.4.
          for (int k = 0; k < 3; ++k) gc[k] = static_cast<int>(std::floor(e[k] / c + 0.5));
          p->Init(gc[0] - 2 * ex, gc[1] - 2 * ey, gc[2] - (g.b + g.t - 2 * g.v));
          // The cast drops the fraction, so with c = 1 a box starting 25.9 mm from the platform
          // edge begins at cell 25, plus the margin.
          p->SetGridOffset(static_cast<int>((B.min.x - box.min.x) / c) + ex,
                           static_cast<int>((B.min.y - box.min.y) / c) + ey,
                           static_cast<int>((B.min.z - box.min.z) / c) + oz);
          p->SetBaseGridOffset(ex, ey, oz);
          p->SetAreaRemainder(e[0] - gc[0] * c + o.fitTolerance, e[1] - gc[1] * c + o.fitTolerance,
                              e[2] - gc[2] * c + o.fitTolerance);
        }
      } else {
        // Three single thirds, then the first two together, the last two together and the whole.
        // Integer division leaves the spare rows to the last third: for ny = 100, h is 33, the
        // thirds span 33, 33 and 34 rows, and the pairs 66 and 67, before margins.
        const int h = ny / 3;
        const double sy = H / 3 - h * c;
        SetUp(P(0), ux, h - 2 * ey, uz, ex, ey, oz, fx, sy, fz);
        SetUp(P(1), ux, h - 2 * ey, uz, ex, h + ey, oz, fx, sy, fz);
        SetUp(P(2), ux, ny - (2 * ey + 2 * h), uz, ex, 2 * h + ey, oz, fx, fy - 2 * sy, fz);
        SetUp(P(3), ux, 2 * h - 2 * ey, uz, ex, ey, oz, fx, H / 1.5 - 2 * h * c, fz);
        SetUp(P(4), ux, (ny - h) - 2 * ey, uz, ex, h + ey, oz, fx, H / 1.5 - (ny - h) * c, fz);
        SetUp(P(5), ux, uy, uz, ex, ey, oz, fx, fy, fz);
      }
      break;
    case 5: {
      const int gap = g.gapCells;
      // The margin ex is taken only on the outer sides, since the gap already separates the inner
      // ones. With nx = 100, a gap of 5 and ex = 2, h is 47: the areas cover columns 2 to 46 and
      // 52 to 96.
      const int h = (nx - gap) / 2;
      const double w = (W - o.areaGap) / 2;
      const double sx = w - h * c;
      const double* ed = o.edgeDistance;
      SetUp(P(0), h - ex, uy, uz, ex, ey, oz, sx, fy, fz);
      SetSearch(P(0), o);
      SetUp(P(1), h - ex, uy, uz, h + gap, ey, oz, fx - sx, fy, fz);
      SetSearch(P(1), o);
      // The centre of the area box, measured from that box's own lower corner, which is why both
      // areas share it. With W = 210, a gap of 10 and an edge distance of 4, w is 100 and x is 48.
      a.targets[0] = core::Vector3d((w - ed[0]) / 2, H / 2 - ed[1], 0);
      a.targets[1] = a.targets[0];
      if (areaBoxes.size() >= 2) {
        areaBoxes[0] = core::BoundingBox(box.min.x + ed[0], box.min.y + ed[1], box.min.z + ed[2], box.min.x + w,
                                         box.max.y - ed[1], box.max.z - ed[2]);
        areaBoxes[1] = core::BoundingBox(box.min.x + w + o.areaGap, box.min.y + ed[1], box.min.z + ed[2],
                                         box.max.x - ed[0], box.max.y - ed[1], box.max.z - ed[2]);
      }
      break;
    }
    default:
      // Layout 4 and unknown layouts: areas that are never set up.
      break;
  }

  // One representative platform per footprint kind, in area order.
  for (const auto& p : a.platforms) {
    if (!p) continue;
    bool accepted = false;
    // A platform that accepts a kind already chosen needs no representative of its own. The result
    // therefore depends on area order, and representatives and kinds stay parallel.
    for (int kind : a.kinds) accepted = accepted || p->AcceptsMeshKind(kind);
    if (accepted) continue;
    a.representatives.push_back(p);
    a.kinds.push_back(p->PreferredMeshKind());
  }

  // Priorities and order.
  a.originalIndex.resize(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) a.originalIndex[static_cast<size_t>(i)] = i;
  // Without a matching id list, the priority is simply the layout index.
  const bool ids = o.areaIds && static_cast<int>(o.areaIds->size()) == count && count >= 2;
  for (int i = 0; i < count; ++i)
    if (P(i)) P(i)->SetPriority(ids ? (*o.areaIds)[static_cast<size_t>(i)] : i);
  // With keepAreaOrder the ids still become priorities, but the lists are not rearranged.
  if (ids && !o.keepAreaOrder) {
    std::vector<size_t> order(static_cast<size_t>(count));
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Null platforms sort to the end.
    auto key = [&](size_t i) { return a.platforms[i] ? a.platforms[i]->Priority() : INT_MAX; };
    // Stable, so that equal ids keep the layout order (deterministic output).
    std::stable_sort(order.begin(), order.end(), [&](size_t l, size_t r) { return key(l) < key(r); });
    // Permuting into a copy keeps unread entries from being overwritten. Ids {3, 1, 2} give
    // originalIndex {1, 2, 0}. The representatives and areaBoxes keep their layout order, so
    // originalIndex is the way back from a sorted area to its box.
    PlaceAreas sorted = a;
    for (size_t i = 0; i < order.size(); ++i) {
      sorted.platforms[i] = a.platforms[order[i]];
      sorted.targets[i] = a.targets[order[i]];
      sorted.originalIndex[i] = static_cast<int32_t>(order[i]);
    }
    a = std::move(sorted);
  }

  // Objects that fit nowhere go beyond the far y edge.
  a.overflow = std::make_shared<RasterizedPlatform2D_BOUNDINGBOX_MINIMIZE_Y>();
  // Bounded only in x; the offset below starts it past the last grid row. It is kept out of
  // platforms and so gets no priority.
  a.overflow->Init(ux, INT_MAX, INT_MAX);
  a.overflow->SetGridOffset(ex, ny + ey, oz);
  a.overflow->SetAreaRemainder(fx, fy, fz);
  a.overflow->SetAcceptOversize(true);
  // Happens when no area has a platform class; the overflow platform then supplies the one
  // footprint kind.
  if (a.representatives.empty()) {
    a.representatives.push_back(a.overflow);
    a.kinds.push_back(a.overflow->PreferredMeshKind());
  }
  return a;
}

}  // namespace printing
