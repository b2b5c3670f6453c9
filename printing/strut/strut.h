// Strut generation: the primitives of a strut file become one triangle mesh
// (capped cylinders and cones placed between their end points, UV spheres),
// and the mesh is copied into a core::Mesh.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <Eigen/Core>

#include "framework/vtx_error.h"
#include "printing/strut/strut_params.h"

namespace core {
class Mesh;
}
namespace vx {
namespace geometries {
class cylinder;
}
}  // namespace vx

namespace vtx {
namespace strut {

class Strut {
 public:
  struct StrutMesh {
    Eigen::MatrixXd V;  // one row x, y, z per vertex
    Eigen::MatrixXi F;  // one row of three 0-based indices into V per triangle
  };
  using StrutMeshList = std::vector<std::shared_ptr<StrutMesh>>;

  // Reads the strut file into a new parameter record; -2 when the file is
  // missing, unreadable or empty. JSON errors propagate as exceptions.
  VtxErrorPtr InitStrutParams(const std::string& path);
  // Appends one StrutMesh holding every primitive to `out`; -650 (nothing
  // appended) for a primitive without a shape or with arguments that cannot
  // make one (see strut.cpp), -201 when merging fails.
  VtxErrorPtr GenerateStrut(StrutMeshList& out);
  // Stacks the matrices; face indices of each block are offset by the vertex
  // rows placed before it.
  void MergeMatrices(const std::vector<Eigen::MatrixXd>& vertices, const std::vector<Eigen::MatrixXi>& faces,
                     Eigen::MatrixXd& V, Eigen::MatrixXi& F);

  const std::shared_ptr<params::strut::StrutParams>& Params() const { return params_; }

 private:
  std::shared_ptr<params::strut::StrutParams> params_;
};

}  // namespace strut
}  // namespace vtx

// Reads the strut file at `path` and generates its mesh into `out` (one entry
// on success). Exceptions become -201 with the formatted text.
vtx::VtxErrorPtr RunStrut(const std::string& path, vtx::strut::Strut::StrutMeshList& out);

// Rotates the generated cylinder (axis +z, centred on the origin) so that its
// axis runs from `bottom` to `top`, then moves its midpoint to theirs.
void AlignCylinder(vx::geometries::cylinder& shape, const Eigen::Vector3d& top, const Eigen::Vector3d& bottom);

// Every vertex p becomes the first three components of M (p, 1).
void TransformVertices(Eigen::MatrixXd& V, const Eigen::Matrix4d& M);

// Appends the strut mesh to `target` (face indices offset by the target's
// vertex count), names it "strut" and computes its face normals. Always empty.
vtx::VtxErrorPtr StrutToCoreMesh(const vtx::strut::Strut::StrutMesh& strut, core::Mesh& target);
