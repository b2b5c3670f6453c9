// The printability tool: loads one part, places it with its matrix, runs the
// checks its request switches on (cups, sectional changes, wall thickness,
// over-resolution edges, sharp edges) in that order and reports each check's
// status, counts and findings in one result line. A failing check does not
// stop the run: its status becomes "failed" and the later checks still run.

#include <CGAL/Aff_transformation_3.h>
#include <CGAL/Polygon_mesh_processing/orientation.h>
#include <CGAL/Polygon_mesh_processing/transform.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <string>

#include "core/io/atomic_file.h"
#include "framework/file_utils.h"
#include "framework/output_mute.h"
#include "framework/tool_frame.h"
#include "framework/tool_logger.h"
#include "framework/tool_profiles.h"
#include "framework/vtx_error.h"
#include "tools/model_ops/status.h"
#include "tools/printability/checks/basin_trap.h"
#include "tools/printability/checks/entry_checks.h"
#include "tools/printability/checks/printability_params.h"
#include "tools/model_ops/files/cgal_mesh_loader.h"

namespace {

namespace PMP = CGAL::Polygon_mesh_processing;
using Params = params::printability::PrintabilityParams;
using Request = params::CommonParam<Params>;
using printability::SurfaceMesh;
using Transform = CGAL::Aff_transformation_3<CGAL::Epick>;

constexpr const char* kExtra = "Printability";

// Each check's own failure code → the code the report logs.
const std::map<int, int>& SectionalCodes() {
  static const std::map<int, int> codes = {{model_ops::kIllegalInput, model_ops::kMutationParamsIllegal}};
  return codes;
}
const std::map<int, int>& OverResolutionCodes() {
  static const std::map<int, int> codes = {{1, model_ops::kMeshEmpty}, {2, model_ops::kIllegalInput}};
  return codes;
}
const std::map<int, int>& SharpEdgeCodes() {
  static const std::map<int, int> codes = {{1, model_ops::kMeshEmpty}};
  return codes;
}

// A code without an entry is reported as it is.
int Mapped(const std::map<int, int>& codes, int code) {
  const auto it = codes.find(code);
  return it == codes.end() ? code : it->second;
}

std::string Description(int code) {
  const auto& table = vtx::error_descriptions();
  const auto it = table.find(code);
  return it == table.end() ? std::string() : it->second;
}

vtx::VtxErrorPtr Fail(int code) { return std::make_shared<vtx::VtxError>(code); }

std::string JoinPath(const std::string& directory, const std::string& name) {
  return (std::filesystem::path(directory) / name).string();
}

std::string MatrixLogLine(const params::MatrixRows& rows) {
  std::string line = "adapt_matrix4: ";
  for (const auto& row : rows) {
    line += "[";
    for (double value : row) line += FormatString("%g, ", value);
    line += "], ";
  }
  return line;
}

// The placement of the stored lists r0..r3 (columns of the 4x4 matrix):
// x' = r0[0] x + r1[0] y + r2[0] z + r3[0], and so on. No matrix is the
// identity; lists too short or holding a non-finite number give nothing.
std::optional<Transform> Placement(const params::MatrixRows& rows) {
  if (rows.empty()) return Transform(CGAL::IDENTITY);
  if (rows.size() < 4) return std::nullopt;
  for (size_t c = 0; c < 4; ++c) {
    if (rows[c].size() < 3) return std::nullopt;
    for (size_t r = 0; r < 3; ++r) {
      if (!std::isfinite(rows[c][r])) return std::nullopt;
    }
  }
  return Transform(rows[0][0], rows[1][0], rows[2][0], rows[3][0], rows[0][1], rows[1][1], rows[2][1], rows[3][1],
                   rows[0][2], rows[1][2], rows[2][2], rows[3][2], 1.0);
}

printability::AffineMatrix12 RowMajor(const Transform& t) {
  printability::AffineMatrix12 m{};
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 4; ++c) m[static_cast<size_t>(4 * r + c)] = t.m(r, c);
  }
  return m;
}

