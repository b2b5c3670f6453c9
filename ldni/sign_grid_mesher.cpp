/*
 * Turns a sorted grid of sign-changing edges into a triangle mesh, with one vertex per cell next
 * to an edge and two triangles per edge. Build indexes the edge keys by column, then gathers the
 * cells row by row, sums the points and normals of the edges around each cell and places its
 * vertex, and last joins the four vertices around each edge. The two passes share rowFirst_ and
 * corner_: the vertex pass records which vertex each edge corner got and the face pass only reads
 * them, so it has to run second.
 */
#include "ldni/sign_grid_mesher.h"

#include <algorithm>
#include <limits>

#include "core/base/parallel.h"
#include "core/mesh/mesh.h"

namespace core {

namespace {

// A quad costs a few table reads, so a parallel loop pays off from a few
// thousand on.
constexpr std::size_t kSerialBelow = 4096;

}  // namespace

// Needs ascending keys. The top 16 bits hold y and the next 16 hold x, both stored plus one, so
// column c starts at the first key not below (c / width_, c % width_): with width_ 3, column 7 is
// stored y 2, x 1. A column without keys gets the same start as the next one and so reads as
// empty.
void SignColumnIndex::Build(const std::uint64_t* keys, std::size_t count) {
  width_ = height_ = 0;
  start_.assign(1, 0);
  if (count == 0) return;
  // Keys ascend by y first: the last one has the largest y.
  height_ = static_cast<std::uint32_t>(keys[count - 1] >> 48) + 1;
  std::uint32_t maxX = 0;
  for (std::size_t i = 0; i < count; ++i) maxX = std::max(maxX, static_cast<std::uint32_t>((keys[i] >> 32) & 0xFFFFu));
  width_ = maxX + 1;
  const std::size_t columns = static_cast<std::size_t>(width_) * height_;
  start_.resize(columns + 1);
  ParallelFor(columns + 1, 4096, [&](std::size_t begin, std::size_t end) {
    for (std::size_t c = begin; c < end; ++c) {
      const std::uint64_t first = c == columns ? std::numeric_limits<std::uint64_t>::max()
                                                : ((static_cast<std::uint64_t>(c / width_) << 48) |
                                                   (static_cast<std::uint64_t>(c % width_) << 32));
      start_[c] = c == columns ? static_cast<std::uint32_t>(count)
                               : static_cast<std::uint32_t>(std::lower_bound(keys, keys + count, first) - keys);
    }
  });
}

// Stored coordinates are one larger than real ones, hence the + 1 and the lower limit of -1. The
// last column can read start_[c + 1] because Build adds a closing entry equal to the key count.
std::pair<std::uint32_t, std::uint32_t> SignColumnIndex::Column(int x, int y) const {
  const auto bx = static_cast<std::uint32_t>(x + 1), by = static_cast<std::uint32_t>(y + 1);
  if (x < -1 || y < -1 || bx >= width_ || by >= height_) return {0, 0};
  const std::size_t c = static_cast<std::size_t>(by) * width_ + bx;
  return {start_[c], start_[c + 1]};
}

Eigen::MatrixXd PseudoInverse(const Eigen::MatrixXd& m, double tolerance) {
  Eigen::JacobiSVD<Eigen::MatrixXd> svd(m, Eigen::ComputeThinU | Eigen::ComputeThinV);
  Eigen::VectorXd inv = svd.singularValues();
  // A zero instead of a huge reciprocal keeps the result finite when the matrix lacks full rank.
  for (Eigen::Index i = 0; i < inv.size(); ++i) inv[i] = inv[i] > tolerance ? 1.0 / inv[i] : 0.0;
  return svd.matrixV() * inv.asDiagonal() * svd.matrixU().transpose();
}

// Directions the normals leave open get no component, so the result is the solution nearest the
// coordinate origin. One plane z = 5 with normal (0, 0, 1) gives A = diag(0, 0, 1), b = (0, 0, 5)
// and x = (0, 0, 5), wherever the cell lies. ComputeVertex therefore tests the result against the
// cell.
Vector3d SolveQef(const double (&a)[6], const Vector3d& b) {
  Eigen::MatrixXd m(3, 3);
  m << a[0], a[1], a[2], a[1], a[3], a[4], a[2], a[4], a[5];
  const Eigen::Vector3d x = PseudoInverse(m, 1e-6) * Eigen::Vector3d(b.x, b.y, b.z);
  return Vector3d(x[0], x[1], x[2]);
}

struct SignGridMesher::VertexSums {
  double a[6] = {0, 0, 0, 0, 0, 0};
  Vector3d b{0, 0, 0}, sum{0, 0, 0};
  int count = 0;

