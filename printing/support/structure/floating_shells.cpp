#include "printing/support/structure/floating_shells.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>

#include "core/spatial/solid_point_query.h"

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

// Squared distance from p to triangle abc.
double SquaredDistanceToTriangle(const V3& p, const V3& a, const V3& b, const V3& c) {
  const V3 ab = b - a, ac = c - a, n = ab.Cross(ac);
  const double nn = n.Dot(n);
  if (nn > 0) {
    const V3 ap = p - a;
    const double u = ap.Cross(ac).Dot(n) / nn, w = ab.Cross(ap).Dot(n) / nn;
    if (u >= 0 && w >= 0 && u + w <= 1) {
      const double h = ap.Dot(n);
      return h * h / nn;
    }
  }
  auto toSegment = [&](const V3& s, const V3& t) {
    const V3 d = t - s;
    const double len = d.Dot(d);
    const double k = len > 0 ? std::clamp((p - s).Dot(d) / len, 0.0, 1.0) : 0.0;
    const V3 e = s + d * k - p;
    return e.Dot(e);
  };
  return std::min({toSegment(a, b), toSegment(b, c), toSegment(c, a)});
}

// Which of `points` lie within `touch` of the closed mesh `part` or inside
// it: one pass over the faces against the points sorted by x, then the
// winding numbers of the points still off the surface.
std::vector<uint8_t> TouchingPart(const core::Mesh& part, const std::vector<V3>& points, double touch) {
  std::vector<uint8_t> touching(points.size(), 0);
  if (points.empty()) return touching;
  std::vector<std::size_t> order(points.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::sort(order.begin(), order.end(), [&](std::size_t i, std::size_t j) {
    return points[i].x < points[j].x || (points[i].x == points[j].x && i < j);
  });
  std::vector<double> xs(order.size());
  for (std::size_t i = 0; i < order.size(); ++i) xs[i] = points[order[i]].x;
  const auto& v = part.GetVertices();
  const auto& f = part.GetFaces();
  const double touch2 = touch * touch;
  for (std::size_t k = 0; k + 2 < f.size(); k += 3) {
    const V3 &a = v[static_cast<std::size_t>(f[k])], &b = v[static_cast<std::size_t>(f[k + 1])],
             &c = v[static_cast<std::size_t>(f[k + 2])];
    const double xlo = std::min({a.x, b.x, c.x}) - touch, xhi = std::max({a.x, b.x, c.x}) + touch;
    const double ylo = std::min({a.y, b.y, c.y}) - touch, yhi = std::max({a.y, b.y, c.y}) + touch;
    const double zlo = std::min({a.z, b.z, c.z}) - touch, zhi = std::max({a.z, b.z, c.z}) + touch;
    for (std::size_t i = std::lower_bound(xs.begin(), xs.end(), xlo) - xs.begin(); i < xs.size() && xs[i] <= xhi; ++i) {
      const std::size_t q = order[i];
      const V3& p = points[q];
      if (touching[q] || p.y < ylo || p.y > yhi || p.z < zlo || p.z > zhi) continue;
      if (SquaredDistanceToTriangle(p, a, b, c) <= touch2) touching[q] = 1;
    }
  }
  // Only the points off the surface need the (costlier) inside test.
  std::vector<V3> rest;
  std::vector<std::size_t> restIndex;
  for (std::size_t i = 0; i < points.size(); ++i)
    if (!touching[i]) {
      rest.push_back(points[i]);
      restIndex.push_back(i);
    }
  const std::vector<int> winding = core::WindingNumbersAlongZ(part, rest);
  for (std::size_t i = 0; i < rest.size(); ++i)
    if (winding[i] != 0) touching[restIndex[i]] = 1;
  return touching;
}

}  // namespace

