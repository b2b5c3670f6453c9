// The value record that configures one placement run. It owns nothing: its list
// pointers refer to lists that the caller keeps alive for the whole run.
#pragma once

#include <cstdint>
#include <vector>

#include "core/base/bounding_box.h"

namespace printing {

struct PlaceOptions {
  // Build volume, mm. The default is the empty box: a run needs it set.
  core::BoundingBox platformBox;
  // x, y: margin between the parts and the sides; z: margin above the bottom, mm.
  double edgeDistance[3] = {0, 0, 0};
  // 0 one area, 1 three, 2 six, 3 three, 4 three, 5 two; any other value three.
  int32_t areaLayout = 0;
  // Strategy id of every area unless areaStrategies applies.
  int32_t strategy = -1;
  double partSpacing = 0;  // mm
  bool zRotation = false;
  double cellSize = 0.5;  // mm, the same along x, y and z
  const std::vector<int32_t>* areaIds = nullptr;
  const std::vector<int32_t>* areaStrategies = nullptr;
  // Only a value larger than cellSize counts, mm.
  double verticalSpacing = 0;
  int32_t rotationSteps = 16;
  bool alignPrincipalAxis = false;
  // Negative: the same margin as edgeDistance z, mm.
  double topDistance = -1.0;
  bool searchFlag = false;
  bool roundSpacing = false;
  double fitTolerance = 0;  // mm
  bool twoPhase = true;
  double layerAreaStart = 0;
  double layerAreaLimit = 0;
  int32_t postProcessor = -1;
  int32_t layerAreaMode = 0;
  // 0 size key descending, 1 height descending, 2 fixed-seed shuffle, 3 area
  // ascending, any other value input order.
  int32_t objectOrder = 0;
  double limitFactor = 0;
  int32_t searchMode = 0;
  bool cornerStart = false;
  bool fillHoles = false;
  double areaGap = 0;  // mm, layout 5
  bool keepAreaOrder = false;
  // An object that the grid turns away is tried by its convex outline (one 2D
  // area over the whole platform, fixed objects only meshes).
  bool exactFit = false;
  const std::vector<core::BoundingBox>* areaBoxes = nullptr;
  const std::vector<double>* extraHeights = nullptr;  // mm per input entity
  const std::vector<double>* layerValues = nullptr;
};

// The number of areas of a layout value.
int AreaCountOfLayout(int32_t areaLayout);

// The grid quantities that one run derives from its options (cells unless
// named mm).
struct PlaceGrid {
  double c = 0.5;
  int32_t n[3] = {0, 0, 0};       // grid size
  int32_t origin[3] = {0, 0, 0};  // cell index of the box minimum, truncated
  int32_t s = 0;                  // spacing cells
  int32_t ex = 0, ey = 0;         // side margins, reduced by s
  int32_t b = 0, t = 0;           // bottom and top margins
  int32_t v = 0;                  // vertical spacing cells
  double halfVerticalSpacing = -1.0;  // mm handed to footprints; -1 for none
  int32_t usable[3] = {0, 0, 0};
  double slack[3] = {0, 0, 0};    // fit slack, mm
  int32_t gapCells = 0;
  double largest[3] = {0, 0, 0};  // largest object extent, mm
  int32_t valuesPerObject = 0;    // k of the layer values
};

// n fixed objects plus `entities` input entities share the layer values.
PlaceGrid ComputePlaceGrid(const PlaceOptions& options, size_t entities, size_t fixedObjects);

// Whether the corner variant of the strategies applies.
bool IsCornerStart(const PlaceOptions& options, bool hasFixedObjects);

}  // namespace printing
