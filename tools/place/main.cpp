// The place tool: reads the parts of a request, merges each part's mesh with
// its strut, support and base meshes, arranges the merged parts on the platform
// with the automatic placer and prints each part's new matrix, id and box.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>

#include "core/base/core_settings.h"
#include "core/geometry/convex_hull.h"
#include "core/io/glb_file_handler.h"
#include "core/mesh/mesh.h"
#include "framework/file_utils.h"
#include "framework/tool_logger.h"
#include "framework/tool_profiles.h"
#include "printing/strut/strut.h"
#include "tools/model_ops/status.h"
#include "tools/place/place_error.h"
#include "tools/place/place_params.h"
#include "tools/place/placer/auto_placer.h"
#include "tools/place/placer/place_run_utils.h"

namespace {

using Params = params::ModelPlace::ModelPlaceParams;
using Request = params::CommonParam<Params>;
using Clock = std::chrono::steady_clock;

// Largest platform extent accepted, mm.
constexpr double kMaxPlatformSize = 10000.0;

long long Millis(Clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - since).count() / 1000;
}

// A path exists when its status is known and found; an empty path never does.
bool PathExists(const std::string& path) {
  if (path.empty()) return false;
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  return status.type() != std::filesystem::file_type::not_found &&
         status.type() != std::filesystem::file_type::unknown && status.type() != std::filesystem::file_type::none;
}

// kOk for 16 finite values, kMatrixShape for fewer, kIllegalInput for a
// non-finite value.
PlaceError CheckMatrix(const params::MatrixRows& rows) {
  if (rows.size() != 4) return PlaceError::kMatrixShape;
  for (const auto& row : rows)
    if (row.size() != 4) return PlaceError::kMatrixShape;
  for (const auto& row : rows)
    for (double v : row)
      if (!std::isfinite(v)) return PlaceError::kIllegalInput;
  return PlaceError::kOk;
}

// Rows hold the 16 values in storage order: value k at row k / 4, column k % 4.
core::_Matrix4<double> ToMatrix(const params::MatrixRows& rows) {
  core::_Matrix4<double> m;
  for (int k = 0; k < 16; ++k) m.m[k] = rows[static_cast<size_t>(k / 4)][static_cast<size_t>(k % 4)];
  return m;
}

vtx::VtxErrorPtr Fail(model_ops::Status code, nlohmann::json& data, const std::string& logFile) {
  data = nlohmann::json{{"logPath", logFile}};
  return std::make_shared<vtx::VtxError>(code);
}

