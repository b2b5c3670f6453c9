/*
 * Estimates a job's print time as the sum of exposure, peel, wait, per-layer offsets and a fixed
 * extra. calcPrintTime derives the base layer count from the normal strategy, and that count
 * steers the exposure, peel and offset parts by dividing base layers from object layers. Peel mode
 * 1 spreads the object layers evenly over the area groups; mode 2 places each layer by its own q
 * index and can add wait time to soften sharp falls. Both read a group's values at its lower bound
 * and time the moves with calcPerLayerPeelTime. No state is kept between calls.
 */
#include "libs/jobres/calculate_time.h"

#include <climits>
#include <cmath>
#include <cstdlib>
#include <ostream>

#include "libs/jobres/console.h"
#include "libs/jobres/jobres_codes.h"
#include "libs/jobres/techbag_config.h"
#include "libs/jobres/techbag_edgeflood.h"
#include "libs/jobres/techbag_motor.h"
#include "libs/jobres/techbag_normal.h"

namespace {

constexpr double kAcceleration = 78125.0;  // length units per second squared

// Times are 32-bit signed sums; they are formed in 64 bits and wrapped to 32 so
// that absurd strategy values cannot cause undefined overflow.
int Wrap32(long long value) { return static_cast<int>(static_cast<int32_t>(static_cast<uint32_t>(value))); }

// The q index truncated toward zero; NaN and values outside int lie in no group.
int QIndex(const CLayer& layer) {
  const float q = layer.qIndex;
  if (!(q == q)) return INT_MIN;
  // As a float, 2147483647 rounds up to 2147483648, so >= catches every value too large for the
  // cast below, which would be undefined for it.
  if (q >= 2147483647.0f) return INT_MAX;
  if (q <= -2147483648.0f) return INT_MIN;
  return static_cast<int>(q);
}

// Cuts to whole milliseconds instead of rounding, so 1.9996 s gives 1999. The checks come first
// because casting a NaN or an out-of-range double to int is undefined.
int TruncateTime(double seconds) {
  const double ms = seconds * 1000.0;
  if (!(ms == ms)) return 0;
  if (ms >= 2147483647.0) return INT_MAX;
  if (ms <= -2147483648.0) return INT_MIN;
  return static_cast<int>(ms);
}

}  // namespace

// Gives 0 for any arguments, as CalcInputData has no members to time.
int CalculateTime::calcPrintTime(const CalcInputData&, const PrintTimeOffset&) { return 0; }

int CalculateTime::calcPrintTime(const ModelData& model, const TechbagFileContent& content,
                                 const PrintTimeOffset& offset) {
  std::ostream& out = jobres::ConsoleOut();
  if (content.config.empty() || content.normalStrategy.empty()) {
    out << " tb content is empty " << std::endl;
    return 0;
  }
  if (model.layers.empty()) {
    out << " model content is empty " << std::endl;
    return 0;
  }
  TechbagConfig config;
  config.parseContent(content.config);
  TechbagNormal normal;
  normal.parseContent(content.normalStrategy);

  const int peelMode = config.getPeelMode(1);
  const int edgeFlood = config.getEdgeFlood(1);
  int baseThickness = 0, thickness = 0;
  normal.getBaseThickness(baseThickness);
  normal.getThickness(thickness);
  const int layerCount = model.info.layerCount;
  const int supportCount = model.info.supportLayerCount;
  // Integer division drops a partial layer: base thickness 420 at thickness 50 gives 8 base
  // layers. The cap keeps the object layer count, layerCount - baseCount, from falling below 0.
  int baseCount = thickness != 0 ? baseThickness / thickness : 0;
  if (baseCount > layerCount) baseCount = layerCount;
  // A job without base layers (base thickness or thickness 0) is timed as
  // such; only a negative count, from a negative thickness, means nothing.
  if (baseCount < 0)
    throw PrintTimeError(jobres::kInvalidStrategyValue,
                         "the normal strategy gives a negative base layer count (thickness " +
                             std::to_string(thickness) + ", base thickness " +
                             std::to_string(baseThickness) + ")");

  // A peel mode other than 1 or 2 leaves both at 0, so the total then holds just exposure, offsets
  // and the other time.
  int peel = 0, wait = 0;
  if (peelMode == 1) {
    calcPeelAndWaitTimeA(peel, wait, normal, 1, baseCount, layerCount);
  } else if (peelMode == 2) {
    if (content.motorStrategy.empty()) {
      out << "error: tb motor_strategy empty. " << std::endl;
      throw PrintTimeError(jobres::kEmptyText, "peel mode 2 without a motor strategy");
    }
    TechbagMotor motor;
    // Without a readable motor strategy the estimate has no bounds to work
    // with; the reader's own code says why (decryption, JSON, no member).
    if (const int code = motor.parseContent(content.motorStrategy))
      throw PrintTimeError(code, "the motor strategy text is not readable");
    calcPeelAndWaitTimeM(peel, wait, motor, model.layers, offset.strategy, 2, baseCount, thickness);
  }
  const int exposure = calcExposureTime(content.edgefloodStrategy, normal, edgeFlood, layerCount,
                                        supportCount, baseCount, thickness);
  const int offsetTime = calcOffsetTime(offset, layerCount, supportCount, baseCount, edgeFlood != 0);
  const int other = Wrap32(static_cast<long long>(offset.otherTime1) + offset.otherTime2);
  out << " exposure t: " << exposure << " \t\n peel time " << peel << " \t\n wait time :" << wait
      << " \t\n other time : " << other << " \t\n offset time : " << offsetTime << std::endl;
  return Wrap32(static_cast<long long>(offsetTime) + exposure + other + peel + wait);
}

