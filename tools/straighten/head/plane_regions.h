// Planar regions of a polygon mesh, grown face by face from the flattest seeds.
#pragma once

#include <cstddef>
#include <vector>

#include "tools/straighten/head/head_types.h"

namespace straighten_head {

struct PlaneRegionLimits {
  double maxDistance = 1;      // furthest corner of a joining face from the region's plane, model units
  double maxAngle = 25;        // between a joining face's normal and the plane's, degrees
  std::size_t minFaces = 1;    // smaller regions are dropped and their faces freed again
};

// Least-squares plane regions over edge-adjacent faces, returned as lists of
// face positions in `mesh.faces()` order. Seeds go in falling order of how
// well a plane fits the seed and its edge neighbours; a region grows ring by
// ring, refitting its plane (to every corner of its faces) after each ring,
// and the plane's normal points the way most of its faces point. The result
// is exactly that of CGAL's Region_growing with One_ring_neighbor_query,
// Least_squares_plane_fit_region and Least_squares_plane_fit_sorting (same
// arithmetic, same order), built on flat adjacency arrays and a point list
// that grows with the region instead of being gathered again per refit.
std::vector<std::vector<std::size_t>> GrowPlaneRegions(const HeadMesh& mesh, const PlaneRegionLimits& limits);

}  // namespace straighten_head
