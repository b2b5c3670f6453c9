// The placer's record of one object: its orientation candidates, each with one
// footprint per footprint kind of the run. Records are handed back to the
// caller and may be passed again as entities, so that later runs reuse the
// footprints instead of rasterizing again.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/base/entity.h"
#include "core/base/matrix4.h"
#include "printing/place/rasterized_mesh.h"
#include "printing/place/rasterized_platform.h"

namespace printing {

constexpr int32_t kEntityObjectToPlace = 10000;

struct FootprintSlot {
  std::shared_ptr<IRasterizedMesh> footprint;
  bool ready = false;
};

struct OrientationCandidate {
  // Puts the object into this orientation with its box minimum at the origin.
  core::_Matrix4<double> transform;
  std::vector<FootprintSlot> footprints;  // in the order of the representative platforms
  // The convex outline of the object seen from above in this orientation, mm
  // (counter-clockwise; empty for image objects). The exact fit tests use it.
  std::vector<core::Vector2d> outline;
  // Convex pieces that together hold the object's top view in this
  // orientation, mm (one piece, the outline, for a convex view).
  std::vector<std::vector<core::Vector2d>> pieces;
};

class ObjectToPlace : public core::Entity {
 public:
  int32_t GetType() const override { return kEntityObjectToPlace; }
  // Records are never cloned through the entity interface.
  core::Entity* Clone() const override { return nullptr; }
  void Transform(const core::_Matrix4<double>&) override {}

  // The first ready footprint of candidate k that `accepts` takes; null when none.
  template <typename Accepts>
  IRasterizedMesh* FirstReady(size_t k, Accepts accepts) const {
    if (k >= candidates.size()) return nullptr;
    for (const FootprintSlot& slot : candidates[k].footprints)
      if (slot.ready && slot.footprint && accepts(slot.footprint->MeshKind())) return slot.footprint.get();
    return nullptr;
  }

  std::vector<OrientationCandidate> candidates;  // non-empty once prepared
  uint64_t sizeKey = 0;
  double height = 0;  // z extent in the base orientation, mm
  double footprintArea = 0;
  int64_t chosenCandidate = 0;
  int32_t entityIndex = -1;
  int32_t placedCell[3] = {0, 0, 0};
};

// Fills `record` for a mesh (type 1), mesh instance (2) or image object (3);
// any other type is left untouched. The record must hold its candidates with
// one not-ready footprint per representative platform. `withPieces`: the
// candidates of a mesh get the convex pieces of their top views (for the
// exact fit; left empty otherwise).
void PrepareObjectToPlace(const core::Entity& entity, const double cellSize[3], bool alignPrincipalAxis,
                          bool roundSpacing, ObjectToPlace& record, const std::vector<double>* layerValues,
                          double halfSpacing, double halfVerticalSpacing, double largestX, double largestY,
                          double largestZ, int32_t objectIndex, int32_t valuesPerObject, int32_t verticalCells,
                          bool fillHoles, bool withPieces = false);

// Gives the candidates of a record prepared without pieces the convex pieces
// of their top views, as PrepareObjectToPlace with `withPieces` does, for a
// mesh or mesh instance `entity` (the one the record was prepared from);
// candidates that have pieces and other entities are left as they are. The
// pieces are found once, in the first candidate's orientation, and turned and
// moved with each candidate.
void AddOutlinePieces(const core::Entity& entity, ObjectToPlace& record);

// Widest footprint first; ties, and records without a width (placed last), by
// ascending entityIndex.
void OrderByFootprintWidth(std::vector<ObjectToPlace>& records);

// The rotation of candidate i of n about z, radians.
double CandidateAngle(int i, int n);

}  // namespace printing
