#include "tools/printability/checks/level_slicer.h"

#include <algorithm>
#include <limits>
#include <numeric>

namespace printability {
namespace {

using HalfedgeIndex = SurfaceMesh::Halfedge_index;
using VertexIndex = SurfaceMesh::Vertex_index;
using EdgeIndex = SurfaceMesh::Edge_index;

// Side of a height against the cut: 1 above, -1 below, 0 in the plane.
int Side(double value, double z) { return value > z ? 1 : (value < z ? -1 : 0); }

}  // namespace

LevelSlicer::LevelSlicer(const SurfaceMesh& mesh) : mesh_(mesh), lastZ_(-std::numeric_limits<double>::infinity()) {
  const size_t vertexSlots = mesh.number_of_vertices() + mesh.number_of_removed_vertices();
  const size_t edgeSlots = mesh.number_of_edges() + mesh.number_of_removed_edges();
  const size_t faceSlots = mesh.number_of_faces() + mesh.number_of_removed_faces();
  vz_.assign(vertexSlots, 0.0);
  for (VertexIndex v : mesh.vertices()) vz_[size_t(v)] = mesh.point(v).z();
  edgeLow_.assign(edgeSlots, 0.0);
  edgeHigh_.assign(edgeSlots, 0.0);
  for (EdgeIndex e : mesh.edges()) {
    const double a = vz_[size_t(mesh.vertex(e, 0))], b = vz_[size_t(mesh.vertex(e, 1))];
    edgeLow_[size_t(e)] = std::min(a, b);
    edgeHigh_[size_t(e)] = std::max(a, b);
    byLow_.push_back(uint32_t(size_t(e)));
  }
  std::stable_sort(byLow_.begin(), byLow_.end(),
                   [&](uint32_t a, uint32_t b) { return edgeLow_[a] < edgeLow_[b]; });
  vertexStamp_.assign(vertexSlots, 0);
  vertexNode_.assign(vertexSlots, -1);
  faceStamp_.assign(faceSlots, 0);
  faceNode_.assign(faceSlots, -1);
  faceHalfedge_.assign(faceSlots, 0);
}

int32_t LevelSlicer::VertexNode(uint32_t v) {
  if (vertexStamp_[v] != stamp_) {
    vertexStamp_[v] = stamp_;
    vertexNode_[v] = int32_t(nodes_.size());
    nodes_.push_back({int32_t(v), true});
  }
  return vertexNode_[v];
}

void LevelSlicer::AddLink(int32_t a, int32_t b) {
  if (a == b) return;
  links_.push_back({std::min(a, b), std::max(a, b)});
}

Epick::Point_3 LevelSlicer::NodePoint(const Node& node, double z) const {
  if (node.vertex) return mesh_.point(VertexIndex(uint32_t(node.element)));
  // As the axis-parallel cut of CGAL's slicer computes it, from the edge's
  // first halfedge's source, so that the points agree to the last bit.
  const HalfedgeIndex h = mesh_.halfedge(EdgeIndex(uint32_t(node.element)));
  const Epick::Point_3& s = mesh_.point(mesh_.source(h));
  const Epick::Point_3& t = mesh_.point(mesh_.target(h));
  const double alpha = (z - s.z()) / (t.z() - s.z());
  return Epick::Point_3(s.x() + (t.x() - s.x()) * alpha, s.y() + (t.y() - s.y()) * alpha, z);
}

// Whether the polyline starting with these two nodes runs against the
// orientation rule, judged on the face holding its first step.
bool LevelSlicer::Reverse(const Node& first, const Node& second, double z) const {
  auto side = [&](VertexIndex v) { return Side(vz_[size_t(v)], z); };
  if (first.vertex && second.vertex) {
    const VertexIndex v1(uint32_t(first.element)), v2(uint32_t(second.element));
    HalfedgeIndex h = mesh_.halfedge(v1, v2);  // from v1 to v2
    if (h == SurfaceMesh::null_halfedge()) return false;
    if (!mesh_.is_border(h)) {
      const int s = side(mesh_.target(mesh_.next(h)));
      if (s != 0) return s < 0;
    }
    h = mesh_.opposite(h);
    if (!mesh_.is_border(h)) {
      const int s = side(mesh_.target(mesh_.next(h)));
      if (s != 0) return s > 0;
    }
    return false;
  }
  if (first.vertex) {
    const VertexIndex v1(uint32_t(first.element));
    HalfedgeIndex h2 = mesh_.halfedge(EdgeIndex(uint32_t(second.element)));
    if (mesh_.target(mesh_.next(h2)) != v1) h2 = mesh_.opposite(h2);
    return side(mesh_.source(h2)) > 0;
  }
  HalfedgeIndex h1 = mesh_.halfedge(EdgeIndex(uint32_t(first.element)));
  if (second.vertex) {
    const VertexIndex v2(uint32_t(second.element));
    if (mesh_.target(mesh_.next(h1)) != v2) h1 = mesh_.opposite(h1);
  } else {
    HalfedgeIndex h2 = mesh_.halfedge(EdgeIndex(uint32_t(second.element)));
    if (mesh_.face(h1) != mesh_.face(h2)) {
      const HalfedgeIndex o1 = mesh_.opposite(h1), o2 = mesh_.opposite(h2);
      if (mesh_.face(o1) == mesh_.face(o2)) {
        h1 = o1;
      } else if (mesh_.face(o1) == mesh_.face(h2)) {
        h1 = o1;
      }
    }
  }
  return side(mesh_.source(h1)) < 0;
}

void LevelSlicer::Cut(double z, std::vector<Polyline>& out) {
  out.clear();
  if (!(z >= lastZ_)) {
    // Heights went down (or are not numbers): start the sweep again.
    nextEdge_ = 0;
    active_.clear();
  }
  lastZ_ = z;
  if (++stamp_ == 0) {
    std::fill(vertexStamp_.begin(), vertexStamp_.end(), 0);
    std::fill(faceStamp_.begin(), faceStamp_.end(), 0);
    stamp_ = 1;
  }
  while (nextEdge_ < byLow_.size() && edgeLow_[byLow_[nextEdge_]] <= z) active_.push_back(byLow_[nextEdge_++]);
  // Edges wholly below the cut leave for good; the rest keep their order, so
  // the nodes come in a fixed order.
  active_.erase(std::remove_if(active_.begin(), active_.end(), [&](uint32_t e) { return edgeHigh_[e] < z; }),
                active_.end());
  nodes_.clear();
  links_.clear();
  touchedFaces_.clear();

  auto onPlane = [&](VertexIndex v) { return vz_[size_t(v)] == z; };
  for (uint32_t e : active_) {
    const EdgeIndex edge(e);
    const HalfedgeIndex h = mesh_.halfedge(edge);
    const VertexIndex a = mesh_.source(h), b = mesh_.target(h);
    const bool aOn = onPlane(a), bOn = onPlane(b);
    if (aOn && bOn) {
      // An edge in the plane counts unless faces on both sides lie in it too.
      const HalfedgeIndex o = mesh_.opposite(h);
      if (mesh_.is_border(h) || mesh_.is_border(o) || !onPlane(mesh_.target(mesh_.next(h))) ||
          !onPlane(mesh_.target(mesh_.next(o)))) {
        AddLink(VertexNode(uint32_t(size_t(a))), VertexNode(uint32_t(size_t(b))));
      }
      continue;
    }
    if (aOn || bOn) {
      VertexNode(uint32_t(size_t(aOn ? a : b)));
      continue;
    }
    // Crossed in its interior: pair it with the other crossed edge of each
    // face, or, where there is none, with the face's vertex in the plane.
    const int32_t node = int32_t(nodes_.size());
    nodes_.push_back({int32_t(e), false});
    for (HalfedgeIndex side : {h, mesh_.opposite(h)}) {
      const SurfaceMesh::Face_index f = mesh_.face(side);
      if (f == SurfaceMesh::null_face()) continue;
      const size_t fi = size_t(f);
      if (faceStamp_[fi] == stamp_ && faceNode_[fi] >= 0) {
        AddLink(faceNode_[fi], node);
        faceNode_[fi] = -1;
      } else if (faceStamp_[fi] != stamp_) {
        faceStamp_[fi] = stamp_;
        faceNode_[fi] = node;
        faceHalfedge_[fi] = uint32_t(size_t(side));
        touchedFaces_.push_back(uint32_t(fi));
      }
    }
  }
  for (uint32_t fi : touchedFaces_) {
    if (faceNode_[fi] < 0) continue;
    const VertexIndex apex = mesh_.target(mesh_.next(HalfedgeIndex(faceHalfedge_[fi])));
    if (onPlane(apex)) AddLink(faceNode_[fi], VertexNode(uint32_t(size_t(apex))));
  }
  std::sort(links_.begin(), links_.end());
  links_.erase(std::unique(links_.begin(), links_.end()), links_.end());
  const size_t n = nodes_.size();
  std::vector<int32_t> start(n + 1, 0);
  for (const auto& l : links_) {
    ++start[size_t(l[0]) + 1];
    ++start[size_t(l[1]) + 1];
  }
  std::partial_sum(start.begin(), start.end(), start.begin());
  std::vector<int32_t> incident(2 * links_.size());
  {
    std::vector<int32_t> fill(start.begin(), start.end() - 1);
    for (size_t k = 0; k < links_.size(); ++k) {
      incident[size_t(fill[size_t(links_[k][0])]++)] = int32_t(k);
      incident[size_t(fill[size_t(links_[k][1])]++)] = int32_t(k);
    }
  }
  auto degree = [&](size_t v) { return start[v + 1] - start[v]; };
  std::vector<char> used(links_.size(), 0);
  auto unusedLink = [&](size_t v) {
    for (int32_t k = start[v]; k < start[v + 1]; ++k) {
      if (!used[size_t(incident[size_t(k)])]) return incident[size_t(k)];
    }
    return int32_t(-1);
  };
  std::vector<int32_t> chain;
  auto emit = [&]() {
    Polyline line;
    line.reserve(chain.size());
    for (int32_t v : chain) line.push_back(NodePoint(nodes_[size_t(v)], z));
    if (chain.size() >= 2 && Reverse(nodes_[size_t(chain[0])], nodes_[size_t(chain[1])], z)) {
      std::reverse(line.begin(), line.end());
    }
    out.push_back(std::move(line));
  };
  // Walks from v along link k until a node that does not continue the chain
  // (an end, a branching node, or the start again).
  auto walk = [&](size_t v, int32_t k) {
    chain.assign(1, int32_t(v));
    while (k >= 0) {
      used[size_t(k)] = 1;
      const auto& l = links_[size_t(k)];
      const size_t next = size_t(l[0]) == v ? size_t(l[1]) : size_t(l[0]);
      chain.push_back(int32_t(next));
      if (degree(next) != 2) break;
      v = next;
      k = unusedLink(v);
    }
  };
  // Open chains first, from their ends and branching nodes, then the loops.
  for (size_t v = 0; v < n; ++v) {
    if (degree(v) == 2) continue;
    if (degree(v) == 0) {
      out.push_back({NodePoint(nodes_[v], z)});
      continue;
    }
    for (int32_t k = unusedLink(v); k >= 0; k = unusedLink(v)) {
      walk(v, k);
      emit();
    }
  }
  for (size_t v = 0; v < n; ++v) {
    const int32_t k = unusedLink(v);
    if (k < 0) continue;
    walk(v, k);
    emit();
  }
}

}  // namespace printability
