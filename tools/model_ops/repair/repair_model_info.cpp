/*
 * Moves a copy of the repaired mesh so that its box centre falls on the centre the box had before
 * the repair, then writes and measures that copy. The caller gives either the old centre or the
 * unrepaired mesh, which BoxCentre reduces to that centre before the same code runs. Writing and
 * measuring run side by side on the moved copy, and their two results are folded into one status
 * at the end.
 */
#include "tools/model_ops/repair/repair_model_info.h"

#include <CGAL/Aff_transformation_3.h>
#include <CGAL/Polygon_mesh_processing/bbox.h>
#include <CGAL/Polygon_mesh_processing/transform.h>

#include <algorithm>
#include <cmath>

#include "core/base/parallel.h"
#include "framework/tool_logger.h"
#include "tools/model_ops/files/model_file_writer.h"
#include "tools/model_ops/files/model_parameter_reader.h"
#include "tools/model_ops/status.h"

namespace model_ops {
namespace {

namespace PMP = CGAL::Polygon_mesh_processing;

// These counts leave out elements marked as removed, so a mesh whose remaining slots are all
// garbage is empty here.
bool MeshEmpty(const SurfaceMesh& mesh) {
  return mesh.number_of_vertices() == 0 || mesh.number_of_edges() == 0 || mesh.number_of_faces() == 0;
}

}  // namespace

Status ReadModelParameterFromFile(const SurfaceMesh& mesh, const std::string& hullPath, nlohmann::json& attributes) {
  vx_logger::LogInfo("Read model vertices and face parameter");
  ModelConvert::VertexMatrix V;
  ModelConvert::FaceMatrix F;
  // Just negative codes are failures; zero and above go on to the measurement.
  if (const int code = ModelConvert::SurfaceMeshToVF(mesh, V, F); code < 0) {
    vx_logger::LogWarn(fmt::format("get model vertices and face failed [{}]", code));
    return CoreStatus(code);
  }
  return ReadModelParameter(V, F, hullPath, attributes);
}

std::array<double, 3> BoxCentre(const SurfaceMesh& mesh) {
  std::array<double, 3> centre = {0.0, 0.0, 0.0};
  if (mesh.num_faces() == 0 || mesh.num_vertices() == 0) return centre;
  double lo[3], hi[3];
  const ModelConvert::Point& first = mesh.point(SurfaceMesh::Vertex_index(0));
  for (int c = 0; c < 3; ++c) lo[c] = hi[c] = first[c];
  // Walking by index reaches removed and isolated vertices as well, which mesh.vertices() would
  // partly skip. Slot 0 has already seeded both ends of the box.
  for (SurfaceMesh::size_type i = 1; i < mesh.num_vertices(); ++i) {
    const ModelConvert::Point& p = mesh.point(SurfaceMesh::Vertex_index(i));
    for (int c = 0; c < 3; ++c) {
      lo[c] = std::min(lo[c], p[c]);
      hi[c] = std::max(hi[c], p[c]);
    }
  }
  for (int c = 0; c < 3; ++c) centre[static_cast<size_t>(c)] = (lo[c] + hi[c]) * 0.5;
  return centre;
}

Status GetRepairedModelInfo(const SurfaceMesh& unrepaired, const std::string& outputPath, const std::string& hullPath,
                            const SurfaceMesh& repaired, nlohmann::json& attributes) {
  return GetRepairedModelInfo(BoxCentre(unrepaired), outputPath, hullPath, repaired, attributes);
}

Status GetRepairedModelInfo(const std::array<double, 3>& unrepairedCentre, const std::string& outputPath,
                            const std::string& hullPath, const SurfaceMesh& repaired, nlohmann::json& attributes) {
  // The shift below changes points in place, so it is applied to a copy and the caller's mesh
  // keeps its position.
  SurfaceMesh copy = repaired;
  const CGAL::Bbox_3 box = PMP::bbox(copy);
  const double* oc = unrepairedCentre.data();
  const double rc[3] = {(box.xmin() + box.xmax()) * 0.5, (box.ymin() + box.ymax()) * 0.5,
                        (box.zmin() + box.zmax()) * 0.5};
  vx_logger::LogInfo(FormatString("origin center: [x: %f, y: %f, z: %f]", oc[0], oc[1], oc[2]));
  vx_logger::LogInfo(FormatString("repaired center: [x: %f, y: %f, z: %f]", rc[0], rc[1], rc[2]));
  if (MeshEmpty(copy)) return model_ops::kMeshEmpty;
  // The written model is centred on the box of the mesh as read: when the
  // repair changed that box (a noise or small shell removed far from the
  // part) the part itself moves, which the host must learn from the log.
  const double d[3] = {oc[0] - rc[0], oc[1] - rc[1], oc[2] - rc[2]};
  const double moved = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  if (moved > 1e-6) {
    vx_logger::LogWarn(FormatString("[Repair] The repaired model is moved by [%f, %f, %f] (%f mm) onto the centre of "
                                    "the box of the model as read, which the repair changed",
                                    d[0], d[1], d[2], moved));
  }
  // With an old centre of x = 0 and a repaired box from 2 to 6, the repaired centre is 4 and the
  // shift is -4, giving a box from -2 to 2.
  const CGAL::Aff_transformation_3<CGAL::Epick> shift(
      CGAL::TRANSLATION, CGAL::Epick::Vector_3(oc[0] - rc[0], oc[1] - rc[1], oc[2] - rc[2]));
  PMP::transform(shift, copy);
  if (MeshEmpty(copy)) return model_ops::kMeshEmpty;
  // The model's encode and its hull read the same mesh and write different
  // files (a failed run removes both), so they run side by side.
  int written = 0, measured = 0;
  // Each side sets its own result variable and only the measuring side touches attributes, so the
  // two share nothing but the mesh they read.
  core::RunSideBySide([&] { written = model_ops::WriteSolidModelFile(outputPath, copy, 1, 6, 22); },
                      [&] { measured = ReadModelParameterFromFile(copy, hullPath, attributes); });
  // The write is judged first: when both sides fail, the caller gets kStreamError.
  if (written != 0) return model_ops::kStreamError;
  if (measured < 0) {
    vx_logger::LogWarn(FormatString("[Repair] Read model parameter trans error: %d", measured));
    // The caller sees two kinds of failure here; a measuring code other than kStreamError survives
    // only in the log line above.
    return measured == model_ops::kStreamError ? model_ops::kStreamError : model_ops::kModelParametersFailed;
  }
  return kOk;
}

}  // namespace model_ops
