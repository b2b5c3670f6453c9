/*
 * Grows a voxel solid stored as runs of layers per pixel by placing a sphere on its surface voxels
 * and merging them all. Run checks the limits, sizes the target, scans the source for surface
 * voxels and hands them to a dispatcher, whose order of use is Init, any number of Dispatch calls,
 * then Finish. One dispatcher merges each sphere into the target's linked lists at once; the other
 * only collects centres and does the work in Finish, in bands of rows with a private run pool
 * each. Both take their columns from a stencil that holds one reduced list per neighbour mask.
 */
#include "ldni/sphere_union.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include "core/base/logger.h"
#include "core/mesh/mesh.h"
#include "core/base/singleton.h"
#include "core/base/parallel.h"

namespace core {

namespace {

// Neighbour offset of each mask bit and whether a column of equal height is
// kept (true) or left to that neighbour (false). Of two voxels sharing a
// column of equal height exactly one writes it, except for the (1, -1)/(-1, 1)
// pair, where both do.
constexpr bool kKeepTies[8] = {true, true, true, true, false, true, false, false};

// sizeZ must be at least 1, since std::clamp needs an upper bound not below the lower one. Callers
// first drop intervals that miss the grid, which would otherwise be pressed onto its first or last
// layer.
std::int16_t ClampLayer(int z, int sizeZ) { return static_cast<std::int16_t>(std::clamp(z, 0, sizeZ - 1)); }

}  // namespace

// A negative radius counts by its magnitude. Unusable input returns before valid is set to true,
// and SphereUnion::Run refuses a stencil that is not valid.
SphereStencil::SphereStencil(const Vector3d& voxelSize, double radius) {
  const double r = std::fabs(radius);
  if (!std::isfinite(r)) return;
  for (int c = 0; c < 3; ++c) {
    if (!std::isfinite(voxelSize[c]) || !(voxelSize[c] > 0.0)) return;
    // Tested on the double, before the casts below, so the truncated radii cannot exceed
    // kMaxRadiusCells or overflow.
    if (r / voxelSize[c] >= kMaxRadiusCells + 1.0) return;
  }
  // Truncation loses no column: radius 1.0 at voxel size 0.3 gives 3, and a column 4 voxels away
  // would lie 1.2 from the axis.
  rx = static_cast<std::int32_t>(r / voxelSize.x);
  ry = static_cast<std::int32_t>(r / voxelSize.y);
  rz = static_cast<std::int32_t>(r / voxelSize.z);
  valid = true;

  // Height grid with a ring of zero cells, so neighbour reads one step outside
  // the footprint stay inside it.
  const int width = 2 * rx + 3;
  const int height = 2 * ry + 3;
  std::vector<std::int16_t> grid(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0);
  auto at = [&](int dx, int dy) -> std::int16_t& {
    return grid[static_cast<std::size_t>(dy + ry + 1) * width + static_cast<std::size_t>(dx + rx + 1)];
  };
  std::vector<StencilColumn> all;
  const double r2 = r * r;
  for (int dy = -ry; dy <= ry; ++dy) {
    for (int dx = -rx; dx <= rx; ++dx) {
      const double e = (dx * voxelSize.x) * (dx * voxelSize.x) + (dy * voxelSize.y) * (dy * voxelSize.y);
      if (e > r2) continue;
      // Half the sphere's height over this column, rounded to whole layers. With radius 1.0 and
      // voxel size 0.3 on all axes, the centre gives 3.33 + 0.5, so 3, and dx = 3 gives 1.45 +
      // 0.5, so 1. The column then covers layers z - h to z + h.
      const double hf = std::sqrt(r2 - e) / voxelSize.z + 0.5;
      const auto h = static_cast<std::int16_t>(std::min(hf, 32767.0));
      // Kept columns have h of at least 1, so the zeros in the grid stand for no column and can
      // never displace one in the comparison below.
      if (h <= 0) continue;
      all.push_back({static_cast<std::int16_t>(dx), static_cast<std::int16_t>(dy), h});
      at(dx, dy) = h;
    }
  }
  // List m serves a centre whose neighbours in the bits of m are centres too. It leaves out
  // columns that such a neighbour covers at the same pixel; list 0 is the whole sphere.
  for (int m = 0; m < 256; ++m) {
    std::vector<StencilColumn>& list = lists[static_cast<std::size_t>(m)];
    for (const StencilColumn& c : all) {
      bool keep = true;
      for (int b = 0; b < 8 && keep; ++b) {
        if (!(m & (1 << b))) continue;
        const std::int16_t own = at(c.dx, c.dy);
        // The neighbour's column over the same pixel, seen from its own centre. For a neighbour at
        // offset (1, 0), column dx = 2 is its dx = 1, which is at least as high, while dx = -2 is
        // its dx = -3, which is no higher.
        const std::int16_t other = at(c.dx - kVoxelNeighbourDx[b], c.dy - kVoxelNeighbourDy[b]);
        keep = kKeepTies[b] ? !(own < other) : !(own <= other);
      }
      if (keep) list.push_back(c);
    }
  }
}

// Keeps the list ascending with at least one free layer between runs, so touching runs are joined
// too. Adding 3..7 to 0..2, 5..6, 9..9 extends the first run to 0..7, frees 5..6 and stops at 9,
// leaving 0..7 and 9..9. Expects start <= end.
void UnionSphereRun(LDNI::RangeElement*& head, std::int16_t start, std::int16_t end) {
  using Run = LDNI::RangeElement;
  // Skip the runs that end more than one layer below the new interval.
  Run** slot = &head;
  while (*slot && (*slot)->end < start - 1) slot = &(*slot)->next;
  Run* current = *slot;
  // The next run begins beyond a free layer, so the new one goes in front of it; through slot this
  // works for the list head as well.
  if (!current || current->start > end + 1) {
    Run* r = Run::Create(start, end);
    r->next = current;
    *slot = r;
    return;
  }
  current->start = std::min<std::int32_t>(current->start, start);
  current->end = std::max<std::int32_t>(current->end, end);
  // The extended run may now reach later ones. They are absorbed until one starts beyond a free
  // layer.
  while (Run* n = current->next) {
    if (n->start > current->end + 1) break;
    current->end = std::max(current->end, n->end);
    current->next = n->next;
    Run::Free(n);
  }
}

void SphereTask::WriteColumn(const StencilColumn& column) {
  const int px = x + column.dx;
  const int py = y + column.dy;
  if (px < 0 || px >= sizeX || py < 0 || py >= sizeY) return;
  const int a = z - column.h;
  const int b = z + column.h;
  // Must precede the clamping: z = -5 with h = 2 ends at layer -3, and clamping alone would mark
  // layer 0.
  if (b < 0 || a > sizeZ - 1) return;
  UnionSphereRun((*elements)[static_cast<std::size_t>(px) + static_cast<std::size_t>(py) * sizeX],
                 ClampLayer(a, sizeZ), ClampLayer(b, sizeZ));
}

// Below a few thousand columns the fork and join of a parallel loop costs
// more than writing the sphere on the calling thread (measured on crowns
// hollowed at 0.05 mm: 2,800-column spheres ran 1.6 times slower in parallel).
constexpr std::size_t kParallelSphereColumns = 4096;

void SphereTask::Do() {
  if (columns->size() >= kParallelSphereColumns && GetMaxParallelism() > 1) {
    DoParallel();
  } else {
    DoSerial();
  }
}

void SphereTask::DoSerial() {
  for (const StencilColumn& c : *columns) WriteColumn(c);
}

// The caller holds the parallelism limit for the whole sphere set (one
// global control per sphere costs more than the sphere itself); chunks of 256
// columns keep the scheduling cost below the work.
void SphereTask::DoParallel() {
  // Chunks need no locks on the lists, because the columns of one stencil list have distinct (dx,
  // dy) and so write to distinct pixels.
  ParallelForInScope(columns->size(), 256, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) WriteColumn((*columns)[i]);
  });
}

