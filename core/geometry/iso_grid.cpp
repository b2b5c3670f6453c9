#include "core/geometry/iso_grid.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/base/parallel.h"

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

void FloodFillScanOrder(double* field, std::size_t count, double fallback) {
  double* const end = field + count;
  double* first = std::find_if(field, end, [](double v) { return !std::isnan(v); });
  if (first == end) {
    std::fill(field, end, fallback);
    return;
  }
  double carried = *first;
  for (double* v = field; v != end; ++v) {
    if (std::isnan(*v)) {
      *v = carried;
    } else {
      carried = *v;
    }
  }
}

namespace {

// Cube corners: bit 0 is +x, bit 1 +y, bit 2 +z. Edge e joins kEdge[e][0]
// (the lower corner) and kEdge[e][1] along axis kEdgeAxis[e].
struct CubeTables {
  std::array<std::array<int, 2>, 12> edge{};
  std::array<int, 12> axis{};
  std::array<std::array<int, 2>, 12> faces{};  // the two cube faces (axis * 2 + side) an edge lies on
  // Per face: its corners in counter-clockwise order seen from outside, and
  // the edge from corner k to corner k + 1.
  std::array<std::array<int, 4>, 6> corner{};
  std::array<std::array<int, 4>, 6> side{};
  int edge_of[8][8];

  CubeTables() {
    int e = 0;
    for (int a = 0; a < 3; ++a)
      for (int c = 0; c < 8; ++c) {
        if (c & (1 << a)) continue;
        edge[e] = {c, c | (1 << a)};
        axis[e] = a;
        int k = 0;
        for (int b = 0; b < 3; ++b)
          if (b != a) faces[e][k++] = b * 2 + ((c >> b) & 1);
        edge_of[c][c | (1 << a)] = edge_of[c | (1 << a)][c] = e;
        ++e;
      }
    for (int f = 0; f < 6; ++f) {
      const int a = f / 2, s = f % 2, b = (a + 1) % 3, c = (a + 2) % 3;
      // Around the face in the (b, c) plane; (b, c, a) is right-handed, so
      // this order turns counter-clockwise about +a.
      const int bits[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
      for (int k = 0; k < 4; ++k) corner[f][k] = (s << a) | (bits[k][0] << b) | (bits[k][1] << c);
      if (s == 0) std::swap(corner[f][1], corner[f][3]);  // seen from -a
      for (int k = 0; k < 4; ++k) side[f][k] = edge_of[corner[f][k]][corner[f][(k + 1) % 4]];
    }
  }
};

const CubeTables& Tables() {
  static const CubeTables tables;
  return tables;
}

bool ShareFace(const CubeTables& t, int e, int g) {
  for (int i : t.faces[e])
    for (int j : t.faces[g])
      if (i == j) return true;
  return false;
}

class CubeExtractor {
 public:
  // The cubes of layers [z_begin, z_end). With `borrow_bottom` the vertices
  // on the edges of the bottom plane (the x and y edges of slice z_begin)
  // belong to the layers below, which meet them first in scan order: they
  // are named kBorrowed - slot instead, the slot of the edge in that plane's
  // slots, and not added to `vertices`.
  CubeExtractor(const IsoGrid& grid, const double* field, double iso, std::vector<double>& vertices,
                std::vector<std::int32_t>& triangles, int z_begin, int z_end, bool borrow_bottom)
      : t_(Tables()), grid_(grid), field_(field), iso_(iso), vertices_(vertices), triangles_(triangles),
        z_begin_(z_begin), z_end_(z_end), borrow_bottom_(borrow_bottom) {
    const std::int64_t sy = grid.nx, sz = std::int64_t(grid.nx) * grid.ny;
    for (int c = 0; c < 8; ++c) offset_[c] = (c & 1 ? 1 : 0) + (c & 2 ? sy : 0) + (c & 4 ? sz : 0);
  }

  static constexpr std::int32_t kBorrowed = -2;

