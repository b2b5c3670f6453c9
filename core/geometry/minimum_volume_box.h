// Oriented boxes of small volume around 3D point sets, and minimum-area
// rectangles around 2D point sets by rotating calipers.
//
// Each candidate frame of the box search takes one convex-hull edge direction
// as its z axis; its x axis is the long side direction of the caliper
// rectangle around the hull's upward faces projected along that axis.
#pragma once

#include <cstdint>
#include <vector>

#include "core/base/bounding_box.h"
#include "core/base/matrix4.h"
#include "core/base/vector.h"
#include "core/mesh/mesh.h"

namespace core {

// Box of the points in frame coordinates and the matrix carrying frame
// coordinates to world coordinates. Both are written only when a candidate is
// evaluated; they keep the caller's values otherwise (no hull, no edge).
void MinimumVolumeBox(const std::vector<_Vector3<double>>& points, BoundingBox& box, _Matrix4<double>& matrix);
void MinimumVolumeBox(const Mesh& mesh, BoundingBox& box, _Matrix4<double>& matrix);

// A candidate of the box search: axis u (in) and the frame's x axis w (out).
struct BoxCandidate {
  _Vector3<double> u;
  _Vector3<double> w;
};

// Frame M (world to frame) for the candidate axis over the hull mesh; false
// when the upward faces give no rectangle (fewer than four projected points or
// a degenerate 2D hull), in which case M and w are not written.
bool BoxFrameForAxis(_Matrix4<double>& frame, BoxCandidate& candidate, std::vector<_Vector2<double>>& projected,
                     std::vector<_Vector2<double>>& rectangle, std::vector<uint8_t>& visited, const Mesh& hull);

// Minimum-area rectangle as four corners. With a hull index list the calipers
// walk the hull polygon, otherwise the input list as a polygon. Fewer than four
// points leave the output as it was.
void MinimumAreaRectangle2D(const std::vector<_Vector2<double>>& points, std::vector<_Vector2<double>>& rectangle,
                            const std::vector<int32_t>* hull);
void MinimumAreaRectangle2D(const std::vector<_Vector2<double>>& points, std::vector<_Vector2<double>>& rectangle);

// The rectangle of the four caliper supports s[0..3] with side direction U;
// corners replace `corners`; returns its area.
double CaliperRectangle(const std::vector<_Vector2<double>>& points, const int32_t supports[4],
                        const _Vector2<double>& U, std::vector<_Vector2<double>>& corners);

}  // namespace core
