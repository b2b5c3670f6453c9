// vx::geometries::rounded_corner_cuboid_tube: a closed rectangular tube open
// along z with rounded vertical edges, centred on the origin (z from -height/2
// to +height/2): outer wall, inner wall and flat rings at both ends. The four
// flat parts of the inner wall are kept as rectangles for placing features.
#pragma once

#include <array>

#include <Eigen/Core>

#include "printing/support/shapes/rectangle.h"
#include "printing/support/shapes/shape.h"

namespace vx {
namespace geometries {

class rounded_corner_cuboid_tube : public shape {
 public:
  rounded_corner_cuboid_tube() = default;
  rounded_corner_cuboid_tube(double length, double width, double thickness, double height,
                             double corner_radius_percentage, int segments)
      : length(length),
        width(width),
        thickness(thickness),
        height(height),
        corner_radius_percentage(corner_radius_percentage),
        segments(segments) {}

  // Builds V (16 * segments + 32 rows, or 16 with square corners) and F
  // (32 * segments + 64, or 32), writes the rim points and the inner faces.
  // Leaves the shape unchanged (empty when new) and logs an error when a size is
  // not finite or not positive, or when the wall is at least half the smaller
  // side (the inner outline would vanish or turn inside out).
  virtual void generate();
  // Sets the four inner-face rectangles from the rim points.
  void build_inner_faces();
  // Moves the rim points by the current vertex mean, then rebuilds the faces;
  // called once after the generated tube has been moved into place.
  void update_inner_faces();

  // The largest corner point count accepted: beyond it the tube would only
  // exhaust memory.
  static constexpr int kMaxSegments = 100000;

  double length = 0;
  double width = 0;
  double thickness = 0;
  double height = 0;
  double corner_radius_percentage = 5;
  int segments = 0;

  // Ends of the straight inner sides on the top rim (bottom/top = -y/+y,
  // left/right = -x/+x, seen from +z).
  Eigen::Vector3d inner_top_face_bl_y_dir{0, 0, 0};
  Eigen::Vector3d inner_top_face_br_y_dir{0, 0, 0};
  Eigen::Vector3d inner_top_face_tl_y_dir{0, 0, 0};
  Eigen::Vector3d inner_top_face_tr_y_dir{0, 0, 0};
  Eigen::Vector3d inner_top_face_bl_x_dir{0, 0, 0};
  Eigen::Vector3d inner_top_face_br_x_dir{0, 0, 0};
  Eigen::Vector3d inner_top_face_tl_x_dir{0, 0, 0};
  Eigen::Vector3d inner_top_face_tr_x_dir{0, 0, 0};
  // The flat inner wall faces on the -y, +y, -x and +x side.
  std::array<rectangle, 4> inner_faces;

 private:
  std::vector<Eigen::Vector3d> make_profile(double L, double W, bool record);
  void arc_points(std::vector<Eigen::Vector3d>& out, const Eigen::Vector3d& c, double r, double t0,
                  double t1) const;
  Eigen::MatrixXd extrude_profile(const std::vector<Eigen::Vector3d>& outline) const;
  static Eigen::MatrixXi band_faces(int n);
};

}  // namespace geometries
}  // namespace vx
