// Records of one run of the cup (basin trap) detector. They live only during
// one DetectBasinTrap call.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "tools/printability/checks/section_polygons.h"

namespace printability {

// One pocket contour of one level: a clockwise section contour (a hole of the
// section, a cavity) stored counter-clockwise.
struct PocketSection {
  SectionPolygon contour;
  double z = 0.0;
  // The cup the section belongs to; -1 while it belongs to none.
  int32_t cupIndex = -1;
  // Positions in the same level's outlines of the outlines inside the pocket
  // (islands of material in the cavity): set when exactly one island exists.
  std::vector<int32_t> islandIndices;
  // Outer boundaries of the united islands, when there are two or more.
  std::vector<ExactPolygon> unitedIslands;
  bool islandsDone = false;
};

// One cup: a stack of pocket sections that holds resin from below.
struct CupInfo {
  double x = 0.0;  // reference point (the deepest-inside point of the first section)
  double y = 0.0;
  double zmin = 0.0;  // z of the starting section
  double zmax = 0.0;  // z of the highest section that joined
  double volume = 0.0;
  // levels[0] is the cup's first level; each entry lists allPockets positions.
  std::vector<std::vector<int32_t>> levels;
  // Islands (counter-clockwise) of a section, by allPockets position.
  std::map<int32_t, std::vector<SectionPolygon>> islands;
  bool merged = false;
  SurfaceMesh mesh;
};

}  // namespace printability
