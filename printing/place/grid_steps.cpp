/*
 * Turns lengths into whole grid steps and tests sorted run lists against each other. Both division
 * functions turn away unusable input first, then send quotients beyond kMaxLoopSteps to
 * DivideLarge and count the rest in a loop. The collision test walks its two lists together in one
 * pass, so it relies on both being sorted.
 */
#include "printing/place/grid_steps.h"

#include <cmath>
#include <limits>
#include <stdexcept>

namespace printing {
namespace {

// Beyond this many steps the subtraction loop is replaced by a division: it
// would be slow, and once step falls below the value's last bit it never ends.
constexpr double kMaxLoopSteps = 1 << 20;

// The remainder is taken from the clamped count, so count * step + remainder still gives the
// value, up to rounding, when the count hits an int32 limit.
std::pair<int32_t, double> DivideLarge(double value, double step) {
  const double q = std::floor(value / step);
  const double lo = std::numeric_limits<int32_t>::min();
  const double hi = std::numeric_limits<int32_t>::max();
  const double clamped = q < lo ? lo : (q > hi ? hi : q);
  return {static_cast<int32_t>(clamped), value - clamped * step};
}

}  // namespace

std::pair<int32_t, double> DivideByStep(double value, double step) {
  if (!std::isfinite(value) || !std::isfinite(step) || !(step > 0)) return {0, value};
  if (std::fabs(value / step) > kMaxLoopSteps) return DivideLarge(value, step);
  int32_t count = 0;
  if (value >= 0) {
    while (value >= step) {
      value -= step;
      ++count;
    }
  } else {
    while (value < 0) {
      value += step;
      --count;
    }
  }
  return {count, value};
}

std::pair<int32_t, double> DivideByStepWithTolerance(double value, double step, double tolerance) {
  if (!std::isfinite(value) || !std::isfinite(step) || !std::isfinite(tolerance) || !(step > 0) ||
      !(step > tolerance))
    return {0, value};
  if (std::fabs(value / step) > kMaxLoopSteps) return DivideLarge(value, step);
  int32_t count = 0;
  if (value >= 0) {
    // With step 1 and tolerance 0.1 a length of 0.95 counts as one step and leaves about -0.05, so
    // the remainder can be negative here.
    while (value >= step - tolerance) {
      value -= step;
      ++count;
    }
  } else {
    while (value < tolerance) {
      value += step;
      --count;
    }
  }
  return {count, value};
}

// The cast turns negative kinds into huge values, so one comparison rejects both ends.
bool IsPlatform2DStrategy(int kind) { return static_cast<uint32_t>(kind) < 1000u; }

bool IsPlatform3DStrategy(int kind) { return kind >= 1000; }

bool IsBoundingBoxStrategy(int kind) { return (kind >= 100 && kind <= 999) || kind >= 10000; }

bool AllBoundingBoxStrategies(const std::vector<int>& kinds) {
  for (int k : kinds)
    if (!IsBoundingBoxStrategy(k)) return false;
  return true;
}

namespace {

int64_t TableAt(const std::vector<int32_t>* table, int64_t index) {
  if (!table) return 0;
  if (index < 0 || index >= static_cast<int64_t>(table->size()))
    throw std::out_of_range("FindFreeShiftInColumn: layer table index out of range");
  return (*table)[static_cast<size_t>(index)];
}

}  // namespace

bool FindFreeShiftInColumn(const GridRun* platformColumn, const GridRun* footprintColumn, int32_t z,
                           int32_t* shift, const std::vector<int32_t>* table, int32_t offset) {
  const GridRun* p = platformColumn;
  const GridRun* f = footprintColumn;
  while (p && f) {
    const int64_t lo = static_cast<int64_t>(z) + f->start - TableAt(table, static_cast<int64_t>(offset) + f->start);
    const int64_t hi = static_cast<int64_t>(z) + f->end + TableAt(table, static_cast<int64_t>(offset) + f->end);
    // The run that ends first is passed, since later runs of the other list start even further on.
    if (p->start > hi) {
      f = f->next;
    } else if (lo > p->end) {
      p = p->next;
    } else {
      // With z = 5 and no table, footprint run [0, 2] covers [5, 7]; platform run [6, 9] then
      // gives 9 - 5 = 4, and moving by 5 starts the run at 10.
      if (shift) *shift = static_cast<int32_t>(p->end - lo);
      return true;
    }
  }
  return false;
}

}  // namespace printing