  void Run() {
    // An edge starts in the cube's own slice of points or the next one, so
    // two slices of slots (three axes per point) name every shared vertex.
    const std::size_t slice = std::size_t(grid_.nx) * std::size_t(grid_.ny) * 3;
    slots_[0].assign(slice, -1);
    slots_[1].assign(slice, -1);
    for (int z = z_begin_; z < z_end_; ++z) {
      if (z > z_begin_) {
        std::swap(slots_[0], slots_[1]);
        std::fill(slots_[1].begin(), slots_[1].end(), -1);
      }
      slice_base_ = std::int64_t(z) * grid_.nx * grid_.ny;
      for (int y = 0; y + 1 < grid_.ny; ++y)
        for (int x = 0; x + 1 < grid_.nx; ++x) Cube(x, y, z);
    }
  }

  // The slots of the top plane (slice z_end) once Run is done: the vertex of
  // each of its edges that the layers above borrow, -1 where none was made.
  const std::vector<std::int32_t>& TopSlots() const { return slots_[1]; }

 private:
  void Cube(int x, int y, int z) {
    const std::int64_t base = x + std::int64_t(grid_.nx) * (y + std::int64_t(grid_.ny) * z);
    int inside_count = 0;
    for (int c = 0; c < 8; ++c) {
      index_[c] = base + offset_[c];
      value_[c] = field_[std::size_t(index_[c])];
      inside_[c] = value_[c] < iso_;
      inside_count += inside_[c];
    }
    if (inside_count == 0 || inside_count == 8) return;
    // Directed segments on the faces, from the edge where the boundary enters
    // the inside (going counter-clockwise) to the edge where it leaves.
    int next[12];
    for (int& n : next) n = -1;
    for (int f = 0; f < 6; ++f) {
      const auto& q = t_.corner[f];
      const auto& s = t_.side[f];
      int cuts = 0;
      for (int k = 0; k < 4; ++k) cuts += inside_[q[k]] != inside_[q[(k + 1) % 4]];
      if (cuts == 2) {
        int in_side = -1, out_side = -1;
        for (int k = 0; k < 4; ++k) {
          const bool from = inside_[q[k]], to = inside_[q[(k + 1) % 4]];
          if (!from && to) in_side = s[k];
          if (from && !to) out_side = s[k];
        }
        next[in_side] = out_side;
      } else if (cuts == 4) {
        // The inside corners lie on one diagonal: either each is cut off on
        // its own, or the inside runs across the face and each outside
        // corner is cut off.
        const bool join_inside = FaceCentreInside(q);
        for (int k = 0; k < 4; ++k) {
          const int before = s[(k + 3) % 4], after = s[k];
          if (inside_[q[k]] && !join_inside) next[before] = after;
          if (!inside_[q[k]] && join_inside) next[after] = before;
        }
      }
    }
    bool used[12] = {};
    int cycle[12];
    for (int e = 0; e < 12; ++e) {
      if (next[e] < 0 || used[e]) continue;
      int k = 0;
      for (int v = e; !used[v] && k < 12; v = next[v]) {
        used[v] = true;
        cycle[k++] = v;
        if (next[v] < 0) return;  // cannot happen: every cut edge is entered once and left once
      }
      Polygon(cycle, k);
    }
  }

  // Whether the centre of a face with its inside corners on one diagonal lies
  // inside: the mean of its corners, summed in point order so that both
  // cubes on the face decide alike.
  bool FaceCentreInside(const std::array<int, 4>& q) const {
    std::array<std::pair<std::int64_t, double>, 4> v;
    for (int k = 0; k < 4; ++k) v[k] = {index_[q[k]], value_[q[k]]};
    std::sort(v.begin(), v.end());
    return (v[0].second + v[1].second + v[2].second + v[3].second) * 0.25 < iso_;
  }

