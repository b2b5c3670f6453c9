// Primitive shape records, their triangle meshes and point tests: sphere,
// ellipsoid, superellipsoid, torus, cone, frustum, cylinder, oriented box and
// plane, plus open tubes, marker glyphs and the axis-aligned box mesh.
//
// The solids are modelled about the origin with z as their axis and then moved
// to their centre. The builders produce fixed vertex and face orders that
// callers rely on; all faces are wound outward. Builders marked "empty target"
// number their faces from vertex 0 and so need an empty mesh; they compute no
// normals.
#pragma once

#include <list>
#include <vector>

#include "core/base/bounding_box.h"
#include "core/base/matrix4.h"
#include "core/base/vector.h"

namespace core {

class Mesh;

struct Sphere {
  _Vector3<double> center;
  double radius = 0;
  bool IsSimilar(const Sphere& o, double angleTol, double distTol) const;
};

struct Ellipsoid {
  _Vector3<double> center;
  double a = 0, b = 0, c = 0;  // semi-axes along x, y, z
  bool IsSimilar(const Ellipsoid& o, double angleTol, double distTol) const;
};

struct Superellipsoid {
  _Vector3<double> center;
  double a = 0, b = 0, c = 0;
  double exponent = 2;  // 2 gives the ellipsoid
  bool IsSimilar(const Superellipsoid& o, double angleTol, double distTol) const;
};

struct Torus {
  _Vector3<double> center;
  double majorRadius = 0;
  double minorRadius = 0;
  bool full = true;  // false: the outer half of the tube, closed by two caps
  bool IsSimilar(const Torus& o, double angleTol, double distTol) const;
};

struct Cone {
  _Vector3<double> center;  // centre of the base
  double radius = 0;
  double height = 0;
  bool IsSimilar(const Cone& o, double angleTol, double distTol) const;
};

struct Frustum {
  _Vector3<double> center;  // centre of the bottom
  double bottomRadius = 0;
  double topRadius = 0;
  double height = 0;
  bool IsSimilar(const Frustum& o, double angleTol, double distTol) const;
};

// An infinite cylinder: a point on the axis, the unit axis and the radius.
struct Cylinder {
  _Vector3<double> origin;
  _Vector3<double> axis{0, 0, 1};
  double radius = 0;

  // An open tube of `segments` sides from origin + h * axis to origin - h * axis.
  bool ToMesh(Mesh& mesh, int segments, double halfLength) const;
  // Within the radius of the axis line (no ends); the radius itself included.
  bool Contains(const _Vector3<double>& p) const;
  bool IsSimilar(const Cylinder& o, double angleTol, double distTol) const;
};

// A box in its own frame; `matrix` maps world points into that frame.
struct OrientedBox {
  BoundingBox box;
  _Matrix4<double> matrix;

  // Both bounds included.
  bool Contains(const _Vector3<double>& p) const;
  // The box in world coordinates; false (mesh untouched) for an invalid box.
  bool ToMesh(Mesh& mesh) const;
};

// normal . p + d = 0 with a unit normal.
struct Plane {
  _Vector3<double> normal{0, 0, 1};
  double d = 0;

  void FromPoints(const _Vector3<double>& p0, const _Vector3<double>& p1, const _Vector3<double>& p2);
  double SignedDistance(const _Vector3<double>& p) const { return normal.Dot(p) + d; }
  _Vector3<double> Project(const _Vector3<double>& p) const { return p - normal * (normal.Dot(p) + d); }
};

// A glyph for looking at a direction field: a thick tube along `primary` and a
// thin one (a tenth of the radius, twice as long) along `secondary`.
struct Marker {
  _Vector3<double> position;
  _Vector3<double> primary;
  _Vector3<double> secondary;
  double radius = 0;
};

// True when any component differs from 0 (NaN counts as non-zero).
bool IsNonZero(const _Vector3<double>& v);

// Empty target. A pole, stacks - 1 rings of `slices` vertices, the other pole:
// 2 + (stacks - 1) * slices vertices, 2 * slices * (stacks - 1) faces. Needs
// stacks >= 2 and slices >= 1; otherwise only the two poles are added.
bool MakeSphereMesh(const Sphere& s, Mesh& mesh, int slices, int stacks);
bool MakeSphereMesh(const _Vector3<double>& center, double radius, Mesh& mesh, int slices, int stacks);
bool MakeEllipsoidMesh(const Ellipsoid& e, Mesh& mesh, int slices, int stacks);
bool MakeSuperellipsoidMesh(const Superellipsoid& e, Mesh& mesh, int slices, int stacks);
// Empty target. n segments around the axis, m rings across the tube.
bool MakeTorusMesh(const Torus& t, Mesh& mesh, int n, int m);
// Empty target. Base centre, base circle, apex last.
bool MakeConeMesh(const Cone& c, Mesh& mesh, int segments);
// Empty target. Bottom centre, bottom circle, top centre, top circle.
bool MakeFrustumMesh(const Frustum& f, Mesh& mesh, int segments);

// Clears `mesh` and fills it with the box's 8 corners and 12 outward triangles
// (face normals computed).
void MakeBoxMesh(const BoundingBox& box, Mesh& mesh);

// Appends a 32-sided open tube to any mesh; no normals.
void AppendTubeSegment(Mesh& mesh, const _Vector3<double>& start, const _Vector3<double>& end, double radius);

void AppendMarker(Mesh& mesh, const Marker& marker, bool computeNormals, double length);
// These draw every marker, then compute the face normals once.
void AppendMarkers(Mesh& mesh, const std::vector<Marker>& markers, double length);
void AppendMarkerList(const std::vector<std::list<Marker>>& lists, Mesh& mesh, double length);
void AppendMarkerList(const std::vector<std::list<Marker>*>& lists, Mesh& mesh, double length);
// Draws one list and computes nothing.
void AppendMarkerList(const std::list<Marker>& markers, Mesh& mesh, double length);

}  // namespace core
