// Automatic placement: runs the placer core over a fixed list of strategies and
// keeps the outcome that places the most objects.
#pragma once

#include <cstdint>
#include <vector>

#include "core/base/entity.h"
#include "core/base/matrix4.h"
#include "ldni/ldni.h"
#include "tools/place/placer/placer.h"

class AutoPlacer {
 public:
  // Strategies 8, 0, 5, 10, each with a retry pass in search mode 1; ends after
  // a first pass that places everything. The objects still unplaced then are
  // tried once more against the final layout (PlaceLeftovers), by the grid and
  // then by the exact fit of their outlines. When objects are still left
  // out, a second layout by strategy 8 tries what the grid turns away by its
  // outline during the search, before the layout is centred, with its own
  // leftover pass; it is kept when it places more. Returns the
  // number placed; 0 (lists untouched) when an entity is null or not a mesh,
  // mesh instance or image.
  int32_t AutoplaceCenter(const std::vector<core::Entity*>& entities, const printing::PlaceOptions& options,
                          const std::vector<core::Entity*>* placedObjects = nullptr);
  // Groups of entity indices, each placed completely or not at all, with the
  // group strategy; afterwards the entities of each area are centred in it.
  // Returns the number of entities in completely placed groups.
  int32_t AutoplaceCenter(const std::vector<core::Entity*>& entities, const printing::PlaceOptions& options,
                          const std::vector<std::vector<int32_t>>& groups,
                          const std::vector<core::Entity*>* placedObjects = nullptr);

  // Places `object` (mesh or mesh instance) in a free spot of the top view of
  // `target`, minus the top view of `obstacle`, trying `rotationSteps` turns
  // about z; when none fits the object is scaled by `shrinkFactor` (x, y, and z
  // unless keepHeight) and the search repeats. `companion` gets every change of
  // the object. False for refused input (also a shrink factor outside (0, 1)),
  // a failed rasterisation, or when the object shrinks below one cell or the
  // rounds run out without a fit.
  static bool AutoplaceInto(core::Entity* object, core::Entity* target, core::Entity* obstacle,
                            core::Entity* companion, bool keepHeight, int32_t rotationSteps, double margin,
                            double shrinkFactor, double heightLimit, double* factorOut);
  // The same into the top view of a voxel solid: the free region is every
  // pixel column of `target` with solid below `heightLimit` (mm above layer 0;
  // <= 0: all), enclosed gaps included, minus the columns of `obstacle` (used
  // when all its sizes are positive). Cells are voxels; platform cell (0, 0, 0)
  // is the target's lattice offset. `direction`, in the object's own frame,
  // follows each trial turn and keeps the search on its side of the grid
  // centre. False also for a grid without pixels, runs that do not match the
  // grid, voxel sizes that are not positive and finite, or a non-finite
  // direction.
  static bool AutoplaceInto(core::Entity* object, const core::LDNI& target, const double voxelSize[3],
                            const core::LDNI* obstacle, core::Entity* companion, bool keepHeight, double margin,
                            double shrinkFactor, double heightLimit, int32_t rotationSteps, double* factorOut,
                            const double direction[3]);

  bool IsPlaced(int32_t entity) const {
    return entity >= 0 && static_cast<size_t>(entity) < placedFlags.size() && placedFlags[static_cast<size_t>(entity)];
  }
  core::_Matrix4<double> GetTransform(int32_t entity) const {
    if (entity < 0 || static_cast<size_t>(entity) >= entityTransforms.size()) return core::_Matrix4<double>();
    return entityTransforms[static_cast<size_t>(entity)];
  }

  std::vector<core::_Matrix4<double>> entityTransforms;
  std::vector<bool> placedFlags;
  // Of the last AutoplaceCenter: the objects tried again on the final layout
  // and how many of them found a place there (with the second layout: the
  // objects the strategies left out and how many of them it placed).
  int32_t leftoversTried = 0;
  int32_t leftoversPlaced = 0;

 private:
  // The unplaced meshes and mesh instances, with every placed object (and the
  // caller's `placedObjects`) standing where the layout put it as an
  // obstacle, through the strategies in turn; the layout itself does not
  // move. Returns how many found a place. `prepared`, when not null, holds
  // the records of a pass over all of `entities` with these grid options, in
  // the order that pass gave them: the leftovers reuse their footprints
  // instead of being rasterized again for every strategy (the outline round
  // adds the outline pieces to them).
  int32_t PlaceLeftovers(const std::vector<core::Entity*>& entities, printing::PlaceOptions options,
                         const std::vector<core::Entity*>* placedObjects,
                         std::vector<printing::ObjectToPlace>* prepared = nullptr);
  int32_t PlaceGroups(const std::vector<core::Entity*>& entities, printing::PlaceOptions& options,
                      const std::vector<std::vector<int32_t>>& groups, const std::vector<core::Entity*>& placed,
                      std::vector<printing::ObjectToPlace>& records, std::vector<core::_Matrix4<double>>& transforms,
                      std::vector<bool>& flags, std::vector<int32_t>& areaOf,
                      std::vector<core::BoundingBox>& areaBoxes);
};