// Values that size the grid must be finite and bounded, and every used matrix
// must hold 16 finite values: kIllegalInput for a value out of range,
// kMatrixShape for a short matrix, kOk when the request can run.
PlaceError CheckRequest(const Params& p) {
  const double values[] = {p.platformSizeX, p.platformSizeY, p.platformSizeZ, p.edgeDistance, p.partSpacing};
  for (double v : values)
    if (!std::isfinite(v)) return PlaceError::kIllegalInput;
  for (double size : {p.platformSizeX, p.platformSizeY, p.platformSizeZ})
    if (size <= 0 || size > kMaxPlatformSize) return PlaceError::kIllegalInput;
  if (p.edgeDistance < 0 || p.partSpacing < 0) return PlaceError::kIllegalInput;
  // Margins that meet leave no room on the platform; larger ones would not
  // even fit the search grid's cell counts.
  if (2 * p.edgeDistance >= std::min(p.platformSizeX, p.platformSizeY)) {
    vx_logger::LogError(FormatString("edgeDistance %g mm leaves no room on a %g x %g mm platform", p.edgeDistance,
                                     p.platformSizeX, p.platformSizeY),
                        "");
    return PlaceError::kIllegalInput;
  }
  // Two parts inside the side margins lie at most the diagonal of the usable
  // rectangle apart: a spacing that long can never be kept, and footprints
  // grown by it would only widen the search grid beyond the platform (the grid
  // reaches half a spacing past each margin, so this also bounds the grid by a
  // few times the platform).
  const double reach = std::hypot(p.platformSizeX - 2 * p.edgeDistance, p.platformSizeY - 2 * p.edgeDistance);
  if (p.partSpacing >= reach) {
    vx_logger::LogError(FormatString("partSpacing %g mm is more than two parts on the platform can keep (at most %g mm "
                                     "apart inside the margins)",
                                     p.partSpacing, reach),
                        "");
    return PlaceError::kIllegalInput;
  }
  printing::PlaceOptions o;
  o.platformBox = core::BoundingBox(0, 0, 0, p.platformSizeX, p.platformSizeY, p.platformSizeZ);
  o.edgeDistance[0] = o.edgeDistance[1] = p.edgeDistance;
  o.partSpacing = p.partSpacing;
  const printing::PlaceGrid g = printing::ComputePlaceGrid(o, 0, 0);
  if (g.usable[0] < 1 || g.usable[1] < 1 || g.usable[2] < 1) return PlaceError::kIllegalInput;
  for (const auto& part : p.partInfoList) {
    if (!part) return PlaceError::kIllegalInput;
    std::vector<const params::MatrixRows*> used = {&part->adaptMatrix4};
    if (!part->supportPath.empty()) {
      used.push_back(&part->supportMatrix);
      if (!part->basePath.empty()) used.push_back(&part->baseMatrix);
    }
    if (!part->shellPath.empty()) used.push_back(&part->shellMatrix);
    for (const params::MatrixRows* m : used)
      if (const PlaceError code = CheckMatrix(*m); code != PlaceError::kOk) return code;
  }
  return PlaceError::kOk;
}

// The input's own hull as convert writes it: stem + "-hull" + extension.
bool IsOwnHull(const std::string& input, const std::string& hull) {
  namespace fs = std::filesystem;
  const fs::path in(input);
  const fs::path expected = in.parent_path() / (in.stem().string() + "-hull" + in.extension().string());
  return !hull.empty() && fs::path(hull).lexically_normal() == expected.lexically_normal();
}

struct PartMeshes {
  std::shared_ptr<core::Mesh> placed;
  std::shared_ptr<core::Mesh> measured;
  // The support mesh under its supportMatrix lies apart from the part: the
  // matrix does not take it back into the part's file frame.
  bool supportsApart = false;
};

// Supports hold a part from below: their box, in the part's file frame,
// reaches the part's box (grown by kSupportReach mm for tips that end just off
// the surface). Boxes that stay apart mean a supportMatrix that does not hand
// the supports over to the part.
bool SupportsReachPart(const core::Mesh& part, const core::Mesh& support) {
  constexpr double kSupportReach = 1.0;
  const core::BoundingBox a = part.GetBoundingBox(), b = support.GetBoundingBox();
  return b.min.x <= a.max.x + kSupportReach && b.max.x >= a.min.x - kSupportReach &&
         b.min.y <= a.max.y + kSupportReach && b.max.y >= a.min.y - kSupportReach &&
         b.min.z <= a.max.z + kSupportReach && b.max.z >= a.min.z - kSupportReach;
}

// Reads one of a part's files through the checked reader. Points of which no
// face spans an area (a node matrix that collapses the mesh, say; the read's
// weld then leaves no face at all) are no surface to place and are refused as
// an unreadable file; a file without points reads as an empty mesh.
bool ReadPartFile(core::GLBFileHandler& reader, const std::string& path, core::Mesh& mesh) {
  if (!reader.Read(Utf8ToWide(path), mesh)) return false;
  using Point = CGAL::Epick::Point_3;
  const auto& v = mesh.GetVertices();
  const auto& f = mesh.GetFaces();
  if (v.empty()) return true;
  auto point = [&](int32_t i) {
    const core::Mesh::Vector3& p = v[static_cast<size_t>(i)];
    return Point(p.x, p.y, p.z);
  };
  for (size_t k = 0; k + 2 < f.size(); k += 3)
    if (!CGAL::collinear(point(f[k]), point(f[k + 1]), point(f[k + 2]))) return true;
  vx_logger::LogError(FormatString("%s holds no face that spans an area", path.c_str()), "");
  return false;
}

