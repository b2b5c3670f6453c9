/*
 * Seeds are taken in order of how well a plane fits around them, and each region spreads over
 * adjacent faces while the fit stays within the caller's limits. The result holds one list of face
 * indices per accepted region; faces in none are absent.
 */
#pragma once
// CGAL's planar region growing on a polygon mesh, as the oracle and the
// benchmark peer for GrowPlaneRegions.

#include <CGAL/Shape_detection/Region_growing/Region_growing.h>
#include <CGAL/Shape_detection/Region_growing/Region_growing_on_polygon_mesh.h>

#include <iterator>
#include <vector>

#include "tools/straighten/head/plane_regions.h"

namespace head_fixtures {

inline std::vector<std::vector<std::size_t>> CgalPlaneRegions(const straighten_head::HeadMesh& mesh,
                                                              const straighten_head::PlaneRegionLimits& limits) {
  namespace SD = CGAL::Shape_detection;
  using Mesh = straighten_head::HeadMesh;
  using Kernel = straighten_head::Kernel;
  using NeighborQuery = SD::Polygon_mesh::One_ring_neighbor_query<Mesh>;
  using RegionType = SD::Polygon_mesh::Least_squares_plane_fit_region<Kernel, Mesh>;
  using Sorting = SD::Polygon_mesh::Least_squares_plane_fit_sorting<Kernel, Mesh, NeighborQuery>;
  using RegionGrowing = SD::Region_growing<Mesh::Face_range, NeighborQuery, RegionType, Sorting::Seed_map>;
  std::vector<std::vector<std::size_t>> regions;
  // Region growing expects a non-empty face range, so an empty mesh yields no regions here.
  if (mesh.number_of_faces() == 0) return regions;
  // Named because the growing object refers to the range, which must outlive it.
  const auto faceRange = mesh.faces();
  NeighborQuery neighbors(mesh);
  RegionType regionType(mesh, limits.maxDistance, limits.maxAngle, limits.minFaces, mesh.points());
  Sorting sorting(mesh, neighbors, mesh.points());
  // Must precede the use of the seed map, which carries this order.
  sorting.sort();
  RegionGrowing growing(faceRange, neighbors, regionType, sorting.seed_map());
  growing.detect(std::back_inserter(regions));
  return regions;
}

}  // namespace head_fixtures
