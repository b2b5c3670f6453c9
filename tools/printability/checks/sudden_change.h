// Sectional check: cuts a placed part with horizontal planes one step apart
// and compares every section with the one below it. Reports sudden changes of
// cross-section (regions whose area exceeds what they share with the material
// below by more than a threshold) and super-solid bodies (stacks of large
// regions continuing from section to section), as JSON texts and meshes.
#pragma once

#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/printability/checks/placement.h"
#include "tools/printability/checks/section_polygons.h"

namespace printability {

// The regions of one section as parallel lists: counter-clockwise outer
// boundaries, their clockwise holes, areas net of holes, and the super-solid
// body each region belongs to (-1: none).
// What one region of a section shares with the section below: the indices
// of the regions below that it overlaps in an area (ascending) and the shared
// pieces, region by region.
struct SharedBelow {
  std::vector<int32_t> accepted;
  std::vector<ExactPolygonWithHoles> pieces;
};

struct SectionState {
  std::vector<ExactPolygon> outers;
  std::vector<std::vector<ExactPolygon>> holesOf;
  std::vector<double> areas;
  std::vector<int32_t> bodyIds;

  // Work done ahead (SectionTracker::Prepare, BuildCap and ShareBelow, on any
  // thread); the tracker does what is missing itself, with the same results.
  bool prepared = false;
  std::vector<CGAL::Bbox_2> boxes;  // of outers
  std::vector<char> usable;         // region k passes the exact operations' input check
  std::vector<SurfaceMesh> caps;    // region k's cap at the section's height ...
  std::vector<char> capBuilt;       // ... when built ahead
  std::vector<SharedBelow> below;   // per region, when the section below was known ahead

  bool Empty() const { return outers.empty(); }
  void Clear();
};

enum class SectionKind { kRegions, kNoRegion, kNotSimple };

// The regions of one cut (slicer polylines, closed ones repeating their first
// point): contours that are not simple are simplified (when long) or make the
// whole section kNotSimple; clockwise contours become holes of the regions
// containing them, regions inside other regions are dropped.
SectionKind BuildSectionState(const std::vector<std::vector<ModelConvert::Point>>& polylines, SectionState& state);

// One half of a sudden-change pair: the base a region stands on, or the new
// material it adds. `emptyPosition` is reported for a new part whose mesh is
// empty (every difference piece too small): the centre of the region's box,
// halfway up its slab.
struct ChangeMesh {
  SurfaceMesh mesh;
  double area = 0;
  std::array<double, 3> emptyPosition{0, 0, 0};
};

struct SolidBody {
  std::vector<double> areas;
  SurfaceMesh mesh;  // one cap per region
  double startX = 0, startY = 0, startZ = 0;
};

// The state of one detector run, section by section. Sections are fed from
// the bottom up; the reports are built after the last one.
class SectionTracker {
 public:
  SectionTracker(double stepZ, double mutationDelta, double solidDelta)
      : stepZ_(stepZ), mutationDelta_(mutationDelta), solidDelta_(solidDelta) {}

  // One section at height z, as BuildSectionState delivered it.
  void AddSection(SectionKind kind, SectionState current, double z);

  // Work on one section that does not depend on the sections before it:
  // boxes and input checks. Safe to run on several sections at once.
  void Prepare(SectionState& state) const;
  // Whether region k is large enough to join or start a body, and its cap at
  // height z built ahead into state.caps[k] (caps and capBuilt sized by the
  // caller); regions of several sections may be capped at once.
  bool NeedsCap(const SectionState& state, size_t k) const { return !(state.areas[k] - solidDelta_ < -0.1); }
  void BuildCap(SectionState& state, size_t k, double z) const;
  // What region k of `current` shares with the prepared section right below
  // it, filled into current.below[k] (sized by the caller). Reads `below`
  // only, so regions of several sections may run at once.
  void ShareBelow(const SectionState& below, SectionState& current, size_t k) const;

  // {"Area", "Pos"} per pair, largest difference first (null without a pair);
  // `meshes` receives base and new part of each pair in that order.
  nlohmann::json ChangeReport(std::vector<SurfaceMesh>& meshes) const;
  // {"height", "pos", "volume"} per surviving body, largest volume first
  // (null without a body); `meshes` receives the bodies' meshes.
  nlohmann::json BodyReport(std::vector<SurfaceMesh>& meshes) const;

  const std::vector<ChangeMesh>& Changes() const { return changes_; }
  const std::vector<SolidBody>& Bodies() const { return bodies_; }
  const std::set<int32_t>& RemovedBodies() const { return removed_; }

 private:
  void TestFirst(const SectionState& cur, size_t k, double z);
  std::vector<int32_t> TestCompare(SectionState& cur, size_t k, double z);
  void BodyFirst(SectionState& cur, size_t k, double z);
  void BodyCompare(SectionState& cur, size_t k, double z, const std::vector<int32_t>& accepted);
  void NewBody(SectionState& cur, size_t k, double z);
  // Region k's cap at z: the one built ahead (moved out) or a new one.
  SurfaceMesh TakeCap(SectionState& cur, size_t k, double z) const;
  // The body a merged-away body's caps went to, through every later merge.
  int32_t Survivor(int32_t id) const;

  double stepZ_, mutationDelta_, solidDelta_;
  SectionState previous_;
  bool previousSkipped_ = false;
  std::vector<ChangeMesh> changes_;
  std::vector<SolidBody> bodies_;
  std::set<int32_t> removed_;
  std::vector<int32_t> mergedInto_;  // per body: its survivor, or itself
};

// Sections a part [zmin, zmax] gets at `stepZ`: (zmax − zmin) / stepZ + 1
// truncated; -1 when that is not finite or above kMaxSections.
constexpr int64_t kMaxSections = 1000000;
int64_t SectionCount(double zmin, double zmax, double stepZ);

// DetectSuddenChangeCore and detectSuddenChange (entry_checks.h) run the
// tracker over the part's sections. The core writes the mutation mesh file
// (pairs of base and new part) and the super-solid file (one mesh per body)
// only when they have content, with the JSON text as the file's extras, and
// returns -100 for a step not finite and positive, non-finite deltas or more
// than kMaxSections sections. The file entry places the part through
// PlaceMesh and returns -100 also for a non-finite matrix.

}  // namespace printability
