// A hole template pose from a surface point and a direction: the entries that
// place one template on a face (file entry, headless picking) share it.
#pragma once

#include <vector>

#include <Eigen/Core>

namespace punch {

// Rotation taking +z onto n (n need not be unit): about z x n by the angle
// between them; n pointing down (angle above 3.0 rad, zero axis) turns about
// x; n pointing up gives the identity.
Eigen::Matrix3d RotationFromZ(const Eigen::Vector3d& n);

// The pose (16 values column by column) of a template one unit across and one
// unit high around its centre, scaled by holeSize across and by
// D = topExtension + holeDepth along n, so that it reaches holeDepth below
// `point` and topExtension above it. n must be unit length.
std::vector<double> HolePoseOnSurface(const Eigen::Vector3d& point, const Eigen::Vector3d& n, float holeSize,
                                      float holeDepth, float topExtension);

}  // namespace punch
