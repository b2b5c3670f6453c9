// Meshes of the sectional check's findings, built from section polygons: flat
// caps that fill polygons with holes (material by nesting, not orientation),
// slabs that add side walls to a cap, and the marker that stands for an
// empty base.
#pragma once

#include <vector>

#include "tools/printability/checks/section_polygons.h"

namespace printability {

// Adds the filled cap of the closed contours at height z to `mesh` (odd
// nesting levels: a region minus its holes, islands in holes filled again),
// then makes every face normal point up (orientation +1) or down (−1): the
// whole mesh is reversed when its first face that disagrees is found.
void BuildSectionCap(const std::vector<SectionPolygon>& contours, SurfaceMesh& mesh, int orientation, double z);

// mesh := the cap of the polygons at z, normals up.
void BuildRegionsCap(const std::vector<ExactPolygon>& polygons, SurfaceMesh& mesh, double z);

// mesh := the cap of the polygons at z with the given orientation plus a wall
// of `height` on every border edge of the cap. The slab has no top cap, and
// each wall quad has its own two top vertices.
void BuildRegionsSlab(const std::vector<ExactPolygon>& polygons, SurfaceMesh& mesh, int orientation, double z,
                      double height);

// One triangle (0, 0, −1e8), (1, 0, −1e8), (0, 1, −1e8): far below any part.
SurfaceMesh ChangeMarkerMesh();

}  // namespace printability
