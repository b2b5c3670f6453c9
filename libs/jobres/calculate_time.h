#pragma once
// Print time estimate of a job, in whole milliseconds: exposure, peel (z-axis
// moves), wait, a fixed other time and per-layer offsets, from the job's layer
// list and the strategy texts of its material package.
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "libs/jobres/model_data.h"
#include "libs/jobres/techbag_info.h"

// libjobres is compiled with hidden visibility: what follows is its exported API.
#pragma GCC visibility push(default)

class TechbagNormal;
class TechbagMotor;

struct PrintTimeOffset {
  struct PrintStrategy {
    bool waitTimeStrategy = false;  // smooth falling wait times in the motor estimate
  };
  int layerOffset1;
  int layerOffset2;
  int layerOffset3;
  int layerOffset4;
  int exposureOffset;
  int layerOffset6;
  int baseLayerOffset;
  int otherTime1;
  int otherTime2;
  PrintStrategy strategy;

  // The values every caller fills in: 450 ms per layer, 50 per support and edge
  // flood layer, 25 more per base layer, 100000 per job.
  static PrintTimeOffset Standard() {
    return PrintTimeOffset{50, 50, 50, 50, 50, 200, 25, 32000, 68000, PrintStrategy{true}};
  }
};

// Raised when the strategy values make an estimate meaningless (a move speed of
// 0, a negative base layer count, peel mode 2 without a motor strategy); carries the result
// code that ModelParse::CalcPrintTime returns.
class PrintTimeError : public std::runtime_error {
 public:
  PrintTimeError(int code, const std::string& what) : std::runtime_error(what), code_(code) {}
  int code() const { return code_; }

 private:
  int code_;
};

class CalculateTime {
 public:
  struct CalcInputData {};

  CalculateTime() = default;
  ~CalculateTime() = default;

  // 0 when the configuration or normal text or the layer list is empty. Throws
  // PrintTimeError (see above) and std::length_error("vector") when a peel
  // estimate finds no bound at all.
  static int calcPrintTime(const ModelData& model, const TechbagFileContent& content,
                           const PrintTimeOffset& offset);
  static int calcPrintTime(const CalcInputData& input, const PrintTimeOffset& offset);

  static int calcExposureTime(const std::string& edgefloodText, const TechbagNormal& normal,
                              int edgeFlood, int layerCount, int supportCount, int baseCount,
                              int thickness);
  static int calcOffsetTime(const PrintTimeOffset& offset, int layerCount, int supportCount,
                            int baseCount, bool edgeFlood);
  // One z-axis move; speeds per second, distances as positions from the start,
  // a fixed acceleration of 78125 units/s^2. Throws PrintTimeError for a speed of 0.
  static int calcPerLayerPeelTime(const std::vector<int>& speeds, const std::vector<int>& distances);
  static void calcPeelAndWaitTimeA(int& peel, int& wait, const TechbagNormal& normal, int peelMode,
                                   const int& baseCount, int layerCount);
  static void calcPeelAndWaitTimeM(int& peel, int& wait, const TechbagMotor& motor,
                                   const std::vector<CLayer>& layers,
                                   const PrintTimeOffset::PrintStrategy& strategy, int peelMode,
                                   int baseCount, int thickness);
  static std::vector<int> checkGroups(const std::vector<CLayer>& layers, const std::vector<int>& bounds);
  static int binarySearch(std::vector<int> bounds, int value);
  static int findTimeMap(const std::map<int, int>& waits, const std::vector<int>& bounds, int value);
  static int calcSmoothWaitTime(const std::vector<CLayer>& baseLayers,
                                const std::vector<CLayer>& objectLayers,
                                const std::vector<int>& baseBounds,
                                const std::vector<int>& objectBounds,
                                const std::map<int, int>& baseWaits,
                                const std::map<int, int>& objectWaits, int thickness);
  // Layers per group of the adaptive estimate: the L - B object layers shared
  // evenly among the n - 1 groups, the last group taking the remainder.
  static std::vector<int> createAreaGroups(int baseCount, int layerCount, const std::vector<int>& bounds);
};

#pragma GCC visibility pop
