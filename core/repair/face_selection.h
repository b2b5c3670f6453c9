// Small selections over the faces and edges of a mesh.
#pragma once

#include <vector>

#include "core/mesh/mesh.h"

namespace core {

// Edge-connected pieces of a face subset, each in breadth-first order from its
// seed; seeds follow the subset's order. Builds the adjacency when missing.
void FaceSubsetComponents(Mesh& mesh, const std::vector<int>& subset, std::vector<std::vector<int>>& components);
// The same with seeds in ascending face index; the adjacency must exist.
void FaceSubsetComponentsByIndex(const Mesh& mesh, const std::vector<int>& subset,
                                 std::vector<std::vector<int>>& components);
// Appends every face (once per such neighbour) that has an edge neighbour with
// normal dot product below maxNormalDot, unless the face is excluded.
void CollectCreaseFaces(Mesh& mesh, std::vector<int>& out, const std::vector<int>* excluded, float maxNormalDot);
// Edges with exactly one face, ascending.
void CollectOpenEdges(Mesh& mesh, std::vector<int>& out);

}  // namespace core

// The system calls these by their bare names.
using core::FaceSubsetComponents;
using core::FaceSubsetComponentsByIndex;
using core::CollectCreaseFaces;
using core::CollectOpenEdges;