  // Adds the plane through p with normal n to the least-squares system: the upper triangle of n
  // n^T to a, and n (n . p) to b.
  void Add(const SignGridEdge& e) {
    const Vector3d p(e.point[0], e.point[1], e.point[2]);
    const Vector3d n(e.normal[0], e.normal[1], e.normal[2]);
    a[0] += n.x * n.x;
    a[1] += n.x * n.y;
    a[2] += n.x * n.z;
    a[3] += n.y * n.y;
    a[4] += n.y * n.z;
    a[5] += n.z * n.z;
    b += n * (n.x * p.x + n.y * p.y + n.z * p.z);
    sum += p;
    ++count;
  }
};

bool SignGridMesher::Build(Mesh& mesh) {
  mesh_ = &mesh;
  mesh.Clear();
  // grid_ stays set afterwards, so a later Build on this object uses the grid converted here.
  if (!grid_) {
    SignGridFromMap(edgeMap_ ? *edgeMap_ : SignEdgeMap(), converted_);
    grid_ = &converted_;
  }
  // Each edge yields six face indices, and their total has to fit a signed 32-bit integer.
  if (grid_->keys.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max() / 6)) return false;
  edgeIndex_.Build(grid_->keys.data(), grid_->keys.size());
  const bool built = CreateVertices();
  if (built) CreateFaces();
  decltype(corner_)().swap(corner_);
  if (!built) mesh.Clear();
  return built;
}

// The cells are the four around every edge. A cell in column (x, y) comes
// from edges in columns x-1..x, y-1..y only, so each row of cells, with the
// sums of its edges, is gathered from two rows of edges without a global sort
// or lookup. Sums run in edge key order: the same bits at every thread count.
bool SignGridMesher::CreateVertices() {
  const auto& edges = grid_->keys;
  rowFirst_.assign(1, 0);
  if (edges.empty()) return true;
  corner_.resize(edges.size() * 4);
  const int width = edgeIndex_.Width() + 1, height = edgeIndex_.Height() + 1;  // cells reach one column further
  // With a largest edge y of 9, Height() is 10, height is 11 and the rows run from -1 to 10, which
  // makes 12.
  const std::size_t rowCount = static_cast<std::size_t>(height) + 1;          // cell rows y = -1 .. height - 1
  std::vector<std::vector<Vector3d>> rows(rowCount);
  struct Incidence {
    std::uint64_t cell;
    std::uint32_t edge;
    std::uint32_t corner;
  };
  // Threads share corner_ without locks: an edge's corner k belongs to one cell, and that cell to
  // one row, so each slot has a single writer.
  ParallelFor(rowCount, 1, [&](std::size_t begin, std::size_t end) {
    std::vector<Incidence> column;
    for (std::size_t row = begin; row < end; ++row) {
      const int y = static_cast<int>(row) - 1;
      std::vector<Vector3d>& out = rows[row];
      for (int x = -1; x < width; ++x) {
        column.clear();
        // The cells around an edge (VoxelPos::GetVoxelsAroundEdge) that lie
        // in this column, by the edge's column offset (dx, dy) and axis:
        // corner k at layer z + dz[k], or none (-1).
        // Rows: the edge's column minus this one, (0, 0), (-1, 0), (0, -1),
        // (-1, -1); within a row: axis 0 (unused), 1, 2, 3.
        static constexpr std::int8_t kCorner[4][4][2][2] = {
            {{{-1, 0}, {-1, 0}}, {{0, 0}, {3, 1}}, {{0, 0}, {1, 1}}, {{0, 0}, {-1, 0}}},
            {{{-1, 0}, {-1, 0}}, {{-1, 0}, {-1, 0}}, {{3, 0}, {2, 1}}, {{1, 0}, {-1, 0}}},
            {{{-1, 0}, {-1, 0}}, {{1, 0}, {2, 1}}, {{-1, 0}, {-1, 0}}, {{3, 0}, {-1, 0}}},
            {{{-1, 0}, {-1, 0}}, {{-1, 0}, {-1, 0}}, {{-1, 0}, {-1, 0}}, {{2, 0}, {-1, 0}}},
        };
        for (int offset = 0; offset < 4; ++offset) {
          const int ex = x - (offset & 1), ey = y - (offset >> 1);
          const auto [first, last] = edgeIndex_.Column(ex, ey);
          for (std::uint32_t i = first; i < last; ++i) {
            const VoxelPos e = SignGridPos(edges[i]);
            if (e.axis < 1 || e.axis > 3) continue;
            for (const auto& corner : kCorner[offset][e.axis]) {
              if (corner[0] < 0) continue;
              const std::uint64_t cell = SignGridKey(x, y, e.z + corner[1], 0);
              column.push_back({cell, i, static_cast<std::uint32_t>(corner[0])});
            }
          }
        }
        // All cells here share x and y, so this orders them by layer. The edge index as second
        // criterion fixes the order of the floating-point sums.
        std::sort(column.begin(), column.end(), [](const Incidence& a, const Incidence& b) {
          return a.cell != b.cell ? a.cell < b.cell : a.edge < b.edge;
        });
        for (std::size_t i = 0; i < column.size();) {
          // The place within the row is final at once; the row's own start is known only after all
          // rows are done, and CreateFaces adds it.
          const auto local = static_cast<std::uint32_t>(out.size());
          VertexSums sums;
          std::size_t j = i;
          for (; j < column.size() && column[j].cell == column[i].cell; ++j) {
            sums.Add(grid_->edges[column[j].edge]);
            corner_[4 * static_cast<std::size_t>(column[j].edge) + column[j].corner] = local;
          }
          out.push_back(ComputeVertex(SignGridPos(column[i].cell), sums));
          i = j;
        }
      }
    }
  }, 2);
  // Prefix sums: row sizes 0, 3, 5 give starts 0, 0, 3, 8. Entry r belongs to cell row y = r - 1.
  rowFirst_.assign(rowCount + 1, 0);
  for (std::size_t r = 0; r < rowCount; ++r) rowFirst_[r + 1] = rowFirst_[r] + rows[r].size();
  if (rowFirst_.back() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) return false;
  std::vector<Vector3d>& vertices = mesh_->GetVertices();
  vertices.resize(rowFirst_.back());
  ParallelFor(rowCount, 1, [&](std::size_t begin, std::size_t end) {
    for (std::size_t r = begin; r < end; ++r) {
      std::copy(rows[r].begin(), rows[r].end(), vertices.begin() + static_cast<std::ptrdiff_t>(rowFirst_[r]));
      std::vector<Vector3d>().swap(rows[r]);
    }
  }, 2);
  mesh_->InvalidateTopology();
  mesh_->UpdateBoundingBox(true);
  return true;
}

