// Dual contouring of a sign grid: one vertex per sign cell, one quad (two
// triangles) per sign-changing grid edge joining the four cells around it.
// Vertices are numbered in ascending cell key order and faces in ascending
// edge key order (SignGridKey), so the mesh never depends on hash-container
// order or on the number of threads.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include <Eigen/Dense>

#include "ldni/sign_grid_finder.h"

namespace core {

class Mesh;

// Where each (x, y) column of a sorted SignGridKey array starts: lookups read
// only the few keys of one column.
class SignColumnIndex {
 public:
  void Build(const std::uint64_t* keys, std::size_t count);
  // The index range of column (x, y) (empty outside the indexed columns).
  std::pair<std::uint32_t, std::uint32_t> Column(int x, int y) const;
  // One past the largest x and y of the indexed keys.
  int Width() const { return static_cast<int>(width_) - 1; }
  int Height() const { return static_cast<int>(height_) - 1; }

 private:
  std::uint32_t width_ = 0, height_ = 0;  // biased x and y run over [0, width) and [0, height)
  std::vector<std::uint32_t> start_;      // width * height + 1 entries
};

class SignGridMesher {
 public:
  // The containers, sampler and parameters are the caller's and must outlive
  // Build. The cells are those around the edges; the set is not read.
  SignGridMesher(const SignCellSet* cells, const SignEdgeMap* edges, const LdniModelSampler* sampler,
                 const LdniMeshParams* params)
      : edgeMap_(edges), sampler_(sampler), params_(params) {
    (void)cells;
  }
  SignGridMesher(const SignGrid* grid, const LdniModelSampler* sampler, const LdniMeshParams* params)
      : grid_(grid), sampler_(sampler), params_(params) {}

  // Empties the mesh, then writes the vertices and faces (no derived data).
  // Faces of a closed solid face outward. False (mesh emptied) when the mesh
  // would exceed 32-bit indices.
  bool Build(Mesh& mesh);

 private:
  struct VertexSums;
  bool CreateVertices();
  void CreateFaces();
  Vector3d ComputeVertex(const VoxelPos& cell, const VertexSums& sums) const;

  const SignEdgeMap* edgeMap_ = nullptr;
  const SignGrid* grid_ = nullptr;
  SignGrid converted_;
  Mesh* mesh_ = nullptr;
  const LdniModelSampler* sampler_;
  const LdniMeshParams* params_;
  SignColumnIndex edgeIndex_;
  // Vertices are numbered row by row (cell y), in key order within a row:
  // a cell's index is rowFirst_[y + 1] plus its place in its row, which
  // corner_[4 * edge + k] holds for the k-th cell around each edge.
  std::vector<std::size_t> rowFirst_;
  std::vector<std::uint32_t, UninitialisedAllocator<std::uint32_t>> corner_;  // every entry written once
};

// x = pinv(A) b for the symmetric A given by (a00, a01, a02, a11, a12, a22).
Vector3d SolveQef(const double (&a)[6], const Vector3d& b);
// Moore-Penrose pseudo-inverse; singular values at or below the absolute
// tolerance count as zero.
Eigen::MatrixXd PseudoInverse(const Eigen::MatrixXd& m, double tolerance);

}  // namespace core
