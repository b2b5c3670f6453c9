/*
 * Turns one mirror request, read from a protobuf message or from JSON, into one .slm file per
 * part. InitCopyParams has to run first: it fills the record through one of the two readers and
 * sets the params pointer that AlgGo works on. AlgGo then takes the parts in order and leaves each
 * to MirrorCopyModel, which mirrors the meshes in memory, writes them and measures the result.
 * File names and attributes gather on the Copy object, where CopyResultToJson picks them up.
 */
#include "tools/mirrorcopy/copy.h"

#include <Eigen/Core>
#include <Eigen/LU>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <set>
#include <system_error>

#include "core/io/atomic_file.h"
#include "framework/file_utils.h"
#include "framework/request_fields.h"
#include "framework/tool_logger.h"
#include "framework/vtx_error.h"
#include "modelCopyDto.pb.h"
#include "tools/model_ops/group/mesh_group.h"
#include "tools/model_ops/group/mirror_copy.h"
#include "tools/model_ops/files/model_file_writer.h"
#include "tools/model_ops/files/model_parameter_reader.h"
#include "tools/model_ops/status.h"

namespace {

std::string DescriptionOrCode(int code) {
  // A code without an entry in the table comes back as its decimal digits, so the message still
  // identifies the failure.
  const auto& table = vtx::error_descriptions();
  const auto it = table.find(code);
  return it != table.end() ? it->second : std::to_string(code);
}

// Directory and name joined with one "/" between them.
std::string AppendPath(const std::string& directory, const std::string& name) {
  // An empty directory gets no slash, since "/name" would point at the file system root.
  if (directory.empty() || directory.back() == '/') return directory + name;
  return directory + "/" + name;
}

}  // namespace

bool CopyDtoUnpack(params::copy::ModelCopyParams& record, const PreCommon& request) {
  ModelCopyDto message;
  // UnpackTo fails when the packed message is of another type or does not parse; the record is
  // still untouched then.
  if (!request.has_params() || !request.params().UnpackTo(&message)) {
    vx_logger::LogError("Failed to unpack model copy params message.");
    return false;
  }
  record.partInfoList = ReadPartMessages(message.partinfolist(), "partInfoList");
  // Neither reader checks the range of the axis; AlgGo does.
  record.axis = message.axis();
  intake::RequirePath("outputPartPath", message.outputpartpath());
  if (!get_locale_file(message.outputpartpath(), record.outputPartPath)) {
    throw intake::FieldError("outputPartPath", "names no folder: " + message.outputpartpath());
  }
  return true;
}

bool CopyDtoFromJson(params::copy::ModelCopyParams& record, const nlohmann::json& params) {
  // Without a list the record keeps an empty one, and AlgGo then succeeds without writing a file,
  // provided the axis and the folder pass.
  if (intake::Optional(params, "partInfoList") != nullptr) {
    record.partInfoList = ReadPartListJson(params, "partInfoList");
  }
  record.axis = intake::Get<std::int32_t>(params, "axis");
  record.outputPartPath = intake::RequirePath("outputPartPath", intake::Get<std::string>(params, "outputPartPath"));
  return true;
}

vtx::VtxErrorPtr InitCopyParams(Copy& copy, const std::string& mode, const std::string& argument) {
  auto error =
      copy.ParseInput(mode, argument, RequestUnpackers<params::copy::ModelCopyParams>{CopyDtoUnpack, CopyDtoFromJson});
  if (!error) {
    // The output name is made from the model type: a repeated type would
    // silently replace the first copy's file.
    std::set<std::string> types;
    for (const auto& part : copy.parameters->partInfoList) {
      if (!types.insert(part->modelType).second) {
        vx_logger::LogError(FormatString("[Copy] Model type [%s] requested twice", part->modelType.c_str()));
        error = std::make_shared<vtx::VtxError>(model_ops::kIllegalInput);
        break;
      }
    }
  }
  if (error) {
    vx_logger::LogError("[Copy] Init copy params error");
    return error;
  }
  // Both pointers now share one record. A refused intake returns before this, so AlgGo must not
  // run after an error.
  copy.params = copy.parameters;
  return nullptr;
}

