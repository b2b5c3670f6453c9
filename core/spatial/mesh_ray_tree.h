// core::MeshRayTree: a k-d tree over the triangles of one mesh, for ray casts
// (first, farthest, every hit) and nearest-surface-point queries.
//
// The tree keeps a private copy of the mesh geometry, so the source mesh may
// change or go away after Build. Split planes come from a surface-area-style
// cost model in which a box is weighed by its squared diagonal; the build sorts
// all face-box events once at the root and, per node, only the faces that
// straddle the chosen plane (their clipped events keep the parent's order but
// for one group at the plane), so it costs O(N log N).
//
// Nodes lie in one array, depth first: the below child of node i is i + 1, the
// above child is `flags >> 2`. A leaf of one face stores the face in the node;
// larger leaves index `leafFaces`.
//
// Distances are measured along the unit ray direction. Casts normalise the
// direction (shorter than 2^-52: no result). Lists come front to back
// (ascending distance, then face index), each face once; faces meeting at the
// hit point (a ray through a shared edge or vertex) are each listed. Casts
// from origins far from the mesh, and RayCastAll with a negative tolerance,
// walk the tree instead: their lists come in its traversal order, a face lying
// in several visited leaves once per leaf.
//
// Concurrency: Build and Clear run on one thread with no query in flight; a
// built tree may be queried from any number of threads at once.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "core/base/bounding_box.h"
#include "core/base/uninitialised_allocator.h"
#include "core/base/vector.h"
#include "core/mesh/mesh.h"

namespace core {

class MeshRayTree {
 public:
  using Vector3 = _Vector3<double>;

  struct Node {
    // Interior node: the split position. Leaf: `index` is 0 (empty leaf), the
    // face itself (one face), or the start offset into leafFaces (two or more).
    union {
      double split;
      int32_t index;
    } value;
    // Low two bits: split axis 0/1/2, or 3 for a leaf. flags >> 2: the above
    // child of an interior node, the face count of a leaf.
    int32_t flags;

    bool IsLeaf() const { return (flags & 3) == 3; }
    int32_t Axis() const { return flags & 3; }
    int32_t AboveChild() const { return flags >> 2; }
    int32_t FaceCount() const { return flags >> 2; }
  };

  // One end of a face box on one axis. type: 0 end, 1 planar, 2 start. Packed
  // into 16 bytes: the build moves and sorts millions of them.
  struct Event {
    double position;
    int32_t face;
    int16_t type;
    int16_t axis;
  };
  // Event arrays are sized and then written whole.
  using EventList = std::vector<Event, UninitialisedAllocator<Event>>;

  struct SplitChoice {
    double position;
    double cost;
    int32_t side;  // 0: faces lying in the plane go below, 1: above
    int32_t axis;
  };

  MeshRayTree() = default;
  MeshRayTree(const MeshRayTree&) = delete;
  MeshRayTree& operator=(const MeshRayTree&) = delete;
  ~MeshRayTree() = default;

  // Builds the tree over a copy of `source`. A tree that still holds nodes is
  // cleared first.
  void Build(const Mesh& source);
  // Empties the tree and its mesh copy; the build parameters (and a computed
  // maxDepth) stay.
  void Clear();

  bool Empty() const { return nodes.empty(); }
  const Mesh& GetMesh() const { return mesh; }
  const BoundingBox& GetRootBox() const { return rootBox; }
  const std::vector<Node>& GetNodes() const { return nodes; }
  const std::vector<int32_t>& GetLeafFaces() const { return leafFaces; }
  int32_t GetMaxDepth() const { return maxDepth; }

  // ---- Ray casts. Every cast returns true when it accepted at least one hit. ----

  // Nearest hit with tolerance < t < current distance. `distance` starts at
  // DBL_MAX when the tree has nodes; `face` is written only on a hit.
  bool RayCastFirst(const Vector3& origin, const Vector3& direction, double& distance,
                    int32_t& face, double tolerance) const;
  bool RayCast(const Vector3& origin, const Vector3& direction, double& distance,
               double tolerance) const;
  // Farthest hit beyond the tolerance; `distance` starts at DBL_MIN.
  bool RayCastFarthest(const Vector3& origin, const Vector3& direction, double& distance,
                       int32_t& face, double tolerance) const;
  // Every hit with t > tolerance; both lists are emptied first.
  bool RayCastAll(const Vector3& origin, const Vector3& direction, std::vector<double>& distances,
                  std::vector<int32_t>& faces, double tolerance) const;
  // Every hit ahead of the origin, plus hits behind it on faces that lie
  // near the ray's forward part (in a visited leaf).
  bool RayCastDistances(const Vector3& origin, const Vector3& direction,
                        std::vector<double>& distances, std::vector<int32_t>& faces) const;
  // Every hit with -1e-6 < t <= maxDistance.
  bool RayCastAllAlt(const Vector3& origin, const Vector3& direction,
                     std::vector<double>& distances, std::vector<int32_t>& faces,
                     double maxDistance) const;

