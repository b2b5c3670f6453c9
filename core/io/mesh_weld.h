#pragma once
// The vertex weld: one function for every mesh that merges vertices falling
// together, with the rule for "together" named by a mode.
//
// Every mode keeps the representatives of the groups in their vertex order
// and moves them to the front; the representative of a group is its
// lowest-numbered vertex except under kQuantisedKeys (see there).

#include <cstdint>
#include <vector>

#include "core/base/vector.h"

namespace core {

class Mesh;

enum class WeldMode {
  // Bit-equal coordinates, with -0 meeting +0; a NaN coordinate meets
  // nothing. No tolerance.
  kExactPosition,
  // Coordinates that round to the same multiple of the tolerance on every
  // axis (a tolerance of zero, below zero or not finite: kExactPosition).
  kRoundedToTolerance,
  // Euclidean distance strictly below the tolerance: in vertex order, a
  // vertex joins the lowest-numbered representative before it that is that
  // close, else it represents a group itself. Not transitive: a vertex close
  // to a joined vertex but not to its representative stays apart.
  kWithinTolerance,
  // Byte-identical coordinates: -0 and +0 stay apart. A weld that no later
  // step can see, since every corner keeps its exact coordinates: it only
  // spares the steps after it the repeats of a triangle soup.
  kIdenticalBytes,
  // core::HashTable's grouping: single-precision keys quantised to about
  // four tolerances, compared only within one hash bucket, so two close
  // vertices on either side of a quantisation step can stay apart. A vertex
  // joins the latest representative of an equal key.
  kQuantisedKeys,
};

struct WeldOptions {
  WeldMode mode = WeldMode::kExactPosition;
  // Model units; ignored by kExactPosition and when scaleTied is set.
  double tolerance = 0.0;
  // The tolerance of the mesh readers instead: max(2^-23, a tenth of the
  // shortest edge longer than 2^-26), 2^-23 when there is no such edge.
  bool scaleTied = false;
  // kWithinTolerance only: when given, just the vertices with a non-zero
  // entry take part; the others stay as they are, and so do vertices with a
  // coordinate that is not finite or beyond 1e15 (without `only` these are
  // compared like all others).
  const std::vector<uint8_t>* only = nullptr;
  // The welded mesh becomes a new mesh on its own arrays: vertices, faces,
  // face normals (computed when the mesh had not one per face) and an
  // updated bounding box, nothing derived from the old faces.
  bool freshMesh = false;

  WeldOptions() = default;
  WeldOptions(WeldMode weldMode, double weldTolerance) : mode(weldMode), tolerance(weldTolerance) {}
};

// The weld of the mesh file readers: within the scale-tied tolerance, or
// (byHash) by quantised keys at that tolerance.
inline WeldOptions ReaderWeld(bool byHash) {
  WeldOptions options(byHash ? WeldMode::kQuantisedKeys : WeldMode::kWithinTolerance, 0.0);
  options.scaleTied = true;
  return options;
}

// The scale-tied tolerance for the edges of `faces` (three corners each,
// indices into `vertices`; corners out of range are skipped).
double ScaleTiedWeldTolerance(const std::vector<_Vector3<double>>& vertices, const std::vector<int32_t>& faces);

// The grouping alone: for every point -1 where it represents its group, else
// the index of its representative. `options.scaleTied` and `options.freshMesh`
// do not apply (there are no faces); an empty list gives an empty answer.
std::vector<int64_t> WeldRepresentatives(const std::vector<_Vector3<double>>& points, const WeldOptions& options);

// Welds the mesh in place: the representatives stay, every corner names its
// vertex's representative (corners out of range are left as they are), and
// faces that collapse (or were degenerate) are removed with their normals.
// `removedFaces` (when given) receives the old numbers of the removed faces,
// ascending, so that callers can remap face lists of their own. A mesh
// without vertices is left as it is. Same input, same result at any thread
// count.
void WeldVertices(Mesh& mesh, const WeldOptions& options, std::vector<int32_t>* removedFaces = nullptr);

}  // namespace core
