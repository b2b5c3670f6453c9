// Per-group slicing tables: which faces can meet which layer plane, and the
// edge ids of every face, so that the cut points of neighbouring faces on one
// plane share a key and can be linked into contours.
#pragma once
#include <cstdint>
#include <vector>

namespace printing {

struct TriangleList {
  // One list of face indices per layer, increasing face order.
  std::vector<std::vector<int>> layerFaces;
  // Undirected edges: lower corner in the low 32 bits, upper corner in the
  // high 32 bits (vertex indices of the group's merged mesh; lower/upper by
  // single-precision z, ties to the smaller index).
  std::vector<uint64_t> edges;
  // Three edge ids per face: (lowest, middle), (middle, highest), (lowest, highest).
  std::vector<int> faceEdges;

  void Release() {
    std::vector<std::vector<int>>().swap(layerFaces);
    std::vector<uint64_t>().swap(edges);
    std::vector<int>().swap(faceEdges);
  }
  static int32_t Lower(uint64_t e) { return static_cast<int32_t>(e & 0xffffffffu); }
  static int32_t Upper(uint64_t e) { return static_cast<int32_t>(e >> 32); }
};

// Neighbour lists of one vertex while a part's faces are registered.
struct VertexAdjacency {
  std::vector<int> edgeIds;
  std::vector<int> neighbours;  // local ids (vertex id - part vertex offset), parallel to edgeIds
};

// Registers edge (a, b) as the next edge slot of `face`: an edge already known
// from a's neighbour list keeps its id, a new one is appended to `edges` as
// (b << 32) | a. Vertex ids are global; adjacency is indexed by id - offset.
void RegisterFaceEdge(int a, int b, std::vector<uint64_t>& edges, std::vector<int>& faceEdges,
                      std::vector<uint8_t>& fillCounters, std::vector<VertexAdjacency>& adjacency,
                      int face, int vertexOffset);

// Snaps a onto the grid of step c (in units of e) offset by d: (round(a/(e*c))*c + d)*e.
float SnapToGrid(float a, float e, float c, float d);

}  // namespace printing