int CalculateTime::calcExposureTime(const std::string& edgefloodText, const TechbagNormal& normal,
                                    int edgeFlood, int layerCount, int supportCount, int baseCount,
                                    int thickness) {
  int first = 0, next = 0, baseStart = 0, baseEnd = 0, support = 0;
  normal.objectExposeTime(1, baseCount, first);
  normal.objectExposeTime(baseCount + 1, baseCount, next);
  normal.baseStartExposeTime(baseStart);
  normal.baseEndExposeTime(baseEnd);
  normal.supportExposeTime(support);
  // The base layers after the first are charged the mean of the start and end exposure. With 5
  // base layers, 30000 at the start and 20000 at the end, that is 4 * 50000 / 2 = 100000 ms plus
  // first. Halving after the multiplication loses at most half a millisecond in all.
  long long t = (static_cast<long long>(baseCount - 1) * (static_cast<long long>(baseEnd) + baseStart)) / 2 +
                first;
  if (edgeFlood == 0) {
    t += static_cast<long long>(layerCount - baseCount) * next;
  } else {
    // An empty edge flood text is only warned about, and the estimate goes on; contour starts at
    // 0, so a lookup that writes nothing adds no contour time.
    TechbagEdgeFlood reader;
    if (edgefloodText.empty())
      jobres::ConsoleOut() << "warning : tb edgeflood_strategy empty. " << std::endl;
    reader.parseContent(edgefloodText);
    int contour = 0;
    reader.GetContourExposeTime(edgeFlood, thickness, contour);
    // Two object layers keep the normal exposure and the rest take the contour time: 100 layers
    // with 5 base layers give 93 contour and 2 normal exposures. calcOffsetTime charges its edge
    // flood offset for the same 93, so the two formulas must change together.
    t += static_cast<long long>(layerCount - baseCount - 2) * contour + 2LL * next;
  }
  return Wrap32(t + static_cast<long long>(supportCount) * support);
}

int CalculateTime::calcOffsetTime(const PrintTimeOffset& offset, int layerCount, int supportCount,
                                  int baseCount, bool edgeFlood) {
  // With the Standard() offsets, 100 layers of which 5 are base, and no support layers, this gives
  // 100 * 450 + 5 * 25 = 45125 ms; edge flood adds 93 * 50 = 4650.
  const long long perLayer = static_cast<long long>(offset.layerOffset1) + offset.layerOffset2 +
                             offset.layerOffset3 + offset.layerOffset4 + offset.exposureOffset +
                             offset.layerOffset6;
  long long time = layerCount * perLayer + static_cast<long long>(supportCount) * offset.exposureOffset +
                   static_cast<long long>(baseCount) * offset.baseLayerOffset;
  if (edgeFlood) time += static_cast<long long>(layerCount - baseCount - 2) * offset.exposureOffset;
  return Wrap32(time);
}

