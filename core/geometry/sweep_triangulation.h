// Records of the sweep-line constrained Delaunay triangulator (namespace p2t):
// points are swept in increasing y, each joins an advancing front of
// triangles, constrained edges are forced in when their upper end is reached,
// and edge flips keep the triangulation Delaunay.
//
// Triangles and front nodes are allocated one by one and never move, so
// pointers to them stay valid for the whole sweep. Input points belong to the
// caller and must outlive the triangulation.
#pragma once

#include <cstddef>
#include <memory>
#include <ostream>
#include <vector>

#include "core/geometry/grid_frame.h"
#include "core/image/image.h"

namespace p2t {

struct Edge;

struct Point {
  double x = 0.0;
  double y = 0.0;
  // Constrained edges whose upper end is this point; not owned.
  std::vector<Edge*> edgeList;

  Point() = default;
  Point(double x_, double y_) : x(x_), y(y_) {}
};

inline bool operator==(const Point& a, const Point& b) { return a.x == b.x && a.y == b.y; }
inline bool operator!=(const Point& a, const Point& b) { return !(a == b); }

// Sweep order: increasing y, then increasing x.
inline bool cmp(const Point* a, const Point* b) {
  if (a->y < b->y) return true;
  if (a->y == b->y) return a->x < b->x;
  return false;
}

// A constrained edge with its lower end p and upper end q; registers itself
// with q. Throws std::runtime_error "Edge::Edge: p1 == p2" for equal ends.
struct Edge {
  Point* p;
  Point* q;
  Edge(Point& p1, Point& p2);
};

class SweepTriangle {
 public:
  SweepTriangle(Point& a, Point& b, Point& c);

  // Flag i refers to the edge opposite point i.
  bool constrainedEdge[3] = {false, false, false};
  bool delaunayEdge[3] = {false, false, false};

  Point* GetPoint(int i) const { return points_[i]; }
  SweepTriangle* GetNeighbour(int i) const { return neighbours_[i]; }
  bool IsVisited() const { return visited_; }
  void SetVisited(bool b) { visited_ = b; }

  void MarkNeighbour(Point* p, Point* q, SweepTriangle* t);
  void MarkNeighbour(SweepTriangle& t);
  void ClearNeighbours() { neighbours_[0] = neighbours_[1] = neighbours_[2] = nullptr; }
  void Clear();
  void ClearDelaunayEdges() { delaunayEdge[0] = delaunayEdge[1] = delaunayEdge[2] = false; }

  Point* OppositePoint(SweepTriangle& t, Point& p);
  Point* PointCW(const Point& p) const;
  Point* PointCCW(const Point& p) const;
  int Index(const Point* p) const;
  int EdgeIndex(const Point* p1, const Point* p2) const;
  bool Contains(const Point* p) const { return p == points_[0] || p == points_[1] || p == points_[2]; }
  bool Contains(const Point* p, const Point* q) const { return Contains(p) && Contains(q); }
  void MarkConstrainedEdge(int index) { constrainedEdge[index] = true; }
  void MarkConstrainedEdge(Point* p, Point* q);

  SweepTriangle* NeighbourCW(const Point& p) const;
  SweepTriangle* NeighbourCCW(const Point& p) const;
  SweepTriangle* NeighbourAcross(const Point& p) const;
  bool GetConstrainedEdgeCW(const Point& p) const;
  bool GetConstrainedEdgeCCW(const Point& p) const;
  void SetConstrainedEdgeCW(const Point& p, bool ce);
  void SetConstrainedEdgeCCW(const Point& p, bool ce);
  bool GetDelaunayEdgeCW(const Point& p) const;
  bool GetDelaunayEdgeCCW(const Point& p) const;
  void SetDelaunayEdgeCW(const Point& p, bool e);
  void SetDelaunayEdgeCCW(const Point& p, bool e);

  // Turns the edge opposite `n` one vertex clockwise: with o = point i, point
  // i+1 = o, point i = old point i+2, point i+2 = n.
  void Rotate(Point& o, Point& n);
  void Rotate(Point& n);
  bool CircumcircleContains(const Point& d) const;
  bool IsCounterClockwise() const;
  // Writes the three points to standard output as "x,y x,y x,y" and a line break.
  void Print(std::ostream& out) const;

