#include "printing/support/base/cd_wrapper.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>
#include <unordered_map>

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

// The Delaunay simplices (d + 1 corners each, as input positions) and, for
// every simplex, its neighbour opposite each corner (-1 where the hull ends).
// Corners start at the smallest position and keep the simplex's orientation.
struct Simplices {
  int32_t corners = 0;
  std::vector<int32_t> vertex;
  std::vector<int32_t> neighbour;
};

// Smallest corner first with the same orientation: a rotation for a
// triangle; for a tetrahedron the sorted order, with its last two corners
// swapped when sorting was an odd permutation.
template <std::size_t K>
std::array<int, K> CanonicalOrder(const std::array<int32_t, K>& v) {
  std::array<int, K> order;
  std::iota(order.begin(), order.end(), 0);
  if constexpr (K == 3) {
    std::rotate(order.begin(), order.begin() + (std::min_element(v.begin(), v.end()) - v.begin()), order.end());
  } else {
    std::sort(order.begin(), order.end(), [&](int a, int b) { return v[a] < v[b]; });
    int inversions = 0;
    for (std::size_t i = 0; i < K; ++i)
      for (std::size_t j = i + 1; j < K; ++j) inversions += order[i] > order[j];
    if (inversions % 2 == 1) std::swap(order[K - 2], order[K - 1]);
  }
  return order;
}

Simplices Line(const Sites& sites) {
  Simplices s;
  s.corners = 2;
  std::vector<std::size_t> byX(sites.coords.size());
  std::iota(byX.begin(), byX.end(), 0);
  std::sort(byX.begin(), byX.end(), [&](std::size_t a, std::size_t b) { return sites.coords[a][0] < sites.coords[b][0]; });
  const int32_t m = byX.size() < 2 ? 0 : static_cast<int32_t>(byX.size() - 1);
  for (int32_t i = 0; i < m; ++i) {
    const int32_t a = sites.index[byX[i]], b = sites.index[byX[i + 1]];
    // The lower site first; neighbour k lies opposite corner k.
    const int32_t left = i > 0 ? i - 1 : -1, right = i + 1 < m ? i + 1 : -1;
    if (a < b) {
      s.vertex.insert(s.vertex.end(), {a, b});
      s.neighbour.insert(s.neighbour.end(), {right, left});
    } else {
      s.vertex.insert(s.vertex.end(), {b, a});
      s.neighbour.insert(s.neighbour.end(), {left, right});
    }
  }
  return s;
}

template <typename Triangulation, typename Handle, std::size_t K, typename Range>
Simplices FromTriangulation(const Triangulation& dt, const Range& finite) {
  Simplices s;
  s.corners = K;
  std::unordered_map<const void*, int32_t> id;
  int32_t next = 0;
  for (Handle h : finite) id.emplace(&*h, next++);
  for (Handle h : finite) {
    std::array<int32_t, K> v;
    for (std::size_t k = 0; k < K; ++k) v[k] = h->vertex(static_cast<int>(k))->info();
    for (int k : CanonicalOrder<K>(v)) {
      s.vertex.push_back(v[k]);
      const auto other = h->neighbor(k);
      const auto it = dt.is_infinite(other) ? id.end() : id.find(&*other);
      s.neighbour.push_back(it == id.end() ? -1 : it->second);
    }
  }
  return s;
}

