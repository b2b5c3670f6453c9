// Horizontal cuts of a triangle mesh at increasing heights, one sweep for all
// of them: edges are sorted by their lower end once, and each cut looks only
// at the edges spanning its height, so a run of n cuts costs the crossings it
// produces instead of n searches of the whole mesh.
//
// Each cut gives the polylines CGAL's Polygon_mesh_slicer gives for the plane
// z = h (same points, bit for bit, and the same orientation rule: the face
// normal, the walking direction and +z form a direct basis; closed polylines
// repeat their first point). Vertices lying in the plane are polyline points,
// edges lying in it are kept where a face on either side leaves the plane; a
// vertex touching the plane alone is a polyline of one point.
// The order of the polylines and the vertex a closed one starts at are this
// slicer's own, fixed by the mesh's element order.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "tools/printability/checks/section_polygons.h"

namespace printability {

class LevelSlicer {
 public:
  using Polyline = std::vector<Epick::Point_3>;

  // The mesh must outlive the slicer and stay unchanged.
  explicit LevelSlicer(const SurfaceMesh& mesh);

  // The polylines of the cut at height z, replacing `out`'s content. Heights
  // must not decrease from one call to the next.
  void Cut(double z, std::vector<Polyline>& out);

 private:
  struct Node {
    int32_t element;  // vertex index, or edge index for a crossed edge
    bool vertex;
  };

  int32_t VertexNode(uint32_t v);
  void AddLink(int32_t a, int32_t b);
  bool Reverse(const Node& first, const Node& second, double z) const;
  Epick::Point_3 NodePoint(const Node& node, double z) const;

  const SurfaceMesh& mesh_;
  std::vector<double> vz_;           // z of each vertex slot
  std::vector<uint32_t> byLow_;      // edges by lower end z, then index
  std::vector<double> edgeLow_, edgeHigh_;
  size_t nextEdge_ = 0;              // first edge of byLow_ not yet active
  std::vector<uint32_t> active_;     // edges whose lower end is at or below the last cut
  double lastZ_;

  // Scratch of one cut, reset through the stamps.
  uint32_t stamp_ = 0;
  std::vector<uint32_t> vertexStamp_, faceStamp_;
  std::vector<int32_t> vertexNode_, faceNode_;
  std::vector<uint32_t> faceHalfedge_;
  std::vector<uint32_t> touchedFaces_;
  std::vector<Node> nodes_;
  std::vector<std::array<int32_t, 2>> links_;
};

}  // namespace printability
