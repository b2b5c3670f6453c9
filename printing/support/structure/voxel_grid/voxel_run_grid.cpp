/*
 * Keeps the occupied voxels of each (x, y) column as a sorted list of z runs with a value, and
 * answers occupancy and height queries from those lists. Insertions go through InsertRunIntoList,
 * which merges runs that overlap or touch; the searches depend on the resulting order. Boxes per
 * layer are kept beside the columns and can be rebuilt from them. A VoxelRunOverlay adds segments
 * without changing the grid: it copies a column when first touching it, and queries given the
 * overlay read that copy instead of the grid's column.
 */
#include "printing/support/structure/voxel_grid/voxel_run_grid.h"

#include <algorithm>
#include <istream>
#include <ostream>

#include "core/base/status.h"

namespace printing {

void IntBox2::IncludeBox(int32_t x0, int32_t x1, int32_t y0, int32_t y1) {
  minX = std::min(minX, x0);
  maxX = std::max(maxX, x1);
  minY = std::min(minY, y0);
  maxY = std::max(maxY, y1);
}

bool IntBox2::ContainsWithMargin(int32_t x, int32_t y, int32_t mx, int32_t my) const {
  return int64_t(minX) - mx <= x && x <= int64_t(maxX) + mx && int64_t(minY) - my <= y && y <= int64_t(maxY) + my;
}

// True when the segment has no point in common with the box grown by the margins. Segments with
// both ends beyond one side go first; the rest miss if the four corners lie strictly on one side
// of the line. For the box 0..4 by 0..4, the segment (3, 6)-(6, 3) passes the first test, but all
// corners fall on one side, so it misses.
bool IntBox2::SegmentMisses(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t mx, int32_t my) const {
  if (minX == INT_MAX) return true;
  const int64_t lx = int64_t(minX) - mx, hx = int64_t(maxX) + mx, ly = int64_t(minY) - my, hy = int64_t(maxY) + my;
  if ((x0 < lx && x1 < lx) || (x0 > hx && x1 > hx) || (y0 < ly && y1 < ly) || (y0 > hy && y1 > hy)) return true;
  const int64_t dx = int64_t(x1) - x0, dy = int64_t(y1) - y0;
  auto side = [&](int64_t cx, int64_t cy) {
    const int64_t c = dx * (cy - y0) - dy * (cx - x0);
    return c > 0 ? 1 : c < 0 ? -1 : 0;
  };
  const int s[4] = {side(lx, ly), side(hx, ly), side(hx, hy), side(lx, hy)};
  // A corner exactly on the line counts as contact. A segment of zero length gives four zeros and
  // so a hit, which is right because the range test has already placed it inside.
  return s[0] != 0 && s[0] == s[1] && s[1] == s[2] && s[2] == s[3];
}

// The list must be sorted with at least one free layer between runs, and it stays so. With runs
// 2..4 and 8..9, inserting 5..7 touches both and leaves the single run 2..9.
void InsertRunIntoList(VoxelRunList& list, int32_t zStart, int32_t zEnd, int32_t value) {
  if (zStart > zEnd) return;
  // [i, j): the runs that overlap or touch the new one.
  auto i = std::lower_bound(list.begin(), list.end(), zStart,
                            [](const VoxelRun& r, int32_t z) { return int64_t(r.zEnd) < int64_t(z) - 1; });
  auto j = i;
  while (j != list.end() && int64_t(j->zStart) <= int64_t(zEnd) + 1) ++j;
  if (i == j) {
    list.insert(i, VoxelRun{zStart, zEnd, value});
    return;
  }
  VoxelRun merged;
  merged.zStart = std::min(zStart, i->zStart);
  merged.zEnd = std::max(zEnd, (j - 1)->zEnd);
  // The run that starts lowest gives its value to the merged run, an existing one winning a tie;
  // the values of the other runs are lost.
  merged.value = i->zStart <= zStart ? i->value : value;
  *i = merged;
  list.erase(i + 1, j);
}

bool VoxelRunGrid::Resize(int32_t sx, int32_t sy, int32_t sz) {
  // Tested before any member changes, so a refused size leaves the grid as it was. The product is
  // taken in 64 bits because a wrapped one could slip under the limit.
  if (sx <= 0 || sy <= 0 || sz <= 0 || sz > kMaxLayers || int64_t(sx) * sy > kMaxColumns) return false;
  nx = sx;
  ny = sy;
  nz = sz;
  resolution = std::max({nx, ny, nz});
  columns.assign(static_cast<std::size_t>(int64_t(nx) * ny), VoxelRunList());
  layerBoxes.assign(static_cast<std::size_t>(nz), IntBox2());
  return true;
}

void VoxelRunGrid::InsertRun(int32_t x, int32_t y, int32_t zStart, int32_t zEnd, int32_t value,
                             bool updateLayerBoxes) {
  // A run that leaves the layers is dropped whole, not clipped: with nz = 10, the run 8..10 adds
  // nothing.
  if (!ValidColumn(x, y) || zStart < 0 || zEnd >= nz) return;
  InsertRunIntoList(columns[static_cast<std::size_t>(x + int64_t(y) * nx)], zStart, zEnd, value);
  if (updateLayerBoxes && zStart <= zEnd) ExtendLayerBoxes(x, y, zStart, zEnd);
}

void VoxelRunGrid::ExtendLayerBoxes(int32_t x, int32_t y, int32_t zStart, int32_t zEnd) {
  IntBox2 running;
  for (int32_t z = std::max(zStart, 0); z <= zEnd && z < nz; ++z) {
    running.Union(layerBoxes[z]);
    running.IncludePoint(x, y);
    if (running == layerBoxes[z]) return;
    layerBoxes[z] = running;
  }
}

void VoxelRunGrid::InsertSegment(int32_t x0, int32_t y0, int32_t z0, int32_t x1, int32_t y1, int32_t z1,
                                 int32_t value, bool updateLayerBoxes) {
  if (x0 == x1 && y0 == y1) {
    InsertRun(x0, y0, std::min(z0, z1), std::max(z0, z1), value, updateLayerBoxes);
    return;
  }
  std::vector<VoxelIndex3> walk;
  TraceVoxelLine(x0, y0, z0, x1, y1, z1, walk, false);
  // Voxels outside the grid are skipped one by one here, whereas a vertical segment that leaves
  // the layers is dropped whole by InsertRun.
  for (const VoxelIndex3& v : walk) {
    if (Valid(v.x, v.y, v.z))
      InsertRunIntoList(columns[static_cast<std::size_t>(v.x + int64_t(v.y) * nx)], v.z, v.z, value);
    if (updateLayerBoxes && v.z >= 0 && v.z < nz) layerBoxes[v.z].IncludePoint(v.x, v.y);
  }
}

void VoxelRunGrid::SetLayerBox(int32_t z, int32_t minX, int32_t maxX, int32_t minY, int32_t maxY) {
  if (z < 0 || z >= nz) return;
  layerBoxes[z] = IntBox2{minX, maxX, minY, maxY};
}

void VoxelRunGrid::RebuildLayerBoxes() {
  layerBoxes.assign(static_cast<std::size_t>(nz), IntBox2());
  for (int32_t y = 0; y < ny; ++y)
    for (int32_t x = 0; x < nx; ++x)
      for (const VoxelRun& r : columns[static_cast<std::size_t>(x + int64_t(y) * nx)])
        for (int32_t z = std::max(r.zStart, 0); z <= r.zEnd && z < nz; ++z) layerBoxes[z].IncludePoint(x, y);
}

// Does no bounds check, so callers test the column first. An overlay column replaces the grid's
// completely, which works because TakeColumn started it as a copy.
const VoxelRunList& VoxelRunGrid::Column(int32_t x, int32_t y, const VoxelRunOverlay* overlay) const {
  if (overlay)
    if (const VoxelRunList* c = overlay->FindColumn(x, y)) return *c;
  return columns[static_cast<std::size_t>(x + int64_t(y) * nx)];
}

namespace {

// The first run ending at or above z is the one candidate; it holds z if it also starts no higher.
// With runs 2..4 and 8..9, z = 5 finds 8..9 and yields null. The pointer refers into the list and
// does not outlive a change to it.
const VoxelRun* FindRun(const VoxelRunList& list, int32_t z) {
  auto it = std::lower_bound(list.begin(), list.end(), z, [](const VoxelRun& r, int32_t v) { return r.zEnd < v; });
  return it != list.end() && it->zStart <= z ? &*it : nullptr;
}

}  // namespace

bool VoxelRunGrid::IsOccupied(int32_t x, int32_t y, int32_t z, const VoxelRunOverlay* overlay) const {
  return Valid(x, y, z) && FindRun(Column(x, y, overlay), z) != nullptr;
}

bool VoxelRunGrid::IsOccupiedUnchecked(int32_t x, int32_t y, int32_t z, const VoxelRunOverlay* overlay) const {
  // The column is still checked: a stray index must not read outside.
  return ValidColumn(x, y) && FindRun(Column(x, y, overlay), z) != nullptr;
}

const VoxelRun* VoxelRunGrid::RunAt(int32_t x, int32_t y, int32_t z) const {
  return ValidColumn(x, y) ? FindRun(Column(x, y), z) : nullptr;
}

bool VoxelRunGrid::ColumnOverlapsRange(int32_t x, int32_t y, int32_t zLow, int32_t zHigh,
                                       const VoxelRunOverlay* overlay) const {
  if (!ValidColumn(x, y)) return false;
  // After clamping, a range wholly above or below the layers matches no run.
  const int32_t lo = std::max(zLow, 0), hi = std::min(zHigh, nz - 1);
  for (const VoxelRun& r : Column(x, y, overlay)) {
    if (r.zStart > hi) break;
    if (r.zEnd >= lo) return true;
  }
  return false;
}

int32_t VoxelRunGrid::RunValueAt(int32_t x, int32_t y, int32_t z) const {
  const VoxelRun* r = RunAt(x, y, z);
  return r ? r->value : -1;
}

// Finds the highest run starting below z and returns the layer above its top: with runs 2..4 and
// 8..9, z = 7 gives 5. With no such run the result is 0 and valueOut is left untouched.
int32_t VoxelRunGrid::RunTopBelow(int32_t x, int32_t y, int32_t z, int32_t* valueOut,
                                  const VoxelRunOverlay* overlay) const {
  if (!Valid(x, y, z)) return 0;
  const VoxelRunList& c = Column(x, y, overlay);
  if (c.empty() || c.front().zStart >= z) return 0;
  std::size_t p = 0;
  while (p + 1 < c.size() && c[p + 1].zStart < z) ++p;
  if (valueOut) *valueOut = c[p].value;
  return p + 1 < c.size() ? c[p].zEnd + 1 : std::min(c[p].zEnd + 1, z);
}

// Measures to the top of the first run that starts above z; a run already containing z is passed
// over. With runs 2..4 and 8..9, z = 3 and cap = 10 give 9 - 3 = 6. With nothing above, the result
// is cap.
int32_t VoxelRunGrid::HeightToRunTopAbove(int32_t x, int32_t y, int32_t z, int32_t cap) const {
  if (cap <= 0) return 0;
  if (!ValidColumn(x, y)) return cap;
  for (const VoxelRun& r : Column(x, y))
    if (r.zStart > z) return std::min(r.zEnd - z, cap);
  return cap;
}

// Looks strictly above z. With runs 2..4 and 8..9, z = 3 gives 4 and z = 4 gives 8; nz means
// nothing was found.
int32_t VoxelRunGrid::FirstOccupiedAbove(int32_t x, int32_t y, int32_t z) const {
  if (!ValidColumn(x, y)) return nz;
  for (const VoxelRun& r : Column(x, y))
    if (r.zEnd > z) return std::max(z + 1, r.zStart);
  return nz;
}

// z need not be occupied: the first run ending at or above it is used. With runs 2..4 and 8..9, z
// = 3 gives 1 and z = 5 gives 7. A run starting at layer 0 gives -1.
int32_t VoxelRunGrid::LastFreeBelowRun(int32_t x, int32_t y, int32_t z) const {
  if (!ValidColumn(x, y)) return core::kNotFound;
  for (const VoxelRun& r : Column(x, y))
    if (r.zEnd >= z) return r.zStart - 1;
  return core::kNotFound;
}

bool VoxelRunGrid::operator==(const VoxelRunGrid& o) const {
  // The layer boxes are left out, so grids with equal runs compare equal whatever their boxes
  // hold.
  return nx == o.nx && ny == o.ny && nz == o.nz && resolution == o.resolution && columns == o.columns;
}

std::ostream& operator<<(std::ostream& out, const VoxelRunGrid& grid) {
  out << grid.nx << ' ' << grid.ny << ' ' << grid.nz << '\n';
  for (const VoxelRunList& c : grid.columns) {
    out << c.size() << ' ';
    for (const VoxelRun& r : c) out << r.zStart << ' ' << r.zEnd << ' ' << r.value << ' ';
    out << '\n';
  }
  return out.flush();
}

std::istream& operator>>(std::istream& in, VoxelRunGrid& grid) {
  int32_t sx = 0, sy = 0, sz = 0;
  // Filled in place of the caller's grid, which therefore stays unchanged if any later value is
  // bad.
  VoxelRunGrid read;
  if (!(in >> sx >> sy >> sz) || !read.Resize(sx, sy, sz)) {
    in.setstate(std::ios::failbit);
    return in;
  }
  for (VoxelRunList& column : read.columns) {
    int64_t count = -1;
    // A column count beyond the layers cannot describe disjoint runs.
    if (!(in >> count) || count < 0 || count > sz) {
      in.setstate(std::ios::failbit);
      return in;
    }
    column.resize(static_cast<std::size_t>(count));
    // Lets the first run start at layer 0. Later runs need a free layer before them: after 2..4, a
    // start of 5 is refused and 6 accepted, as InsertRunIntoList would have merged touching runs.
    int64_t lastEnd = -2;
    for (VoxelRun& r : column) {
      if (!(in >> r.zStart >> r.zEnd >> r.value) || r.zStart > r.zEnd || r.zStart <= lastEnd + 1 ||
          r.zStart < 0 || r.zEnd >= sz) {
        in.setstate(std::ios::failbit);
        return in;
      }
      lastEnd = r.zEnd;
    }
  }
  // The text holds no boxes, so they are derived from the runs just read.
  read.RebuildLayerBoxes();
  grid = std::move(read);
  return in;
}

const VoxelRunList* VoxelRunOverlay::FindColumn(int32_t x, int32_t y) const {
  if (columns.empty()) return nullptr;
  auto it = columns.find({x, y});
  return it == columns.end() ? nullptr : &it->second;
}

VoxelRunList& VoxelRunOverlay::TakeColumn(const VoxelRunGrid& grid, int32_t x, int32_t y) {
  auto it = columns.find({x, y});
  // Copied on first touch; later changes to this column in the grid do not reach the overlay.
  if (it == columns.end()) it = columns.emplace(std::make_pair(x, y), grid.Column(x, y)).first;
  return it->second;
}

IntBox2& VoxelRunOverlay::SeededBox(const VoxelRunGrid& grid, int32_t z) {
  IntBox2& box = layerBoxes[static_cast<std::size_t>(z - firstLayer)];
  // An empty box first takes the grid's box for that layer, so what is added next extends it. z
  // must lie within firstLayer..lastLayer.
  if (!box.IsValid()) box = grid.LayerBox(z);
  return box;
}

void VoxelRunOverlay::AddSegment(const VoxelRunGrid& grid, int32_t x0, int32_t y0, int32_t z0, int32_t x1,
                                 int32_t y1, int32_t z1) {
  // The boxes are seeded from the grid's layers, which must exist.
  if (z0 < 0 || z1 < 0 || z0 >= grid.SizeZ() || z1 >= grid.SizeZ()) return;
  const bool vertical = x0 == x1 && y0 == y1;
  const int32_t zLow = std::min(z0, z1), zHigh = std::max(z0, z1);
  std::vector<VoxelIndex3> walk;
  if (vertical) {
    if (grid.ValidColumn(x0, y0)) InsertRunIntoList(TakeColumn(grid, x0, y0), zLow, zHigh, -1);
  } else {
    // The voxels are those the grid itself would draw for this segment: the
    // walk from the first end to the second (reversed, it can pick others).
    // The layer boxes below grow by this same walk, so that no box misses a
    // voxel the overlay holds.
    TraceVoxelLine(x0, y0, z0, x1, y1, z1, walk, false);
    for (const VoxelIndex3& v : walk)
      if (grid.ValidColumn(v.x, v.y)) InsertRunIntoList(TakeColumn(grid, v.x, v.y), v.z, v.z, -1);
  }
  // Layer range: empty boxes put in front and behind as needed.
  if (zLow < firstLayer && !layerBoxes.empty())
    layerBoxes.insert(layerBoxes.begin(), static_cast<std::size_t>(firstLayer - zLow), IntBox2());
  // A cleared overlay holds INT_MAX and INT_MIN, so the segment's own layers win. Holding layers
  // 5..6 and adding 3..8, two boxes went in front above and the resize to 6 adds two behind.
  const int32_t first = std::min(firstLayer, zLow), last = std::max(lastLayer, zHigh);
  layerBoxes.resize(static_cast<std::size_t>(last - first + 1));
  // Must be set before SeededBox runs, since that indexes layerBoxes by z - firstLayer.
  firstLayer = first;
  lastLayer = last;
  if (z0 == z1) {
    // The voxels of a level segment share one layer and stay within the rectangle of its ends, so
    // one call covers them.
    SeededBox(grid, z0).IncludeBox(std::min(x0, x1), std::max(x0, x1), std::min(y0, y1), std::max(y0, y1));
  } else if (vertical) {
    for (int32_t z = zLow; z <= zHigh; ++z) SeededBox(grid, z).IncludePoint(x0, y0);
  } else {
    for (const VoxelIndex3& v : walk) SeededBox(grid, v.z).IncludePoint(v.x, v.y);
  }
}

void VoxelRunOverlay::Clear() {
  columns.clear();
  layerBoxes.clear();
  // AddSegment's min and max rely on these extremes to take over the first segment's layers.
  firstLayer = INT_MAX;
  lastLayer = INT_MIN;
}

}  // namespace printing