struct Report {
  nlohmann::json basintrapOutput;
  std::string basintrapStatus;
  nlohmann::json sectionalOutput;
  std::string sectionalStatus;
  nlohmann::json thicknessOutput;
  std::string thicknessStatus;
  std::string overResolutionStatus;
  uint32_t overResolutionEdges = 0;
  uint32_t tiltEdges = 0;
  std::string sharpEdgesStatus;
  uint32_t sharpEdges = 0;
  // A check whose file could not be written: the run fails, not the check.
  bool writeFailed = false;
};

// The checks' status for a file they could not write.
constexpr int kWriteFailed = model_ops::kStreamError;

// The numbers a check computes with: NaN or infinity would pass every
// comparison the checks make (a NaN cup filter keeps no cup) and must be
// refused before any work. Returns the first such field's name.
const char* NonFiniteField(const Params& p) {
  const std::pair<const char*, double> fields[] = {
      {"detectOverResolutionAngleThPlane", p.detectOverResolutionAngleThPlane},
      {"detectOverResolutionAngleThTilt", p.detectOverResolutionAngleThTilt},
      {"detectOverResolutionPrinterRes", p.detectOverResolutionPrinterRes},
      {"basintrapFilter", p.basintrapFilter},
      {"basintrapResolution", p.basintrapResolution},
      {"basintrapStepZ", p.basintrapStepZ},
      {"sectionalMutationDelta", p.sectionalMutationDelta},
      {"superSolidBodyAreaTh", p.superSolidBodyAreaTh},
      {"superSolidBodyDelta", p.superSolidBodyDelta},
      {"superSolidBodyResolution", p.superSolidBodyResolution},
      {"superSolidBodyStepZ", p.superSolidBodyStepZ},
      {"thicknessThicknessTh", p.thicknessThicknessTh},
  };
  for (const auto& [name, value] : fields) {
    if (!std::isfinite(value)) return name;
  }
  return nullptr;
}

// The farthest a placed part may reach from the origin, in mm (1000 km, far
// beyond any printer). The checks cut levels at fixed offsets of 0.01 mm and
// mark changes with small fixed meshes, which must stay apart from the part's
// own points in double precision and in the 22-bit positions of the files the
// checks write (a sphere of 1e11 mm had its sectional meshes refused by the
// writer); their outline work in single precision overflows still farther
// out. A part beyond this is refused as a bad model before any check runs.
constexpr double kMaxPartReach = 1e9;

// The largest coordinate magnitude of the mesh; infinity when one is not finite.
double Reach(const SurfaceMesh& mesh) {
  double reach = 0.0;
  for (auto v : mesh.vertices()) {
    const auto& p = mesh.point(v);
    for (int k = 0; k < 3; ++k) {
      const double c = std::fabs(p[k]);
      if (!std::isfinite(c)) return std::numeric_limits<double>::infinity();
      reach = std::max(reach, c);
    }
  }
  return reach;
}

// Six times the signed volume enclosed by the faces: positive for a closed
// shell whose faces point outward.
double SignedVolume6(const SurfaceMesh& mesh) {
  double sum = 0.0;
  for (auto f : mesh.faces()) {
    auto h = mesh.halfedge(f);
    const auto& a = mesh.point(mesh.source(h));
    const auto& b = mesh.point(mesh.target(h));
    const auto& c = mesh.point(mesh.target(mesh.next(h)));
    sum += a.x() * (b.y() * c.z() - b.z() * c.y()) - a.y() * (b.x() * c.z() - b.z() * c.x()) +
           a.z() * (b.x() * c.y() - b.y() * c.x());
  }
  return sum;
}