  void Polygon(const int* cycle, int k) {
    std::int32_t id[12];
    for (int i = 0; i < k; ++i) id[i] = Vertex(cycle[i]);
    for (int apex = 0; apex < k && k > 3; ++apex) {
      bool clean = true;
      for (int j = 2; j + 1 < k && clean; ++j) clean = !ShareFace(t_, cycle[apex], cycle[(apex + j) % k]);
      if (!clean) continue;
      for (int j = 1; j + 1 < k; ++j) Emit(id[apex], id[(apex + j) % k], id[(apex + j + 1) % k]);
      return;
    }
    if (k == 3) {
      Emit(id[0], id[1], id[2]);
      return;
    }
    // No clean fan: a centre vertex, joined to every side.
    double c[3] = {0, 0, 0};
    for (int i = 0; i < k; ++i)
      for (int a = 0; a < 3; ++a)
        c[a] += (id[i] >= 0 ? vertices_[std::size_t(id[i]) * 3 + a] : borrowed_.at(id[i])[a]) / k;
    const std::int32_t centre = static_cast<std::int32_t>(vertices_.size() / 3);
    for (double v : c) vertices_.push_back(v);
    for (int i = 0; i < k; ++i) Emit(centre, id[i], id[(i + 1) % k]);
  }

  void Emit(std::int32_t a, std::int32_t b, std::int32_t c) {
    // Each face's segment runs with the inside on its right seen from
    // outside the cube, so the cycles turn counter-clockwise about the
    // normal from the inside to the outside.
    triangles_.push_back(a);
    triangles_.push_back(b);
    triangles_.push_back(c);
  }

  // The vertex on cube edge e; one per grid edge.
  std::int32_t Vertex(int e) {
    const int lower = t_.edge[e][0], upper = t_.edge[e][1], axis = t_.axis[e];
    const std::int64_t p = index_[lower];
    const std::int64_t plane_points = std::int64_t(grid_.nx) * grid_.ny;
    const std::int64_t local = p - slice_base_;
    const std::size_t at = std::size_t(local % plane_points) * 3 + axis;
    std::int32_t& slot = slots_[local >= plane_points ? 1 : 0][at];
    if (slot >= 0 || slot <= kBorrowed) return slot;
    const double fp = value_[lower], fq = value_[upper];
    double t = (iso_ - fp) / (fq - fp);
    if (!(t >= 0)) t = 0;
    if (t > 1) t = 1;
    const int px = int(p % grid_.nx), py = int((p / grid_.nx) % grid_.ny), pz = int(p / plane_points);
    const auto a = grid_.Point(px, py, pz);
    std::array<double, 3> position;
    for (int i = 0; i < 3; ++i) position[i] = a[i] + (i == axis ? t * grid_.cell : 0.0);
    if (borrow_bottom_ && pz == z_begin_ && axis != 2) {
      slot = kBorrowed - static_cast<std::int32_t>(at);
      borrowed_[slot] = position;  // for a centre vertex beside it
      return slot;
    }
    const std::int32_t id = static_cast<std::int32_t>(vertices_.size() / 3);
    for (int i = 0; i < 3; ++i) vertices_.push_back(position[i]);
    slot = id;
    return id;
  }

