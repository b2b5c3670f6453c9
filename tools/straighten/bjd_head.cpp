// Posture 6 (head models): the head-model core's rotation with the part's own
// scale, the part's x and y position kept, and its lowest point set on z = 0.
#include <CGAL/Polygon_mesh_processing/bbox.h>
#include <CGAL/Polygon_mesh_processing/transform.h>
#include <CGAL/boost/graph/helpers.h>

#include <array>
#include <chrono>
#include <cmath>

#include "core/io/surface_mesh.h"
#include "framework/tool_logger.h"
#include "tools/model_ops/status.h"
#include "tools/straighten/head/head_matrix.h"
#include "tools/straighten/posture_matrix.h"
#include "tools/straighten/straighten.h"

namespace {

long long MillisecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

// The part matrix must give the three scale columns and the x and y position:
// four groups of at least 3, 3, 3 and 2 finite numbers.
bool UsablePartMatrix(const params::MatrixRows& groups) {
  if (groups.size() != 4) return false;
  const size_t needed[4] = {3, 3, 3, 2};
  for (size_t c = 0; c < 4; ++c) {
    if (groups[c].size() < needed[c]) return false;
    for (size_t i = 0; i < needed[c]; ++i)
      if (!std::isfinite(groups[c][i])) return false;
  }
  return true;
}

}  // namespace

vtx::VtxErrorPtr Straighten::BjdHead() {
  vx_logger::LogInfo("[Straighten] Ready to BjdHead");
  const auto t0 = std::chrono::steady_clock::now();
  const auto t1 = std::chrono::steady_clock::now();
  const ::params::PartInfo& part = *params->part;
  const std::string& inPath = part.inFilePath;
  const params::MatrixRows& groups = part.adaptMatrix4;
  if (!UsablePartMatrix(groups)) {
    const std::string text = "[Straighten] BjdHead needs a 4x4 part matrix";
    vx_logger::LogError(text);
    return std::make_shared<vtx::VtxError>(model_ops::kBadModelMatrix, text);
  }

  ModelConvert::VertexMatrix V;
  ModelConvert::FaceMatrix F;
  std::string extras;
  if (ModelConvert::ReadModel(inPath, V, F, extras, true, false, true) != 0 || V.rows() == 0 || F.rows() == 0) {
    const std::string text = FormatString("[straighten] %s read file to matrix mesh failed", inPath.c_str());
    vx_logger::LogError(text);
    return std::make_shared<vtx::VtxError>(model_ops::kStreamError, text);
  }
  ModelConvert::SurfaceMesh head;
  if (ModelConvert::CheckModel(V, F, head) != 0 || !CGAL::is_triangle_mesh(head)) {
    const std::string text = FormatString("[straighten] %s read file to cgal mesh failed", inPath.c_str());
    vx_logger::LogError(text);
    return std::make_shared<vtx::VtxError>(model_ops::kStreamError, text);
  }
  ModelConvert::SurfaceMesh placed = head;
  vx_logger::Logf(spdlog::level::info, "[Straighten] BjdHead read file time: {}ms", MillisecondsSince(t0));

  std::string segmentPath;
  if (params->bParseSegment) {
    vx_logger::LogInfo("[Straighten] Model Bjd need parse segment");
    segmentPath = inPath;
  } else {
    vx_logger::LogInfo("[Straighten] Model Bjd no parse segment");
  }

  double scale[3];
  for (size_t c = 0; c < 3; ++c)
    scale[c] = std::sqrt(groups[c][0] * groups[c][0] + groups[c][1] * groups[c][1] + groups[c][2] * groups[c][2]);
  vx_logger::Logf(spdlog::level::info, "[Straighten] Model scale: [{}, {}, {}]", scale[0], scale[1], scale[2]);

  // B row by row: element 4i + j is row i, column j.
  std::array<double, 16> B{};
  const auto t2 = std::chrono::steady_clock::now();
  const straighten_head::HeadError code = straighten_head::getBjdHeadMatrix(&head, B, segmentPath, noSupportFaceJson);
  if (code != straighten_head::HeadError::kOk) {
    const std::string text = FormatString("[Straighten] BjdHead failed with code: %d", static_cast<int>(code));
    vx_logger::LogError(text);
    return std::make_shared<vtx::VtxError>(straighten_head::ToStatus(code), text);
  }
  vx_logger::Logf(spdlog::level::info, "[Straighten] BjdHead alg time: {}ms", MillisecondsSince(t2));
  vx_logger::Logf(spdlog::level::info, "[Straighten] BjdHead total time: {}ms", MillisecondsSince(t1));
  vx_logger::LogInfo("[Straighten] BjdHead success");

  straighten_pose::PoseMatrix scaleMatrix{};
  scaleMatrix[0] = scale[0];
  scaleMatrix[5] = scale[1];
  scaleMatrix[10] = scale[2];
  scaleMatrix[15] = 1;
  vx_logger::Logf(spdlog::level::info, "[Straignten] Scale matrix: {}", Matrix4ToJson(scaleMatrix).dump());
  vx_logger::Logf(spdlog::level::info, "[Straignten] bjd output matrix: {}", Matrix4ToJson(B).dump());
  // T: B after a scaling by the part's column lengths, row by row.
  params::MatrixRows T(4, std::vector<double>(4));
  for (size_t i = 0; i < 4; ++i) {
    for (size_t j = 0; j < 3; ++j) T[i][j] = B[4 * i + j] * scale[j];
    T[i][3] = B[4 * i + 3];
  }
  vx_logger::Logf(spdlog::level::info, "[Straignten] trans matrix matrix: {}", MatrixRowsToJson(T).dump());

  namespace PMP = CGAL::Polygon_mesh_processing;
  PMP::transform(CGAL::Aff_transformation_3<CGAL::Epick>(T[0][0], T[0][1], T[0][2], T[0][3], T[1][0], T[1][1],
                                                          T[1][2], T[1][3], T[2][0], T[2][1], T[2][2], T[2][3]),
                 placed);
  const CGAL::Bbox_3 box = PMP::bbox(placed);
  vx_logger::Logf(spdlog::level::info, "[Straighten] Bjd trans mesh: zmax: {}, zmin: {}", box.zmax(), box.zmin());

  // Column c of T for the first three groups; the part's x and y position and
  // the height that sets the lowest point on z = 0 for the last.
  params::MatrixRows M(4, std::vector<double>(4));
  for (size_t c = 0; c < 3; ++c)
    for (size_t i = 0; i < 4; ++i) M[c][i] = T[i][c];
  M[3] = {groups[3][0], groups[3][1], T[2][3] - box.zmin(), T[3][3]};
  resultMatrix = MatrixRowsToJson(M);
  return nullptr;
}