void RunBasinTrap(const Params& params, const SurfaceMesh& mesh, const std::string& directory,
                  const std::string& prefix, Report& report) {
  vx_logger::LogInfo("[Printability] basintrap switched", "printability");
  const std::string name = prefix + "-cup.slm";
  std::string text;
  const int r =
      printability::DetectBasinTrap(mesh, JoinPath(directory, name), text, params.basintrapStepZ, params.basintrapFilter);
  int number = 0;
  if (r < 0) {
    vx_logger::LogError(FormatString("[Printability] basintrap failed: [code: %d, msg: %s]", r, Description(r).c_str()),
                        kExtra);
  } else if (r > 0) {
    vx_logger::LogInfo(FormatString("[Printability] basintrap detected [number: %d, file: %s]", r, name.c_str()),
                       kExtra);
    number = r;
  } else {
    vx_logger::LogInfo("[Printability] basintrap detect number 0", kExtra);
  }
  // The cup file is named only when this run wrote it.
  std::error_code ec;
  const std::string cupPath = JoinPath(directory, name);
  // Written this run: waiting to be published with the run's other files.
  const bool written = r > 0 && (run_outputs::IsStaged(cupPath) || std::filesystem::is_regular_file(cupPath, ec));
  report.basintrapOutput = {{"basintrapReturnJson", text}, {"basintrapNumber", number},
                            {"basintrapMeshName", written ? name : std::string()}};
  report.basintrapStatus = r < 0 ? "failed" : "success";
  if (r == kWriteFailed) report.writeFailed = true;
}

void RunSectional(const Params& params, const SurfaceMesh& mesh, const std::string& directory,
                  const std::string& prefix, Report& report) {
  vx_logger::LogInfo("[Printability] sectional mutation switched", kExtra);
  const std::string mutationName = prefix + "-mutation.slm";
  const std::string solidName = prefix + "-ssbody.slm";
  std::string mutationText, solidText;
  const int r = printability::DetectSuddenChangeCore(mesh, JoinPath(directory, mutationName), mutationText,
                                                     JoinPath(directory, solidName), solidText,
                                                     params.superSolidBodyStepZ, params.sectionalMutationDelta,
                                                     params.superSolidBodyDelta);
  if (r < 0) {
    const int code = Mapped(SectionalCodes(), r);
    vx_logger::LogError(
        FormatString("[Printability] Detect sudden change failed [%d, %s]", code, Description(code).c_str()), kExtra);
  }
  // A failed check wrote no mesh and its texts are not findings.
  const bool mutationAppears = r >= 0 && !mutationText.empty() && mutationText != R"({"sdChange":null})";
  const bool solidAppears = r >= 0 && !solidText.empty() && solidText != R"({"superSolid":null})";
  nlohmann::json output = {{"mutationAppears", mutationAppears}, {"ssBodyAppears", solidAppears}};
  if (mutationAppears) {
    vx_logger::LogInfo(FormatString("[Printability] Detected sectional mutation: [%s]", mutationName.c_str()), kExtra);
    output["mutationMeshName"] = mutationName;
    output["mutationReturnJson"] = mutationText;
  }
  if (solidAppears) {
    vx_logger::LogInfo(FormatString("[Printability] Detected sectional super solid body: [%s]", solidName.c_str()),
                       kExtra);
    output["ssbodyMeshName"] = solidName;
    output["ssBodyReturnJson"] = solidText;
  }
  report.sectionalOutput = std::move(output);
  report.sectionalStatus = r < 0 ? "failed" : "success";
  if (r == kWriteFailed) report.writeFailed = true;
}

