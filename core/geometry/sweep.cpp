/*
 * Builds a constrained Delaunay triangulation by sweeping over the points. Triangulate takes each
 * point in turn, hangs a new triangle on the advancing front (a doubly linked list of FrontNode),
 * fills notches beside it, then forces in the edges listed on that point. Legalize rotates
 * triangle pairs until the circle test holds, and the edge code rotates pairs until a required
 * edge appears as a side. Triangles, the front and the current edge and basin live in SweepState,
 * while Sweep owns the front nodes it creates. What would be deep recursion runs on explicit
 * stacks, and loops that might not progress are cut off by a step budget.
 */
#include "core/geometry/sweep.h"

#include <cmath>
#include <stdexcept>

namespace p2t {
namespace {

constexpr double kEpsilon = 1e-12;
constexpr double kRightAngle = 1.5707963267948966;
constexpr double kBasinAngle = 2.356194490192345;

// Signed angle at o from a to b, in the range -pi to pi, positive when b lies counter-clockwise of
// a. With o=(0,0), a=(1,1), b=(-1,1) the cross product is 2 and the dot product 0, giving pi/2.
double Angle(const Point& o, const Point& a, const Point& b) {
  const double ax = a.x - o.x, ay = a.y - o.y, bx = b.x - o.x, by = b.y - o.y;
  return std::atan2(ax * by - ay * bx, ax * bx + ay * by);
}

// Both ends are included. The negated comparisons also let a NaN angle count as within, so
// LargeHole then answers false and the node gets filled.
bool Within(double angle, double lo, double hi) { return !(angle > hi) && !(angle < lo); }

}  // namespace

// The sign of twice the triangle area gives the turn: (0,0), (1,0), (0,1) yields 1, hence CCW. The
// tolerance is absolute, so very small coordinates can make a real turn read as COLLINEAR.
Orientation Orient2d(const Point& a, const Point& b, const Point& c) {
  const double val = (a.x - c.x) * (b.y - c.y) - (a.y - c.y) * (b.x - c.x);
  if (val > -kEpsilon && val < kEpsilon) return COLLINEAR;
  return val > 0 ? CCW : CW;
}

// True when d lies strictly inside the wedge at a between the rays through b and c, for a
// counter-clockwise a, b, c. With d beyond side bc the four points then form a convex
// quadrilateral, so the diagonal can be swapped without folding a triangle. For a=(0,0), b=(1,0),
// c=(0,1), the point (1,1) passes and (2,-1) fails.
bool InScanArea(const Point& a, const Point& b, const Point& c, const Point& d) {
  const double oadb = (a.x - b.x) * (d.y - b.y) - (d.x - b.x) * (a.y - b.y);
  if (oadb >= -kEpsilon) return false;
  const double oadc = (a.x - c.x) * (d.y - c.y) - (d.x - c.x) * (a.y - c.y);
  if (oadc <= kEpsilon) return false;
  return true;
}

// Expects a, b, c counter-clockwise with d across side bc. The two early exits reject a d outside
// the wedge at a before the full determinant is computed. Cocircular points give false: for (0,0),
// (1,0), (0,1) and d=(1,1) the sum is -2+1+1=0, so a square is not flipped back and forth.
bool Incircle(const Point& a, const Point& b, const Point& c, const Point& d) {
  const double adx = a.x - d.x, ady = a.y - d.y, bdx = b.x - d.x, bdy = b.y - d.y;
  const double oabd = adx * bdy - bdx * ady;
  if (oabd <= 0) return false;
  const double cdx = c.x - d.x, cdy = c.y - d.y;
  const double ocad = cdx * ady - adx * cdy;
  if (ocad <= 0) return false;
  const double alift = adx * adx + ady * ady, blift = bdx * bdx + bdy * bdy, clift = cdx * cdx + cdy * cdy;
  return alift * (bdx * cdy - cdx * bdy) + blift * ocad + clift * oabd > 0;
}

// Nodes are freed here and not when Fill unlinks them, so loops may still read next and prev of a
// node they have just filled.
Sweep::~Sweep() {
  for (FrontNode* n : nodes_) delete n;
}

uint64_t Sweep::StepBudget(SweepState& state) const {
  // Far above what any valid input needs (a constrained edge crossing k
  // triangles takes at most about k * k steps); only a loop without progress
  // reaches it.
  const uint64_t n = state.GetRegistry().size() + state.GetPoints().size();
  // For 100 triangles and points together this gives 11000 steps. The cap takes over from about
  // 31600 of them.
  const uint64_t b = 1000 + n * n;
  return b > 1000000000ULL ? 1000000000ULL : b;
}

void Sweep::CountStep(uint64_t& steps, uint64_t budget, const char* message) const {
  if (++steps > budget) throw std::runtime_error(message);
}

void Sweep::Triangulate(SweepState& state) {
  if (state.GetPoints().empty()) throw std::runtime_error("Sweep::Triangulate: no points");
  state.InitTriangulation();
  state.CreateAdvancingFront();
  SweepPoints(state);
  FinalizationPolygon(state);
}

void Sweep::SweepPoints(SweepState& state) {
  auto& points = state.GetPoints();
  // Index 0 gets no event of its own. An edge is inserted right after its point, so the edge's
  // other end p must come earlier in this order to be in the mesh already.
  for (size_t i = 1; i < points.size(); ++i) {
    Point& point = *points[i];
    FrontNode* node = &PointEvent(state, point);
    for (Edge* e : point.edgeList) EdgeEvent(state, e, node);
  }
}

void Sweep::FinalizationPolygon(SweepState& state) {
  FrontNode* first = state.GetFront()->Head()->next;
  SweepTriangle* t = first ? first->triangle : nullptr;
  Point* p = first ? first->point : nullptr;
  // Turn around the first front point to the triangle just inside its outline.
  // The turn is bounded: a point without a constrained edge (a segment that
  // snapping reduced to a point) has none to find.
  SweepTriangle* start = t;
  size_t guard = 0;
  const size_t limit = state.GetRegistry().size() + 1;
  while (t && !t->GetConstrainedEdgeCW(*p)) {
    t = t->NeighbourCCW(*p);
    // Returning to start means a closed fan without a constrained edge. The counter covers a walk
    // that circles without passing start again.
    if (t == start || ++guard > limit) t = nullptr;
  }
  if (t) {
    state.MeshClean(t, true);
    return;
  }
  // Otherwise start from the outside, which touches the artificial points, and
  // drop it: the regions inside the outlines come out the same.
  for (SweepTriangle* tri : state.GetRegistry())
    if (state.IsArtificial(tri->GetPoint(0)) || state.IsArtificial(tri->GetPoint(1)) ||
        state.IsArtificial(tri->GetPoint(2))) {
      state.MeshClean(tri, false);
      return;
    }
}

FrontNode& Sweep::PointEvent(SweepState& state, Point& point) {
  FrontNode* node = state.LocateNode(point);
  if (!node || !node->next) throw std::runtime_error("Sweep::PointEvent: no front node for a point");
  FrontNode& newNode = NewFrontTriangle(state, point, *node);
  // Fires when the new point stands straight above the left node, within the tolerance. Filling
  // that node removes it from the front, which would otherwise keep a vertical piece there.
  if (point.x <= node->point->x + kEpsilon) Fill(state, *node);
  FillAdvancingFront(state, newNode);
  return newNode;
}

// Node and its successor form the base and the new point the tip, which gives counter-clockwise
// order when the point is above them. A node's triangle is the one under the front segment from
// that node to its next.
FrontNode& Sweep::NewFrontTriangle(SweepState& state, Point& point, FrontNode& node) {
  auto* t = new SweepTriangle(point, *node.point, *node.next->point);
  state.AddToRegistry(t);
  if (node.triangle) t->MarkNeighbour(*node.triangle);
  auto* newNode = new FrontNode(point);
  nodes_.push_back(newNode);
  newNode->next = node.next;
  newNode->prev = &node;
  node.next->prev = newNode;
  node.next = newNode;
  // Legalize returns true when it has already mapped the rotated triangles to the front nodes. On
  // false nothing was rotated, so the caller has to map the new triangle itself.
  if (!Legalize(state, *t)) state.MapTriangleToNodes(*t);
  return *newNode;
}

// Closes the notch at node with one triangle over its two neighbours, then takes node out of the
// list. Both neighbours must exist, as they are dereferenced unchecked. The removed node keeps its
// own next and prev, which callers rely on to move on.
void Sweep::Fill(SweepState& state, FrontNode& node) {
  auto* t = new SweepTriangle(*node.prev->point, *node.point, *node.next->point);
  state.AddToRegistry(t);
  if (node.prev->triangle) t->MarkNeighbour(*node.prev->triangle);
  if (node.triangle) t->MarkNeighbour(*node.triangle);
  node.prev->next = node.next;
  node.next->prev = node.prev;
  if (!Legalize(state, *t)) state.MapTriangleToNodes(*t);
}

// Decides whether filling should stop at node. An opening of at most 90 degrees is fillable, as is
// one where the angle taken to the second node on either side falls in 0 to 90 degrees. A flat
// front measures 180 degrees and passes the first test as large.
bool Sweep::LargeHole(const FrontNode* node) const {
  const FrontNode* next = node->next;
  const FrontNode* prev = node->prev;
  if (Within(Angle(*node->point, *next->point, *prev->point), -kRightAngle, kRightAngle)) return false;
  if (next->next && Within(Angle(*node->point, *next->next->point, *prev->point), 0, kRightAngle)) return false;
  if (prev->prev && Within(Angle(*node->point, *next->point, *prev->prev->point), 0, kRightAngle)) return false;
  return true;
}

// Works outwards from n, first right, then left, stopping at the first large hole or at the end of
// the front. n itself is never filled, so the caller's node stays linked. It must have a neighbour
// on both sides.
void Sweep::FillAdvancingFront(SweepState& state, FrontNode& n) {
  FrontNode* node = n.next;
  while (node->next) {
    if (LargeHole(node)) break;
    Fill(state, *node);
    node = node->next;
  }
  node = n.prev;
  while (node->prev) {
    if (LargeHole(node)) break;
    Fill(state, *node);
    node = node->prev;
  }
  if (n.next && n.next->next) {
    const Point& nn = *n.next->next->point;
    // The angle points from the second node on the right back to n, so flat ground is 180 degrees
    // and below 135 the front drops more steeply than 45 degrees. From n=(0,2) to (1,0) it is
    // about 117, a basin; from (0,1) to (2,0) about 153, none.
    if (std::atan2(n.point->y - nn.y, n.point->x - nn.x) < kBasinAngle) FillBasin(state, n);
  }
}

// Finds a left rim, follows the front down to the bottom and up to the right rim, then fills from
// the bottom. Without both a descent and a rise there is no basin and the front stays as it is.
void Sweep::FillBasin(SweepState& state, FrontNode& node) {
  Basin& basin = state.basin;
  basin.leftNode = Orient2d(*node.point, *node.next->point, *node.next->next->point) == CCW ? node.next->next
                                                                                            : node.next;
  basin.bottomNode = basin.leftNode;
  while (basin.bottomNode->next && basin.bottomNode->point->y >= basin.bottomNode->next->point->y)
    basin.bottomNode = basin.bottomNode->next;
  if (basin.bottomNode == basin.leftNode) return;
  basin.rightNode = basin.bottomNode;
  while (basin.rightNode->next && basin.rightNode->point->y < basin.rightNode->next->point->y)
    basin.rightNode = basin.rightNode->next;
  if (basin.rightNode == basin.bottomNode) return;
  basin.width = basin.rightNode->point->x - basin.leftNode->point->x;
  basin.leftHighest = basin.leftNode->point->y > basin.rightNode->point->y;

  FrontNode* m = basin.bottomNode;
  uint64_t steps = 0;
  const uint64_t budget = StepBudget(state);
  while (true) {
    CountStep(steps, budget, "Sweep::FillBasin: no progress");
    const double height = (basin.leftHighest ? basin.leftNode->point->y : basin.rightNode->point->y) - m->point->y;
    // Stops once the basin is wider than it is deep, measured from the higher rim. A width of 4
    // with depth 3 is left alone, while a width of 2 with depth 3 is filled.
    if (basin.width > height) return;
    Fill(state, *m);
    // m is already unlinked, but its old neighbours tell where to go next. At a rim only the inner
    // side remains, and filling ends there when the front bends outwards; elsewhere the lower
    // neighbour is next.
    if (m->prev == basin.leftNode && m->next == basin.rightNode) return;
    if (m->prev == basin.leftNode) {
      if (!m->next->next || Orient2d(*m->point, *m->next->point, *m->next->next->point) == CW) return;
      m = m->next;
    } else if (m->next == basin.rightNode) {
      if (!m->prev->prev || Orient2d(*m->point, *m->prev->point, *m->prev->prev->point) == CCW) return;
      m = m->prev;
    } else {
      m = m->prev->point->y < m->next->point->y ? m->prev : m->next;
    }
  }
}

// Depth-first legalization with one frame per triangle. Stage 0 looks for an edge to rotate, stage
// 1 continues after the first triangle of the pair is done, stage 2 after the second. ret carries
// the result of the frame that finished last, as a recursive return value would.
bool Sweep::Legalize(SweepState& state, SweepTriangle& t0) {
  // The loop ends at this height, so frames already on the stack are not touched.
  const size_t base = legalizeStack_.size();
  legalizeStack_.push_back({&t0, nullptr, 0, 0, 0});
  bool ret = false;
  uint64_t steps = 0;
  const uint64_t budget = StepBudget(state);
  while (legalizeStack_.size() > base) {
    CountStep(steps, budget, "Sweep::Legalize: no progress");
    LegalizeFrame& f = legalizeStack_.back();
    if (f.stage == 0) {
      bool descended = false;
      for (; f.i < 3; ++f.i) {
        SweepTriangle& t = *f.t;
        if (t.delaunayEdge[f.i]) continue;
        SweepTriangle* ot = t.GetNeighbour(f.i);
        if (!ot) continue;
        Point* p = t.GetPoint(f.i);
        Point* op = ot->OppositePoint(t, *p);
        if (!op) continue;
        const int oi = ot->Index(op);
        // A constrained edge must not be rotated, and one marked Delaunay needs no test. The
        // constraint flag is copied because each triangle keeps its own, and a newly added
        // triangle has to learn it from its neighbour.
        if (ot->constrainedEdge[oi] || ot->delaunayEdge[oi]) {
          t.constrainedEdge[f.i] = ot->constrainedEdge[oi];
          continue;
        }
        if (!Incircle(*p, *t.PointCCW(*p), *t.PointCW(*p), *op)) continue;
        // The marks keep the nested frames from testing the shared edge again while this pair is
        // being worked on. Stage 2 takes them off, since a later point can invalidate the edge.
        t.delaunayEdge[f.i] = true;
        ot->delaunayEdge[oi] = true;
        RotateTrianglePair(t, *p, *ot, *op);
        // The frame is completed before the push, because f refers into the stack and growing it
        // can move the elements.
        f.ot = ot;
        f.oi = oi;
        f.stage = 1;
        SweepTriangle* child = f.t;
        legalizeStack_.push_back({child, nullptr, 0, 0, 0});
        descended = true;
        break;
      }
      if (!descended) {
        ret = false;
        legalizeStack_.pop_back();
      }
    } else if (f.stage == 1) {
      // A false result means the nested frame rotated nothing and mapped nothing, so its triangle
      // is mapped here.
      if (!ret) state.MapTriangleToNodes(*f.t);
      f.stage = 2;
      SweepTriangle* child = f.ot;
      legalizeStack_.push_back({child, nullptr, 0, 0, 0});
    } else {
      if (!ret) state.MapTriangleToNodes(*f.ot);
      f.t->delaunayEdge[f.i] = false;
      f.ot->delaunayEdge[f.oi] = false;
      ret = true;
      legalizeStack_.pop_back();
    }
  }
  return ret;
}

// Swaps the shared diagonal for the one between p and op. Neighbours and flags are read first,
// because Rotate changes the vertices they are looked up by. What lay counter-clockwise of p moves
// from t to ot, what lay counter-clockwise of op moves from ot to t, and the clockwise ones stay
// with their triangle.
void Sweep::RotateTrianglePair(SweepTriangle& t, Point& p, SweepTriangle& ot, Point& op) {
  SweepTriangle* n1 = t.NeighbourCCW(p);
  SweepTriangle* n2 = t.NeighbourCW(p);
  SweepTriangle* n3 = ot.NeighbourCCW(op);
  SweepTriangle* n4 = ot.NeighbourCW(op);
  const bool ce1 = t.GetConstrainedEdgeCCW(p), ce2 = t.GetConstrainedEdgeCW(p);
  const bool ce3 = ot.GetConstrainedEdgeCCW(op), ce4 = ot.GetConstrainedEdgeCW(op);
  const bool de1 = t.GetDelaunayEdgeCCW(p), de2 = t.GetDelaunayEdgeCW(p);
  const bool de3 = ot.GetDelaunayEdgeCCW(op), de4 = ot.GetDelaunayEdgeCW(op);
  t.Rotate(p, op);
  ot.Rotate(op, p);
  ot.SetDelaunayEdgeCCW(p, de1);
  t.SetDelaunayEdgeCW(p, de2);
  t.SetDelaunayEdgeCCW(op, de3);
  ot.SetDelaunayEdgeCW(op, de4);
  ot.SetConstrainedEdgeCCW(p, ce1);
  t.SetConstrainedEdgeCW(p, ce2);
  t.SetConstrainedEdgeCCW(op, ce3);
  ot.SetConstrainedEdgeCW(op, ce4);
  // Old links are dropped before relinking, as two of the four outer neighbours now border the
  // other triangle. Null neighbours lie on the outside and are skipped.
  t.ClearNeighbours();
  ot.ClearNeighbours();
  if (n1) ot.MarkNeighbour(*n1);
  if (n2) t.MarkNeighbour(*n2);
  if (n3) t.MarkNeighbour(*n3);
  if (n4) ot.MarkNeighbour(*n4);
  t.MarkNeighbour(ot);
}

// ---- Constrained edges ----

void Sweep::EdgeEvent(SweepState& state, Edge* edge, FrontNode* node) {
  state.edgeEvent.constrainedEdge = edge;
  state.edgeEvent.right = edge->p->x > edge->q->x;
  if (node->triangle && IsEdgeSideOfTriangle(*node->triangle, *edge->p, *edge->q)) return;
  FillEdgeEvent(state, edge, node);
  // node->triangle is read again here because filling may have given the node another triangle.
  RunEdgeEvent(state, *edge->p, *edge->q, node->triangle, *edge->q);
}

bool Sweep::IsEdgeSideOfTriangle(SweepTriangle& t, Point& ep, Point& eq) {
  const int index = t.EdgeIndex(&ep, &eq);
  if (index == -1) return false;
  t.MarkConstrainedEdge(index);
  // The flag is set on both sides, since code that arrives from the neighbour checks only its own
  // copy.
  if (SweepTriangle* n = t.GetNeighbour(index)) n->MarkConstrainedEdge(&ep, &eq);
  return true;
}

// Raises the front wherever it runs below the new edge, so that the edge passes through existing
// triangles. For q=(0,2), p=(4,0) the front point (1,0) gives CCW and lies below the edge, which
// is at 1.5 there. A vertical edge takes the left branch and has nothing to fill.
void Sweep::FillEdgeEvent(SweepState& state, Edge* edge, FrontNode* node) {
  uint64_t steps = 0;
  const uint64_t budget = StepBudget(state);
  if (state.edgeEvent.right) {
    while (node->next && node->next->point->x < edge->p->x) {
      CountStep(steps, budget, "Sweep::FillRightBelowEdgeEvent() Forever loop");
      if (Orient2d(*edge->q, *node->next->point, *edge->p) == CCW)
        FillRightBelowEdgeEvent(state, edge, node);
      else
        node = node->next;
    }
  } else {
    while (node->prev && node->prev->point->x > edge->p->x) {
      CountStep(steps, budget, "Sweep::FillLeftBelowEdgeEvent() Forever loop");
      if (Orient2d(*edge->q, *node->prev->point, *edge->p) == CW)
        FillLeftBelowEdgeEvent(state, edge, node);
      else
        node = node->prev;
    }
  }
}

namespace {
// Orientation of three consecutive front points, COLLINEAR when one is missing.
Orientation OrientNodes(const FrontNode* a, const FrontNode* b, const FrontNode* c) {
  if (!a || !b || !c) return COLLINEAR;
  return Orient2d(*a->point, *b->point, *c->point);
}
}  // namespace

// node is not advanced here, so progress depends on the front changing between passes; the budget
// ends a loop where it does not.
void Sweep::FillRightBelowEdgeEvent(SweepState& state, Edge* edge, FrontNode* node) {
  uint64_t steps = 0;
  const uint64_t budget = StepBudget(state);
  while (node->point->x < edge->p->x) {
    CountStep(steps, budget, "Sweep::FillRightBelowEdgeEvent() Forever loop");
    if (!node->next || !node->next->next) return;
    if (OrientNodes(node, node->next, node->next->next) == CCW) {
      FillRightConcaveEdgeEvent(state, edge, node);
      return;
    }
    FillRightConvexEdgeEvent(state, edge, node);
  }
}

// Each Fill removes node->next, so the following front point moves up into its place. With front
// (0,2), (1,0), (2,0.5), (4,0) and an edge from the first to the last, it fills (1,0), then
// (2,0.5), and stops because p is now next.
void Sweep::FillRightConcaveEdgeEvent(SweepState& state, Edge* edge, FrontNode* node) {
  uint64_t steps = 0;
  const uint64_t budget = StepBudget(state);
  while (true) {
    CountStep(steps, budget, "Sweep::FillRightBelowEdgeEvent() Forever loop");
    if (!node->next || !node->next->next) return;
    Fill(state, *node->next);
    if (node->next->point == edge->p) return;
    if (Orient2d(*edge->q, *node->next->point, *edge->p) != CCW) return;
    if (OrientNodes(node, node->next, node->next->next) != CCW) return;
  }
}

// Moves along the front while it bends outwards below the edge, until it finds a notch to fill or
// the front rises to the edge. Past the last node OrientNodes gives COLLINEAR, which does not
// count as a notch.
void Sweep::FillRightConvexEdgeEvent(SweepState& state, Edge* edge, FrontNode* node) {
  uint64_t steps = 0;
  const uint64_t budget = StepBudget(state);
  while (true) {
    CountStep(steps, budget, "Sweep::FillRightBelowEdgeEvent() Forever loop");
    if (!node->next || !node->next->next) return;
    if (OrientNodes(node->next, node->next->next, node->next->next->next) == CCW) {
      FillRightConcaveEdgeEvent(state, edge, node->next);
      return;
    }
    if (Orient2d(*edge->q, *node->next->next->point, *edge->p) != CCW) return;
    node = node->next;
  }
}

// Mirror image of the right side: prev replaces next and CW replaces CCW. A change to one side
// belongs in the other too.
void Sweep::FillLeftBelowEdgeEvent(SweepState& state, Edge* edge, FrontNode* node) {
  uint64_t steps = 0;
  const uint64_t budget = StepBudget(state);
  while (node->point->x > edge->p->x) {
    CountStep(steps, budget, "Sweep::FillLeftBelowEdgeEvent() Forever loop");
    if (!node->prev || !node->prev->prev) return;
    if (OrientNodes(node, node->prev, node->prev->prev) == CW) {
      FillLeftConcaveEdgeEvent(state, edge, node);
      return;
    }
    FillLeftConvexEdgeEvent(state, edge, node);
  }
}

void Sweep::FillLeftConcaveEdgeEvent(SweepState& state, Edge* edge, FrontNode* node) {
  uint64_t steps = 0;
  const uint64_t budget = StepBudget(state);
  while (true) {
    CountStep(steps, budget, "Sweep::FillLeftBelowEdgeEvent() Forever loop");
    if (!node->prev || !node->prev->prev) return;
    Fill(state, *node->prev);
    if (node->prev->point == edge->p) return;
    if (Orient2d(*edge->q, *node->prev->point, *edge->p) != CW) return;
    if (OrientNodes(node, node->prev, node->prev->prev) != CW) return;
  }
}

void Sweep::FillLeftConvexEdgeEvent(SweepState& state, Edge* edge, FrontNode* node) {
  uint64_t steps = 0;
  const uint64_t budget = StepBudget(state);
  while (true) {
    CountStep(steps, budget, "Sweep::FillLeftBelowEdgeEvent() Forever loop");
    if (!node->prev || !node->prev->prev) return;
    if (OrientNodes(node->prev, node->prev->prev, node->prev->prev->prev) == CW) {
      FillLeftConcaveEdgeEvent(state, edge, node->prev);
      return;
    }
    if (Orient2d(*edge->q, *node->prev->prev->point, *edge->p) != CW) return;
    node = node->prev;
  }
}

// Runs edge and flip events as a loop. A step returns false after rewriting call for the next
// round, and true when that call is finished, after which the latest entry in pending resumes.
// budget_ is a member because the scan inside FlipEdgeEventStep uses it as well.
void Sweep::RunEdgeEvent(SweepState& state, Point& ep, Point& eq, SweepTriangle* t, Point& point) {
  std::vector<Call> pending;
  Call call{false, &ep, &eq, t, &point};
  uint64_t steps = 0;
  budget_ = StepBudget(state);
  while (true) {
    CountStep(steps, budget_,
              call.flip ? "[FATAL] Sweep::FlipEdgeEvent forever loop" : "[FATAL] Sweep::EdgeEvent forever loop");
    const bool done = call.flip ? FlipEdgeEventStep(state, call, pending) : EdgeEventStep(state, call);
    if (!done) continue;
    if (pending.empty()) return;
    call = pending.back();
    pending.pop_back();
  }
}

// Turns around point p until it reaches the triangle that the edge from eq to ep runs through,
// then switches the call to flipping.
bool Sweep::EdgeEventStep(SweepState& state, Call& c) {
  if (!c.t) return true;
  SweepTriangle& t = *c.t;
  if (IsEdgeSideOfTriangle(t, *c.ep, *c.eq)) return true;
  Point* p1 = t.PointCCW(*c.p);
  Point* p2 = t.PointCW(*c.p);
  if (!p1 || !p2) throw std::runtime_error("[FATAL] Sweep::EdgeEvent point not in triangle");
  const Orientation o1 = Orient2d(*c.eq, *p1, *c.ep);
  Point* collinear = o1 == COLLINEAR ? p1 : nullptr;
  Orientation o2 = CW;
  if (!collinear) {
    o2 = Orient2d(*c.eq, *p2, *c.ep);
    if (o2 == COLLINEAR) collinear = p2;
  }
  // The edge runs exactly through a vertex, so it is split there. An edge from (0,4) to (0,0)
  // through (0,2) gets its first half marked and goes on as (0,2) to (0,0). The stored edge's q
  // moves too, because the flip step compares against it to recognise the finished edge.
  if (collinear) {
    if (!t.Contains(c.eq, collinear)) throw std::runtime_error("EdgeEvent - collinear points not supported");
    t.MarkConstrainedEdge(c.eq, collinear);
    state.edgeEvent.constrainedEdge->q = collinear;
    c.t = t.NeighbourAcross(*c.p);
    c.eq = collinear;
    c.p = collinear;
    return false;
  }
  // With both other corners on one side, the edge misses this triangle, so the search moves to the
  // next one around p. Corners on different sides mean the edge crosses it.
  if (o1 == o2) {
    c.t = o1 == CW ? t.NeighbourCCW(*c.p) : t.NeighbourCW(*c.p);
    return false;
  }
  c.flip = true;
  return false;
}

// Rotates the pair across from p if it forms a convex quadrilateral. Otherwise it scans ahead for
// a point that can be connected to eq first, and leaves a call in pending to resume the edge
// afterwards.
bool Sweep::FlipEdgeEventStep(SweepState& state, Call& c, std::vector<Call>& pending) {
  SweepTriangle* t = c.t;
  Point& p = *c.p;
  Point& ep = *c.ep;
  Point& eq = *c.eq;
  SweepTriangle* ot = t->NeighbourAcross(p);
  if (!ot) throw std::runtime_error("[FATAL] Sweep::FlipEdgeEvent no triangle across the edge");
  Point* op = ot->OppositePoint(*t, p);
  if (!op) throw std::runtime_error("[FATAL] Sweep::FlipEdgeEvent no opposite point");
  const Point* tccw = t->PointCCW(p);
  const Point* tcw = t->PointCW(p);
  if (InScanArea(p, *tccw, *tcw, *op)) {
    RotateTrianglePair(*t, p, *ot, *op);
    state.MapTriangleToNodes(*t);
    state.MapTriangleToNodes(*ot);
    if (p == eq && *op == ep) {
      const Edge* e = state.edgeEvent.constrainedEdge;
      // Scan calls use temporary end points, and the diagonal they produce is just a step on the
      // way. It becomes constrained only when it matches the whole stored edge.
      if (eq == *e->q && ep == *e->p) {
        t->MarkConstrainedEdge(&ep, &eq);
        ot->MarkConstrainedEdge(&ep, &eq);
        Legalize(state, *t);
        Legalize(state, *ot);
      }
      return true;
    }
    const Orientation o = Orient2d(eq, *op, ep);
    c.t = &NextFlipTriangle(state, o, *t, *ot, p, *op);
    return false;  // FlipEdgeEvent again with the triangle still crossing the edge
  }
  Point* newP = &NextFlipPoint(ep, eq, *ot, *op);
  // After the scan, the edge event resumes from this triangle.
  pending.push_back({false, &ep, &eq, t, &p});
  // FlipScanEdgeEvent (ep, eq, t, ot, newP): walk across the triangles the edge
  // crosses until one can be flipped from eq.
  SweepTriangle* flipTriangle = t;
  SweepTriangle* cur = ot;
  uint64_t steps = 0;
  while (true) {
    CountStep(steps, budget_, "[FATAL] Sweep::FlipScanEdgeEvent forever loop");
    SweepTriangle* nextT = cur->NeighbourAcross(*newP);
    if (!nextT) throw std::runtime_error("[FATAL] Sweep::FlipScanEdgeEvent no triangle across the edge");
    Point* nextOp = nextT->OppositePoint(*cur, *newP);
    const Point* fccw = flipTriangle->PointCCW(eq);
    const Point* fcw = flipTriangle->PointCW(eq);
    if (!nextOp || !fccw || !fcw) throw std::runtime_error("[FATAL] Sweep::FlipScanEdgeEvent broken triangle");
    if (InScanArea(eq, *fccw, *fcw, *nextOp)) {
      // The new call aims at a diagonal between nextOp and eq, with eq now in the role of ep. When
      // it appears, the pending edge event takes over again.
      c = Call{true, &eq, nextOp, nextT, nextOp};
      return false;
    }
    newP = &NextFlipPoint(ep, eq, *nextT, *nextOp);
    cur = nextT;
  }
}

// After a rotation one triangle of the pair lies clear of the edge and is legalized, and the
// other, still crossed, is returned. The new diagonal is marked Delaunay meanwhile so Legalize
// cannot turn it straight back.
SweepTriangle& Sweep::NextFlipTriangle(SweepState& state, Orientation o, SweepTriangle& t, SweepTriangle& ot,
                                       Point& p, Point& op) {
  if (o == CCW) {
    const int index = ot.EdgeIndex(&p, &op);
    if (index >= 0) ot.delaunayEdge[index] = true;
    Legalize(state, ot);
    ot.ClearDelaunayEdges();
    return t;
  }
  const int index = t.EdgeIndex(&p, &op);
  if (index >= 0) t.delaunayEdge[index] = true;
  Legalize(state, t);
  t.ClearDelaunayEdges();
  return ot;
}

// Picks the corner of ot opposite the side through which the edge leaves, judged by the side of
// the edge op lies on. NeighbourAcross from that corner then gives the next crossed triangle. A
// collinear op leaves no such choice and throws.
Point& Sweep::NextFlipPoint(Point& ep, Point& eq, SweepTriangle& ot, Point& op) {
  const Orientation o = Orient2d(eq, op, ep);
  Point* r = nullptr;
  if (o == CW)
    r = ot.PointCCW(op);
  else if (o == CCW)
    r = ot.PointCW(op);
  if (!r) throw std::runtime_error("[FATAL] Sweep::NextFlipPoint cant get opposing point on constrained edge");
  return *r;
}

}  // namespace p2t
