#include "ldni/skeleton_lines.h"

#include <array>
#include <vector>

#include "core/base/logger.h"
#include "core/base/singleton.h"

namespace core {

void ConstructEdgeCurveSkeleton(::RenderMesh& target, Mesh& mesh, const CurveSkeleton& skeleton,
                                const Matrix4d& model) {
  if (mesh.GetVertexCount() == 0 || skeleton.GetEdges().empty()) {
    Singleton<Logger>::Instance().Log("RenderMesh::ConstructEdgeCurveSkeleton", "input is invalid");
    target.ConstructEdgeLines(mesh, {}, {}, model);
    return;
  }
  std::vector<int> nodeVertices;
  nodeVertices.reserve(skeleton.GetNodes().size());
  for (const CurveSkeleton::Node& n : skeleton.GetNodes()) nodeVertices.push_back(n.key);
  // An edge's state carries its alive flag in the sign bit, which is the
  // line set's "negative link" rule.
  std::vector<std::array<int, 3>> edges;
  edges.reserve(skeleton.GetEdges().size());
  for (const CurveSkeleton::Edge& e : skeleton.GetEdges()) edges.push_back({e.node0, e.node1, e.state});
  target.ConstructEdgeLines(mesh, nodeVertices, edges, model);
}

}  // namespace core
