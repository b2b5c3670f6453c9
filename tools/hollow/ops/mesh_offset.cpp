#include "tools/hollow/ops/mesh_offset.h"

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "core/geometry/iso_grid.h"
#include "core/base/parallel.h"
#include "core/base/parallel_buckets.h"
#include "core/base/uninitialised_allocator.h"
#include "framework/tool_logger.h"
#include "tools/model_ops/status.h"
#include "core/geometry/winding_tree.h"
#include "core/geometry/perturbed_side.h"

namespace hollow_ops {

namespace {

using Kernel = CGAL::Exact_predicates_inexact_constructions_kernel;
// Per side of the surface (outside, inside): the distances whose signed value
// lies within reach of the iso-value; an upper end below 0 means none.
using Windows = std::array<std::array<double, 2>, 2>;  // [outside, inside] x [lo, hi]
// One sample per grid point, every one written by the pass that fills it: no
// zeroing on one thread first.
using Field = std::vector<double, core::UninitialisedAllocator<double>>;

// Signed distance within `band` (NaN beyond it): the distance to the nearest
// triangle, signed by the winding number (inside negative). Near |w| = 1/2 the
// sign is softened to 1 - 2|w| so that open or self-overlapping regions do not
// jump between +d and -d.
double BandedSignedDistance(const model_ops::FastWindingNumberBVH& tree, const std::array<double, 3>& q,
                            double band, float accuracy) {
  const double best = model_ops::WindingTreeNearest(tree, Eigen::RowVector3d(q[0], q[1], q[2]), band * band);
  const double d = std::sqrt(best);
  if (!(d < band)) return std::numeric_limits<double>::quiet_NaN();
  const float w = model_ops::FastWindingNumber(tree, accuracy, static_cast<float>(q[0]), static_cast<float>(q[1]),
                                               static_cast<float>(q[2]));
  float s = 1.0f - 2.0f * std::fabs(w);
  if (std::fabs(s) > 0.6f) s = s > 0 ? 1.0f : -1.0f;
  return d * static_cast<double>(s);
}

// True when every edge is used as often in one direction as in the other and
// every index names a vertex: the faces then bound a region, and the winding
// number off the surface is the signed count of crossings along any line.
bool IsBalancedCycle(const ModelConvert::VertexMatrix& V, const ModelConvert::FaceMatrix& F) {
  // Edges listed under their lower vertex: the upper vertex, doubled, with
  // the direction in the low bit (1 when used upwards). The order within a
  // vertex's list is left to the threads, since the list is sorted before it
  // is read. A face naming no vertex lists nothing and fails the test.
  const std::size_t n = static_cast<std::size_t>(V.rows());
  const std::size_t faces = static_cast<std::size_t>(F.rows());
  if (3 * faces > std::numeric_limits<std::uint32_t>::max()) return false;
  std::atomic<bool> named{true};
  std::vector<std::uint32_t> start;
  std::vector<std::int64_t> edges;
  core::BucketInParallel(
      faces, n, 1 << 14,
      [&](std::size_t i, auto&& emit) {
        const Eigen::Index f = static_cast<Eigen::Index>(i);
        for (int k = 0; k < 3; ++k) {
          if (F(f, k) < 0 || F(f, k) >= V.rows()) {
            named.store(false, std::memory_order_relaxed);
            return;
          }
        }
        for (int k = 0; k < 3; ++k) {
          const std::int64_t a = F(f, k), b = F(f, (k + 1) % 3);
          if (a != b) emit(std::size_t(std::min(a, b)), std::max(a, b) * 2 + (a < b ? 1 : 0));
        }
      },
      start, edges);
  if (!named.load()) return false;
  std::atomic<bool> balanced{true};
  core::ParallelFor(n, 4096, [&](std::size_t begin, std::size_t end) {
    for (std::size_t v = begin; v < end && balanced.load(std::memory_order_relaxed); ++v) {
      auto first = edges.begin() + start[v], last = edges.begin() + start[v + 1];
      std::sort(first, last);
      for (auto i = first; i != last;) {
        auto j = i;
        int sum = 0;
        for (; j != last && (*j >> 1) == (*i >> 1); ++j) sum += (*j & 1) ? 1 : -1;
        if (sum != 0) balanced = false;
        i = j;
      }
    }
  });
  return balanced;
}

using model_ops::PerturbedSide;

// Marks the grid points whose winding number is not zero, for a mesh that
// bounds a region: along every grid line in x the signed crossings of the
// faces are summed from the grid's low end. Points on the surface itself may
// fall either way; their distance is zero.
void InsideByCrossings(const core::IsoGrid& grid, const ModelConvert::VertexMatrix& V,
                       const ModelConvert::FaceMatrix& F, std::vector<std::uint8_t>& inside) {
  inside.assign(static_cast<std::size_t>(grid.PointCount()), 0);
  const double c = grid.cell;
  // Grid indices of a coordinate range, one line wider on each side; clamped
  // in floating point first, so that no value converts out of range.
  auto index_range = [&](double lo, double hi, double origin, int n, int& first, int& last) {
    auto clamp = [n](double i) { return i >= 0 ? (i <= n - 1 ? static_cast<int>(i) : n - 1) : 0; };
    first = clamp(std::floor((lo - origin) / c) - 1);
    last = clamp(std::ceil((hi - origin) / c) + 1);
  };
  // Faces listed under every z line index their (y, z) box may reach, in
  // face order: fixed chunks of faces count their entries per line, and each
  // chunk lists its faces after those of the chunks before it.
  const std::size_t faces = static_cast<std::size_t>(F.rows()), lines = static_cast<std::size_t>(grid.nz);
  std::vector<int> z_first(faces), z_last(faces);
  constexpr std::size_t kChunk = std::size_t{1} << 16;
  const std::size_t chunks = (faces + kChunk - 1) / kChunk;
  // Entries of chunk k on line z at k * lines + z; then where they start.
  std::vector<std::int64_t> at(chunks * lines, 0);
  core::ForEachChunk(faces, kChunk, [&](std::size_t begin, std::size_t end, std::size_t k) {
    std::int64_t* mine = at.data() + k * lines;
    for (std::size_t i = begin; i < end; ++i) {
      const Eigen::Index f = static_cast<Eigen::Index>(i);
      double lo = V(F(f, 0), 2), hi = lo;
      for (int j = 1; j < 3; ++j) {
        lo = std::min(lo, V(F(f, j), 2));
        hi = std::max(hi, V(F(f, j), 2));
      }
      index_range(lo, hi, grid.origin[2], grid.nz, z_first[i], z_last[i]);
      for (int z = z_first[i]; z <= z_last[i]; ++z) ++mine[z];
    }
  });
  std::vector<std::int64_t> start(lines + 1, 0);
  for (std::size_t z = 0; z < lines; ++z) {
    std::int64_t next = start[z];
    for (std::size_t k = 0; k < chunks; ++k) {
      const std::int64_t entries = at[k * lines + z];
      at[k * lines + z] = next;
      next += entries;
    }
    start[z + 1] = next;
  }
  std::vector<int> listed(static_cast<std::size_t>(start.back()));
  core::ForEachChunk(faces, kChunk, [&](std::size_t begin, std::size_t end, std::size_t k) {
    std::int64_t* fill = at.data() + k * lines;
    for (std::size_t i = begin; i < end; ++i)
      for (int z = z_first[i]; z <= z_last[i]; ++z) listed[std::size_t(fill[z]++)] = int(i);
  });
  core::ParallelFor(
      static_cast<std::size_t>(grid.nz), 1,
      [&](std::size_t z_begin, std::size_t z_end) {
        std::vector<std::vector<std::pair<double, int>>> rows(static_cast<std::size_t>(grid.ny));
        for (std::size_t z = z_begin; z < z_end; ++z) {
          for (auto& row : rows) row.clear();
          const double qz = grid.Point(0, 0, int(z))[2];
          for (std::int64_t e = start[z]; e < start[z + 1]; ++e) {
            const int f = listed[std::size_t(e)];
            const Kernel::Point_2 a(V(F(f, 0), 1), V(F(f, 0), 2)), b(V(F(f, 1), 1), V(F(f, 1), 2)),
                c2(V(F(f, 2), 1), V(F(f, 2), 2));
            const CGAL::Orientation o = CGAL::orientation(a, b, c2);
            if (o == CGAL::COLLINEAR) continue;
            const int turn = o == CGAL::LEFT_TURN ? 1 : -1;
            int y_first, y_last;
            index_range(std::min({a.x(), b.x(), c2.x()}), std::max({a.x(), b.x(), c2.x()}), grid.origin[1], grid.ny,
                        y_first, y_last);
            for (int y = y_first; y <= y_last; ++y) {
              const Kernel::Point_2 q(grid.Point(0, y, 0)[1], qz);
              if (PerturbedSide(a, b, q) != turn || PerturbedSide(b, c2, q) != turn ||
                  PerturbedSide(c2, a, q) != turn)
                continue;
              // Where the line meets the face's plane, by barycentric weights.
              auto area = [&](const Kernel::Point_2& u, const Kernel::Point_2& v) {
                return (v.x() - u.x()) * (q.y() - u.y()) - (v.y() - u.y()) * (q.x() - u.x());
              };
              const double wa = area(b, c2), wb = area(c2, a), wc = area(a, b), sum = wa + wb + wc;
              const double xa = V(F(f, 0), 0), xb = V(F(f, 1), 0), xc = V(F(f, 2), 0);
              const double x = sum != 0 ? (wa * xa + wb * xb + wc * xc) / sum : (xa + xb + xc) / 3;
              // A face seen turning left from +x faces +x: the line leaves
              // the region there.
              rows[std::size_t(y)].emplace_back(x, -turn);
            }
          }
          for (int y = 0; y < grid.ny; ++y) {
            auto& row = rows[std::size_t(y)];
            if (row.empty()) continue;
            std::sort(row.begin(), row.end());
            const std::int64_t base = std::int64_t(grid.nx) * (y + std::int64_t(grid.ny) * std::int64_t(z));
            std::size_t next = 0;
            int winding = 0;
            for (int x = 0; x < grid.nx; ++x) {
              const double px = grid.Point(x, 0, 0)[0];
              while (next < row.size() && row[next].first < px) winding += row[next++].second;
              inside[std::size_t(base + x)] = winding != 0;
            }
          }
        }
      },
      2);
}

// The field at the points of a block of the grid, coarse to fine. Only points
// whose value may lie within one cube diagonal of the iso-value can end on a
// cut edge of the iso-surface (the signed distance changes by at most the
// step), so only they need their exact distance; every other point needs just
// a value on its side of the iso-value. The distance at the block's centre
// bounds the distance of all its points.
class BlockField {
 public:
  BlockField(const core::IsoGrid& grid, const model_ops::FastWindingNumberBVH& tree,
             const std::vector<std::uint8_t>& inside, const Windows& windows, Field& field)
      : grid_(grid), tree_(tree), inside_(inside), windows_(windows), field_(field) {}

