/*
 * Selects faces and edges through the mesh's adjacency. A face subset is turned into one mark per
 * mesh face; growth from a seed clears a mark as it takes the face, so the shared marks both
 * confine a piece to the subset and keep pieces disjoint. Creases and open edges are found by
 * plain scans that report indices. One of the component functions takes a const mesh and relies on
 * an adjacency built beforehand.
 */
#include "core/repair/face_selection.h"

#include <deque>

namespace core {
namespace {

// The mark is cleared when a face is queued, not when it leaves the queue; otherwise a face
// reached from two neighbours would enter `piece` twice. `seed` must be a valid index.
void GrowPiece(const Mesh& mesh, int seed, std::vector<char>& available, std::vector<int>& piece) {
  std::deque<int> queue{seed};
  piece.assign(1, seed);
  available[seed] = 0;
  std::vector<int> nb;
  while (!queue.empty()) {
    const int f = queue.front();
    queue.pop_front();
    mesh.GetFaceNeighbours(f, nb);
    for (int g : nb)
      if (available[g]) {
        available[g] = 0;
        queue.push_back(g);
        piece.push_back(g);
      }
  }
}

std::vector<char> SubsetMarks(const Mesh& mesh, const std::vector<int>& subset) {
  std::vector<char> available(mesh.GetFaceCount(), 0);
  // Indices outside the mesh are dropped here, and a duplicate just sets its mark again.
  for (int f : subset)
    if (f >= 0 && static_cast<std::size_t>(f) < available.size()) available[f] = 1;
  return available;
}

}  // namespace

void FaceSubsetComponents(Mesh& mesh, const std::vector<int>& subset, std::vector<std::vector<int>>& components) {
  mesh.BuildAdjacency(false, false);
  std::vector<char> available = SubsetMarks(mesh, subset);
  components.clear();
  std::vector<int> piece;
  for (int f : subset) {
    if (f < 0 || static_cast<std::size_t>(f) >= available.size() || !available[f]) continue;
    GrowPiece(mesh, f, available, piece);
    components.push_back(piece);
  }
}

void FaceSubsetComponentsByIndex(const Mesh& mesh, const std::vector<int>& subset,
                                 std::vector<std::vector<int>>& components) {
  std::vector<char> available = SubsetMarks(mesh, subset);
  components.clear();
  std::vector<int> piece;
  piece.reserve(available.size() / 2);
  for (std::size_t f = 0; f < available.size(); ++f) {
    if (!available[f]) continue;
    GrowPiece(mesh, static_cast<int>(f), available, piece);
    components.push_back(piece);
  }
}

void CollectCreaseFaces(Mesh& mesh, std::vector<int>& out, const std::vector<int>* excluded, float maxNormalDot) {
  mesh.BuildAdjacency(false, false);
  const std::size_t nf = mesh.GetFaceCount();
  std::vector<char> available(nf, 1);
  if (excluded)
    for (int f : *excluded)
      if (f >= 0 && static_cast<std::size_t>(f) < nf) available[f] = 0;
  const auto& normals = mesh.GetFaceNormals();
  // Without a normal for every face nothing is appended; `out` keeps what the caller had in it.
  if (normals.size() < nf) return;
  const double limit = static_cast<double>(maxNormalDot);
  std::vector<int> nb;
  for (std::size_t f = 0; f < nf; ++f) {
    mesh.GetFaceNeighbours(static_cast<int>(f), nb);
    for (int g : nb)
      if (normals[f].Dot(normals[g]) < limit && available[f]) out.push_back(static_cast<int>(f));
  }
}

void CollectOpenEdges(Mesh& mesh, std::vector<int>& out) {
  if (mesh.GetEdgeFaces().empty()) mesh.BuildAdjacency(false, false);
  out.clear();
  const auto& edgeFaces = mesh.GetEdgeFaces();
  for (std::size_t e = 0; e < edgeFaces.size(); ++e)
    if (edgeFaces[e].size() == 1) out.push_back(static_cast<int>(e));
}

}  // namespace core
