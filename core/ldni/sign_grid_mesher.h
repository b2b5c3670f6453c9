// Dual contouring of a sign grid: one vertex per sign cell, one quad (two
// triangles) per sign-changing grid edge joining the four cells around it.
#pragma once

#include <Eigen/Dense>
#include <absl/container/flat_hash_map.h>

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
  // Faces of a closed solid face outward.
  bool Build(Mesh& mesh);

 private:
  void CreateVertices();
  void CreateFaces();
  Vector3d ComputeVertex(const VoxelPos& cell) const;

  const SignCellSet* cells_;
  const SignEdgeMap* edges_;
  Mesh* mesh_ = nullptr;
  const LdniModelSampler* sampler_;
  const LdniMeshParams* params_;
  absl::flat_hash_map<VoxelPos, int, VoxelPosHash> vertexIndex_;
};

// x = pinv(A) b for the symmetric A given by (a00, a01, a02, a11, a12, a22).
Vector3d SolveQef(const double (&a)[6], const Vector3d& b);
// Moore-Penrose pseudo-inverse; singular values at or below the absolute
// tolerance count as zero.
Eigen::MatrixXd PseudoInverse(const Eigen::MatrixXd& m, double tolerance);

}  // namespace core
