#include "core/geometry/iso_grid.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace core {

bool MakeIsoGrid(const std::array<double, 3>& lo, const std::array<double, 3>& hi, int density,
                 std::int64_t max_points, IsoGrid& grid) {
  if (density <= 3) return false;
  std::array<double, 3> extent{};
  int longest = 0;
  for (int i = 0; i < 3; ++i) {
    if (!std::isfinite(lo[i]) || !std::isfinite(hi[i])) return false;
    extent[i] = hi[i] - lo[i];
    if (extent[i] > extent[longest]) longest = i;
  }
  const double L = extent[longest];
  if (!(L > 0) || !std::isfinite(L)) return false;
  std::array<std::int64_t, 3> side{};
  for (int i = 0; i < 3; ++i) {
    side[i] = i == longest ? density
                           : static_cast<std::int64_t>(std::ceil((density - 2) * (std::max(extent[i], 0.0) / L))) + 2;
  }
  if (side[0] * side[1] * side[2] > max_points) return false;
  const double cell = L / (density - 3);
  IsoGrid g;
  g.nx = static_cast<int>(side[0]);
  g.ny = static_cast<int>(side[1]);
  g.nz = static_cast<int>(side[2]);
  g.cell = cell;
  for (int i = 0; i < 3; ++i) {
    const double centre = 0.5 * (lo[i] + hi[i]);
    g.origin[i] = centre - 0.5 * cell * static_cast<double>(side[i] - 1);
  }
  grid = g;
  return true;
}

void FloodFillScanOrder(std::vector<double>& field, double fallback) {
  auto first = std::find_if(field.begin(), field.end(), [](double v) { return !std::isnan(v); });
  if (first == field.end()) {
    std::fill(field.begin(), field.end(), fallback);
    return;
  }
  double carried = *first;
  for (double& v : field) {
    if (std::isnan(v)) {
      v = carried;
    } else {
      carried = v;
    }
  }
}

namespace {

// The six tetrahedra of a cube around its diagonal from corner 0 to corner 7
// (corner bits: x = 1, y = 2, z = 4), each listed with positive orientation.
struct CubeSplit {
  std::array<std::array<int, 4>, 6> tets{};
  CubeSplit() {
    const int axes[6][3] = {{1, 2, 4}, {1, 4, 2}, {2, 1, 4}, {2, 4, 1}, {4, 1, 2}, {4, 2, 1}};
    for (int t = 0; t < 6; ++t) {
      std::array<int, 4> tet = {0, axes[t][0], axes[t][0] | axes[t][1], 7};
      auto corner = [](int c) {
        return std::array<double, 3>{double(c & 1), double((c >> 1) & 1), double((c >> 2) & 1)};
      };
      const auto a = corner(tet[0]), b = corner(tet[1]), c = corner(tet[2]), d = corner(tet[3]);
      const double u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
      const double v[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
      const double w[3] = {d[0] - a[0], d[1] - a[1], d[2] - a[2]};
      const double det = u[0] * (v[1] * w[2] - v[2] * w[1]) - u[1] * (v[0] * w[2] - v[2] * w[0]) +
                         u[2] * (v[0] * w[1] - v[1] * w[0]);
      if (det < 0) std::swap(tet[2], tet[3]);
      tets[t] = tet;
    }
  }
};

// Even permutations of (0, 1, 2, 3) beginning with each index.
constexpr int kEvenFirst[4][4] = {{0, 1, 2, 3}, {1, 0, 3, 2}, {2, 0, 1, 3}, {3, 0, 2, 1}};

bool IsEven(const std::array<int, 4>& p) {
  int inversions = 0;
  for (int i = 0; i < 4; ++i)
    for (int j = i + 1; j < 4; ++j) inversions += p[i] > p[j];
  return inversions % 2 == 0;
}

class IsoExtractor {
 public:
  IsoExtractor(const IsoGrid& grid, const std::vector<double>& field, double iso, std::vector<double>& vertices,
               std::vector<std::int32_t>& triangles)
      : grid_(grid), field_(field), iso_(iso), vertices_(vertices), triangles_(triangles) {
    const std::int64_t sx = 1, sy = grid.nx, sz = std::int64_t(grid.nx) * grid.ny;
    for (int c = 0; c < 8; ++c) offset_[c] = (c & 1 ? sx : 0) + (c & 2 ? sy : 0) + (c & 4 ? sz : 0);
  }

  void Run() {
    // Every edge starts in the cube's own slice of points or the next one, so
    // two slices of edge slots name every vertex a cube can share.
    const std::size_t slice = std::size_t(grid_.nx) * std::size_t(grid_.ny) * 8;
    slots_[0].assign(slice, -1);
    slots_[1].assign(slice, -1);
    for (int z = 0; z + 1 < grid_.nz; ++z) {
      if (z > 0) {
        std::swap(slots_[0], slots_[1]);
        std::fill(slots_[1].begin(), slots_[1].end(), -1);
      }
      slice_base_ = std::int64_t(z) * grid_.nx * grid_.ny;
      for (int y = 0; y + 1 < grid_.ny; ++y)
        for (int x = 0; x + 1 < grid_.nx; ++x) Cube(x, y, z);
    }
  }