std::vector<std::vector<float>> MirrorMatrixOf(const params::PartInfo& part) {
  std::vector<std::vector<float>> m(4, std::vector<float>(4, 0.0f));
  const bool placed = !part.adaptMatrix4.empty();
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      if (!placed) {
        m[r][c] = r == c ? 1.0f : 0.0f;
      } else if (r < static_cast<int>(part.adaptMatrix4.size()) &&
                 c < static_cast<int>(part.adaptMatrix4[r].size())) {
        // Entries missing from a short placement stay zero. One with only two rows leaves row 2
        // empty, so its determinant is 0 and MirrorCopyModel refuses it.
        m[r][c] = static_cast<float>(part.adaptMatrix4[r][c]);
      }
    }
  return m;
}

model_ops::Status MirrorCopyModel(const std::string& outPath, std::shared_ptr<params::PartInfo> part, int axis,
                                  nlohmann::json& modelAttrDto) {
  const std::string modelType = part->modelType;
  const std::vector<std::vector<float>> matrix = MirrorMatrixOf(*part);
  // A placement that is not finite or flattens the part would write a
  // degenerate copy as if it were sound.
  Eigen::Matrix3d block;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) block(r, c) = matrix[r][c];
  const double det = block.determinant();
  // NaN compares false with the limit, hence the separate finite tests. The limit applies to
  // volume scale: shrinking all axes to 0.001 gives 1e-9 and passes, 0.00001 gives 1e-15 and is
  // refused. The absolute value lets placements that already mirror through.
  if (!block.allFinite() || !std::isfinite(det) || std::fabs(det) < 1e-12) {
    vx_logger::LogError("[Copy] Placement matrix is not finite or flattens the part");
    return model_ops::kInvalidParameter;
  }
  std::vector<ModelConvert::VertexMatrix> Vs;
  std::vector<ModelConvert::FaceMatrix> Fs;
  std::vector<MeshGroup::Matrix4> matrices;
  const model_ops::Status extracted = MeshGroup::ExtractMeshes(part->inFilePath, Vs, Fs, matrices);
  // A plain mesh has no group data: it came back whole as one part.
  if (extracted != 0 && extracted != model_ops::kGroupJsonError) return extracted;
  if (Vs.empty()) return model_ops::kBadModel;

  // The mesh count decides here, not the code from ExtractMeshes: a group file holding a single
  // model is also written as a plain mesh, without its matrices.
  if (Vs.size() == 1 && Fs.size() == 1) {
    vx_logger::LogInfo("[Copy] Mirror copy common model");
    const MirrorError mirrored = MirrorCopy(Vs[0], Fs[0], axis, matrix);
    if (mirrored != MirrorError::kOk) return ToStatus(mirrored);
    const model_ops::Status written = model_ops::WriteModelFileKeepingSolid(outPath, Vs[0], Fs[0], "", 1, 6, 22);
    if (written != 0) return written;
    // A hull is written but not measured, so modelAttrDto keeps what an earlier part left there.
    if (modelType == "hull") return model_ops::kOk;
    vx_logger::LogInfo("[Copy] Mirror copy update model parameters");
    ReadModelParameter(Vs[0], Fs[0], "", modelAttrDto);
    return model_ops::kOk;
  }

  vx_logger::LogInfo("[Copy] Mirror copy group model");
  // All models share one axis and one matrix, so the group is mirrored as a whole. Nothing is
  // written until the last has succeeded.
  for (std::size_t i = 0; i < Vs.size() && i < Fs.size(); ++i) {
    const MirrorError mirrored = MirrorCopy(Vs[i], Fs[i], axis, matrix);
    if (mirrored != MirrorError::kOk) return ToStatus(mirrored);
  }
  ModelConvert::VertexMatrix V;
  ModelConvert::FaceMatrix F;
  // V and F receive the joined group, so the attributes below describe all its models together.
  const model_ops::Status code = MeshGroup::GroupAndSave(Vs, Fs, V, F, matrices, outPath);
  if (code != 0) return code;
  if (modelType == "hull") return model_ops::kOk;
  ReadModelParameter(V, F, "", modelAttrDto);
  return model_ops::kOk;
}