  // `bound`: a distance every point of the block lies within from the
  // surface; `hint`: a face near the block, or -1.
  void Fill(const std::array<int, 3>& lo, const std::array<int, 3>& hi, double bound, int hint) {
    const std::array<int, 3> size{{hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]}};
    if (size[0] <= 0 || size[1] <= 0 || size[2] <= 0) return;
    if (size[0] * size[1] * size[2] == 1) {
      Point(lo[0], lo[1], lo[2], bound, hint);
      return;
    }
    const auto a = grid_.Point(lo[0], lo[1], lo[2]);
    const auto b = grid_.Point(hi[0] - 1, hi[1] - 1, hi[2] - 1);
    const Eigen::RowVector3d centre(0.5 * (a[0] + b[0]), 0.5 * (a[1] + b[1]), 0.5 * (a[2] + b[2]));
    const double radius =
        0.5 * std::sqrt((b[0] - a[0]) * (b[0] - a[0]) + (b[1] - a[1]) * (b[1] - a[1]) + (b[2] - a[2]) * (b[2] - a[2]));
    // Nothing the block needs lies beyond the widest window plus its radius.
    const double reach = std::min(bound, std::max(windows_[0][1], windows_[1][1]) + radius);
    // The hint face starts the search as the nearest so far: a bound taken
    // from its distance alone would be lost to rounding in the sphere test
    // when the point lies on it (a grid plane through a face).
    int face = -1;
    const double d2 = model_ops::WindingTreeNearest(tree_, centre, reach * reach, &face, hint);
    const double d = std::sqrt(d2);
    const double d_lo = std::max(0.0, d - radius);
    const double d_hi = face >= 0 ? d + radius : std::numeric_limits<double>::infinity();
    bool needed = false;
    for (int side = 0; side < 2 && !needed; ++side)
      needed = windows_[side][1] >= 0 && d_lo < windows_[side][1] && d_hi >= windows_[side][0] && Holds(lo, hi, side);
    if (!needed) {
      // The whole distance range lies on one side of every window: any
      // distance of the range gives each point a value on its own side.
      for (int z = lo[2]; z < hi[2]; ++z)
        for (int y = lo[1]; y < hi[1]; ++y)
          for (int x = lo[0]; x < hi[0]; ++x) {
            const std::size_t i = Index(x, y, z);
            field_[i] = inside_[i] ? -d_lo : d_lo;
          }
      return;
    }
    // A point of the block lies within radius of the centre, so within
    // d + 2 radius of the centre's nearest face; the slack keeps that face in
    // the search despite rounding.
    const double child_bound = (d + 2 * radius) * (1 + 1e-9) + 1e-12;
    const std::array<int, 3> mid{{lo[0] + (size[0] + 1) / 2, lo[1] + (size[1] + 1) / 2, lo[2] + (size[2] + 1) / 2}};
    for (int k = 0; k < 8; ++k) {
      const std::array<int, 3> clo{{k & 1 ? mid[0] : lo[0], k & 2 ? mid[1] : lo[1], k & 4 ? mid[2] : lo[2]}};
      const std::array<int, 3> chi{{k & 1 ? hi[0] : mid[0], k & 2 ? hi[1] : mid[1], k & 4 ? hi[2] : mid[2]}};
      Fill(clo, chi, child_bound, face);
    }
  }