// Prepares the pool for sizeY rows, of which the first is grid row firstRow. Runs link by index
// instead of pointer, so growing nodes_ keeps the links intact. For 100 x 8 pixels, 2 runs per
// pixel and 5000 columns the capacity is 5000 + 1 + 1600 = 6601 nodes; it is a starting size, as
// Reserve can enlarge it.
void SphereRunPool::Init(int sizeX, int sizeY, int sizeZ, int runsPerPixel, int columns, int firstRow) {
  sizeX_ = std::max(0, sizeX);
  sizeY_ = std::max(0, sizeY);
  sizeZ_ = std::max(0, sizeZ);
  firstRow_ = firstRow;
  const std::int64_t pixels = static_cast<std::int64_t>(sizeX_) * sizeY_;
  const std::int64_t wanted = static_cast<std::int64_t>(std::max(0, columns)) + 1 +
                              pixels * std::min(std::max(0, runsPerPixel), sizeZ_);
  const std::int64_t capacity = std::min<std::int64_t>(wanted, std::numeric_limits<std::int32_t>::max());
  // A reused pool keeps old nodes here. That does no harm, since Insert assigns a node in full
  // before linking it.
  nodes_.resize(static_cast<std::size_t>(capacity));
  heads_.assign(static_cast<std::size_t>(pixels), kEmpty);
  // Index 0 means no next run, so node 0 is never handed out.
  count_ = 1;
}

