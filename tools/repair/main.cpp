// The repair tool: reads a --p or --args request, repairs the part's "slm"
// mesh in its placed position, writes the repaired mesh and its convex hull
// back in the coordinates of the input, and prints what it fixed, the model
// parameters of the written model and its shell report.

#include <CGAL/Aff_transformation_3.h>
#include <CGAL/Polygon_mesh_processing/orientation.h>
#include <CGAL/Polygon_mesh_processing/transform.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/base/parallel.h"
#include "core/io/atomic_file.h"
#include "core/io/convex_hull_3d.h"
#include "core/io/surface_mesh.h"
#include "framework/file_utils.h"
#include "framework/tool_frame.h"
#include "framework/tool_logger.h"
#include "framework/tool_profiles.h"
#include "framework/vtx_error.h"
#include "tools/model_ops/status.h"
#include "tools/repair/repair_params.h"
#include "tools/model_ops/repair/repair_model.h"
#include "tools/model_ops/files/model_file_writer.h"
#include "tools/model_ops/files/model_parameter_reader.h"
#include "tools/model_ops/repair/repair_model_info.h"
#include "tools/model_ops/repair/shell_report.h"
#include "tools/model_ops/files/surface_mesh_loader.h"

namespace {

namespace PMP = CGAL::Polygon_mesh_processing;
using Request = params::CommonParam<params::repair::RepairParams>;
using Transform = CGAL::Aff_transformation_3<CGAL::Epick>;
using model_ops::SurfaceMesh;

vtx::VtxErrorPtr Fail(int code) { return std::make_shared<vtx::VtxError>(code); }

std::string Description(int code) {
  const auto& table = vtx::error_descriptions();
  const auto it = table.find(code);
  return it == table.end() ? std::string() : it->second;
}

// The "slm" file beside the part's file: only the file name's extension is
// replaced (/m.old/part gives /m.old/part.slm).
std::string SlmPathOf(const std::string& inFilePath) {
  std::filesystem::path path(inFilePath);
  path.replace_extension(".slm");
  return path.string();
}

std::string JoinPath(const std::string& directory, const std::string& name) {
  if (directory.empty() || directory.back() == '/') return directory + name;
  return directory + "/" + name;
}

// The placement: x' = a0 x + a4 y + a8 z + a12 and so on (column by column,
// translation in 12 to 14); the identity without a matrix. Empty for a matrix
// that is not finite or not invertible.
std::optional<Transform> AdaptTransform(const params::PartInfo* part, double& determinant) {
  determinant = 1.0;
  if (part == nullptr || part->adaptMatrix4.empty()) return Transform(CGAL::IDENTITY);
  double a[16];
  for (int i = 0; i < 16; ++i) {
    const size_t row = static_cast<size_t>(i / 4), column = static_cast<size_t>(i % 4);
    if (row >= part->adaptMatrix4.size() || column >= part->adaptMatrix4[row].size()) return std::nullopt;
    a[i] = part->adaptMatrix4[row][column];
  }
  const double m[3][4] = {{a[0], a[4], a[8], a[12]}, {a[1], a[5], a[9], a[13]}, {a[2], a[6], a[10], a[14]}};
  double scale = 0.0;
  for (const auto& r : m) {
    for (double v : r) {
      if (!std::isfinite(v)) return std::nullopt;
    }
    for (int c = 0; c < 3; ++c) scale = std::max(scale, std::fabs(r[c]));
  }
  determinant = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
  if (!(scale > 0.0) || !(std::fabs(determinant) > 1e-12 * scale * scale * scale)) return std::nullopt;
  return Transform(m[0][0], m[0][1], m[0][2], m[0][3], m[1][0], m[1][1], m[1][2], m[1][3], m[2][0], m[2][1],
                   m[2][2], m[2][3], 1.0);
}

// A mirroring placement turns the faces inside out; they are turned back so
// that the repair sees (and writes) the model's own orientation.
void Apply(const Transform& transform, double determinant, SurfaceMesh& mesh) {
  PMP::transform(transform, mesh);
  if (determinant < 0.0) PMP::reverse_face_orientations(mesh);
}

vtx::VtxErrorPtr RepairRun(Request& request, nlohmann::json& data) {
  const std::string logName = FileNameOf(request.logPath);
  vx_logger::LogInfo("[Repaired] Ready to repairing model");
  const params::repair::RepairParams& params = *request.params;
  const std::string inputPath = SlmPathOf(params.partInfo ? params.partInfo->inFilePath : std::string());
  const std::string outName = request.processCode + "-" + request.stepId + ".slm";
  const std::string outPath = JoinPath(request.path, outName);
  const std::string hullName = request.processCode + "-" + request.stepId + "-hull.slm";
  const std::string hullPath = JoinPath(request.path, hullName);
  const nlohmann::json nameArray = nlohmann::json::array({logName});
  // Every failure after the repair leaves neither output behind.
  auto fail_removing = [&](int code) {
    data = nameArray;
    AtomicFile::Unwrite(outPath);
    AtomicFile::Unwrite(hullPath);
    return Fail(code);
  };

  // A FIFO or device under any name would block or never end the reader.
  if (!IsRegularFile(inputPath)) {
    vx_logger::LogError(FormatString("mesh file <slm> not exist: [%s]", inputPath.c_str()), "custom");
    data = nlohmann::json{{"logPath", logName}};
    return Fail(model_ops::kStreamError);
  }
  // The hull the written model carries is the longest single step after the
  // repair. When the repair keeps every point (closing holes, turning faces)
  // the hull's rows are the points read, so it is started as soon as the
  // reader has merged them, beside the rest of the read and the repair, and
  // taken only if the rows written are exactly these. With no second thread,
  // or a placement that moves the points there and back (not exactly), the
  // guess would only cost.
  core_io::HullAhead hullAhead;
  const bool guessHull =
      params.partInfo != nullptr && params.partInfo->adaptMatrix4.empty() && core::ThreadCount() > 1;
  auto startHull = [&hullAhead](const std::vector<ModelConvert::Point>& points) {
    std::vector<double> xyz(3 * points.size());
    for (size_t i = 0; i < points.size(); ++i)
      for (int c = 0; c < 3; ++c) xyz[3 * i + static_cast<size_t>(c)] = points[i][c];
    hullAhead.Start(std::move(xyz));
  };
  SurfaceMesh mesh;
  // The reader's own repairs (reversed polygons) are part of what the run fixed.
  model_ops::SoupLoadCounts loadCounts;
  // Isolated, as the repair below: waiting inside the reader's parallel loops,
  // this thread never picks up the hull job.
  const int read = core::Isolated([&] {
    return guessHull ? model_ops::ReadSurfaceMeshCounted(inputPath, mesh, loadCounts, false, startHull)
                     : model_ops::ReadSurfaceMeshCounted(inputPath, mesh, loadCounts);
  });
  if (const int r = read; r != 0) {
    vx_logger::LogError(FormatString("Read model file [%s] into mesh failed: [code: %d, msg: %s]", inputPath.c_str(),
                                     r, vtx::error_descriptions().at(r).c_str()));
    data = nameArray;
    return Fail(r);
  }
  vx_logger::LogInfo("Read slm success.");
  // What the reading dropped has no key of its own in "fixedInfo".
  if (loadCounts.duplicatesDropped + loadCounts.degenerateDropped != 0) {
    vx_logger::LogInfo(FormatString("[Repair] reading dropped %llu duplicate and %llu degenerate faces",
                                    static_cast<unsigned long long>(loadCounts.duplicatesDropped),
                                    static_cast<unsigned long long>(loadCounts.degenerateDropped)));
  }
  // Of the mesh as read only its box centre is needed later (a noise removal
  // moves the written model back onto it): no copy of it stays alive through
  // the repair.
  const std::array<double, 3> readCentre = model_ops::BoxCentre(mesh);

  double determinant = 1.0;
  const std::optional<Transform> adapt = AdaptTransform(params.partInfo.get(), determinant);
  if (!adapt) {
    vx_logger::LogError("[Repair] adapt matrix is not an invertible placement");
    data = nameArray;
    return Fail(model_ops::kIllegalInput);
  }
  Apply(*adapt, determinant, mesh);

  model_ops::RepairTask task;
  task.inputPath = inputPath;
  task.mesh = &mesh;
  task.readerReversed = &loadCounts.reversedFaces;
  task.readerGivenBothWays = &loadCounts.givenBothWays;
  task.reorientNormal = params.reorientNormal;
  task.removeNoiseShells = params.removeNoiseShells;
  task.removeIntersectShells = params.removeIntersectShells;
  task.removeSmallShells = params.removeSmallShells;
  task.fixHoles = params.fixHoles;
  // Shells removed or united: the hull started on the rows read will not be
  // the written model's, and need not take a core and memory beside the rest.
  task.beforeShellsChange = [&hullAhead] { hullAhead.Cancel(); };
  // A failed repair writes nothing and never looks at the mesh again.
  task.restoreOnFailure = false;
  // Isolated: while this thread waits inside the repair's parallel loops it
  // never picks up the hull job, which another thread runs.
  const model_ops::RepairResult result = core::Isolated([&] { return model_ops::RepairModel(task); });
  if (result.status != model_ops::RepairError::kOk) {
    const int code = model_ops::RepairStatusCode(result.status);
    if (!result.cause.empty()) vx_logger::LogError("[Repair] " + result.cause);
    vx_logger::LogError(FormatString("[Repair] repair mesh failed: [code: %d, msg: %s]", code,
                                     vtx::error_descriptions().at(code).c_str()));
    return fail_removing(code);
  }
  const nlohmann::json fixedInfo = {{"reorientNormalNum", result.reorientNormalNum},
                                    {"removeNoiseShellsNum", result.removeNoiseShellsNum},
                                    {"fixHolesNum", result.fixHolesNum},
                                    {"removeSmallShellsNum", result.removeSmallShellsNum},
                                    {"removedInstersectShellsNum", result.removedInstersectShellsNum}};
  vx_logger::LogInfo(FormatString("repaired, begin write out model: [%s]", outPath.c_str()));
  Apply(adapt->inverse(), determinant, mesh);

  nlohmann::json modelAttrDto;
  // The shell report of the model as written: made from the rows the writer
  // proved a solid as written, beside their encode, where that report can be
  // vouched for; otherwise read back from the file (not yet published).
  constexpr model_ops::ShellParseConfig kReportConfig{true, true, false, true, false, false};
  std::string report;
  bool reported = false;
  auto reportAsWritten = [&] {
    reported = true;
    report = model_ops::LoadMeshAndParseShells(AtomicFile::ReadPath(outPath), kReportConfig);
  };
  const model_ops::SolidAsWritten reportOfRows = [&](const Eigen::MatrixXd& Q, const Eigen::MatrixXi& G) {
    reported = model_ops::ShellReportOfSolidAsWritten(Q, G, kReportConfig, report);
  };
  if (result.removeNoiseShellsNum != 0) {
    const int c = model_ops::GetRepairedModelInfo(readCentre, outPath, hullPath, mesh, modelAttrDto);
    if (c < 0) {
      vx_logger::LogError(FormatString("[Update bounding box] Update failed: [code: %d, msg: %s]", c,
                                       vtx::error_descriptions().at(c).c_str()));
      return fail_removing(c);
    }
    vx_logger::LogInfo(FormatString("[Repair] repaired model info: [%s]", modelAttrDto.dump().c_str()));
  } else {
    // The model's encode and its hull read the same mesh and write different
    // files, so they run side by side; the hull takes the longer, so the
    // shell report of the written model, made beside its encode or else read
    // back, is ready beside it.
    // Both read one copy of the mesh's rows, taken first, so that the mesh is
    // let go once the writer no longer needs it: a read-back builds one of
    // the same size.
    vx_logger::LogInfo("Read model vertices and face parameter");
    ModelConvert::VertexMatrix V;
    ModelConvert::FaceMatrix F;
    const int converted = ModelConvert::SurfaceMeshToVF(mesh, V, F);
    if (converted < 0) vx_logger::LogWarn(fmt::format("get model vertices and face failed [{}]", converted));
    int r = 0, measured = 0;
    core::RunSideBySide(
        [&] {
          r = converted < 0 ? model_ops::WriteSolidModelFile(outPath, std::move(mesh), 1, 6, 22)
                            : model_ops::WriteSolidModelFile(outPath, std::move(mesh), V, F, 1, 6, 22, reportOfRows);
          mesh = SurfaceMesh();
          if (r >= 0 && !reported) reportAsWritten();
        },
        [&] {
          measured = converted < 0 ? converted : ReadModelParameter(V, F, hullPath, modelAttrDto, &hullAhead);
        });
    if (r < 0) {
      vx_logger::LogError(FormatString("[Transformed repaired model] Write slm file [%s] into mesh failed: [code: "
                                       "%d, msg: %s]",
                                       outPath.c_str(), r, Description(r).c_str()));
      return fail_removing(r);
    }
    if (measured != 0) {
      vx_logger::LogError("[Repair] model parameters of the repaired model failed");
      return fail_removing(measured == model_ops::kStreamError ? model_ops::kStreamError
                                                               : model_ops::kModelParametersFailed);
    }
  }
  vx_logger::LogInfo(fmt::format("out_hull_file: {}", hullPath));
  vx_logger::LogInfo(FormatString("current file in use is: %s", outPath.c_str()));
  vx_logger::LogInfo("[Repaired] repaired model successfully, ready to check repair params.");

  if (!reported) reportAsWritten();
  if (model_ops::IsEmptyShellReport(report)) {
    vx_logger::LogError("[Repair parse] repair parse failed, connot get model repair params");
    return fail_removing(model_ops::kRepairParseFailed);
  }
  data = nlohmann::json{{"fixedInfo", fixedInfo},     {"logPath", logName},
                        {"modelAttrDto", modelAttrDto}, {"needRepaired", report},
                        {"outFileName", outName},     {"outHullFileName", hullName}};
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  ToolStaticInit();
  RunTool(argc, argv, tool_profiles::Repair(),
          InlineToolHooks<params::repair::RepairParams>{
              LoadRepairParamsFromProto,
              [](params::repair::RepairParams& record, const nlohmann::json& params) {
                params::repair::from_json(record, params);
                return true;
              },
              RepairRun});
  return 0;
}