// Mode 1 takes the cell centre, mode 3 the least-squares point, and other values the mean of the
// edge points.
Vector3d SignGridMesher::ComputeVertex(const VoxelPos& cell, const VertexSums& s) const {
  const int mode = params_->vertexMode;
  if (mode == 1 || s.count == 0) return sampler_->VoxelCenterPoint(cell);
  const Vector3d mass = s.sum * (1.0 / s.count);
  if (mode != 3) return mass;
  const Vector3d x = SolveQef(s.a, s.b);
  const Vector3d lo = sampler_->VoxelMinPoint(cell);
  const Vector3d& v = sampler_->VoxelSize();
  for (int c = 0; c < 3; ++c) {
    // The negated test also sends NaN to the mean, as every comparison with NaN is false.
    if (!(x[c] >= lo[c] && x[c] <= lo[c] + v[c])) return mass;
  }
  return x;
}

void SignGridMesher::CreateFaces() {
  const auto& edges = grid_->keys;
  std::vector<std::int32_t>& faces = mesh_->GetFaces();
  faces.resize(edges.size() * 6);
  ParallelFor(edges.size(), 1024, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      VoxelPos around[4];
      SignGridPos(edges[i]).GetVoxelsAroundEdge(around);
      std::int32_t index[4];
      for (std::size_t k = 0; k < 4; ++k) {
        // The k of GetVoxelsAroundEdge must match the corner numbers in kCorner of CreateVertices,
        // or the quad would join the wrong vertices. The row comes from the cell's own y, since
        // the four cells can lie in two rows.
        index[k] = static_cast<std::int32_t>(rowFirst_[static_cast<std::size_t>(around[k].y + 1)] + corner_[4 * i + k]);
      }
      const bool flag = grid_->edges[i].flag != 0;
      std::int32_t* out = &faces[i * 6];
      // Both windings split the quad along corners 0 and 2. With the flag set the triangles are
      // (0, 1, 2) and (0, 2, 3), otherwise (0, 3, 2) and (0, 2, 1), which face the other way.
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
