#include "tools/model_ops/group/group_handle.h"

#include <Eigen/LU>
#include <nlohmann/json.hpp>

#include <cmath>
#include <filesystem>
#include <system_error>

#include "framework/tool_logger.h"
#include "framework/vtx_error.h"
#include "tools/model_ops/group/model_group.h"
#include "tools/model_ops/status.h"

namespace {

std::string MatrixText(const MeshGroup::Matrix4& m) {
  nlohmann::json values = nlohmann::json::array();
  for (int k = 0; k < 16; ++k) values.push_back(m.data()[k]);
  return values.dump();
}

std::string DescriptionOrCode(std::int32_t code) {
  const auto& table = vtx::error_descriptions();
  auto it = table.find(code);
  return it != table.end() ? it->second : std::to_string(code);
}

}  // namespace

GroupHandle::GroupHandle()
    : groupParams(std::make_shared<GroupParams>()), unGroupParams(std::make_shared<UnGroupParams>()) {}

std::shared_ptr<GroupHandle::UnGroupParams> GroupHandle::Group(const std::shared_ptr<GroupParams>& input) {
  model_ops::Status status = model_ops::kFailed;
  if (!input->files.empty()) {
    status = ModelGroup::GroupFiles(input->files, input->matrices, unGroupParams->path, unGroupParams->vertices,
                                    unGroupParams->faces, unGroupParams->matrix, true);
  }
  if (status < 0) vx_logger::LogError("[Group] group mesh error ", unGroupParams->path);
  unGroupParams->code = status;
  return unGroupParams;
}

std::shared_ptr<GroupHandle::GroupParams> GroupHandle::Ungroup(const std::shared_ptr<UnGroupParams>& input) {
  std::error_code ec;
  model_ops::Status status;
  if (std::filesystem::exists(std::filesystem::u8path(input->path), ec)) {
    status = ModelGroup::Ungroup(input->path, input->matrix, groupParams->files, groupParams->vertices,
                                 groupParams->faces, groupParams->matrices, true);
  } else {
    status = model_ops::kStreamError;  // a missing group file is a failure, not an empty success
  }
  if (status < 0) vx_logger::LogError("[Group] ungroup mesh error ", unGroupParams->path);
  groupParams->code = status;
  return groupParams;
}

std::shared_ptr<GroupHandle::UnGroupParams> GroupHandle::SaveGroup(const std::shared_ptr<GroupParams>& input) {
  const model_ops::Status status = MeshGroup::GroupAndSave(input->vertices, input->faces, unGroupParams->vertices,
                                                           unGroupParams->faces, input->matrices, unGroupParams->path);
  if (status < 0) {
    vx_logger::LogError("[Group] group mesh error ", unGroupParams->path);
  } else {
    vx_logger::LogInfo("MeshGroup: group saved", unGroupParams->path);
  }
  unGroupParams->code = status;
  return unGroupParams;
}

std::shared_ptr<GroupHandle::GroupParams> GroupHandle::ExtractMeshes(const std::shared_ptr<UnGroupParams>& input) {
  groupParams->code =
      MeshGroup::ExtractMeshes(input->path, groupParams->vertices, groupParams->faces, groupParams->matrices);
  return groupParams;
}

