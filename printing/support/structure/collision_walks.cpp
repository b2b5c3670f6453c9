// Segment collision walks on the model's voxel view.
#include <algorithm>
#include <cmath>
#include <limits>

#include "core/base/parallel.h"
#include "ldni/ldni.h"
#include "printing/support/structure/support_generation.h"
#include "render/voxel_line.h"

namespace {

using V3 = core::_Vector3<double>;
using Cell = SupportGeneration::Cell;

// Mask offsets are 0 or at least 1 cell, so in the walks comparing with this bound amounts to
// asking whether the offset is zero.
constexpr double kTiny = 1.1920928955078125e-07;  // 2^-23

// Each column j * GetSizeX() + i holds a linked list of layer ranges, closed at both ends: a range
// 3 to 5 makes layers 3, 4 and 5 solid. Columns outside the grid count as empty, so callers may
// pass mask cells that hang over the border.
bool Solid(const core::LDNI& ldni, int32_t i, int32_t j, int32_t k) {
  if (i < 0 || j < 0 || i >= ldni.GetSizeX() || j >= ldni.GetSizeY()) return false;
  for (const core::LDNI::RangeElement* e = ldni.GetElements()[static_cast<std::size_t>(j) * ldni.GetSizeX() + i]; e;
       e = e->next)
    if (e->start <= k && k <= e->end) return true;
  return false;
}

// Measures in voxels from the LDNI origin, so cell i covers i to i + 1 and its centre, as
// VoxelCentre computes it, lies at i + 0.5.
V3 GridCoordinates(const core::LDNI& ldni, const V3& voxel, const V3& p) {
  return V3((p.x - ldni.origin[0]) / voxel.x, (p.y - ldni.origin[1]) / voxel.y, (p.z - ldni.origin[2]) / voxel.z);
}

V3 VoxelCentre(const core::LDNI& ldni, const V3& voxel, const Cell& c) {
  return V3(ldni.origin[0] + (c[0] + 0.5) * voxel.x, ldni.origin[1] + (c[1] + 0.5) * voxel.y,
            ldni.origin[2] + (c[2] + 0.5) * voxel.z);
}

// The common start of the three walks: the cells of the segment without the
// cell of B. False when the segment lies outside the LDNI (with a margin of
// two cells) or covers one cell. Ends far outside the LDNI are clipped to a
// box a few cells around it first, which changes only cells that count as
// empty and keeps the cell list bounded.
bool SegmentCells(const core::LDNI& ldni, const V3& voxel, const V3& a, const V3& b, V3& gA, V3& gB,
                  std::vector<Cell>& cells) {
  gA = GridCoordinates(ldni, voxel, a);
  gB = GridCoordinates(ldni, voxel, b);
  const double size[3] = {double(ldni.GetSizeX()), double(ldni.GetSizeY()), double(ldni.GetSizeZ())};
  for (int k = 0; k < 3; ++k) {
    const double lo = std::min(gA[k], gB[k]) - 2, hi = std::max(gA[k], gB[k]) + 2;
    if (!(hi >= 0 && lo <= size[k])) return false;
  }
  V3 ca = gA, cb = gB;
  // Clips the segment as A + t (B - A) against one pair of planes per axis. With size 100, an axis
  // running from -104 to 296 has d = 400 and keeps t from 100/400 = 0.25 to 208/400 = 0.52.
  double t0 = 0, t1 = 1;
  for (int k = 0; k < 3; ++k) {
    const double lo = -4, hi = size[k] + 4, d = gB[k] - gA[k];
    // An axis without movement cannot be divided by d and needs no clipping: the margin test above
    // already put it within two cells of the grid, inside this box.
    if (std::fabs(d) < 1e-300) continue;
    double ta = (lo - gA[k]) / d, tb = (hi - gA[k]) / d;
    if (ta > tb) std::swap(ta, tb);
    t0 = std::max(t0, ta);
    t1 = std::min(t1, tb);
  }
  if (t0 > t1) return false;
  // Only the copies are clipped; gA and gB stay the true ends, because MaskWalk measures its
  // skipped layers from the real A.
  if (t0 > 0) ca = gA + (gB - gA) * t0;
  if (t1 < 1) cb = gA + (gB - gA) * t1;
  const Cell c0{static_cast<int32_t>(ca.x), static_cast<int32_t>(ca.y), static_cast<int32_t>(ca.z)};
  const Cell c1{static_cast<int32_t>(cb.x), static_cast<int32_t>(cb.y), static_cast<int32_t>(cb.z)};
  SupportGeneration::RasterizeLine3D(c0, c1, cells);
  // The walk ends on the last cell, which is removed here. A segment within one cell leaves the
  // list empty, and the callers report that as no hit.
  cells.pop_back();
  return !cells.empty();
}

// Slides the mask along the cells of the segment, centred on each in its layer, and looks for the
// solid cell with the smallest offset from the line. hitPoint must not be null; direction and
// distance may be. On a miss none of them is written.
bool MaskWalk(const ModelCollisionGrid& grid, const V3& a, const V3& b, V3* hitPoint, V3* direction,
              double* distance, bool tipForm) {
  if (!grid.model) return false;
  const core::LDNI& ldni = *grid.model;
  V3 gA, gB;
  std::vector<Cell> cells;
  if (!SegmentCells(ldni, grid.voxelSize, a, b, gA, gB, cells)) return false;
  const int32_t W = grid.maskWidth, H = grid.maskHeight;
  const int32_t cW = (W - 1) / 2, cH = (H - 1) / 2;
  // Layers close to A are passed over: a fixed two in the plain form, a share of the segment's
  // height in the tip form. With gA.z = 50 the plain form ignores layers 48 to 52.
  const double skip = tipForm ? grid.topConnectToleranceRatio * std::fabs(gB.z - gA.z) : 2.0;
  // Starts above any offset in the mask, so the first solid cell always counts: a 5 x 5 mask
  // starts at 8.07 in the plain form, while its corners are 2.83 away.
  double best = std::sqrt(double(W) * W + double(H) * H) + (tipForm ? 0.0 : 1.0);
  bool hit = false;
  Cell hitCell{0, 0, 0};
  const int32_t nz = ldni.GetSizeZ();
  const bool bounded = !grid.windowLow.empty();
  for (const Cell& q : cells) {
    if (std::fabs(q[2] - gA.z) <= skip) continue;
    if (q[2] < 0 || q[2] >= nz) continue;  // no column reaches outside the layers
    // The bounds exist only for columns of the grid. A line cell beside the grid has none, yet its
    // mask may reach into the model, so it goes on to the full test.
    if (bounded && q[0] >= 0 && q[1] >= 0 && q[0] < ldni.GetSizeX() && q[1] < ldni.GetSizeY()) {
      const std::size_t c = static_cast<std::size_t>(q[1]) * ldni.GetSizeX() + q[0];
      if (q[2] < grid.windowLow[c] || q[2] > grid.windowHigh[c]) continue;  // no material near this cell
    }
    for (int32_t r = 0; r < H; ++r)
      for (int32_t c = 0; c < W; ++c) {
        if (!grid.mask[static_cast<std::size_t>(r) * W + c]) continue;
        const double d = std::sqrt(double(c - cW) * (c - cW) + double(r - cH) * (r - cH));
        // Equal offsets are rejected too, so among ties the cell met first, counted from A, stays
        // the hit.
        if (d >= best) continue;  // cannot improve the hit
        const int32_t x = q[0] - cW + c, y = q[1] - cH + r;
        if (!Solid(ldni, x, y, q[2])) continue;
        best = d;
        hit = true;
        hitCell = {x, y, q[2]};
        *hitPoint = VoxelCentre(ldni, grid.voxelSize, hitCell);
        // The line's own cell is solid and no smaller offset exists, so all three loops end here.
        if (best <= kTiny) goto finish;
      }
    // Without a distance to minimise, the first line cell with a hit is enough; its mask has been
    // searched completely by now.
    if (!distance && hit) break;
  }
finish:
  if (!hit) return false;
  if (distance) *distance = best * grid.voxelSize.x;
  if (direction) *direction = SupportGeneration::NearbyMaterialDirection(hitCell, ldni, true);
  return true;
}

}  // namespace