vtx::VtxErrorPtr Copy::AlgGo() {
  // The cast turns negative values into huge ones (-1 becomes 4294967295), so one comparison
  // refuses both ends of the range.
  if (static_cast<std::uint32_t>(params->axis) >= 3) {
    const std::string text =
        FormatString("mirror copy: %s, got %d", DescriptionOrCode(model_ops::kMirrorAxisError).c_str(), params->axis);
    vx_logger::LogError(text, "model copy");
    return std::make_shared<vtx::VtxError>(model_ops::kMirrorAxisError, text);
  }
  const auto start = std::chrono::system_clock::now();
  // Every input and the output folder are checked before the first copy is
  // written, and a failure removes the copies this run wrote: a run either
  // writes all its copies or none.
  for (const auto& part : params->partInfoList) {
    if (!IsRegularFile(part->inFilePath)) {
      const char* text = "Input file for model copy not exists";
      vx_logger::LogError(text);
      return std::make_shared<vtx::VtxError>(model_ops::kStreamError, text);
    }
  }
  if (!WritableOutputFolder(params->outputPartPath)) {
    vx_logger::LogError(FormatString("[Copy] Output folder [%s] is not writable", params->outputPartPath.c_str()));
    return std::make_shared<vtx::VtxError>(model_ops::kStreamError);
  }
  std::vector<std::string> written;
  for (const auto& part : params->partInfoList) {
    // Within a run only the model type varies, so the names differ because InitCopyParams has
    // refused repeated types.
    const std::string name = request->processCode + "-" + request->stepId + "-" + part->modelType + ".slm";
    const std::string outPath = AppendPath(params->outputPartPath, name);
    vx_logger::LogInfo(FormatString("[Copy] Ready to copy model: [%s]", part->inFilePath.c_str()), "copy");
    const int code = MirrorCopyModel(outPath, part, params->axis, modelAttrDto);
    if (code != 0) {
      const std::string text = FormatString("mirror copy failed: [%s]", DescriptionOrCode(code).c_str());
      vx_logger::LogError(text);
      // The list holds finished copies only; the failing part's path is not in it.
      for (const std::string& path : written) AtomicFile::Unwrite(path);
      // Names entered by earlier parts would point at the files just removed.
      outFileList = nlohmann::json();
      return std::make_shared<vtx::VtxError>(code, text);
    }
    written.push_back(outPath);
    // The first assignment turns the null value into a JSON object. It stores the bare file name,
    // without the folder.
    outFileList[part->modelType] = name;
  }
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now() - start).count();
  // The count is an integer, while %f needs a double.
  vx_logger::LogInfo(FormatString("[Copy] mirror copy cost %fms", static_cast<double>(elapsed)), "copy");
  vx_logger::LogInfo(FormatString("[Copy] mirror copy: %s", modelAttrDto.dump().c_str()), "copy");
  vx_logger::LogInfo("[Copy] Model copy successfully", "copy");
  return nullptr;
}

nlohmann::json CopyResultToJson(const Copy& copy) {
  // Pairs that each start with a string build a JSON object, not an array. Members never set
  // appear as null, such as modelAttrDto when all parts are hulls.
  return {{"outFileList", copy.outFileList}, {"logPath", copy.logFileName}, {"modelAttrDto", copy.modelAttrDto}};
}
