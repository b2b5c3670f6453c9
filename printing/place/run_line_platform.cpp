/*
 * Each grid line keeps a sorted list of occupied runs, and the code here walks or extends those
 * lists. A derived search gets its start limits from ComputeUsableRange and tests positions with
 * FindCollision or the two free-shift walks. A derived Occupy calls MergeFootprint, which adds
 * cells to the same lists the walks read, and then grows its extents from the resulting clip. Init
 * has to come first because it sizes the lists; ClearGrid drops them, while ResetGrid only empties
 * them. Derived classes supply their extents through ResetExtents and ZeroExtents.
 */
#include "printing/place/run_line_platform.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "printing/place/grid_steps.h"
#include "printing/place/rasterized_mesh_2d.h"

namespace printing {

// Calls FreeLines rather than ClearGrid, because ClearGrid goes through ZeroExtents, which is pure
// virtual at this level once the derived part is destroyed.
RunLinePlatform2D::~RunLinePlatform2D() { FreeLines(); }

void RunLinePlatform2D::FreeLines() {
  for (GridRun*& head : lines) FreeRunList(head);
}

bool RunLinePlatform2D::Init(int sizeX, int sizeY, int sizeZ) {
  // Runs before the size check, so a rejected size leaves an empty platform rather than the old
  // contents.
  ClearGrid();
  const int count = lineKind == kMeshKind2D_X ? sizeX : sizeY;
  if (sizeX < 0 || sizeY < 0 || sizeZ < 0 || count > kMaxPlatformLines) return false;
  lines.assign(static_cast<size_t>(count), nullptr);
  gridSizeX = sizeX;
  gridSizeY = sizeY;
  gridSizeZ = sizeZ;
  // Must follow the size assignments: RightEdgeRunPlatform2D starts its minX at gridSizeX.
  ResetExtents();
  return true;
}

IRasterizedMesh* RunLinePlatform2D::CreateRasterizedMesh() const {
  if (lineKind == kMeshKind2D_X) return new RasterizedMesh2D_X();
  return new RasterizedMesh2D_Y();
}

void RunLinePlatform2D::ClearGrid() {
  FreeLines();
  lines.clear();
  ZeroExtents();
  RasterizedPlatformBase::ClearGrid();
}

void RunLinePlatform2D::ResetGrid() {
  // The vector keeps its length here, so the heads are reused without another Init and have to be
  // null after this call.
  FreeLines();
  ResetExtents();
  RasterizedPlatformBase::ResetGrid();
}

// Only missing height returns false. xLast and yLast may be negative, so the caller has to check
// them before using them as limits. With 100 grid columns, a footprint 30 wide and no whole cell
// gained from the remainder, xLast is 70 and the footprint ends on column 99.
bool RunLinePlatform2D::ComputeUsableRange(const IRasterizedMesh& fp, const double cellSize[3],
                                           UsableRange* range) const {
  const int64_t zFree = static_cast<int64_t>(gridSizeZ) - fp.SizeZ() +
                        DivideByStep(areaRemainderZ - fp.RestZ() - fp.ExtraHeight(), cellSize[2]).first;
  if (zFree < 0) return false;
  const int64_t xLast = static_cast<int64_t>(gridSizeX) - fp.SizeX() +
                        DivideByStep(areaRemainderX - fp.RestX(), cellSize[0]).first;
  const int64_t yLast = static_cast<int64_t>(gridSizeY) - fp.SizeY() +
                        DivideByStep(areaRemainderY - fp.RestY(), cellSize[1]).first;
  auto clamp32 = [](int64_t v) {
    return static_cast<int32_t>(std::max<int64_t>(INT32_MIN, std::min<int64_t>(INT32_MAX, v)));
  };
  range->xLast = clamp32(xLast);
  range->yLast = clamp32(yLast);
  return true;
}

namespace {

// First overlapping pair of a platform line and a footprint line moved by
// `shift`, both sorted and disjoint; false when they share no cell.
bool LineCollision(const GridRun* p, const GridRun* f, int64_t shift, const GridRun** platformRun,
                   const GridRun** footprintRun) {
  // Run ends are inclusive, and the run that lies wholly before the other is dropped. For platform
  // run 3-5 and footprint run 0-1, shift 1 gives 1-2 and no contact, while shift 2 gives 2-3 and
  // meets at cell 3.
  while (p && f) {
    if (static_cast<int64_t>(p->start) > static_cast<int64_t>(f->end) + shift) {
      f = f->next;
    } else if (static_cast<int64_t>(p->end) >= static_cast<int64_t>(f->start) + shift) {
      *platformRun = p;
      *footprintRun = f;
      return true;
    } else {
      p = p->next;
    }
  }
  return false;
}

}  // namespace

bool RunLinePlatform2D::FindCollision(const IRasterizedMesh& fp, int lineOffset, int shift,
                                      const GridRun** platformRun, const GridRun** footprintRun) const {
  const std::vector<GridRun*>& fpLines = fp.Runs();
  const int64_t count = static_cast<int64_t>(lines.size());
  for (size_t k = 0; k < fpLines.size(); ++k) {
    const int64_t line = static_cast<int64_t>(lineOffset) + static_cast<int64_t>(k);
    // Line numbers rise with k, so nothing after this one can be on the grid, whereas a negative
    // line may still be followed by valid ones.
    if (line >= count) break;
    if (line < 0) continue;
    if (LineCollision(lines[static_cast<size_t>(line)], fpLines[k], shift, platformRun, footprintRun)) return true;
  }
  return false;
}

// Both walks below take the footprint's lines in turn, round and round, moving
// the shift past every pair that meets, until a whole round has met nothing:
// a line is walked again only when the shift moved since its last walk, not
// every line up to the one that blocked. Each move goes exactly past one
// overlapping pair, so no free shift is skipped and the result is the nearest
// free shift in the direction of the walk.
bool RunLinePlatform2D::LowestFreeShift(const IRasterizedMesh& fp, int64_t line, int64_t shift,
                                        int64_t lastShift, int64_t* freeShift) const {
  const std::vector<GridRun*>& fpLines = fp.Runs();
  const int64_t count = static_cast<int64_t>(lines.size());
  const size_t n = fpLines.size();
  size_t clear = 0;  // lines in a row that meet nothing at the current shift
  // A footprint without lines skips the loop and gets its starting shift back.
  for (size_t k = 0; clear < n; k = k + 1 == n ? 0 : k + 1) {
    const int64_t at = line + static_cast<int64_t>(k);
    const GridRun* platformLine = at >= 0 && at < count ? lines[static_cast<size_t>(at)] : nullptr;
    const GridRun* p = nullptr;
    const GridRun* f = nullptr;
    bool moved = false;
    while (LineCollision(platformLine, fpLines[k], shift, &p, &f)) {
      // The lowest shift at which this pair no longer overlaps.
      const int64_t next = static_cast<int64_t>(p->end) - f->start + 1;
      // Fails when next exceeds lastShift: a platform run ending at 5 and a footprint run starting
      // at 0 give next = 6, too far for lastShift 5. The starting shift itself is not compared, so
      // the caller must pass one in range.
      if (next - 1 >= lastShift) return false;
      shift = next;
      moved = true;
    }
    // After a move only this line is known to be free at the new shift, so the count restarts at 1
    // and the others are walked again.
    clear = moved ? 1 : clear + 1;
  }
  *freeShift = shift;
  return true;
}

bool RunLinePlatform2D::HighestFreeShift(const IRasterizedMesh& fp, int64_t line, int64_t shift,
                                         int64_t* freeShift) const {
  const std::vector<GridRun*>& fpLines = fp.Runs();
  const int64_t count = static_cast<int64_t>(lines.size());
  const size_t n = fpLines.size();
  size_t clear = 0;
  for (size_t k = 0; clear < n; k = k + 1 == n ? 0 : k + 1) {
    const int64_t at = line + static_cast<int64_t>(k);
    const GridRun* platformLine = at >= 0 && at < count ? lines[static_cast<size_t>(at)] : nullptr;
    const GridRun* p = nullptr;
    const GridRun* f = nullptr;
    bool moved = false;
    // Every move lowers the shift, so the loop ends. A platform run starting at 10 and a footprint
    // run ending at 3 give shift 6, which puts that end at 9.
    while (LineCollision(platformLine, fpLines[k], shift, &p, &f)) {
      // The footprint run moves to end just below the platform run.
      shift = static_cast<int64_t>(p->start) - f->end - 1;
      if (shift < 0) return false;
      moved = true;
    }
    clear = moved ? 1 : clear + 1;
  }
  *freeShift = shift;
  return true;
}

bool RunLinePlatform2D::MergeFootprint(const IRasterizedMesh& fp, int x, int y, Clip* clip) {
  const int64_t w = fp.SizeX(), h = fp.SizeY();
  // The clip is in footprint cells. With x = -2, width 5 and 10 grid columns, c0 is 2 and c1 is 5,
  // so footprint columns 2-4 land on grid columns 0-2.
  const int64_t c0 = std::max<int64_t>(0, -static_cast<int64_t>(x));
  const int64_t c1 = std::min<int64_t>(static_cast<int64_t>(gridSizeX) - x, w);
  const int64_t r0 = std::max<int64_t>(0, -static_cast<int64_t>(y));
  const int64_t r1 = std::min<int64_t>(static_cast<int64_t>(gridSizeY) - y, h);
  if (c0 >= c1 || r0 >= r1) return false;
  clip->c0 = static_cast<int32_t>(c0);
  clip->c1 = static_cast<int32_t>(c1);
  clip->r0 = static_cast<int32_t>(r0);
  clip->r1 = static_cast<int32_t>(r1);
  const std::vector<GridRun*>& fpLines = fp.Runs();
  // Column lines take the footprint's columns shifted by y; row lines its rows
  // shifted by x.
  const bool columns = lineKind == kMeshKind2D_X;
  const int64_t first = columns ? c0 : r0;
  const int64_t last = columns ? c1 : r1;
  const int64_t offset = columns ? x : y;
  const int32_t shift = columns ? y : x;
  // The clip keeps offset + k inside lines. It only selects lines; the runs are handed over
  // untrimmed along their length.
  for (int64_t k = first; k < last && k < static_cast<int64_t>(fpLines.size()); ++k)
    if (fpLines[static_cast<size_t>(k)]) MergeRuns(lines[static_cast<size_t>(offset + k)], fpLines[k], shift);
  return true;
}

void RunLinePlatform2D::GrowMaxExtents(const IRasterizedMesh& fp, int x, int y, const Clip& clip, int32_t* maxX,
                                       int32_t* maxY) {
  // The comparison is strict, so an item that merely reaches the current edge leaves the remainder
  // of the earlier one in place.
  if (maxX && x + clip.c1 > *maxX) {
    *maxX = x + clip.c1;
    extentRemainderX = fp.RestX();
  }
  if (maxY && y + clip.r1 > *maxY) {
    *maxY = y + clip.r1;
    extentRemainderY = fp.RestY();
  }
}

void RunLinePlatform2D::Centroid(const IRasterizedMesh& fp, bool round, int64_t* cx, int64_t* cy) {
  const int64_t n = fp.CellCount();
  if (n <= 0) {
    *cx = *cy = 0;
    return;
  }
  if (round) {
    *cx = static_cast<int64_t>(std::llround(static_cast<double>(fp.SumX()) / static_cast<double>(n)));
    *cy = static_cast<int64_t>(std::llround(static_cast<double>(fp.SumY()) / static_cast<double>(n)));
  } else {
    *cx = fp.SumX() / n;
    *cy = fp.SumY() / n;
  }
}

bool RunLinePlatform2D::RateFirstObject(const IRasterizedMesh& fp, int64_t cx, int64_t cy,
                                        PlacementScore* best) const {
  // An uncomputed limit of -1 with a positive factor gives a negative product, which the next line
  // turns into tolerance 0, as it does NaN.
  double t = std::trunc(static_cast<double>(limit) * limitFactor);
  if (!(t >= 0) || t > 2147483647.0) t = 0;
  const int64_t tolerance = static_cast<int64_t>(t);
  const std::vector<GridRun*>& fpLines = fp.Runs();
  const int w = fp.SizeX();
  int64_t sum = 0;
  for (int k = 0; k < w; ++k) {
    const GridRun* first = static_cast<size_t>(k) < fpLines.size() ? fpLines[k] : nullptr;
    // An empty column costs the full height. Two columns starting at row 0 and an empty one of
    // height 4 sum to -1 - 1 + 4 = 2.
    sum += first ? static_cast<int64_t>(first->start) - 1 : fp.SizeY();
  }
  const int64_t d2 = cx * cx + cy * cy;
  const int64_t b = static_cast<int32_t>(best->Primary());
  // With b = 10 and tolerance 3, a sum of 6 wins outright, while 8 to 12 need a smaller squared
  // distance. At tolerance 0 only a smaller sum wins.
  const bool accept = sum < b - tolerance ||
                      (std::llabs(sum - b) < tolerance && static_cast<uint64_t>(d2) < best->Upper());
  if (!accept) return false;
  // The cast to 32 bits stops the sign of a negative sum from filling the distance half of the
  // key.
  best->key = static_cast<uint64_t>(static_cast<uint32_t>(sum)) | (static_cast<uint64_t>(d2) << 32);
  best->SetRatedFlag(1);
  return true;
}

}  // namespace printing
