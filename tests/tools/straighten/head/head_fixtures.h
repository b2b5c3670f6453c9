#pragma once
// Generated head-model fixtures: a hollow head (a thick spherical shell with a
// tilted flat cut at the back of the top, a neck opening and two eye openings)
// and plain closed meshes. Shared by the library and the tool tests; the
// meshes are built in head_fixtures.cpp, the one file here that instantiates
// CGAL's corefinement.

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <utility>
#include <vector>

#include "core/io/surface_mesh.h"
#include "tests/tools/model_ops/fixtures.h"

namespace head_fixtures {

using Mesh = ModelConvert::SurfaceMesh;
using Point = ModelConvert::Point;
using Vector = CGAL::Epick::Vector_3;

// Where the hollow head's openings point from the sphere centre (the origin).
struct HeadLayout {
  double outer = 10, inner = 9;
  Vector ringNormal{0, -std::sin(40 * M_PI / 180), std::cos(40 * M_PI / 180)};  // back and up
  double ringDistance = 6;
  Vector neck{0, 0, -1};
  double neckRadius = 3;
  Vector eyeLeft{-0.36, 0.93, 0.05};
  Vector eyeRight{0.36, 0.93, 0.05};
  double eyeRadius = 1.5;
};

// Reverses every face when the mesh encloses a negative volume.
void OrientOutward(Mesh& m);

// Icosphere: mirror-symmetric in the three coordinate planes.
Mesh Sphere(double radius, int subdivisions, const Point& centre = Point(0, 0, 0));

// Rows of a rotation frame whose third row is the unit vector n.
inline std::array<Vector, 3> FrameAround(const Vector& n) {
  const Vector h = std::fabs(n.x()) < 0.9 ? Vector(1, 0, 0) : Vector(0, 1, 0);
  Vector a = h - (h * n) * n;
  a = a / std::sqrt(a.squared_length());
  return {a, CGAL::cross_product(n, a), n};
}

// Closed prism of `sides` sides around the axis from p + t0 d to p + t1 d.
Mesh Cylinder(const Point& p, const Vector& axis, double radius, double t0, double t1, int sides = 32);

// Closed box over [x0, x1] x [y0, y1] x [z0, z1] of the frame whose rows are given.
Mesh FrameBox(const std::array<Vector, 3>& frame, double x0, double x1, double y0, double y1, double z0, double z1);

// The hollow head: outer sphere minus the cavity, the ring cut, the neck and
// the eyes. Closed, so that its volume centroid lies in the middle of the head.
// `subdivisions` of the two icospheres set the face count (3: about 2,500);
// the cavity may take its own (a negative count: the same).
Mesh HollowHead(const HeadLayout& layout = HeadLayout(), int subdivisions = 3, int cavitySubdivisions = -1);

// One hollow head per process: the Booleans take a second or two.
const Mesh& CachedHollowHead();

}  // namespace head_fixtures
