/*
 * Turns a sign grid, held as sorted 64-bit keys with one record per edge, into an indexed triangle
 * mesh. Build fixes the order: edge keys are indexed by (x, y) column, cells are gathered and
 * given vertices, then each edge looks up its four cells and writes two triangles. The column
 * index stores only offsets, so a lookup must be given the same key vector that the index was
 * built from. The parallel loops need no locks because each iteration writes only its own slots.
 */
#include "core/ldni/sign_grid_mesher.h"

#include <algorithm>
#include <limits>

#include "core/mesh.h"
#include "core/parallel.h"

namespace core {

namespace {

// Each vertex or quad costs a dozen short column searches, so a parallel loop
// pays off from a few thousand on.
constexpr std::size_t kSerialBelow = 4096;

}  // namespace

// Keys must already ascend. A key holds y in bits 48 to 63 and x in bits 32 to 47, so the keys of
// one column are adjacent and form the range start_[c] up to start_[c + 1], with equal ends for an
// empty column. Offsets are 32-bit, so the caller must bound the key count first.
void SignColumnIndex::Build(const std::vector<std::uint64_t>& keys) {
  width_ = height_ = 0;
  start_.assign(1, 0);
  if (keys.empty()) return;
  // Keys ascend by y first: the last one has the largest y.
  height_ = static_cast<std::uint32_t>(keys.back() >> 48) + 1;
  std::uint32_t maxX = 0;
  for (std::uint64_t k : keys) maxX = std::max(maxX, static_cast<std::uint32_t>((k >> 32) & 0xFFFFu));
  width_ = maxX + 1;
  const std::size_t columns = static_cast<std::size_t>(width_) * height_;
  start_.resize(columns + 1);
  ParallelFor(columns + 1, 4096, [&](std::size_t begin, std::size_t end) {
    for (std::size_t c = begin; c < end; ++c) {
      // Smallest possible key of column c: with width 3, c = 7 gives y = 2, x = 1. The slot past
      // the last column takes the key count instead, which gives the last column its end.
      const std::uint64_t first = c == columns ? std::numeric_limits<std::uint64_t>::max()
                                                : ((static_cast<std::uint64_t>(c / width_) << 48) |
                                                   (static_cast<std::uint64_t>(c % width_) << 32));
      start_[c] = c == columns ? static_cast<std::uint32_t>(keys.size())
                               : static_cast<std::uint32_t>(std::lower_bound(keys.begin(), keys.end(), first) -
                                                            keys.begin());
    }
  });
}

std::int64_t SignColumnIndex::Find(const std::vector<std::uint64_t>& keys, std::uint64_t key) const {
  const auto y = static_cast<std::uint32_t>(key >> 48), x = static_cast<std::uint32_t>((key >> 32) & 0xFFFFu);
  // Columns outside the box have no start_ entry. After Build on an empty list width_ is 0, so
  // each lookup ends here.
  if (x >= width_ || y >= height_) return -1;
  const std::size_t c = static_cast<std::size_t>(y) * width_ + x;
  const auto begin = keys.begin() + start_[c], end = keys.begin() + start_[c + 1];
  const auto it = std::lower_bound(begin, end, key);
  return it != end && *it == key ? it - keys.begin() : -1;
}

// Takes plain grid coordinates, which begin at -1 and are stored one higher in the keys. Anything
// outside yields an empty range, so callers can probe past the border freely.
std::pair<std::uint32_t, std::uint32_t> SignColumnIndex::Column(int x, int y) const {
  const auto bx = static_cast<std::uint32_t>(x + 1), by = static_cast<std::uint32_t>(y + 1);
  if (x < -1 || y < -1 || bx >= width_ || by >= height_) return {0, 0};
  const std::size_t c = static_cast<std::size_t>(by) * width_ + bx;
  return {start_[c], start_[c + 1]};
}

// Forms V S^-1 U^T from the SVD. With tolerance 1e-6, singular values 4, 2, 0 become 0.25, 0.5, 0,
// so unconstrained directions add nothing to a solution.
Eigen::MatrixXd PseudoInverse(const Eigen::MatrixXd& m, double tolerance) {
  Eigen::JacobiSVD<Eigen::MatrixXd> svd(m, Eigen::ComputeThinU | Eigen::ComputeThinV);
  Eigen::VectorXd inv = svd.singularValues();
  for (Eigen::Index i = 0; i < inv.size(); ++i) inv[i] = inv[i] > tolerance ? 1.0 / inv[i] : 0.0;
  return svd.matrixV() * inv.asDiagonal() * svd.matrixU().transpose();
}

Vector3d SolveQef(const double (&a)[6], const Vector3d& b) {
  Eigen::MatrixXd m(3, 3);
  m << a[0], a[1], a[2], a[1], a[3], a[4], a[2], a[4], a[5];
  const Eigen::Vector3d x = PseudoInverse(m, 1e-6) * Eigen::Vector3d(b.x, b.y, b.z);
  return Vector3d(x[0], x[1], x[2]);
}

bool SignGridMesher::Build(Mesh& mesh) {
  mesh_ = &mesh;
  mesh.Clear();
  // The map is converted once; grid_ then points at the member, so a later Build on this object
  // reuses it.
  if (!grid_) {
    SignGridFromMap(edgeMap_ ? *edgeMap_ : SignEdgeMap(), converted_);
    grid_ = &converted_;
  }
  // Each edge yields six indices, so at most 357913941 edges pass.
  if (grid_->keys.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max() / 6)) return false;
  edgeIndex_.Build(grid_->keys);
  const bool built = CreateVertices();
  if (built) CreateFaces();
  // CreateFaces still needs the keys, so they go last; the swap also releases their capacity,
  // which clear() would keep.
  std::vector<std::uint64_t>().swap(cellKeys_);
  if (!built) mesh.Clear();
  return built;
}

