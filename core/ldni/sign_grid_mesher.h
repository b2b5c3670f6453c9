// Dual contouring of a sign grid: one vertex per sign cell, one quad (two
// triangles) per sign-changing grid edge joining the four cells around it.
// Vertices are numbered in ascending cell key order and faces in ascending
// edge key order, so the mesh never depends on hash-container order or on the
// number of threads.
#pragma once

#include <cstdint>
#include <vector>

#include <Eigen/Dense>

#include "core/ldni/sign_grid_finder.h"

namespace core {

class Mesh;

class SignGridMesher {
 public:
  // The containers, sampler and parameters are the caller's and must outlive Build.
  SignGridMesher(const SignCellSet* cells, const SignEdgeMap* edges, const LdniModelSampler* sampler,
                 const LdniMeshParams* params)
      : cells_(cells), edges_(edges), sampler_(sampler), params_(params) {}

  // Empties the mesh, then writes the vertices and faces (no derived data).
  // Faces of a closed solid face outward. False when an edge lacks one of
  // its four cells or the mesh exceeds 32-bit indices.
  bool Build(Mesh& mesh);

 private:
  bool CreateVertices();
  bool CreateFaces();
  Vector3d ComputeVertex(const VoxelPos& cell) const;
  // Index of a cell in cellKeys_, or -1.
  std::int64_t CellIndex(const VoxelPos& cell) const;

  const SignCellSet* cells_;
  const SignEdgeMap* edges_;
  Mesh* mesh_ = nullptr;
  const LdniModelSampler* sampler_;
  const LdniMeshParams* params_;
  std::vector<std::uint64_t> cellKeys_;  // ascending; position = vertex index
};

// x = pinv(A) b for the symmetric A given by (a00, a01, a02, a11, a12, a22).
Vector3d SolveQef(const double (&a)[6], const Vector3d& b);
// Moore-Penrose pseudo-inverse; singular values at or below the absolute
// tolerance count as zero.
Eigen::MatrixXd PseudoInverse(const Eigen::MatrixXd& m, double tolerance);

}  // namespace core
