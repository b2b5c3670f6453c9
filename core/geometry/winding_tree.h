#pragma once
// Fast winding-number tree of one triangle mesh and the queries that walk it:
// the generalized winding number (far clusters by a second-order Taylor
// expansion of their dipole field, near triangles by their exact solid angle),
// ray hits, triangles that touch a given triangle, and the nearest surface
// point within a band.
//
// The tree is a four-way hierarchy over the triangles. Its leaves hold up to
// kLeafFaces triangles each, as a stretch of one permuted face list, and are
// always summed exactly. Every node keeps the area-weighted average point of
// its triangles and the largest squared distance of their corners from that
// point (the node's bounding sphere); inner nodes also keep the expansion
// coefficients. The triangles themselves are kept as single-precision copies
// of the corners; the expansion is computed from the double input.

#include "core/base/uninitialised_allocator.h"

#include <Eigen/Core>
#include <array>
#include <cstdint>
#include <vector>

namespace model_ops {

struct FastWindingNumberBVH {
  static constexpr int kLeafFaces = 8;
  // An inner node has up to four children (node numbers, -1 empty; the
  // used slots come first) and its expansion at expansions[first]; a leaf
  // (count > 0) holds the faces faces[first .. first + count).
  struct Node {
    std::array<int, 4> child{{-1, -1, -1, -1}};
    int first = 0;
    int count = 0;
    bool leaf() const { return count > 0; }
  };
  // The node's centre (area-weighted average point of its triangles) and
  // squared radius, slightly widened to hold the float corners as well.
  struct Sphere {
    double centre[3];
    double radius2;
  };
  // Expansion of one inner node about its sphere's centre, as the evaluation
  // reads it (the raw moments it is made from live only while building).
  // n: sum of area vectors (area times unit normal); trace: trace of m, the
  // sum of area-weighted n_i times first moment d_j; mq and tq weigh the
  // monomials xx, yy, zz, xy, xz, yz of the query offset with m and with t,
  // the same sum over the symmetric second moment d_j d_k; u_k = sum_i
  // t(i, ik); v_i = sum_j t(i, jj). Left uninitialised until the build
  // writes it.
  struct Expansion {
    double n[3];
    double trace;
    double mq[6];
    double tq[18];
    double u[3];
    double v[3];
  };

  // A grid of cells over the mesh's box (a cell or more wider on every side).
  // A closed mesh has one integer winding number in every connected region
  // of space off its surface, so every cell that no triangle reaches holds
  // the winding number of its region. Every other cell lists the triangles
  // that reach it; a point there counts, with exact predicates, the signed
  // crossings of those triangles along +x up to the next cell with a value,
  // which gives its exact integer winding number. Only points on the surface
  // itself, or whose way passes thousands of faces (faces far smaller than a
  // cell), go through the tree. kSurfaceCell marks a cell without a value.
  // Points outside the grid get 0. No cells when the mesh is not closed
  // (every edge used as often in one direction as in the other) or small.
  struct CellGrid {
    static constexpr short kSurfaceCell = -32768;
    double lo[3] = {0, 0, 0};
    double inv_step = 0;
    int dims[3] = {0, 0, 0};
    std::vector<short> cells;  // x fastest, then y, then z
    // Triangles reaching cell c, for the cells that any reaches (their bits
    // set in `listed`, 64 cells a word): list[list_start[i] ..
    // list_start[i + 1]), i the number of such cells before c, which is
    // listed_before[c / 64] plus the bits set below c's in its word.
    std::vector<std::uint64_t> listed;
    std::vector<std::uint32_t> listed_before;
    std::vector<std::uint32_t> list_start;  // one per listed cell, then the end
    std::vector<int, core::UninitialisedAllocator<int>> list;  // face rows
    // 3 per vertex: the corners in double precision, read through `triangles`
    std::vector<double, core::UninitialisedAllocator<double>> vertices;
  };

