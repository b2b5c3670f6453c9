/*
 * Turns the runs of an LDNI into the grid edges where solid meets empty, each with a crossing
 * point, a normal and a side flag. Without the faceless mode, FindByColumns reads the pixels in
 * parallel and writes sorted arrays, which Find can unpack into hash containers. In faceless mode
 * Find sweeps the layers instead: ProcessLayer marks run boundaries in a 2D grid and records
 * edges, then NextLayer moves on. The sweep keeps its state in members, so one finder must not
 * serve two calls at once.
 */
#include "ldni/sign_grid_finder.h"

#include <algorithm>
#include <limits>

#include <utility>

#include "core/base/logger.h"
#include "core/base/parallel.h"
#include "core/base/singleton.h"
#include "core/mesh/mesh.h"

namespace core {

namespace {

// The normal is (0, 0, defaultZ) unless the face index falls within the normals. hasFace tests for
// -1 alone, so without a mesh a run with face 7 gets the default normal and still counts as having
// a face.
LdniLayerEvent MakeEvent(int x, int y, int face, const std::vector<Vector3d>& normals, float defaultZ) {
  LdniLayerEvent e;
  e.x = static_cast<std::int16_t>(x);
  e.y = static_cast<std::int16_t>(y);
  if (face >= 0 && static_cast<std::size_t>(face) < normals.size()) {
    const Vector3d& n = normals[static_cast<std::size_t>(face)];
    e.normal[0] = static_cast<float>(n.x);
    e.normal[1] = static_cast<float>(n.y);
    e.normal[2] = static_cast<float>(n.z);
  } else {
    e.normal[2] = defaultZ;
  }
  e.hasFace = face != -1 ? 1 : 0;
  return e;
}

template <typename Container>
void EmptyContainer(Container& c) {
  if (c.capacity() >= 128) {
    Container().swap(c);
  } else {
    c.clear();
  }
}

}  // namespace

// Run [2, 5] adds one event to starts_[2] and one to ends_[5]. Events hold x and y in 16 bits, so
// the grid check in Find has to come first.
void LdniLayerEvents::Build() {
  const int layers = std::max(0, ldni_->sizeZ);
  starts_.assign(static_cast<std::size_t>(layers), {});
  ends_.assign(static_cast<std::size_t>(layers), {});
  static const std::vector<Vector3d> kNoNormals;
  const std::vector<Vector3d>& normals = mesh_ ? mesh_->GetFaceNormals() : kNoNormals;
  for (int y = 0; y < ldni_->sizeY; ++y) {
    for (int x = 0; x < ldni_->sizeX; ++x) {
      const std::size_t pixel = static_cast<std::size_t>(x) + static_cast<std::size_t>(y) * ldni_->sizeX;
      if (pixel >= ldni_->elements.size()) continue;
      for (const LDNI::RangeElement* r = ldni_->elements[pixel]; r; r = r->next) {
        // Runs outside the layer range have no boundary on this grid.
        if (r->start >= 0 && r->start < layers) {
          starts_[static_cast<std::size_t>(r->start)].push_back(MakeEvent(x, y, r->faceIn, normals, -1.f));
        }
        if (r->end >= 0 && r->end < layers) {
          ends_[static_cast<std::size_t>(r->end)].push_back(MakeEvent(x, y, r->faceOut, normals, 1.f));
        }
      }
    }
  }
  firstStart_ = lastEnd_ = baseLayer_ = 0;
  for (int z = 0; z < layers; ++z) {
    if (!starts_[static_cast<std::size_t>(z)].empty()) {
      firstStart_ = z;
      break;
    }
  }
  for (int z = layers - 1; z >= 0; --z) {
    if (!ends_[static_cast<std::size_t>(z)].empty()) {
      lastEnd_ = z;
      break;
    }
  }
  if (layers > 0) {
    const long long threshold = (static_cast<long long>(ldni_->sizeX) * ldni_->sizeY) / 10;
    // Follows the layers that reach the threshold and stops at the first that does not beat the
    // best. With 100 x 50 pixels the threshold is 500: counts of 600, 800, 300, 700 pass over the
    // 300, stop at the 700 and leave the layer of the 800 as base.
    long long best = -1;
    bool stopped = false;
    for (int z = 0; z < layers; ++z) {
      const long long count = static_cast<long long>(starts_[static_cast<std::size_t>(z)].size());
      if (count < threshold) continue;
      if (best >= count) {
        stopped = true;
        break;
      }
      baseLayer_ = z;
      best = count;
    }
    // Changes the result only when no layer reached the threshold: the layer with the most starts
    // is taken, the lowest on a tie.
    if (!stopped) {
      std::size_t most = 0;
      baseLayer_ = 0;
      for (int z = 0; z < layers; ++z) {
        if (starts_[static_cast<std::size_t>(z)].size() > most) {
          most = starts_[static_cast<std::size_t>(z)].size();
          baseLayer_ = z;
        }
      }
    }
  }
}

SignGridFinder::SignGridFinder(const LDNI* ldni, const Mesh* mesh, const LdniModelSampler* sampler)
    : events_(ldni, mesh), ldni_(ldni), mesh_(mesh), sampler_(sampler) {
  sizeX_ = std::max(0, ldni->sizeX);
  sizeY_ = std::max(0, ldni->sizeY);
  // The padding lets lateral edges read beside border pixels: Cell(-1, y) for x = 0, Cell(sizeX_,
  // y) for the last x. No event marks these cells, so they stay kOutside.
  stride_ = sizeX_ + 2 * kPad;
  rows_ = sizeY_ + 2 * kPad;
}

NoneMeshSignGridFinder::NoneMeshSignGridFinder(const LDNI* ldni, const Mesh* mesh, const LdniModelSampler* sampler)
    : SignGridFinder(ldni, mesh, sampler) {
  facelessMode_ = 1;
  downward_ = 1;
  lowered_ = 0;
}

bool SignGridFinder::CheckGrid() const {
  if (ldni_->sizeZ <= 0) return false;
  if (ldni_->sizeX > VoxelPos::kMaxGridExtent || ldni_->sizeY > VoxelPos::kMaxGridExtent ||
      ldni_->sizeZ > VoxelPos::kMaxGridExtent) {
    Singleton<Logger>::Instance().Logf("SignGridFinder::Find: grid %d x %d x %d exceeds %d voxels", ldni_->sizeX,
                                       ldni_->sizeY, ldni_->sizeZ, VoxelPos::kMaxGridExtent);
    return false;
  }
  return true;
}

void SignGridFromMap(const SignEdgeMap& edges, SignGrid& grid) {
  // Sorts pointers into the map, which must not change until the copy below is done. Keys are
  // unique, so the hash order does not show in the result.
  std::vector<std::pair<std::uint64_t, const SignEdge*>> sorted;
  sorted.reserve(edges.size());
  for (const auto& [pos, edge] : edges) sorted.emplace_back(SignGridKey(pos), &edge);
  {
    ParallelSort(sorted.begin(), sorted.end(),
                 [](const auto& a, const auto& b) { return a.first < b.first; });
  }
  grid.keys.resize(sorted.size());
  grid.edges.resize(sorted.size());
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    grid.keys[i] = sorted[i].first;
    grid.edges[i] = SignGridEdge::From(*sorted[i].second);
  }
}