void RunThickness(const Params& params, const SurfaceMesh& mesh, const Transform& placement,
                  const std::string& directory, const std::string& prefix, Report& report) {
  output_mute::MuteStderr();
  vx_logger::LogInfo("[Printability] thickness switched", kExtra);
  const std::string name = prefix + "-thickness.json";
  const std::string path = JoinPath(directory, name);
  std::string text;
  const printability::ThicknessResult result = printability::detectThickness(
      params.partInfo->inFilePath, text, params.thicknessThicknessTh, mesh, RowMajor(placement));
  // The check's code, or the failed write of its file.
  int code = printability::ToStatus(result);
  bool appears = false;
  if (result == printability::ThicknessResult::kThinFaces) {
    // The report's line has always named the outcome (1) here, not a thickness.
    vx_logger::LogInfo(FormatString("[Printability] min thickness: %d", 1), kExtra);
    vx_logger::LogInfo(FormatString("[Printability] thickness appears in file: [%s]", path.c_str()), kExtra);
    if (AtomicFile::WriteText(path, text)) {
      appears = true;
    } else {
      vx_logger::LogError(FormatString("[Printability] thickness file not written: [%s]", path.c_str()), kExtra);
      code = kWriteFailed;
      report.writeFailed = true;
    }
  }
  if (code < 0) {
    vx_logger::LogError(
        FormatString("[Printability] detect thickness failed [%d, %s]", code, Description(code).c_str()), kExtra);
  } else if (result == printability::ThicknessResult::kNoThinFaces) {
    vx_logger::LogInfo("[Printability] detected thickness none", kExtra);
  }
  nlohmann::json output = {{"thicknessAppears", appears}};
  if (appears) output["thicknessReturnJson"] = name;
  report.thicknessOutput = std::move(output);
  report.thicknessStatus = code < 0 ? "failed" : "success";
}

uint32_t Count(int32_t value) { return value < 0 ? 0u : static_cast<uint32_t>(value); }

void RunOverResolution(const Params& params, SurfaceMesh& mesh, Report& report) {
  vx_logger::LogInfo("[Printability] over resolution switched", kExtra);
  int32_t overResolution = 0, tilt = 0;
  std::string text;
  const int r = printability::FindOverResolutionEdges(mesh, overResolution, tilt, text,
                                                      params.detectOverResolutionAngleThPlane,
                                                      params.detectOverResolutionAngleThTilt,
                                                      params.detectOverResolutionPrinterRes);
  if (r != 0) {
    const int code = Mapped(OverResolutionCodes(), r);
    vx_logger::LogError(FormatString("[Printability] Detect over resolution failed: [code: %d, msg: %s]", code,
                                     Description(code).c_str()),
                        "Printablility");
  }
  vx_logger::LogInfo("[Printability] detected over resolution", kExtra);
  report.overResolutionEdges = Count(overResolution);
  report.tiltEdges = Count(tilt);
  report.overResolutionStatus = r == 0 ? "success" : "failed";
}

void RunSharpEdges(SurfaceMesh& mesh, Report& report) {
  output_mute::MuteStderr();
  int32_t count = 0;
  std::string text;
  // The standard dihedral test at 90 degrees, so that knife edges count too.
  const int r = printability::DetectSharpEdges(mesh, false, count, text, 90.0);
  if (r != 0) {
    const int code = Mapped(SharpEdgeCodes(), r);
    vx_logger::LogError(
        FormatString("[Printability] Detect sharp edges failed: [code: %d, msg: %s]", code, Description(code).c_str()),
        "Printablility");
  }
  vx_logger::LogInfo("[Printability] detected sharp edges", kExtra);
  report.sharpEdges = Count(count);
  report.sharpEdgesStatus = r == 0 ? "success" : "failed";
}

