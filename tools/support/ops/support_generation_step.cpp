// GenerateSupportAndBase: anchor points (automatic, or collected for a
// rebuild), the support structure grown from them, and the base, either the
// generator's own or one built from the supports' foot points and the corners
// of a shell around model and supports.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <set>

#include "core/base/core_settings.h"
#include "core/base/parallel.h"
#include "framework/tool_logger.h"
#include "printing/support/base/base_from_foot_points.h"
#include "printing/support/points/auto_support_points.h"
#include "tools/model_ops/status.h"
#include "tools/support/ops/scaffold_support.h"

#include "printing/support/structure/support_generation.h"

namespace {

// Beyond the platform's border by more than this (mm) a piece cannot print;
// the slack covers the quantisation of the written file.
constexpr double kPlatformEdgeTolerance = 1e-3;

// The top-view corners of the meshes' bounding boxes (none for empty meshes).
std::vector<std::array<double, 2>> BoxCorners(const std::vector<const core::Mesh*>& meshes) {
  std::vector<std::array<double, 2>> corners;
  for (const core::Mesh* mesh : meshes) {
    if (!mesh || mesh->GetFaceCount() == 0) continue;
    const core::BoundingBox& b = mesh->GetBoundingBox();
    corners.push_back({b.min.x, b.min.y});
    corners.push_back({b.max.x, b.max.y});
  }
  return corners;
}

}  // namespace

vtx::VtxErrorPtr ScaffoldSupport::CheckOnPlatform(const std::vector<std::array<double, 2>>& points,
                                                  const char* what) const {
  if (points.empty()) return nullptr;
  double lo[2] = {points[0][0], points[0][1]}, hi[2] = {lo[0], lo[1]};
  for (const auto& p : points)
    for (int a = 0; a < 2; ++a) {
      lo[a] = std::min(lo[a], p[a]);
      hi[a] = std::max(hi[a], p[a]);
    }
  const double X = params->platformSize[0], Y = params->platformSize[1];
  const double t = kPlatformEdgeTolerance;
  if (lo[0] >= -t && lo[1] >= -t && hi[0] <= X + t && hi[1] <= Y + t) return nullptr;
  // How far they reach beyond the parts' box on a side that crosses the
  // border. Where the pillars fall depends on where the part lies on the path
  // grid, so one more grid cell gives a distance at which they stay on.
  const double reachBeyond[4] = {partsTopView[0] - lo[0], partsTopView[1] - lo[1], hi[0] - partsTopView[2],
                                 hi[1] - partsTopView[3]};
  const bool crosses[4] = {lo[0] < -t, lo[1] < -t, hi[0] > X + t, hi[1] > Y + t};
  double reach = 0;
  for (int side = 0; side < 4; ++side)
    if (crosses[side]) reach = std::max(reach, reachBeyond[side]);
  const double cell = params->scaffoldParam->PWFResolutionXY;
  const double distance = std::ceil((reach + cell) * 10.0) / 10.0;
  const std::string text = FormatString(
      "[Support] the %s would stand outside the platform: x from %.3f to %.3f, y from %.3f to %.3f, the "
      "platform spans 0 to %g by 0 to %g; they reach %.2f mm beyond the part's box: place the part with its box "
      "at least %.1f mm from that border (%.2f mm and one path grid cell, scaffoldPWFResolutionXY %g)",
      what, lo[0], hi[0], lo[1], hi[1], X, Y, reach, distance, reach, cell);
  vx_logger::LogError(text);
  return std::make_shared<vtx::VtxError>(model_ops::kSupportFailed, text);
}

