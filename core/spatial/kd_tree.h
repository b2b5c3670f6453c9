// Point k-d trees for radius and nearest-point queries: core::KDTree over 3D
// points, core::KDTree2D over 2D points.
//
// Each inner node stores the median point of its range and splits on the axes
// in turn (x, y, z, x, ...); ranges of at most `leafSize` points become leaves.
// Nodes know their parent, their cell (the region the splits above give them)
// and the bounds of the points below them, so that RadiusSearchAt can start at
// the query point's own node and climb only as far as the query ball reaches
// beyond the current cell.
//
// Distances are Euclidean, compared squared and strictly: a point exactly at
// the radius is not reported. Results are point indices of the last Construct.
//
// Concurrency: Construct and Clear run alone; any number of searches may run at
// once on a built tree.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/base/vector.h"

namespace core {

class Mesh;

namespace detail {

// The shared implementation of the 2D and 3D trees; D is 2 or 3.
template <int D>
class PointKDTree {
 public:
  struct Box {
    double min[D];
    double max[D];
  };

  // One node in a pre-order array: the below (left) subtree follows its parent
  // directly. Inner nodes own the record at `first` (their median point);
  // leaves own the records [first, first + count). A node's cell (the region
  // the splits above give it) is not stored: it is the root's bounds cut by
  // the medians of its ancestors, rebuilt along the path when a search needs it.
  struct Node {
    Box bounds;
    int32_t parent;
    int32_t left;   // -1: none
    int32_t right;  // -1: none
    int32_t axis;   // -1: a leaf
    int32_t first;
    int32_t count;
    bool IsLeaf() const { return axis < 0; }
  };

  struct Record {
    double p[D];
    int32_t index;
  };

  explicit PointKDTree(uint64_t leafSize) : leafSize_(leafSize) {}

  // False when n == 0; the tree is empty then.
  bool Construct(const double* coords, std::size_t n, std::size_t stride);
  void Clear();
  bool Empty() const { return nodes_.empty(); }
  std::size_t PointCount() const { return nodeOfPoint_.size(); }
  // Bytes held by the built tree (nodes, point records, node of each point).
  std::size_t MemoryBytes() const {
    return nodes_.capacity() * sizeof(Node) + records_.capacity() * sizeof(Record) +
           nodeOfPoint_.capacity() * sizeof(int32_t);
  }

  void RadiusSearchAt(int32_t k, std::vector<int32_t>& out, double radius) const;
  void RadiusSearch(const double* q, std::vector<int32_t>& out, double radius) const;
  int32_t Nearest(const double* q, double* nearest) const;

  void Swap(PointKDTree& other) noexcept;

 private:
  static double Dist2(const double* a, const double* b);
  static double BoxDist2(const double* q, const Box& b);
  static double BoxInner(const double* q, const Box& b);
  static std::size_t CountNodes(std::size_t n, uint64_t leafSize);
  void BuildRange(int32_t slot, int32_t parent, std::size_t a, std::size_t b, int32_t axis);
  void SearchSubtree(const double* q, int32_t node, double r2, std::vector<int32_t>& out) const;
  void NearestVisit(const double* q, int32_t node, double& best2, int32_t& bestRecord) const;

  uint64_t leafSize_;
  std::vector<Node> nodes_;
  std::vector<Record> records_;
  std::vector<int32_t> nodeOfPoint_;
};

extern template class PointKDTree<2>;
extern template class PointKDTree<3>;

}  // namespace detail

class KDTree {
 public:
  using Vector3 = _Vector3<double>;

  explicit KDTree(uint64_t leafSize = 3) : tree_(leafSize) {}
  KDTree(const Mesh& mesh, uint64_t leafSize);

  // Builds over a copy of the points; the previous tree is discarded first.
  // False (one core-log line) for an empty array.
  bool Construct(const std::vector<Vector3>& points);
  bool Construct(const Mesh& mesh);

  // Replaces `out` with the other points strictly within `radius` of point k.
  void RadiusSearchAt(int32_t k, std::vector<int32_t>& out, double radius) const;
  // Appends the points strictly within `radius` of q.
  void RadiusSearch(const Vector3& q, std::vector<int32_t>& out, double radius) const;
  // Index of the nearest point, -1 on an empty tree (then `nearest` is 0).
  int32_t Nearest(const Vector3& q, Vector3* nearest = nullptr) const;

  void Clear() { tree_.Clear(); }
  bool Empty() const { return tree_.Empty(); }
  std::size_t GetPointCount() const { return tree_.PointCount(); }
  std::size_t MemoryBytes() const { return tree_.MemoryBytes(); }

 private:
  detail::PointKDTree<3> tree_;
};

class KDTree2D {
 public:
  using Vector2 = _Vector2<double>;

  explicit KDTree2D(uint64_t leafSize = 3) : tree_(leafSize) {}
  KDTree2D(const std::vector<Vector2>& points, uint64_t leafSize);

  bool Construct(const std::vector<Vector2>& points);
  void RadiusSearchAt(int32_t k, std::vector<int32_t>& out, double radius) const;
  void RadiusSearch(const Vector2& q, std::vector<int32_t>& out, double radius) const;
  int32_t Nearest(const Vector2& q, Vector2* nearest = nullptr) const;
  void Clear() { tree_.Clear(); }
  bool Empty() const { return tree_.Empty(); }
  std::size_t GetPointCount() const { return tree_.PointCount(); }
  // Exchanges leaf sizes, nodes and point tables.
  void Swap(KDTree2D& other) noexcept { tree_.Swap(other.tree_); }

 private:
  detail::PointKDTree<2> tree_;
};

}  // namespace core