std::shared_ptr<GroupHandle::UnGroupParams> GroupHandle::OperateInGroup(
    const std::shared_ptr<vx::group::JobParam>& job) {
  using namespace vx::group;
  auto refuse = [&](const char* why) {
    vx_logger::LogError(std::string("[Group] ") + why);
    unGroupParams->code = model_ops::kInvalidParameter;
    return unGroupParams;
  };
  // Checks that need no file come first, so a bad job reads nothing.
  if (!job) return refuse("no job");
  if (job->modelMatrix.size() != 16) return refuse("model matrix needs 16 values");
  for (double v : job->modelMatrix)
    if (!std::isfinite(v)) return refuse("model matrix needs 16 values");
  for (std::int32_t i : job->indices)
    if (i < 0) return refuse("bad part index");
  const PunchJobParam* punch = nullptr;
  MarkJobParam* mark = nullptr;  // its tmtMatrix is filled by the operation
  if (job->type == kPunch) {
    punch = dynamic_cast<const PunchJobParam*>(job.get());
    if (!punch || !job->punch) return refuse("no punch operation");
    if (punch->templates.size() < job->indices.size()) return refuse("fewer templates than indices");
  } else if (job->type == kImageTag || job->type == kTextTag) {
    mark = dynamic_cast<MarkJobParam*>(job.get());
    if (!mark || (job->type == kImageTag ? !job->imageTag : !job->textTag)) return refuse("no tag operation");
  } else {
    return refuse("unknown job type");
  }

  MeshGroup::Matrix4 model;
  std::vector<float> model_f(16);
  std::vector<double> model_d(16);
  for (int k = 0; k < 16; ++k) {
    model.data()[k] = job->modelMatrix[k];
    model_f[k] = static_cast<float>(job->modelMatrix[k]);
    model_d[k] = job->modelMatrix[k];
  }
  vx_logger::LogInfo("[Group] Input group model matrix", MatrixText(model));
  unGroupParams->path = job->groupFile;
  unGroupParams->matrix = model;
  unGroupParams->extractOnly = true;
  ExtractMeshes(unGroupParams);
  if (groupParams->code < 0) {
    vx_logger::LogError(FormatString("[Group] UnGroup failed: %s", DescriptionOrCode(groupParams->code).c_str()));
    unGroupParams->code = groupParams->code;
    return unGroupParams;
  }
  auto& parts_v = groupParams->vertices;
  auto& parts_f = groupParams->faces;
  const std::size_t parts = parts_v.size();
  if (groupParams->matrices.size() < parts) return refuse("fewer group matrices than parts");
  for (std::int32_t i : job->indices)
    if (static_cast<std::size_t>(i) >= parts) return refuse("bad part index");
  vx_logger::LogInfo(FormatString("[Group] Input group models number: %d", static_cast<int>(parts)));

  // Results go to copies first: a failing operation leaves the parts record
  // as extracted and writes nothing.
  std::vector<ModelConvert::VertexMatrix> work_v = parts_v;
  std::vector<ModelConvert::FaceMatrix> work_f = parts_f;
  for (std::size_t p = 0; p < job->indices.size(); ++p) {
    const int i = job->indices[p];
    vx_logger::LogInfo(FormatString("[Group] Input group operate model index: %d", i));
    vx_logger::LogInfo("[Group] Input group model splited matrix", MatrixText(groupParams->matrices[i]));
    ModelConvert::VertexMatrix V = work_v[i], RV;
    ModelConvert::FaceMatrix F = work_f[i], RF;
    std::vector<ModelConvert::VertexMatrix> plug_v;
    std::vector<ModelConvert::FaceMatrix> plug_f;
    int status;
    if (punch) {
      const PunchTemplate& t = punch->templates[p];
      status = job->punch(V, F, RV, RF, plug_v, plug_f, t.subPath, model_d, t.subMatrix4, job->outValues,
                          punch->isTryPunchThrough, punch->reservePlug, punch->holePlugOffset, punch->topExtension);
    } else {
      MarkJobParam* tag = mark;
      if (job->type == kImageTag) {
        status = job->imageTag(V, F, RV, RF, model_f, tag->ttMatrix, tag->tmtMatrix, tag->imagePath, tag->thickness,
                               tag->convex, tag->mergeWithModel, tag->density);
      } else {
        status = job->textTag(V, F, RV, RF, model_f, tag->ttMatrix, tag->tmtMatrix, tag->text, tag->fontPath,
                              tag->thickness, tag->convex, tag->mergeWithModel, tag->density);
      }
    }
    if (status < 0) {
      vx_logger::LogError(punch ? "[Punch] Punching in group error" : "[Settag] Settag in group error");
      unGroupParams->code = status;
      return unGroupParams;
    }
    work_v[i].swap(RV);
    work_f[i].swap(RF);
  }
  parts_v.swap(work_v);
  parts_f.swap(work_f);
  for (std::size_t i = 0; i < parts; ++i)
    vx_logger::LogInfo(FormatString("[Group] model vertex: %d, face: %d", static_cast<int>(parts_v[i].rows()),
                                    static_cast<int>(parts_f[i].rows())));
  unGroupParams->path = job->outFile;
  vx_logger::LogInfo("[Group] Group out file: ", job->outFile);
  return SaveGroup(groupParams);
}

std::shared_ptr<GroupHandle::GroupParams> GroupHandle::UngroupOrExtract(const std::shared_ptr<UnGroupParams>& input) {
  if (input->extractOnly) return ExtractMeshes(input);
  groupParams->code = ModelGroup::Ungroup(input->path, input->matrix, groupParams->files, groupParams->vertices,
                                          groupParams->faces, groupParams->matrices, true);
  return groupParams;
}

std::shared_ptr<GroupHandle::UnGroupParams> GroupHandle::GroupFromJson(const std::shared_ptr<GroupParams>& input) {
  int status;
  if (input->meshes.empty()) {
    vx_logger::LogInfo("MeshGroup: group from files");
    for (const std::string& file : input->files) {
      ModelConvert::VertexMatrix V;
      ModelConvert::FaceMatrix F;
      std::string extras;
      const int read = ModelConvert::ReadModel(file, V, F, extras, true, false, true);
      if (read != 0) {
        vx_logger::LogError("[Group] Read input file error ", file);
        unGroupParams->code = read;
        return unGroupParams;
      }
      input->vertices.push_back(std::move(V));
      input->faces.push_back(std::move(F));
    }
    status = MeshGroup::GroupMeshes(input->vertices, input->faces, input->matrices, unGroupParams->vertices,
                                    unGroupParams->faces, unGroupParams->matrix, unGroupParams->startFaces, true);
  } else {
    vx_logger::LogInfo("MeshGroup: group from meshes");
    status = MeshGroup::GroupMeshesIndexed(input->meshes, input->matrices, unGroupParams->vertices,
                                           unGroupParams->faces, unGroupParams->matrix, unGroupParams->startFaces,
                                           false);
  }
  if (status != 0) {
    unGroupParams->code = status;
    return unGroupParams;
  }
  const std::size_t parts = input->meshes.empty() ? input->vertices.size() : input->meshes.size();
  if (input->matrices.size() < parts) {
    unGroupParams->code = model_ops::kInvalidParameter;
    return unGroupParams;
  }
  const MeshGroup::Matrix4 inverse = unGroupParams->matrix.inverse();
  std::vector<MeshGroup::Matrix4> stored(parts);
  for (std::size_t i = 0; i < parts; ++i) stored[i] = inverse * input->matrices[i];
  input->matrices = stored;
  const std::string data = MeshGroup::GroupDataText(stored, unGroupParams->startFaces);
  vx_logger::LogInfo("json_data: " + data);
  unGroupParams->code = MeshGroup::WriteGroupFile(unGroupParams->path, unGroupParams->vertices, unGroupParams->faces,
                                                  stored, unGroupParams->startFaces);
  vx_logger::LogInfo("MeshGroup: group saved");
  return unGroupParams;
}

void GroupHandle::SetFiles(const std::vector<std::string>& files) { groupParams->files = files; }
void GroupHandle::AddFile(const std::string& file) { groupParams->files.push_back(file); }
void GroupHandle::SetGroupFile(const std::string& path) { unGroupParams->path = path; }