// Precomputes per column the lowest and highest solid layer in the mask's window, letting MaskWalk
// pass over cells in empty space. Run it again after changing the model or the mask, since
// MaskWalk uses the arrays whenever they are filled. After an early return they are empty and the
// walk tests every cell in full.
void ModelCollisionGrid::BuildWindowBounds() {
  windowLow.clear();
  windowHigh.clear();
  if (!model || maskWidth < 1 || maskHeight < 1) return;
  const int32_t nx = model->GetSizeX(), ny = model->GetSizeY();
  const std::size_t n = static_cast<std::size_t>(nx) * static_cast<std::size_t>(ny);
  if (n == 0 || model->GetElements().size() < n) return;
  // An empty window keeps low = kNone and high = -kNone, so every layer of the model falls outside
  // it.
  constexpr int32_t kNone = std::numeric_limits<int32_t>::max();
  const auto& elements = model->GetElements();
  // Rows are independent in every pass (exact minima and maxima); a small
  // model is done on the calling thread.
  const std::size_t rows = static_cast<std::size_t>(ny);
  // A threshold of rows + 1 is above the row count: 200 x 200 columns stay serial, while 300 x 300
  // use the threshold of 64 rows.
  const std::size_t serialBelow = n < 65536 ? rows + 1 : 64;
  auto perRow = [rows, serialBelow](auto&& row) {
    core::ParallelFor(rows, 16, [&](std::size_t b, std::size_t e) {
      for (std::size_t y = b; y < e; ++y) row(static_cast<int32_t>(y));
    }, serialBelow);
  };
  std::vector<int32_t> low(n), high(n);
  perRow([&](int32_t y) {
    for (std::size_t c = static_cast<std::size_t>(y) * nx, end = c + nx; c < end; ++c) {
      int32_t lo = kNone, hi = -kNone;
      for (const core::LDNI::RangeElement* e = elements[c]; e; e = e->next) {
        lo = std::min(lo, e->start);
        hi = std::max(hi, e->end);
      }
      low[c] = lo;
      high[c] = hi;
    }
  });
  // Window extremes, first along x, then along y.
  const int32_t hx = (maskWidth - 1) / 2, hy = (maskHeight - 1) / 2;
  // Two passes give the extremes of the whole rectangle: a 5 x 5 mask reads 5 + 5 entries per
  // column instead of 25. The second pass reads neighbouring rows, so it needs the first one
  // finished.
  std::vector<int32_t> rowLow(n), rowHigh(n);
  perRow([&](int32_t y) {
    for (int32_t x = 0; x < nx; ++x) {
      int32_t lo = kNone, hi = -kNone;
      for (int32_t k = std::max(0, x - hx); k <= std::min(nx - 1, x + hx); ++k) {
        const std::size_t c = static_cast<std::size_t>(y) * nx + k;
        lo = std::min(lo, low[c]);
        hi = std::max(hi, high[c]);
      }
      rowLow[static_cast<std::size_t>(y) * nx + x] = lo;
      rowHigh[static_cast<std::size_t>(y) * nx + x] = hi;
    }
  });
  windowLow.resize(n);
  windowHigh.resize(n);
  perRow([&](int32_t y) {
    for (int32_t x = 0; x < nx; ++x) {
      int32_t lo = kNone, hi = -kNone;
      for (int32_t k = std::max(0, y - hy); k <= std::min(ny - 1, y + hy); ++k) {
        const std::size_t c = static_cast<std::size_t>(k) * nx + x;
        lo = std::min(lo, rowLow[c]);
        hi = std::max(hi, rowHigh[c]);
      }
      windowLow[static_cast<std::size_t>(y) * nx + x] = lo;
      windowHigh[static_cast<std::size_t>(y) * nx + x] = hi;
    }
  });
}

