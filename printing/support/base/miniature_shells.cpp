/*
 * Builds a protective shell around a box: a rounded tube with arches or round holes cut through
 * its walls. The box is either given or measured from the meshes by init_bbox; generate checks it
 * and picks the arc or hole variant from the dynamic type of the parameters. Both variants get the
 * tube from make_tube, gather one combined cutter mesh from the tube's inner faces and pass it to
 * subtract, which stores the result in _shell_mesh. write_shell saves that mesh, so it follows a
 * successful generate.
 */
#include "printing/support/base/miniature_shells.h"

#include <chrono>
#include <climits>
#include <cmath>
#include <stdexcept>

#include <CGAL/Polygon_mesh_processing/corefinement.h>
#include <Eigen/Geometry>

#include "core/base/status.h"
#include "core/io/model_convert.h"
#include "core/io/mesh_convert.h"
#include "core/io/model_parameter.h"
#include "core/io/surface_mesh.h"
#include "core/mesh/mesh.h"
#include "core/io/mesh_weld.h"
#include "framework/tool_logger.h"
#include "core/mesh/solid_check.h"
#include "printing/support/shapes/cylinder.h"
#include "printing/support/shapes/half_arc.h"

namespace vx {
namespace ds {
namespace {

constexpr const char* kExtra = "miniature_shells";
constexpr double kWeldTolerance = 1.1920928955078125e-7;  // 2^-23
constexpr int kMaxHoleResolution = 100000;

void LogError(const std::string& m, const char* extra = kExtra) { vx_logger::Log(spdlog::level::err, m, extra); }
void LogInfo(const std::string& m, const char* extra = kExtra) { vx_logger::Log(spdlog::level::info, m, extra); }

// The generated shapes repeat points (outline joints, the arch's first foot)
// and so carry zero-area triangles; welding removes both before corefinement.
void WeldShape(Eigen::MatrixXd& V, Eigen::MatrixXi& F) {
  core::Mesh m;
  ModelConvert::AppendVFToMesh(V, F, m);
  core::WeldVertices(m, core::WeldOptions(core::WeldMode::kQuantisedKeys, kWeldTolerance));
  ModelConvert::MeshToVF(m, V, F);
}

// Appends one mesh to another. Face indices are raised by the number of vertices already present:
// after 8 vertices, face (0, 1, 2) becomes (8, 9, 10). Both targets must have 3 columns even when
// empty, which is why the accumulators start as 0 x 3 matrices. Each call copies everything
// gathered so far.
void AppendRows(Eigen::MatrixXd& V, Eigen::MatrixXi& F, const Eigen::MatrixXd& v, const Eigen::MatrixXi& f) {
  const Eigen::Index base = V.rows();
  Eigen::MatrixXd nv(V.rows() + v.rows(), 3);
  nv << V, v;
  Eigen::MatrixXi nf(F.rows() + f.rows(), 3);
  nf << F, (f.array() + static_cast<int>(base)).matrix();
  V.swap(nv);
  F.swap(nf);
}

}  // namespace

// Lays out a centred grid of holes on a face given by three corners. P is the pitch, one diameter
// plus one gap. With r 2, s 1, e 3 and a height of 26, P is 5 and (26 - 6) / 5 gives 4 rows. They
// span 4 * 5 - 1 = 19, since the last row needs no gap, so 3.5 remains at each end and the centres
// lie at 5.5, 10.5, 15.5 and 20.5. The columns work the same way along the width.
std::vector<Eigen::Vector3d> get_hole_centers(double r, double s, double e, const Eigen::Vector3d& bl,
                                              const Eigen::Vector3d& br, const Eigen::Vector3d& tl) {
  const double P = 2 * r + s;
  const double h = (tl - bl).norm(), w = (br - bl).norm();
  const double rows = (h - 2 * e) / P, cols = (w - 2 * e) / P;
  // Cuts to whole holes. NaN, infinity (from a zero pitch, say) and values beyond the int range
  // count as 0, because converting them to int is undefined.
  auto count = [](double q) {
    return std::isfinite(q) && q < double(INT_MAX) && q > double(INT_MIN) ? static_cast<int>(q) : 0;
  };
  const int Rn = count(rows);
  if (Rn <= 0) return {};
  const int Cn = count(cols);
  if (Cn <= 0) return {};
  const Eigen::Vector3d u = (br - bl) / w, v = (tl - bl) / h;
  const double mr = (h - (Rn * P - s)) * 0.5, mc = (w - (Cn * P - s)) * 0.5;
  std::vector<Eigen::Vector3d> out;
  out.reserve(std::size_t(Rn) * std::size_t(Cn));
  for (int i = 0; i < Rn; ++i)
    for (int j = 0; j < Cn; ++j) out.push_back(bl + (i * P + mr + r) * v + (j * P + mc + r) * u);
  return out;
}

// The box is known here, so no mesh is stored and init_bbox has nothing to measure.
miniature_shells::miniature_shells(const Eigen::Vector3d& min, const Eigen::Vector3d& max,
                                   const std::shared_ptr<shell_parameters>& parameters)
    : _meshes_size(max - min), _meshes_min(min), _meshes_max(max), _parameters(parameters) {}

miniature_shells::miniature_shells(const std::vector<std::pair<Eigen::MatrixXd, Eigen::MatrixXi>>& meshes,
                                   const std::shared_ptr<shell_parameters>& parameters)
    : _all_meshes_V(0, 3), _all_meshes_F(0, 3), _parameters(parameters) {
  // Only the geometry is gathered; the box is measured later, when generate calls init_bbox.
  for (const auto& [v, f] : meshes) AppendRows(_all_meshes_V, _all_meshes_F, v, f);
}

miniature_shells::miniature_shells(const std::vector<std::string>& paths,
                                   const std::shared_ptr<shell_parameters>& parameters)
    : _all_meshes_V(0, 3), _all_meshes_F(0, 3), _parameters(parameters) {
  for (const std::string& path : paths) {
    const auto start = std::chrono::steady_clock::now();
    ModelConvert::VertexMatrix V;
    ModelConvert::FaceMatrix F;
    std::string extras;
    const int status = ModelConvert::ReadModel(path, V, F, extras, false, false, false);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    LogInfo(fmt::format("Time elapsed: {} ms", ms), "IO time");
    // AppendRows needs three columns in both matrices, so a model that loads with another layout
    // is refused as well. The exception leaves the constructor, so no object with only some of its
    // files comes into being.
    if (status != 0 || V.cols() != 3 || F.cols() != 3) {
      LogError("read file failed");
      throw std::runtime_error("read file failed");
    }
    AppendRows(_all_meshes_V, _all_meshes_F, V, F);
  }
}

miniature_shells::miniature_shells(const mp2::result& box, const std::shared_ptr<shell_parameters>& parameters)
    : _meshes_size(box.length, box.width, box.height),
      _meshes_min(box.min[0], box.min[1], box.min[2]),
      _meshes_max(box.max[0], box.max[1], box.max[2]),
      _parameters(parameters) {}

ShellError miniature_shells::init_bbox() {
  // A size of -99 on all three axes means that the box has yet to be measured. One axis with
  // another value is enough to keep the box as it is.
  for (int axis : {2, 0, 1})
    if (std::fabs(_meshes_size[axis] + 99) >= 1e-6) return ShellError::kOk;
  if (_all_meshes_V.rows() == 0) {
    LogError("all_meshes_vertices is empty");
    return ShellError::kBadWall;
  }
  LogInfo("init bbox");
  mp2::param_config config;
  config.enable_bbox_dims = true;
  config.enable_v_and_f = true;
  mp2::result result;
  try {
    // Failure can arrive as a status or as an exception; both end as kBoxFailed, and the box
    // members are written only after success.
    if (mp2::model_parameter_2(_all_meshes_V, _all_meshes_F, config, result) != 0) {
      LogError("mp2 failed");
      return ShellError::kBoxFailed;
    }
  } catch (const std::exception& ex) {
    LogError(ex.what());
    return ShellError::kBoxFailed;
  }
  // Storing the size also replaces the -99 mark, so a later generate uses this box again without
  // measuring.
  _meshes_size = {result.length, result.width, result.height};
  _meshes_min = {result.min[0], result.min[1], result.min[2]};
  _meshes_max = {result.max[0], result.max[1], result.max[2]};
  return ShellError::kOk;
}

ShellError miniature_shells::generate() {
  // The code returned by init_bbox is not passed on: callers of generate see kBoxFailed for each
  // of its failures.
  if (init_bbox() != ShellError::kOk) return ShellError::kBoxFailed;
  // The finiteness test is needed beside the comparison, because comparing with NaN yields false
  // and would let such a box through. Equal minimum and maximum are accepted.
  if (!_meshes_min.allFinite() || !_meshes_max.allFinite() || (_meshes_max.array() < _meshes_min.array()).any()) {
    LogError("box maximum below minimum");
    return ShellError::kBoxFailed;
  }
  // The dynamic type of the record selects the shell. A null pointer fails both casts and ends in
  // kError.
  if (std::dynamic_pointer_cast<arc_shell_parameters>(_parameters)) return generate_arc_shell();
  if (std::dynamic_pointer_cast<hole_shell_parameters>(_parameters)) return generate_holed_shell();
  LogError("Error: unknown shell type");
  return ShellError::kError;
}

// Builds the tube around the box. The side gap d and the wall w count twice in length and width: a
// box 100 long with d 2 and w 3 gives an outer length of 110 and an inner one of 104. The top gap
// h is added once to the height.
ShellError miniature_shells::make_tube(double w, double d, double h, int percentage, int cornerSegments,
                                       vx::geometries::rounded_corner_cuboid_tube& tube) const {
  const double L = _meshes_size.x() + 2 * d + 2 * w, W = _meshes_size.y() + 2 * d + 2 * w;
  const double H = _meshes_size.z() + h;
  // The comparisons are written as negations so that a NaN thickness or height fails too. A wall
  // of half the shorter side or more would leave no room inside.
  if (!(w > 0) || !(w < 0.5 * std::min(L, W)) || !std::isfinite(L) || !std::isfinite(W) || !(H > 0)) {
    LogError(fmt::format("shell wall cannot be built: thickness {}, length {}, width {}, height {}", w, L, W, H));
    return ShellError::kBadWall;
  }
  tube = vx::geometries::rounded_corner_cuboid_tube(L, W, w, H, double(percentage), cornerSegments);
  tube.generate();
  if (tube.is_empty()) return ShellError::kBadWall;
  // The second move sets the final height, with the tube's bottom level with the box's, so the
  // extra h lies above the box. The inner faces are updated last because the callers place their
  // cutters by them.
  tube.move_center_to((_meshes_min + _meshes_max) / 2);
  tube.move_bottom_to(_meshes_min.z());
  tube.update_inner_faces();
  return ShellError::kOk;
}

ShellError miniature_shells::subtract(const Eigen::MatrixXd& tubeV, const Eigen::MatrixXi& tubeF,
                                      const Eigen::MatrixXd& cutV, const Eigen::MatrixXi& cutF) {
  // Welding rewrites its arguments, so it works on copies. _shell_mesh is assigned only at the
  // very end; on every failure before that it keeps its former content.
  Eigen::MatrixXd tv = tubeV, cv = cutV;
  Eigen::MatrixXi tf = tubeF, cf = cutF;
  WeldShape(tv, tf);
  WeldShape(cv, cf);
  ModelConvert::SurfaceMesh tube, cutters;
  if (ModelConvert::CheckModel(tv, tf, tube) != 0 || ModelConvert::CheckModel(cv, cf, cutters) != 0) {
    LogError("shell mesh conversion failed");
    return ShellError::kError;
  }
  try {
    const auto start = std::chrono::steady_clock::now();
    // The tube is both the first operand and the output, so the difference replaces it in place. A
    // false return means that no valid result mesh could be built.
    const bool ok = CGAL::Polygon_mesh_processing::corefine_and_compute_difference(tube, cutters, tube);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    LogInfo(fmt::format("Time elapsed: {} ms", ms), "B time");
    if (!ok) {
      LogError("boolean failed");
      return ShellError::kBooleanFailed;
    }
  } catch (const std::exception& ex) {
    LogError(ex.what());
    return ShellError::kBooleanFailed;
  }
  // A surface mesh only marks removed elements; this drops them, so that the export below sees
  // consecutive indices.
  tube.collect_garbage();
  Eigen::MatrixXd V;
  Eigen::MatrixXi F;
  if (ModelConvert::SurfaceMeshToVF(tube, V, F) != 0) {
    LogError("shell mesh conversion failed");
    return ShellError::kError;
  }
  core::Mesh shell;
  ModelConvert::AppendVFToMesh(V, F, shell);
  // A reported success is not taken as enough: the result also has to pass the solid check before
  // it is stored.
  if (!core::CheckSolid(shell).IsSolid()) {
    LogError("boolean result is not a closed solid");
    return ShellError::kBooleanFailed;
  }
  _shell_mesh.set_V_F(std::move(V), std::move(F));
  return ShellError::kOk;
}

ShellError miniature_shells::generate_arc_shell() {
  const auto params = std::dynamic_pointer_cast<arc_shell_parameters>(_parameters);
  if (!params) {
    LogError("parameters is null");
    return ShellError::kWrongRecord;
  }
  const arc_shell_parameters p = *params;
  const double w = p._shell_parameters._shell_wall_thickness;
  const double d = p._shell_parameters._mesh_side_distance_to_shell;
  const double h = p._shell_parameters._mesh_top_distance_to_shell;
  LogInfo(fmt::format("_shell_parameters._shell_wall_thickness: {}, _shell_parameters._mesh_side_distance_to_shell: "
                      "{}, _shell_parameters._mesh_top_distance_to_shell: {}",
                      w, d, h),
          "ct pa");
  vx::geometries::rounded_corner_cuboid_tube tube;
  if (const ShellError code = make_tube(w, d, h, p._corner_radius_percentage, p._corner_segments, tube);
      code != ShellError::kOk)
    return code;
  // The cutter is slightly deeper than the wall, so that it breaks through both sides instead of
  // ending flush with them. For a wall of 2 it is 2.002, which is 0.001 over on each side once
  // centred in the wall.
  const double k = 1.001 * w;
  Eigen::MatrixXd cutV(0, 3);
  Eigen::MatrixXi cutF(0, 3);
  for (const auto& face : tube.inner_faces) {
    const Eigen::Vector3d bl = face.get_bl(), br = face.get_br(), n = face.direction;
    const double W = face.width, H = face.height;
    LogInfo(fmt::format("Face width: {}, height: {}", W, H), "ms");
    // The arch is described in the face's own frame: x runs along the width with 0 in the middle,
    // z upwards from the bottom edge. With W 80, a left margin of 10 and a right margin of 15, the
    // feet stand at x -30 and 25. A negative segment count is raised to 0 first, as the cast to
    // unsigned would turn it into a huge number.
    vx::geometries::half_arc arc({p._dist_to_left_edge - W / 2, -k / 2, p._dist_to_bottom},
                                 {W / 2 - p._dist_to_right_edge, -k / 2, p._dist_to_bottom},
                                 {0, -k / 2, H - p._dist_to_top}, k, static_cast<unsigned>(std::max(p._segments, 0)));
    arc.generate();
    // A face whose arch comes out empty keeps its full wall; the other faces are still cut.
    if (arc.is_empty()) {
      LogInfo("arc cannot be generated, skip it", "ms");
      continue;
    }
    const Eigen::Vector3d unit = n.squaredNorm() > 0 ? n.normalized() : n;
    // Turns the arch's local -y axis onto the face direction.
    const Eigen::Matrix3d R = Eigen::Quaterniond::FromTwoVectors(Eigen::Vector3d(0, -1, 0), unit).toRotationMatrix();
    // Moves the local origin to the middle of the face's bottom edge and then half a wall along
    // the direction, into the middle of the wall.
    const Eigen::Vector3d t = (bl + br) / 2 + n * (w / 2);
    Eigen::Matrix4d M = Eigen::Matrix4d::Zero();
    // The matrix is laid out for points as rows, (x, y, z, 1) * M: the rotation is therefore
    // transposed and the translation stands in the bottom row.
    M.topLeftCorner<3, 3>() = R.transpose();
    M.block<1, 3>(3, 0) = t.transpose();
    M(3, 3) = 1;
    arc.transform_transposed(M);
    AppendRows(cutV, cutF, arc.get_V(), arc.get_F());
  }
  // With no arch on any face the plain tube is the result, and the status is still kOk.
  if (cutV.rows() == 0) {
    vx_logger::Log(spdlog::level::warn, "all_arc_vertices is empty", kExtra);
    _shell_mesh.set_V_F(tube.get_V(), tube.get_F());
    return ShellError::kOk;
  }
  const Eigen::RowVector3d lo = cutV.colwise().minCoeff(), hi = cutV.colwise().maxCoeff();
  LogInfo(fmt::format("all_arc_vertices_min: {}, {}, {}; all_arc_vertices_max: {}, {}, {}", lo.x(), lo.y(), lo.z(),
                      hi.x(), hi.y(), hi.z()));
  // With a bottom distance of 0 the arch feet would be level with the lower edge of the inner
  // face, and the cut would have to work on coinciding planes. Lowering all cutters by 0.01 puts
  // the feet below it; the arch tops drop by the same amount. The bounds logged above are those
  // before the shift.
  cutV.col(2).array() -= 0.01;
  const ShellError code = subtract(tube.get_V(), tube.get_F(), cutV, cutF);
  if (code == ShellError::kOk) LogInfo("generate_arc_shell done.", "");
  return code;
}

ShellError miniature_shells::generate_holed_shell() {
  const auto params = std::dynamic_pointer_cast<hole_shell_parameters>(_parameters);
  if (!params) {
    LogError("parameters is null");
    return ShellError::kWrongRecord;
  }
  const hole_shell_parameters p = *params;
  const double t = p._shell_parameters._shell_wall_thickness;
  const double ds = p._shell_parameters._mesh_side_distance_to_shell;
  const double dt = p._shell_parameters._mesh_top_distance_to_shell;
  // Zero passes the check below and goes to the cylinder as it is.
  const int n = p._hole_resolution;
  // A resolution beyond 2^31 arrives negative; 1 and 2 give flat cylinders.
  if (n < 0 || n == 1 || n == 2 || n > kMaxHoleResolution) {
    LogError(fmt::format("hole resolution {} cannot make a hole", n));
    return ShellError::kBadHoleResolution;
  }
  const Eigen::Vector3d m = (_meshes_min + _meshes_max) * 0.5;
  LogInfo(fmt::format("meshes_center: {}, {}, {}; meshes_min: {}, {}, {}; meshes_max: {}, {}, {}", m.x(), m.y(),
                      m.z(), _meshes_min.x(), _meshes_min.y(), _meshes_min.z(), _meshes_max.x(), _meshes_max.y(),
                      _meshes_max.z()));
  LogInfo(fmt::format("_shell_parameters._shell_wall_thickness: {}, _shell_parameters._mesh_side_distance_to_shell: "
                      "{}, _shell_parameters._mesh_top_distance_to_shell: {}",
                      t, ds, dt),
          "org mesh");
  vx::geometries::rounded_corner_cuboid_tube tube;
  if (const ShellError code = make_tube(t, ds, dt, p._corner_radius_percentage, p._corner_segments, tube);
      code != ShellError::kOk)
    return code;
  LogInfo(fmt::format("cuboid_tube_outer_length: {}; cuboid_tube_outer_width: {}; shell_height: {}", tube.length,
                      tube.width, tube.height));
  Eigen::MatrixXd holeV(0, 3);
  Eigen::MatrixXi holeF(0, 3);
  for (const auto& face : tube.inner_faces) {
    const Eigen::Vector3d d = face.direction;
    const auto centres =
        get_hole_centers(p._hole_radius, p._hole_min_distance_between_holes, p._hole_min_distance_from_edge,
                         face.get_bl(), face.get_br(), face.get_tl());
    // A face too small for a single row or column stays closed, without an error.
    if (centres.empty()) continue;
    // Both branches are converted to Vector3d because the two Eigen expressions have different
    // types, which the conditional operator could not combine.
    const Eigen::Vector3d v = d.squaredNorm() > 0 ? Eigen::Vector3d(-d.normalized()) : Eigen::Vector3d(-d);
    const Eigen::Matrix3d R = Eigen::Quaterniond::FromTwoVectors(Eigen::Vector3d(0, 0, 1), v).toRotationMatrix();
    // The centres lie on the inner face; half the wall along the direction brings them to the
    // middle of the wall.
    const Eigen::Vector3d o = d * (t * 0.5);
    for (const Eigen::Vector3d& c : centres) {
      vx::geometries::cylinder cyl(n, true, true, t, p._hole_radius, p._hole_radius);
      cyl.generate();
      // Again laid out for row points, so the factors act from left to right: the stretch applies
      // along the cylinder's own z axis, then the rotation, then the move to the hole's centre.
      Eigen::Matrix4d M = Eigen::Matrix4d::Zero();
      // Lengthened a little along its axis only, so that it cuts through the
      // wall; a wider hole would reach into its neighbour when the spacing
      // between holes is below a thousandth of the radius.
      M.topLeftCorner<3, 3>() = Eigen::Vector3d(1, 1, 1.001).asDiagonal() * R.transpose();
      M.block<1, 3>(3, 0) = (c + o).transpose();
      M(3, 3) = 1;
      cyl.transform_transposed(M);
      AppendRows(holeV, holeF, cyl.get_V(), cyl.get_F());
    }
  }
  // When no hole fits on any face, the uncut tube becomes the shell and the status is kOk.
  if (holeV.rows() == 0 || holeF.rows() == 0) {
    LogError("all_spheres_vertices is empty");
    _shell_mesh.set_V_F(tube.get_V(), tube.get_F());
    return ShellError::kOk;
  }
  const ShellError code = subtract(tube.get_V(), tube.get_F(), holeV, holeF);
  if (code == ShellError::kOk) LogInfo("generate_hole_shell done.", "");
  return code;
}

ShellError miniature_shells::write_shell(const std::string& path) {
  Eigen::Vector3d blb, brb, brf, blf;
  // The corners serve only the log line; the file gets _shell_mesh as it stands.
  get_box_corners(blb, brb, brf, blf);
  LogInfo(fmt::format("blb: {}, {}, {}; brb: {}, {}, {}; brf: {}, {}, {}; blf: {}, {}, {}", blb.x(), blb.y(),
                      blb.z(), brb.x(), brb.y(), brb.z(), brf.x(), brf.y(), brf.z(), blf.x(), blf.y(), blf.z()));
  // The writer's status is translated so that callers can tell an I/O error, a refused parameter
  // and a bad model apart; any other code becomes kError.
  switch (ModelConvert::WriteModel(path, _shell_mesh.get_V(), _shell_mesh.get_F(), "", true, 6, 22, true)) {
    case core::kOk: return ShellError::kOk;
    case core::kIoError: return ShellError::kWriteFailed;
    case core::kInvalidParameter: return ShellError::kWriteRefused;
    case core::kBadModel: return ShellError::kWriteBadModel;
    default: return ShellError::kError;
  }
}

// Gives the four bottom corners of the finished shell, walls included, as the box is measured from
// _shell_mesh and not taken from the stored mesh box. All four have the minimum z; from the
// minimum corner they run along x, then y, then back.
void miniature_shells::get_box_corners(Eigen::Vector3d& blb, Eigen::Vector3d& brb, Eigen::Vector3d& brf,
                                       Eigen::Vector3d& blf) {
  mp2::param_config config;
  config.enable_bbox_dims = true;
  config.enable_v_and_f = true;
  mp2::result r;
  mp2::model_parameter_2(_shell_mesh.get_V(), _shell_mesh.get_F(), config, r);
  blb = {r.min[0], r.min[1], r.min[2]};
  brb = {r.max[0], r.min[1], r.min[2]};
  brf = {r.max[0], r.max[1], r.min[2]};
  blf = {r.min[0], r.max[1], r.min[2]};
}

}  // namespace ds
}  // namespace vx
