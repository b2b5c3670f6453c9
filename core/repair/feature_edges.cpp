/*
 * Finds edges where neighbouring faces meet at a steep angle and strings edge lists into vertex
 * chains. Detection compares face normals across an edge, grows touching candidates into connected
 * groups and filters these by length: straight runs in one detector, total length in the other.
 * The straight-run detector can then spread over weaker edges, and it calls the chain builder on
 * its own result to find open ends one edge apart. The chain builder and its walking helper share
 * marks that decide where a chain stops and which edges are still unused.
 */
#include "core/repair/feature_edges.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <set>

namespace core {
namespace {

constexpr double kUnitFloor = 2.220446049250313e-16;
// Marks folded into the working value of an edge: taken subtracts 2,
// run-visited subtracts 10 (so 0 or more is free, -10..0 taken only).
constexpr double kTaken = 2.0;
// With unit normals a dot of 0.3 reads -1.7 once taken and -11.7 once also run-visited, so one
// number holds both the dot and the state, and adding the marks back restores the dot.
constexpr double kRunVisited = 10.0;

// The absolute value makes opposite normals count as flat: a fold with dot -1 gives 1, like a
// smooth edge. An edge with fewer than two faces also gives 1, and on an edge with more faces the
// first two decide.
double EdgeDot(const Mesh& m, std::size_t e) {
  const auto& ef = m.GetEdgeFaces()[e];
  if (ef.size() < 2) return 1.0;
  const auto& n = m.GetFaceNormals();
  return std::fabs(n[ef[0]].Dot(n[ef[1]]));
}

_Vector3<double> EdgeVector(const Mesh& m, int e) {
  const auto& E = m.GetEdges()[e];
  return m.GetVertex(E.first) - m.GetVertex(E.second);
}

// Follows unused listed edges from the chain's last vertex (see BuildEdgeChains).
void Walk(const Mesh& m, std::vector<int>& mark, std::vector<char>& stop, std::vector<int>& chain, int edge,
          std::vector<int>* marked) {
  const auto& edges = m.GetEdges();
  const auto& vertexEdges = m.GetVertexEdges();
  int cur = chain.back();
  const std::size_t guard = 2 * edges.size() + 4;
  for (std::size_t it = 0; it < guard; ++it) {
    const int next = edges[edge].Other(cur);
    chain.push_back(next);
    if (stop[next]) return;
    for (int f : vertexEdges[next])
      if (mark[f] == 1) {
        mark[f] = 2;
        if (marked) marked->push_back(f);
        edge = f;
        break;
      }
    stop[next] = 1;
    cur = next;
  }
}

}  // namespace

void BuildEdgeChains(Mesh& mesh, const std::vector<int>& list, std::vector<std::vector<int>>& chains, int mode) {
  if (mesh.GetEdges().empty()) mesh.BuildAdjacency(false, false);
  const auto& edges = mesh.GetEdges();
  const auto& vertexEdges = mesh.GetVertexEdges();
  std::vector<int> mark(edges.size(), 0);
  for (int e : list)
    if (e >= 0 && static_cast<std::size_t>(e) < edges.size()) mark[e] = 1;
  std::vector<char> stop(static_cast<std::size_t>(mesh.GetVertexCount()), 0);
  std::set<int> junctions, ends;
  for (int e : list) {
    if (e < 0 || static_cast<std::size_t>(e) >= edges.size()) continue;
    for (int v : {edges[e].first, edges[e].second}) {
      int count = 0;
      for (int f : vertexEdges[v])
        if (mark[f] != 0) ++count;
      if (count > 2) {
        stop[v] = 1;
        junctions.insert(v);
      } else if (count == 1) {
        stop[v] = 1;
        ends.insert(v);
      }
    }
  }
  chains.clear();
  if (mode == 0) {
    // Starting at junctions and ends first leaves only closed loops for the final pass. Three
    // edges from vertex 5 to 1, 2 and 3 make 5 a junction and give the chains (5, 1), (5, 2) and
    // (5, 3); the ends 1, 2 and 3 then find their edges used.
    for (const std::set<int>* starts : {&junctions, &ends})
      for (int d : *starts)
        for (int e : vertexEdges[d]) {
          if (mark[e] != 1) continue;
          std::vector<int> chain{d};
          mark[e] = 2;
          Walk(mesh, mark, stop, chain, e, nullptr);
          chains.push_back(std::move(chain));
        }
  } else {
    std::vector<int> junctionList(junctions.begin(), junctions.end());
    std::vector<int> count(junctionList.size(), 0);
    for (std::size_t k = 0; k < junctionList.size(); ++k)
      for (int e : vertexEdges[junctionList[k]])
        if (mark[e] == 1) ++count[k];
    // Passes repeat because a junction reduced to two unused edges is no longer a stop, which can
    // let a walk from another junction close. Two loops sharing one vertex give it count 4: the
    // first loop lowers it to 2, and the second is left to the final pass.
    for (;;) {
      bool processed = false, appended = false;
      for (std::size_t k = 0; k < junctionList.size(); ++k) {
        if (count[k] == 0 || count[k] == 2) continue;
        const int u = junctionList[k];
        processed = true;
        for (int e : vertexEdges[u]) {
          if (mark[e] != 1) continue;
          std::vector<int> chain{u};
          std::vector<int> used{e};
          mark[e] = 2;
          Walk(mesh, mark, stop, chain, e, &used);
          if (chain.back() == u) {
            chains.push_back(std::move(chain));
            count[k] -= 2;
            appended = true;
            if (count[k] == 2) {
              stop[u] = 0;
              break;
            }
          } else {
            // This walk ended elsewhere, so it is undone: interior stops and used edges go back to
            // free. The last vertex keeps its stop, which was there before the walk.
            for (std::size_t i = 1; i + 1 < chain.size(); ++i) stop[chain[i]] = 0;
            for (int f : used) mark[f] = 1;
          }
        }
      }
      if (!processed || !appended) break;
    }
  }
  for (int e : list) {
    if (e < 0 || static_cast<std::size_t>(e) >= edges.size() || mark[e] != 1) continue;
    std::vector<int> chain{edges[e].first};
    mark[e] = 2;
    // Making the first vertex a stop closes a loop: the walk ends there and the vertex is repeated
    // at the end.
    stop[edges[e].first] = 1;
    Walk(mesh, mark, stop, chain, e, nullptr);
    chains.push_back(std::move(chain));
  }
}

void DetectFeatureEdges(Mesh& mesh, std::vector<int>& out, double minRunLength, double collinearTolerance,
                        double strongDot, double weakDot) {
  mesh.BuildAdjacency(false, false);
  mesh.ComputeFaceNormals(false, true);
  out.clear();
  const std::size_t ne = mesh.GetEdgeCount();
  std::vector<double> value(ne);
  for (std::size_t e = 0; e < ne; ++e) {
    value[e] = EdgeDot(mesh, e);
    if (mesh.GetEdgeFaces()[e].size() >= 2 && strongDot > value[e]) out.push_back(static_cast<int>(e));
  }
  const std::vector<int> candidates = out;
  std::vector<std::vector<int>> accepted;
  std::vector<int> group, adjacent;
  std::deque<int> queue, starts, members;
  std::size_t scan = 0;
  for (;;) {
    while (scan < candidates.size() && value[candidates[scan]] < 0) ++scan;
    if (scan >= candidates.size()) break;
    const std::size_t seedPos = scan;
    const int seed = candidates[seedPos];
    group.assign(1, seed);
    value[seed] -= kTaken;
    queue.assign(1, seed);
    while (!queue.empty()) {
      const int e = queue.front();
      queue.pop_front();
      mesh.GetAdjacentEdges(e, adjacent);
      for (int a : adjacent)
        if (value[a] >= 0 && value[a] < strongDot) {
          queue.push_back(a);
          value[a] -= kTaken;
          group.push_back(a);
        }
    }
    double longest = -1;
    starts.assign(1, group[0]);
    value[group[0]] -= kRunVisited;
    while (!starts.empty()) {
      const int s = starts.front();
      starts.pop_front();
      _Vector3<double> dir = EdgeVector(mesh, s);
      const double L = dir.Length();
      if (L < kUnitFloor) continue;
      // Edges are compared with the run's first edge, not with their predecessor, so a gentle
      // curve cannot pass as one long straight run. With a tolerance of 0.01 the cosine must
      // exceed 0.99, about 8 degrees.
      dir /= L;
      double run = L;
      members.assign(1, s);
      while (!members.empty()) {
        const int m = members.front();
        members.pop_front();
        mesh.GetAdjacentEdges(m, adjacent);
        for (int a : adjacent) {
          if (!(value[a] > -kRunVisited && value[a] < 0)) continue;
          _Vector3<double> v = EdgeVector(mesh, a);
          const double La = v.Length();
          if (La < kUnitFloor) {
            members.push_back(a);
          } else if (collinearTolerance > 1 - std::fabs(dir.Dot(v / La))) {
            members.push_back(a);
            run += La;
          } else {
            // An edge off this line begins a run of its own later. It is marked right away, so its
            // length is added to at most one run.
            starts.push_back(a);
          }
          value[a] -= kRunVisited;
        }
      }
      longest = std::max(run, longest);
    }
    const bool accept = longest > minRunLength;
    if (accept) accepted.push_back(group);
    // An accepted group loses just the run mark and stays taken. A rejected one loses both, so a
    // dot of 0.3 goes from -11.7 back to 0.3; its later candidates may seed it again, and the weak
    // growth may still absorb it.
    for (int e : group) value[e] += accept ? 10.0 : 12.0;
    scan = seedPos + 1;
  }
  out.clear();
  if (!(weakDot > strongDot)) {
    for (const auto& g : accepted) out.insert(out.end(), g.begin(), g.end());
    return;
  }
  for (const auto& g : accepted) {
    out.insert(out.end(), g.begin(), g.end());
    queue.assign(g.begin(), g.end());
    while (!queue.empty()) {
      const int e = queue.front();
      queue.pop_front();
      mesh.GetAdjacentEdges(e, adjacent);
      for (int a : adjacent)
        if (value[a] >= 0 && value[a] < weakDot) {
          queue.push_back(a);
          value[a] -= kTaken;
          out.push_back(a);
        }
    }
  }
  std::vector<std::vector<int>> chains;
  BuildEdgeChains(mesh, out, chains, 0);
  std::vector<int> endpoints;
  for (const auto& c : chains) {
    if (c.front() == c.back()) continue;
    for (int v : {c.front(), c.back()})
      if (std::find(endpoints.begin(), endpoints.end(), v) == endpoints.end()) endpoints.push_back(v);
  }
  // An end takes part in at most one closing, and no angle test applies: an untaken mesh edge
  // joining two open ends is enough.
  for (std::size_t j = 0; j < endpoints.size(); ++j) {
    if (endpoints[j] < 0) continue;
    for (std::size_t k = j + 1; k < endpoints.size(); ++k) {
      if (endpoints[k] < 0) continue;
      const int e = mesh.FindEdge(endpoints[j], endpoints[k]);
      if (e >= 0 && value[e] >= 0) {
        out.push_back(e);
        value[e] -= kTaken;
        endpoints[k] = -1;
        break;
      }
    }
  }
}

void DetectSharpEdgeGroups(Mesh& mesh, std::vector<int>& out, double maxDot, double minTotalLength) {
  mesh.BuildAdjacency(false, false);
  mesh.ComputeFaceNormals(false, true);
  out.clear();
  const std::size_t ne = mesh.GetEdgeCount();
  std::vector<char> flag(ne, 0);
  for (std::size_t e = 0; e < ne; ++e)
    if (mesh.GetEdgeFaces()[e].size() >= 2 && maxDot > EdgeDot(mesh, e)) {
      out.push_back(static_cast<int>(e));
      flag[e] = 1;
    }
  if (minTotalLength < kUnitFloor) return;
  mesh.ComputeEdgeLengths(false);
  const auto& lengths = mesh.GetEdgeLengths();
  const std::vector<int> candidates = out;
  out.clear();
  std::deque<int> queue;
  std::vector<int> group, adjacent;
  for (int c : candidates) {
    if (!flag[c]) continue;
    flag[c] = 0;
    group.assign(1, c);
    queue.assign(1, c);
    double total = lengths[c];
    while (!queue.empty()) {
      const int e = queue.front();
      queue.pop_front();
      mesh.GetAdjacentEdges(e, adjacent);
      for (int a : adjacent)
        if (flag[a]) {
          flag[a] = 0;
          queue.push_back(a);
          group.push_back(a);
          total += lengths[a];
        }
    }
    // The comparison is strict: touching edges of 2 and 1.5 total 3.5 and pass a limit of 3, while
    // a total of exactly 3 fails.
    if (total > minTotalLength) out.insert(out.end(), group.begin(), group.end());
  }
}

}  // namespace core
