#pragma once
// Output check of the dense-matrix operations that promise a solid: the
// shared core solid check on an exactly welded copy. And the same promise
// for a surface mesh whose shells may touch along an edge.

#include <Eigen/Core>

#include "core/io/surface_mesh.h"

namespace model_ops {

// True when V is finite and, after merging exactly equal vertex rows, every
// directed edge of F appears once and its reverse once (closed, manifold,
// consistently oriented) and the signed volume is positive. A mesh without
// faces counts as the empty solid.
bool IsSolidMesh(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F);

struct SurfaceSolidCheck {
  bool finite = true;
  // No border halfedge.
  bool closed = true;
  // After merging exactly equal points, every directed edge a->b is
  // traversed as often as b->a. Shells that touch along an edge (two faces
  // each way) pass; a fold, a flipped neighbour or a dangling face does not.
  bool balanced = true;
  double signedVolume = 0.0;
  size_t faceCount = 0;

  bool IsClosedAndConsistent() const { return finite && closed && balanced; }
  bool IsSolid() const { return faceCount > 0 && IsClosedAndConsistent() && signedVolume > 0.0; }
};

// Removed elements are skipped; the mesh is not changed.
SurfaceSolidCheck CheckSurfaceSolid(const ModelConvert::SurfaceMesh& mesh);

}  // namespace model_ops