// Sums the offsets to solid cells in the five layers below or above, within five columns each way,
// leaving out the cell's own column. Downward returns the direction away from that material,
// upward a direction towards it. Without material the result is the zero vector, which callers
// must expect.
SupportGeneration::V3 SupportGeneration::NearbyMaterialDirection(const Cell& cell, const core::LDNI& ldni,
                                                                 bool downward) {
  double sx = 0, sy = 0, sz = 0;
  int hits = 0;
  const int32_t nz = ldni.GetSizeZ();
  for (int dy = -5; dy <= 5; ++dy)
    for (int dx = -5; dx <= 5; ++dx) {
      if (dx == 0 && dy == 0) continue;
      const int32_t x = cell[0] + dx, y = cell[1] + dy;
      if (x < 0 || y < 0 || x >= ldni.GetSizeX() || y >= ldni.GetSizeY()) continue;
      for (int d = 1; d <= 5; ++d) {
        const int32_t layer = downward ? cell[2] - d : cell[2] + d;
        if (layer < 0 || layer >= nz) continue;
        if (!Solid(ldni, x, y, layer)) continue;
        sx += dx;
        sy += dy;
        sz += downward ? -d : d;
        ++hits;
      }
    }
  if (hits == 0) return V3(0, 0, 0);
  // Each hit moves sz the same way by at least 1, so the sum cannot cancel to zero length.
  V3 u = V3(sx, sy, sz).Normalized();
  if (downward) return (-u).Normalized();
  const double h = std::sqrt(u.x * u.x + u.y * u.y);
  // Raises the direction to 45 degrees or steeper: (0.8, 0, 0.6) becomes (0.8, 0, 0.8), and (0.6,
  // 0, 0.8) becomes (0.6, 0, 1.4) before normalising.
  V3 r = h * h <= u.z * u.z ? V3(u.x, u.y, u.z + h) : V3(u.x, u.y, h);
  return r.Normalized();
}

