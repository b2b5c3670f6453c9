/*
 * Extends the leftmost-column search in two ways: one variant admits a position when the part
 * touches those already placed, the other scores the position found by the gaps beside it. Both
 * keep run lists next to the base class's own: groupLines per column without fixed items, rowLines
 * per row for whatever the base recorded. Init sizes them, Occupy fills them after the base call,
 * and ClearGrid and ResetGrid free them before it. A separate function draws a column-list
 * platform as a PNG.
 */
#include "printing/place/platform_2d_group.h"

#include <algorithm>
#include <climits>
#include <memory>

#include "core/image/image.h"
#include "core/io/png_handler.h"

namespace printing {
namespace {

// Needs the runs in ascending order without overlap: the first one not ending before s decides,
// because later ones start further on. Both ends are inclusive, so a lone run 5..9 meets 9..12 but
// not 10..12.
bool RunsMeet(const GridRun* a, int64_t s, int64_t e) {
  for (; a; a = a->next) {
    if (a->end < s) continue;
    return a->start <= e;
  }
  return false;
}

}  // namespace

// ---- MINIMIZE_X_GROUP ----

RasterizedPlatform2D_MINIMIZE_X_GROUP::~RasterizedPlatform2D_MINIMIZE_X_GROUP() { FreeGroup(); }

// The flag must fall together with the runs; otherwise the next part would need contact with an
// empty group and could not be placed. The vector keeps its length, so Occupy can still index it
// after ResetGrid.
void RasterizedPlatform2D_MINIMIZE_X_GROUP::FreeGroup() {
  for (GridRun*& head : groupLines) FreeRunList(head);
  groupStarted = false;
}

bool RasterizedPlatform2D_MINIMIZE_X_GROUP::Init(int sizeX, int sizeY, int sizeZ) {
  if (!RasterizedPlatform2D_MINIMIZE_X::Init(sizeX, sizeY, sizeZ)) return false;
  groupLines.assign(lines.size(), nullptr);
  return true;
}

void RasterizedPlatform2D_MINIMIZE_X_GROUP::ClearGrid() {
  FreeGroup();
  groupLines.clear();
  RasterizedPlatform2D_MINIMIZE_X::ClearGrid();
}

void RasterizedPlatform2D_MINIMIZE_X_GROUP::ResetGrid() {
  FreeGroup();
  RasterizedPlatform2D_MINIMIZE_X::ResetGrid();
}

void RasterizedPlatform2D_MINIMIZE_X_GROUP::Occupy(const IRasterizedMesh* footprint, int x, int y, int z, bool fixed,
                                                   int id) {
  // The item count shows whether the base call recorded the part; if it did not, the contact lists
  // must stay unchanged too.
  const size_t before = items.size();
  RasterizedPlatform2D_MINIMIZE_X::Occupy(footprint, x, y, z, fixed, id);
  if (fixed || items.size() == before) return;
  const std::vector<GridRun*>& runs = footprint->Runs();
  // Clips to columns inside the grid: x = -3 starts at column 3 of the part, and x = 95 on a grid
  // 100 wide stops before column 5.
  const int64_t c0 = std::max<int64_t>(0, -int64_t(x));
  const int64_t c1 = std::min<int64_t>(int64_t(gridSizeX) - x, footprint->SizeX());
  for (int64_t c = c0; c < c1 && c < static_cast<int64_t>(runs.size()); ++c)
    if (runs[static_cast<size_t>(c)]) MergeRuns(groupLines[static_cast<size_t>(x + c)], runs[static_cast<size_t>(c)], y);
  groupStarted = true;
}

bool RasterizedPlatform2D_MINIMIZE_X_GROUP::TakesPosition(const IRasterizedMesh& fp, int64_t x, int64_t y) const {
  if (!groupStarted) return true;
  const std::vector<GridRun*>& runs = fp.Runs();
  const int64_t w = fp.SizeX(), nx = gridSizeX;
  auto group = [&](int64_t column) { return groupLines[static_cast<size_t>(column)]; };
  for (int64_t c = 0; c < w && x + c < nx && c < static_cast<int64_t>(runs.size()); ++c) {
    if (x + c < 0) continue;
    // Widening by one row at both ends turns touching into overlap: a run 2..4 at y = 10 covers
    // 12..14 and is tested as 11..15, so a placed run ending at 11 counts.
    for (const GridRun* r = runs[static_cast<size_t>(c)]; r; r = r->next)
      if (RunsMeet(group(x + c), int64_t(r->start) + y - 1, int64_t(r->end) + y + 1)) return true;
  }
  if (w <= 0 || runs.size() < static_cast<size_t>(w)) return false;
  // The columns just outside the part are tested without widening, so meeting at a corner alone is
  // no contact.
  if (x > 0 && x - 1 < nx)
    for (const GridRun* r = runs[0]; r; r = r->next)
      if (RunsMeet(group(x - 1), int64_t(r->start) + y, int64_t(r->end) + y)) return true;
  if (x + w < nx && x + w >= 0)
    for (const GridRun* r = runs[static_cast<size_t>(w - 1)]; r; r = r->next)
      if (RunsMeet(group(x + w), int64_t(r->start) + y, int64_t(r->end) + y)) return true;
  return false;
}

// ---- TEST ----

RasterizedPlatform2D_TEST::~RasterizedPlatform2D_TEST() { FreeRows(); }

void RasterizedPlatform2D_TEST::FreeRows() {
  for (GridRun*& head : rowLines) FreeRunList(head);
}

bool RasterizedPlatform2D_TEST::Init(int sizeX, int sizeY, int sizeZ) {
  if (!RasterizedPlatform2D_MINIMIZE_X::Init(sizeX, sizeY, sizeZ)) return false;
  if (sizeY > kMaxPlatformLines) return false;
  rowLines.assign(static_cast<size_t>(sizeY), nullptr);
  // Same rule as at the end of Occupy, with nothing used yet.
  measureColumns = sizeX < sizeY;
  return true;
}

void RasterizedPlatform2D_TEST::ClearGrid() {
  FreeRows();
  rowLines.clear();
  RasterizedPlatform2D_MINIMIZE_X::ClearGrid();
}

void RasterizedPlatform2D_TEST::ResetGrid() {
  FreeRows();
  RasterizedPlatform2D_MINIMIZE_X::ResetGrid();
}

PlacementScore RasterizedPlatform2D_TEST::InitialScore() const {
  PlacementScore s;
  s.key = s.word2 = s.word3 = static_cast<uint64_t>(INT_MAX);
  return s;
}

// Scores of different kinds do not compare: with one side rated, neither beats the other in either
// order. Two unrated scores go by gap rating first, then by the position key and its tie fields.
bool RasterizedPlatform2D_TEST::CompareScore(const PlacementScore& a, const PlacementScore& b) const {
  const uint8_t ra = a.RatedFlag(), rb = b.RatedFlag();
  if (ra != 0 || rb != 0) {
    if (ra != 1 || rb != 1) return false;
    if (a.Primary() != b.Primary()) return a.Primary() < b.Primary();
    return a.Upper() < b.Upper();
  }
  if (a.word3 != b.word3) return a.word3 < b.word3;
  if (a.Primary() != b.Primary()) return a.Primary() < b.Primary();
  if (a.TieA() != b.TieA()) return a.TieA() < b.TieA();
  return a.TieB() < b.TieB();
}

// Sums one gap per part line along the chosen direction. Ends are inclusive, so a difference is
// one more than the free cells: runs touching end to end give 1, not 0.
int64_t RasterizedPlatform2D_TEST::GapRating(const IRasterizedMesh& fp, int64_t x, int64_t y) const {
  std::unique_ptr<IRasterizedMesh> rows;
  const std::vector<GridRun*>* own = &fp.Runs();
  const std::vector<GridRun*>* platform = &lines;
  int64_t count = fp.SizeX(), offset = x, shift = y, extent = MaxX();
  if (!measureColumns) {
    rows.reset(fp.ConvertTo(kMeshKind2D_Y));
    if (!rows) return 0;
    own = &rows->Runs();
    platform = &rowLines;
    count = fp.SizeY();
    offset = y;
    shift = x;
    extent = MaxY();
  }
  int64_t g = 0;
  for (int64_t c = 0; c < count && c < static_cast<int64_t>(own->size()); ++c) {
    const GridRun* f = (*own)[static_cast<size_t>(c)];
    if (!f) continue;
    const int64_t line = offset + c;
    const GridRun* p =
        line >= 0 && line < static_cast<int64_t>(platform->size()) ? (*platform)[static_cast<size_t>(line)] : nullptr;
    // On an empty platform line the part's own inner gaps count instead.
    if (!p) {
      for (const GridRun* r = f; r->next; r = r->next) g += int64_t(r->next->start) - r->end;
      continue;
    }
    const int64_t s = shift + f->start;
    const GridRun* above = p;
    const GridRun* last = p;
    // Looks for the first platform run not ending before the part's first run. With that run at
    // 10..13, a platform run 20..25 adds 20 - 13 = 7; if the line holds just 2..6, the gap below
    // counts, 10 - 6 = 4.
    while (above && above->end < s) {
      last = above;
      above = above->next;
    }
    if (above) {
      g += int64_t(above->start) - (shift + f->end);
    } else {
      while (last->next) last = last->next;
      g += s - last->end;
    }
  }
  // Adds the space before the first run of the used lines. It does not depend on the part, so it
  // raises all candidates measured on the same platform state and direction equally.
  for (int64_t k = 0; k < extent && k < static_cast<int64_t>(platform->size()); ++k)
    if (const GridRun* first = (*platform)[static_cast<size_t>(k)]) g += first->start;
  return g;
}

bool RasterizedPlatform2D_TEST::PlaceObject(const IRasterizedMesh* footprint, const double cellSize[3],
                                            GridPosition* out, PlacementScore* best, int option) {
  if (!footprint || !out || !best) return false;
  const bool rating = RatingApplies();
  // The base search works on a copy, so *best keeps its gap rating for the comparison below.
  PlacementScore found = *best;
  if (!RasterizedPlatform2D_MINIMIZE_X::PlaceObject(footprint, cellSize, out, &found, option)) return false;
  if (rating) {
    *best = found;
    return true;
  }
  const int64_t g = GapRating(*footprint, out->x, out->y);
  // Equal ratings keep the earlier orientation. On this false return *out already holds the new
  // position while *best is unchanged, so go by the return value.
  if (!(best->word3 > static_cast<uint64_t>(g))) return false;
  best->key = found.key;
  best->word3 = static_cast<uint64_t>(g);
  return true;
}

void RasterizedPlatform2D_TEST::Occupy(const IRasterizedMesh* footprint, int x, int y, int z, bool fixed, int id) {
  const size_t before = items.size();
  RasterizedPlatform2D_MINIMIZE_X::Occupy(footprint, x, y, z, fixed, id);
  if (footprint && items.size() != before) {
    std::unique_ptr<IRasterizedMesh> rows(footprint->ConvertTo(kMeshKind2D_Y));
    if (rows) {
      const std::vector<GridRun*>& runs = rows->Runs();
      const int64_t r0 = std::max<int64_t>(0, -int64_t(y));
      const int64_t r1 = std::min<int64_t>(int64_t(gridSizeY) - y, footprint->SizeY());
      for (int64_t r = r0; r < r1 && r < static_cast<int64_t>(runs.size()); ++r)
        if (runs[static_cast<size_t>(r)]) MergeRuns(rowLines[static_cast<size_t>(y + r)], runs[static_cast<size_t>(r)], x);
    }
  }
  // Compares the room left: on a 200 x 100 grid with 150 x 20 used, 50 < 80 selects columns.
  measureColumns = int64_t(gridSizeX) - MaxX() < int64_t(gridSizeY) - MaxY();
}

// ---- diagnostics ----

bool ExportOccupancyImage(const RunLinePlatform2D& platform, const std::wstring& path) {
  // Line(x) is drawn as a column of pixels, which holds for column lists alone.
  if (platform.PreferredMeshKind() != kMeshKind2D_X) return false;
  const int nx = platform.GridSizeX(), ny = platform.GridSizeY();
  if (nx <= 0 || ny <= 0) return false;
  core::Image image;
  image.Resize(nx, ny, 1);
  image.SetZero();
  for (int x = 0; x < nx; ++x)
    for (const GridRun* r = platform.Line(x); r; r = r->next)
      for (int y = std::max(0, r->start); y <= std::min(ny - 1, r->end); ++y) *image.At(x, y) = 255;
  try {
    return PNGHandler().ExportImage(path, image);
  } catch (...) {
    return false;
  }
}

}  // namespace printing
