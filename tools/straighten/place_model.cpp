// Factor placement: the pose search's rotation, then the part set down so that
// its lowest point lies at z = 0.
#include <algorithm>
#include <cfloat>

#include <CGAL/boost/graph/helpers.h>

#include "core/io/surface_mesh.h"
#include "framework/file_utils.h"
#include "framework/tool_logger.h"
#include "tools/model_ops/mesh/mesh_solid_check.h"
#include "tools/model_ops/files/model_file_reader.h"
#include "tools/model_ops/status.h"
#include "tools/straighten/posture_matrix.h"
#include "tools/straighten/straighten.h"

namespace {

// Hull files may be written centred on the mesh's box (as `convert` writes
// them) or in the mesh's own coordinates. A convex hull has the box of its
// mesh, so the box centres tell the frames apart; the hull is moved into the
// mesh's frame. False when the boxes differ in size: the hull belongs to
// another mesh.
bool MoveHullIntoMeshFrame(const ModelConvert::VertexMatrix& V, ModelConvert::VertexMatrix& HV) {
  const Eigen::RowVector3d meshLow = V.colwise().minCoeff(), meshHigh = V.colwise().maxCoeff();
  const Eigen::RowVector3d hullLow = HV.colwise().minCoeff(), hullHigh = HV.colwise().maxCoeff();
  const Eigen::RowVector3d meshSize = meshHigh - meshLow, hullSize = hullHigh - hullLow;
  // Files quantise positions; a thousandth of the part's size is far above
  // that and far below any other part's difference in shape.
  const double tolerance = 1e-3 * meshSize.maxCoeff();
  if (!HV.allFinite() || !((meshSize - hullSize).cwiseAbs().maxCoeff() <= tolerance)) return false;
  const Eigen::RowVector3d shift = (meshLow + meshHigh - hullLow - hullHigh) / 2.0;
  HV.rowwise() += shift;
  return true;
}

}  // namespace

vtx::VtxErrorPtr Straighten::PlaceModel() {
  const ::params::PartInfo& part = *params->part;
  const std::string& inPath = part.inFilePath;

  straighten_pose::PoseMatrix start = straighten_pose::IdentityPose();
  straighten_pose::PoseMatrix result = straighten_pose::IdentityPose();
  if (part.adaptMatrix4.empty()) {
    vx_logger::LogWarn("[Straighten] Input matrix empty, use default position");
  } else if (!straighten_pose::PoseFromGroups(part.adaptMatrix4, start)) {
    const std::string text = "[Straighten] Input matrix is larger than 4x4";
    vx_logger::LogError(text);
    return std::make_shared<vtx::VtxError>(model_ops::kBadModelMatrix, text);
  }

  const std::string hullPath = straighten_pose::PartHullPath(inPath);

  ModelConvert::VertexMatrix V, HV;
  ModelConvert::FaceMatrix F, HF;
  std::string extras;
  if (ModelConvert::ReadModel(inPath, V, F, extras, true, false, true) != 0 || V.rows() == 0 || F.rows() == 0) {
    const std::string text = FormatString("[straighten] %s read file to matrix mesh failed", inPath.c_str());
    vx_logger::LogError(text);
    return std::make_shared<vtx::VtxError>(model_ops::kStreamError, text);
  }
  ModelConvert::SurfaceMesh mesh;
  if (ModelConvert::CheckModel(V, F, mesh) != 0 || !CGAL::is_triangle_mesh(mesh)) {
    const std::string text = FormatString("[straighten] %s read file to cgal mesh failed", inPath.c_str());
    vx_logger::LogError(text);
    return std::make_shared<vtx::VtxError>(model_ops::kStreamError, text);
  }

  // The support factors read the faces' normals as pointing out of the part:
  // an open or inside-out surface would be posed on flipped normals.
  if (!model_ops::IsSolidMesh(V, F)) {
    const std::string text = "[straighten] input is not a closed, consistently oriented solid";
    vx_logger::LogError(text);
    return std::make_shared<vtx::VtxError>(model_ops::kBadModel, text);
  }

  if (!FileExists(hullPath)) {
    vx_logger::Logf(spdlog::level::warn, "[Straight] Model hull file [{}] not exists", hullPath);
  } else if (model_ops::ReadModelFile(hullPath, HV, HF, true, false) != 0 || HV.rows() == 0 || HF.rows() == 0) {
    vx_logger::Logf(spdlog::level::warn, "[straighten] {} read hull file to matrix mesh failed", hullPath);
  } else if (!MoveHullIntoMeshFrame(V, HV)) {
    vx_logger::Logf(spdlog::level::warn, "[straighten] {} is not the hull of the mesh, computing it", hullPath);
    HV.resize(0, 3);
    HF.resize(0, 3);
  }

  if (vtx::VtxErrorPtr error = multiFactor->MultiFactorPlace(V, F, HV, HF, start, result)) {
    vx_logger::LogError("[Straighten] place model error");
    return error;
  }
  vx_logger::Logf(spdlog::level::info, "[Straighten] placed matrix: {}", Matrix4ToJson(result).dump());

  // Heights of the mesh's vertices under the result's affine map.
  double zMin = DBL_MAX, zMax = -DBL_MAX;
  for (const auto v : mesh.vertices()) {
    const auto& p = mesh.point(v);
    const double z = result[2] * p.x() + result[6] * p.y() + result[10] * p.z() + result[14];
    zMin = std::min(zMin, z);
    zMax = std::max(zMax, z);
  }
  vx_logger::Logf(spdlog::level::info, "[Straighten] place trans mesh: zmax: {}, zmin: {}", zMax, zMin);
  result[14] -= zMin;
  resultMatrix = Matrix4ToJson(result);
  return nullptr;
}
