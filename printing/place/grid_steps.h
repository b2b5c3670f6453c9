// Small grid helpers shared by the placer and every platform: lengths in whole
// grid steps, the classification of strategy and footprint kind codes, and the
// test of one footprint column against one occupied platform column.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "printing/place/grid_run.h"

namespace printing {

// (whole steps, remaining length). Floor division by repeated subtraction (or
// addition for negative lengths), so the remainder is what that loop leaves, which
// can differ in the last bits from value - steps * step. A NaN or infinite length,
// or a step that is not a positive finite number, gives (0, value). A quotient
// beyond the reach of the loop (more than 2^20 steps) is formed by division and
// clamped to the int32 range.
std::pair<int32_t, double> DivideByStep(double value, double step);

// As DivideByStep, but a non-negative length counts a step while it is at least
// step - tolerance, and a negative one counts down while it is below tolerance.
// A step not above the tolerance gives (0, value) as well.
std::pair<int32_t, double> DivideByStepWithTolerance(double value, double step, double tolerance);

// Kinds 0 to 999 (negative kinds are not 2D).
bool IsPlatform2DStrategy(int kind);
// Kinds 1000 and above.
bool IsPlatform3DStrategy(int kind);
// Kinds 100 to 999 and 10000 and above.
bool IsBoundingBoxStrategy(int kind);
// True for an empty list or when every kind is a bounding-box kind.
bool AllBoundingBoxStrategies(const std::vector<int>& kinds);

// First collision between a footprint column, moved by z cells, and a platform
// column. A footprint run [s, e] covers [z + s - t(s), z + e + t(e)], with
// t(k) = (*table)[offset + k] when a table is given and 0 otherwise. On the first
// overlap writes *shift = platform run end - covered start (moving the footprint
// by *shift + 1 clears that platform run) and returns true; false when the lists
// do not meet or either is empty. A table index outside the table throws
// std::out_of_range.
bool FindFreeShiftInColumn(const GridRun* platformColumn, const GridRun* footprintColumn, int32_t z,
                           int32_t* shift, const std::vector<int32_t>* table, int32_t offset);

}  // namespace printing
