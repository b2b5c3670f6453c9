// Ray, segment and face queries that test candidate support points against a
// part mesh. Linear in the face count per query except CastSupportRayPairs,
// which goes through the mesh's ray-cast tree.
#pragma once

#include <vector>

#include "core/mesh/mesh.h"
#include "core/spatial/mesh_ray_tree.h"
#include "printing/support/points/support_area.h"

namespace printing {

// Ray against triangle (A, B, C), either side: |det| >= 1e-8, u in
// [-1e-8, 1.00000001], w >= 0, u + w <= 1. t (any sign), u, w are written as
// far as they were computed.
bool IntersectRayTriangle(const Point3& origin, const Point3& direction, const Point3& A, const Point3& B,
                          const Point3& C, double& t, double& u, double& w);
// Ray against face f on unscaled barycentric products (no tolerance); t on a hit.
bool IntersectRayFace(const core::Mesh& mesh, int f, const Point3& origin, const Point3& direction, double& t);
// Whether the segment p0-p1 crosses a face (-1e-6 < t < 1.000001; with
// skipStart the lower bound is t > 0.2).
bool SegmentHitsMesh(const core::Mesh& mesh, const Point3& p0, const Point3& p1);
bool SegmentHitsMeshSkippingStart(const core::Mesh& mesh, const Point3& p0, const Point3& p1, bool skipStart);
// f is marked and at least one of its edge neighbours is.
bool FaceAndNeighbourMarked(const core::Mesh& mesh, int f, const std::vector<bool>& marked);
// Every crossing of the whole line through each point (t of any sign), in
// ascending t: one hit list and one normal list per point.
void CastLinesThroughFaces(const core::Mesh& mesh, const PointList& points, const Point3& direction,
                           std::vector<PointList>& hitPoints, std::vector<PointList>& hitNormals,
                           bool onlyOverhangFaces);
// Support spans along `direction` from each point lowered by 1 in z: the
// crossings paired from the platform up, pairs whose upper face is not an
// overhang face with an overhang neighbour dropped.
void CastSupportRayPairs(const core::Mesh& mesh, const core::MeshRayTree& tree, PointList& points,
                         const PointList& pointDirections, const Point3& direction,
                         std::vector<PointList>& spanPoints, std::vector<PointList>& spanDirections);

}  // namespace printing
