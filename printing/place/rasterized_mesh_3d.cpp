#include "printing/place/rasterized_mesh_3d.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <string>
#include <unordered_set>
#include <utility>

#include "core/base/bounding_box.h"
#include "core/image/image.h"
#include "core/io/png_handler.h"
#include "ldni/byte_grid.h"
#include "ldni/ldni.h"
#include "render/rasterizer.h"

namespace printing {
namespace {

// Largest column count (sizeX * sizeY) and layer count a build allocates.
constexpr int64_t kMaxFootprintColumns = int64_t(1) << 26;

// Margin in cells for a clearance; 0 when the clearance is not positive.
bool MarginCells(double clearance, double cell, int32_t& out) {
  out = 0;
  if (!(clearance > 0)) return true;
  const double m = std::ceil(clearance / cell);
  if (!std::isfinite(m) || m > kMaxFootprintCells) return false;
  out = static_cast<int32_t>(m);
  return true;
}

bool ColumnsOverlap(const GridRun* q, const GridRun* r, int dz) {
  while (q && r) {
    const int64_t rs = int64_t(r->start) + dz, re = int64_t(r->end) + dz;
    if (re < q->start)
      r = r->next;
    else if (q->end >= rs)
      return true;
    else
      q = q->next;
  }
  return false;
}

}  // namespace

RasterizedMesh3D::~RasterizedMesh3D() { Clear(); }

void RasterizedMesh3D::Clear() {
  for (GridRun*& head : runs) FreeRunList(head);
  runs.clear();
  layerAreas.clear();
  minLayerArea = maxLayerArea = -1;
  sizeX = sizeY = sizeZ = 0;
  startX = startY = startZ = 0;
  restX = restY = restZ = 0;
  sumX = sumY = sumZ = cellCount = 0;
  sortKey = 0;
}

double RasterizedMesh3D::LayerArea(int layer) const {
  if (layer < 0 || static_cast<size_t>(layer) >= layerAreas.size()) return 0;
  return layerAreas[static_cast<size_t>(layer)];
}

double RasterizedMesh3D::MinLayerArea() const {
  if (minLayerArea < 0 && !layerAreas.empty())
    minLayerArea = *std::min_element(layerAreas.begin(), layerAreas.end());
  return minLayerArea;
}

double RasterizedMesh3D::MaxLayerArea() const {
  if (maxLayerArea < 0 && !layerAreas.empty())
    maxLayerArea = *std::max_element(layerAreas.begin(), layerAreas.end());
  return maxLayerArea;
}

void RasterizedMesh3D::SetLayerAreas(const std::vector<double>& values, int first, int count, int offset) {
  double lo = DBL_MAX, hi = -DBL_MAX;
  const int64_t limit = std::min<int64_t>(count, int64_t(sizeZ) - 2 * int64_t(offset));
  for (int64_t i = 0; i < limit; ++i) {
    const int64_t src = int64_t(first) + i, dst = int64_t(offset) + i;
    if (src < 0 || src >= static_cast<int64_t>(values.size())) break;
    if (dst < 0 || dst >= static_cast<int64_t>(layerAreas.size())) continue;
    const double v = values[static_cast<size_t>(src)];
    layerAreas[static_cast<size_t>(dst)] = v;
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
  minLayerArea = lo;
  maxLayerArea = hi;
}

bool RasterizedMesh3D::Rasterize(const core::Mesh& mesh, const core::_Matrix4<double>& transform,
                                 const double minCorner[3], const double maxCorner[3], const double cellSize[3],
                                 double spacing, double zSpacing, bool /*roundSpacing*/, const double* clipBox,
                                 bool /*fillHoles*/) {
  Clear();
  if (mesh.GetVertexCount() == 0) return false;
  for (int a = 0; a < 3; ++a)
    if (!(cellSize[a] > 0) || !std::isfinite(cellSize[a])) return false;
  int32_t m = 0, mz = 0;
  if (!MarginCells(spacing, cellSize[0], m)) return false;
  if (zSpacing > 0) {
    if (!MarginCells(zSpacing, cellSize[0], mz)) return false;
  } else {
    mz = m;
  }
  double lo[3], hi[3];
  if (!ClipCorners(minCorner, maxCorner, clipBox, lo, hi)) return false;

  core::LDNI ldni;
  {
    core::Rasterizer rasterizer;
    rasterizer.SetParallelSurfles(false);
    if (!rasterizer.EnsureInit(false, true)) return false;
    core::BoundingBox clip;
    if (clipBox) clip = core::BoundingBox(clipBox[0], clipBox[1], clipBox[2], clipBox[3], clipBox[4], clipBox[5]);
    const core::_Vector3<double> voxel(cellSize[0], cellSize[1], cellSize[2]);
    // The rasterizer takes the mesh as non-const but only reads it.
    if (!rasterizer.GenerateLDNI(const_cast<core::Mesh&>(mesh), ldni, voxel, transform, 1, 1.0, true,
                                 clipBox ? &clip : nullptr, nullptr, nullptr, 0))
      return false;
  }
  const int nx = ldni.GetSizeX(), ny = ldni.GetSizeY(), nz = ldni.GetSizeZ();
  const int ox = ldni.GetOffsetX(), oy = ldni.GetOffsetY(), oz = ldni.GetOffsetZ();
  if (nx < 0 || ny < 0 || nz < 0) return false;
  const int64_t gx = int64_t(nx) + 2 * int64_t(m), gy = int64_t(ny) + 2 * int64_t(m);
  const int64_t gz = int64_t(nz) + 2 * int64_t(mz);
  if (gx > kMaxFootprintCells || gy > kMaxFootprintCells || gz > kMaxFootprintCells ||
      gx * gy > kMaxFootprintColumns)
    return false;
  const std::vector<core::LDNI::RangeElement*>& elements = ldni.GetElements();
  if (elements.size() < static_cast<size_t>(nx) * static_cast<size_t>(ny)) return false;

  startX = ox - m;
  startY = oy - m;
  startZ = oz - mz;
  sizeX = static_cast<int32_t>(gx);
  sizeY = static_cast<int32_t>(gy);
  sizeZ = static_cast<int32_t>(gz);
  restX = (hi[0] - lo[0]) - nx * cellSize[0];
  restY = (hi[1] - lo[1]) - ny * cellSize[1];
  restZ = (hi[2] - lo[2]) - nz * cellSize[2];
  const size_t columns = static_cast<size_t>(gx * gy);
  runs.assign(columns, nullptr);
  layerAreas.assign(static_cast<size_t>(sizeZ), 0.0);
  const double cellArea = cellSize[0] * cellSize[1];

  // Solid runs per column in local layers, straight into the column lists.
  // Voxel runs of one pixel whose gap is at most mz layers are joined here (the
  // z spacing would join them anyway), and the gap layers count as solid.
  for (int i = 0; i < nx; ++i) {
    for (int j = 0; j < ny; ++j) {
      const size_t column = static_cast<size_t>(i + m) + static_cast<size_t>(gx) * static_cast<size_t>(j + m);
      GridRun* last = nullptr;
      for (const core::LDNI::RangeElement* e = elements[static_cast<size_t>(i) + static_cast<size_t>(nx) * j]; e;
           e = e->next) {
        if (e->start >= oz + nz || e->end < oz) continue;
        const int32_t s = std::max(e->start - startZ, mz);
        const int32_t en = std::min(e->end - startZ, sizeZ - mz - 1);
        if (en < s) continue;
        int32_t a = s;
        if (last && int64_t(s) - last->end - 1 <= mz) {
          if (en <= last->end) continue;
          a = last->end + 1;
          last->end = en;
        } else {
          GridRun* r = new GridRun{s, en, nullptr};
          (last ? last->next : runs[column]) = r;
          last = r;
        }
        const int64_t n = int64_t(en) - a + 1;
        for (int32_t k = a; k <= en; ++k) layerAreas[static_cast<size_t>(k)] += cellArea;
        sortKey += n;
        cellCount += n;
        sumX += int64_t(i) * n;
        sumY += int64_t(j) * n;
        sumZ += (int64_t(a) + en) * n / 2;
      }
    }
  }

  if (m > 0) GrowSideways(m);

  // Height growth: runs closer than the z spacing joined, then every run grown
  // by mz. Solid layers lie in [mz, sizeZ - mz - 1]; a grown run that no ending
  // solid closed is open to the grid's top, so ends are kept inside the grid.
  const int64_t joinGap = 2 * int64_t(mz) + 1;
  for (GridRun* head : runs) {
    for (GridRun* r = head; r; r = r->next) {
      while (r->next && int64_t(r->next->start) - r->end <= joinGap) {
        GridRun* gone = r->next;
        r->end = std::max(r->end, gone->end);
        r->next = gone->next;
        delete gone;
      }
    }
    for (GridRun* r = head; r; r = r->next) {
      r->start = std::max(0, r->start - mz);
      r->end = static_cast<int32_t>(std::min<int64_t>(int64_t(sizeZ) - 1, int64_t(r->end) + mz));
    }
  }
  return true;
}

// One sweep up the layers. A column is solid in layer k when one of its runs
// holds k. Only boundary cells (solid, next to a non-solid cell or on the grid
// edge) spawn floods, and only the boundary cells of the layer below that still
// are boundary cells, the cells that start in this layer and the solid
// neighbours of the columns that ended below it are looked at. A
// flood reaches the non-solid cells of the disc of radius m that it can walk to
// over 8-neighbours without crossing the solid; a reached cell gets a grown run
// that stays open until a layer in which solid ends and no remaining boundary
// cell reaches it any more. Marks per column: solid 0, empty 127, reached 1.
void RasterizedMesh3D::GrowSideways(int32_t m) {
  const int w = sizeX, h = sizeY;
  const size_t columns = runs.size();
  constexpr unsigned char kSolid = 0, kEmpty = 127, kReached = 1;

  std::vector<std::vector<int32_t>> starts(static_cast<size_t>(sizeZ)), ends(static_cast<size_t>(sizeZ));
  for (int x = 0; x < w; ++x)
    for (int y = 0; y < h; ++y) {
      const int32_t c = x + w * y;
      for (const GridRun* r = runs[static_cast<size_t>(c)]; r; r = r->next) {
        starts[static_cast<size_t>(r->start)].push_back(c);
        ends[static_cast<size_t>(r->end)].push_back(c);
      }
    }

  std::vector<unsigned char> mark(columns, kEmpty);
  unsigned char* markData = mark.data();
  std::vector<GridRun*> current(columns, nullptr);
  std::vector<int32_t> boundary, nextBoundary, grown;
  std::vector<unsigned char> listed(columns, 0);  // in nextBoundary
  // Flood state: cells seen by the current flood, stamped in a window around
  // its seed, and the breadth-first queue.
  const int side = 2 * m + 1;
  std::vector<uint32_t> seen(static_cast<size_t>(side) * side, 0);
  uint32_t stamp = 0;
  std::vector<std::pair<int32_t, int32_t>> queue;
  std::vector<unsigned char> held(columns, 0);  // reached by a lasting seed in this layer
  std::vector<int32_t> unheld;                    // grown cells that may end in this layer
  std::vector<uint32_t> near(columns, 0);         // within m of an unheld cell: nearStamp
  uint32_t nearStamp = 0;
  std::vector<unsigned char> window(static_cast<size_t>(side) * side);
  core::GridCellList frontierA, frontierB;
  const int64_t r2 = int64_t(m) * m;

  auto isBoundary = [&](int32_t c) { return core::IsEmptyCellNextToSolid(&markData, w, h, c % w, c / w); };
  auto reach = [&](int32_t c, int32_t k) {
    if (mark[static_cast<size_t>(c)] != kEmpty) return;
    mark[static_cast<size_t>(c)] = kReached;
    grown.push_back(c);
    GridRun*& cur = current[static_cast<size_t>(c)];
    if (cur && cur->end >= k) return;  // an open (end sizeZ) or later-ending grown run covers k
    GridRun*& link = cur ? cur->next : runs[static_cast<size_t>(c)];
    GridRun* follow = link;
    GridRun* r = new GridRun{k, follow ? follow->start - 1 : sizeZ, follow};
    link = r;
    cur = r;
  };
  // `lasting`: the seed stays solid above k, so the closing step's flood from
  // it reaches every cell this one reaches (only more cells are free by then).
  auto flood = [&](int32_t seed, int32_t k, bool lasting) {
    if (++stamp == 0) {
      std::fill(seen.begin(), seen.end(), 0);
      stamp = 1;
    }
    const int bx = seed % w, by = seed / w;
    queue.clear();
    queue.emplace_back(bx, by);
    for (size_t q = 0; q < queue.size(); ++q) {
      const int px = queue[q].first, py = queue[q].second;
      for (int dy = -1; dy <= 1; ++dy) {
        const int y = py + dy, oy = y - by;
        if (y < 0 || y >= h || oy < -m || oy > m) continue;
        for (int dx = -1; dx <= 1; ++dx) {
          const int x = px + dx, ox = x - bx;
          if ((dx == 0 && dy == 0) || x < 0 || x >= w || ox < -m || ox > m) continue;
          uint32_t& s = seen[static_cast<size_t>(ox + m) + static_cast<size_t>(side) * (oy + m)];
          if (s == stamp) continue;
          s = stamp;
          const int32_t c = x + w * y;
          if (mark[static_cast<size_t>(c)] == kSolid || int64_t(ox) * ox + int64_t(oy) * oy > r2) continue;
          reach(c, k);
          if (lasting) held[static_cast<size_t>(c)] = 1;
          queue.emplace_back(x, y);
        }
      }
    }
  };

  for (int32_t k = 0; k < sizeZ; ++k) {
    const std::vector<int32_t>& startList = starts[static_cast<size_t>(k)];
    const std::vector<int32_t>& endList = ends[static_cast<size_t>(k)];
    for (int32_t c : startList) {
      mark[static_cast<size_t>(c)] = kSolid;
      GridRun*& cur = current[static_cast<size_t>(c)];
      GridRun* r = cur ? cur->next : runs[static_cast<size_t>(c)];
      while (r->start != k) r = r->next;
      cur = r;
    }
    nextBoundary.clear();
    auto enlist = [&](int32_t c) {
      if (listed[static_cast<size_t>(c)] || !isBoundary(c)) return;
      listed[static_cast<size_t>(c)] = 1;
      nextBoundary.push_back(c);
    };
    for (int32_t c : boundary) listed[static_cast<size_t>(c)] = 0;
    for (int32_t c : boundary) enlist(c);
    for (int32_t c : startList) enlist(c);
    // Solid cells uncovered by the columns that ended in the layer below: where
    // the solid narrows upwards they border free cells now and must grow too,
    // or parts could be placed closer than the spacing around the upper part.
    if (k > 0)
      for (int32_t e : ends[static_cast<size_t>(k - 1)]) {
        const int ex = e % w, ey = e / w;
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) {
            const int x = ex + dx, y = ey + dy;
            if ((dx != 0 || dy != 0) && x >= 0 && y >= 0 && x < w && y < h) enlist(x + w * y);
          }
      }
    grown.clear();
    for (int32_t b : nextBoundary) flood(b, k, current[static_cast<size_t>(b)]->end > k);
    // The closing step below changes nothing for a grown cell that a lasting
    // seed reached: such cells are marked empty (open) at once, and the step
    // runs only when solid ends here and some other grown cell is left, from
    // the remaining boundary cells near enough to reach one of those.
    unheld.clear();
    for (int32_t c : grown)
      if (held[static_cast<size_t>(c)]) {
        held[static_cast<size_t>(c)] = 0;
        mark[static_cast<size_t>(c)] = kEmpty;
      } else {
        unheld.push_back(c);
      }
    for (int32_t c : endList) mark[static_cast<size_t>(c)] = kEmpty;
    if (endList.empty() || unheld.empty()) {
      for (int32_t c : unheld) mark[static_cast<size_t>(c)] = kEmpty;
    } else {
      // Cells a remaining boundary cell still reaches are marked empty again,
      // so their runs stay open; the others end here. A seed farther than m
      // (on either axis) from every unheld cell cannot mark one.
      if (++nearStamp == 0) {
        std::fill(near.begin(), near.end(), 0);
        nearStamp = 1;
      }
      for (int32_t c : unheld) {
        const int cx = c % w, cy = c / w;
        for (int y = std::max(0, cy - m); y <= std::min(h - 1, cy + m); ++y)
          for (int x = std::max(0, cx - m); x <= std::min(w - 1, cx + m); ++x)
            near[static_cast<size_t>(x) + static_cast<size_t>(w) * y] = nearStamp;
      }
      for (int32_t b : nextBoundary)
        if (mark[static_cast<size_t>(b)] == kSolid && near[static_cast<size_t>(b)] == nearStamp)
          core::MarkDiscAroundSolidCell(window.data(), m, markData, b % w, b / w, w, h, frontierA, frontierB);
      for (int32_t c : unheld)
        if (mark[static_cast<size_t>(c)] == kReached) {
          mark[static_cast<size_t>(c)] = kEmpty;
          current[static_cast<size_t>(c)]->end = k;
        }
    }
    boundary.swap(nextBoundary);
  }
}

bool RasterizedMesh3D::Overlaps(const IRasterizedMesh& other, int dx, int dy, int dz) const {
  const std::vector<GridRun*>& theirs = other.Runs();
  const int osx = other.SizeX(), osy = other.SizeY();
  if (theirs.size() < static_cast<size_t>(std::max(0, osx)) * static_cast<size_t>(std::max(0, osy))) return false;
  for (int j = 0; j < osy; ++j) {
    const int64_t y = int64_t(dy) + j;
    if (y < 0 || y >= sizeY) continue;
    for (int i = 0; i < osx; ++i) {
      const int64_t x = int64_t(dx) + i;
      if (x < 0 || x >= sizeX) continue;
      if (ColumnsOverlap(runs[static_cast<size_t>(x + int64_t(sizeX) * y)],
                         theirs[static_cast<size_t>(i) + static_cast<size_t>(osx) * j], dz))
        return true;
    }
  }
  return false;
}

bool CollidesWithColumns(const std::vector<GridRun*>& obstacles, int gridX, int gridY,
                         const std::vector<GridRun*>& footprint, int sx, int sy, int x, int y, int z) {
  const int i0 = std::max(0, -x), i1 = static_cast<int>(std::min<int64_t>(int64_t(gridX) - x, sx));
  const int j0 = std::max(0, -y), j1 = static_cast<int>(std::min<int64_t>(int64_t(gridY) - y, sy));
  for (int i = i0; i < i1; ++i) {
    for (int j = j0; j < j1; ++j) {
      const GridRun* p = obstacles[static_cast<size_t>(x + i) + static_cast<size_t>(gridX) * (y + j)];
      const GridRun* f = footprint[static_cast<size_t>(i) + static_cast<size_t>(sx) * j];
      while (p && f) {
        if (int64_t(p->start) > int64_t(f->end) + z)
          f = f->next;
        else if (int64_t(p->end) >= int64_t(f->start) + z)
          return true;
        else
          p = p->next;
      }
    }
  }
  return false;
}

bool EnclosureTest(const std::vector<GridRun*>& obstacles, int gridX, int gridY, int minX, int maxX, int minY,
                   int maxY, int minZ, int maxZ, const std::vector<GridRun*>& footprint, int sizeX, int sizeY,
                   int sizeZ, int startX, int startY, int startZ) {
  struct Pos {
    int32_t x, y, z;
  };
  // Positions are packed into 64 bits; the search never leaves the box grown by
  // the footprint's size plus one step, far inside 21 bits per axis for real grids.
  auto pack = [](int64_t x, int64_t y, int64_t z) {
    return (uint64_t(x & 0x1FFFFF) << 42) | (uint64_t(y & 0x1FFFFF) << 21) | uint64_t(z & 0x1FFFFF);
  };
  auto touches = [&](const Pos& p) {
    return int64_t(p.x) + sizeX >= minX && p.x < maxX && int64_t(p.y) + sizeY >= minY && p.y < maxY &&
           int64_t(p.z) + sizeZ >= minZ && p.z < maxZ;
  };
  std::unordered_set<uint64_t> visited;
  std::vector<Pos> stack;
  stack.push_back({startX, startY, startZ});
  visited.insert(pack(startX, startY, startZ));
  while (!stack.empty()) {
    const Pos p = stack.back();
    stack.pop_back();
    if (!touches(p)) return false;
    for (int offset : {-1, 1}) {
      const Pos next[3] = {{p.x + offset, p.y, p.z}, {p.x, p.y + offset, p.z}, {p.x, p.y, p.z + offset}};
      for (const Pos& n : next) {
        if (!visited.insert(pack(n.x, n.y, n.z)).second) continue;
        if (!CollidesWithColumns(obstacles, gridX, gridY, footprint, sizeX, sizeY, n.x, n.y, n.z))
          stack.push_back(n);
      }
    }
  }
  return true;
}

bool RasterizedMesh3D::IsEnclosed(const IRasterizedMesh& other) const {
  return EnclosureTest(runs, sizeX, sizeY, 0, sizeX, 0, sizeY, 0, sizeZ, other.Runs(), other.SizeX(),
                       other.SizeY(), other.SizeZ(), other.StartX() - startX, other.StartY() - startY,
                       other.StartZ() - startZ);
}

void RasterizedMesh3D::ExportDebugImage(const std::wstring& path) const {
  if (sizeX <= 0 || sizeY <= 0) return;
  core::Image image(sizeX, sizeY, 1);
  for (int32_t k = 0; k < sizeZ; ++k) {
    image.SetZero();
    for (int y = 0; y < sizeY; ++y)
      for (int x = 0; x < sizeX; ++x)
        for (const GridRun* r = runs[static_cast<size_t>(x) + static_cast<size_t>(sizeX) * y]; r; r = r->next)
          if (r->start <= k && k <= r->end) {
            *image.At(x, y) = 255;
            break;
          }
    try {
      PNGHandler().ExportImage(path + L"_" + std::to_wstring(k) + L"_.png", image);
    } catch (...) {
      // A debugging aid: an unwritable path is not worth ending the run for.
    }
  }
}

}  // namespace printing
