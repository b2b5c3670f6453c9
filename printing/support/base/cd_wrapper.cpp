#include "printing/support/base/cd_wrapper.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>

#include <absl/container/flat_hash_set.h>

#include <CGAL/Delaunay_triangulation_2.h>
#include <CGAL/Delaunay_triangulation_3.h>
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Triangulation_vertex_base_with_info_2.h>
#include <CGAL/Triangulation_vertex_base_with_info_3.h>

namespace printing {
namespace {

using Kernel = CGAL::Exact_predicates_inexact_constructions_kernel;
using Vb2 = CGAL::Triangulation_vertex_base_with_info_2<int32_t, Kernel>;
using Tds2 = CGAL::Triangulation_data_structure_2<Vb2>;
using Delaunay2 = CGAL::Delaunay_triangulation_2<Kernel, Tds2>;
using Vb3 = CGAL::Triangulation_vertex_base_with_info_3<int32_t, Kernel>;
using Tds3 = CGAL::Triangulation_data_structure_3<Vb3>;
using Delaunay3 = CGAL::Delaunay_triangulation_3<Kernel, Tds3>;

// Snapped sites; a site that is not finite is left out.
struct Sites {
  std::vector<std::array<double, 3>> coords;
  std::vector<int32_t> index;
};

Sites SnapSites(const void* points, int32_t n, int32_t d, float factor) {
  // Snapped coordinates are whole numbers; beyond 2^62 they cannot be keys and
  // are far outside any grid a caller means.
  constexpr double kMaxCoordinate = 4.611686018427388e18;
  Sites s;
  s.coords.reserve(static_cast<std::size_t>(n));
  s.index.reserve(static_cast<std::size_t>(n));
  absl::flat_hash_set<std::array<int64_t, 3>> seen;
  seen.reserve(static_cast<std::size_t>(n));
  for (int32_t i = 0; i < n; ++i) {
    std::array<double, 3> c{0, 0, 0};
    bool usable = true;
    for (int32_t k = 0; k < d; ++k) {
      const std::size_t at = static_cast<std::size_t>(i) * static_cast<std::size_t>(d) + static_cast<std::size_t>(k);
      if (factor != 0.0f) {
        const float scaled = static_cast<const float*>(points)[at] * factor;
        c[k] = std::floor(static_cast<double>(scaled) + 0.5);
      } else {
        c[k] = static_cast<double>(static_cast<const int32_t*>(points)[at]);
      }
      usable = usable && std::fabs(c[k]) < kMaxCoordinate;
    }
    if (!usable) continue;
    // Coincident sites: the first in input order stays.
    if (!seen.insert({int64_t(c[0]), int64_t(c[1]), int64_t(c[2])}).second) continue;
    s.coords.push_back(c);
    s.index.push_back(i);
  }
  return s;
}

// Twice the signed area, negated: positive when a, b, c run clockwise (y up),
// from the caller's unscaled input coordinates.
double ClockwiseMeasure(const void* points, int32_t d, float factor, const std::array<int32_t, 3>& q) {
  double x[3], y[3];
  for (int k = 0; k < 3; ++k) {
    const std::size_t at = static_cast<std::size_t>(q[k]) * static_cast<std::size_t>(d);
    if (factor != 0.0f) {
      x[k] = static_cast<const float*>(points)[at];
      y[k] = static_cast<const float*>(points)[at + 1];
    } else {
      x[k] = static_cast<const int32_t*>(points)[at];
      y[k] = static_cast<const int32_t*>(points)[at + 1];
    }
  }
  return (x[1] - x[0]) * (y[0] + y[1]) + (x[2] - x[1]) * (y[1] + y[2]) + (x[0] - x[2]) * (y[2] + y[0]);
}

}  // namespace

CDWrapper* CDWrapper::create() { return new CDWrapper(); }

void CDWrapper::Free(CDWrapper* kernel) { delete kernel; }

void CDWrapper::Run(CDWrapper* kernel, const void* points, int32_t n, int32_t d, int32_t orientation,
                    int32_t& count, float factor, std::vector<int32_t>& indices) {
  count = 0;
  indices.clear();
  if (!kernel || !points || n <= 0 || (d != 2 && d != 3)) return;
  std::vector<int32_t>& out = kernel->output;
  out.clear();
  const Sites sites = SnapSites(points, n, d, factor);
  auto emit = [&](std::array<int32_t, 3> q) {
    if (orientation != 0) {
      const double t = ClockwiseMeasure(points, d, factor, q);
      if ((orientation > 0 && !(t > 0)) || (orientation < 0 && t > 0)) std::swap(q[0], q[2]);
    }
    out.insert(out.end(), q.begin(), q.end());
  };
  if (d == 2) {
    std::vector<std::pair<Kernel::Point_2, int32_t>> pts;
    pts.reserve(sites.coords.size());
    for (std::size_t i = 0; i < sites.coords.size(); ++i)
      pts.emplace_back(Kernel::Point_2(sites.coords[i][0], sites.coords[i][1]), sites.index[i]);
    Delaunay2 dt(pts.begin(), pts.end());
    if (dt.dimension() == 2)
      for (auto f = dt.finite_faces_begin(); f != dt.finite_faces_end(); ++f)
        emit({f->vertex(0)->info(), f->vertex(1)->info(), f->vertex(2)->info()});
  } else {
    std::vector<std::pair<Kernel::Point_3, int32_t>> pts;
    pts.reserve(sites.coords.size());
    for (std::size_t i = 0; i < sites.coords.size(); ++i)
      pts.emplace_back(Kernel::Point_3(sites.coords[i][0], sites.coords[i][1], sites.coords[i][2]),
                       sites.index[i]);
    Delaunay3 dt(pts.begin(), pts.end());
    if (dt.dimension() == 3)
      for (auto c = dt.finite_cells_begin(); c != dt.finite_cells_end(); ++c)
        emit({c->vertex(0)->info(), c->vertex(1)->info(), c->vertex(2)->info()});
  }
  // A fixed order whatever the triangulation's internal order: each triple
  // starts at its smallest index (rotation keeps its turn); triples are
  // bucketed by that index, then sorted within their small bucket.
  const std::size_t nt = out.size() / 3;
  std::vector<std::array<int32_t, 3>> tris(nt);
  std::vector<uint32_t> start(static_cast<std::size_t>(n) + 1, 0);
  for (std::size_t t = 0; t < nt; ++t) {
    std::array<int32_t, 3> q{out[3 * t], out[3 * t + 1], out[3 * t + 2]};
    std::rotate(q.begin(), std::min_element(q.begin(), q.end()), q.end());
    tris[t] = q;
    ++start[static_cast<std::size_t>(q[0]) + 1];
  }
  for (std::size_t v = 0; v < static_cast<std::size_t>(n); ++v) start[v + 1] += start[v];
  std::vector<std::array<int32_t, 3>> ordered(nt);
  std::vector<uint32_t> fill(start.begin(), start.end() - 1);
  for (const auto& q : tris) ordered[fill[static_cast<std::size_t>(q[0])]++] = q;
  for (std::size_t v = 0; v < static_cast<std::size_t>(n); ++v)
    std::sort(ordered.begin() + start[v], ordered.begin() + start[v + 1]);
  for (std::size_t t = 0; t < nt; ++t) std::copy(ordered[t].begin(), ordered[t].end(), out.begin() + 3 * t);
  count = static_cast<int32_t>(out.size());
  indices = out;
  std::vector<int32_t>().swap(out);
}

}  // namespace printing