vtx::VtxErrorPtr ScaffoldSupport::GenerateSupportAndBase(std::vector<core::Mesh> meshes,
                                                         const std::vector<core::Mesh*>& modelMeshes,
                                                         std::vector<std::shared_ptr<core::Mesh>>& supportMeshesOut,
                                                         std::vector<core::Mesh>& baseMeshesOut,
                                                         core::Mesh& combinedMesh) {
  const SupportGeneration::V3 voxelSize(meshSupport->generationParams.GetLdniVoxelSizeX(),
                                        meshSupport->generationParams.GetLdniVoxelSizeY(),
                                        meshSupport->generationParams.GetLdniVoxelSizeZ());
  std::vector<SupportGeneration::VoxelModel> voxelModels(modelMeshes.size());
  bool voxelModelsMade = false;
  if (!params->rebuild) {
    const auto t0 = std::chrono::steady_clock::now();
    // The point stage's weld is the run's peak on large parts, and the
    // structure's copy of the parts waits through it: its face normals are
    // recomputed (the same values) when the structure needs them.
    std::vector<core::Mesh::Vector3>().swap(combinedMesh.GetFaceNormals());
    bool normalsBackAhead = false;
    struct NormalsBack {
      core::Mesh& mesh;
      const bool& done;
      ~NormalsBack() {
        if (!done) mesh.ComputeFaceNormals(true, false);
      }
    } normalsBack{combinedMesh, normalsBackAhead};
    // The structure voxelises the placed parts, which the point stage never
    // reads (it works on its welded copies): on the CPU that is done by a task
    // beside the point stage, from the parts as the structure would find them.
    // A GPU context belongs to this thread, so the GPU form waits its turn.
    // With few threads the point stage keeps them all busy and the task only
    // slows it down.
    const int threads = core::ThreadCount();
    const bool ahead = !core::IsGpuEnabled() && threads >= 8 && std::isfinite(voxelSize.x) &&
                       std::isfinite(voxelSize.y) && std::isfinite(voxelSize.z) && voxelSize.x > 0 &&
                       voxelSize.y > 0 && voxelSize.z > 0 &&
                       std::all_of(modelMeshes.begin(), modelMeshes.end(), [](const core::Mesh* m) { return m; });
    // Waits on every way out, before the normals are put back.
    core::TaskGroup voxelTask;
    if (ahead) {
      voxelTask.Run([&] {
        try {
          combinedMesh.ComputeFaceNormals(true, false);
          normalsBackAhead = true;
          for (std::size_t i = 0; i < modelMeshes.size(); ++i)
            voxelModels[i] = SupportGeneration::MakeVoxelModel(*modelMeshes[i], voxelSize);
          voxelModelsMade = true;
        } catch (...) {
          // The structure voxelises the parts itself, as without the task.
        }
      });
    }
    printing::PointListTriple scratch;
    bool found = false;
    try {
      found = printing::GenerateAutoSupportPoints(
          scratch, meshes, &meshSupport->supportArea, core::_Vector3<double>(voxelSize[0], voxelSize[1], voxelSize[2]),
          anchorGroups, noSupportFaceLists);
    } catch (const std::exception& e) {
      const std::string text = fmt::format("[Support] Generate support got exception: {}", e.what());
      vx_logger::LogError(text);
      return std::make_shared<vtx::VtxError>(model_ops::kGotException, text);
    }
    if (!found) {
      vx_logger::LogInfo("[Support] GenerateSupport point auto failed");
      return std::make_shared<vtx::VtxError>(model_ops::kScaffoldSupportFailed);
    }
    voxelTask.Wait();
    vx_logger::LogInfo(FormatString("[Support] Mesh support anchor pts_points cost: %d ms",
                                    static_cast<int>(MillisecondsSince(t0))));
  }

  // The welded copies served the point stage only; the structure works on
  // the placed parts.
  std::vector<core::Mesh>().swap(meshes);
  // Nor is the point stage's column grid read again.
  meshSupport->supportArea.GetColumnGrid() = core::VoxelGrayShell();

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
  // The lists are split below into supported and unsupported anchors, which
  // needs them whole (only sorted) after the generation; the request's
  // scaffoldSupportRemoveDeletedPoint is applied when the anchor file is
  // written.
  meshSupport->generationParams.SetSupportRemoveDeletedPoint(false);
  generator.InitSupportGeneration(meshSupport->generationParams);
  if (voxelModelsMade) generator.UseVoxelModels(std::move(voxelModels));
  std::vector<core::Entity*> models(modelMeshes.begin(), modelMeshes.end());
  if (!generator.GeneratePWS(models, supportMeshesOut, &anchorGroups)) {
    vx_logger::LogInfo("[Support] GenerateSupport pwf failed");
    return std::make_shared<vtx::VtxError>(model_ops::kScaffoldPointsFailed, "[Support] GenerateSupport pwf failed");
  }
  if (vtx::VtxErrorPtr error = SeparateUnsupportedAnchors(generator.GetFailedAnchors(), generator.GetSkippedAnchors(),
                                                          generator.GetUnsupportedReasons())) {
    return error;
  }
  {
    std::vector<const core::Mesh*> supports;
    for (const auto& mesh : supportMeshesOut) supports.push_back(mesh.get());
    if (vtx::VtxErrorPtr error = CheckOnPlatform(BoxCorners(supports), "supports")) return error;
  }
  if (!noBase) {
    if (generator.BaseFailed()) {
      vx_logger::LogError("[Support] Generate base error");
      return std::make_shared<vtx::VtxError>(model_ops::kScaffoldBaseFailed, "[Support] Generate base error");
    }
    const auto& bases = generator.GetBaseMeshes();
    baseMeshesOut.insert(baseMeshesOut.end(), bases.begin(), bases.end());
  } else {
    vx_logger::LogInfo("[Support] GenerateSupport model shell");
    // The supports join the parts' mesh below; the base keeps clear of the
    // parts alone, and only of their faces that come down near its height
    // (1 mm above its top: more than its clearance from the parts).
    const double nearBase = params->scaffoldParam->BaseHeight + 1.0;
    std::vector<core::Mesh> partBottoms;
    for (const core::Mesh* model : modelMeshes) {
      core::Mesh& bottom = partBottoms.emplace_back();
      if (!model) continue;
      const auto& v = model->GetVertices();
      const auto& f = model->GetFaces();
      for (std::size_t i = 0; i + 2 < f.size(); i += 3) {
        if (std::min({v[f[i]].z, v[f[i + 1]].z, v[f[i + 2]].z}) > nearBase) continue;
        const int32_t first = static_cast<int32_t>(bottom.GetVertexCount());
        for (int k = 0; k < 3; ++k) bottom.AddVertex(v[f[i + k]]);
        bottom.AddFace(first, first + 1, first + 2);
      }
    }
    std::vector<const core::Mesh*> parts;
    for (const core::Mesh& bottom : partBottoms) parts.push_back(&bottom);
    for (const auto& mesh : supportMeshesOut)
      if (mesh) combinedMesh.Append(*mesh);
    const core::BoundingBox& box = combinedMesh.GetBoundingBox();
    if (vtx::VtxErrorPtr error =
            GenerateModelShell({box.min.x, box.min.y, box.min.z}, {box.max.x, box.max.y, box.max.z})) {
      return error;
    }
    if (vtx::VtxErrorPtr error = CheckOnPlatform(shellCornerPoints, "shell")) return error;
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
                                    0.0, params->platformSize[0], params->platformSize[1],
                                    parts)) {
      vx_logger::LogError("[Support] Generate base from foot points error");
      return std::make_shared<vtx::VtxError>(model_ops::kScaffoldBaseFailed,
                                             "[Support] Generate base from foot points error");
    }
    baseMeshesOut.push_back(*base);
  }
  {
    std::vector<const core::Mesh*> bases;
    for (const auto& mesh : baseMeshesOut) bases.push_back(&mesh);
    if (vtx::VtxErrorPtr error = CheckOnPlatform(BoxCorners(bases), "base")) return error;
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

vtx::VtxErrorPtr ScaffoldSupport::SeparateUnsupportedAnchors(
    const std::vector<std::set<int32_t>>& failed, const std::vector<std::set<int32_t>>& skipped,
    const std::vector<std::map<int32_t, std::string>>& reasons) {
  failedAnchorPoints.clear();
  std::size_t total = 0;
  std::map<std::string, std::size_t> byReason;
  for (std::size_t g = 0; g < anchorGroups.size(); ++g) {
    auto& group = anchorGroups[g];
    total += group.size();
    std::vector<printing::AnchorPoint> supported;
    for (std::size_t a = 0; a < group.size(); ++a) {
      const int32_t index = static_cast<int32_t>(a);
      const bool unsupported = (g < failed.size() && failed[g].count(index)) || (g < skipped.size() && skipped[g].count(index));
      if (!unsupported) {
        supported.push_back(group[a]);
        continue;
      }
      std::string reason = "no support could be built";
      if (g < reasons.size()) {
        if (const auto it = reasons[g].find(index); it != reasons[g].end()) reason = it->second;
      }
      ++byReason[reason];
      failedAnchorPoints.emplace_back(group[a], reason);
    }
    group.swap(supported);
  }
  if (failedAnchorPoints.empty()) return nullptr;
  std::string text = FormatString("[Support] %u of %u anchor points got no support:",
                                  static_cast<unsigned>(failedAnchorPoints.size()), static_cast<unsigned>(total));
  for (const auto& [reason, count] : byReason) text += FormatString(" %u %s;", static_cast<unsigned>(count), reason.c_str());
  const double share = params->scaffoldParam->MaxFailedAnchorShare;
  if (static_cast<double>(failedAnchorPoints.size()) > share * static_cast<double>(total)) {
    text += FormatString(" more than the allowed share %g (scaffoldMaxFailedAnchorShare)", share);
    vx_logger::LogError(text);
    return std::make_shared<vtx::VtxError>(model_ops::kScaffoldPointsFailed, text);
  }
  vx_logger::LogWarn(text);
  return nullptr;
}
