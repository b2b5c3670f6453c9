#pragma once
// The projection area factor of the pose search: the area that the part covers
// on the platform plane when it is turned by a candidate rotation and seen
// straight down, measured by rendering its silhouette.

#include <vector>

#include <Eigen/Geometry>

#include "core/mesh/mesh.h"

namespace straighten_pose {

// Side of the square silhouette image in pixels.
inline constexpr int kProjectionImageSide = 1024;

// The model must lie inside the sphere of radius `radius` about the origin, so
// that every rotation about the origin keeps it inside the image box
// [-radius, radius]^2; a pixel then measures (2 * radius / 1024)^2.
//
// For every rotation whose entry of `areas` is not negative, `areas` receives
// the covered pixel count times the pixel area; negative entries (candidates
// that do not fit the platform) are left as they are. With the process GPU
// flag on the images are rendered one after another on the rasterizer's OpenGL
// context (call from the main thread only); with it off the CPU form renders
// the candidates in parallel. Rotations that look along the same direction
// share one rendering (they differ by a turn about the vertical), and a closed,
// consistently oriented model is drawn with its upward faces only, which cover
// its whole silhouette. A radius of 0 gives areas of 0. False, with the cause
// in the tool log, when the OpenGL context or a rendering fails.
bool ProjectionAreas(core::Mesh& model, double radius, const std::vector<Eigen::Quaterniond>& rotations,
                     std::vector<double>& areas);

}  // namespace straighten_pose