bool SignGridFinder::Find(SignGrid& grid) {
  grid.Clear();
  if (!facelessMode_) return FindByColumns(grid);
  SignCellSet cells;
  SignEdgeMap edges;
  if (!Find(cells, edges)) return false;
  SignGridFromMap(edges, grid);
  return true;
}

bool SignGridFinder::Find(SignCellSet& cells, SignEdgeMap& edges) {
  static const std::vector<LdniLayerEvent> kNoEvents;
  EmptyContainer(cells);
  EmptyContainer(edges);
  cells_ = &cells;
  edges_ = &edges;
  previousSecond_ = &kNoEvents;
  if (!facelessMode_) {
    SignGrid grid;
    if (!FindByColumns(grid)) return false;
    edges.reserve(grid.keys.size());
    for (std::size_t i = 0; i < grid.keys.size(); ++i) {
      const VoxelPos key = SignGridPos(grid.keys[i]);
      edges.try_emplace(key, grid.edges[i].ToSignEdge());
      VoxelPos around[4];
      key.GetVoxelsAroundEdge(around);
      for (const VoxelPos& c : around) cells.insert(c);
    }
    return true;
  }
  if (!CheckGrid()) return false;
  // The layer sweep reads the run boundaries by layer; the column path does not.
  if (!eventsBuilt_) {
    events_.Build();
    eventsBuilt_ = true;
  }
  // A clean state for every call.
  grid_.assign(static_cast<std::size_t>(stride_) * static_cast<std::size_t>(rows_), kOutside);
  previousProducers_.clear();
  currentProducers_.clear();
  stepEdges_.clear();
  if (facelessMode_) lowered_ = 0;

  const int first = events_.FirstStartLayer();
  const int last = events_.LastEndLayer();
  if (downward_) {
    // NextLayer moves z_. Without runs, first and last are both 0 and the single pass finds empty
    // lists.
    for (z_ = last; z_ >= first;) {
      ProcessLayer();
      NextLayer();
    }
  } else {
    for (z_ = first; z_ <= last;) {
      ProcessLayer();
      NextLayer();
    }
  }
  return true;
}

