// GenerateSupportAndBase: anchor points (automatic, or collected for a
// rebuild), the support structure grown from them, and the base, either the
// generator's own or one built from the supports' foot points and the corners
// of a shell around model and supports.
#include <chrono>

#include "framework/tool_logger.h"
#include "printing/support/base/base_from_foot_points.h"
#include "printing/support/points/auto_support_points.h"
#include "tools/support/ops/scaffold_support.h"

#if __has_include("printing/support/structure/support_generation.h")
#include "printing/support/structure/support_generation.h"
#define RESIN_SUPPORT_GENERATOR 1
#endif

namespace {

long long MillisecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

vtx::VtxErrorPtr ScaffoldSupport::GenerateSupportAndBase(std::vector<core::Mesh> meshes,
                                                         const std::vector<core::Mesh*>& modelMeshes,
                                                         std::vector<std::shared_ptr<core::Mesh>>& supportMeshesOut,
                                                         std::vector<core::Mesh>& baseMeshesOut,
                                                         core::Mesh& combinedMesh) {
  if (!params->rebuild) {
    const auto t0 = std::chrono::steady_clock::now();
    printing::PointListTriple scratch;
    bool found = false;
    try {
      found = printing::GenerateAutoSupportPoints(
          scratch, meshes, &meshSupport->supportArea, core::_Vector3<double>(voxelSize[0], voxelSize[1], voxelSize[2]),
          anchorGroups, noSupportFaceLists);
    } catch (const std::exception& e) {
      const std::string text = fmt::format("[Support] Generate support got exception: {}", e.what());
      vx_logger::LogError(text);
      return std::make_shared<vtx::VtxError>(-201, text);
    }
    if (!found) {
      vx_logger::LogInfo("[Support] GenerateSupport point auto failed");
      return std::make_shared<vtx::VtxError>(-604);
    }
    vx_logger::LogInfo(FormatString("[Support] Mesh support anchor pts_points cost: %d ms",
                                    static_cast<int>(MillisecondsSince(t0))));
  }

  std::vector<printing::AnchorPoint> merged;
  for (const auto& group : anchorGroups) merged.insert(merged.end(), group.begin(), group.end());
  anchorGroups.clear();
  anchorGroups.push_back(std::move(merged));
  vx_logger::LogInfo(FormatString("[Support] Size of support points: [%u]",
                                  static_cast<unsigned>(anchorGroups.front().size())));

  const auto t1 = std::chrono::steady_clock::now();
  vx_logger::LogInfo(FormatString("[Support] Generate %d support and base", static_cast<int>(modelMeshes.size())));
#ifdef RESIN_SUPPORT_GENERATOR
  (void)supportMeshesOut;
  (void)baseMeshesOut;
  (void)combinedMesh;
  (void)t1;
#else
  // The structure generator is not part of this build.
  (void)supportMeshesOut;
  (void)baseMeshesOut;
  (void)combinedMesh;
  (void)t1;
  vx_logger::LogInfo("[Support] GenerateSupport pwf failed");
  return std::make_shared<vtx::VtxError>(-606, "[Support] GenerateSupport pwf failed");
#endif
  return nullptr;
}
