// Shell analysis: classifies the connected components ("shells") of a
// triangle mesh into noise, small, intersecting and self-intersecting shells
// and leaves the shell index of every face in the face property "f:CC".
// Lengths are model units (millimetres).
#pragma once

#include <cstdint>
#include <set>
#include <unordered_set>
#include <vector>

#include "core/io/surface_mesh.h"

namespace model_ops {

using SurfaceMesh = ModelConvert::SurfaceMesh;
using FaceIndex = SurfaceMesh::Face_index;

// Name of the face property holding the shell index (uint32_t) of each face.
inline constexpr const char* kShellLabels = "f:CC";

// State word bits of ShellInfo::shells.
enum ShellState : uint32_t { kNoiseShell = 1, kIntersectShell = 2, kSmallShell = 4 };

struct ShellInfo {
  std::vector<uint64_t> noiseShells;  // by increasing shell index
  std::unordered_set<int32_t> intersectShells;
  std::unordered_set<int32_t> selfIntersectShells;
  std::vector<uint64_t> smallShells;  // by increasing shell index
  std::vector<uint32_t> shells;       // state word per shell
  // Per shell, the shells it intersects (symmetric); ordered so that every
  // walk over it is reproducible. Filled only with checkIntersectionShip.
  std::vector<std::set<int32_t>> intersectionShip;
  // A convex hull could not be computed (non-finite input or a failure inside
  // the hull); the analysis stopped early.
  bool convexHullFailed = false;

  void clear();
};

// Every caller sets all six.
struct ShellParseConfig {
  bool checkNoiseShell;
  bool checkIntersectShell;
  bool checkSelfIntersectShell;
  bool checkSmallShell;
  bool checkIntersectionShip;
  bool fastParse;
};

// The thresholds of the classification below (mm^2 and mm^3).
inline constexpr double kNoiseShellArea = 0.1;
inline constexpr double kSmallShellVolume = 0.1;

// Classification (normal mode): noise: fewer than 4 faces, area below 0.1, or
// volume below 0.1 with an oriented-box side below 0.05; small: not noise,
// closed, at most 49 faces, volume below 0.1; intersecting: not noise or small
// and crossing another shell (or itself, with checkSelfIntersectShell). The
// volume of an open shell is that of its convex hull (0 for a flat one).
// Fast mode decides noise and small in the measuring scan without the box
// test: the first shell with a volume below 0.1 is noise (and small as well
// when closed with at most 49 faces) and ends the scan; the intersection
// search ends at the first pair. Results do not depend on thread timing.
void shellInfo(SurfaceMesh& mesh, ShellInfo& info, const ShellParseConfig& config);

// Volume of the convex hull of `points` (the vertices of one shell).
// Non-finite points, or a failure inside the hull computation, set
// info.convexHullFailed and `failed` and write the failure line; flat or
// degenerate input has volume 0 without a hull.
void get_convex_hull_wrapper(const std::vector<ModelConvert::Point>& points, ShellInfo& info, bool& failed,
                             double& volume);

// The faces of every shell, bucketed by the labels of "f:CC" (one pass):
// faces of shell k are faces[offsets[k] .. offsets[k+1]), in index order.
struct ShellFaces {
  std::vector<size_t> offsets;
  std::vector<FaceIndex> faces;
  size_t count() const { return offsets.empty() ? 0 : offsets.size() - 1; }
};
// Labels the faces into "f:CC" (added when missing) and buckets them.
ShellFaces LabelShells(SurfaceMesh& mesh);

// Whether every face of a face list has a face across each of its edges.
bool FacesClosed(const SurfaceMesh& mesh, const FaceIndex* begin, const FaceIndex* end);
// The enclosed volume of a closed face list, positive when it faces outward:
// tetrahedra from a corner of its first face, for precision. Long lists are
// summed in parallel, in fixed chunks added in order (the same sum at any
// thread count).
double SignedClosedVolume(const SurfaceMesh& mesh, const FaceIndex* begin, const FaceIndex* end);

}  // namespace model_ops