namespace {

// One run of a pixel clipped to the grid's layers; touching runs merged.
struct ColumnRun {
  std::int32_t start = 0, end = 0;
  std::int32_t faceIn = -1, faceOut = -1;
};

// Relies on the list being in ascending order of start. Runs [2, 5] and [6, 9] come out as [2, 9]
// with the first faceIn and the second faceOut; a run inside the open one adds nothing. A run [-3,
// 4] is cut to [0, 4] and keeps its faceIn.
template <typename Emit>
void ForEachColumnRun(const LDNI::RangeElement* head, int layers, Emit&& emit) {
  bool open = false;
  ColumnRun current;
  for (const LDNI::RangeElement* r = head; r; r = r->next) {
    const int a = std::max(r->start, 0), b = std::min(r->end, layers - 1);
    if (a > b) continue;
    if (open && a <= current.end + 1) {
      if (b > current.end) {
        current.end = b;
        current.faceOut = r->faceOut;
      }
      continue;
    }
    if (open) emit(current);
    current = ColumnRun{a, b, r->faceIn, r->faceOut};
    open = true;
  }
  if (open) emit(current);
}

struct KeyedEdge {
  std::uint64_t key;
  SignGridEdge edge;
};

}  // namespace

// The sign of a voxel edge depends only on the two voxels it joins, so every
// pixel and pixel pair is read on its own: vertical edges at the ends of a
// pixel's runs, lateral edges wherever exactly one of two neighbouring pixels
// is solid. Rows are independent and their outputs, concatenated in row
// order, are already in key order.
bool SignGridFinder::FindByColumns(SignGrid& grid) {
  if (!CheckGrid()) return false;
  const int sx = sizeX_, sy = sizeY_, layers = ldni_->sizeZ;
  const std::size_t pixels = static_cast<std::size_t>(sx) * static_cast<std::size_t>(sy);
  if (ldni_->elements.size() < pixels) return false;

  // Clipped, merged runs of every pixel in one array.
  std::vector<std::uint32_t> runStart(pixels + 1, 0);
  // Counts go one slot up so that the sums below give offsets: 2, 0, 3 becomes 0, 2, 2, 5, and
  // pixel 2 owns runs 2 to 4. The second pass can then fill in parallel, each pixel in its own
  // part.
  ParallelFor(pixels, 4096, [&](std::size_t begin, std::size_t end) {
    for (std::size_t p = begin; p < end; ++p) {
      std::uint32_t n = 0;
      ForEachColumnRun(ldni_->elements[p], layers, [&](const ColumnRun&) { ++n; });
      runStart[p + 1] = n;
    }
  });
  for (std::size_t p = 0; p < pixels; ++p) runStart[p + 1] += runStart[p];
  std::vector<ColumnRun> runs(runStart[pixels]);
  ParallelFor(pixels, 4096, [&](std::size_t begin, std::size_t end) {
    for (std::size_t p = begin; p < end; ++p) {
      std::uint32_t at = runStart[p];
      ForEachColumnRun(ldni_->elements[p], layers, [&](const ColumnRun& r) { runs[at++] = r; });
    }
  });
  struct Span {
    const ColumnRun* begin = nullptr;
    const ColumnRun* end = nullptr;
  };
  // A pixel outside the grid reads as one without runs, so border pixels get their outer walls
  // with no special case.
  auto pixelRuns = [&](int x, int y) {
    if (x < 0 || y < 0 || x >= sx || y >= sy) return Span{};
    const std::size_t p = static_cast<std::size_t>(x) + static_cast<std::size_t>(y) * static_cast<std::size_t>(sx);
    return Span{runs.data() + runStart[p], runs.data() + runStart[p + 1]};
  };

  static const std::vector<Vector3d> kNoNormals;
  const std::vector<Vector3d>& normals = mesh_ ? mesh_->GetFaceNormals() : kNoNormals;
  auto runNormal = [&](int face, float defaultZ) {
    // Through float, as the run events store it.
    if (face >= 0 && static_cast<std::size_t>(face) < normals.size()) {
      const Vector3d& n = normals[static_cast<std::size_t>(face)];
      return Vector3d(static_cast<float>(n.x), static_cast<float>(n.y), static_cast<float>(n.z));
    }
    return Vector3d(0.0, 0.0, defaultZ);
  };

  // Layers where exactly one of two pixels is solid; `lowerSolid` is true
  // where the pixel on the lower-coordinate side is the solid one.
  auto differences = [](Span lower, Span upper, auto&& emit) {
    constexpr int kNone = std::numeric_limits<int>::max();
    const ColumnRun *a = lower.begin, *b = upper.begin;
    if (a == lower.end && b == upper.end) return;
    int z = std::min(a != lower.end ? a->start : kNone, b != upper.end ? b->start : kNone);
    // Walks both lists from one change to the next; inA and inB hold for the layers from z up to
    // next. With lower [2, 5] and upper [4, 8], layers 2 and 3 are emitted with true, 4 and 5 are
    // skipped as both are solid, and 6 to 8 are emitted with false.
    while (a != lower.end || b != upper.end) {
      const bool inA = a != lower.end && a->start <= z;
      const bool inB = b != upper.end && b->start <= z;
      const int nextA = a == lower.end ? kNone : (inA ? a->end + 1 : a->start);
      const int nextB = b == upper.end ? kNone : (inB ? b->end + 1 : b->start);
      const int next = std::min(nextA, nextB);
      if (inA != inB) {
        for (int k = z; k < next; ++k) emit(k, inA);
      }
      z = next;
      // After merging, the runs of a pixel are at least one empty layer apart, so moving on by a
      // single run is enough.
      if (a != lower.end && a->end < z) ++a;
      if (b != upper.end && b->end < z) ++b;
    }
  };

  // Every edge of one column (x, y), in key order within the column: the
  // vertical ones of pixel (x, y) and the lateral ones towards x - 1 and y - 1.
  auto columnEdges = [&](int x, int y, auto&& add) {
    const Span own = pixelRuns(x, y);
    for (const ColumnRun* r = own.begin; r != own.end; ++r) {
      // An edge at z joins layers z - 1 and z, so run [2, 5] gives edges at 2 and 6. Because
      // touching runs were merged, a column does not yield the same vertical key twice.
      add(r->start, 3, runNormal(r->faceIn, -1.f), 0);
      add(r->end + 1, 3, runNormal(r->faceOut, 1.f), 1);
    }
    if (y < sy) {
      differences(pixelRuns(x - 1, y), own, [&](int z, bool lowerSolid) {
        add(z, 1, Vector3d(lowerSolid ? 1.0 : -1.0, 0, 0), lowerSolid ? 1 : 0);
      });
    }
    if (x < sx) {
      differences(pixelRuns(x, y - 1), own, [&](int z, bool lowerSolid) {
        add(z, 2, Vector3d(0, lowerSolid ? 1.0 : -1.0, 0), lowerSolid ? 1 : 0);
      });
    }
  };

  // Counted first, so the arrays are allocated once and each row writes its
  // own part of them.
  const std::size_t rows = static_cast<std::size_t>(sy) + 1;
  // There is one row more than the pixels have, and the loops also run to x = sx: walls on the far
  // sides of the last pixels are keyed at y = sy and x = sx.
  std::vector<std::size_t> rowStart(rows + 1, 0);
  ParallelFor(rows, 1, [&](std::size_t begin, std::size_t end) {
    for (std::size_t row = begin; row < end; ++row) {
      std::size_t n = 0;
      for (int x = 0; x <= sx; ++x) columnEdges(x, static_cast<int>(row), [&](int, int, const Vector3d&, std::uint8_t) { ++n; });
      rowStart[row + 1] = n;
    }
  }, 2);
  for (std::size_t r = 0; r < rows; ++r) rowStart[r + 1] += rowStart[r];
  grid.keys.resize(rowStart.back());
  grid.edges.resize(rowStart.back());
  ParallelFor(rows, 1, [&](std::size_t begin, std::size_t end) {
    std::vector<KeyedEdge> column;
    for (std::size_t row = begin; row < end; ++row) {
      const int y = static_cast<int>(row);
      std::size_t at = rowStart[row];
      for (int x = 0; x <= sx; ++x) {
        column.clear();
        columnEdges(x, y, [&](int z, int axis, const Vector3d& normal, std::uint8_t flag) {
          const VoxelPos pos(x, y, z, axis);
          column.push_back(
              KeyedEdge{SignGridKey(pos), SignGridEdge::From(SignEdge{sampler_->EdgeIntersectPoint(pos), normal, flag})});
        });
        // Vertical edges come first, then those towards x - 1, then y - 1; sorting puts them in
        // order of z and axis. As x rises along the row, the whole row ends up in key order.
        std::sort(column.begin(), column.end(), [](const KeyedEdge& a, const KeyedEdge& b) { return a.key < b.key; });
        for (const KeyedEdge& e : column) {
          grid.keys[at] = e.key;
          grid.edges[at] = e.edge;
          ++at;
        }
      }
    }
  }, 2);
  return true;
}

