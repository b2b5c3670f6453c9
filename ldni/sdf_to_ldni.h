// Solids given by signed-distance primitives, written into an LDNI by
// marching a ray down from the top and up from the bottom of every column.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "core/base/parallel.h"
#include "ldni/ldni.h"

namespace core {

// An infinite circular cylinder: `transform` (column by column) maps a world
// point into the cylinder's frame, whose z axis is the cylinder axis.
struct SdfCylinder {
  float transform[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  float radius = 0.f;

  // Negative inside, zero on the surface; no caps.
  float Distance(float x, float y, float z) const;
};

struct SdfMarchParams {
  float hitDistance = 0.f;
  float longestMarch = 0.f;
  std::int32_t stepLimit = 100;
};

// Distance reached along the ray from `start` in direction `u` until the
// primitive is hit: negative when the start lies inside, at most the longest
// march for a hit. A ray that misses, or whose march runs out of steps before
// a hit, gives +infinity.
template <typename Primitive>
float SphereTrace(const SdfMarchParams& m, const Primitive& primitive, const float (&start)[3], const float (&u)[3]) {
  constexpr float kMiss = std::numeric_limits<float>::infinity();
  if (m.stepLimit <= 0) return kMiss;
  float t = 0.f;
  for (int step = 1;; ++step) {
    const float d = primitive.Distance(start[0] + t * u[0], start[1] + t * u[1], start[2] + t * u[2]);
    const float next = t + d;
    if (!(d == d)) return kMiss;  // NaN: no usable distance
    if (d < m.hitDistance) return next;
    if (next > m.longestMarch || step >= m.stepLimit) return kMiss;
    t = next;
  }
}

// Per-pixel writer: each column gets at most one run, from the first
// primitive in list order that both marches reach.
template <typename Primitive>
struct SdfToLdni {
  const std::vector<Primitive>* primitives = nullptr;
  std::int32_t lowestLayer = 0;
  std::int32_t highestLayer = 0;
  std::int32_t sizeX = 0, sizeY = 0;
  float origin[3] = {0, 0, 0};
  float voxelSize[3] = {0, 0, 0};
  std::int32_t layerCount = 0;
  float columnHeight = 0.f;
  float bottomHeight = 0.f;
  float topHeight = 0.f;
  float firstPixelCentre[2] = {0, 0};
  float downward[3] = {0, 0, -1};
  float upward[3] = {0, 0, 1};
  SdfMarchParams march;
  std::vector<LDNI::RangeElement*>* output = nullptr;

  void operator()(int xBegin, int xEnd, int yBegin, int yEnd) const {
    for (int y = yBegin; y < yEnd; ++y) {
      for (int x = xBegin; x < xEnd; ++x) WritePixel(x, y);
    }
  }

  void WritePixel(int x, int y) const {
    const float cx = firstPixelCentre[0] + static_cast<float>(x) * voxelSize[0];
    const float cy = firstPixelCentre[1] + static_cast<float>(y) * voxelSize[1];
    const float top[3] = {cx, cy, topHeight};
    const float bottom[3] = {cx, cy, bottomHeight};
    for (const Primitive& p : *primitives) {
      int end, start;
      const float f = SphereTrace(march, p, top, downward);
      if (f < 0.f) {
        end = highestLayer;
      } else if (f < columnHeight) {
        end = highestLayer - static_cast<int>(f / voxelSize[2]);
      } else {
        continue;
      }
      const float g = SphereTrace(march, p, bottom, upward);
      if (g < 0.f) {
        start = lowestLayer;
      } else if (g < columnHeight) {
        start = lowestLayer + static_cast<int>(g / voxelSize[2]);
      } else {
        continue;
      }
      // Marches that cross over (a primitive thinner than a layer) leave no run.
      if (start > end) continue;
      (*output)[static_cast<std::size_t>(x) + static_cast<std::size_t>(y) * sizeX] = LDNI::RangeElement::Create(start, end);
      return;
    }
  }

  // All pixels, in parallel under the process-wide parallelism.
  void Run() const {
    if (sizeX <= 0 || sizeY <= 0 || !output || !primitives) return;
    ParallelFor2D(0, sizeX, 0, sizeY, *this);
  }
};

}  // namespace core