// Loads one part into both copies; kStreamError when a file is missing or
// unreadable.
model_ops::Status LoadPart(const Params& p, const params::PartInfo& part, core::GLBFileHandler& reader,
                           PartMeshes& out) {
  if (!PathExists(part.inFilePath)) {
    vx_logger::Log(spdlog::level::debug, FormatString("Input file %s for place not exists", part.inFilePath.c_str()),
                   "1");
    return model_ops::kStreamError;
  }
  out.placed = std::make_shared<core::Mesh>();
  out.measured = std::make_shared<core::Mesh>();
  const core::_Matrix4<double> A = ToMatrix(part.adaptMatrix4);
  std::string modelPath = part.inFilePath;
  const auto readStart = Clock::now();
  if (p.enableQuickMode) {
    modelPath = part.hullPath;
    if (!PathExists(part.hullPath)) {
      vx_logger::LogWarn(FormatString("Input file %s for place not exists, will compute convex hull",
                                      part.hullPath.c_str()),
                         "1");
      const std::string found = FindHullFile(part.inFilePath);
      if (IsOwnHull(part.inFilePath, found)) {
        modelPath = found;
      } else {
        // No hull of this part: read the input and place it by its hull.
        core::Mesh input;
        if (!ReadPartFile(reader, part.inFilePath, input) || input.GetVertexCount() == 0) {
          vx_logger::LogError("Input file for place not exists", "");
          return model_ops::kStreamError;
        }
        core::ConvexHullMesh(input, *out.placed);
        modelPath = part.inFilePath;
      }
    }
  }
  if (out.placed->GetVertexCount() == 0 && !ReadPartFile(reader, modelPath, *out.placed)) {
    vx_logger::LogError("Input file for place not exists", "");
    return model_ops::kStreamError;
  }
  if (out.placed->GetVertexCount() == 0) {
    vx_logger::LogError("Input file for place not exists", "");
    return model_ops::kStreamError;
  }
  // The measuring copy holds the same meshes in the part's file frame.
  *out.measured = *out.placed;
  out.placed->Transform(A);
  vx_logger::LogInfo(FormatString("read one model costs: %d ms", static_cast<int>(Millis(readStart))), "1");

  const auto strutStart = Clock::now();
  if (!part.strutPath.empty()) {
    core::Mesh strutMesh;
    vx_logger::LogInfo("[Place] To generate strut", "");
    vtx::strut::Strut::StrutMeshList records;
    if (vtx::VtxErrorPtr error = RunStrut(part.strutPath, records)) vx_logger::LogWarn(error->message, "");
    vx_logger::LogInfo("[Place] Trans to", "");
    if (records.size() != 1) vx_logger::LogWarn("Model have more than one different struts", "");
    for (const auto& record : records) {
      if (!record) continue;
      if (vtx::VtxErrorPtr error = StrutToCoreMesh(*record, strutMesh)) vx_logger::LogWarn(error->message, "");
    }
    if (strutMesh.GetVertexCount() == 0) {
      vx_logger::LogWarn("[Place] Strut mesh empty", "");
    } else {
      vx_logger::LogInfo("[Place] Merging strut", "");
      out.measured->Append(strutMesh);
      strutMesh.Transform(A);
      out.placed->Append(strutMesh);
    }
  }
  vx_logger::LogInfo(FormatString("read one model struct costs: %d ms", static_cast<int>(Millis(strutStart))), "1");

  const auto shellStart = Clock::now();
  if (!part.shellPath.empty()) {
    if (!PathExists(part.shellPath)) {
      vx_logger::LogError("shell for auto place not exist", "");
      return model_ops::kStreamError;
    }
    // A shell only has to be present and readable; it is not merged.
    core::Mesh shell;
    if (!ReadPartFile(reader, part.shellPath, shell)) {
      vx_logger::LogError("shell file for auto place hole not exists", "");
      return model_ops::kStreamError;
    }
  }
  vx_logger::LogInfo(FormatString("read one model shell costs: %d ms", static_cast<int>(Millis(shellStart))), "1");

  if (!part.supportPath.empty()) {
    const auto supportStart = Clock::now();
    if (!PathExists(part.supportPath)) {
      vx_logger::LogError("support for auto place not exist", "");
      return model_ops::kStreamError;
    }
    core::Mesh support;
    if (!ReadPartFile(reader, part.supportPath, support)) {
      vx_logger::LogError("support file for auto place hole not exists", "");
      return model_ops::kStreamError;
    }
    support.Transform(ToMatrix(part.supportMatrix));
    if (support.GetVertexCount() != 0 && !SupportsReachPart(*out.measured, support)) {
      out.supportsApart = true;
      vx_logger::LogWarn(FormatString("[Place] the supports of part %llu do not reach it under its supportMatrix: "
                                      "they stay apart from the part wherever it is placed",
                                      static_cast<unsigned long long>(part.partId)),
                         "1");
    }
    if (!p.enableQuickMode) {
      out.measured->Append(support);
      support.Transform(A);
      out.placed->Append(support);
    }
    const auto baseStart = Clock::now();
    vx_logger::LogInfo(FormatString("read one model support costs: %d ms",
                                    static_cast<int>(std::chrono::duration_cast<std::chrono::microseconds>(
                                                         baseStart - supportStart)
                                                         .count() /
                                                     1000)),
                       "1");
    if (!PathExists(part.basePath)) {
      vx_logger::LogError("base file for auto place not exist", "");
      return model_ops::kStreamError;
    }
    core::Mesh base;
    if (!ReadPartFile(reader, part.basePath, base)) {
      vx_logger::LogError("base file for auto place read fail.", "");
      return model_ops::kStreamError;
    }
    base.Transform(ToMatrix(part.baseMatrix));
    out.measured->Append(base);
    base.Transform(A);
    out.placed->Append(base);
    vx_logger::LogInfo(FormatString("read one model base costs: %d ms", static_cast<int>(Millis(baseStart))), "1");
  }
  return model_ops::kOk;
}

