#include "printing/support/structure/floating_shells.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>

namespace printing {

namespace {

using V3 = core::_Vector3<double>;

struct UnionFind {
  std::vector<std::size_t> parent;
  explicit UnionFind(std::size_t n) : parent(n) { std::iota(parent.begin(), parent.end(), std::size_t{0}); }
  std::size_t Find(std::size_t a) {
    while (parent[a] != a) a = parent[a] = parent[parent[a]];
    return a;
  }
  // The smaller root wins, so the grouping does not depend on the merge order.
  void Join(std::size_t a, std::size_t b) {
    a = Find(a), b = Find(b);
    if (a == b) return;
    if (a < b) std::swap(a, b);
    parent[a] = b;
  }
};

struct Box {
  V3 lo{HUGE_VAL, HUGE_VAL, HUGE_VAL};
  V3 hi{-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
  void Add(const V3& p) {
    lo = V3(std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z));
    hi = V3(std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z));
  }
  bool Holds(const V3& p, double t) const {
    return p.x >= lo.x - t && p.x <= hi.x + t && p.y >= lo.y - t && p.y <= hi.y + t && p.z >= lo.z - t && p.z <= hi.z + t;
  }
};

}  // namespace

FloatingShellResult DropFloatingShells(core::Mesh& mesh, double groundZ, const std::vector<V3>& landings,
                                       const std::vector<V3>& anchors, double reach, double tolerance) {
  FloatingShellResult result;
  const auto& vertices = mesh.GetVertices();
  const auto& faces = mesh.GetFaces();
  const std::size_t nv = vertices.size();
  if (faces.empty()) return result;

  // Shells: vertices joined by faces.
  UnionFind shells(nv);
  for (std::size_t f = 0; f + 2 < faces.size(); f += 3) {
    shells.Join(static_cast<std::size_t>(faces[f]), static_cast<std::size_t>(faces[f + 1]));
    shells.Join(static_cast<std::size_t>(faces[f]), static_cast<std::size_t>(faces[f + 2]));
  }
  std::vector<std::size_t> shellOf(nv, SIZE_MAX);
  std::vector<Box> boxes;
  std::vector<uint8_t> used(nv, 0);
  for (int32_t v : faces) used[static_cast<std::size_t>(v)] = 1;
  for (std::size_t v = 0; v < nv; ++v) {
    if (!used[v]) continue;
    const std::size_t root = shells.Find(v);
    if (shellOf[root] == SIZE_MAX) {
      shellOf[root] = boxes.size();
      boxes.emplace_back();
    }
    shellOf[v] = shellOf[root];
    boxes[shellOf[v]].Add(vertices[v]);
  }

  // Groups: shells whose widened boxes overlap, found by a sweep along x.
  const std::size_t ns = boxes.size();
  UnionFind groups(ns);
  std::vector<std::size_t> order(ns);
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return boxes[a].lo.x < boxes[b].lo.x || (boxes[a].lo.x == boxes[b].lo.x && a < b);
  });
  for (std::size_t i = 0; i < ns; ++i) {
    const Box& a = boxes[order[i]];
    for (std::size_t j = i + 1; j < ns; ++j) {
      const Box& b = boxes[order[j]];
      if (b.lo.x > a.hi.x + 2 * tolerance) break;
      if (b.lo.y <= a.hi.y + 2 * tolerance && a.lo.y <= b.hi.y + 2 * tolerance && b.lo.z <= a.hi.z + 2 * tolerance &&
          a.lo.z <= b.hi.z + 2 * tolerance)
        groups.Join(order[i], order[j]);
    }
  }
  std::vector<uint8_t> grounded(ns, 0);
  for (std::size_t s = 0; s < ns; ++s) {
    bool held = boxes[s].lo.z <= groundZ + tolerance;
    for (std::size_t l = 0; !held && l < landings.size(); ++l) held = boxes[s].Holds(landings[l], tolerance);
    if (held) grounded[groups.Find(s)] = 1;
  }
  auto floating = [&](std::size_t shell) { return !grounded[groups.Find(shell)]; };

  std::vector<uint8_t> droppedShell(ns, 0);
  for (std::size_t s = 0; s < ns; ++s) {
    droppedShell[s] = floating(s) ? 1 : 0;
    result.droppedShells += droppedShell[s];
  }
  if (result.droppedShells == 0) return result;

  // Anchors go with the shell of their nearest vertex.
  for (std::size_t a = 0; a < anchors.size(); ++a) {
    bool near = false;
    for (std::size_t s = 0; !near && s < ns; ++s) near = droppedShell[s] && boxes[s].Holds(anchors[a], reach);
    if (!near) continue;
    double best = reach * reach;
    std::size_t bestShell = SIZE_MAX;
    for (std::size_t v = 0; v < nv; ++v) {
      if (!used[v]) continue;
      const V3 d = vertices[v] - anchors[a];
      const double d2 = d.x * d.x + d.y * d.y + d.z * d.z;
      if (d2 <= best) {
        if (d2 < best || bestShell == SIZE_MAX) bestShell = shellOf[v];
        best = d2;
      }
    }
    if (bestShell != SIZE_MAX && droppedShell[bestShell]) result.cutAnchors.push_back(a);
  }

  std::vector<int32_t> drop;
  for (std::size_t f = 0; f + 2 < faces.size(); f += 3)
    if (droppedShell[shellOf[static_cast<std::size_t>(faces[f])]]) drop.push_back(static_cast<int32_t>(f / 3));
  if (drop.size() * 3 == faces.size()) {
    mesh = core::Mesh();
  } else {
    mesh.RemoveFaces(drop, false);
  }
  return result;
}

}  // namespace printing
