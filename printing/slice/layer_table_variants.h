// Alternative ways to build plane heights and face-to-layer buckets, kept
// beside the run's own layer table (which the slicing run uses instead).
// Heights and thicknesses in mm, single precision as in the layer table.
#pragma once
#include <cstdint>
#include <map>
#include <vector>

namespace core {
class Mesh;
}

namespace printing {

// Planes at k * t (k = 1, 2, ...) while at most the highest z.
std::vector<float> BuildLayerHeightsFromThickness(float t, float highest);
// Planes k * t + o above the lowest z and below the highest, with
// o = (round((lowest - t) / (2u)) * 2 + 1) * u.
std::vector<float> BuildLayerHeightsOffset(float t, float lowest, float highest, double u);
// Every vertex z onto the grid of 2u; highest becomes the largest snapped z
// (starting from its value), lowest becomes 0.
void SnapVertexHeights(core::Mesh& mesh, double u, float& highest, float& lowest);

// Edge registration through one ordered map per vertex (no vertex offset);
// the id is appended to the face's own list.
void RegisterFaceEdgeMapped(int a, int b, std::vector<uint64_t>& edges, std::vector<std::vector<int>>& faceEdges,
                            std::vector<std::map<int, int>>& vertexEdges, int face);

// Faces into per-layer lists (planes.size() + 1 lists) by their z range, with
// edges registered lowest-middle, middle-highest, lowest-highest.
void BucketFacesByLayer(const std::vector<float>& planes, float t, const core::Mesh& mesh,
                        std::vector<std::vector<int>>& layerFaces, std::vector<uint64_t>& edges,
                        std::vector<std::vector<int>>& faceEdges);
// As BucketFacesByLayer with one list per plane and one layer of margin,
// moving unflagged vertices within 4e-4 of a plane just off it first.
void BucketFacesByLayerNudged(const std::vector<float>& planes, float t, core::Mesh& mesh,
                              std::vector<std::vector<int>>& layerFaces, std::vector<uint64_t>& edges,
                              std::vector<std::vector<int>>& faceEdges);

}  // namespace printing