// Grows to at least double the size, which keeps repeated growth cheap, but not past what a 32-bit
// index can address. On false the pool is unchanged.
bool SphereRunPool::Reserve(std::int64_t needed) {
  const std::int64_t limit = std::numeric_limits<std::int32_t>::max();
  if (needed <= FreeRoom()) return true;
  if (count_ + needed > limit) return false;
  const std::int64_t grown = std::min(limit, std::max(count_ + needed, static_cast<std::int64_t>(nodes_.size()) * 2));
  nodes_.resize(static_cast<std::size_t>(grown));
  return true;
}

bool SphereRunPool::Insert(PackedVoxel voxel, const std::vector<std::uint64_t>& columns) {
  return Insert(voxel, columns.data(), columns.data() + columns.size());
}

bool SphereRunPool::Insert(PackedVoxel voxel, const std::uint64_t* begin, const std::uint64_t* end) {
  if (begin == end) return true;
  // A column takes at most one new node, so this covers the whole loop. Growing inside the loop
  // would move nodes_ and leave n dangling.
  if (!Reserve(static_cast<std::int64_t>(end - begin))) return false;
  // y becomes relative to the pool's first row; columns that then fall outside its rows are
  // skipped below.
  const int x = PackedVoxelX(voxel), y = PackedVoxelY(voxel) - firstRow_, z = PackedVoxelZ(voxel);
  for (const std::uint64_t* column = begin; column != end; ++column) {
    const std::uint64_t packed = *column;
    // The cast to 16 bits restores the sign: an offset of -3 is stored as 0xFFFD.
    const int px = x + static_cast<std::int16_t>(packed & 0xFFFFu);
    const int py = y + static_cast<std::int16_t>((packed >> 16) & 0xFFFFu);
    const int h = static_cast<std::int16_t>((packed >> 32) & 0xFFFFu);
    if (px < 0 || px >= sizeX_ || py < 0 || py >= sizeY_) continue;
    const int lo = z - h, hi = z + h;
    if (hi < 0 || lo > sizeZ_ - 1) continue;
    const std::int16_t a = ClampLayer(lo, sizeZ_), b = ClampLayer(hi, sizeZ_);

    // The lowest run of a pixel lives in heads_, so most unions touch one
    // node next to the previous column's.
    Node* n = &heads_[static_cast<std::size_t>(px) + static_cast<std::size_t>(py) * sizeX_];
    // start > end marks a pixel without runs.
    if (n->start > n->end) {
      *n = Node{a, b, 0};
      continue;
    }
    while (n->end < a - 1 && n->next) n = &nodes_[static_cast<std::size_t>(n->next)];
    // The walk stopped for want of a next run, so n is the last one and the new run goes behind
    // it.
    if (n->end < a - 1) {
      const auto index = static_cast<std::int32_t>(count_++);
      nodes_[static_cast<std::size_t>(index)] = Node{a, b, 0};
      n->next = index;
      continue;
    }
    // The old run moves to a new node and the new one takes its place, so no link to the previous
    // node is needed. Adding 3..5 to a head of 10..12 leaves 3..5 in the head, pointing to 10..12.
    if (n->start > b + 1) {
      const auto index = static_cast<std::int32_t>(count_++);
      nodes_[static_cast<std::size_t>(index)] = *n;
      *n = Node{a, b, index};
      continue;
    }
    n->start = std::min(n->start, a);
    n->end = std::max(n->end, b);
    // Swallowed nodes are unlinked and not reused.
    while (n->next) {
      const Node& next = nodes_[static_cast<std::size_t>(n->next)];
      if (next.start > n->end + 1) break;
      n->end = std::max(n->end, next.end);
      n->next = next.next;
    }
  }
  return true;
}