// The cells are the four around every edge. A cell in column (x, y) comes
// from edges in columns x-1..x, y-1..y only, so each row of cells is gathered
// from two rows of edges, in key order, without a global sort.
bool SignGridMesher::CreateVertices() {
  const std::vector<std::uint64_t>& edges = grid_->keys;
  cellKeys_.clear();
  if (edges.empty()) return true;
  const int width = edgeIndex_.Width() + 1, height = edgeIndex_.Height() + 1;  // cell columns reach one further
  std::vector<std::vector<std::uint64_t>> rows(static_cast<std::size_t>(height + 1));
  ParallelFor(rows.size(), 1, [&](std::size_t begin, std::size_t end) {
    std::vector<std::uint64_t> column;
    for (std::size_t row = begin; row < end; ++row) {
      const int y = static_cast<int>(row) - 1;
      std::vector<std::uint64_t>& out = rows[row];
      for (int x = -1; x < width; ++x) {
        column.clear();
        for (int ey = y - 1; ey <= y; ++ey) {
          for (int ex = x - 1; ex <= x; ++ex) {
            const auto [first, last] = edgeIndex_.Column(ex, ey);
            for (std::uint32_t i = first; i < last; ++i) {
              VoxelPos around[4];
              SignGridPos(edges[i]).GetVoxelsAroundEdge(around);
              for (const VoxelPos& c : around) {
                // An edge also lists cells of other columns. Those are skipped here and picked up
                // when their own column is visited, so no two rows hold the same cell.
                if (c.x == x && c.y == y) column.push_back(SignGridKey(c));
              }
            }
          }
        }
        // A cell turns up once for each sign edge it touches. After sorting and dropping repeats,
        // x ascends within a row and y across rows, so plain concatenation gives the sorted list
        // that cellIndex_ requires.
        std::sort(column.begin(), column.end());
        column.erase(std::unique(column.begin(), column.end()), column.end());
        out.insert(out.end(), column.begin(), column.end());
      }
    }
  }, 2);
  // Prefix sums place the rows: sizes 2, 0, 3 give starts 0, 2, 2, 5.
  std::vector<std::size_t> rowStart(rows.size() + 1, 0);
  for (std::size_t r = 0; r < rows.size(); ++r) rowStart[r + 1] = rowStart[r] + rows[r].size();
  cellKeys_.resize(rowStart.back());
  ParallelFor(rows.size(), 1, [&](std::size_t begin, std::size_t end) {
    for (std::size_t r = begin; r < end; ++r) {
      std::copy(rows[r].begin(), rows[r].end(), cellKeys_.begin() + static_cast<std::ptrdiff_t>(rowStart[r]));
      std::vector<std::uint64_t>().swap(rows[r]);
    }
  }, 2);
  (void)height;
  // Must precede cellIndex_.Build, whose offsets are 32-bit, and the faces, which store signed
  // 32-bit vertex indices.
  if (cellKeys_.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) return false;
  cellIndex_.Build(cellKeys_);
  std::vector<Vector3d>& vertices = mesh_->GetVertices();
  vertices.resize(cellKeys_.size());
  ParallelFor(cellKeys_.size(), 1024, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) vertices[i] = ComputeVertex(SignGridPos(cellKeys_[i]));
  }, kSerialBelow);
  mesh_->InvalidateTopology();
  mesh_->UpdateBoundingBox(true);
  return true;
}

