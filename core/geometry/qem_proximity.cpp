// Proximity mode of CSimplifier: pairs of vertices closer than a distance
// that share no face (found cell by cell in a uniform grid), plus the pairs of
// each vertex with the other corners of its faces. These pairs go onto the heap
// only, never into vertex pair lists, so collapses do not re-price them.
#include <algorithm>
#include <cmath>

#include "core/geometry/qem_simplifier.h"

namespace core {
namespace QEM {

namespace {
// Caps the grid at 128 * 128 * 128 = 2097152 cells, however small the requested cell size is.
constexpr int32_t kMaxCellsPerAxis = 128;
}  // namespace

// Lays the grid over the box and files the owner's vertices into it, dead ones included; the pair
// search and Purge sort those out later.
void CVertexGrid::Build(const BoundingBox& b, CSimplifier* o, double size) {
  cells.clear();
  cellSize = size;
  box = b;
  owner = o;
  nx = ny = nz = 0;
  const _Vector3<double> extent = b.max - b.min;
  // The doubling loop below ends only because of these checks: an infinite extent or a cell size
  // of zero would stay above the limit for ever.
  const bool usable = std::isfinite(size) && size > 0 && b.IsValid() &&
                      std::isfinite(extent.x) && std::isfinite(extent.y) &&
                      std::isfinite(extent.z);
  if (usable) {
    for (;;) {
      const double cx_ = std::ceil(extent.x / cellSize), cy_ = std::ceil(extent.y / cellSize),
                   cz_ = std::ceil(extent.z / cellSize);
      if (cx_ > kMaxCellsPerAxis || cy_ > kMaxCellsPerAxis || cz_ > kMaxCellsPerAxis) {
        // An extent of 1000 with size 1 would need 1000 cells, so the size doubles to 8, which
        // needs 125. One size serves all three axes, so cells stay cubes.
        cellSize *= 2;
        continue;
      }
      // A flat box still gets one layer of cells, so flat meshes pair too.
      nx = std::max(1, static_cast<int32_t>(cx_));
      ny = std::max(1, static_cast<int32_t>(cy_));
      nz = std::max(1, static_cast<int32_t>(cz_));
      break;
    }
    cells.assign(static_cast<std::size_t>(nx) * ny * nz, {});
  }
  if (owner) {
    for (const CVertex& v : owner->vertices) Insert(v);
  }
  // Set also when no cells were made; NextCell then returns null at once.
  built = true;
}

void CVertexGrid::Insert(const CVertex& v) {
  if (!(cellSize > 0) || cells.empty()) return;
  // Clamps to the grid: with 10 cells of size 1, a point on the upper face has floor 10 and goes
  // into cell 9. The comparison is made in double before the cast, so a far point cannot overflow
  // int32.
  auto cellOf = [this](double p, double lo, int32_t n) {
    const double f = std::floor((p - lo) / cellSize);
    if (!(f > 0)) return 0;  // also NaN
    return f >= n - 1 ? n - 1 : static_cast<int32_t>(f);
  };
  const int32_t ix = cellOf(v.position.x, box.min.x, nx);
  const int32_t iy = cellOf(v.position.y, box.min.y, ny);
  const int32_t iz = cellOf(v.position.z, box.min.z, nz);
  cells[CellIndex(ix, iy, iz)].push_back(v.index);
  largestIndex = std::max(largestIndex, v.index);
}

// Hands out cells one by one with z running fastest. The position is kept in the grid between
// calls, and null marks the end.
const std::vector<int32_t>* CVertexGrid::NextCell() {
  if (cells.empty() || cx >= nx) return nullptr;
  const std::vector<int32_t>* cell = &cells[CellIndex(cx, cy, cz)];
  if (++cz >= nz) {
    cz = 0;
    if (++cy >= ny) {
      cy = 0;
      ++cx;
    }
  }
  return cell;
}

const std::vector<int32_t>* CVertexGrid::Cell(int32_t x, int32_t y, int32_t z) const {
  if (x < 0 || y < 0 || z < 0 || x >= nx || y >= ny || z >= nz || cells.empty()) return nullptr;
  return &cells[CellIndex(x, y, z)];
}

void CVertexGrid::Purge() {
  if (!owner) return;
  const auto& vs = owner->vertices;
  for (auto& cell : cells) {
    cell.erase(std::remove_if(cell.begin(), cell.end(),
                              [&vs](int32_t i) {
                                return i < 0 || static_cast<std::size_t>(i) >= vs.size() ||
                                       !vs[i].alive;
                              }),
               cell.end());
  }
}

void CSimplifier::BuildProximityPairs(double distance, double costBound) {
  if (!grid.IsBuilt()) {
    const BoundingBox box = source ? source->GetBoundingBox() : BoundingBox();
    grid.Build(box, this, 10.0 * distance);
  }
  const double d2 = distance * distance;
  while (const std::vector<int32_t>* cell = grid.NextCell()) {
    for (int32_t ri : *cell) {
      const CVertex& r = vertices[ri];
      if (!r.alive || r.fixed) continue;
      for (int32_t pi : *cell) {
        const CVertex& p = vertices[pi];
        if (!p.alive || p.fixed || p.index == r.index) continue;
        bool shareFace = false;
        for (const CFace* f : r.faces) {
          // Only live faces count, so two vertices whose common face has been removed may still
          // pair up.
          if (!f->alive) continue;
          if (std::find(p.faces.begin(), p.faces.end(), f) != p.faces.end()) {
            shareFace = true;
            break;
          }
        }
        if (shareFace) continue;
        // The distance must be strictly below the limit, and the negated form also rejects NaN.
        if (!((r.position - p.position).SquaredLength() < d2)) continue;
        auto pair = std::allocate_shared<CPair>(PairAllocator<CPair>(&pairPool), r.index, p.index);
        pair->Evaluate(vertices);
        // Pairs costing more than the bound, or with a NaN cost, are dropped here and freed.
        if (pair->cost <= costBound) PushPair(std::move(pair));
      }
      // Runs for each live, unfixed vertex, even one without a near partner, and applies no
      // distance limit.
      AddFacePairs(r, costBound);
    }
  }
}

void CSimplifier::AddFacePairs(const CVertex& r, double costBound) {
  for (const CFace* f : r.faces) {
    if (!f->alive) continue;
    for (int32_t c : f->corners) {
      // The address comparison recognises r's own corner, so r must be a reference into vertices
      // and not a copy.
      if (c < 0 || &vertices[c] == &r || vertices[c].fixed) continue;
      auto pair = std::allocate_shared<CPair>(PairAllocator<CPair>(&pairPool), r.index, c);
      pair->Evaluate(vertices);
      if (pair->cost <= costBound) PushPair(std::move(pair));
    }
  }
}

}  // namespace QEM
}  // namespace core