// Meant for a pool that starts at grid row 0: the target gets the pool's own height, yet
// WriteRowsInto still shifts by firstRow_.
void SphereRunPool::WriteTo(LDNI& target) const {
  target.SetSize(sizeX_, sizeY_, sizeZ_);
  WriteRowsInto(target);
}

// Overwrites the list heads of the pool's rows instead of merging, so those pixels must be empty
// beforehand. Other rows stay untouched, which lets bands write to one target at the same time.
void SphereRunPool::WriteRowsInto(LDNI& target) const {
  const std::size_t offset = static_cast<std::size_t>(firstRow_) * static_cast<std::size_t>(sizeX_);
  for (std::size_t pixel = 0; pixel < heads_.size(); ++pixel) {
    LDNI::RangeElement** tail = &target.elements[offset + pixel];
    if (heads_[pixel].start > heads_[pixel].end) continue;
    for (const Node* n = &heads_[pixel]; n; n = n->next ? &nodes_[static_cast<std::size_t>(n->next)] : nullptr) {
      *tail = LDNI::RangeElement::Create(std::clamp<int>(n->start, 0, sizeZ_ - 1), std::clamp<int>(n->end, 0, sizeZ_ - 1));
      tail = &(*tail)->next;
    }
  }
}

// Swapping with empty vectors gives the memory back, which clear would not. Init has to run before
// the next Insert, since the pixel heads are gone.
void SphereRunPool::Release() {
  std::vector<Node>().swap(nodes_);
  std::vector<Node>().swap(heads_);
  count_ = 1;
}

void TaskDispatcher::Init(LDNI* target, const SphereStencil* stencil) {
  target_ = target;
  stencil_ = stencil;
}

// Spheres are written one after another, since two of them can meet in the same pixel; only the
// columns within a sphere may run in parallel.
void TaskDispatcherNorm::Dispatch(const std::vector<PackedVoxel>& voxels) {
  ParallelScope scope;
  for (PackedVoxel v : voxels) {
    SphereTask task;
    task.x = static_cast<std::int16_t>(PackedVoxelX(v));
    task.y = static_cast<std::int16_t>(PackedVoxelY(v));
    task.z = static_cast<std::int16_t>(PackedVoxelZ(v));
    // The reduced list is enough only if the neighbours named in the mask get their spheres too.
    task.columns = &stencil_->lists[PackedVoxelMask(v)];
    task.elements = &target_->elements;
    task.sizeX = target_->sizeX;
    task.sizeY = target_->sizeY;
    task.sizeZ = target_->sizeZ;
    task.Do();
  }
}

