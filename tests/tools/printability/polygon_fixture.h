// Section polygons built in code for the printability tests.
#pragma once

#include "tools/printability/checks/section_polygons.h"

namespace printability_fixture {

// The axis-aligned rectangle [x0, x1] x [y0, y1], counter-clockwise.
inline printability::SectionPolygon Rect(double x0, double y0, double x1, double y1) {
  printability::SectionPolygon p;
  p.push_back({x0, y0});
  p.push_back({x1, y0});
  p.push_back({x1, y1});
  p.push_back({x0, y1});
  return p;
}

}  // namespace printability_fixture
