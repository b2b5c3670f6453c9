/*
 * Keeps the records the sweep works on: triangles with their points, neighbours and edge flags,
 * the advancing front, and the state that owns them. In a triangle, slot i of the neighbours and
 * of both flag arrays stands for the edge opposite point i, and points are matched by address, not
 * by coordinates. InitTriangulation has to run before CreateAdvancingFront, which builds the first
 * triangle from the sorted points, and MeshClean then walks the neighbour links to fill the
 * output. The state deletes its edges and the triangles in its registry.
 */
#include "core/geometry/sweep_triangulation.h"

#include <algorithm>
#include <ostream>
#include <stdexcept>

#include "core/base/status.h"
#include "core/geometry/sweep.h"

namespace p2t {

Edge::Edge(Point& p1, Point& p2) : p(&p1), q(&p2) {
  if (p1.y > p2.y) {
    std::swap(p, q);
  } else if (p1.y == p2.y) {
    // A level edge takes the end with the larger x as q, in step with cmp: (3,1) and (1,1) give p
    // = (1,1), q = (3,1), so p is always swept before q.
    if (p1.x > p2.x)
      std::swap(p, q);
    else if (p1.x == p2.x)
      throw std::runtime_error("Edge::Edge: p1 == p2");
  }
  // The point holds a bare pointer, so the edge must stay at this address while the list is in
  // use.
  q->edgeList.push_back(this);
}

SweepTriangle::SweepTriangle(Point& a, Point& b, Point& c) : points_{&a, &b, &c} {}

// Sets this side only; the ends may come in either order, and a pair that is no edge of this
// triangle changes nothing.
void SweepTriangle::MarkNeighbour(Point* p, Point* q, SweepTriangle* t) {
  if ((p == points_[2] && q == points_[1]) || (p == points_[1] && q == points_[2]))
    neighbours_[0] = t;
  else if ((p == points_[0] && q == points_[2]) || (p == points_[2] && q == points_[0]))
    neighbours_[1] = t;
  else if ((p == points_[0] && q == points_[1]) || (p == points_[1] && q == points_[0]))
    neighbours_[2] = t;
}

// Links both triangles across the edge they share, or does nothing when they share none.
void SweepTriangle::MarkNeighbour(SweepTriangle& t) {
  if (t.Contains(points_[1], points_[2])) {
    neighbours_[0] = &t;
    t.MarkNeighbour(points_[1], points_[2], this);
  } else if (t.Contains(points_[0], points_[2])) {
    neighbours_[1] = &t;
    t.MarkNeighbour(points_[0], points_[2], this);
  } else if (t.Contains(points_[0], points_[1])) {
    neighbours_[2] = &t;
    t.MarkNeighbour(points_[0], points_[1], this);
  }
}

// Neighbours drop their links to this triangle first, so none is left pointing at it once its own
// links are gone.
void SweepTriangle::Clear() {
  for (auto*& n : neighbours_) {
    if (n) {
      for (int k = 0; k < 3; ++k)
        if (n->neighbours_[k] == this) n->neighbours_[k] = nullptr;
    }
    n = nullptr;
  }
  points_[0] = points_[1] = points_[2] = nullptr;
}

// With t = (a, b, p) and this = (b, a, n), t.PointCW(p) is b and PointCW(b) here is n, the point
// across the shared edge.
Point* SweepTriangle::OppositePoint(SweepTriangle& t, Point& p) {
  Point* cw = t.PointCW(p);
  return cw ? PointCW(*cw) : nullptr;
}

int SweepTriangle::Index(const Point* p) const {
  for (int i = 0; i < 3; ++i)
    if (points_[i] == p) return i;
  return core::kNotFound;
}

// The result is the slot of the third point, in either order of the ends: points 0 and 2 give 1.
int SweepTriangle::EdgeIndex(const Point* p1, const Point* p2) const {
  if (points_[0] == p1) {
    if (points_[1] == p2) return 2;
    if (points_[2] == p2) return 1;
  } else if (points_[1] == p1) {
    if (points_[2] == p2) return 0;
    if (points_[0] == p2) return 2;
  } else if (points_[2] == p1) {
    if (points_[0] == p2) return 1;
    if (points_[1] == p2) return 0;
  }
  return core::kNotFound;
}

Point* SweepTriangle::PointCW(const Point& p) const {
  int i = Index(&p);
  return i < 0 ? nullptr : points_[(i + 2) % 3];
}

Point* SweepTriangle::PointCCW(const Point& p) const {
  int i = Index(&p);
  return i < 0 ? nullptr : points_[(i + 1) % 3];
}

void SweepTriangle::MarkConstrainedEdge(Point* p, Point* q) {
  int i = EdgeIndex(p, q);
  if (i >= 0) constrainedEdge[i] = true;
}

// For p = point 0 this is slot 1, the neighbour over the edge from p to PointCW(p); the CCW
// variants use slot 2, the edge from p to PointCCW(p). The flag accessors below follow the same
// rule.
SweepTriangle* SweepTriangle::NeighbourCW(const Point& p) const {
  int i = Index(&p);
  return i < 0 ? nullptr : neighbours_[(i + 1) % 3];
}
SweepTriangle* SweepTriangle::NeighbourCCW(const Point& p) const {
  int i = Index(&p);
  return i < 0 ? nullptr : neighbours_[(i + 2) % 3];
}
SweepTriangle* SweepTriangle::NeighbourAcross(const Point& p) const {
  int i = Index(&p);
  return i < 0 ? nullptr : neighbours_[i];
}
bool SweepTriangle::GetConstrainedEdgeCW(const Point& p) const {
  int i = Index(&p);
  return i >= 0 && constrainedEdge[(i + 1) % 3];
}
bool SweepTriangle::GetConstrainedEdgeCCW(const Point& p) const {
  int i = Index(&p);
  return i >= 0 && constrainedEdge[(i + 2) % 3];
}
void SweepTriangle::SetConstrainedEdgeCW(const Point& p, bool ce) {
  int i = Index(&p);
  if (i >= 0) constrainedEdge[(i + 1) % 3] = ce;
}
void SweepTriangle::SetConstrainedEdgeCCW(const Point& p, bool ce) {
  int i = Index(&p);
  if (i >= 0) constrainedEdge[(i + 2) % 3] = ce;
}
bool SweepTriangle::GetDelaunayEdgeCW(const Point& p) const {
  int i = Index(&p);
  return i >= 0 && delaunayEdge[(i + 1) % 3];
}
bool SweepTriangle::GetDelaunayEdgeCCW(const Point& p) const {
  int i = Index(&p);
  return i >= 0 && delaunayEdge[(i + 2) % 3];
}
void SweepTriangle::SetDelaunayEdgeCW(const Point& p, bool e) {
  int i = Index(&p);
  if (i >= 0) delaunayEdge[(i + 1) % 3] = e;
}
void SweepTriangle::SetDelaunayEdgeCCW(const Point& p, bool e) {
  int i = Index(&p);
  if (i >= 0) delaunayEdge[(i + 2) % 3] = e;
}

// Only points move: (a, b, c) with o = a becomes (c, a, n) and b drops out. Neighbours and flags
// keep their old slots, so the caller has to set them again.
void SweepTriangle::Rotate(Point& o, Point& n) {
  if (&o == points_[0]) {
    points_[1] = points_[0];
    points_[0] = points_[2];
    points_[2] = &n;
  } else if (&o == points_[1]) {
    points_[2] = points_[1];
    points_[1] = points_[0];
    points_[0] = &n;
  } else if (&o == points_[2]) {
    points_[0] = points_[2];
    points_[2] = points_[1];
    points_[1] = &n;
  }
}

void SweepTriangle::Rotate(Point& n) {
  points_[1] = points_[0];
  points_[0] = points_[2];
  points_[2] = &n;
}

// There is no tolerance, and a clockwise triangle would turn the sign round. For (0,0), (1,0),
// (0,1) and d = (1,1) the sum is 1 + 1 - 2 = 0, so a point on the circle counts as outside.
bool SweepTriangle::CircumcircleContains(const Point& d) const {
  const double dx = points_[0]->x - d.x, dy = points_[0]->y - d.y;
  const double ex = points_[1]->x - d.x, ey = points_[1]->y - d.y;
  const double fx = points_[2]->x - d.x, fy = points_[2]->y - d.y;
  const double ap = dx * dx + dy * dy, bp = ex * ex + ey * ey, cp = fx * fx + fy * fy;
  // The incircle determinant of the counter-clockwise triangle: positive when
  // d lies strictly inside the circumcircle.
  return dx * (ey * cp - bp * fy) - dy * (ex * cp - bp * fx) + ap * (ex * fy - ey * fx) > 0;
}

// Compares twice the signed area with zero, so collinear points give false.
bool SweepTriangle::IsCounterClockwise() const {
  return (points_[1]->x - points_[0]->x) * (points_[2]->y - points_[0]->y) -
             (points_[2]->x - points_[0]->x) * (points_[1]->y - points_[0]->y) >
         0;
}

void SweepTriangle::Print(std::ostream& out) const {
  for (int k = 0; k < 3; ++k) out << (k ? " " : "") << points_[k]->x << "," << points_[k]->y;
  out << "\n";
}

// Tests each ordered pair, so the cost is quadratic. Constrained edges get no allowance: a
// triangulation bent around them can give false.
bool IsDelaunay(const std::vector<SweepTriangle*>& triangles) {
  for (const SweepTriangle* t : triangles)
    for (const SweepTriangle* o : triangles) {
      if (t == o) continue;
      for (int k = 0; k < 3; ++k)
        if (!t->Contains(o->GetPoint(k)) && t->CircumcircleContains(*o->GetPoint(k))) return false;
    }
  return true;
}

// Finds the node with key <= x < next key, walking from the last hit because successive searches
// tend to be close. With keys 0, 2, 5, x = 2 gives the node 2 from either side. An x left of the
// head, or at or beyond the tail, gives nullptr and leaves the cursor alone.
FrontNode* Front::LocateNode(double x) {
  FrontNode* node = cursor_;
  if (x < node->key) {
    while ((node = node->prev) != nullptr)
      if (x >= node->key) {
        cursor_ = node;
        return node;
      }
  } else {
    while ((node = node->next) != nullptr)
      if (x < node->key) {
        cursor_ = node->prev;
        return node->prev;
      }
  }
  return nullptr;
}

FrontNode* Front::LocatePoint(const Point* p) {
  const double px = p->x;
  FrontNode* node = cursor_;
  const double nx = node->point->x;
  // Equal x gives no direction to walk in, so both adjacent nodes are compared by address.
  if (px == nx) {
    if (p != node->point) {
      if (node->prev && p == node->prev->point)
        node = node->prev;
      else if (node->next && p == node->next->point)
        node = node->next;
    }
  } else if (px < nx) {
    while ((node = node->prev) != nullptr)
      if (p == node->point) break;
  } else {
    while ((node = node->next) != nullptr)
      if (p == node->point) break;
  }
  // A miss must not reach the cursor, which the next search dereferences at once.
  if (node) cursor_ = node;
  return node;
}

SweepState::SweepState(const std::vector<Point*>& polyline) {
  points_ = polyline;
  AddPolylineEdges(polyline);
}

// Edges passed to AddEdge are deleted here too, so they must come from new.
SweepState::~SweepState() {
  for (SweepTriangle* t : registry_) delete t;
  for (Edge* e : edges_) delete e;
}

void SweepState::AddPolylineEdges(const std::vector<Point*>& polyline) {
  const size_t n = polyline.size();
  // The modulo closes the ring: three points give 0-1, 1-2, 2-0. A last point that repeats the
  // first makes Edge throw.
  for (size_t i = 0; i < n; ++i) edges_.push_back(new Edge(*polyline[i], *polyline[(i + 1) % n]));
}

void SweepState::AddHole(const std::vector<Point*>& polyline) {
  AddPolylineEdges(polyline);
  points_.insert(points_.end(), polyline.begin(), polyline.end());
}

// Stores addresses of the vector's elements, so the caller must not let it reallocate before the
// sweep is done.
void SweepState::AddPoints(std::vector<Point>& points) {
  for (Point& p : points) points_.push_back(&p);
}

// Forgets the triangle without deleting it; the destructor no longer frees it.
void SweepState::RemoveFromRegistry(SweepTriangle* t) {
  auto it = std::find(registry_.begin(), registry_.end(), t);
  if (it != registry_.end()) registry_.erase(it);
}

// Needs at least one point, since the bounds start from the first.
void SweepState::InitTriangulation() {
  double xmax = points_[0]->x, xmin = points_[0]->x, ymax = points_[0]->y, ymin = points_[0]->y;
  for (const Point* p : points_) {
    xmax = std::max(xmax, p->x);
    xmin = std::min(xmin, p->x);
    ymax = std::max(ymax, p->y);
    ymin = std::min(ymin, p->y);
  }
  // Input spanning 0 to 10 in x and y puts the artificial points at (-3,-3) and (13,-3), below the
  // input and wider than it, so each input x falls between the head and tail keys.
  const double dx = 0.3 * (xmax - xmin), dy = 0.3 * (ymax - ymin);
  right_ = std::make_unique<Point>(xmax + dx, ymin - dy);
  left_ = std::make_unique<Point>(xmin - dx, ymin - dy);
  std::sort(points_.begin(), points_.end(), cmp);
}

void SweepState::CreateAdvancingFront() {
  auto* t = new SweepTriangle(*points_[0], *left_, *right_);
  registry_.push_back(t);
  // A node's triangle lies under the front edge from that node to the next; the tail starts with
  // none, having no next node.
  headNode_ = std::make_unique<FrontNode>(*left_, *t);
  middleNode_ = std::make_unique<FrontNode>(*points_[0], *t);
  tailNode_ = std::make_unique<FrontNode>(*right_);
  headNode_->next = middleNode_.get();
  middleNode_->next = tailNode_.get();
  middleNode_->prev = headNode_.get();
  tailNode_->prev = middleNode_.get();
  front_ = std::make_unique<Front>(*headNode_, *tailNode_);
}

void SweepState::MapTriangleToNodes(SweepTriangle& t) {
  for (int i = 0; i < 3; ++i) {
    // A side without a neighbour may lie on the front. Its left end there is the point clockwise
    // from the opposite one: for side 0 that is point 2, whose node takes this triangle.
    if (t.GetNeighbour(i)) continue;
    FrontNode* n = front_->LocatePoint(t.PointCW(*t.GetPoint(i)));
    if (n) n->triangle = &t;
  }
}

void SweepState::MaskClean() {
  const int w = mask_->GetWidth(), h = mask_->GetHeight();
  for (SweepTriangle* t : registry_) {
    if (IsArtificial(t->GetPoint(0)) || IsArtificial(t->GetPoint(1)) || IsArtificial(t->GetPoint(2))) continue;
    // The centroid decides for the whole triangle: corners (0,0), (3,0), (0,3) are judged at
    // (1,1).
    const double cx = (t->GetPoint(0)->x + t->GetPoint(1)->x + t->GetPoint(2)->x) / 3.0;
    const double cy = (t->GetPoint(0)->y + t->GetPoint(1)->y + t->GetPoint(2)->y) / 3.0;
    core::_Vector2<int32_t> c = frame_->CellOf(cx, cy);
    if (c.x < 0 || c.y < 0 || c.x >= w || c.y >= h || mask_->GetData() == nullptr) continue;
    if (*mask_->At(c.x, c.y) != 0) output_.push_back(t);
  }
}

void SweepState::MeshClean(SweepTriangle* t, bool keepFirst) {
  if (mask_ && frame_) {
    MaskClean();
    return;
  }
  // Triangles reached over free edges join current; those behind a constrained edge wait in next
  // until the present region is used up.
  std::vector<SweepTriangle*> current{t}, next;
  bool keep = keepFirst;
  while (!current.empty()) {
    while (!current.empty()) {
      SweepTriangle* tri = current.back();
      current.pop_back();
      // Several neighbours can push one triangle before it is visited, and the start may be null.
      if (!tri || tri->IsVisited()) continue;
      tri->SetVisited(true);
      // Triangles on an artificial point are left out of the output, but the flood still passes
      // through them.
      if (keep && !IsArtificial(tri->GetPoint(0)) && !IsArtificial(tri->GetPoint(1)) &&
          !IsArtificial(tri->GetPoint(2)))
        output_.push_back(tri);
      for (int i = 0; i < 3; ++i) {
        SweepTriangle* n = tri->GetNeighbour(i);
        if (!n || n->IsVisited()) continue;
        if (tri->constrainedEdge[i])
          next.push_back(n);
        else
          current.push_back(n);
      }
    }
    current.swap(next);
    next.clear();
    // Each constrained edge crossed flips the choice: starting outside with keepFirst false, the
    // outline's inside is kept and a hole in it dropped.
    keep = !keep;
  }
}

Triangulation::Triangulation() : state_(new SweepState()), sweep_(new Sweep()) {}
Triangulation::Triangulation(const std::vector<Point*>& polyline)
    : state_(new SweepState(polyline)), sweep_(new Sweep()) {}
// Defined here because unique_ptr needs the complete Sweep type, which the header only declares.
Triangulation::~Triangulation() = default;

void Triangulation::Triangulate() { sweep_->Triangulate(*state_); }

}  // namespace p2t