// Sorts each list by dy and packs a column into 64 bits, so that Finish can pick the rows that
// fall into a band as one contiguous range.
void TaskDispatcherIspc::Init(LDNI* target, const SphereStencil* stencil) {
  TaskDispatcher::Init(target, stencil);
  const int ry = stencil->ry;
  for (std::size_t m = 0; m < 256; ++m) {
    std::vector<StencilColumn> sorted = stencil->lists[m];
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const StencilColumn& a, const StencilColumn& b) { return a.dy < b.dy; });
    std::vector<std::uint64_t>& packed = packedLists_[m];
    std::vector<std::uint32_t>& rows = rowStart_[m];
    packed.clear();
    packed.reserve(sorted.size());
    rows.assign(static_cast<std::size_t>(2 * ry + 2), 0);
    for (const StencilColumn& c : sorted) {
      // The step through uint16_t matters: widening a negative dx directly would set all higher
      // bits and spoil dy and h.
      packed.push_back(static_cast<std::uint64_t>(static_cast<std::uint16_t>(c.dx)) |
                       (static_cast<std::uint64_t>(static_cast<std::uint16_t>(c.dy)) << 16) |
                       (static_cast<std::uint64_t>(static_cast<std::uint16_t>(c.h)) << 32));
      ++rows[static_cast<std::size_t>(c.dy + ry + 1)];
    }
    // Turns counts into starts, so row dy spans rows[dy + ry] to rows[dy + ry + 1]. With ry = 1
    // and 1, 3, 1 columns the entries are 0, 1, 4, 5.
    for (std::size_t i = 1; i < rows.size(); ++i) rows[i] += rows[i - 1];
  }
  centres_.clear();
}

void TaskDispatcherIspc::Dispatch(const std::vector<PackedVoxel>& voxels) {
  centres_.insert(centres_.end(), voxels.begin(), voxels.end());
}

// Draws all collected centres and forgets them. False means that a pool ran out of indices and the
// target lacks some columns.
bool TaskDispatcherIspc::Finish() {
  LDNI& target = *target_;
  const int sizeX = target.sizeX, sizeY = target.sizeY, sizeZ = target.sizeZ;
  target.SetSize(sizeX, sizeY, sizeZ);
  // Also keeps a grid without rows from reaching the division by bandRows, which would be 0.
  if (centres_.empty() || sizeY <= 0) {
    std::vector<PackedVoxel>().swap(centres_);
    return true;
  }
  const int ry = stencil_->ry;
  // Centres by row (y may lie in the pads' range only up to the grid).
  std::vector<std::uint32_t> rowFirst(static_cast<std::size_t>(sizeY) + 1, 0);
  for (PackedVoxel v : centres_) {
    // Only the bucket is clamped. The voxel keeps its real y, from which the band loop works out
    // the rows it reaches.
    const int y = std::clamp(PackedVoxelY(v), 0, sizeY - 1);
    ++rowFirst[static_cast<std::size_t>(y) + 1];
  }
  for (std::size_t i = 1; i < rowFirst.size(); ++i) rowFirst[i] += rowFirst[i - 1];
  std::vector<PackedVoxel> byRow(centres_.size());
  {
    // Running write positions, separate from rowFirst because the bands still need the starts.
    std::vector<std::uint32_t> at(rowFirst.begin(), rowFirst.end() - 1);
    for (PackedVoxel v : centres_) {
      const int y = std::clamp(PackedVoxelY(v), 0, sizeY - 1);
      byRow[at[static_cast<std::size_t>(y)]++] = v;
    }
  }
  std::vector<PackedVoxel>().swap(centres_);

  // Bands of a few rows, several per thread so that uneven bands balance.
  const int threads = std::max(1, GetMaxParallelism());
  // At 800 rows and 8 threads a band has 25 rows, giving 32 bands; at 10 rows it has 8, giving 2.
  const int bandRows = std::max(std::min(8, sizeY), sizeY / (4 * threads));
  const int bands = (sizeY + bandRows - 1) / bandRows;
  const int averageColumns = static_cast<int>(packedLists_[0].size() / static_cast<std::size_t>(2 * ry + 1));
  // One char per band, because threads set entries concurrently and std::vector<bool> would pack
  // several into one byte.
  std::vector<char> failed(static_cast<std::size_t>(bands), 0);
  ParallelFor(static_cast<std::size_t>(bands), 1, [&](std::size_t begin, std::size_t end) {
    SphereRunPool pool;
    for (std::size_t band = begin; band < end; ++band) {
      const int y0 = static_cast<int>(band) * bandRows, y1 = std::min(sizeY, y0 + bandRows);
      pool.Init(sizeX, y1 - y0, sizeZ, 2, averageColumns * (y1 - y0), y0);
      // Centres within ry rows of the band reach it.
      const int c0 = std::max(0, y0 - ry), c1 = std::min(sizeY, y1 + ry);
      for (std::uint32_t i = rowFirst[static_cast<std::size_t>(c0)]; i < rowFirst[static_cast<std::size_t>(c1)]; ++i) {
        const PackedVoxel v = byRow[i];
        const int y = PackedVoxelY(v);
        const std::size_t m = PackedVoxelMask(v);
        // The part of the sphere inside the band. With ry = 5, band rows 8..15 and a centre at y =
        // 6, dy runs from 2 to 5 and covers rows 8..11.
        const int dyLo = std::max(-ry, y0 - y), dyHi = std::min(ry, y1 - 1 - y);
        // Occurs for centres outside the grid that were filed under an edge row.
        if (dyLo > dyHi) continue;
        const std::vector<std::uint64_t>& list = packedLists_[m];
        const std::vector<std::uint32_t>& rows = rowStart_[m];
        const std::uint64_t* first = list.data() + rows[static_cast<std::size_t>(dyLo + ry)];
        const std::uint64_t* last = list.data() + rows[static_cast<std::size_t>(dyHi + ry + 1)];
        if (!pool.Insert(v, first, last)) failed[band] = 1;
      }
      pool.WriteRowsInto(target);
    }
  }, 2);
  return std::find(failed.begin(), failed.end(), 1) == failed.end();
}

