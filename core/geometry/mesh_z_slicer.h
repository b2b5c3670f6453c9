// MeshZSlicer: cuts a mesh with a horizontal plane, keeps one side and closes
// the opening with a flat cap, so that the result is again a closed solid.
// Every crossing edge is split once; both faces on it share the split vertex.
//
// The slicer owns a work state that is reset after every cut. The projection
// mask and the cap face list are borrowed; they stay set until changed.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "core/image/image.h"
#include "core/mesh/mesh.h"

class MeshZSlicer {
 public:
  MeshZSlicer();
  ~MeshZSlicer();
  MeshZSlicer(const MeshZSlicer&) = delete;
  MeshZSlicer& operator=(const MeshZSlicer&) = delete;

  // The mask limits the cap to its set cells; every cut with cut edges reads it
  // and rewrites it (united with the filled cut outline).
  void SetProjectionMask(core::Image* mask);
  // Non-zero: input vertex i stays vertex i of the result.
  void SetKeepAllVertices(uint8_t flag);
  // Receives the indices of the cap faces of the next cuts.
  void SetCapFaceList(std::vector<int32_t>* list);

  // Keeps the part above z (keepAbove non-zero) or below it and caps the cut.
  // Vertices within 2^-30 of the coordinate magnitude of the plane are taken
  // as on it and moved onto it. True when the mesh was replaced by the kept
  // part, checked to be a closed, 2-manifold, outward solid (or empty); false
  // (logged) leaves the mesh unchanged: open input, a cap that does not close
  // the cut, or an unsound result.
  bool CutAtZ(core::Mesh& mesh, int32_t keepAbove, double z);

  void ClassifyVertices();
  void BuildKeptPart();
  int32_t SplitEdge(int32_t p, int32_t q);
  // Collects the boundary of the kept part in the plane.
  bool FindCutOutline();
  bool SewUpBase();

 private:
  struct State;
  void ResetWorkState();
  std::unique_ptr<State> state_;
};