void SupportGeneration::RasterizeLine3D(const Cell& a, const Cell& b, std::vector<Cell>& cells) {
  cells.clear();
  const core::VoxelLine line(a[0], a[1], a[2]);
  line.Walk(b[0] - a[0], b[1] - a[1], b[2] - a[2], false, [&](const core::VoxelCell& c) {
    cells.push_back({c[0], c[1], c[2]});
    return true;
  });
}

bool SupportGeneration::SegmentHitsModel(const ModelCollisionGrid& grid, const V3& a, const V3& b, V3* hitPoint,
                                         V3* direction, double* distance) {
  return MaskWalk(grid, a, b, hitPoint, direction, distance, false);
}

bool SupportGeneration::SegmentHitsModel3(const ModelCollisionGrid& grid, const V3& a, const V3& b, V3* hitPoint,
                                          V3* direction, double* distance) {
  return MaskWalk(grid, a, b, hitPoint, direction, distance, true);
}

// Tests the line's own cells only, without the mask or skipped layers. A segment may start inside
// the model: solid cells are ignored until an empty one has been crossed, so solid, solid, empty,
// solid hits at the fourth.
bool SupportGeneration::SegmentHitsModel2(const ModelCollisionGrid& grid, const V3& a, const V3& b, V3* hitPoint,
                                          V3* direction) {
  if (!grid.model) return false;
  const core::LDNI& ldni = *grid.model;
  V3 gA, gB;
  std::vector<Cell> cells;
  if (!SegmentCells(ldni, grid.voxelSize, a, b, gA, gB, cells)) return false;
  bool left = false;
  for (const Cell& q : cells) {
    if (q[0] < 0 || q[1] < 0 || q[0] >= ldni.GetSizeX() || q[1] >= ldni.GetSizeY()) continue;
    if (Solid(ldni, q[0], q[1], q[2])) {
      if (!left) continue;
      *hitPoint = VoxelCentre(ldni, grid.voxelSize, q);
      if (direction) {
        V3 d = NearbyMaterialDirection(q, ldni, true);
        // With no material below to lean away from, the direction back from B to A is used.
        if (d.SquaredLength() == 0) d = (a - b).Normalized();
        *direction = d;
      }
      return true;
    }
    left = true;
  }
  return false;
}

// Takes a quarter voxel off the distance and divides by half the mask width. With voxel 0.1, width
// 5 and distance 0.2 this is 0.175 / 0.25 = 0.7. Distance 0 gives 0, and a mask corner can give
// slightly more than 1.
double SupportGeneration::ClearanceRatio(const ModelCollisionGrid& grid, double distance) {
  const double vx = grid.voxelSize.x;
  return std::max(0.0, distance - vx / 4) / (grid.maskWidth * vx / 2);
}

namespace {

// Clears the grid's last hit fields, runs the walk into them and turns its
// distance into the clearance ratio.
template <typename Walk>
bool Clearance(ModelCollisionGrid& grid, const V3& a, const V3& b, double& ratio, Walk walk) {
  grid.lastHitPoint = V3(0, 0, 0);
  grid.lastHitDirection = V3(0, 0, 0);
  double d = 0;
  ratio = walk(grid, a, b, &grid.lastHitPoint, &grid.lastHitDirection, &d)
              ? SupportGeneration::ClearanceRatio(grid, d)
              : 1.0;
  return ratio > kTiny;
}

}  // namespace

// The order of a and b matters, as the skipped layers are counted from a.
bool SupportGeneration::TipClearance(ModelCollisionGrid& grid, const V3& a, const V3& b, double& ratio) {
  return Clearance(grid, a, b, ratio, SegmentHitsModel3);
}

bool SupportGeneration::SegmentClearance(ModelCollisionGrid& grid, const V3& a, const V3& b, double& ratio) {
  return Clearance(grid, a, b, ratio, SegmentHitsModel);
}
