/*
 * Builds an implicit-layout k-d tree over 2D or 3D points and answers radius and nearest-point
 * queries on it. Construct copies the coordinates into records, sizes the node array exactly, then
 * BuildRange reorders the records in place so that a node's points form one contiguous range.
 * Bounds are merged from the leaves upward, and the searches compare squared distances against
 * them to skip subtrees. Records move during the build, so each carries its original index, and
 * nodeOfPoint_ maps that index back to a node. KDTree and KDTree2D at the end adapt vector types
 * to this shared code and log empty input.
 */
#include "core/spatial/kd_tree.h"

#include <algorithm>
#include <cfloat>

#include "core/base/logger.h"
#include "core/base/parallel.h"
#include "core/mesh/mesh.h"

namespace core {
namespace detail {
namespace {

// Subtrees above this many points are built as parallel tasks; the layout is
// fixed beforehand, so the result does not depend on scheduling.
constexpr std::size_t kParallelBuildThreshold = 32768;

}  // namespace

template <int D>
double PointKDTree<D>::Dist2(const double* a, const double* b) {
  // The grouping of the sum can affect the last bit of the result, and with it a strict comparison
  // for a point almost exactly at the radius. The other branch reads two coordinates.
  if constexpr (D == 3) {
    const double dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
    return dz * dz + (dx * dx + dy * dy);
  } else {
    const double dx = a[0] - b[0], dy = a[1] - b[1];
    return dx * dx + dy * dy;
  }
}

// Squared distance from q to the closest point of the box, 0 when q is inside or on a side. With
// the box [0, 4] x [0, 2], q = (7, 6) gives 3 * 3 + 4 * 4 = 25. No point in the box can be nearer
// than this, which is what lets a search skip a subtree.
template <int D>
double PointKDTree<D>::BoxDist2(const double* q, const Box& b) {
  double d = 0;
  for (int k = 0; k < D; ++k) {
    double e = 0;
    if (q[k] < b.min[k])
      e = b.min[k] - q[k];
    else if (q[k] > b.max[k])
      e = q[k] - b.max[k];
    d += e * e;
  }
  return d;
}

// Distance from q to the nearest side of the box: positive inside, negative
// when q lies outside on some axis.
template <int D>
double PointKDTree<D>::BoxInner(const double* q, const Box& b) {
  // For the box [0, 10] x [0, 4] and q = (3, 1) the side distances are 3, 7, 1 and 3, so the
  // result is 1. It is a plain distance, to be compared with the radius and not with its square.
  double d = DBL_MAX;
  for (int k = 0; k < D; ++k) {
    d = std::min(d, q[k] - b.min[k]);
    d = std::min(d, b.max[k] - q[k]);
  }
  return d;
}

// Size of the subtree that BuildRange makes for n points. The split here must match the one there,
// since the right child's slot is computed from this count. For n = 10 and leafSize = 3 the halves
// hold 5 and 4 points, each half takes 3 nodes, and the total is 7: root in slot 0, left child in
// 1, right child in 4.
template <int D>
std::size_t PointKDTree<D>::CountNodes(std::size_t n, uint64_t leafSize) {
  if (n == 0) return 0;
  if (n <= leafSize) return 1;
  const std::size_t left = n / 2;
  return 1 + CountNodes(left, leafSize) + CountNodes(n - left - 1, leafSize);
}

template <int D>
void PointKDTree<D>::Clear() {
  nodes_.clear();
  nodes_.shrink_to_fit();
  records_.clear();
  records_.shrink_to_fit();
  nodeOfPoint_.clear();
}

template <int D>
bool PointKDTree<D>::Construct(const double* coords, std::size_t n, std::size_t stride) {
  // Clearing before the size test means a failed call leaves an empty tree, not the previous one.
  // It also lets callers pass a null coords when n is 0.
  Clear();
  if (n == 0) return false;
  records_.resize(n);
  Box box;
  for (int k = 0; k < D; ++k) {
    box.min[k] = DBL_MAX;
    box.max[k] = -DBL_MAX;
  }
  for (std::size_t i = 0; i < n; ++i) {
    Record& r = records_[i];
    for (int k = 0; k < D; ++k) {
      r.p[k] = coords[i * stride + k];
      if (r.p[k] < box.min[k]) box.min[k] = r.p[k];
      if (r.p[k] > box.max[k]) box.max[k] = r.p[k];
    }
    r.index = static_cast<int32_t>(i);
  }
  nodeOfPoint_.assign(n, -1);
  // The array gets its final size before the build: BuildRange holds references into it and
  // parallel tasks write to it, so it must not grow meanwhile.
  nodes_.resize(CountNodes(n, leafSize_));
  if (n > kParallelBuildThreshold) {
    ParallelScope scope;
    BuildRange(0, -1, 0, n, 0);
  } else {
    BuildRange(0, -1, 0, n, 0);
  }
  return true;
}

// Builds the node in `slot` over records [a, b), which must not be empty. Children are built
// first, because this node's bounds are merged from theirs.
template <int D>
void PointKDTree<D>::BuildRange(int32_t slot, int32_t parent, std::size_t a, std::size_t b,
                                int32_t axis) {
  Node& node = nodes_[slot];
  node.parent = parent;
  node.axis = axis;
  node.left = node.right = -1;
  if (b - a > leafSize_) {
    const std::size_t m = a + (b - a) / 2;
    // Leaves the median at m, with coordinates no greater before it and no smaller after it.
    // Points equal to the median on this axis can land on either side, so searches must treat a
    // cell's sides as belonging to both neighbours.
    std::nth_element(records_.begin() + a, records_.begin() + m, records_.begin() + b,
                     [axis](const Record& x, const Record& y) { return x.p[axis] < y.p[axis]; });
    node.first = static_cast<int32_t>(m);
    node.count = 1;
    // The child builds reorder [a, m) and [m + 1, b) but not m itself, so this reference still
    // names the median when the bounds are computed.
    const Record& median = records_[m];
    nodeOfPoint_[median.index] = slot;
    const int32_t next = (axis + 1) % D;
    // The left range is empty only when this range has a single point, which gets here if
    // leafSize_ is 0.
    const int32_t leftSlot = m > a ? slot + 1 : -1;
    const int32_t rightSlot =
        b > m + 1 ? slot + 1 + static_cast<int32_t>(CountNodes(m - a, leafSize_)) : -1;
    node.left = leftSlot;
    node.right = rightSlot;
    auto buildLeft = [&] {
      if (leftSlot >= 0) BuildRange(leftSlot, slot, a, m, next);
    };
    auto buildRight = [&] {
      if (rightSlot >= 0) BuildRange(rightSlot, slot, m + 1, b, next);
    };
    // The two builds touch separate record ranges, separate node slots and separate nodeOfPoint_
    // entries, so they need no locking. Both must have finished before the merge below reads the
    // children's bounds.
    if (b - a > kParallelBuildThreshold)
      ParallelInvoke(buildLeft, buildRight);
    else {
      buildLeft();
      buildRight();
    }
    // nodes_ is pre-sized, so `node` stays valid across the child builds.
    Box bounds;
    for (int k = 0; k < D; ++k) bounds.min[k] = bounds.max[k] = median.p[k];
    for (int32_t c : {leftSlot, rightSlot}) {
      if (c < 0) continue;
      const Box& cb = nodes_[c].bounds;
      for (int k = 0; k < D; ++k) {
        bounds.min[k] = std::min(bounds.min[k], cb.min[k]);
        bounds.max[k] = std::max(bounds.max[k], cb.max[k]);
      }
    }
    node.bounds = bounds;
  } else {
    node.axis = -1;
    node.first = static_cast<int32_t>(a);
    node.count = static_cast<int32_t>(b - a);
    Box bounds;
    for (int k = 0; k < D; ++k) {
      bounds.min[k] = DBL_MAX;
      bounds.max[k] = -DBL_MAX;
    }
    for (std::size_t i = a; i < b; ++i) {
      const Record& r = records_[i];
      nodeOfPoint_[r.index] = slot;
      for (int k = 0; k < D; ++k) {
        bounds.min[k] = std::min(bounds.min[k], r.p[k]);
        bounds.max[k] = std::max(bounds.max[k], r.p[k]);
      }
    }
    node.bounds = bounds;
  }
}

// Appends the matches below node n without clearing `out`. The caller has already tested n's own
// box. The left child is handled by recursion and the right one by looping, so the stack grows
// only along left turns.
template <int D>
void PointKDTree<D>::SearchSubtree(const double* q, int32_t n, double r2,
                                   std::vector<int32_t>& out) const {
  while (n >= 0) {
    const Node& node = nodes_[n];
    if (node.IsLeaf()) {
      for (int32_t i = node.first; i < node.first + node.count; ++i)
        if (Dist2(q, records_[i].p) < r2) out.push_back(records_[i].index);
      return;
    }
    const Record& r = records_[node.first];
    if (Dist2(q, r.p) < r2) out.push_back(r.index);
    if (node.left >= 0 && BoxDist2(q, nodes_[node.left].bounds) < r2)
      SearchSubtree(q, node.left, r2, out);
    if (node.right >= 0 && BoxDist2(q, nodes_[node.right].bounds) < r2)
      n = node.right;
    else
      return;
  }
}

template <int D>
void PointKDTree<D>::RadiusSearchAt(int32_t k, std::vector<int32_t>& out, double radius) const {
  out.clear();
  if (k < 0 || static_cast<std::size_t>(k) >= nodeOfPoint_.size()) return;
  const double r2 = radius * radius;
  // The path from the point's node up to the root, and the cells along it:
  // the root's cell is the bounds of all points, and each child's cell is its
  // parent's with one side moved to the parent's median, as the build cut it.
  // Medians split at most 32 times below 2^31 points.
  int32_t path[64];
  Box cells[64];
  int len = 0;
  for (int32_t m = nodeOfPoint_[k]; m >= 0 && len < 64; m = nodes_[m].parent) path[len++] = m;
  // The cells are filled from the root down. With root bounds [0, 10] x [0, 8] and a median x = 4,
  // the right child gets [4, 10] x [0, 8]; a median y = 5 there gives its left child [4, 10] x [0,
  // 5].
  cells[len - 1] = nodes_[0].bounds;
  for (int i = len - 2; i >= 0; --i) {
    const Node& p = nodes_[path[i + 1]];
    cells[i] = cells[i + 1];
    const double median = records_[p.first].p[p.axis];
    if (path[i] == p.left)
      cells[i].max[p.axis] = median;
    else
      cells[i].min[p.axis] = median;
  }

  int level = 0;
  const Node* node = &nodes_[path[0]];
  const double* q = nullptr;
  if (node->IsLeaf()) {
    // The position of k within the leaf is unknown, so q has to be found before the distances can
    // be tested.
    for (int32_t i = node->first; i < node->first + node->count; ++i)
      if (records_[i].index == k) q = records_[i].p;
    for (int32_t i = node->first; i < node->first + node->count; ++i) {
      const Record& r = records_[i];
      if (r.index != k && Dist2(q, r.p) < r2) out.push_back(r.index);
    }
  } else {
    // Point k is this node's own median, so searching the two children covers the rest of the
    // subtree without reporting k.
    q = records_[node->first].p;
    for (int32_t c : {node->left, node->right})
      if (c >= 0 && BoxDist2(q, nodes_[c].bounds) < r2) SearchSubtree(q, c, r2, out);
  }
  // At the top of each pass the subtree of path[level] has been fully searched. A ball that fits
  // strictly inside its cell cannot reach a point elsewhere, so the climb ends. For q = (6, 2) in
  // the cell [4, 10] x [0, 5] the nearest side is 2 away: radius 1.5 stops, radius 3 goes on to
  // the parent.
  for (;;) {
    if (radius < BoxInner(q, cells[level])) break;
    if (level + 1 >= len) break;
    const int32_t n = path[level];
    const Node& parent = nodes_[path[level + 1]];
    // The child we came from is skipped, as searching it again would report its points twice.
    for (int32_t c : {parent.left, parent.right})
      if (c >= 0 && c != n && BoxDist2(q, nodes_[c].bounds) < r2) SearchSubtree(q, c, r2, out);
    const Record& pr = records_[parent.first];
    if (Dist2(q, pr.p) < r2) out.push_back(pr.index);
    ++level;
  }
}

template <int D>
void PointKDTree<D>::RadiusSearch(const double* q, std::vector<int32_t>& out,
                                  double radius) const {
  // The root's bounds are read next, so an empty tree must return here.
  if (nodes_.empty()) return;
  const double r2 = radius * radius;
  if (BoxDist2(q, nodes_[0].bounds) < r2) SearchSubtree(q, 0, r2, out);
}

// Lowers best2 and sets bestRecord, a position in records_, whenever a strictly closer point turns
// up; on a tie the point met first stays.
template <int D>
void PointKDTree<D>::NearestVisit(const double* q, int32_t n, double& best2,
                                  int32_t& bestRecord) const {
  const Node& node = nodes_[n];
  if (node.IsLeaf()) {
    for (int32_t i = node.first; i < node.first + node.count; ++i) {
      const double d = Dist2(q, records_[i].p);
      if (d < best2) {
        best2 = d;
        bestRecord = i;
      }
    }
    return;
  }
  const double d = Dist2(q, records_[node.first].p);
  if (d < best2) {
    best2 = d;
    bestRecord = node.first;
  }
  if (node.left >= 0 && node.right >= 0) {
    const double dl = BoxDist2(q, nodes_[node.left].bounds);
    const double dr = BoxDist2(q, nodes_[node.right].bounds);
    const bool leftFirst = dl <= dr;
    const int32_t c1 = leftFirst ? node.left : node.right;
    const int32_t c2 = leftFirst ? node.right : node.left;
    const double d1 = leftFirst ? dl : dr, d2 = leftFirst ? dr : dl;
    // Visiting the closer box first tends to shrink best2 early, and the second test uses the
    // reduced value. With best2 = 25, dl = 4 and dr = 9, finding a point at 5 on the left rules
    // out the right side.
    if (d1 < best2) NearestVisit(q, c1, best2, bestRecord);
    if (d2 < best2) NearestVisit(q, c2, best2, bestRecord);
  } else {
    const int32_t c = node.left >= 0 ? node.left : node.right;
    if (c >= 0 && BoxDist2(q, nodes_[c].bounds) < best2) NearestVisit(q, c, best2, bestRecord);
  }
}

template <int D>
int32_t PointKDTree<D>::Nearest(const double* q, double* nearest) const {
  double best2 = DBL_MAX;
  int32_t bestRecord = -1;
  if (!nodes_.empty()) NearestVisit(q, 0, best2, bestRecord);
  if (nearest) {
    for (int k = 0; k < D; ++k) nearest[k] = bestRecord >= 0 ? records_[bestRecord].p[k] : 0.0;
  }
  // Converts the record position into the caller's point index.
  return bestRecord >= 0 ? records_[bestRecord].index : -1;
}

template <int D>
void PointKDTree<D>::Swap(PointKDTree& other) noexcept {
  // Searches do not read the leaf size, but the next Construct does, so it moves along with the
  // nodes.
  std::swap(leafSize_, other.leafSize_);
  nodes_.swap(other.nodes_);
  records_.swap(other.records_);
  nodeOfPoint_.swap(other.nodeOfPoint_);
}

// The header declares these two instantiations extern and the member bodies live here, so another
// D would need a line in both places.
template class PointKDTree<2>;
template class PointKDTree<3>;

}  // namespace detail

// ------------------------------------------------------------------ 3D ----

KDTree::KDTree(const Mesh& mesh, uint64_t leafSize) : tree_(leafSize) { Construct(mesh); }

bool KDTree::Construct(const std::vector<Vector3>& points) {
  // Passes the vector as a flat array of doubles, which relies on x, y, z being adjacent and the
  // elements being exactly three doubles apart. Taking points[0] of an empty vector would be
  // undefined, hence the null.
  if (!tree_.Construct(points.empty() ? nullptr : &points[0].x, points.size(), 3)) {
    Singleton<Logger>::Instance().Log("KDTree::Construct", std::string("no points"));
    return false;
  }
  return true;
}

bool KDTree::Construct(const Mesh& mesh) { return Construct(mesh.GetVertices()); }

void KDTree::RadiusSearchAt(int32_t k, std::vector<int32_t>& out, double radius) const {
  tree_.RadiusSearchAt(k, out, radius);
}

void KDTree::RadiusSearch(const Vector3& q, std::vector<int32_t>& out, double radius) const {
  tree_.RadiusSearch(&q.x, out, radius);
}

int32_t KDTree::Nearest(const Vector3& q, Vector3* nearest) const {
  return tree_.Nearest(&q.x, nearest ? &nearest->x : nullptr);
}

// ------------------------------------------------------------------ 2D ----

KDTree2D::KDTree2D(const std::vector<Vector2>& points, uint64_t leafSize) : tree_(leafSize) {
  // The result is dropped, so after construction from an empty vector Empty() is the way to tell.
  Construct(points);
}

bool KDTree2D::Construct(const std::vector<Vector2>& points) {
  if (!tree_.Construct(points.empty() ? nullptr : &points[0].x, points.size(), 2)) {
    Singleton<Logger>::Instance().Log("KDTree2D::Construct", std::string("no points"));
    return false;
  }
  return true;
}

void KDTree2D::RadiusSearchAt(int32_t k, std::vector<int32_t>& out, double radius) const {
  tree_.RadiusSearchAt(k, out, radius);
}

void KDTree2D::RadiusSearch(const Vector2& q, std::vector<int32_t>& out, double radius) const {
  tree_.RadiusSearch(&q.x, out, radius);
}

int32_t KDTree2D::Nearest(const Vector2& q, Vector2* nearest) const {
  return tree_.Nearest(&q.x, nearest ? &nearest->x : nullptr);
}

}  // namespace core