  // Slab test of a ray (direction of any length) against a box; tNear starts at
  // 0 and tFar at DBL_MAX.
  static bool IntersectBox(const BoundingBox& box, const Vector3& origin, const Vector3& direction,
                           double& tNear, double& tFar);
  // Two-sided triangle test against a unit direction, edges included; t may be
  // negative. Triangles with |det| < 2^-52 are never hit.
  bool IntersectFace(int32_t face, const Vector3& origin, const Vector3& direction,
                     double& t) const;

  // For every upward (+z) hit from `origin` whose face is listed in `faceList`:
  // P = origin + t * direction; a probe from P along -direction (tolerance 0.1)
  // gives the lower point Q (or (P.x, P.y, 0) when it hits nothing). Appends P,
  // Q and (0, 0, -1) to the three lists, which are never emptied.
  void FindLowestHit(const Vector3& origin, const Vector3& direction,
                     const std::vector<int32_t>& faceList, std::vector<Vector3>& hitPoints,
                     std::vector<Vector3>& lowerPoints, std::vector<Vector3>& directions) const;

  // ---- Nearest surface point ----

  // Distance from `point` to the nearest point of the surface; 0 with outputs
  // untouched on a tree without nodes. Ties keep the face found first.
  double Nearest(const Vector3& point, Vector3& closest, int32_t& face) const;
  double Nearest(const Vector3& point, Vector3& closest) const;
  // As Nearest; appends every face that improved the best distance, in the
  // order found (the last one is the nearest). The list is not emptied.
  double FacesNear(const Vector3& point, Vector3& closest, std::vector<int32_t>& faceList) const;
  // Squared distance from `point` to the face, and the closest point on it.
  double FaceDistance(int32_t face, const Vector3& point, Vector3& closest) const;

  // Build parameters.
  int32_t intersectCost = 80;
  int32_t traversalCost = 1;
  int32_t maxFacesPerLeaf = 1;

 private:
  // The shared set-up and front-to-back traversal; onHit(t, face) applies the
  // cast's acceptance rule. With `cutoff`, nodes starting beyond *cutoff are
  // skipped.
  template <typename OnHit>
  bool Cast(const Vector3& origin, const Vector3& direction, OnHit&& onHit,
            const double* cutoff = nullptr) const;
  template <typename OnFace>
  double Search(const Vector3& point, OnFace&& onFace) const;

  // A subtree under construction: its nodes (indices local to it) and the
  // face lists of its multi-face leaves. Subtrees built in parallel are
  // spliced into their parent in depth-first order, so the result is the same
  // as a serial build.
  struct BuildOutput {
    std::vector<Node> nodes;
    std::vector<int32_t> leafFaces;
  };
  // Per-thread build scratch: per face its side of the plane (0 below, 1
  // above, 2 both), and the events that clipping the straddling faces moves
  // onto the plane.
  struct BuildScratch {
    std::vector<int8_t> faceSides;
    EventList newLeftEvents, newRightEvents;
  };
  struct BuildContext;

  // `spare` is a free event buffer that the node's below list may take over;
  // passing storage down instead of freeing and allocating per node keeps the
  // build from faulting in fresh zeroed pages at every level.
  void Split(BuildContext& ctx, EventList& events, EventList& spare, std::vector<int32_t>& faceList,
             const BoundingBox& box, int32_t depth, BuildOutput& out) const;
  SplitChoice ChooseSplit(const EventList& events, int32_t n,
                          const BoundingBox& box) const;
  static void Partition(BuildScratch& scratch,
                        const BoundingBox& box, const EventList& events,
                        const std::vector<int32_t>& faceList, const SplitChoice& choice,
                        EventList& belowEvents, std::vector<int32_t>& belowFaces,
                        BoundingBox& belowBox, EventList& aboveEvents,
                        std::vector<int32_t>& aboveFaces, BoundingBox& aboveBox);
  static void InitLeaf(const std::vector<int32_t>& faceList, BuildOutput& out);
  static void InitInterior(int32_t axis, double position, BuildOutput& out);
  static void AppendSubtree(BuildOutput& out, BuildOutput&& sub);
  // Merges the sorted `extra` into `out`, whose sorted entries sit at the tail
  // [extra.size(), out.size()) on entry; the merge runs in place from the front.
  static void MergeEvents(EventList& out, const EventList& extra);