  int order = 2;              // expansion order used at build time (0, 1 or 2)
  std::vector<float> points;  // 3 per vertex: the corners in single precision
  std::vector<int> triangles; // 3 per face, rows of the mesh it was built from
  std::vector<Node> nodes;    // node 0 is the root
  std::vector<Sphere, core::UninitialisedAllocator<Sphere>> spheres;           // one per node
  std::vector<Expansion, core::UninitialisedAllocator<Expansion>> expansions;  // one per inner node
  std::vector<int> faces;     // face rows, every leaf's a contiguous stretch
  // Per node of at most kSlabFaces faces: a unit direction (their mean
  // normal) and the range of its dot product with their single-precision
  // corners. Every point of the node's triangles lies in that slab, so a
  // query point's distance to the slab bounds its distance to them from
  // below; on a smooth surface the slab is thin, far thinner than the node's
  // sphere. Larger nodes, and nodes without a direction (no area), get the
  // whole line.
  static constexpr int kSlabFaces = 512;
  struct Slab {
    double normal[3];
    double lo, hi;
  };
  std::vector<Slab, core::UninitialisedAllocator<Slab>> slabs;
  CellGrid grid;

  // True before the first build (and after clear()): such a tree holds no points.
  bool empty() const { return points.empty(); }
  void clear();
};

// Fills `tree` from V (n x 3) and F (m x 3) with the given expansion order
// (clamped to 0..2; the callers pass 2). A face naming a missing vertex is
// skipped; an empty mesh gives a tree with points but no nodes, whose winding
// number is 0 everywhere. A closed mesh also gets the cell grid, so that
// points off its surface read their (exact, integer) winding number from it.
// `cell_grid` false leaves the grid out for a caller that only searches
// nearest faces (the winding numbers then come from the expansions alone).
void BuildWindingTree(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F, int expansion_order,
                      FastWindingNumberBVH& tree, bool cell_grid = true);

// Winding number of every row of Q (x, y, z) into W (one entry per row),
// batched over TBB. A cluster is expanded when the query lies farther than
// accuracy_scale times its radius from its centre.
void FastWindingNumber(const FastWindingNumberBVH& tree, float accuracy_scale, const Eigen::MatrixXd& Q,
                       Eigen::VectorXd& W);
// Single point, single precision at the interface.
float FastWindingNumber(const FastWindingNumberBVH& tree, float accuracy_scale, float px, float py, float pz);
// Single point in double precision.
double FastWindingNumber(const FastWindingNumberBVH& tree, double accuracy_scale, const double q[3]);

struct WindingTreeHit {
  int id = -1;   // face row
  int gid = -1;  // always -1
  float u = 0, v = 0;  // barycentric coordinates of the hit on corners 1 and 2
  float t = 0;         // ray parameter in multiples of the direction
};

// Every tree triangle that the ray origin + t * direction crosses at t > 0,
// either facing; triangles whose determinant with the ray is at most 1e-6 in
// magnitude are not reported. Sorted by t, then face. Returns the count.
int WindingTreeRayHits(const FastWindingNumberBVH& tree, const Eigen::RowVector3d& origin,
                       const Eigen::RowVector3d& direction, std::vector<WindingTreeHit>& hits);

// Faces of the tree whose closed triangle meets the closed triangle (a, b, c)
// by an exact predicate (touching at a point, along an edge and coplanar
// overlap count), in traversal order. The tree's single-precision corners are
// tested. first_only stops at the first hit. Returns the count.
int WindingTreeTriangleHits(const FastWindingNumberBVH& tree, const Eigen::RowVector3d& a,
                            const Eigen::RowVector3d& b, const Eigen::RowVector3d& c, std::vector<int>& hits,
                            bool first_only);
// The same search testing the corners V(F(f, k)) in double precision instead:
// for callers that still hold the mesh the tree was built from, so that
// near-tangent contacts are not lost to rounding.
int WindingTreeTriangleHits(const FastWindingNumberBVH& tree, const Eigen::MatrixXd& V, const Eigen::MatrixXi& F,
                            const Eigen::RowVector3d& a, const Eigen::RowVector3d& b, const Eigen::RowVector3d& c,
                            std::vector<int>& hits, bool first_only);

// Squared distance from q to the nearest tree triangle, searched only within
// max_squared_distance: children are visited in slot order and opened while
// their sphere can still hold a nearer point. Returns max_squared_distance
// when nothing is strictly nearer; `face` (optional) receives the nearest face
// or -1. A `seed_face` (a face known to lie near q, or -1) is measured first
// and starts the search as the nearest so far when it lies within the bound:
// the sphere test loses a node to rounding once the bound is far below the
// squared size of the coordinates, and the seed is then still found.
double WindingTreeNearest(const FastWindingNumberBVH& tree, const Eigen::RowVector3d& q,
                          double max_squared_distance, int* face = nullptr, int seed_face = -1);

}  // namespace model_ops
