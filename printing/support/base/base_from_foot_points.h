// The raft under a part's supports: a slab from z = 0 to the base height over
// the convex hull of the foot points grown by the foot radius and a boundary
// offset (top and bottom offsets differ, so the wall may slope), pierced by a
// lattice of hexagonal or twelve-sided through-holes except where a foot point
// stands. Lengths are in the part's unit.
#pragma once

#include <cstdint>
#include <vector>

#include "core/base/vector.h"
#include "core/mesh/mesh.h"

namespace printing {

struct BaseSlabParams {
  int32_t holeShape = 0;  // below 1: hexagonal holes; 1 or more: twelve-sided
  // Above 0: no hole whose clearance ring holds a foot point; exactly 2: such
  // feet get corner blocks unless the hole ends a lattice row.
  int32_t mode = 1;
  double footRadius = 0;
  double offsetUp = 0;
  double offsetDown = 0;
  double sampleRadius = 1;  // negative means 1
  double sampleInterval = 0;
  double baseHeight = 0;
  double extraOffset = 0;  // negative means 0
  // Above 0 (both): the platform [0, platformX] x [0, platformY]. The outline
  // of a base near its border is drawn in towards the feet so that it stays
  // on the platform (down to the hull of the feet).
  double platformX = 0, platformY = 0;
  // Parts the base must stay clear of (not owned, in the base's frame): where
  // one comes down into the base, the base is cut clear of it by
  // `partClearance` (part units). Corner blocks are not cut.
  std::vector<const core::Mesh*> parts;
  double partClearance = 0.2;
};

// The steps after the hull: outline offsets, alignment with the longest hull
// edge, outer wall, hole lattice and selection, cap merging and triangulation,
// hole walls and finish. `hullLoop` runs counter-clockwise with at least three
// points; `footPoints` are tested against the hole clearance rings.
//
// When a cap cannot be capped as one polygon with its holes, the slab is built
// again without holes; the result is appended only when it is a closed,
// consistently oriented solid. False (and `out` unchanged) otherwise.
bool BuildBaseFromHullLoop(const std::vector<core::_Vector2<double>>& hullLoop,
                           const std::vector<core::_Vector2<double>>& footPoints, const BaseSlabParams& params,
                           core::Mesh& out);

// The hull of the foot points on the 0.075 grid (with the fallbacks that keep
// one, two or collinear feet from failing), then BuildBaseFromHullLoop, clear
// of `parts`.
// False with `out` unchanged for no points, a hull of fewer than three points
// or a base that cannot be made sound.
bool GenerateBaseFromFootPoints(const std::vector<core::_Vector2<double>>& points, int32_t holeShape,
                                core::Mesh& out, int32_t mode, double footRadius, double offsetUp,
                                double offsetDown, double sampleRadius, double sampleInterval,
                                double baseHeight, double extraOffset, double platformX = 0,
                                double platformY = 0, const std::vector<const core::Mesh*>& parts = {});

// The hull step alone: the counter-clockwise hull loop (exact coordinates)
// of the foot points; empty when fewer than three hull points remain.
std::vector<core::_Vector2<double>> FootPointHullLoop(const std::vector<core::_Vector2<double>>& points,
                                                      double footRadius);

}  // namespace printing

using printing::GenerateBaseFromFootPoints;