// The output walk: from the first simplex (the one whose corners come first
// in lexicographic order), a depth-first traversal over the neighbour links
// with an explicit stack, each simplex emitted once when it is popped; links
// are pushed in corner order, so the last link is followed first.
std::vector<int32_t> TraversalOrder(const Simplices& s) {
  const std::size_t k = static_cast<std::size_t>(s.corners);
  const std::size_t m = k == 0 ? 0 : s.vertex.size() / k;
  std::vector<int32_t> order;
  if (m == 0) return order;
  std::size_t first = 0;
  for (std::size_t i = 1; i < m; ++i) {
    if (std::lexicographical_compare(s.vertex.begin() + i * k, s.vertex.begin() + (i + 1) * k,
                                     s.vertex.begin() + first * k, s.vertex.begin() + (first + 1) * k))
      first = i;
  }
  std::vector<char> stamped(m, 0);
  std::vector<int32_t> stack{static_cast<int32_t>(first)};
  while (!stack.empty()) {
    const int32_t t = stack.back();
    stack.pop_back();
    if (t < 0 || stamped[t]) continue;
    stamped[t] = 1;
    order.push_back(t);
    for (std::size_t c = 0; c < k; ++c) {
      const int32_t next = s.neighbour[t * k + c];
      if (next >= 0 && !stamped[next]) stack.push_back(next);
    }
  }
  // Pieces the walk cannot reach (none for a triangulation, which is
  // connected) would otherwise be lost.
  for (std::size_t i = 0; i < m; ++i)
    if (!stamped[i]) order.push_back(static_cast<int32_t>(i));
  return order;
}

}  // namespace

CDWrapper* CDWrapper::create() { return new CDWrapper(); }

void CDWrapper::Free(CDWrapper* kernel) { delete kernel; }

int32_t CDWrapper::Run(CDWrapper* kernel, const void* points, int32_t n, int32_t d, int32_t orientation,
                       int32_t& count, float factor, std::vector<int32_t>& indices) {
  count = 0;
  indices.clear();
  if (d < 1 || d > 3) return kBadDimension;
  if (!kernel || n < 0 || (n > 0 && !points)) return kBadInput;
  if (n == 0) return 0;
  std::vector<int32_t>& out = kernel->output;
  out.clear();
  const Sites sites = SnapSites(points, n, d, factor);
  Simplices simplices;
  if (d == 1) {
    simplices = Line(sites);
  } else if (d == 2) {
    std::vector<std::pair<Kernel::Point_2, int32_t>> pts;
    pts.reserve(sites.coords.size());
    for (std::size_t i = 0; i < sites.coords.size(); ++i)
      pts.emplace_back(Kernel::Point_2(sites.coords[i][0], sites.coords[i][1]), sites.index[i]);
    Delaunay2 dt(pts.begin(), pts.end());
    if (dt.dimension() == 2) {
      std::vector<Delaunay2::Face_handle> faces;
      for (auto f = dt.finite_faces_begin(); f != dt.finite_faces_end(); ++f) faces.push_back(f);
      simplices = FromTriangulation<Delaunay2, Delaunay2::Face_handle, 3>(dt, faces);
    }
  } else {
    std::vector<std::pair<Kernel::Point_3, int32_t>> pts;
    pts.reserve(sites.coords.size());
    for (std::size_t i = 0; i < sites.coords.size(); ++i)
      pts.emplace_back(Kernel::Point_3(sites.coords[i][0], sites.coords[i][1], sites.coords[i][2]),
                       sites.index[i]);
    Delaunay3 dt(pts.begin(), pts.end());
    if (dt.dimension() == 3) {
      std::vector<Delaunay3::Cell_handle> cells;
      for (auto c = dt.finite_cells_begin(); c != dt.finite_cells_end(); ++c) cells.push_back(c);
      simplices = FromTriangulation<Delaunay3, Delaunay3::Cell_handle, 4>(dt, cells);
    }
  }
  const std::size_t k = static_cast<std::size_t>(simplices.corners);
  for (int32_t t : TraversalOrder(simplices)) {
    const int32_t* v = simplices.vertex.data() + static_cast<std::size_t>(t) * k;
    if (k == 2) {  // a segment has no turn
      out.insert(out.end(), {v[0], v[1]});
      continue;
    }
    std::array<int32_t, 3> q{v[0], v[1], v[2]};
    if (orientation != 0) {
      const double turn = ClockwiseMeasure(points, d, factor, q);
      if ((orientation > 0 && !(turn > 0)) || (orientation < 0 && turn > 0)) std::swap(q[0], q[2]);
    }
    out.insert(out.end(), q.begin(), q.end());
  }
  count = static_cast<int32_t>(out.size());
  indices = out;
  std::vector<int32_t>().swap(out);
  return 0;
}

}  // namespace printing
