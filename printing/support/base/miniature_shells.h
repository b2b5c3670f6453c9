// vx::ds::miniature_shells: a wall around a part box, a rounded-corner cuboid
// tube standing on the box bottom with a clearance on every side, its four
// flat walls opened by an arch each (arc shell) or by a grid of round holes
// (hole shell). Lengths are in the part mesh's unit.
//
// generate gives kOk when the shell is built (the plain tube when no opening
// fits); write_shell names the writer's failures.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include <Eigen/Core>

#include "core/io/model_parameter.h"
#include "printing/support/shapes/rounded_corner_cuboid_tube.h"

namespace vx {
namespace ds {

// Outcomes of the shell generator and of writing its shell.
enum class ShellError {
  kOk = 0,
  kError,               // no or unknown record, or a mesh conversion failed
  kWrongRecord,         // a record of the wrong kind
  kBoxFailed,           // no vertices, box computation failed, or maximum below minimum
  kBooleanFailed,       // Boolean failed or its result is not a closed solid
  kBadHoleResolution,   // hole resolution negative, 1 or 2, or above the limit
  kBadWall,             // wall not positive, at least half the tube's smaller side, or no tube
  kNoShell,             // no generator ran, so there is no shell to write
  kWriteFailed,         // the shell file could not be opened, written or replaced
  kWriteRefused,        // the writer refused the file's extension or a parameter
  kWriteBadModel,       // the writer found the shell mesh unusable
};

struct shell_parameters {
  virtual ~shell_parameters() = default;
};

struct common_shell_parameters {
  double _shell_wall_thickness = 0;
  double _mesh_side_distance_to_shell = 0;
  double _mesh_top_distance_to_shell = 0;
};

struct arc_shell_parameters : shell_parameters {
  double _dist_to_left_edge = 0;
  double _dist_to_right_edge = 0;
  double _dist_to_top = 0;
  double _dist_to_bottom = 0;
  common_shell_parameters _shell_parameters;
  int _segments = 0;
  int _corner_radius_percentage = 5;
  int _corner_segments = 5;
};

struct hole_shell_parameters : shell_parameters {
  common_shell_parameters _shell_parameters;
  double _hole_radius = 0;
  double _hole_min_distance_from_edge = 0;
  double _hole_min_distance_between_holes = 0;
  int _hole_resolution = 0;
  int _corner_radius_percentage = 5;
  int _corner_segments = 5;
};

// Hole centres on the rectangle with corners bl, br (along its rows) and tl
// (up its columns): a centred grid of pitch 2r + s whose count leaves the
// margin e; empty when not even one hole fits or the counts are not finite.
std::vector<Eigen::Vector3d> get_hole_centers(double r, double s, double e, const Eigen::Vector3d& bl,
                                              const Eigen::Vector3d& br, const Eigen::Vector3d& tl);

class miniature_shells {
 public:
  miniature_shells(const Eigen::Vector3d& min, const Eigen::Vector3d& max,
                   const std::shared_ptr<shell_parameters>& parameters);
  // Concatenated meshes; the box is computed by init_bbox.
  miniature_shells(const std::vector<std::pair<Eigen::MatrixXd, Eigen::MatrixXi>>& meshes,
                   const std::shared_ptr<shell_parameters>& parameters);

  // Reads every mesh file in order (any input format) and concatenates them
  // like the mesh-list constructor; each read logs its time. Throws
  // std::runtime_error "read file failed" when a file cannot be read.
  miniature_shells(const std::vector<std::string>& paths, const std::shared_ptr<shell_parameters>& parameters);
  // The box part (extents, minimum and maximum) of a model parameter result.
  miniature_shells(const mp2::result& box, const std::shared_ptr<shell_parameters>& parameters);
  ShellError generate();
  // kOk when the box is set or could be computed from the meshes; kBadWall
  // without vertices; kBoxFailed when the box computation fails.
  ShellError init_bbox();
  ShellError generate_arc_shell();
  ShellError generate_holed_shell();
  // Writes the shell mesh (format by extension); kOk, kWriteFailed,
  // kWriteRefused, kWriteBadModel or, for any other failure of the writer,
  // kError.
  ShellError write_shell(const std::string& path);
  // Bottom corners of the shell's box: back-left, back-right, front-right,
  // front-left (back = least y, left = least x), all at the lowest z.
  void get_box_corners(Eigen::Vector3d& blb, Eigen::Vector3d& brb, Eigen::Vector3d& brf,
                       Eigen::Vector3d& blf);

  const vx::geometries::rounded_corner_cuboid_tube& shell_mesh() const { return _shell_mesh; }

 private:
  // The tube around the box, generated and placed; kBadWall when it cannot be built.
  ShellError make_tube(double w, double d, double h, int percentage, int cornerSegments,
                       vx::geometries::rounded_corner_cuboid_tube& tube) const;
  // tube - cutters into the shell mesh; kOk, kError (conversion) or kBooleanFailed.
  ShellError subtract(const Eigen::MatrixXd& tubeV, const Eigen::MatrixXi& tubeF, const Eigen::MatrixXd& cutV,
                      const Eigen::MatrixXi& cutF);

  vx::geometries::rounded_corner_cuboid_tube _shell_mesh;
  Eigen::Vector3d _meshes_size{-99, -99, -99};
  Eigen::Vector3d _meshes_min{0, 0, 0};
  Eigen::Vector3d _meshes_max{0, 0, 0};
  Eigen::MatrixXd _all_meshes_V;
  Eigen::MatrixXi _all_meshes_F;
  std::shared_ptr<shell_parameters> _parameters;

};

}  // namespace ds
}  // namespace vx
