// The repair pipeline: stitching, shell analysis, hole filling, outward
// shells, removal of noise and small shells, union of intersecting shells and
// inward cavities, on one mesh in place.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/io/surface_mesh.h"
#include "tools/model_ops/status.h"

namespace model_ops {

using SurfaceMesh = ModelConvert::SurfaceMesh;

// How a repair ends.
enum class RepairError : int {
  kOk = 0,
  kUnusableMesh,              // empty, not triangles, or the shell analysis failed
  kHolesLeft,                 // with fixHoles: holes left open
  kNotSound,                  // the result is not a sound surface, or no mesh is left
  kWriteFailed,               // the repaired model could not be written
  kUnionFailed,               // the union of crossing shells failed
  kAnalysisAfterUnionFailed,  // the shell analysis after the union failed
};

struct RepairTask {
  std::string inputPath;   // read when `mesh` is null
  std::string outputPath;  // empty: nothing written, the mesh is compacted
  SurfaceMesh* mesh = nullptr;  // not owned; repaired in place
  // Per face of `mesh`, 1 where its reader already turned the face; such a
  // face turned back by the repair is no reversal. Not owned; may be null.
  const std::vector<char>* readerReversed = nullptr;
  // Per face of `mesh`, 1 where the file held the face in both windings:
  // whichever way it ends, it is no reversal. Not owned; may be null.
  const std::vector<char>* readerGivenBothWays = nullptr;
  bool reorientNormal = false;
  bool removeNoiseShells = false;
  bool removeIntersectShells = false;
  bool removeSmallShells = false;
  bool fixHoles = false;
  // Called (at most once) when the repair is about to remove or unite
  // shells, after which the points it ends with, or the mesh a caller goes on
  // to measure, are not the ones given: work a caller started on the given
  // points can stop. May be empty.
  std::function<void()> beforeShellsChange;
  // Whether a failure gives `mesh` back as it was given; a caller that drops
  // the mesh on failure spares the repair its copy.
  bool restoreOnFailure = true;
};

struct RepairResult {
  // With reorientNormal: faces of the input whose orientation ends up
  // reversed (loader reversals included), counted only in shells that are
  // kept; cavities that were already inward are not counted.
  uint32_t reorientNormalNum = 0;
  uint32_t removeNoiseShellsNum = 0;        // noise shells deleted in the first cleanup
  uint32_t removedInstersectShellsNum = 0;  // crossing shells whose union changed them
  uint32_t removeSmallShellsNum = 0;        // small shells deleted in the first cleanup
  uint32_t fixHolesNum = 0;                 // with fixHoles: holes filled
  bool written = false;
  std::string cause;  // with a failure status: why, in words for the tool log (may be empty)
  RepairError status = RepairError::kOk;
};

// Shells are always oriented by their nesting (outer shells outward,
// cavities inward); reorientNormal only asks for the count. Holes are filled
// before the union, so that an open shell crossed by a closed one is united
// closed. On any status but kOk and kWriteFailed the mesh is handed back as it
// came and the counts are 0.
RepairResult RepairModel(RepairTask& task);

// The error-table code of a repair's end (kOk for kOk).
Status RepairStatusCode(RepairError status);

}  // namespace model_ops