// Keeps the source pointer, so the source must outlive this object. The bottom is padded only with
// both enlarge flags set, while the top follows enlargeXY alone.
SphereUnion::SphereUnion(const LDNI* source, const LDNIOffsetParams& params)
    : source_(source),
      stencil_(params.voxelSize, params.distance),
      stencilRadius_(params.distance),
      voxelSize_(params.voxelSize),
      mode_(params.mode),
      marginX_(params.extraX),
      marginY_(params.extraY),
      padX_(params.enlargeXY),
      padY_(params.enlargeXY),
      padZTop_(params.enlargeXY),
      padZBottom_(params.enlargeXY && params.enlargeZ) {}

// Source voxel 0 moves to voxel XPad() of the target, and the origin moves back by as much, so the
// solid keeps its place. With a pad of 3, voxel size 0.5 and origin 10, the new origin is 8.5 and
// voxel 3 lies at 10 again. The top pad only adds layers and shifts nothing.
void SphereUnion::PrepareTarget(LDNI& target) const {
  target.SetSize(source_->sizeX + 2 * XPad(), source_->sizeY + 2 * YPad(),
                 source_->sizeZ + ZBottomPad() + ZTopPad());
  target.SetOffset(source_->offsetX - XPad(), source_->offsetY - YPad(), source_->offsetZ - ZBottomPad());
  target.origin[0] = source_->origin[0] - XPad() * voxelSize_.x;
  target.origin[1] = source_->origin[1] - YPad() * voxelSize_.y;
  target.origin[2] = source_->origin[2] - ZBottomPad() * voxelSize_.z;
}

