#include "tools/support/ops/scaffold_support.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <regex>
#include <stdexcept>

#include <signal.h>
#include <unistd.h>

#include "core/base/core_settings.h"
#include "core/base/parallel.h"
#include "core/io/atomic_file.h"
#include "core/io/mesh_convert.h"
#include "core/io/model_convert.h"
#include "core/io/surface_mesh.h"
#include "core/io/wide_path.h"
#include "framework/file_utils.h"
#include "framework/tool_logger.h"
#include "tools/model_ops/status.h"
#include "tools/support/ops/miniature_shells_job.h"
#include "tools/support/ops/support_point_files.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

vtx::VtxErrorPtr Fail(int code, const std::string& message) { return std::make_shared<vtx::VtxError>(code, message); }

// Null, an empty array or an empty object: a document that holds nothing.
bool IsEmptyDocument(const json& document) {
  return document.is_null() || ((document.is_array() || document.is_object()) && document.empty());
}

// A grid coordinate as a 32-bit int; values outside its range or NaN give 0.
int32_t CellOf(double v) {
  return std::isfinite(v) && v > -2147483648.0 && v < 2147483647.0 ? static_cast<int32_t>(v) : 0;
}

const json& ElementAt(const json& array, std::size_t i) {
  static const json kNull;
  if (!array.is_array()) (void)array.at(i);  // the library's type error for a non-array
  return i < array.size() ? array[i] : kNull;
}

double NumberAt(const json& array, std::size_t i) {
  const json& v = ElementAt(array, i);
  if (!v.is_number()) {
    throw json::type_error::create(302, std::string("type must be number, but is ") + v.type_name(), &v);
  }
  return v.get<double>();
}

// Reads a part. "slm" and GLB files go through the mesh handler, as convert
// writes them; every other format the tools read (STL, OBJ, PLY, glTF, STEP,
// IGES, FBX) through the one model reader, vertices and faces as stored.
bool ReadPartMesh(core::GLBFileHandler& handler, const std::string& path, core::Mesh& mesh,
                  const FileOptions& options) {
  std::string ext = fs::path(path).extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (ext == ".slm" || ext == ".glb") return handler.Read(Utf8ToWide(path), mesh, options);
  ModelConvert::VertexMatrix V;
  ModelConvert::FaceMatrix F;
  std::string extras;
  if (ModelConvert::ReadModel(path, V, F, extras, false, false, false) != 0 || V.cols() != 3 || F.cols() != 3) {
    return false;
  }
  ModelConvert::AppendVFToMesh(V, F, mesh);
  return true;
}

}  // namespace

std::wstring Utf8ToWString(const std::string& text) {
  std::wstring out;
  out.reserve(text.size());
  const auto bad = [] { return std::range_error("Utf8ToWString: invalid UTF-8"); };
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    int extra;
    char32_t cp;
    if (lead < 0x80) {
      extra = 0, cp = lead;
    } else if ((lead & 0xE0) == 0xC0) {
      extra = 1, cp = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
      extra = 2, cp = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
      extra = 3, cp = lead & 0x07;
    } else {
      throw bad();
    }
    if (i + static_cast<std::size_t>(extra) >= text.size() && extra > 0) throw bad();
    for (int k = 1; k <= extra; ++k) {
      const unsigned char c = static_cast<unsigned char>(text[i + k]);
      if ((c & 0xC0) != 0x80) throw bad();
      cp = (cp << 6) | (c & 0x3F);
    }
    // Overlong forms, surrogates and code points past 0x10FFFF are refused.
    static const char32_t kMinimum[] = {0, 0x80, 0x800, 0x10000};
    if (cp < kMinimum[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) throw bad();
    out.push_back(static_cast<wchar_t>(cp));
    i += static_cast<std::size_t>(extra) + 1;
  }
  return out;
}

core::_Matrix4<double> PlacementFromRows(const params::MatrixRows& rows) {
  core::_Matrix4<double> m;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) m[4 * r + c] = rows.at(r).at(c);
  return m;
}

bool IsZeroMatrix(const core::_Matrix4<double>& matrix) {
  for (int k = 0; k < 16; ++k)
    if (std::fabs(matrix[k]) > std::ldexp(1.0, -52)) return false;
  return true;
}

long long MillisecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

ScaffoldSupport::ScaffoldSupport() = default;