// Times a chain of moves that starts at rest and stops after the last one. Each entry ramps from
// the previous speed to its own, cruises, and is cut to whole milliseconds before it is summed. A
// single move to position 156250 at speed 78125 ramps for 1 s, stops in 1 s and cruises for
// (156250 - 0.5 * 2 * 78125) / 78125 = 1 s, which makes 3000 ms.
int CalculateTime::calcPerLayerPeelTime(const std::vector<int>& speeds,
                                        const std::vector<int>& distances) {
  // Surplus entries in the longer list are ignored, and an empty list gives 0.
  const std::size_t m = std::min(speeds.size(), distances.size());
  long long total = 0;
  double previousSpeed = 0, previousDistance = 0;
  for (std::size_t i = 0; i < m; ++i) {
    const double v = speeds[i], s = distances[i];
    if (speeds[i] == 0)
      throw PrintTimeError(jobres::kInvalidStrategyValue, "a move speed of 0 in the strategy");
    const double ramp = (v - previousSpeed) / kAcceleration;
    const double stop = i + 1 == m ? v / kAcceleration : 0.0;
    // Distances are positions, so the length of a move is the difference from the previous one;
    // fabs makes its direction irrelevant.
    double cruise = (std::fabs(s - previousDistance) - 0.5 * (ramp + stop) * (previousSpeed + v)) / v;
    // A move too short to reach its speed gets no cruise time, but its ramp and stop still count
    // in full.
    if (cruise < 0) cruise = 0;
    total += TruncateTime(cruise + ramp + stop);
    previousSpeed = v;
    previousDistance = s;
  }
  return Wrap32(total);
}

std::vector<int> CalculateTime::createAreaGroups(int baseCount, int layerCount,
                                                 const std::vector<int>& bounds) {
  // A list of n bounds delimits n - 1 groups, so an empty one is refused before -1 can become a
  // vector size. A single bound gives no groups, and returning early for it avoids dividing by 0
  // below.
  if (bounds.empty()) throw std::length_error("vector");
  const int groups = static_cast<int>(bounds.size()) - 1;
  std::vector<int> counts(static_cast<std::size_t>(groups), 0);
  if (groups == 0) return counts;
  const int objectLayers = layerCount - baseCount;
  // 95 object layers in 4 groups become 23, 23, 23 and 26. With fewer layers than groups the share
  // is 0 and the last group takes them all.
  const int share = objectLayers / groups;
  for (int j = 0; j + 1 < groups; ++j) counts[static_cast<std::size_t>(j)] = share;
  counts.back() = objectLayers - share * (groups - 1);
  return counts;
}

// Peel and wait for mode 1. The q index of the layers plays no part, as the counts come from
// createAreaGroups, which covers object layers alone. peel and wait are added to and not reset, so
// the caller must set their starting values.
void CalculateTime::calcPeelAndWaitTimeA(int& peel, int& wait, const TechbagNormal& normal, int,
                                         const int& baseCount, int layerCount) {
  std::ostream& out = jobres::ConsoleOut();
  const std::vector<int> bounds = normal.areaLimitList(1);
  out << " objectRange is " << bounds.size() << std::endl;
  const std::vector<int> counts = createAreaGroups(baseCount, layerCount, bounds);
  long long peelSum = peel, waitSum = wait;
  for (std::size_t j = 0; j < counts.size(); ++j) {
    const int c = counts[j];
    if (c <= 0) continue;
    const double bound = bounds[j];
    int w = 0;
    normal.waitTimeBeforeExpose(bound, w, false);
    std::vector<int> speeds, distances;
    normal.zAxisUpSpeeds(bound, speeds, false);
    normal.zAxisUpDistances(bound, distances, false);
    const int up = calcPerLayerPeelTime(speeds, distances);
    normal.zAxisDownSpeeds(bound, speeds, false);
    normal.zAxisDownDistances(bound, distances, false);
    const int down = calcPerLayerPeelTime(speeds, distances);
    out << " groupCount is " << c << " objectRange is " << bounds[j] << std::endl;
    out << " peel time is " << up;
    waitSum += static_cast<long long>(c) * w;
    peelSum += static_cast<long long>(c) * (static_cast<long long>(up) + down);
  }
  out.flush();
  peel = Wrap32(peelSum);
  wait = Wrap32(waitSum);
}

