// vx::geometries::shape: the base of the parametric shapes. A shape is a mesh
// held as two dense matrices that the concrete shape's `generate` fills:
// V (one row x, y, z per vertex) and F (one row of 0-based vertex indices per
// face), plus a cached bounding box.
#pragma once

#include <cfloat>
#include <string>
#include <utility>
#include <vector>

#include <Eigen/Core>
#include <Eigen/Dense>

namespace vx {
namespace geometries {

class shape {
 public:
  virtual ~shape() = default;

  // Copies of the matrices.
  Eigen::MatrixXd get_V() const { return V; }
  Eigen::MatrixXi get_F() const { return F; }

  // Replaces the mesh (the shell generators store their Boolean results so).
  void set_V_F(Eigen::MatrixXd vertices, Eigen::MatrixXi faces) {
    V = std::move(vertices);
    F = std::move(faces);
  }

  // True when V or F has no rows; the two sizes then go to the tool log.
  bool is_empty() const;

  // Placement. Vertices are taken as (x, y, z, 1); the fourth coordinate of the
  // product is dropped without a division. F and the cached box are untouched.
  // transform: column vectors, M * p. transform_transposed: row vectors, p * M
  // (translation in M's bottom row). transform_row_major: m[4r + c] = M(r, c).
  void transform(const Eigen::Matrix4d& M);
  void transform_transposed(const Eigen::Matrix4d& M);
  void transform_row_major(const double m[16]);
  void translate_x(double d) { translate_column(0, d); }
  void translate_y(double d) { translate_column(1, d); }
  void translate_z(double d) { translate_column(2, d); }

  // Mean of the vertices; (0, 0, 0) for a shape without vertices (the moves
  // below then do nothing).
  Eigen::Vector3d get_center() const;
  void move_center_to(const Eigen::Vector3d& p);
  void move_center_x_to(double value) { move_column_mean_to(0, value); }
  void move_center_y_to(double value) { move_column_mean_to(1, value); }
  void move_center_z_to(double value) { move_column_mean_to(2, value); }
  // Raises or lowers the shape so that its lowest vertex lies at height z.
  void move_bottom_to(double z);

  // The cached box, computed on first use; (0,0,0) corners for a shape whose V
  // has no rows.
  std::pair<Eigen::Vector3d, Eigen::Vector3d> get_bounding_box();
  // Vertices at the lowest (highest) z of the box, within 2^-52, sorted
  // counter-clockwise about their mean by atan2 (ties in input order).
  std::vector<Eigen::Vector3d> get_bottom_loop();
  std::vector<Eigen::Vector3d> get_top_loop();
  // Swaps the second and third index of every face: reverses the winding.
  void flip_faces();

  // Writes V and F as ASCII text in the format of the path's extension
  // (compared in lower case): "mesh" (MEDIT), "obj", "off", "ply", "stl" (zero
  // normals), "wrl" (VRML 2.0). Coordinates carry 17 significant digits, so
  // they read back exactly. Faces with more than three corners are fanned into
  // triangles for "stl" and "mesh". The file is replaced only once it is
  // complete. False, with nothing written, for any other extension, a V that
  // is not N x 3, a face index outside V, or a file that cannot be written;
  // the reason goes to the tool log.
  bool write(const std::string& path) const;

 protected:
  shape() = default;
  shape(const shape&) = default;
  shape& operator=(const shape&) = default;

  void translate_column(int column, double d);
  void move_column_mean_to(int column, double value);
  std::vector<Eigen::Vector3d> cap_loop(double height) const;

  Eigen::MatrixXd V;
  Eigen::MatrixXi F;
  // Empty box until something fills it: minimum at +DBL_MAX, maximum at -DBL_MAX.
  Eigen::Vector3d bbox_min{DBL_MAX, DBL_MAX, DBL_MAX};
  Eigen::Vector3d bbox_max{-DBL_MAX, -DBL_MAX, -DBL_MAX};
};

}  // namespace geometries
}  // namespace vx