std::string ScaffoldSupport::RunName() const { return request->processCode + "-" + request->stepId; }

std::string ScaffoldSupport::WorkFileName(const std::string& role) const {
  return "." + RunName() + "-" + role + "-" + std::to_string(static_cast<long long>(getpid())) + ".slm";
}

void ScaffoldSupport::RemoveStaleWorkFiles() const {
  static const std::regex kWorkName(R"(\..*-(supporttmp|basetmp)-([0-9]{1,10})\.slm)");
  std::error_code ec;
  for (fs::directory_iterator it(request->path, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string file = it->path().filename().string();
    std::smatch match;
    if (!std::regex_match(file, match, kWorkName)) continue;
    const long long pid = std::stoll(match[2].str());
    // Only files of processes that no longer exist: a parallel run's work
    // files are still in use.
    if (pid == getpid() || pid > std::numeric_limits<pid_t>::max()) continue;
    if (kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    std::error_code removeError;
    fs::remove(it->path(), removeError);
  }
}

void ScaffoldSupport::EnsureOutputFolder() const {
  // One level only; a failure shows as the write that follows failing.
  std::error_code ec;
  if (!fs::exists(request->path, ec)) fs::create_directory(request->path, ec);
}

std::string ScaffoldSupport::OutputPath(const std::string& name) const {
  return (fs::path(request->path) / name).string();
}

vtx::VtxErrorPtr ScaffoldSupport::ParseInput(const std::string& mode, const std::string& argument) {
  RequestUnpackers<params::support::MeshScaffoldSupportParams> unpackers{LoadSupportParamsFromProto,
                                                                          LoadSupportParamsFromJson};
  return BasicAlg::ParseInput(mode, argument, unpackers);
}

vtx::VtxErrorPtr ScaffoldSupport::Init(const std::string& mode, const std::string& argument) {
  if (vtx::VtxErrorPtr error = ParseInput(mode, argument)) {
    vx_logger::LogError("[Support] Init support params error");
    return error;
  }
  params = parameters;
  // Omitted proto3 fields arrive as 0 and would reach divisions and loops
  // further on; such a request is refused here, naming the field.
  if (const std::string illegal = FindIllegalSupportParam(*params); !illegal.empty()) {
    const std::string text = "[Support] Illegal support parameter: " + illegal;
    vx_logger::LogError(text);
    return Fail(model_ops::kIllegalInput, text);
  }
  voxelSize = params->voxelSize;
  meshSupport = std::make_shared<MeshSupport>(params);
  if (!IsUsableVoxelSize(params->voxelSize)) {
    vx_logger::LogError("[Support] Input support voxel size illegal");
    return Fail(model_ops::kScaffoldSupportFailed, "[Support] Input support voxel size illegal");
  }
  anchorOneSupport = params->anchorOneSupport;

  core::SetCpuRenderMode(3);
  core::SetGpuEnabled(false);
  vx_logger::LogInfo("[Support] Set cpu rasterizer mode 3");
  noBase = !params->scaffoldParam->BaseGeneration;
  return nullptr;
}

vtx::VtxErrorPtr InitScaffoldSupport(ScaffoldSupport& support, const std::string& mode, const std::string& argument) {
  return support.Init(mode, argument);
}

ScaffoldSupport::SplitPoints ScaffoldSupport::SplitEditSupportPoints(
    const std::vector<params::JavaPoint>& points) const {
  // T_current places by currentMatrix itself, T_last by lastMatrix's transpose.
  const core::_Matrix4<double> M = lastMatrix.Transposed() * Matrix4d::Inverse(currentMatrix);
  SplitPoints out;
  for (const params::JavaPoint& p : points) {
    vx_logger::LogInfo(FormatString("[Support] Current points: [%f, %f, %f]", p.x, p.y, p.z));
    const double x = M[0] * p.x + M[4] * p.y + M[8] * p.z + M[12];
    const double y = M[1] * p.x + M[5] * p.y + M[9] * p.z + M[13];
    const double z = M[2] * p.x + M[6] * p.y + M[10] * p.z + M[14];
    vx_logger::LogInfo(FormatString("[Support] Current to origin points: [%f, %f, %f]", x, y, z));
    (p.type == "delete" ? out.deleted : out.kept).push_back(params::JavaPoint{x, y, z, p.type});
  }
  return out;
}

printing::AnchorPoint ScaffoldSupport::MakeAnchorFromPoint(double x, double y, double z) const {
  printing::SupportPoint point;
  point.point.x = CellOf(std::round((x - modelBoxMin[0]) / voxelSize[0]));
  point.point.y = CellOf(std::round((y - modelBoxMin[1]) / voxelSize[1]));
  point.point.z = CellOf(std::round(z / voxelSize[2]));
  point.type = -1;
  printing::AnchorPoint anchor;
  anchor.SetFromGridCell(point, core::_Vector3<double>(voxelSize[0], voxelSize[1], voxelSize[2]),
                         core::_Vector3<double>(modelBoxMin[0], modelBoxMin[1], modelBoxMin[2]), 1);
  anchor.SetPosition(x, y, z);
  return anchor;
}

namespace {

// Appends `part` to `combined`.
void AppendPart(core::Mesh& combined, const core::Mesh& part) {
  auto& vertices = combined.GetVertices();
  auto& faces = combined.GetFaces();
  const std::size_t oldVertices = vertices.size(), oldFaces = faces.size();
  vertices.reserve(oldVertices + part.GetVertices().size());
  faces.reserve(oldFaces + part.GetFaces().size());
  if (oldVertices != 0 || oldFaces != 0 || !combined.GetFaceNormals().empty() || !part.GetFaceNormals().empty()) {
    combined.Append(part);
    return;
  }
  // Into an empty mesh the faces keep their numbers, so both arrays are block
  // copies. Appending a mesh that holds only the part's box leaves the flags
  // and the box exactly as appending the part does; the arrays follow.
  core::Mesh boxOnly;
  boxOnly.GetBoundingBox() = part.GetBoundingBox();
  combined.Append(boxOnly);
  vertices.insert(vertices.end(), part.GetVertices().begin(), part.GetVertices().end());
  faces.insert(faces.end(), part.GetFaces().begin(), part.GetFaces().end());
}

}  // namespace

vtx::VtxErrorPtr ScaffoldSupport::PlaceParts(std::vector<core::Mesh>& placedMeshes, core::Mesh& combined) {
  const std::string name = RunName();
  for (const auto& part : params->partInfoList) {
    core::Mesh mesh;
    currentMatrix = PlacementFromRows(part->adaptMatrix4);
    const core::_Matrix4<double> ownTable = currentMatrix.Transposed();
    fileOptions.weldVertices = false;
    if (!FileExists(part->inFilePath)) {
      vx_logger::LogError("[Support] mesh file <slm> not exist");
      return Fail(model_ops::kStreamError, "mesh file <slm> not exist");
    }
    vx_logger::LogInfo("[Support] begin read slm");
    if (!ReadPartMesh(meshHandler, part->inFilePath, mesh, fileOptions)) {
      vx_logger::LogError("[Support] read slm failed");
      return Fail(model_ops::kStreamError, "read slm failed");
    }
    vx_logger::LogInfo("[Support] Transform model from matrix");

    const std::string anchorPath = part->oriSupport + ".anchor.txt";
    const std::string matrixPath = part->oriSupport + ".matrix.json";
    // Reads an earlier run's matrix file into lastMatrix; false when it is absent.
    auto readLastMatrix = [&]() {
      json document;
      if (!ReadJsonFile(matrixPath, document)) return false;
      if (IsEmptyDocument(document)) vx_logger::LogWarn("[Support] Reader parse json file error");
      lastMatrix = ReadMatrix4FromJson(document.at("adaptMatrix4"));
      return true;
    };
    if (!part->oriSupport.empty() && FileExists(anchorPath)) {
      if (FileExists(matrixPath) && readLastMatrix()) {
        mesh.Transform(lastMatrix.Transposed());
      } else {
        // Without the earlier placement the anchors cannot be related to the
        // part; its own placement is the only sound one (never the zero matrix).
        vx_logger::LogWarn("[Support] Matrix json file not exist, placing the part by its own matrix");
        lastMatrix = ownTable;
        mesh.Transform(currentMatrix);
      }
    } else {
      mesh.Transform(currentMatrix);
      if (params->rebuild) lastMatrix = ownTable;
    }
    // Outside a rebuild the structure's copy drops its face normals through
    // the point stage and computes them afterwards, so it is taken before
    // they exist: copying them would be work for nothing.
    if (!params->rebuild) AppendPart(combined, mesh);
    // Once, on the placed part (a transform recomputes normals it finds).
    mesh.ComputeFaceNormals(false, false);

    const auto& box = mesh.GetBoundingBox();
    modelBoxMin = {box.min.x, box.min.y, box.min.z};
    highestPartBottom = std::max(highestPartBottom, box.min.z);
    const bool firstPart = &part == params->partInfoList.data();
    partsTopView = {firstPart ? box.min.x : std::min(partsTopView[0], box.min.x),
                    firstPart ? box.min.y : std::min(partsTopView[1], box.min.y),
                    firstPart ? box.max.x : std::max(partsTopView[2], box.max.x),
                    firstPart ? box.max.y : std::max(partsTopView[3], box.max.y)};
    if (modelBoxMin[2] < -9.99e-6) {
      const std::string text = FormatString("[Support] input model upper z platform: %.20f", modelBoxMin[2]);
      vx_logger::LogError(text);
      return Fail(model_ops::kSupportFailed, text);
    }
    // A part stands on the platform only with its lowest point at z = 0
    // (within kStandingTolerance mm). Held above it, the part needs room under
    // that point for the base and one tip on top of it: a lower lift gives
    // supports that cannot be built, or none at all (a part one layer up
    // would float), so it is refused before any work.
    constexpr double kStandingTolerance = 1e-3;
    const double minimumLift = params->scaffoldParam->BaseHeight + params->scaffoldParam->SupportTopLength;
    if (modelBoxMin[2] > kStandingTolerance && modelBoxMin[2] <= minimumLift) {
      const std::string text = FormatString(
          "[Support] partInfoList[%u].adaptMatrix4 lifts part %s %g mm above the platform; a lifted part needs "
          "more than %g mm (scaffoldBaseHeight %g + scaffoldSupportTopLength %g) for its base and tips: lift it "
          "more than %g mm, or set it on the platform (lowest point at z = 0 within %g mm)",
          static_cast<unsigned>(&part - params->partInfoList.data()), part->partName.c_str(), modelBoxMin[2],
          minimumLift, params->scaffoldParam->BaseHeight, params->scaffoldParam->SupportTopLength, minimumLift,
          kStandingTolerance);
      vx_logger::LogError(text);
      return Fail(model_ops::kIllegalInput, text);
    }
    // A part beyond the platform cannot be printed, and supporting it far
    // away would only grow the voxel model and the grid without bound.
    constexpr double kEdgeTolerance = 1e-3;
    const std::array<double, 3> boxMax{box.max.x, box.max.y, box.max.z};
    for (int a = 0; a < 3; ++a) {
      const bool below = a < 2 && modelBoxMin[a] < -kEdgeTolerance;
      if (below || boxMax[a] > params->platformSize[a] + kEdgeTolerance || !std::isfinite(boxMax[a])) {
        const std::string text = FormatString(
            "[Support] part %s lies outside the build volume: %c from %g to %g, the platform spans 0 to %g",
            part->partName.c_str(), "xyz"[a], modelBoxMin[a], boxMax[a], params->platformSize[a]);
        vx_logger::LogError(text);
        return Fail(model_ops::kSupportFailed, text);
      }
    }
    if (params->rebuild) combined.Append(mesh);
    placedMeshes.push_back(std::move(mesh));

    if (params->rebuild) {
      std::vector<printing::AnchorPoint> anchors;
      vx_logger::LogInfo("[Support] Rebuild scaffold support.");
      if (!part->oriSupport.empty() && FileExists(matrixPath)) {
        vx_logger::LogInfo("[Support] Matrix json file exist");
        readLastMatrix();
      } else {
        vx_logger::LogWarn("[Support] Matrix json file not exist");
      }
      json document;
      if (!part->oriSupport.empty() && FileExists(anchorPath)) {
        vx_logger::LogInfo("[Support] Archor support info file exist");
        if (ReadJsonFile(anchorPath, document) && IsEmptyDocument(document)) {
          vx_logger::LogWarn("[Support] Reader anchor info file error");
        }
      } else {
        vx_logger::LogWarn("[Support] Archor support info file not exist");
      }
      const SplitPoints split = SplitEditSupportPoints(part->editSupportPoints);
      vx_logger::LogInfo("[Support] Read last support point");
      if (!document.is_null() && !(document.is_object() && document.empty())) {
        if (!document.is_array()) (void)document.at(0);  // the library's type error
        for (const json& element : document) {
          auto point = printing::SupportPointFromJson(element.at("support_point"));
          const json& position = element.at("position");
          const double x = NumberAt(position, 0), y = NumberAt(position, 1), z = NumberAt(position, 2);
          point->point.x = CellOf((x - modelBoxMin[0]) / voxelSize[0]);
          point->point.y = CellOf((y - modelBoxMin[1]) / voxelSize[1]);
          point->point.z = CellOf(z / voxelSize[2]);
          bool deleted = false;
          for (const auto& d : split.deleted) {
            if (std::fabs(d.x - x) < 1e-6 && std::fabs(d.y - y) < 1e-6 && std::fabs(d.z - z) < 1e-6) {
              vx_logger::LogInfo(FormatString("Del point: [%lf], [%lf], [%lf]", d.x, d.y, d.z));
              deleted = true;
            }
          }
          if (deleted) continue;
          printing::AnchorPoint anchor;
          anchor.SetFromGridCell(*point, core::_Vector3<double>(0, 0, 0), core::_Vector3<double>(0, 0, 0), 1);
          anchor.SetPosition(x, y, z);
          anchors.push_back(anchor);
        }
      }
      for (const auto& p : split.kept) {
        vx_logger::LogInfo(FormatString("[Support] rebuild support point: %f, %f, %f", p.x, p.y, p.z));
        anchors.push_back(MakeAnchorFromPoint(p.x, p.y, p.z));
      }
      anchorGroups.push_back(std::move(anchors));
    }
    vx_logger::LogInfo("[Support] Keep last matrix");

    lastMatrixFile = name + ".slm.matrix.json";
    EnsureOutputFolder();
    json rows;
    if (IsZeroMatrix(lastMatrix)) {
      lastMatrix = ownTable;
      rows = part->adaptMatrix4;
    } else {
      rows = MatrixToJsonRows(lastMatrix);
    }
    if (!WriteTextFileAtomically(OutputPath(lastMatrixFile), json{{"adaptMatrix4", rows}}.dump())) {
      const std::string text = "[Support] Cannot write the matrix file " + lastMatrixFile;
      vx_logger::LogError(text);
      return Fail(model_ops::kStreamError, text);
    }
    writtenFiles.push_back(OutputPath(lastMatrixFile));

    std::vector<int> faces;
    if (!anchorOneSupport && !ReadNoSupportFaces(part->noSupportFaceIndex, faces)) {
      vx_logger::LogWarn("[Slice] no support face index file not exist.");
    }
    noSupportFaceLists.push_back(std::move(faces));
  }
  return nullptr;
}

vtx::VtxErrorPtr ScaffoldSupport::Run() {
  RemoveStaleWorkFiles();
  // Work files go on every exit; result files only when the run fails, so a
  // host never finds a support mesh, anchor or matrix file of a failed run.
  struct Cleanup {
    ScaffoldSupport& self;
    bool failed = true;
    ~Cleanup() {
      std::error_code ec;
      for (const char* role : {"supporttmp", "basetmp"}) fs::remove(self.OutputPath(self.WorkFileName(role)), ec);
      if (!failed) return;
      for (const std::string& path : self.writtenFiles) AtomicFile::Unwrite(path);
    }
  } cleanup{*this};
  vtx::VtxErrorPtr error = RunSteps();
  cleanup.failed = error != nullptr;
  return error;
}

vtx::VtxErrorPtr ScaffoldSupport::RunSteps() {
  const auto start = std::chrono::steady_clock::now();
  core::Mesh combined;
  std::vector<core::Mesh> placedMeshes;
  const std::string name = RunName();
  if (vtx::VtxErrorPtr error = PlaceParts(placedMeshes, combined)) return error;

  if (!params->partInfoList.empty()) {
    vx_logger::LogInfo("[Support] GenerateSupport auto start");
    vx_logger::LogInfo(FormatString("[Support] Mesh size: [%u]", static_cast<unsigned>(placedMeshes.size())));
    std::vector<std::shared_ptr<core::Mesh>> generatedSupports;
    std::vector<core::Mesh> generatedBases;
    if (vtx::VtxErrorPtr error =
            GenerateSupportAndBase(std::move(placedMeshes), {&combined}, generatedSupports, generatedBases, combined)) {
      vx_logger::LogError("[Support] Generate support failed");
      return error;
    }
    // The parts served the generation only; writing the supports is the run's
    // memory peak, so they do not stay for it.
    combined = core::Mesh();

    anchorInfoFile = name + ".slm.anchor.txt";
    json anchorArray;  // stays null without anchor points
    for (const auto& group : anchorGroups) {
      for (const auto& anchor : group) {
        const auto& p = anchor.Position();
        const json position = {p.x, p.y, p.z};
        anchorArray.push_back({{"position", position}, {"support_point", printing::SupportPointToJson(anchor.GetSupportPoint())}});
        supportPointList.push_back(position);
        const int type = anchor.GetSupportPoint()->type;
        if (type == 0 || type == 2 || type == 4) lowestPointList.push_back(position);
      }
    }
    // With scaffoldSupportRemoveDeletedPoint off the anchors that got no
    // support stay in the anchor file, marked, so that a rebuild reading it
    // tries them again; the point lists name only supported anchors either way.
    if (!params->scaffoldParam->SupportRemoveDeletedPoint) {
      for (const auto& [anchor, reason] : failedAnchorPoints) {
        const auto& p = anchor.Position();
        anchorArray.push_back({{"position", {p.x, p.y, p.z}},
                               {"support_point", printing::SupportPointToJson(anchor.GetSupportPoint())},
                               {"failed", true},
                               {"reason", reason}});
      }
    }
    if (!WriteTextFileAtomically(OutputPath(anchorInfoFile), anchorArray.dump())) {
      const std::string text = "[Support] Cannot write the anchor file " + anchorInfoFile;
      vx_logger::LogError(text);
      return Fail(model_ops::kStreamError, text);
    }
    writtenFiles.push_back(OutputPath(anchorInfoFile));

    for (auto& mesh : generatedSupports) supportMeshes.push_back(std::move(mesh));
    if (!anchorOneSupport) {
      // The encoder reads positions and faces only, and the face normals are
      // half of a support mesh: they do not stay for its peak.
      for (auto& mesh : supportMeshes) {
        if (!mesh) continue;
        std::vector<core::Mesh::Vector3>().swap(mesh->GetFaceNormals());
        mesh->InvalidateGeometry();
      }
    }
    for (auto& mesh : generatedBases) baseMeshes.push_back(std::move(mesh));
    vx_logger::LogInfo(FormatString("[Support] spssupportArray size is: [%u], spsupport_base_array size: [%u]",
                                    static_cast<unsigned>(supportMeshes.size()),
                                    static_cast<unsigned>(baseMeshes.size())));
    if (vtx::VtxErrorPtr error = WriteSupportResults()) {
      if (error->code == model_ops::kScaffoldBaseEmpty) {
        vx_logger::LogWarn("[Support] Saving support base empty");
      } else {
        vx_logger::LogInfo("[Support] Save support or base error");
        return error;
      }
    }
    if (vtx::VtxErrorPtr error = WritePointFiles()) return error;
    vx_logger::LogInfo("[Support] GenerateSupport auto end");
  } else if (vtx::VtxErrorPtr error = WritePointFiles()) {
    return error;
  }
  vx_logger::LogInfo(FormatString("[Support] -------- add support use: %d ms", static_cast<int>(MillisecondsSince(start))));
  return nullptr;
}

vtx::VtxErrorPtr ScaffoldSupport::ConvertToSlmWithUserData(const std::string& source, const std::string& target,
                                                           const std::string& userData) {
  ModelConvert::SurfaceMesh scratch;
  return ConversionResult(ModelConvert::ModelToGlb(source, target, userData, scratch, false, false, false, 6, 0, 22));
}

vtx::VtxErrorPtr ScaffoldSupport::ConversionResult(int status) {
  if (status == 0) return nullptr;
  const auto& descriptions = vtx::error_descriptions();
  const auto it = descriptions.find(status);
  // Every status of the conversion has a description; another one is still
  // reported as an input/output failure rather than thrown.
  const int code = it == descriptions.end() ? model_ops::kStreamError : status;
  const std::string text = vtx::DescriptionOf(code);
  vx_logger::LogError(text, "1");
  return Fail(code, text);
}

vtx::VtxErrorPtr ScaffoldSupport::WriteSlmWithUserData(const core::Mesh& mesh, const std::string& target,
                                                       const std::string& userData) {
  // One encoding straight from the mesh: writing a temporary file and
  // converting it decoded and encoded the whole support a second time.
  const double s = static_cast<double>(static_cast<float>(FileOptions::ScaleFactorsToUnit(fileOptions)));
  return ConversionResult(ModelConvert::WriteModel(target, mesh, s, userData, 6, 22, false));
}

vtx::VtxErrorPtr ScaffoldSupport::WriteSupportResults() {
  const std::string name = RunName();
  const std::string userData = json{{"OriginMatrix", MatrixToJsonArray(lastMatrix)}}.dump();
  // Writes `mesh` to `finalName`, with the user data unless one merged
  // support is asked for. `written` is false when the mesh could not be
  // written (the caller reports it).
  auto writeMesh = [&](const core::Mesh& mesh, const std::string& finalName, bool& written) -> vtx::VtxErrorPtr {
    std::error_code ec;
    EnsureOutputFolder();
    const std::string finalPath = OutputPath(finalName);
    // An empty mesh is never written: no reader or converter accepts the file.
    if (mesh.GetFaceCount() == 0) {
      written = false;
      return nullptr;
    }
    if (anchorOneSupport) {
      written = meshHandler.Write(Utf8ToWString(finalPath), mesh, fileOptions);
      if (written) writtenFiles.push_back(finalPath);
      return nullptr;
    }
    written = true;
    vtx::VtxErrorPtr error = WriteSlmWithUserData(mesh, finalPath, userData);
    if (error) {
      vx_logger::LogError("[Support] Add user_data info glb falied");
      AtomicFile::Unwrite(finalPath);
      written = false;
      return error;
    }
    writtenFiles.push_back(finalPath);
    return nullptr;
  };

  // One generated support is written as it is; several are joined first.
  core::Mesh joined;
  const core::Mesh* single = nullptr;
  std::size_t pieces = 0;
  for (const auto& mesh : supportMeshes)
    if (mesh) {
      single = mesh.get();
      ++pieces;
    }
  if (pieces > 1)
    for (const auto& mesh : supportMeshes)
      if (mesh) joined.Append(*mesh);
  const core::Mesh& supportMesh = pieces == 1 ? *single : joined;
  vx_logger::LogInfo("[Support] begin write support slm");
  fileOptions.weldVertices = false;
  fileOptions.compressMesh = true;
  bool written = false;
  if (supportMesh.GetFaceCount() == 0 && supportPointList.is_null() && failedAnchorPoints.empty() &&
      highestPartBottom > voxelSize[2]) {
    // Nothing found to hold a part that does not stand on the platform (an
    // open surface whose faces all point up, say): it would print in the air.
    const std::string text = FormatString("[Support] a part %.3f mm above the platform got no support point",
                                          highestPartBottom);
    vx_logger::LogError(text);
    return Fail(model_ops::kScaffoldPointsFailed, text);
  }
  if (supportMesh.GetFaceCount() == 0 && supportPointList.is_null() && failedAnchorPoints.empty()) {
    // No anchor point at all: the part needs no supports. A success without
    // support or base mesh; the host sees empty file lists.
    vx_logger::LogInfo("[Support] The parts need no supports; no support or base mesh is written");
    retFilePath = json::array();
    baseFilePath = json::array();
    return nullptr;
  }
  if (vtx::VtxErrorPtr error = writeMesh(supportMesh, name + ".slm", written)) return error;
  if (!written) {
    vx_logger::LogError("[Support] write support slm failed");
    return Fail(model_ops::kStreamError, "[Support] write support slm failed");
  }
  retFilePath.push_back(name + ".slm");

  core::Mesh baseMesh;
  for (const auto& mesh : baseMeshes) baseMesh.Append(mesh);
  fileOptions.weldVertices = false;
  if (vtx::VtxErrorPtr error = writeMesh(baseMesh, name + "-base.slm", written)) return error;
  if (!written) {
    if (baseMesh.GetVertexCount() == 0 && (params->rebuild || std::fabs(modelBoxMin[2]) < 1e-7)) {
      baseEmpty = true;
      vx_logger::LogWarn("[Support] Writting base slm empty");
      return Fail(model_ops::kScaffoldBaseEmpty, "[Support] Writting base slm empty");
    }
    vx_logger::LogError("[Support] write base slm failed");
    return Fail(model_ops::kStreamError, "[Support] write base slm failed");
  }
  baseFilePath.push_back(name + "-base.slm");
  return nullptr;
}

vtx::VtxErrorPtr ScaffoldSupport::GenerateModelShell(const std::array<double, 3>& boxMin,
                                                     const std::array<double, 3>& boxMax) {
  const auto& scaffold = *params->scaffoldParam;
  const auto& shells = params->shellsParameter;
  const std::string name = RunName();
  const std::string shellName = name + "-shell.slm";
  const std::string shellPath = OutputPath(shellName);
  const std::string tempPath = anchorOneSupport ? shellPath : OutputPath(WorkFileName("basetmp"));
  EnsureOutputFolder();
  vx_logger::LogInfo(FormatString(
      "[Support] Input shell params: [shell_thickness: %f, distance_side_model_to_shell: %f, "
      "distance_top_model_to_shell: %f, distance_base_board_extends: %f]",
      shells->shell_thickness, shells->distance_side_model_to_shell, shells->distance_top_model_to_shell,
      shells->distance_base_board_extends));
  auto job = std::make_shared<MiniatureShells>(MiniatureShells::Point3{boxMin[0], boxMin[1], scaffold.BaseHeight},
                                               MiniatureShells::Point3{boxMax[0], boxMax[1], boxMax[2]}, shells);
  if (vtx::VtxErrorPtr error = job->RunMiniatureShells(tempPath)) {
    vx_logger::LogError("[Support] Generate model shells error");
    std::error_code ec;
    if (!anchorOneSupport) fs::remove(tempPath, ec);
    return error;
  }
  shellFilePath.push_back(shellName);
  writtenFiles.push_back(shellPath);
  if (!anchorOneSupport) {
    const std::string userData = json{{"OriginMatrix", MatrixToJsonArray(lastMatrix)}}.dump();
    vtx::VtxErrorPtr error = ConvertToSlmWithUserData(tempPath, shellPath, userData);
    std::error_code ec;
    fs::remove(tempPath, ec);
    if (error) {
      vx_logger::LogError("[Support] Add user_data info glb falied");
      return error;
    }
  }
  MiniatureShells::Point3 a{}, b{}, c{}, d{};
  job->GetBoxCorners(a, b, c, d);
  for (const auto* p : {&a, &b, &d, &c}) shellCornerPoints.push_back({(*p)[0], (*p)[1]});
  return nullptr;
}

vtx::VtxErrorPtr ScaffoldSupport::WritePointFiles() {
  const std::string name = RunName();
  EnsureOutputFolder();
  json failedList = json::array();
  for (const auto& [anchor, reason] : failedAnchorPoints) {
    const auto& p = anchor.Position();
    failedList.push_back({{"position", {p.x, p.y, p.z}}, {"reason", reason}});
  }
  const std::pair<std::string, const json*> files[] = {{name + "-full.json", &supportPointList},
                                                         {name + "-lowest.json", &lowestPointList},
                                                         {name + "-failed.json", &failedList}};
  for (const auto& [file, list] : files) {
    const std::string text = IsEmptyDocument(*list) ? std::string("[]") : list->dump();
    if (!WriteTextFileAtomically(OutputPath(file), text)) {
      const std::string message = "[Support] Cannot write the point file " + file;
      vx_logger::LogError(message);
      return Fail(model_ops::kStreamError, message);
    }
    writtenFiles.push_back(OutputPath(file));
  }
  return nullptr;
}

json ScaffoldSupport::WriteResultJson() {
  const std::string name = RunName();
  json data;
  data["logPath"] = logFileName;
  data["anchorInfoFile"] = anchorInfoFile;
  data["lastMatrixFile"] = lastMatrixFile;
  data["supportPointList"] = name + "-full.json";
  data["lowestPointList"] = name + "-lowest.json";
  data["failedPointList"] = name + "-failed.json";
  data["retFilePath"] = retFilePath;
  if (noBase || !baseEmpty) data["baseFilePath"] = baseFilePath;
  if (noBase) data["shellFilePath"] = shellFilePath;
  data["mergeSupport"] = anchorOneSupport;
  return data;
}