  // A face's first corner and the two edges from it, exactly as the triangle
  // test forms them from the mesh.
  struct Triangle {
    Vector3 v0, e1, e2;
  };
  static bool IntersectTriangle(const Triangle& tri, const Vector3& origin, const Vector3& direction,
                                double& t);

  // The tree again, for the casts: the same nodes and splits without the
  // empty leaves, laid out in small breadth-first treelets (a node, its
  // children and grandchildren next to each other), so that a ray walking
  // down touches fewer cache lines. Interior: `split`, a = (below + 1) << 2 |
  // axis and b = above + 1, where 0 names an empty leaf. Leaf: a = count << 2
  // | 3, b = the offset of the leaf's faces in leafTriangles and
  // leafTriangleFaces.
  struct WalkNode {
    double split;
    int32_t a;
    int32_t b;
  };
  // Walk storage starts on a cache line, so that a treelet kept within one
  // line costs one miss.
  template <typename T>
  struct LineAllocator {
    using value_type = T;
    LineAllocator() = default;
    template <typename U>
    LineAllocator(const LineAllocator<U>&) {}
    T* allocate(std::size_t n) { return static_cast<T*>(::operator new(n * sizeof(T), std::align_val_t{64})); }
    void deallocate(T* p, std::size_t) { ::operator delete(p, std::align_val_t{64}); }
    template <typename U>
    bool operator==(const LineAllocator<U>&) const { return true; }
    template <typename U>
    bool operator!=(const LineAllocator<U>&) const { return false; }
  };
  void BuildWalk(const std::vector<Triangle>& tris);
  int32_t LayoutTreelet(int32_t root, const std::vector<Triangle>& tris);

  // A bounding-volume hierarchy over the same triangles, for nearest-hit
  // casts only. Its float boxes are rounded outward and padded, so that a ray
  // meeting a triangle always enters every box around it; the hit itself is
  // decided by the same double-precision triangle test as the tree's. Interior:
  // count 0, the first child next in the array and the second at `index`.
  // Leaf: `count` triangles from `index` in bvhTriangles and bvhFaces.
  struct BvhNode {
    float lo[3];
    float hi[3];
    int32_t index;
    int32_t count;
  };
  struct BvhBuild;
  void BuildBvh(const std::vector<Triangle>& tris);
  // Nearest hit with t > tolerance >= 0 over the whole mesh. Returns 0 on no
  // hit, 1 on a hit, and 2 when the caller must ask the tree: with `face`
  // left at -1 for an origin far from the mesh, or with the lowest face index
  // among several faces tied at the nearest distance.
  int CastFirstBvh(const Vector3& origin, const Vector3& direction, double tolerance,
                   double& distance, int32_t& face) const;
  // Every hit (at any t) on the triangles of every leaf whose box the ray
  // meets between `from` and `to`, sorted by distance and then face. False,
  // with the lists untouched, when the caller must ask the tree: no
  // hierarchy, or an origin far from the mesh or not finite.
  bool CastAllBvh(const Vector3& origin, const Vector3& direction, double from, double to,
                  std::vector<std::pair<double, int32_t>>& hits) const;

  Mesh mesh;
  std::vector<BvhNode, LineAllocator<BvhNode>> bvh;
  std::vector<Triangle> bvhTriangles;
  std::vector<int32_t> bvhFaces;
  // Ray origins farther than this from the box centre take the tree (the
  // boxes' padding is sized for rays starting near the mesh).
  double bvhReach = 0.0;
  double bvhScale = 0.0;
  std::vector<WalkNode, LineAllocator<WalkNode>> walk;
  // The triangles of every leaf of the walk, leaf after leaf, so that a leaf's
  // tests read one contiguous block; their faces alongside.
  std::vector<Triangle> leafTriangles;
  std::vector<int32_t> leafTriangleFaces;
  BoundingBox rootBox;
  std::vector<int32_t> leafFaces;
  std::vector<Node> nodes;
  int32_t maxDepth = 0;


};

}  // namespace core
