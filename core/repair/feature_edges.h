// Crease (feature) edges of a mesh and chaining of edge lists into vertex
// chains. All three operations work on the mesh's own adjacency and face
// normals (built when missing) and keep no state between calls.
#pragma once

#include <vector>

#include "core/mesh/mesh.h"

namespace core {

// Crease edges bounding flat or smooth regions. Candidates have
// |N1.N2| < strongDot; a connected group of candidates is accepted when its
// longest straight run (edges within collinearTolerance of 1 - |cos| of the
// run's first edge) is longer than minRunLength. When weakDot > strongDot the
// accepted groups are extended over touching edges with |N1.N2| < weakDot and
// one-edge gaps between open chain ends are closed. The dental values are
// 0.2, 0.01, 0.4 and 0.9.
void DetectFeatureEdges(Mesh& mesh, std::vector<int>& edges, double minRunLength, double collinearTolerance,
                        double strongDot, double weakDot);

// Chains an unordered edge list into vertex chains (closed loops repeat their
// first vertex). Mode 0: chains between junctions (more than two listed edges)
// and ends, then the remaining loops. Mode 1: loops leaving and re-entering a
// junction first (a border touching itself comes out as separate loops), then
// chains of the remaining edges.
void BuildEdgeChains(Mesh& mesh, const std::vector<int>& edges, std::vector<std::vector<int>>& chains, int mode);

// Connected groups of sharp edges (|N1.N2| < maxDot) whose total length
// exceeds minTotalLength (every sharp edge when that is below 2^-52).
void DetectSharpEdgeGroups(Mesh& mesh, std::vector<int>& edges, double maxDot, double minTotalLength);

}  // namespace core

// The system calls these by their bare names.
using core::DetectFeatureEdges;
using core::BuildEdgeChains;
using core::DetectSharpEdgeGroups;