FloatingShellResult DropFloatingShells(core::Mesh& mesh, double groundZ, const core::Mesh* part, double touch,
                                       const std::vector<V3>& landings, const std::vector<V3>& anchors, double reach,
                                       double tolerance) {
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

  // Groups: shells that hold together, found among the pairs whose widened
  // boxes overlap by a sweep along x. Against a known part surface a pair
  // holds together only when a vertex of one lies inside or within `touch`
  // of the other (boxes alone chain every support on a part into one group);
  // otherwise overlapping boxes are enough.
  const std::size_t ns = boxes.size();
  std::vector<core::Mesh> pieces;
  std::vector<std::vector<std::size_t>> pieceVertices;
  if (part) {
    pieces.resize(ns);
    pieceVertices.resize(ns);
    std::vector<int32_t> local(nv, -1);
    for (std::size_t v = 0; v < nv; ++v) {
      if (!used[v]) continue;
      core::Mesh& piece = pieces[shellOf[v]];
      local[v] = static_cast<int32_t>(piece.GetVertices().size());
      piece.GetVertices().push_back(vertices[v]);
      pieceVertices[shellOf[v]].push_back(v);
    }
    for (std::size_t f = 0; f + 2 < faces.size(); f += 3) {
      core::Mesh& piece = pieces[shellOf[static_cast<std::size_t>(faces[f])]];
      for (int e = 0; e < 3; ++e) piece.GetFaces().push_back(local[static_cast<std::size_t>(faces[f + e])]);
    }
  }
  UnionFind groups(ns);
  std::vector<std::size_t> order(ns);
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return boxes[a].lo.x < boxes[b].lo.x || (boxes[a].lo.x == boxes[b].lo.x && a < b);
  });
  // Per shell, the shells whose boxes overlap its own.
  std::vector<std::vector<std::size_t>> neighbours(part ? ns : 0);
  for (std::size_t i = 0; i < ns; ++i) {
    const Box& a = boxes[order[i]];
    for (std::size_t j = i + 1; j < ns; ++j) {
      const Box& b = boxes[order[j]];
      if (b.lo.x > a.hi.x + 2 * tolerance) break;
      if (!(b.lo.y <= a.hi.y + 2 * tolerance && a.lo.y <= b.hi.y + 2 * tolerance && b.lo.z <= a.hi.z + 2 * tolerance &&
            a.lo.z <= b.hi.z + 2 * tolerance))
        continue;
      if (!part) {
        groups.Join(order[i], order[j]);
        continue;
      }
      neighbours[order[i]].push_back(order[j]);
      neighbours[order[j]].push_back(order[i]);
    }
  }
  // Whether a vertex of shell a lies inside or on shell b.
  auto enters = [&](std::size_t a, std::size_t b) {
    std::vector<V3> points;
    for (std::size_t v : pieceVertices[a])
      if (boxes[b].Holds(vertices[v], touch)) points.push_back(vertices[v]);
    if (points.empty()) return false;
    const std::vector<uint8_t> touching = TouchingPart(pieces[b], points, touch);
    return std::find(touching.begin(), touching.end(), uint8_t{1}) != touching.end();
  };
  // Pairs already joined through others need no test: the groups are the
  // same whatever the order of the joins.
  for (std::size_t a = 0; a < neighbours.size(); ++a)
    for (std::size_t b : neighbours[a])
      if (a < b && groups.Find(a) != groups.Find(b) && (enters(a, b) || enters(b, a))) groups.Join(a, b);
  std::vector<double> groupLow(ns, HUGE_VAL);
  for (std::size_t s = 0; s < ns; ++s) {
    double& low = groupLow[groups.Find(s)];
    low = std::min(low, boxes[s].lo.z);
  }
  std::vector<uint8_t> grounded(ns, 0);
  for (std::size_t s = 0; s < ns; ++s)
    if (groups.Find(s) == s && groupLow[s] <= groundZ + tolerance) grounded[s] = 1;
  if (part) {
    // The foot of each group still in question must touch the part itself:
    // a landing found on a coarser model of it may stop short of the surface.
    std::vector<V3> feet;
    std::vector<std::size_t> footGroup;
    for (std::size_t v = 0; v < nv; ++v) {
      if (!used[v]) continue;
      const std::size_t g = groups.Find(shellOf[v]);
      if (grounded[g] || vertices[v].z > groupLow[g] + tolerance) continue;
      feet.push_back(vertices[v]);
      footGroup.push_back(g);
    }
    const std::vector<uint8_t> touching = TouchingPart(*part, feet, touch);
    for (std::size_t i = 0; i < feet.size(); ++i)
      if (touching[i]) grounded[footGroup[i]] = 1;
  } else {
    for (std::size_t s = 0; s < ns; ++s) {
      bool held = false;
      for (std::size_t l = 0; !held && l < landings.size(); ++l) held = boxes[s].Holds(landings[l], tolerance);
      if (held) grounded[groups.Find(s)] = 1;
    }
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