 private:
  std::size_t Index(int x, int y, int z) const {
    return static_cast<std::size_t>(x + std::int64_t(grid_.nx) * (y + std::int64_t(grid_.ny) * z));
  }

  bool Holds(const std::array<int, 3>& lo, const std::array<int, 3>& hi, int side) const {
    for (int z = lo[2]; z < hi[2]; ++z)
      for (int y = lo[1]; y < hi[1]; ++y)
        for (int x = lo[0]; x < hi[0]; ++x)
          if (int(inside_[Index(x, y, z)]) == side) return true;
    return false;
  }

  void Point(int x, int y, int z, double bound, int hint) {
    const std::size_t i = Index(x, y, z);
    const int side = inside_[i];
    const double sign = side ? -1.0 : 1.0;
    const double reach = windows_[side][1];
    if (reach < 0) {
      field_[i] = 0;  // the window is empty: every distance lies beyond it
      return;
    }
    const auto q = grid_.Point(x, y, z);
    const Eigen::RowVector3d at(q[0], q[1], q[2]);
    const double limit = std::min(reach, bound);
    int face = -1;
    const double d2 = model_ops::WindingTreeNearest(tree_, at, limit * limit, &face, hint);
    // Nothing within the window: the point lies beyond it.
    field_[i] = sign * (face >= 0 ? std::sqrt(d2) : limit);
  }