 private:
  void Cube(int x, int y, int z) {
    const std::int64_t base = x + std::int64_t(grid_.nx) * (y + std::int64_t(grid_.ny) * z);
    int inside_count = 0;
    for (int c = 0; c < 8; ++c) {
      index_[c] = base + offset_[c];
      inside_[c] = field_[index_[c]] < iso_;
      inside_count += inside_[c];
    }
    if (inside_count == 0 || inside_count == 8) return;
    for (const auto& tet : split_.tets) Tet(tet);
  }

  void Tet(const std::array<int, 4>& tet) {
    int in[4], out[4], n_in = 0, n_out = 0;
    for (int k = 0; k < 4; ++k) (inside_[tet[k]] ? in[n_in++] : out[n_out++]) = k;
    if (n_in == 0 || n_out == 0) return;
    auto corner = [&](int k) { return tet[k]; };
    if (n_in == 1 || n_out == 1) {
      // The lone vertex first, the others in an even order: the triangle then
      // faces away from the lone vertex.
      const int lone = n_in == 1 ? in[0] : out[0];
      const int* p = kEvenFirst[lone];
      std::int32_t a = Vertex(corner(p[0]), corner(p[1]));
      std::int32_t b = Vertex(corner(p[0]), corner(p[2]));
      std::int32_t c = Vertex(corner(p[0]), corner(p[3]));
      if (n_out == 1) std::swap(b, c);  // the lone vertex is outside: face it
      Emit(a, b, c);
      return;
    }
    // Two inside (i, j), two outside (k, l), ordered as an even permutation.
    std::array<int, 4> p = {in[0], in[1], out[0], out[1]};
    if (!IsEven(p)) std::swap(p[2], p[3]);
    const std::int32_t ik = Vertex(corner(p[0]), corner(p[2]));
    const std::int32_t il = Vertex(corner(p[0]), corner(p[3]));
    const std::int32_t jl = Vertex(corner(p[1]), corner(p[3]));
    const std::int32_t jk = Vertex(corner(p[1]), corner(p[2]));
    Emit(ik, il, jl);
    Emit(ik, jl, jk);
  }

  void Emit(std::int32_t a, std::int32_t b, std::int32_t c) {
    triangles_.push_back(a);
    triangles_.push_back(b);
    triangles_.push_back(c);
  }

  // The vertex on the edge between cube corners ca and cb; one per grid edge.
  std::int32_t Vertex(int ca, int cb) {
    std::int64_t p = index_[ca], q = index_[cb];
    int lower = ca, upper = cb;
    if (p > q) {
      std::swap(p, q);
      std::swap(lower, upper);
    }
    // Every edge of the split runs from a lower corner to an upper one, so the
    // set of axes it advances along names it together with its lower end.
    const std::int64_t plane_points = std::int64_t(grid_.nx) * grid_.ny;
    const std::int64_t local = p - slice_base_;
    std::int32_t& slot = slots_[local >= plane_points ? 1 : 0][std::size_t(local % plane_points) * 8 + (lower ^ upper)];
    if (slot >= 0) return slot;
    const double fp = field_[p], fq = field_[q];
    double t = (iso_ - fp) / (fq - fp);
    if (!(t >= 0)) t = 0;
    if (t > 1) t = 1;
    const std::int64_t plane = std::int64_t(grid_.nx) * grid_.ny;
    const int px = int(p % grid_.nx), py = int((p / grid_.nx) % grid_.ny), pz = int(p / plane);
    const auto a = grid_.Point(px, py, pz);
    const double d[3] = {double(upper & 1) - double(lower & 1), double((upper >> 1) & 1) - double((lower >> 1) & 1),
                         double((upper >> 2) & 1) - double((lower >> 2) & 1)};
    const std::int32_t id = static_cast<std::int32_t>(vertices_.size() / 3);
    for (int i = 0; i < 3; ++i) vertices_.push_back(a[i] + t * d[i] * grid_.cell);
    slot = id;
    return id;
  }

  const IsoGrid& grid_;
  const std::vector<double>& field_;
  const double iso_;
  std::vector<double>& vertices_;
  std::vector<std::int32_t>& triangles_;
  CubeSplit split_;
  std::int64_t offset_[8]{};
  std::int64_t index_[8]{};
  bool inside_[8]{};
  std::vector<std::int32_t> slots_[2];  // vertex per edge slot, -1 none yet
  std::int64_t slice_base_ = 0;          // first point of the cube's slice
};

}  // namespace

void ExtractIsoSurface(const IsoGrid& grid, const std::vector<double>& field, double iso,
                       std::vector<double>& vertices, std::vector<std::int32_t>& triangles) {
  vertices.clear();
  triangles.clear();
  if (grid.nx < 2 || grid.ny < 2 || grid.nz < 2 || std::int64_t(field.size()) != grid.PointCount()) return;
  IsoExtractor(grid, field, iso, vertices, triangles).Run();
}

}  // namespace core
