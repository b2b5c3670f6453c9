#pragma once
// The shell job of a support run: the arc or hole shell around the model and
// its supports, built by vx::ds::miniature_shells from the request's shell
// settings, and the mapping of the generator's statuses to tool errors.

#include <array>
#include <memory>
#include <string>

#include "framework/vtx_error.h"
#include "printing/support/base/miniature_shells.h"
#include "tools/support/ops/support_params.h"

// The tool error of a shell outcome, one of the miniature shell codes -800 to
// -807, with `prefix` followed by the code's description as its message;
// empty for kOk.
vtx::VtxErrorPtr ShellStatusError(vx::ds::ShellError error, const char* prefix);

// The generator's parameter record for shellType 0 (arc) or 1 (hole) of the
// request's settings; empty for any other type or without a shape record.
std::shared_ptr<vx::ds::shell_parameters> MakeShellParameters(const params::shells::ShellsParameter& settings);

class MiniatureShells {
 public:
  using Point3 = std::array<double, 3>;

  MiniatureShells(const Point3& boxMin, const Point3& boxMax,
                  const std::shared_ptr<params::shells::ShellsParameter>& settings);

  // Generates the shell and writes it to `path`; empty on success.
  vtx::VtxErrorPtr RunMiniatureShells(const std::string& path);
  // Writes the generated shell again (not used by the run).
  vtx::VtxErrorPtr WriteShell(const std::string& path);
  // Bottom corners of the generated shell's box: (min x, min y), (max x, min y),
  // (max x, max y), (min x, max y), all at the lowest z.
  void GetBoxCorners(Point3& a, Point3& b, Point3& c, Point3& d) const;

  Point3 boxMin;
  Point3 boxMax;
  std::shared_ptr<vx::ds::shell_parameters> shellParameters;
  std::shared_ptr<vx::ds::miniature_shells> shells;
};

// A one-shot shell with built-in settings in place of the request's (type 0:
// arc distances 2, 2, 2, 0, wall and distances 1, 20 segments; type 1: wall
// and distances 1, hole radius 5, distances 1.01, resolution 16); only
// settings.shellType is read. Returns the outcome of the write; that of the
// generation is not looked at. The corners are those of GetBoxCorners.
vx::ds::ShellError RunDefaultShell(const MiniatureShells::Point3& boxMin, const MiniatureShells::Point3& boxMax,
                                   const params::shells::ShellsParameter& settings, const std::string& path,
                                   MiniatureShells::Point3& a, MiniatureShells::Point3& b,
                                   MiniatureShells::Point3& c, MiniatureShells::Point3& d);