// Peel and wait for mode 2, also added to the values passed in. Base and object layers are counted
// against their own bounds and priced with their own motor values. Smoothing has to come last
// because it reads the wait maps that the pricing fills.
void CalculateTime::calcPeelAndWaitTimeM(int& peel, int& wait, const TechbagMotor& motor,
                                         const std::vector<CLayer>& layers,
                                         const PrintTimeOffset::PrintStrategy& strategy,
                                         int peelMode, int baseCount, int thickness) {
  std::ostream& out = jobres::ConsoleOut();
  const std::vector<int> objectBounds = motor.areaLimitList(peelMode, false);
  const std::vector<int> baseBounds = motor.areaLimitList(peelMode, true);
  // baseCount is capped by info.layerCount, not by the length of the layer list, so it is clamped
  // again here to keep the iterators below in range.
  const std::size_t split = std::min(layers.size(), static_cast<std::size_t>(std::max(baseCount, 0)));
  const std::vector<CLayer> baseLayers(layers.begin(), layers.begin() + static_cast<long>(split));
  const std::vector<CLayer> objectLayers(layers.begin() + static_cast<long>(split), layers.end());
  // Both calls throw on empty bounds even when there are no layers to place, so each list needs at
  // least one bound.
  const std::vector<int> objectCounts = checkGroups(objectLayers, objectBounds);
  const std::vector<int> baseCounts = checkGroups(baseLayers, baseBounds);
  std::map<int, int> baseWaits, objectWaits;
  long long peelSum = peel, waitSum = wait;

  auto groups = [&](const std::vector<int>& counts, const std::vector<int>& bounds, bool base,
                    std::map<int, int>& waits, const char* countText, const char* rangeText) {
    for (std::size_t j = 0; j < counts.size(); ++j) {
      const int c = counts[j];
      // Skipping an empty group before its values are read also means that a speed of 0 in it does
      // not stop the estimate.
      if (c < 1) continue;
      const double bound = bounds[j];
      int w = 0;
      motor.waitTimeBeforeExpose(bound, peelMode, w, base);
      // Keyed by the lower bound, which is what findTimeMap looks up later.
      waits[bounds[j]] = w;
      std::vector<int> speeds, distances;
      motor.zAxisUpSpeeds(bound, peelMode, speeds, base);
      motor.zAxisUpDistances(bound, peelMode, distances, base);
      const int up = calcPerLayerPeelTime(speeds, distances);
      motor.zAxisDownSpeeds(bound, peelMode, speeds, base);
      motor.zAxisDownDistances(bound, peelMode, distances, base);
      const int down = calcPerLayerPeelTime(speeds, distances);
      out << countText << c << rangeText << bounds[j] << std::endl;
      waitSum += static_cast<long long>(c) * w;
      peelSum += (static_cast<long long>(up) + down) * c;
      // The logged value is the running total over the groups so far, not the time of this group.
      out << " peel time is " << Wrap32(peelSum) << std::endl;
    }
  };
  groups(baseCounts, baseBounds, true, baseWaits, " baseCount is ", " baseRange is ");
  groups(objectCounts, objectBounds, false, objectWaits, " objectCount is ", " objectRange is ");

  if (thickness >= 1 && strategy.waitTimeStrategy) {
    const int extra = calcSmoothWaitTime(baseLayers, objectLayers, baseBounds, objectBounds,
                                         baseWaits, objectWaits, thickness);
    if (extra >= 1) {
      out << " wait time strategy offset : " << extra << std::endl;
      waitSum += extra;
    }
  }
  peel = Wrap32(peelSum);
  wait = Wrap32(waitSum);
}

