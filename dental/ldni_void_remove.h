// Filling the closed voids of an LDNI solid, where uncured resin would stay
// trapped, by working on its complement: the empty regions that connect to the
// outside stay empty, every other one is filled. Also the base-hole search:
// drain holes in the base footprint that connect the inside to the outside.
#pragma once

#include <vector>

#include "core/base/vector.h"
#include "core/image/image.h"
#include "ldni/ldni.h"

namespace core {
class LdniSegmentCheck;
}

struct HoleCircle {
  double x = 0, y = 0;  // centre, world units
  double radius = 0;    // world units
};

// One hole measurement: in the budget (mm²), out the area and the flags.
struct HoleRegionQuery {
  const core::LDNI* ldni = nullptr;
  const core::Image* footprint = nullptr;  // hole-filled footprint
  core::Image* marks = nullptr;            // visited pixels are set to 128
  int seedX = 0, seedY = 0;
  float area = 0.f;
  float largestArea = 270.f;
  float pixelSize = 0.f;
  int baseLayer = 0;
  int wallLayer = 0;
  bool leaking = false;      // more hole than the budget
  bool overflowing = false;  // more than the largest area, or the walk gave up
};

class LDNIVoidRemove {
 public:
  // Fills every void; with keepBase the space under the detected base board
  // (within the lowest layerCount layers) stays open.
  static void Remove(core::LDNI& ldni, bool keepBase, int layerCount);
  // Fills every void and crevice that a sphere of the radius cannot reach from outside.
  static void RemoveUnreachable(core::LDNI& ldni, const core::Vector3d& voxelSize, double radius);
  // Adds a base board of the given thickness in layers under every column,
  // then fills the voids it closes. False (logged) for a thickness below 1.
  static bool RemoveByBaseBoard(core::LDNI& ldni, int thickness);

  static void FindBaseHoles(const core::LDNI& ldni, core::Image& filled, core::Image& holes,
                            std::vector<HoleCircle>* circles, int baseLayer, core::Image* largeHoles,
                            float pixelSize, int wallLayer);
  static void ClassifyHoles(const core::LDNI& ldni, const core::Image& raw, core::Image& holes,
                            std::vector<HoleCircle>* circles, int baseLayer, core::Image* largeHoles,
                            float pixelSize, int wallLayer);
  static void MeasureHoleRegion(HoleRegionQuery& query);
  // The empty space of the lowest layerCount layers that drains through
  // accepted base holes (and through the checker's pixels, when given).
  static void VoidsThroughBaseHoles(core::LDNI& source, core::LDNI& output, int layerCount,
                                    core::LdniSegmentCheck* checker, float pixelSize);
  // Accepted base holes larger than minArea (mm²).
  static int CountBaseHoles(const core::LDNI& ldni, double pixelSize, double minArea);
  // Per footprint column, a run from above its last run up to layer
  // min(sizeZ, layerCount) - 1 (the headroom above the solid).
  static void ColumnHeadroom(const core::LDNI& source, core::LDNI& output, int layerCount);
};

// 255 where a column of the LDNI has material in its base band (from the base
// board layer among the lowest `layerCount` layers), holes filled, eroded by
// an elliptic element of radius `radius` pixels.
void BaseFootprintImage(core::LDNI& ldni, core::Image& image, int layerCount, int radius);