vtx::VtxErrorPtr PrintabilityRun(Request& request, nlohmann::json& data) {
  const std::string logName = FileNameOf(request.logPath);
  const Params& params = *request.params;
  const std::string inFilePath = params.partInfo ? params.partInfo->inFilePath : std::string();
  const nlohmann::json failureData = {{"logPath", logName}};
  Report report;

  if (const char* field = NonFiniteField(params)) {
    vx_logger::LogError(FormatString("[Printability] %s must be a finite number", field), kExtra);
    data = failureData;
    return Fail(model_ops::kIllegalInput);
  }
  std::error_code ec;
  if (inFilePath.empty() || !std::filesystem::exists(inFilePath, ec)) {
    vx_logger::LogError(FormatString("[Printability] mesh file <slm> not exist: [%s]", inFilePath.c_str()), "custom");
    data = failureData;
    return Fail(model_ops::kStreamError);
  }
  SurfaceMesh mesh;
  if (const int r = model_ops::LoadCgalMesh(inFilePath, mesh); r < 0) {
    vx_logger::LogError(FormatString("[Printability] Read stl file into mesh failed [%d, %s]", r, Description(r).c_str()),
                        "printability");
    data = failureData;
    // A file the readers refuse for its content (a coordinate beyond their
    // bound) is a bad model, not a failed read.
    return Fail(r == model_ops::kBadModel ? model_ops::kBadModel : model_ops::kStreamError);
  }
  vx_logger::LogInfo(MatrixLogLine(params.partInfo->adaptMatrix4));
  const std::optional<Transform> placement = Placement(params.partInfo->adaptMatrix4);
  if (!placement) {
    vx_logger::LogError("[Printability] adapt matrix is not four finite columns", kExtra);
    data = failureData;
    return Fail(model_ops::kIllegalInput);
  }
  PMP::transform(*placement, mesh);
  if (const double reach = Reach(mesh); !(reach <= kMaxPartReach)) {
    vx_logger::LogError(FormatString("[Printability] the placed part reaches %g mm from the origin, beyond the %g mm "
                                     "the checks compute with",
                                     reach, kMaxPartReach),
                        kExtra);
    data = failureData;
    return Fail(model_ops::kBadModel);
  }
  // A mirroring placement turns the faces inside out; the checks need them outward.
  if (placement->is_odd()) PMP::reverse_face_orientations(mesh);
  // An inside-out closed part is judged as the solid it bounds: with its
  // faces turned inward every check would see the outside as material.
  if (CGAL::is_closed(mesh) && SignedVolume6(mesh) < 0.0) {
    vx_logger::LogWarn("[Printability] the part is inside out; it is checked with its faces turned outward", kExtra);
    PMP::reverse_face_orientations(mesh);
  }

  const std::string prefix = request.processCode + "-" + request.stepId;
  // Output names stay inside the request's folder.
  if (prefix.find('/') != std::string::npos) {
    vx_logger::LogError("[Printability] processCode or stepId holds a path separator", kExtra);
    data = failureData;
    return Fail(model_ops::kIllegalInput);
  }
  if (params.basintrapSwitch) RunBasinTrap(params, mesh, request.path, prefix, report);
  if (params.sectionalMutationsSwitch) RunSectional(params, mesh, request.path, prefix, report);
  if (params.thicknessSwitch) RunThickness(params, mesh, *placement, request.path, prefix, report);
  if (params.detectOverResolutionSwitch) RunOverResolution(params, mesh, report);
  if (params.detectSharpEdgesSwitch) RunSharpEdges(mesh, report);

  if (report.writeFailed) {
    vx_logger::LogError(FormatString("[Printability] a result file could not be written in [%s]", request.path.c_str()),
                        kExtra);
    data = failureData;
    return Fail(kWriteFailed);
  }
  vx_logger::LogInfo("[Printability] Printabilityu finished", kExtra);
  data = {{"logPath", logName},
          {"basintrapOutput", report.basintrapOutput},
          {"basintrapStatus", report.basintrapStatus},
          {"sectionalOutput", report.sectionalOutput},
          {"sectionalStatus", report.sectionalStatus},
          {"thicknessOutput", report.thicknessOutput},
          {"thicknessStatus", report.thicknessStatus},
          {"detectOverResolutionStatus", report.overResolutionStatus},
          {"detectOverResolutionFoundOverResEdgesNum", report.overResolutionEdges},
          {"detectOverResolutionFoundTiltEdgesNum", report.tiltEdges},
          {"detectSharpEdgesStatus", report.sharpEdgesStatus},
          {"detectSharpEdgesFoundSharpEdgeNums", report.sharpEdges}};
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  ToolStaticInit();
  return RunTool(argc, argv, tool_profiles::Printability(),
                 InlineToolHooks<Params>{UnpackPrintabilityParams,
                                         [](Params& record, const nlohmann::json& params) {
                                           params::printability::from_json(record, params);
                                           return true;
                                         },
                                         PrintabilityRun});
}