// Entering runs are marked before the lateral edges are read and leaving runs are unmarked after,
// so grid_ shows this layer in between. A run one layer thick, which enters and leaves in the same
// step, still gets its walls.
void SignGridFinder::ProcessLayer() {
  stepEdges_.clear();
  const std::vector<LdniLayerEvent>& starts = events_.Starts(z_);
  const std::vector<LdniLayerEvent>& ends = events_.Ends(z_);
  const std::vector<LdniLayerEvent>& first = downward_ ? ends : starts;
  const std::vector<LdniLayerEvent>& second = downward_ ? starts : ends;
  MarkLayerEvents(first, true);
  if (downward_) {
    AddRunEndEdges(first);
  } else {
    AddRunStartEdges(first);
  }
  // Walls are looked for in three places: at pixels whose runs enter here, at those that had a
  // wall one step ago, and at those whose runs left in the last step.
  AddLateralEdges(first);
  AddLateralEdges(previousProducers_);
  AddLateralEdges(*previousSecond_);
  MarkLayerEvents(second, false);
  if (downward_) {
    AddRunStartEdges(second);
  } else {
    AddRunEndEdges(second);
  }
  previousSecond_ = &second;
}

void SignGridFinder::MarkLayerEvents(const std::vector<LdniLayerEvent>& events, bool entering) {
  for (const LdniLayerEvent& e : events) Cell(e.x, e.y) = entering ? kInside : kOutside;
}