 private:
  Point* points_[3];
  SweepTriangle* neighbours_[3] = {nullptr, nullptr, nullptr};
  bool visited_ = false;
};

// False when a point of any triangle lies inside another's circumcircle.
bool IsDelaunay(const std::vector<SweepTriangle*>& triangles);

struct FrontNode {
  Point* point;
  SweepTriangle* triangle;
  FrontNode* next = nullptr;
  FrontNode* prev = nullptr;
  double key;

  explicit FrontNode(Point& p) : point(&p), triangle(nullptr), key(p.x) {}
  FrontNode(Point& p, SweepTriangle& t) : point(&p), triangle(&t), key(p.x) {}
};

class Front {
 public:
  Front(FrontNode& head, FrontNode& tail) : head_(&head), tail_(&tail), cursor_(&head) {}
  FrontNode* Head() const { return head_; }
  FrontNode* Tail() const { return tail_; }
  FrontNode* LocateNode(double x);
  FrontNode* LocatePoint(const Point* p);

 private:
  FrontNode* head_;
  FrontNode* tail_;
  FrontNode* cursor_;
};

struct Basin {
  FrontNode* leftNode = nullptr;
  FrontNode* bottomNode = nullptr;
  FrontNode* rightNode = nullptr;
  double width = 0.0;
  bool leftHighest = false;
};

struct EdgeEventRecord {
  Edge* constrainedEdge = nullptr;
  bool right = false;
};

class SweepState {
 public:
  SweepState() = default;
  // A closed polyline: its points with an edge between consecutive points and
  // one back to the first.
  explicit SweepState(const std::vector<Point*>& polyline);
  ~SweepState();
  SweepState(const SweepState&) = delete;
  SweepState& operator=(const SweepState&) = delete;

  void AddHole(const std::vector<Point*>& polyline);
  void AddPoint(Point* p) { points_.push_back(p); }
  void AddPoints(std::vector<Point>& points);
  void AddEdge(Edge* e) { edges_.push_back(e); }
  void AddToRegistry(SweepTriangle* t) { registry_.push_back(t); }
  void RemoveFromRegistry(SweepTriangle* t);
  void SetMask(const core::Image* mask, const core::GridFrame* frame) {
    mask_ = mask;
    frame_ = frame;
  }

  std::vector<SweepTriangle*>& GetOutput() { return output_; }
  std::vector<SweepTriangle*>& GetRegistry() { return registry_; }
  std::vector<Point*>& GetPoints() { return points_; }
  std::vector<Edge*>& GetEdges() { return edges_; }
  Front* GetFront() const { return front_.get(); }
  bool IsArtificial(const Point* p) const { return p == left_.get() || p == right_.get(); }

  // Bounds, artificial points and the sort of the points.
  void InitTriangulation();
  void CreateAdvancingFront();
  FrontNode* LocateNode(const Point& p) { return front_->LocateNode(p.x); }
  void MapTriangleToNodes(SweepTriangle& t);
  // Even-odd flood from t (keep starts as `keepFirst`), or the mask filter.
  void MeshClean(SweepTriangle* t, bool keepFirst);

  Basin basin;
  EdgeEventRecord edgeEvent;

 private:
  void AddPolylineEdges(const std::vector<Point*>& polyline);
  void MaskClean();

  std::vector<Edge*> edges_;
  std::vector<SweepTriangle*> output_;
  std::vector<SweepTriangle*> registry_;
  std::vector<Point*> points_;
  std::unique_ptr<Front> front_;
  std::unique_ptr<Point> right_;
  std::unique_ptr<Point> left_;
  std::unique_ptr<FrontNode> headNode_, middleNode_, tailNode_;
  const core::Image* mask_ = nullptr;
  const core::GridFrame* frame_ = nullptr;
};

class Sweep;

class Triangulation {
 public:
  Triangulation();
  explicit Triangulation(const std::vector<Point*>& polyline);
  ~Triangulation();
  void AddHole(const std::vector<Point*>& polyline) { state_->AddHole(polyline); }
  void AddPoint(Point* p) { state_->AddPoint(p); }
  void AddPoints(std::vector<Point>& points) { state_->AddPoints(points); }
  // Runs the sweep once; throws std::runtime_error when it gives up.
  void Triangulate();
  std::vector<SweepTriangle*>& GetTriangles() { return state_->GetOutput(); }
  std::vector<SweepTriangle*>& GetRegistry() { return state_->GetRegistry(); }
  SweepState& GetState() { return *state_; }

 private:
  std::unique_ptr<SweepState> state_;
  std::unique_ptr<Sweep> sweep_;
};

}  // namespace p2t