// With allAtOnce the surface voxels are gathered into one set and the filter is not called;
// otherwise each batch from the scanner passes through the filter, which may change or shorten it.
// On a false result after the size checks the target is already resized and may be partly filled.
template <typename Filter>
bool SphereUnion::Run(LDNI& target, bool allAtOnce, Filter&& filter) {
  // Sphere runs carry 16-bit layer bounds: the padded grid, top pad included,
  // must stay within them (the scanner checks only the pads it shifts by).
  // Checked before the target is sized, so a refused grid allocates nothing.
  if (!stencil_.valid) {
    Singleton<Logger>::Instance().Logf("SphereUnion::Gen: no sphere of radius %g at voxel size %g x %g x %g",
                                       stencilRadius_, voxelSize_.x, voxelSize_.y, voxelSize_.z);
    return false;
  }
  constexpr long long kMax = LdniSurfaceScanner::kMaxPackedExtent;
  // Summed in 64 bits, so large pads cannot overflow before the comparison.
  const long long sizeX = static_cast<long long>(source_->sizeX) + 2LL * XPad();
  const long long sizeY = static_cast<long long>(source_->sizeY) + 2LL * YPad();
  const long long sizeZ = static_cast<long long>(source_->sizeZ) + ZBottomPad() + ZTopPad();
  if (sizeX > kMax || sizeY > kMax || sizeZ > kMax) {
    Singleton<Logger>::Instance().Logf("SphereUnion::Gen: grid %lld x %lld x %lld exceeds %lld voxels", sizeX, sizeY,
                                       sizeZ, kMax);
    return false;
  }
  PrepareTarget(target);
  std::unique_ptr<TaskDispatcher> dispatcher;
  if (mode_ == 2) {
    dispatcher = std::make_unique<TaskDispatcherIspc>();
  } else {
    dispatcher = std::make_unique<TaskDispatcherNorm>();
  }
  dispatcher->Init(&target, &stencil_);
  if (allAtOnce) {
    std::vector<PackedVoxel> voxels;
    const bool scanned = CollectSurfaceVoxels(*source_, XPad(), YPad(), ZBottomPad(), voxels);
    if (scanned) dispatcher->Dispatch(voxels);
    const bool finished = dispatcher->Finish();
    return scanned && finished;
  }
  LdniSurfaceScanner scanner(source_, [&](VoxelSet& set) {
    std::vector<PackedVoxel> voxels = set.Take();
    filter(voxels);
    dispatcher->Dispatch(voxels);
  });
  const bool scanned = scanner.Scan(XPad(), YPad(), ZBottomPad());
  // Called even after a failed scan, and so kept apart from the && below, which would skip it.
  const bool finished = dispatcher->Finish();
  return scanned && finished;
}

bool SphereUnion::Gen(LDNI& target) {
  return Run(target, true, [](std::vector<PackedVoxel>&) {});
}

// Draws spheres for the first budget voxels in scan order. With a budget of 100 and batches of 60,
// the first passes whole, the second is cut to 40 and later ones are emptied, although the scan
// runs on.
bool SphereUnion::GenPart(LDNI& target, int budget, std::uint8_t maskOverride) {
  long long counter = 0;
  return Run(target, false, [&](std::vector<PackedVoxel>& voxels) {
    if (counter >= budget || voxels.empty()) {
      voxels.clear();
      return;
    }
    const long long remaining = budget - counter;
    if (remaining < static_cast<long long>(voxels.size())) voxels.resize(static_cast<std::size_t>(remaining));
    // 0 means that the voxels keep their own masks; other values replace bits 48 to 55 and so
    // choose the stencil list for every sphere.
    if (maskOverride != 0) {
      for (PackedVoxel& v : voxels) v = (v & ~(0xFFull << 48)) | (static_cast<std::uint64_t>(maskOverride) << 48);
    }
    counter += static_cast<long long>(voxels.size());
  });
}

// A vertex counts once for each listed face that uses it, so two triangles with a common edge give
// a count of 6. Face and vertex indices out of range are skipped, and with nothing left the mean
// is NaN and the count 0.
std::pair<int, double> MeanFaceVertexZ(const Mesh& mesh, const std::vector<int>& faces) {
  const auto& v = mesh.GetVertices();
  const auto& f = mesh.GetFaces();
  double sum = 0.0;
  int count = 0;
  const std::size_t faceCount = f.size() / 3;
  for (int face : faces) {
    if (face < 0 || static_cast<std::size_t>(face) >= faceCount) continue;
    for (int k = 0; k < 3; ++k) {
      const int vertex = f[static_cast<std::size_t>(face) * 3 + k];
      if (vertex < 0 || static_cast<std::size_t>(vertex) >= v.size()) continue;
      sum += v[static_cast<std::size_t>(vertex)].z;
      ++count;
    }
  }
  return {count, count ? sum / count : std::numeric_limits<double>::quiet_NaN()};
}

}  // namespace core