  const CubeTables& t_;
  const IsoGrid& grid_;
  const double* field_;
  const double iso_;
  std::vector<double>& vertices_;
  std::vector<std::int32_t>& triangles_;
  std::int64_t offset_[8]{};
  std::int64_t index_[8]{};
  double value_[8]{};
  bool inside_[8]{};
  std::vector<std::int32_t> slots_[2];
  std::int64_t slice_base_ = 0;
  const int z_begin_, z_end_;
  const bool borrow_bottom_;
  std::unordered_map<std::int32_t, std::array<double, 3>> borrowed_;
};

}  // namespace

void ExtractIsoSurface(const IsoGrid& grid, const double* field, std::size_t count, double iso,
                        std::vector<double>& vertices, std::vector<std::int32_t>& triangles) {
  ExtractIsoSurfaceInSlabs(grid, field, count, iso, kIsoSlabLayers, vertices, triangles);
}

void ExtractIsoSurfaceInSlabs(const IsoGrid& grid, const double* field, std::size_t count, double iso,
                              int slab_layers, std::vector<double>& vertices, std::vector<std::int32_t>& triangles) {
  vertices.clear();
  triangles.clear();
  if (grid.nx < 2 || grid.ny < 2 || grid.nz < 2 || std::int64_t(count) != grid.PointCount()) return;
  const int layers = grid.nz - 1;
  slab_layers = std::max(1, slab_layers);
  const int slabs = (layers + slab_layers - 1) / slab_layers;
  if (slabs <= 1) {
    CubeExtractor(grid, field, iso, vertices, triangles, 0, layers, false).Run();
    return;
  }
  // Each slab of layers on its own, its vertices numbered from 0 in the
  // order the scan makes them; a slab's vertices then follow those of the
  // slabs below, which is the order of one scan through all layers, and the
  // edges of a slab's bottom plane take the vertices the slab below made.
  struct Slab {
    std::vector<double> vertices;
    std::vector<std::int32_t> triangles;
    // The made vertices of the top plane's edges, by slot, in slot order
    // (the plane's full slot array would be kept for every slab).
    std::vector<std::pair<std::int32_t, std::int32_t>> top;
  };
  std::vector<Slab> parts(static_cast<std::size_t>(slabs));
  ForEachChunk(parts.size(), 1, [&](std::size_t begin, std::size_t end, std::size_t) {
    for (std::size_t s = begin; s < end; ++s) {
      const int z0 = static_cast<int>(s) * slab_layers, z1 = std::min(layers, z0 + slab_layers);
      CubeExtractor extractor(grid, field, iso, parts[s].vertices, parts[s].triangles, z0, z1, s > 0);
      extractor.Run();
      if (s + 1 < parts.size()) {
        const std::vector<std::int32_t>& top = extractor.TopSlots();
        for (std::size_t at = 0; at < top.size(); ++at)
          if (top[at] >= 0) parts[s].top.emplace_back(static_cast<std::int32_t>(at), top[at]);
      }
    }
  });
  std::vector<std::int64_t> first_vertex(parts.size() + 1, 0), first_corner(parts.size() + 1, 0);
  for (std::size_t s = 0; s < parts.size(); ++s) {
    first_vertex[s + 1] = first_vertex[s] + std::int64_t(parts[s].vertices.size() / 3);
    first_corner[s + 1] = first_corner[s] + std::int64_t(parts[s].triangles.size());
  }
  vertices.resize(std::size_t(first_vertex.back()) * 3);
  triangles.resize(std::size_t(first_corner.back()));
  std::atomic<bool> lent{true};
  ForEachChunk(parts.size(), 1, [&](std::size_t begin, std::size_t end, std::size_t) {
    for (std::size_t s = begin; s < end; ++s) {
      std::copy(parts[s].vertices.begin(), parts[s].vertices.end(), vertices.begin() + first_vertex[s] * 3);
      std::int32_t* out = triangles.data() + first_corner[s];
      for (const std::int32_t id : parts[s].triangles) {
        if (id >= 0) {
          *out++ = static_cast<std::int32_t>(first_vertex[s] + id);
          continue;
        }
        const auto& top = parts[s - 1].top;
        const std::int32_t at = CubeExtractor::kBorrowed - id;
        const auto made = std::lower_bound(top.begin(), top.end(), std::make_pair(at, std::int32_t{-1}));
        const bool found = made != top.end() && made->first == at;
        if (!found) lent.store(false, std::memory_order_relaxed);
        *out++ = static_cast<std::int32_t>(first_vertex[s - 1] + (found ? made->second : 0));
      }
    }
  });
  // Every cut edge of the bottom plane lies on a cube below with a polygon
  // through it; should one not, the single scan decides.
  if (!lent.load()) {
    vertices.clear();
    triangles.clear();
    CubeExtractor(grid, field, iso, vertices, triangles, 0, layers, false).Run();
  }
}

}  // namespace core
