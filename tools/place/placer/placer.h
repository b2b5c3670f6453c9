// The placer core: arranges objects on the build platform with one placement
// strategy. Footprints are rasterized once per object and kind (in parallel);
// the search itself is sequential because every placement changes the areas.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "core/base/bounding_box.h"
#include "core/base/entity.h"
#include "core/base/matrix4.h"
#include "core/mesh/mesh.h"
#include "printing/place/rasterized_platform.h"
#include "tools/place/placer/object_to_place.h"
#include "tools/place/placer/place_options.h"

namespace printing {

class PlacementListener {
 public:
  virtual ~PlacementListener() = default;
  // index -1: a filler copy.
  virtual void OnObjectPlaced(int32_t entityIndex, const core::_Matrix4<double>* transform) = 0;
};

class PlacementProgress {
 public:
  virtual ~PlacementProgress() = default;
  virtual void Begin(const std::vector<core::Entity*>& /*objects*/,
                     const std::vector<core::Entity*>& /*fixedObjects*/, int32_t /*areaLayout*/,
                     std::vector<ObjectToPlace>* /*outObjects*/, std::vector<ObjectToPlace>* /*outFixedObjects*/,
                     double /*areaGap*/) {}
  virtual void End() {}
  virtual void SetProgress(double /*value*/) {}
  // Reports fraction f of the run.
  void Report(double f) { SetProgress(start + (end - start) * f); }

  double start = 0;
  double end = 1;
  std::atomic<bool> cancelled{false};
};

struct PlacementResult {
  PlacementListener* listener = nullptr;  // not owned
  const core::Mesh* fillerMesh = nullptr;  // not owned
  PlacementProgress* progress = nullptr;   // not owned
  std::vector<core::_Matrix4<double>> transforms;  // placement order
  std::map<int32_t, int32_t> transformOfEntity;    // entity index -> transforms index
  std::vector<bool> placed;                        // per input entity
  std::vector<core::_Matrix4<double>> fillerTransforms;
  std::vector<int32_t> areaOfTransform;  // area index per transform placed on an area
  std::vector<uint64_t> extraValues;
  std::vector<core::BoundingBox> areas;

  // Plain reads: the caller keeps indices within the lists.
  bool IsPlaced(int32_t entity) const { return placed[static_cast<size_t>(entity)]; }
  core::_Matrix4<double> GetTransform(int32_t entity) const {
    const auto it = transformOfEntity.find(entity);
    return it == transformOfEntity.end() ? core::_Matrix4<double>() : transforms[static_cast<size_t>(it->second)];
  }
  int64_t FillerTransformCount() const { return static_cast<int64_t>(fillerTransforms.size()); }
  core::_Matrix4<double> GetFillerTransform(int64_t j) const { return fillerTransforms[static_cast<size_t>(j)]; }
  int32_t GetAreaOfTransform(int32_t transform) const { return areaOfTransform[static_cast<size_t>(transform)]; }
  // Entry j of extraValues narrowed to 32 bits (the low word).
  int32_t GetExtraValue(int32_t j) const { return static_cast<int32_t>(extraValues[static_cast<size_t>(j)]); }
  const core::BoundingBox& GetArea(int32_t area) const { return areas[static_cast<size_t>(area)]; }
  int32_t AreaCount() const { return static_cast<int32_t>(areas.size()); }
};

// The platform of a strategy id (corner or centred variant); null for an id
// without a platform class.
std::shared_ptr<IRasterizedPlatform> CreatePlatformForStrategy(int32_t strategy, bool cornerVariant);

// The areas of one run, laid out and ordered; exposed for tests.
struct PlaceAreas {
  std::vector<std::shared_ptr<IRasterizedPlatform>> platforms;  // null entries: no class
  std::vector<std::shared_ptr<IRasterizedPlatform>> representatives;
  std::vector<int32_t> kinds;
  std::vector<core::Vector3d> targets;  // per area, mm
  std::vector<int32_t> originalIndex;   // area index before the priority sort
  std::shared_ptr<IRasterizedPlatform> overflow;
  bool useAreaOrigin = false;
};
PlaceAreas SetUpAreas(const PlaceOptions& options, const PlaceGrid& grid, bool cornerVariant,
                      std::vector<core::BoundingBox>& areaBoxes);

// Places `objects` (meshes, mesh instances, image objects or records of an
// earlier call) and returns the number placed on the areas. `fixedObjects`
// (meshes, mesh instances, image objects or placed records) stay where they
// are and are occupied on the areas as obstacles first; `outFixedObjects`
// receives their records when any lies on the platform. `outObjects` receives
// the records when this call prepared any.
int32_t PlaceObjects(PlacementResult& result, const std::vector<core::Entity*>& objects,
                     const std::vector<core::Entity*>& fixedObjects, const PlaceOptions& options,
                     std::vector<ObjectToPlace>* outObjects, std::vector<ObjectToPlace>* outFixedObjects);

}  // namespace printing