// Mode 1 takes the cell centre, mode 3 the point that best fits the tangent planes at the
// crossings, and other modes the mean crossing. For mode 3, a is the upper triangle of the summed
// n n^T and b the sum of n (n . p).
Vector3d SignGridMesher::ComputeVertex(const VoxelPos& cell) const {
  const int mode = params_->vertexMode;
  if (mode == 1) return sampler_->VoxelCenterPoint(cell);
  VoxelPos around[12];
  cell.GetEdgeAroundVoxel(around);
  double a[6] = {0, 0, 0, 0, 0, 0};
  Vector3d b(0, 0, 0), sum(0, 0, 0);
  int count = 0;
  for (const VoxelPos& edge : around) {
    const std::int64_t at = edgeIndex_.Find(grid_->keys, SignGridKey(edge));
    if (at < 0) continue;
    const SignEdge& e = grid_->edges[static_cast<std::size_t>(at)];
    const Vector3d& p = e.point;
    const Vector3d& n = e.normal;
    a[0] += n.x * n.x;
    a[1] += n.x * n.y;
    a[2] += n.x * n.z;
    a[3] += n.y * n.y;
    a[4] += n.y * n.z;
    a[5] += n.z * n.z;
    const double d = n.x * p.x + n.y * p.y + n.z * p.z;
    b += n * d;
    sum += p;
    ++count;
  }
  if (count == 0) return sampler_->VoxelCenterPoint(cell);
  const Vector3d mass = sum * (1.0 / count);
  if (mode != 3) return mass;
  const Vector3d x = SolveQef(a, b);
  const Vector3d lo = sampler_->VoxelMinPoint(cell);
  const Vector3d& v = sampler_->VoxelSize();
  // A solution outside the cell, or a NaN, falls back to the mean. Three crossings at z = 5 with
  // normal (0, 0, 1) give b = (0, 0, 15) and x = (0, 0, 5), so a cell away from the z axis uses
  // the mean.
  for (int c = 0; c < 3; ++c) {
    if (!(x[c] >= lo[c] && x[c] <= lo[c] + v[c])) return mass;
  }
  return x;
}

void SignGridMesher::CreateFaces() {
  const std::vector<std::uint64_t>& edges = grid_->keys;
  std::vector<std::int32_t>& faces = mesh_->GetFaces();
  faces.resize(edges.size() * 6);
  ParallelFor(edges.size(), 1024, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      VoxelPos around[4];
      SignGridPos(edges[i]).GetVoxelsAroundEdge(around);
      // Every cell around an edge is in the cell list, which was made from them.
      std::int32_t index[4];
      for (int k = 0; k < 4; ++k) index[k] = static_cast<std::int32_t>(cellIndex_.Find(cellKeys_, SignGridKey(around[k])));
      const bool flag = grid_->edges[i].flag != 0;
      std::int32_t* out = &faces[i * 6];
      // Both triangles share the diagonal 0-2. With the flag they are (0, 1, 2) and (0, 2, 3),
      // without it (0, 3, 2) and (0, 2, 1), which reverses the winding.
      out[0] = index[0];
      out[1] = flag ? index[1] : index[3];
      out[2] = index[2];
      out[3] = index[0];
      out[4] = index[2];
      out[5] = flag ? index[3] : index[1];
    }
  }, kSerialBelow);
  mesh_->GetFaceNormals().clear();
  mesh_->InvalidateTopology();
}

}  // namespace core