// Group j takes the layers with bounds[j] <= index < bounds[j + 1]. With bounds 0, 100 and 500,
// index 99 falls in group 0 and index 100 in group 1. An index below the first bound, or at or
// above the last, is counted nowhere and adds no peel or wait time.
std::vector<int> CalculateTime::checkGroups(const std::vector<CLayer>& layers,
                                            const std::vector<int>& bounds) {
  if (bounds.empty()) throw std::length_error("vector");
  std::vector<int> counts(bounds.size() - 1, 0);
  for (const CLayer& layer : layers) {
    const int j = binarySearch(bounds, QIndex(layer));
    if (j >= 0 && j + 1 < static_cast<int>(bounds.size())) ++counts[static_cast<std::size_t>(j)];
  }
  return counts;
}

// Finds the last bound not above value, or -1 when value lies below them all or the list is empty.
// The bounds must be ascending; among equal ones the highest index wins.
int CalculateTime::binarySearch(std::vector<int> bounds, int value) {
  int lo = 0, hi = static_cast<int>(bounds.size()) - 1, result = -1;
  while (lo <= hi) {
    const int mid = lo + (hi - lo) / 2;
    if (bounds[static_cast<std::size_t>(mid)] <= value) {
      result = mid;
      lo = mid + 1;
    } else {
      hi = mid - 1;
    }
  }
  return result;
}

// Looks up the wait of the group holding value through its lower bound. The result is 0 below the
// first bound and for a bound without an entry, such as that of a group without layers.
int CalculateTime::findTimeMap(const std::map<int, int>& waits, const std::vector<int>& bounds,
                               int value) {
  const int j = binarySearch(bounds, value);
  if (j < 0) return 0;
  auto it = waits.find(bounds[static_cast<std::size_t>(j)]);
  return it == waits.end() ? 0 : it->second;
}

// Returns the extra wait that lets a sharp fall run out in steps over the following layers. At
// thickness 50, a fall from 6000 to 1000 is a drop of 5000, and 299 / 50 gives 5 steps of 1000.
// The layers then wait 5000, 4000, 3000, 2000 and 1000, which is 4000 + 3000 + 2000 + 1000 + 0 =
// 10000 more than their own waits.
int CalculateTime::calcSmoothWaitTime(const std::vector<CLayer>& baseLayers,
                                      const std::vector<CLayer>& objectLayers,
                                      const std::vector<int>& baseBounds,
                                      const std::vector<int>& objectBounds,
                                      const std::map<int, int>& baseWaits,
                                      const std::map<int, int>& objectWaits, int thickness) {
  if (thickness < 1) return 0;
  long long reference = 0;
  std::size_t start = 0;
  // The last base layer sets the starting level. Without base layers the first object layer does,
  // and the loop begins at the second.
  if (!baseLayers.empty()) {
    reference = findTimeMap(baseWaits, baseBounds, QIndex(baseLayers.back()));
  } else {
    if (objectLayers.empty()) return 0;
    reference = findTimeMap(objectWaits, objectBounds, QIndex(objectLayers.front()));
    start = 1;
  }
  long long steps = 0, step = 0, extra = 0;
  for (std::size_t i = start; i < objectLayers.size(); ++i) {
    const long long c = findTimeMap(objectWaits, objectBounds, QIndex(objectLayers[i]));
    if (steps > 0) {
      const long long x = reference - step;
      // Another step would fall below this layer's own wait, so the ramp ends. reference keeps its
      // last level, and the next layer is compared with that.
      if (x < c) {
        steps = 0;
      } else {
        extra += x - c;
        --steps;
        reference = x;
      }
      continue;
    }
    // A rising wait makes drop negative, which just moves the reference up to the new level.
    const long long drop = reference - c;
    long long q = 0;
    if (drop > 15000)
      q = 499 / thickness;
    else if (drop >= 1001)
      q = 299 / thickness;
    // q is 0 when thickness exceeds the dividend, for example 300 with a drop of 5000. The fall is
    // then taken at once, and the division below never meets a 0.
    if (drop <= 1000 || q == 0) {
      reference = c;
      continue;
    }
    // This layer takes the first step itself; steps then allows up to q more, with the step size
    // fixed for the whole ramp.
    step = drop / q;
    reference -= step;
    extra += reference - c;
    steps = q;
  }
  return Wrap32(extra);
}