// Bit 16 in kOutsideBelowFacelessStart marks pixels left through a boundary without a face; in
// faceless mode AddLateralEdges needs that bit to accept a wall.
void NoneMeshSignGridFinder::MarkLayerEvents(const std::vector<LdniLayerEvent>& events, bool entering) {
  for (const LdniLayerEvent& e : events) {
    Cell(e.x, e.y) = entering ? kInside : (e.hasFace ? kOutside : kOutsideBelowFacelessStart);
  }
}

void SignGridFinder::AddRunStartEdges(const std::vector<LdniLayerEvent>& events) {
  for (const LdniLayerEvent& e : events) {
    // In faceless mode a boundary with a source face adds no vertical edge, although it still
    // marks the grid.
    if (facelessMode_ && e.hasFace) continue;
    const VoxelPos key(e.x, e.y, z_, 3);
    AddSignEdge(key, sampler_->EdgeIntersectPoint(key), Vector3d(e.normal[0], e.normal[1], e.normal[2]), 0);
  }
}

void SignGridFinder::AddRunEndEdges(const std::vector<LdniLayerEvent>& events) {
  for (const LdniLayerEvent& e : events) {
    if (facelessMode_ && e.hasFace) continue;
    // A run ending in layer 5 has its boundary between layers 5 and 6 and is keyed at 6.
    const VoxelPos key(e.x, e.y, z_ + 1, 3);
    AddSignEdge(key, sampler_->EdgeIntersectPoint(key), Vector3d(e.normal[0], e.normal[1], e.normal[2]), 1);
  }
}

