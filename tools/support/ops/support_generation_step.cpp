// GenerateSupportAndBase: anchor points (automatic, or collected for a
// rebuild), the support structure grown from them, and the base, either the
// generator's own or one built from the supports' foot points and the corners
// of a shell around model and supports.
#include <algorithm>
#include <chrono>

#include "framework/tool_logger.h"
#include "printing/support/base/base_from_foot_points.h"
#include "printing/support/points/auto_support_points.h"
#include "tools/support/ops/scaffold_support.h"

#include "printing/support/structure/support_generation.h"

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
  SupportGeneration generator;
  if (noBase) meshSupport->generationParams.SetBaseGeneration(false);
  generator.InitSupportGeneration(meshSupport->generationParams);
  std::vector<core::Entity*> models(modelMeshes.begin(), modelMeshes.end());
  if (!generator.GeneratePWS(models, supportMeshesOut, &anchorGroups)) {
    vx_logger::LogInfo("[Support] GenerateSupport pwf failed");
    return std::make_shared<vtx::VtxError>(-606, "[Support] GenerateSupport pwf failed");
  }
  for (const auto& mesh : supportMeshesOut)
    if (mesh) combinedMesh.Append(*mesh);

  if (!noBase) {
    const auto& bases = generator.GetBaseMeshes();
    baseMeshesOut.insert(baseMeshesOut.end(), bases.begin(), bases.end());
  } else {
    vx_logger::LogInfo("[Support] GenerateSupport model shell");
    const core::BoundingBox& box = combinedMesh.GetBoundingBox();
    if (vtx::VtxErrorPtr error =
            GenerateModelShell({box.min.x, box.min.y, box.min.z}, {box.max.x, box.max.y, box.max.z})) {
      return error;
    }
    std::vector<core::_Vector2<double>> footPoints;
    for (const auto& group : generator.GetShellPoints()) footPoints.insert(footPoints.end(), group.begin(), group.end());
    for (const auto& corner : shellCornerPoints) {
      vx_logger::Log(spdlog::level::debug, FormatString("support shell point: [%f, %f]", corner[0], corner[1]));
      footPoints.emplace_back(corner[0], corner[1]);
    }
    const auto& scaffold = *params->scaffoldParam;
    const double footRadius = std::max(scaffold.SupportWidth, params->shellsParameter->shell_thickness);
    vx_logger::LogInfo(FormatString(
        "[Support] foot point radius: %f, offsetUp: %f, offsetDown: %f, radius: %f, interval: %f", footRadius,
        scaffold.BaseBoundaryOffsetUp, scaffold.BaseBoundaryOffsetDown, scaffold.BaseSampleRadius,
        scaffold.BaseSampleInterval));
    auto base = std::make_shared<core::Mesh>();
    if (!GenerateBaseFromFootPoints(footPoints, static_cast<int32_t>(scaffold.BaseSampleType), *base, 1, footRadius,
                                    scaffold.BaseBoundaryOffsetUp, scaffold.BaseBoundaryOffsetDown,
                                    scaffold.BaseSampleRadius, scaffold.BaseSampleInterval, scaffold.BaseHeight,
                                    0.0)) {
      vx_logger::LogError("[Support] Generate base from foot points error");
      return std::make_shared<vtx::VtxError>(-607, "[Support] Generate base from foot points error");
    }
    baseMeshesOut.push_back(*base);
  }
  vx_logger::LogInfo(FormatString("[Support] anchorPointVectors [%d] baseArray [%d]",
                                  static_cast<int>(supportMeshesOut.size()), static_cast<int>(baseMeshesOut.size())));
  if (baseMeshesOut.empty()) {
    vx_logger::LogWarn("[Support] no base be generated");
  } else {
    vx_logger::LogInfo(FormatString("[Support] begin write base slm: base: [%d, point: %d]",
                                    static_cast<int>(baseMeshesOut.front().GetFaceCount()),
                                    static_cast<int>(baseMeshesOut.front().GetVertexCount())));
  }
  vx_logger::LogInfo(FormatString("[Support] Generate pwf support cost: %d ms", static_cast<int>(MillisecondsSince(t1))));
  return nullptr;
}
