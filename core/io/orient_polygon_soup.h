// Consistent orientation of a polygon soup (a point list and polygons given as
// vertex index lists) before it becomes a halfedge mesh.
//
// The orientation walks the dual graph across manifold edges like CGAL's
// orient_polygon_soup, with these differences: every polygon keeps a mark
// (0 not reached, 1 kept, 2 reversed); an edge where two already reached
// polygons disagree is collected as a conflict edge instead of being cut; and a
// second phase turns reversed regions back, starting from the kept side of each
// conflict edge, and cuts (makes singular) an edge where a turned-back
// polygon comes to run the same way as a kept one ("weird" edges). Conflict
// edges are not singular, so the duplication of singular vertices does not cut
// the soup there; a conflict that the second phase does not resolve leaves a
// soup that is no polygon mesh (see SoupToMesh).
//
// Generic over the vertex index type of the polygons and over the visitor
// (CGAL's orientation visitor interface). A visitor may also provide
// `polygon_orientation_turned_back(std::size_t)`, called when phase 2 undoes a
// reversal (after the `polygon_orientation_reversed` call for the same flip).
#pragma once

#include <CGAL/Polygon_mesh_processing/orient_polygon_soup.h>
#include <CGAL/Polygon_mesh_processing/polygon_soup_to_polygon_mesh.h>
#include <CGAL/boost/graph/Euler_operations.h>
#include <boost/container/flat_map.hpp>
#include <boost/container/flat_set.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iostream>
#include <memory>
#include <set>
#include <stack>
#include <type_traits>
#include <utility>
#include <vector>