nlohmann::json Point(const core::Vector3d& v) { return nlohmann::json::array({v.x, v.y, v.z}); }

vtx::VtxErrorPtr RunPlace(Request& request, nlohmann::json& data, Clock::time_point start) {
  const Params& p = *request.params;
  const std::string logFile = FileNameOf(request.logPath);
  if (const PlaceError code = CheckRequest(p); code != PlaceError::kOk) {
    vx_logger::LogError(code == PlaceError::kMatrixShape ? "a part matrix does not hold 16 values"
                                                         : "platform size, edge distance or part spacing out of range",
                        "");
    return Fail(ToStatus(code), data, logFile);
  }
  core::GLBFileHandler reader;
  std::vector<PartMeshes> parts;
  for (const auto& part : p.partInfoList) {
    PartMeshes meshes;
    if (LoadPart(p, *part, reader, meshes) != model_ops::kOk) return Fail(model_ops::kStreamError, data, logFile);
    parts.push_back(std::move(meshes));
  }
  std::vector<core::Entity*> entities;
  for (PartMeshes& m : parts) entities.push_back(m.placed.get());

  const auto placeStart = Clock::now();
  printing::PlaceOptions options;
  options.platformBox = core::BoundingBox(0, 0, 0, p.platformSizeX, p.platformSizeY, p.platformSizeZ);
  options.edgeDistance[0] = p.edgeDistance;
  options.edgeDistance[1] = p.edgeDistance;
  options.edgeDistance[2] = 0;
  options.partSpacing = p.partSpacing;
  options.zRotation = p.zRotation;
  options.roundSpacing = true;
  options.limitFactor = 0.05;
  AutoPlacer placer;
  placer.AutoplaceCenter(entities, options);
  vx_logger::LogInfo(FormatString("[Place] unplaced parts tried again on the final layout: %d, placed there: %d",
                                  placer.leftoversTried, placer.leftoversPlaced),
                     "1");
  vx_logger::LogInfo(FormatString("place costs: %d ms", static_cast<int>(Millis(placeStart))), "1");

  nlohmann::json aabbs = nlohmann::json::array();
  nlohmann::json ids = nlohmann::json::array();
  std::vector<core::_Matrix4<double>> matrices;
  size_t placedCount = 0;
  for (size_t i = 0; i < parts.size(); ++i) {
    const params::PartInfo& part = *p.partInfoList[i];
    const int32_t index = static_cast<int32_t>(i);
    const bool placed = placer.IsPlaced(index);
    const core::_Matrix4<double> T = placer.GetTransform(index);
    const core::_Matrix4<double> A = ToMatrix(part.adaptMatrix4);
    if (placed) {
      ids.push_back(part.partId);
      ++placedCount;
    } else {
      vx_logger::LogWarn(FormatString("part %llu could not be placed", static_cast<unsigned long long>(part.partId)),
                         "1");
    }
    parts[i].placed->Transform(T);
    core::_Matrix4<double> N = T * A;
    // A part keeps the height of its adapt matrix; an unplaced part goes beside
    // the platform.
    N.m[14] = A.m[14];
    if (!placed) {
      N.m[12] = p.platformSizeX;
      N.m[13] = 0;
    }
    // The measuring copy is kept in the file frame, so that its box is measured
    // under the final matrix and matches "m4s".
    const core::BoundingBox box = parts[i].measured->GetBoundingBox(N);
    const nlohmann::json entry = {{"inFilePath", part.inFilePath}, {"minBound", Point(box.min)},
                                  {"maxBound", Point(box.max)}};
    vx_logger::Log(spdlog::level::debug, FormatString("Bound info: %s", entry.dump().c_str()), "1");
    aabbs.push_back(entry);
    // MatricesToJson writes rows: the transpose prints N column by column.
    matrices.push_back(N.Transposed());
  }
  if (placedCount == 0) return Fail(model_ops::kPlaceFailed, data, logFile);
  const nlohmann::json m4s = MatricesToJson(matrices);
  vx_logger::LogInfo("model place success", "1");
  vx_logger::LogInfo(FormatString("m4s: %s", m4s.dump().c_str()), "1");
  vx_logger::LogInfo("model place success", "1");
  vx_logger::LogInfo(FormatString("the whole process costs: %d ms", static_cast<int>(Millis(start))), "1");
  data = nlohmann::json{{"aabbs", aabbs}, {"m4s", m4s}, {"successPlacePartId", ids}};
  nlohmann::json apart = nlohmann::json::array();
  for (size_t i = 0; i < parts.size(); ++i)
    if (parts[i].supportsApart) apart.push_back(p.partInfoList[i]->partId);
  if (!apart.empty()) data["supportsApartPartId"] = apart;
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  const auto start = Clock::now();
  ToolStaticInit();
  // Footprints are drawn on the CPU: the tool runs on machines without a GPU.
  core::SetGpuEnabled(false);
  InlineToolHooks<Params> hooks;
  hooks.unpackProto = LoadPlaceParamsFromProto;
  hooks.unpackJson = LoadPlaceParamsFromJson;
  hooks.run = [start](Request& request, nlohmann::json& data) { return RunPlace(request, data, start); };
  return RunTool(argc, argv, tool_profiles::Place(), hooks);
}
