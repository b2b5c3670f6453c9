/*
 * Turns request settings into the generator's parameter record, runs the generator on a box and
 * reports each outcome as a tool error or null. The constructor converts the settings once.
 * RunMiniatureShells then builds a generator from the stored box and record, keeps it in the
 * shared member `shells` and writes its result. WriteShell and GetBoxCorners work on that same
 * generator, so they have nothing to use until a run has created it. RunDefaultShell takes the
 * same path with a local generator and touches no object.
 */
#include "tools/support/ops/miniature_shells_job.h"

#include "framework/tool_logger.h"
#include "tools/model_ops/status.h"

namespace {

Eigen::Vector3d ToEigen(const MiniatureShells::Point3& p) { return {p[0], p[1], p[2]}; }
MiniatureShells::Point3 FromEigen(const Eigen::Vector3d& p) { return {p.x(), p.y(), p.z()}; }

// The corners go round the rectangle, so c lies diagonally opposite a. A caller that wants them
// row by row has to swap the last two, as the support run does with a, b, d, c.
void CornersOf(vx::ds::miniature_shells& shells, MiniatureShells::Point3& a, MiniatureShells::Point3& b,
               MiniatureShells::Point3& c, MiniatureShells::Point3& d) {
  Eigen::Vector3d blb, brb, brf, blf;
  shells.get_box_corners(blb, brb, brf, blf);
  a = FromEigen(blb);
  b = FromEigen(brb);
  c = FromEigen(brf);
  d = FromEigen(blf);
}

}  // namespace

// Null means success, so callers can test the pointer directly. A kBoxFailed from generation, for
// example, becomes code -803 with the generation prefix in front of its description.
vtx::VtxErrorPtr ShellStatusError(vx::ds::ShellError error, const char* prefix) {
  using vx::ds::ShellError;
  // Also the code for a status value that matches no case below.
  int code = model_ops::kShellConvertFailed;
  switch (error) {
    case ShellError::kOk: return nullptr;
    case ShellError::kError: code = model_ops::kShellConvertFailed; break;
    case ShellError::kWriteFailed: code = -801; break;     // write out failed
    // Three outcomes share -802, so the code alone does not tell them apart; kNoShell is also what
    // WriteShell reports when no generator exists.
    case ShellError::kWrongRecord:
    case ShellError::kNoShell:
    case ShellError::kWriteRefused: code = -802; break;    // ptr error
    case ShellError::kBoxFailed: code = -803; break;       // mp2 failed
    case ShellError::kBooleanFailed: code = -804; break;   // bool failed
    case ShellError::kBadHoleResolution:
    case ShellError::kWriteBadModel: code = -806; break;   // hole cannot fit
    case ShellError::kBadWall: code = -807; break;         // empty mesh
  }
  return std::make_shared<vtx::VtxError>(code, FormatString("%s%s", prefix, vtx::DescriptionOf(code).c_str()));
}

std::shared_ptr<vx::ds::shell_parameters> MakeShellParameters(const params::shells::ShellsParameter& settings) {
  vx::ds::common_shell_parameters common;
  common._shell_wall_thickness = settings.shell_thickness;
  common._mesh_side_distance_to_shell = settings.distance_side_model_to_shell;
  common._mesh_top_distance_to_shell = settings.distance_top_model_to_shell;
  if (settings.shellType == 0) {
    // The cast gives null both for a missing shape and for a shape of another type, so a record
    // that disagrees with shellType yields no parameters.
    const auto* arc = dynamic_cast<const params::shells::ArchParams*>(settings.shape.get());
    if (arc == nullptr) return nullptr;
    auto out = std::make_shared<vx::ds::arc_shell_parameters>();
    out->_dist_to_left_edge = arc->arcDistToLeftEdge;
    out->_dist_to_right_edge = arc->arcDistToRightEdge;
    out->_dist_to_top = arc->arcDistToTop;
    out->_dist_to_bottom = arc->arcDistToBottom;
    out->_shell_parameters = common;
    out->_segments = arc->segments;
    // The corner values are fixed here for both shell types and do not come from the request.
    out->_corner_radius_percentage = 5;
    out->_corner_segments = 5;
    return out;
  }
  if (settings.shellType == 1) {
    const auto* hole = dynamic_cast<const params::shells::HoleParams*>(settings.shape.get());
    if (hole == nullptr) return nullptr;
    auto out = std::make_shared<vx::ds::hole_shell_parameters>();
    out->_shell_parameters = common;
    out->_hole_radius = hole->holeRadius;
    out->_hole_min_distance_from_edge = hole->holeMinDistanceFromEdge;
    out->_hole_min_distance_between_holes = hole->holeMinDistanceBetweenHoles;
    out->_hole_resolution = hole->holeResolution;
    out->_corner_radius_percentage = 5;
    out->_corner_segments = 5;
    return out;
  }
  return nullptr;
}

MiniatureShells::MiniatureShells(const Point3& boxMin_, const Point3& boxMax_,
                                 const std::shared_ptr<params::shells::ShellsParameter>& settings)
    : boxMin(boxMin_), boxMax(boxMax_), shellParameters(settings ? MakeShellParameters(*settings) : nullptr) {}

vtx::VtxErrorPtr MiniatureShells::RunMiniatureShells(const std::string& path) {
  shells = std::make_shared<vx::ds::miniature_shells>(ToEigen(boxMin), ToEigen(boxMax), shellParameters);
  // A failed generation returns here, before any write to `path` is tried.
  if (vtx::VtxErrorPtr error = ShellStatusError(shells->generate(), "[Shells] Generate shell error: ")) return error;
  return WriteShell(path);
}

vtx::VtxErrorPtr MiniatureShells::WriteShell(const std::string& path) {
  return ShellStatusError(shells ? shells->write_shell(path) : vx::ds::ShellError::kNoShell,
                          "[Shells] Write shell into file error: ");
}

void MiniatureShells::GetBoxCorners(Point3& a, Point3& b, Point3& c, Point3& d) const {
  // Without a generator the outputs keep their old values, so the caller should initialise them
  // first.
  if (shells) CornersOf(*shells, a, b, c, d);
}

vx::ds::ShellError RunDefaultShell(const MiniatureShells::Point3& boxMin, const MiniatureShells::Point3& boxMax,
                                   const params::shells::ShellsParameter& settings, const std::string& path,
                                   MiniatureShells::Point3& a, MiniatureShells::Point3& b,
                                   MiniatureShells::Point3& c, MiniatureShells::Point3& d) {
  params::shells::ShellsParameter builtIn;  // the records' own defaults are the built-in settings
  builtIn.shellType = settings.shellType;
  // The shape must match the type, or MakeShellParameters returns an empty record.
  if (settings.shellType == 0) builtIn.shape = std::make_shared<params::shells::ArchParams>();
  if (settings.shellType == 1) builtIn.shape = std::make_shared<params::shells::HoleParams>();
  vx::ds::miniature_shells shells(ToEigen(boxMin), ToEigen(boxMax), MakeShellParameters(builtIn));
  shells.generate();
  // Read before the write, so the corners are set even when writing fails.
  CornersOf(shells, a, b, c, d);
  return shells.write_shell(path);
}