void NoneMeshSignGridFinder::AddRunStartEdges(const std::vector<LdniLayerEvent>& events) {
  SignGridFinder::AddRunStartEdges(events);
}

void NoneMeshSignGridFinder::AddRunEndEdges(const std::vector<LdniLayerEvent>& events) {
  SignGridFinder::AddRunEndEdges(events);
}

void SignGridFinder::AddLateralEdges(const std::vector<LdniLayerEvent>& events) {
  for (const LdniLayerEvent& e : events) {
    const VoxelPos candidates[4] = {VoxelPos(e.x, e.y, z_, 1), VoxelPos(e.x + 1, e.y, z_, 1),
                                    VoxelPos(e.x, e.y, z_, 2), VoxelPos(e.x, e.y + 1, z_, 2)};
    bool recorded = false;
    for (const VoxelPos& edge : candidates) {
      // A wall can be reached from both of its pixels; the second visit stops here.
      if (edges_->contains(edge)) continue;
      const int ex = edge.x, ey = edge.y;
      const std::uint8_t m = edge.axis == 1 ? Cell(ex - 1, ey) : Cell(ex, ey - 1);
      const std::uint8_t o = Cell(ex, ey);
      std::uint8_t t;
      // Outside is 1 and inside 2, so o & ~m gives 1 when the solid is on the lower side, 2 when
      // it is on the upper, and 0 when both agree. The faceless test also wants bit 16 in one of
      // them: m = 2, o = 17 gives 17 & ~2 & 15 = 1, while m = 2, o = 1 gives 0.
      if (facelessMode_) {
        t = ((m | o) < 16) ? 0 : static_cast<std::uint8_t>(o & ~m & 15);
      } else {
        t = static_cast<std::uint8_t>(o & ~m);
      }
      if (t == 0) continue;
      const double sign = t == 1 ? 1.0 : -1.0;
      const Vector3d normal = edge.axis == 1 ? Vector3d(sign, 0, 0) : Vector3d(0, sign, 0);
      AddSignEdge(edge, sampler_->EdgeIntersectPoint(edge), normal, t == 1 ? 1 : 0);
      recorded = true;
    }
    // Events that found a wall are tried again in the next layer, where it may go on; others are
    // dropped.
    if (recorded) currentProducers_.push_back(e);
  }
}

void SignGridFinder::AddSignEdge(const VoxelPos& key, const Vector3d& point, const Vector3d& normal,
                                 std::uint8_t flag) {
  stepEdges_.push_back(key);
  // A key met again keeps its first crossing, though stepEdges_ lists it once more.
  edges_->try_emplace(key, SignEdge{point, normal, flag});
  VoxelPos around[4];
  key.GetVoxelsAroundEdge(around);
  for (const VoxelPos& c : around) cells_->insert(c);
}

void SignGridFinder::NextLayer() {
  previousProducers_.swap(currentProducers_);
  currentProducers_.clear();
  currentProducers_.reserve(previousProducers_.size());
  z_ += downward_ ? -1 : 1;
}

void NoneMeshSignGridFinder::NextLayer() {
  // This tests the layer just processed, so the base call that moves z_ has to come last.
  if (z_ <= events_.BaseLayer() && !stepEdges_.empty()) {
    lowered_ = 1;
    // Each crossing recorded in this step moves down once, even when its key
    // was recorded twice.
    std::sort(stepEdges_.begin(), stepEdges_.end(),
              [](const VoxelPos& a, const VoxelPos& b) { return a.Key() < b.Key(); });
    stepEdges_.erase(std::unique(stepEdges_.begin(), stepEdges_.end()), stepEdges_.end());
    const double half = sampler_->VoxelSize().z / 2;
    // Only the stored point moves, by 0.1 for voxels 0.2 high; the key and the cells around it
    // stay.
    for (const VoxelPos& key : stepEdges_) edges_->at(key).point.z -= half;
  }
  SignGridFinder::NextLayer();
}

}  // namespace core
