// Post-processing of a finished height-aware placement: parts are moved to other
// base layers so that the occupied area per layer becomes more even within the
// height the parts already use.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>

#include "core/base/vector.h"
#include "printing/place/rasterized_platform.h"

namespace printing {

// Turns a grid position into the translation (mm) of the object placed there.
class ITransformMaker {
 public:
  virtual ~ITransformMaker() = default;
  virtual core::Vector3d MakeTranslation(int x, int y, int z, int intParameter, double doubleParameter,
                                         const IRasterizedPlatform& platform) const = 0;
};

// Receives the new transform (4 x 4, column by column) of a moved object.
class IPlacementResultSink {
 public:
  virtual ~IPlacementResultSink() = default;
  virtual void SetObjectTransform(int32_t objectId, const double transform[16]) = 0;
};

// What the post-processor needs of the placer's record of one item.
struct PlacedObjectRecord {
  double baseTransform[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  int intParameter = 0;
  double doubleParameter = 0;
  int32_t objectId = 0;
};

struct PlacementCancel {
  std::atomic<bool> cancelled{false};
};

class IPlatformPostProcessor {
 public:
  virtual ~IPlatformPostProcessor() = default;
  // True when the platform was processed; `moves` gets item id -> new position.
  virtual bool Process(IRasterizedPlatform* platform, const double cellSize[3], IPlacementResultSink* sink,
                       const ITransformMaker* transformMaker, const std::map<int32_t, PlacedObjectRecord>* records,
                       const PlacementCancel* cancel, std::map<int32_t, GridPosition>& moves) = 0;
};

class PlatformPostProcessor3D_EvenAreaWithinHeight : public IPlatformPostProcessor {
 public:
  // Layers at the bottom and top of every footprint that the area comparisons skip.
  void SetMarginLayers(int layers) { marginLayers = layers; }
  // Low byte: refuse positions at which a part would be enclosed.
  void SetCheckEnclosure(int check) { checkEnclosure = check; }
  // mm^2 by which a part's layers must exceed the emptiest layer to be moved.
  void SetAreaTolerance(double tolerance) { areaTolerance = tolerance; }

  // False for a null platform, one without the height-aware interface, or one
  // without any occupied layer up to the top of the placed parts. Otherwise moves
  // at most 2 x (item count) parts, each into the emptiest layer's reach, and
  // returns true. Transforms go to the sink only when sink, maker and records
  // are all given.
  bool Process(IRasterizedPlatform* platform, const double cellSize[3], IPlacementResultSink* sink,
               const ITransformMaker* transformMaker, const std::map<int32_t, PlacedObjectRecord>* records,
               const PlacementCancel* cancel, std::map<int32_t, GridPosition>& moves) override;

 private:
  int32_t marginLayers = 0;
  int32_t checkEnclosure = 0;
  double areaTolerance = 2.220446049250313e-16;
};

}  // namespace printing