  const core::IsoGrid& grid_;
  const model_ops::FastWindingNumberBVH& tree_;
  const std::vector<std::uint8_t>& inside_;
  const Windows& windows_;
  Field& field_;
};

}  // namespace

double OffsetGridCell(const ModelConvert::VertexMatrix& V, int density) {
  if (V.rows() == 0 || V.cols() != 3) return 0;
  std::array<double, 3> lo, hi;
  for (int axis = 0; axis < 3; ++axis) {
    lo[axis] = V.col(axis).minCoeff();
    hi[axis] = V.col(axis).maxCoeff();
  }
  core::IsoGrid grid;
  return core::MakeIsoGrid(lo, hi, density, kMaxOffsetGridPoints, grid) ? grid.cell : 0;
}

model_ops::Status MeshOffset(const ModelConvert::VertexMatrix& V, const ModelConvert::FaceMatrix& F,
                             ModelConvert::VertexMatrix& V_out, ModelConvert::FaceMatrix& F_out, int density,
                             bool inward, float offset, float accuracy, double* deepest) {
  vx_logger::LogInfo("MeshOffset: algorithm begins");
  if (deepest) *deepest = std::numeric_limits<double>::infinity();
  if (!(offset >= 0) || !std::isfinite(offset)) {
    vx_logger::LogError("ModelOffset: offset must be non-negative");
    return model_ops::kThicknessNotPositive;
  }
  vx_logger::LogInfo("MeshOffset: construct voxel grid");
  std::array<double, 3> lo{{0, 0, 0}}, hi{{0, 0, 0}};
  double L = 0;
  for (int axis = 0; axis < 3; ++axis) {
    // An empty mesh has no extent, which ends as a flat part.
    double e = 0;
    if (V.rows() > 0 && V.cols() == 3) {
      lo[axis] = V.col(axis).minCoeff();
      hi[axis] = V.col(axis).maxCoeff();
      e = hi[axis] - lo[axis];
    }
    if (!(static_cast<double>(offset) < 0.5 * e)) {
      vx_logger::LogError("ModelOffset: offset is too large");
      return model_ops::kThicknessTooLarge;
    }
    if (e > L) L = e;
  }
  core::IsoGrid grid;
  if (!core::MakeIsoGrid(lo, hi, density, kMaxOffsetGridPoints, grid)) {
    vx_logger::LogError("ModelOffset: density is too small");
    return model_ops::kBadQuality;
  }

  vx_logger::LogInfo("MeshOffset: pre-compute");
  // A closed part is signed by crossing counts and searches only nearest
  // faces: its tree needs no cell grid of winding numbers.
  const bool balanced = IsBalancedCycle(V, F);
  model_ops::FastWindingNumberBVH tree;
  model_ops::BuildWindingTree(V, F, 2, tree, !balanced);

  vx_logger::LogInfo("MeshOffset: compute inner space");
  const double iso = inward ? static_cast<double>(-offset) : static_cast<double>(offset);
  const std::int64_t count = grid.PointCount();
  Field field(static_cast<std::size_t>(count));
  std::vector<std::uint8_t> inside;  // by crossing counts; empty for a part that is not closed
  if (balanced) {
    // The sign comes exactly from crossing counts, and the distance is only
    // searched where the iso-surface can pass, within a cube diagonal (with a
    // margin for rounding) of the iso-value.
    InsideByCrossings(grid, V, F, inside);
    const double reach = 1.75 * grid.cell;
    Windows windows;
    for (int side = 0; side < 2; ++side) {
      const double at = side ? -iso : iso;
      windows[side] = {{at - reach, at + reach}};
    }
    constexpr int kBlock = 16;
    const int bx = (grid.nx + kBlock - 1) / kBlock, by = (grid.ny + kBlock - 1) / kBlock,
              bz = (grid.nz + kBlock - 1) / kBlock;
    BlockField blocks(grid, tree, inside, windows, field);
    core::ParallelFor(
        static_cast<std::size_t>(bx) * by * bz, 1,
        [&](std::size_t begin, std::size_t end) {
          for (std::size_t b = begin; b < end; ++b) {
            const int x = int(b % bx) * kBlock, y = int((b / bx) % by) * kBlock, z = int(b / (std::size_t(bx) * by)) * kBlock;
            blocks.Fill({{x, y, z}}, {{std::min(x + kBlock, grid.nx), std::min(y + kBlock, grid.ny),
                                       std::min(z + kBlock, grid.nz)}},
                        std::numeric_limits<double>::infinity(), -1);
          }
        },
        2);
  } else {
    const double band = static_cast<double>(static_cast<float>(4.0 * L / static_cast<double>(density) + offset));
    const std::int64_t plane = std::int64_t(grid.nx) * grid.ny;
    core::ParallelFor(
        static_cast<std::size_t>(count), 1024,
        [&](std::size_t begin, std::size_t end) {
          for (std::size_t i = begin; i < end; ++i) {
            const std::int64_t k = static_cast<std::int64_t>(i);
            const int x = int(k % grid.nx), y = int((k / grid.nx) % grid.ny), z = int(k / plane);
            field[i] = BandedSignedDistance(tree, grid.Point(x, y, z), band, accuracy);
          }
        },
        1000);
    // Nothing determined means no surface near any sample: all outside.
    core::FloodFillScanOrder(field.data(), field.size(), band);
  }

  // A sample at (or all but at) the iso-value puts the vertices of every grid
  // edge it ends at onto one point: faces with equal corners, in memory or
  // once the file's quantisation rounds them together. Samples nearer than
  // kIsoSeparation cells to the iso-value are moved to that distance on their
  // own side (the value equal to it counts as outside, as the extraction
  // counts it), so that every vertex lies that far from the grid points; the
  // wall moves by at most that much.
  const double separation = kIsoSeparation * grid.cell;
  core::ParallelFor(static_cast<std::size_t>(count), 1 << 16, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      const double d = field[i] - iso;
      if (std::fabs(d) < separation) field[i] = d < 0 ? iso - separation : iso + separation;
    }
  });

  vx_logger::LogInfo("MeshOffset: generate inner wall");
  std::vector<double> vertices;
  std::vector<std::int32_t> triangles;
  core::ExtractIsoSurface(grid, field.data(), field.size(), iso, vertices, triangles);
  // With no inward wall every sample inside lies above the iso-value: those
  // within the window around it hold their exact depth, the others a value
  // no deeper than theirs, which lies more than the window's reach (1.75
  // cells) above the iso-value.
  if (deepest && inward && triangles.empty() && !inside.empty()) {
    double most = 0;
    for (std::size_t i = 0; i < field.size(); ++i)
      if (inside[i]) most = std::max(most, -field[i]);
    *deepest = most;
  }
  V_out.resize(static_cast<Eigen::Index>(vertices.size() / 3), 3);
  core::ParallelFor(static_cast<std::size_t>(V_out.rows()), 1 << 14, [&](std::size_t begin, std::size_t end) {
    for (std::size_t r = begin; r < end; ++r)
      for (int c = 0; c < 3; ++c) V_out(Eigen::Index(r), c) = vertices[r * 3 + c];
  });
  F_out.resize(static_cast<Eigen::Index>(triangles.size() / 3), 3);
  core::ParallelFor(static_cast<std::size_t>(F_out.rows()), 1 << 14, [&](std::size_t begin, std::size_t end) {
    for (std::size_t r = begin; r < end; ++r)
      for (int c = 0; c < 3; ++c) F_out(Eigen::Index(r), c) = triangles[r * 3 + c];
  });
  vx_logger::LogInfo("MeshOffset: end of algorithm");
  return model_ops::kOk;
}

}  // namespace hollow_ops
