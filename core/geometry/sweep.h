// p2t::Sweep: the sweep of the constrained Delaunay triangulator, after the
// sweep-line algorithm of Domiter and Zalik: point events join each point to
// the advancing front, fills and basin fills keep the front smooth, edge
// events force constrained edges in by flipping the triangles they cross, and
// a final even-odd flood over the constrained edges (or a mask filter) picks
// the output triangles.
//
// Every routine runs with an explicit stack instead of recursion, so long
// constrained edges and long flip cascades need no call-stack depth. Step
// budgets that grow with the size of the triangulation end loops that make no
// progress (degenerate input) with a std::runtime_error.
#pragma once

#include <cstdint>
#include <vector>

#include "core/geometry/sweep_triangulation.h"

namespace p2t {

// Predicates with the tolerance 1e-12.
enum Orientation { CW, CCW, COLLINEAR };
Orientation Orient2d(const Point& a, const Point& b, const Point& c);
bool InScanArea(const Point& a, const Point& b, const Point& c, const Point& d);
bool Incircle(const Point& a, const Point& b, const Point& c, const Point& d);

class Sweep {
 public:
  Sweep() = default;
  ~Sweep();
  Sweep(const Sweep&) = delete;
  Sweep& operator=(const Sweep&) = delete;

  void Triangulate(SweepState& state);

 private:
  struct Call {
    bool flip;  // FlipEdgeEvent rather than EdgeEvent
    Point* ep;
    Point* eq;
    SweepTriangle* t;
    Point* p;
  };
  struct LegalizeFrame {
    SweepTriangle* t;
    SweepTriangle* ot;
    int i;
    int oi;
    int stage;
  };

  void SweepPoints(SweepState& state);
  void FinalizationPolygon(SweepState& state);
  FrontNode& PointEvent(SweepState& state, Point& point);
  FrontNode& NewFrontTriangle(SweepState& state, Point& point, FrontNode& node);
  void Fill(SweepState& state, FrontNode& node);
  void FillAdvancingFront(SweepState& state, FrontNode& n);
  bool LargeHole(const FrontNode* node) const;
  void FillBasin(SweepState& state, FrontNode& node);
  bool Legalize(SweepState& state, SweepTriangle& t);
  void RotateTrianglePair(SweepTriangle& t, Point& p, SweepTriangle& ot, Point& op);

  void EdgeEvent(SweepState& state, Edge* edge, FrontNode* node);
  bool IsEdgeSideOfTriangle(SweepTriangle& t, Point& ep, Point& eq);
  void FillEdgeEvent(SweepState& state, Edge* edge, FrontNode* node);
  void FillRightBelowEdgeEvent(SweepState& state, Edge* edge, FrontNode* node);
  void FillLeftBelowEdgeEvent(SweepState& state, Edge* edge, FrontNode* node);
  void FillRightConcaveEdgeEvent(SweepState& state, Edge* edge, FrontNode* node);
  void FillLeftConcaveEdgeEvent(SweepState& state, Edge* edge, FrontNode* node);
  void FillRightConvexEdgeEvent(SweepState& state, Edge* edge, FrontNode* node);
  void FillLeftConvexEdgeEvent(SweepState& state, Edge* edge, FrontNode* node);
  // Runs EdgeEvent (ep, eq, t, point) and everything it leads to.
  void RunEdgeEvent(SweepState& state, Point& ep, Point& eq, SweepTriangle* t, Point& point);
  bool EdgeEventStep(SweepState& state, Call& call);
  bool FlipEdgeEventStep(SweepState& state, Call& call, std::vector<Call>& pending);
  SweepTriangle& NextFlipTriangle(SweepState& state, Orientation o, SweepTriangle& t, SweepTriangle& ot,
                                  Point& p, Point& op);
  Point& NextFlipPoint(Point& ep, Point& eq, SweepTriangle& ot, Point& op);

  // Steps one routine may take before it is considered stuck.
  uint64_t StepBudget(SweepState& state) const;
  void CountStep(uint64_t& steps, uint64_t budget, const char* message) const;

  std::vector<FrontNode*> nodes_;
  std::vector<LegalizeFrame> legalizeStack_;
  uint64_t budget_ = 0;
};

}  // namespace p2t
