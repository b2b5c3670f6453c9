// One check of whether a mesh is a sound solid, shared by every operation that
// promises a solid and must verify its own output before reporting success.
//
// The check works on DIRECTED half-edges: for every undirected edge {a, b} it
// counts the faces that traverse it as a->b and as b->a. A closed, 2-manifold,
// consistently oriented surface traverses every edge exactly once each way.
// Counting faces per undirected edge alone misses inside-out neighbours and
// two coincident shells, so it is not used here.
//
// Cost: O(faces) time and memory, no hashing; every pass runs in parallel.
#pragma once

#include <cstddef>

#include "core/mesh/mesh.h"

namespace core {

struct SolidCheck {
  std::size_t faceCount = 0;
  // Every coordinate of every vertex is finite and every face index refers to
  // an existing vertex.
  bool finite = true;
  // No boundary: every edge is traversed in both directions.
  bool closed = true;
  // Every edge has exactly two face sides and no face repeats a vertex.
  bool manifold = true;
  // Faces that share an edge traverse it in opposite directions.
  bool oriented = true;
  // Enclosed volume; positive when the faces point outward. 0 without faces;
  // only meaningful when the other flags hold.
  double signedVolume = 0.0;

  // Closed, 2-manifold, consistently and outward oriented, finite, non-empty.
  bool IsSolid() const { return faceCount > 0 && finite && closed && manifold && oriented && signedVolume > 0.0; }
  // The same, or no faces at all (a legitimately empty result).
  bool IsSolidOrEmpty() const { return faceCount == 0 ? finite : IsSolid(); }
};

// Checks the mesh as it stands; the mesh is not changed (no adjacency is built).
SolidCheck CheckSolid(const Mesh& mesh);

}  // namespace core
