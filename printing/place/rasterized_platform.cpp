/*
 * Holds the state shared by platform strategies: placed items, grid offsets, origin, remainders
 * and a limit computed on first use. Occupy appends to the item list through RecordItem, while
 * ClearGrid and ResetGrid both empty it but differ in what else they reset.
 */
#include "printing/place/rasterized_platform.h"

#include <cmath>
#include <typeinfo>

namespace printing {

// No collision test or grid marking happens at this level; a repeated call adds a second entry.
void RasterizedPlatformBase::Occupy(const IRasterizedMesh* footprint, int x, int y, int z, bool fixed, int id) {
  RecordItem(footprint, x, y, z, fixed, id);
}

void RasterizedPlatformBase::RecordItem(const IRasterizedMesh* footprint, int x, int y, int z, bool fixed,
                                        int id) {
  PlacedItem item;
  item.footprint = footprint;
  item.x = x;
  item.y = y;
  item.z = z;
  item.id = id;
  item.fixed = fixed;
  items.push_back(item);
}

void RasterizedPlatformBase::SetGridOffset(int x, int y, int z) {
  gridOffsetX = x;
  gridOffsetY = y;
  gridOffsetZ = z;
}

void RasterizedPlatformBase::SetBaseGridOffset(int x, int y, int z) {
  baseGridOffsetX = x;
  baseGridOffsetY = y;
  baseGridOffsetZ = z;
}

void RasterizedPlatformBase::SetOrigin(const double xyz[3]) {
  for (int a = 0; a < 3; ++a) origin[a] = xyz[a];
}

bool RasterizedPlatformBase::IsSameStrategy(const IRasterizedPlatform* other) const {
  // The null test comes first because typeid of a dereferenced null pointer throws. Exact types
  // are compared, so a derived strategy differs from its base.
  return other != nullptr && typeid(*other) == typeid(*this);
}

void RasterizedPlatformBase::SetAreaRemainder(double x, double y, double z) {
  areaRemainderX = x;
  areaRemainderY = y;
  areaRemainderZ = z;
}

void RasterizedPlatformBase::ClearGrid() {
  gridOffsetX = gridOffsetY = gridOffsetZ = 0;
  baseGridOffsetX = baseGridOffsetY = baseGridOffsetZ = 0;
  priority = 0;
  origin[0] = origin[1] = origin[2] = 0;
  gridSizeX = gridSizeY = gridSizeZ = 0;
  areaRemainderX = areaRemainderY = areaRemainderZ = 0;
  extentRemainderX = extentRemainderY = extentRemainderZ = 0;
  acceptOversize = false;
  limitFactor = 0;
  items.clear();
}

// Sizes, offsets, origin, area remainders, priority and limit factor survive, unlike in ClearGrid.
void RasterizedPlatformBase::ResetGrid() {
  extentRemainderX = extentRemainderY = extentRemainderZ = 0;
  items.clear();
}

int64_t RasterizedPlatformBase::CachedLimit(double value) {
  // Here -1 means not computed yet; later calls return the stored result whatever value they pass.
  // A first value of 1001 with factor 0.25 gives 250.
  if (limit == -1) {
    double v = std::trunc(value * limitFactor);
    // A factor that is not a sane fraction gives no tolerance rather than an
    // undefined conversion.
    if (!(v >= 0) || v > 2147483647.0) v = 0;
    limit = static_cast<int64_t>(v);
  }
  return limit;
}

}  // namespace printing