namespace core_io {

// Counts the polygons that end up reversed relative to the input: +1 for a
// reversal, net -1 for a reversal that is undone.
struct ReorientCountVisitor : public CGAL::Polygon_mesh_processing::Default_orientation_visitor {
  explicit ReorientCountVisitor(std::shared_ptr<int32_t> counter_in) : counter(std::move(counter_in)) {}
  void polygon_orientation_reversed(std::size_t) { ++*counter; }
  void polygon_orientation_turned_back(std::size_t) { *counter -= 2; }
  std::shared_ptr<int32_t> counter;
};

namespace orient_detail {

template <typename V, typename = void>
struct HasTurnBack : std::false_type {};
template <typename V>
struct HasTurnBack<V, std::void_t<decltype(std::declval<V&>().polygon_orientation_turned_back(std::size_t()))>>
    : std::true_type {};

template <typename Visitor>
void TurnedBack(Visitor& visitor, std::size_t polygon) {
  if constexpr (HasTurnBack<Visitor>::value) visitor.polygon_orientation_turned_back(polygon);
}

}  // namespace orient_detail

// The orientation step: `edges` (per vertex, the ordered map to the sorted
// set of polygons over each directed edge, a DirectedEdgeMap) and `singular`
// (edges with more than two polygons, never crossed) are filled by the caller
// (FillDirectedEdgeMap); `conflicts` receives the edges where the orientation
// could not be made consistent. Writes "incomplicate edge is: " and their
// number to standard output when there is at least one.
template <typename Points, typename Polygons, typename EdgeMap, typename EdgeSet, typename Visitor>
void OrientPolygonSoup(Points& /*points*/, Polygons& polygons, EdgeMap& edges, EdgeSet& singular,
                       EdgeSet& conflicts, Visitor& visitor) {
  using VId = typename Polygons::value_type::value_type;
  using PId = std::size_t;
  auto canonical = [](VId a, VId b) { return a < b ? std::make_pair(a, b) : std::make_pair(b, a); };
  auto is_singular = [&](VId a, VId b) { return singular.count(canonical(a, b)) > 0; };
  // The polygon set of the directed edge a -> b, or null.
  auto set_of = [&](VId a, VId b) -> decltype(&edges[a].begin()->second) {
    auto it = edges[a].find(b);
    return it == edges[a].end() ? nullptr : &it->second;
  };
  auto withdraw = [&](PId p) {
    const auto& poly = polygons[p];
    const std::size_t n = poly.size();
    for (std::size_t j = 0; j < n; ++j) {
      const VId a = poly[j], b = poly[(j + 1) % n];
      auto it = edges[a].find(b);
      if (it == edges[a].end()) continue;
      it->second.erase(p);
      if (it->second.empty()) edges[a].erase(it);
    }
  };
  auto enter = [&](PId p) {
    const auto& poly = polygons[p];
    const std::size_t n = poly.size();
    for (std::size_t j = 0; j < n; ++j) edges[poly[j]][poly[(j + 1) % n]].insert(p);
  };
  auto flip = [&](PId p) {
    withdraw(p);
    visitor.polygon_orientation_reversed(p);
    std::reverse(polygons[p].begin(), polygons[p].end());
    enter(p);
  };

  std::vector<int32_t> mark(polygons.size(), 0);
  std::stack<PId> stack;

  // Phase 1: propagation.
  for (PId start = 0; start < polygons.size(); ++start) {
    if (mark[start] != 0) continue;
    mark[start] = 1;
    stack.push(start);
    while (!stack.empty()) {
      const PId p = stack.top();
      stack.pop();
      const std::size_t n = polygons[p].size();
      for (std::size_t h = 0; h < n; ++h) {
        const VId a = polygons[p][h], b = polygons[p][(h + 1) % n];
        if (is_singular(a, b)) continue;
        auto* same = set_of(a, b);
        if (same != nullptr && same->size() >= 2) {
          auto it = same->begin();
          PId q = *it;
          if (q == p) q = *(++it);
          if (mark[q] != 0) {
            conflicts.insert(canonical(a, b));
            continue;
          }
          flip(q);  // invalidates `same`
          mark[q] = 2;
          stack.push(q);
        } else if (auto* opposite = set_of(b, a)) {
          const PId q = *opposite->begin();
          if (mark[q] == 0) {
            mark[q] = 1;
            stack.push(q);
          }
        }
      }
    }
  }
  if (conflicts.empty()) return;

  // Phase 2: turn reversed regions back from the kept side of a conflict.
  auto pair_set = [&](VId a, VId b) -> decltype(set_of(a, b)) {
    auto* s = set_of(a, b);
    return (s != nullptr && s->size() == 2) ? s : nullptr;
  };
  // Turning back a polygon of the reversed side. Every directed edge it is
  // entered under is tested: when the states on that edge's list add up to 3
  // (the polygon, still marked reversed, and one kept polygon running the
  // edge the same way), the turn-back made a new disagreement there, and the
  // edge is cut (made singular) instead of being crossed again.
  auto turn_back = [&](PId p) {
    withdraw(p);
    visitor.polygon_orientation_reversed(p);
    std::reverse(polygons[p].begin(), polygons[p].end());
    const auto& poly = polygons[p];
    const std::size_t n = poly.size();
    for (std::size_t j = 0; j < n; ++j) {
      const VId a = poly[j], b = poly[(j + 1) % n];
      auto& list = edges[a][b];
      list.insert(p);
      int32_t states = 0;
      for (const PId x : list) states += mark[x];
      if (states == 3) singular.insert(canonical(a, b));
    }
    orient_detail::TurnedBack(visitor, p);
  };
  // Each round turns back at least the reversed polygon across its seed's
  // conflict edge (states only go from 2 to 1 here), so the rounds end. A
  // conflict edge that has become singular is crossed by no flood and gives
  // no seed.
  for (;;) {
    bool seeded = false;
    PId seed = 0;
    for (const auto& edge : conflicts) {
      if (is_singular(edge.first, edge.second)) continue;
      for (auto* s : {set_of(edge.first, edge.second), set_of(edge.second, edge.first)}) {
        if (s == nullptr || s->size() != 2) continue;
        const PId x = *s->begin(), y = *std::next(s->begin());
        if (mark[x] == 1 && mark[y] == 2) {
          seed = x;
          seeded = true;
        } else if (mark[x] == 2 && mark[y] == 1) {
          seed = y;
          seeded = true;
        }
        if (seeded) break;
      }
      if (seeded) break;
    }
    if (!seeded) return;
    stack.push(seed);
    while (!stack.empty()) {
      const PId p = stack.top();
      stack.pop();
      const std::size_t n = polygons[p].size();
      for (std::size_t h = 0; h < n; ++h) {
        const VId a = polygons[p][h], b = polygons[p][(h + 1) % n];
        if (is_singular(a, b)) continue;
        auto* s = pair_set(a, b);
        if (s == nullptr) s = pair_set(b, a);
        if (s == nullptr) continue;
        PId q = *s->begin();
        if (q == p) q = *std::next(s->begin());
        if (q == p || mark[q] != 2) continue;
        turn_back(q);
        mark[q] = 1;
        stack.push(q);
      }
    }
  }
}

// The directed-edge map of a soup: for each point index a, the map ordered by
// b to the ascending set of polygons that run a -> b.
template <typename VId>
using DirectedEdgeMap = std::vector<boost::container::flat_map<VId, boost::container::flat_set<std::size_t>>>;

// Undirected edges, each stored as (smaller index, larger index).
template <typename VId>
using UndirectedEdgeSet = std::set<std::pair<VId, VId>>;

// Fills `edges` (sized to `point_count`) from the polygons and `singular` with
// every edge whose two directed sets hold more than two polygons together.
// The visitor hears `non_manifold_edge` once per polygon side on such an edge.
template <typename Polygons, typename VId, typename Visitor>
void FillDirectedEdgeMap(std::size_t point_count, const Polygons& polygons, DirectedEdgeMap<VId>& edges,
                         UndirectedEdgeSet<VId>& singular, Visitor& visitor) {
  edges.assign(point_count, {});
  for (std::size_t p = 0; p < polygons.size(); ++p) {
    const std::size_t n = polygons[p].size();
    for (std::size_t j = 0; j < n; ++j) edges[polygons[p][j]][polygons[p][(j + 1) % n]].insert(p);
  }
  singular.clear();
  for (std::size_t p = 0; p < polygons.size(); ++p) {
    const std::size_t n = polygons[p].size();
    for (std::size_t j = 0; j < n; ++j) {
      const VId a = polygons[p][j], b = polygons[p][(j + 1) % n];
      std::size_t users = 0;
      auto it = edges[a].find(b);
      if (it != edges[a].end()) users += it->second.size();
      it = edges[b].find(a);
      if (it != edges[b].end()) users += it->second.size();
      if (users > 2) {
        visitor.non_manifold_edge(a, b, users);
        singular.insert(a < b ? std::make_pair(a, b) : std::make_pair(b, a));
      }
    }
  }
}

// Gives every fan of polygons around a point, beyond the first, its own copy
// of the point (appended to `points`). A fan is the set of polygons reached
// from one polygon by turning around the point across edges that are not
// singular and that some polygon runs in the opposite direction. The points
// are scanned in increasing index and each point's polygons in increasing
// index (a polygon once per corner on the point); a fan is walked first with
// the turn from the polygon's outgoing side, then, when that walk ends on an
// open side, the other way from its incoming side. Visitor calls:
// `link_connected_polygons` (for the polygons already reached when the second
// fan starts, only when the visitor overrides it; then for each later fan),
// `non_manifold_vertex`, `duplicated_vertex` and
// `vertex_id_in_polygon_replaced`.
template <typename Points, typename Polygons, typename VId, typename Visitor>
void DuplicateSingularVertices(Points& points, Polygons& polygons, DirectedEdgeMap<VId>& edges,
                               const UndirectedEdgeSet<VId>& singular, Visitor& visitor) {
  using PId = std::size_t;
  const std::size_t point_count = points.size();
  std::vector<std::vector<PId>> incident(point_count);
  for (PId p = 0; p < polygons.size(); ++p) {
    for (const VId v : polygons[p]) incident[v].push_back(p);
  }
  auto is_singular = [&](VId a, VId b) {
    return singular.count(a < b ? std::make_pair(a, b) : std::make_pair(b, a)) > 0;
  };
  // The corners before and after the first corner of p on v.
  auto prev_of = [&](VId v, PId p) {
    const auto& poly = polygons[p];
    const std::size_t n = poly.size();
    const std::size_t at = static_cast<std::size_t>(std::find(poly.begin(), poly.end(), v) - poly.begin());
    return poly[(at + n - 1) % n];
  };
  auto next_of = [&](VId v, PId p) {
    const auto& poly = polygons[p];
    const std::size_t n = poly.size();
    const std::size_t at = static_cast<std::size_t>(std::find(poly.begin(), poly.end(), v) - poly.begin());
    return poly[(at + 1) % n];
  };
  // The polygon running b -> a (the first if several), or false when the
  // side a -> b is singular or open.
  auto across = [&](VId a, VId b, PId& q) {
    if (is_singular(a, b)) return false;
    const auto it = edges[b].find(a);
    if (it == edges[b].end()) return false;
    q = *it->second.begin();
    return true;
  };
  const bool reports_first_fan = &Visitor::link_connected_polygons !=
                                 &CGAL::Polygon_mesh_processing::Default_orientation_visitor::link_connected_polygons;

  std::vector<std::pair<VId, std::vector<PId>>> copies;
  for (std::size_t vi = 0; vi < point_count; ++vi) {
    const VId v = static_cast<VId>(vi);
    if (incident[vi].empty()) continue;
    std::set<PId> reached;
    std::size_t fans = 0;
    for (const PId p : incident[vi]) {
      if (!reached.insert(p).second) continue;
      const bool copy = ++fans != 1;
      if (copy) {
        copies.emplace_back(v, std::vector<PId>());
        if (fans == 2 && reports_first_fan) {
          std::vector<std::size_t> first(reached.begin(), reached.end());
          first.erase(std::remove(first.begin(), first.end(), p), first.end());
          visitor.link_connected_polygons(vi, first);
        }
        copies.back().second.push_back(p);
      }
      // Turning from the outgoing side v -> next to the polygon across it;
      // `next` becomes v where the walk meets a singular or open side (or a
      // polygon that repeats v next to itself).
      const VId before = prev_of(v, p);
      VId next = next_of(v, p);
      do {
        PId q = 0;
        if (!across(v, next, q)) {
          next = v;
          break;
        }
        next = next_of(v, q);
        if (next == v) break;
        reached.insert(q);
        if (copy) copies.back().second.push_back(q);
      } while (next != before);
      if (next == v) {
        // The fan is open: turn the other way, from the incoming side before -> v.
        next = before;
        for (;;) {
          PId q = 0;
          if (!across(next, v, q)) break;
          next = prev_of(v, q);
          if (next == v) break;
          reached.insert(q);
          if (copy) copies.back().second.push_back(q);
        }
      }
      if (copy) visitor.link_connected_polygons(vi, copies.back().second);
    }
    if (fans != 1) visitor.non_manifold_vertex(vi, fans);
  }

  edges.resize(edges.size() + copies.size());
  for (const auto& [v, fan] : copies) {
    const VId copy = static_cast<VId>(points.size());
    visitor.duplicated_vertex(v, copy);
    points.push_back(points[v]);
    for (const PId p : fan) {
      visitor.vertex_id_in_polygon_replaced(p, v, copy);
      for (VId& corner : polygons[p]) {
        if (corner == v) corner = copy;
      }
    }
  }
}

// The whole orientation of a soup: the directed-edge map and the singular
// edges, the orientation step above, then the duplication of singular
// vertices (points appended). True when no point had to be added.
template <typename Points, typename Polygons, typename Visitor>
bool OrientPolygonSoup(Points& points, Polygons& polygons, Visitor& visitor) {
  using VId = typename Polygons::value_type::value_type;
  const std::size_t initial = points.size();
  DirectedEdgeMap<VId> edges;
  UndirectedEdgeSet<VId> singular, conflicts;
  FillDirectedEdgeMap(points.size(), polygons, edges, singular, visitor);
  OrientPolygonSoup(points, polygons, edges, singular, conflicts, visitor);
  // Conflict edges are not cut: only singular edges (weird ones included)
  // split points.
  DuplicateSingularVertices(points, polygons, edges, singular, visitor);
  return points.size() == initial;
}

// The oriented soup as a mesh (emptied first). CGAL's conversion requires a
// soup that is a polygon mesh; one with a conflict edge left unresolved is
// built polygon by polygon instead, and a polygon that the mesh cannot take
// beside those before it (it would run an edge the same way) is left out, as
// are points no polygon uses then. The number of polygons left out.
template <typename Points, typename Polygons, typename Mesh>
std::size_t SoupToMesh(const Points& points, const Polygons& polygons, Mesh& mesh) {
  namespace PMP = CGAL::Polygon_mesh_processing;
  mesh.clear();
  if (PMP::is_polygon_soup_a_polygon_mesh(polygons)) {
    PMP::polygon_soup_to_polygon_mesh(points, polygons, mesh, CGAL::parameters::default_values(),
                                      CGAL::parameters::vertex_point_map(mesh.points()));
    return 0;
  }
  using Vertex = typename Mesh::Vertex_index;
  std::vector<Vertex> vertex(points.size(), Mesh::null_vertex());
  std::vector<Vertex> corners;
  std::size_t left = 0;
  for (const auto& polygon : polygons) {
    corners.clear();
    for (const auto i : polygon) {
      if (vertex[i] == Mesh::null_vertex()) vertex[i] = mesh.add_vertex(points[i]);
      corners.push_back(vertex[i]);
    }
    if (CGAL::Euler::add_face(corners, mesh) == Mesh::null_face()) ++left;
  }
  for (const Vertex v : mesh.vertices()) {
    if (mesh.is_isolated(v)) mesh.remove_vertex(v);
  }
  if (mesh.has_garbage()) mesh.collect_garbage();
  return left;
}

// With a visitor that counts nothing.
template <typename Points, typename Polygons>
bool OrientPolygonSoup(Points& points, Polygons& polygons) {
  CGAL::Polygon_mesh_processing::Default_orientation_visitor silent;
  return OrientPolygonSoup(points, polygons, silent);
}

}  // namespace core_io
