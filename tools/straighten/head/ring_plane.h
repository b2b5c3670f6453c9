// Planar ring detection on a watertight copy of a head: the flat cut of a hollow
// shell shows as a planar region with a hole in its middle.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tools/straighten/head/head_types.h"
#include "tools/straighten/octree/octree.h"

namespace straighten_head {

struct RingPlane {
  Vector normal{0, 0, 0};  // unit, or zero when nothing was found
  bool found = false;
};

// Repairs the head into a closed, manifold copy with the volumetric octree
// repair (scale 1, so the copy keeps the head's coordinates). The copy is
// cleared first and stays empty when the repair fails; returns the repair's
// status.
octree_repair::RepairStatus OctreeRepairSurfaceMesh(const HeadMesh& head, HeadMesh& repaired, int32_t depth);

// Splits every vertex where separate fans of triangles meet into one vertex
// per fan: the fan with the lowest face index keeps the vertex, each further
// one gets a copy appended, vertex by vertex. The result is exactly what
// CGAL's orient_polygon_soup makes of a soup whose faces already agree in
// orientation across every edge shared by two of them (edges of more than two
// faces join nothing), found with sorted edge lists instead of its maps.
// Returns false, with the soup untouched, when a face would need turning or
// is not a proper triangle.
bool SplitFanVertices(std::vector<Point>& points, std::vector<std::vector<std::size_t>>& faces);

// Rotation whose rows are b1, b2, n: it takes the unit vector n to +z.
Transform RingRotation(const Vector& n);

// Steps of the detection after the repair, on any closed copy: planar regions
// (0.2 model units, 45 degrees, at least 5 faces) ranked by area. A region
// with a sample point (each face's first corner) in the middle cell of a
// 10 x 10 grid over its extent is a disc, not a ring, and is never chosen:
// with no other region nothing is found. On success `ringTransform` lays the
// chosen region's plane at z = 0 with its mean sample point at the origin;
// otherwise it is untouched. Adds "f:normals" to `copy`.
RingPlane FindRingRegion(HeadMesh& copy, Transform& ringTransform);

// The whole detection: repairs `head` at depth 7 into `repaired` and runs
// FindRingRegion on it. A failed repair leaves `repaired` empty: no ring.
RingPlane DetectRingPlane(const HeadMesh& head, HeadMesh& repaired, Transform& ringTransform);

}  // namespace straighten_head
