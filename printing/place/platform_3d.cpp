/*
 * Keeps the occupancy of a 3D grid as one sorted list of z runs per (x, y) column, with a top
 * value per column and a summed area per layer. Init sizes these arrays, Occupy merges a footprint
 * into them and Remove takes it out again; the collision, enclosure and layer limit tests read
 * them. The base class does not store the occupied box: it drives it through ResetBox, GrowBox and
 * SetOccupiedBox. One derived class grows the box both ways from the grid centre, the other from
 * the origin corner.
 */
#include "printing/place/platform_3d.h"

#include <algorithm>
#include <climits>
#include <fstream>

#include "printing/place/grid_steps.h"
#include "printing/place/rasterized_mesh_3d.h"

namespace printing {

RasterizedPlatform3DBase::~RasterizedPlatform3DBase() { FreeColumns(); }

// The column heads own their runs. ResetGrid goes on using the heads after this call, which works
// only if FreeRunList leaves them null.
void RasterizedPlatform3DBase::FreeColumns() {
  for (GridRun*& head : columnRuns) FreeRunList(head);
}

bool RasterizedPlatform3DBase::Init(int sizeX, int sizeY, int sizeZ) {
  // Clearing comes before the checks, so a refused size leaves an empty grid, not the old one. It
  // also sets both area limits to -1, so SetLayerAreaLimits has to be called after Init.
  ClearGrid();
  if (sizeX < 0 || sizeY < 0 || sizeZ < 0 || sizeZ > kMaxFootprintCells ||
      int64_t(sizeX) * sizeY > kMaxPlatformLines)
    return false;
  const size_t n = static_cast<size_t>(sizeX) * static_cast<size_t>(sizeY);
  columnRuns.assign(n, nullptr);
  // A top of -1 means that no non-fixed item has reached the column yet.
  columnTop.assign(n, -1);
  gridSizeX = sizeX;
  gridSizeY = sizeY;
  gridSizeZ = sizeZ;
  // The box may start from the grid centre, so the sizes have to be set before this call.
  ResetBox();
  layerAreas.assign(static_cast<size_t>(sizeZ), 0.0);
  return true;
}

// The threshold caps the column tops in Occupy; the limit is the largest summed area
// BuildLayerFilter accepts in a layer.
void RasterizedPlatform3DBase::SetLayerAreaLimits(double threshold, double limitArea) {
  fillThreshold = threshold;
  layerAreaLimit = limitArea;
}

PlacementScore RasterizedPlatform3DBase::InitialScore() const {
  PlacementScore s;
  s.key = static_cast<uint64_t>(INT_MAX);
  return s;
}

bool RasterizedPlatform3DBase::CompareScore(const PlacementScore& a, const PlacementScore& b) const {
  return a.SignedKey() < b.SignedKey();
}

IRasterizedMesh* RasterizedPlatform3DBase::CreateRasterizedMesh() const { return new RasterizedMesh3D(); }

void RasterizedPlatform3DBase::ClearGrid() {
  // The runs are freed first, because clearing the vector drops the only pointers to them.
  FreeColumns();
  columnRuns.clear();
  columnTop.clear();
  layerAreas.clear();
  fillThreshold = layerAreaLimit = -1;
  RasterizedPlatformBase::ClearGrid();
}

// Empties the grid for reuse: the arrays keep their length and the area limits stay set, unlike in
// ClearGrid.
void RasterizedPlatform3DBase::ResetGrid() {
  FreeColumns();
  std::fill(columnTop.begin(), columnTop.end(), -1);
  std::fill(layerAreas.begin(), layerAreas.end(), 0.0);
  RasterizedPlatformBase::ResetGrid();
  ResetBox();
}

namespace {

// Clipped local ranges of a footprint at (x, y, z): [i0, i1) x [j0, j1), layers below kEnd.
struct Clip {
  int i0, i1, j0, j1;
  bool Empty() const { return i0 >= i1 || j0 >= j1; }
};

// In a grid 100 wide, a footprint of 10 at x = -3 keeps local columns 3 to 9, and at x = 95 it
// keeps 0 to 4. A footprint wholly outside yields an empty range.
Clip ClipToGrid(const IRasterizedMesh& f, int gx, int gy, int x, int y) {
  Clip c;
  c.i0 = std::max(0, -x);
  c.i1 = static_cast<int>(std::min<int64_t>(int64_t(gx) - x, f.SizeX()));
  c.j0 = std::max(0, -y);
  c.j1 = static_cast<int>(std::min<int64_t>(int64_t(gy) - y, f.SizeY()));
  return c;
}

// Subtracts [s, e] from a sorted list.
void SubtractRun(GridRun*& head, int32_t s, int32_t e) {
  // Link is the address of the pointer that leads to the current run, so the head is removed in
  // the same way as a later run.
  GridRun** link = &head;
  while (GridRun* r = *link) {
    if (r->end < s) {
      link = &r->next;
      continue;
    }
    if (r->start > e) break;
    // The range lies strictly inside the run and splits it: [2, 9] without [4, 6] becomes [2, 3]
    // and [7, 9]. Since the list is sorted, no later run can be touched.
    if (r->start < s && r->end > e) {
      GridRun* upper = new GridRun{e + 1, r->end, r->next};
      r->end = s - 1;
      r->next = upper;
      break;
    }
    if (r->start < s) {
      r->end = s - 1;
      link = &r->next;
    } else if (r->end > e) {
      r->start = e + 1;
      break;
    } else {
      *link = r->next;
      // Link stays where it is and now leads to the following run, which is examined next.
      delete r;
    }
  }
}

}  // namespace

void RasterizedPlatform3DBase::Occupy(const IRasterizedMesh* footprint, int x, int y, int z, bool fixed, int id) {
  if (!footprint || !HasColumnRuns(*footprint)) return;
  const IRasterizedMesh& f = *footprint;
  const Clip c = ClipToGrid(f, gridSizeX, gridSizeY, x, y);
  // A footprint wholly beside the grid is not recorded as an item either.
  if (c.Empty()) return;
  // The end layer relative to z: with 50 layers, z = 45 and a height of 10 it is 5, so the box
  // below grows to layer 50.
  const int64_t kEnd = std::min<int64_t>(int64_t(gridSizeZ) - z, f.SizeZ());
  // Each layer gets the footprint's full layer area, even if part of it is clipped in x or y;
  // Remove subtracts the same amounts.
  for (int64_t k = std::max<int64_t>(z, 0); k < std::min<int64_t>(int64_t(z) + f.SizeZ(), gridSizeZ); ++k)
    layerAreas[static_cast<size_t>(k)] += f.LayerArea(static_cast<int>(k - z));
  int32_t fill = gridSizeZ;
  // Finds the lowest layer still below the threshold: areas 50, 45, 10 with threshold 40 give 2.
  // If no layer is below it, fill stays at gridSizeZ.
  for (int32_t k = 0; k < gridSizeZ; ++k)
    if (fillThreshold > layerAreas[static_cast<size_t>(k)]) {
      fill = k;
      break;
    }
  const std::vector<GridRun*>& runs = f.Runs();
  for (int i = c.i0; i < c.i1; ++i) {
    for (int j = c.j0; j < c.j1; ++j) {
      const GridRun* list = runs[static_cast<size_t>(i) + static_cast<size_t>(f.SizeX()) * j];
      if (!list) continue;
      const size_t column = static_cast<size_t>(x + i) + static_cast<size_t>(gridSizeX) * (y + j);
      MergeRuns(columnRuns[column], list, z);
      // Fixed items block cells but raise neither the column tops nor the box.
      if (fixed || !columnRuns[column]) continue;
      const GridRun* last = columnRuns[column];
      while (last->next) last = last->next;
      // The top rises to the end of the last run but is capped by fill: an old top of 4, a run end
      // of 9 and fill = 6 give 6.
      columnTop[column] = std::min(fill, std::max(columnTop[column], last->end));
    }
  }
  if (!fixed)
    GrowBox(x + c.i0, x + c.i1, y + c.j0, y + c.j1, static_cast<int>(std::max<int64_t>(int64_t(z) + kEnd, INT_MIN)),
            f);
  RecordItem(footprint, x, y, z, fixed, id);
}

// The position has to be the one given to Occupy, since the same cells and layer areas are
// subtracted again at p.
void RasterizedPlatform3DBase::Remove(const IRasterizedMesh* footprint, const GridPosition& p) {
  if (!footprint || !HasColumnRuns(*footprint)) return;
  const IRasterizedMesh& f = *footprint;
  const Clip c = ClipToGrid(f, gridSizeX, gridSizeY, p.x, p.y);
  if (!c.Empty()) {
    const std::vector<GridRun*>& runs = f.Runs();
    for (int i = c.i0; i < c.i1; ++i) {
      for (int j = c.j0; j < c.j1; ++j) {
        const size_t column = static_cast<size_t>(p.x + i) + static_cast<size_t>(gridSizeX) * (p.y + j);
        for (const GridRun* r = runs[static_cast<size_t>(i) + static_cast<size_t>(f.SizeX()) * j]; r; r = r->next) {
          const int64_t s = std::max<int64_t>(int64_t(r->start) + p.z, 0), e = int64_t(r->end) + p.z;
          // The part of a run below layer 0 was cut off by s, so a run wholly below it leaves
          // nothing to subtract.
          if (e < s) continue;
          SubtractRun(columnRuns[column], static_cast<int32_t>(s), static_cast<int32_t>(std::min<int64_t>(e, INT_MAX)));
        }
      }
    }
    for (int k = 0; k < f.SizeZ(); ++k) {
      const int64_t layer = int64_t(p.z) + k;
      if (layer >= 0 && layer < gridSizeZ) layerAreas[static_cast<size_t>(layer)] -= f.LayerArea(k);
    }
  }
  // The occupied box becomes the span of every other item, fixed ones included,
  // by unclipped position and full size; the extent remainders follow the item
  // that sets each largest end. With no item left the box holds the sentinels
  // INT_MAX and INT_MIN, which the next Occupy replaces.
  int64_t minX = INT_MAX, minY = INT_MAX, minZ = INT_MAX;
  int64_t endX = INT_MIN, endY = INT_MIN, endZ = INT_MIN;
  size_t match = items.size();
  for (size_t n = 0; n < items.size(); ++n) {
    const PlacedItem& item = items[n];
    // The item is recognised by its footprint pointer; its stored position is not compared with p.
    if (item.footprint == footprint) {
      match = n;
      continue;
    }
    if (!item.footprint) continue;
    const IRasterizedMesh& g = *item.footprint;
    minX = std::min<int64_t>(minX, item.x);
    minY = std::min<int64_t>(minY, item.y);
    minZ = std::min<int64_t>(minZ, item.z);
    // The comparison is strict, so among items with the same end the first in the list supplies
    // the remainder.
    if (int64_t(item.x) + g.SizeX() > endX) endX = int64_t(item.x) + g.SizeX(), extentRemainderX = g.RestX();
    if (int64_t(item.y) + g.SizeY() > endY) endY = int64_t(item.y) + g.SizeY(), extentRemainderY = g.RestY();
    if (int64_t(item.z) + g.SizeZ() > endZ) endZ = int64_t(item.z) + g.SizeZ(), extentRemainderZ = g.RestZ();
  }
  // Erasing waits until the loop is done, because it shifts the later items and would upset the
  // index.
  if (match < items.size()) items.erase(items.begin() + static_cast<std::ptrdiff_t>(match));
  auto clamp = [](int64_t v) { return static_cast<int>(std::min<int64_t>(std::max<int64_t>(v, INT_MIN), INT_MAX)); };
  SetOccupiedBox(clamp(minX), clamp(endX), clamp(minY), clamp(endY), clamp(minZ), clamp(endZ));
}

bool RasterizedPlatform3DBase::Collides(const IRasterizedMesh* footprint, int x, int y, int z) const {
  if (!footprint || !HasColumnRuns(*footprint)) return false;
  return CollidesWithColumns(columnRuns, gridSizeX, gridSizeY, footprint->Runs(), footprint->SizeX(),
                             footprint->SizeY(), x, y, z);
}

// Marks with 1 each base layer at which no layer of the footprint pushes the summed area above the
// limit. False means that no limit is active and the list is empty; true with only zeros means
// that no base layer fits.
bool RasterizedPlatform3DBase::BuildLayerFilter(const IRasterizedMesh& f, std::vector<unsigned char>& allowed) const {
  allowed.clear();
  if (!LayerLimitOn()) return false;
  allowed.assign(static_cast<size_t>(gridSizeZ), 0);
  const int64_t sz = f.SizeZ();
  const int64_t d = int64_t(gridSizeZ) - sz;
  if (d < 0) return true;
  if (sz <= 0) {
    // Here d is at least gridSizeZ, so the second test keeps b inside the list.
    for (int64_t b = 0; b <= d && b < gridSizeZ; ++b) allowed[static_cast<size_t>(b)] = 1;
    return true;
  }
  const double smallest = f.MinLayerArea();
  int64_t b = 0;
  while (b <= d) {
    int64_t failed = -1;
    for (int64_t k = 0; k < sz; ++k)
      if (layerAreas[static_cast<size_t>(b + k)] + f.LayerArea(static_cast<int>(k)) > layerAreaLimit) {
        failed = k;
        break;
      }
    if (failed < 0) {
      allowed[static_cast<size_t>(b)] = 1;
      ++b;
      continue;
    }
    // If even the smallest footprint layer overfills the failed layer, every base that still
    // covers that layer must fail as well. With b = 2 and failed = 3, layer 5 is full, so bases 3,
    // 4 and 5 are skipped and the scan goes on at 6.
    const int64_t skip = layerAreas[static_cast<size_t>(b + failed)] + smallest > layerAreaLimit ? failed : 0;
    b += skip + 1;
  }
  return true;
}

// A grid of 100 and a footprint of 12 give 88, corrected by the steps DivideByStep finds in the
// difference of the remainders. A footprint larger than the grid can make an extent negative.
RasterizedPlatform3DBase::Extents RasterizedPlatform3DBase::SearchExtents(const IRasterizedMesh& f,
                                                                          const double cellSize[3]) const {
  Extents e;
  e.xEnd = int64_t(gridSizeX) - f.SizeX() + DivideByStep(areaRemainderX - f.RestX(), cellSize[0]).first;
  e.yEnd = int64_t(gridSizeY) - f.SizeY() + DivideByStep(areaRemainderY - f.RestY(), cellSize[1]).first;
  e.zLimit = int64_t(gridSizeZ) - f.SizeZ() + DivideByStep(areaRemainderZ - f.RestZ(), cellSize[2]).first;
  return e;
}

// Guards the index i + SizeX * j used on the run list. The signs are tested first, because a
// negative size would turn into a huge one in the cast.
bool RasterizedPlatform3DBase::HasColumnRuns(const IRasterizedMesh& f) {
  return f.SizeX() > 0 && f.SizeY() > 0 &&
         f.Runs().size() >= static_cast<size_t>(f.SizeX()) * static_cast<size_t>(f.SizeY());
}

int32_t RasterizedPlatform3DBase::CornerStart(const IRasterizedMesh& f) {
  const GridRun* first = f.Runs().empty() ? nullptr : f.Runs()[0];
  // An empty corner column reports the full height, as if its first run began above the footprint.
  return first ? first->start : f.SizeZ();
}

bool RasterizedPlatform3DBase::EnclosedIn(const IRasterizedMesh& f, int x, int y, int z, int minX, int maxX,
                                          int minY, int maxY, int minZ, int maxZ) const {
  return EnclosureTest(columnRuns, gridSizeX, gridSizeY, minX, maxX, minY, maxY, minZ, maxZ, f.Runs(), f.SizeX(),
                       f.SizeY(), f.SizeZ(), x, y, z);
}

void RasterizedPlatform3DBase::DumpLayerAreas(const char* path) const {
  std::ofstream out(path, std::ios::trunc);
  // Opening the file has already emptied it, so a negative MaxZ leaves an empty file.
  if (!out || MaxZ() < 0) return;
  // MaxZ may equal gridSizeZ, which is one past the last layer, hence the cap.
  const int n = std::min(MaxZ(), gridSizeZ - 1);
  for (int k = 0; k <= n; ++k) out << layerAreas[static_cast<size_t>(k)] << std::endl;
}

// A remainder belongs to the item that set the largest end, so both change together; an equal end
// keeps the earlier remainder.
void RasterizedPlatform3DBase::GrowMaxima(int32_t& maxX, int32_t& maxY, int32_t& maxZ, int x1, int y1, int z1,
                                          const IRasterizedMesh& f) {
  if (x1 > maxX) {
    maxX = x1;
    extentRemainderX = f.RestX();
  }
  if (y1 > maxY) {
    maxY = y1;
    extentRemainderY = f.RestY();
  }
  if (z1 > maxZ) {
    maxZ = z1;
    extentRemainderZ = f.RestZ();
  }
}

// ---- CENTER ----

void RasterizedPlatform3D_CENTER::ResetBox() {
  // The box starts as a single point at the grid centre, and GrowBox only widens it. In a grid of
  // 100, a first item over columns 60 to 70 therefore gives 50 to 70.
  minX = maxX = gridSizeX / 2;
  minY = maxY = gridSizeY / 2;
  maxZ = 0;
}

void RasterizedPlatform3D_CENTER::GrowBox(int x0, int x1, int y0, int y1, int z1, const IRasterizedMesh& f) {
  GrowMaxima(maxX, maxY, maxZ, x1, y1, z1, f);
  minX = std::min(minX, x0);
  minY = std::min(minY, y0);
}

void RasterizedPlatform3D_CENTER::EnclosureBox(int& x0, int& x1, int& y0, int& y1, int& z1) const {
  x0 = minX;
  x1 = maxX;
  y0 = minY;
  y1 = maxY;
  z1 = maxZ;
}

core::Vector3d RasterizedPlatform3D_CENTER::OccupiedCentre(const double cellSize[3]) const {
  // The sum is formed in 64 bits because two large bounds could overflow an int.
  return {cellSize[0] * static_cast<double>(int64_t(minX) + maxX) * 0.5,
          cellSize[1] * static_cast<double>(int64_t(minY) + maxY) * 0.5, maxZ * cellSize[2] * 0.5};
}

void RasterizedPlatform3D_CENTER::OccupiedCentreCells(int& x, int& y, int& z) const {
  // The shift rounds down: bounds 3 and 8 give 5.
  x = static_cast<int>((int64_t(minX) + maxX) >> 1);
  y = static_cast<int>((int64_t(minY) + maxY) >> 1);
  z = maxZ >> 1;
}

// The lowest z is dropped, because this box is taken to start at layer 0.
void RasterizedPlatform3D_CENTER::SetOccupiedBox(int x0, int x1, int y0, int y1, int, int z1) {
  minX = x0;
  maxX = x1;
  minY = y0;
  maxY = y1;
  maxZ = z1;
}

void RasterizedPlatform3D_CENTER::ClearGrid() {
  RasterizedPlatform3DBase::ClearGrid();
  // The base class does not know these fields, so they are zeroed here; Init calls ClearGrid and
  // then sets the real start through ResetBox.
  minX = maxX = minY = maxY = maxZ = 0;
}

bool RasterizedPlatform3D_CENTER::IsEnclosed(const IRasterizedMesh* footprint, int x, int y, int z) {
  if (!footprint) return false;
  return EnclosedIn(*footprint, x, y, z, minX, maxX, minY, maxY, 0, maxZ);
}

// ---- CORNER box ----

void CornerBoxPlatform3D::GrowBox(int, int x1, int, int y1, int z1, const IRasterizedMesh& f) {
  // The low sides are ignored, because this box is anchored at the origin and only its far ends
  // move.
  GrowMaxima(maxX, maxY, maxZ, x1, y1, z1, f);
}

void CornerBoxPlatform3D::EnclosureBox(int& x0, int& x1, int& y0, int& y1, int& z1) const {
  x0 = 0;
  x1 = maxX;
  y0 = 0;
  y1 = maxY;
  z1 = maxZ;
}

core::Vector3d CornerBoxPlatform3D::OccupiedCentre(const double cellSize[3]) const {
  return {maxX * cellSize[0] * 0.5, maxY * cellSize[1] * 0.5, maxZ * cellSize[2] * 0.5};
}

void CornerBoxPlatform3D::OccupiedCentreCells(int& x, int& y, int& z) const {
  x = maxX >> 1;
  y = maxY >> 1;
  z = maxZ >> 1;
}

// After a Remove the low bounds are dropped, so the box still reaches back to 0 even if the
// remaining items start further in.
void CornerBoxPlatform3D::SetOccupiedBox(int, int x1, int, int y1, int, int z1) {
  maxX = x1;
  maxY = y1;
  maxZ = z1;
}

void CornerBoxPlatform3D::ClearGrid() {
  RasterizedPlatform3DBase::ClearGrid();
  maxX = maxY = maxZ = 0;
}

bool CornerBoxPlatform3D::IsEnclosed(const IRasterizedMesh* footprint, int x, int y, int z) {
  if (!footprint) return false;
  // The lower bounds are passed as 0, the same box that EnclosureBox reports.
  return EnclosedIn(*footprint, x, y, z, 0, maxX, 0, maxY, 0, maxZ);
}

}  // namespace printing
