#include "tools/punchhole/ops/hole_punch_handle.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <future>

#include "core/io/model_convert.h"
#include "framework/file_utils.h"
#include "framework/tool_logger.h"
#include "framework/vtx_error.h"
#include "tools/model_ops/status.h"
#include "tools/punchhole/ops/punch_hole.h"
#include "tools/model_ops/group/group_handle.h"
#include "tools/model_ops/files/model_file_writer.h"

namespace {

vtx::VtxErrorPtr Error(int code, const std::string& message) { return std::make_shared<vtx::VtxError>(code, message); }

vtx::VtxErrorPtr LoggedError(int code, const std::string& message) {
  vx_logger::LogError(message);
  return Error(code, message);
}

std::string Description(int code) {
  const auto& table = vtx::error_descriptions();
  const auto it = table.find(code);
  return it == table.end() ? std::string() : it->second;
}

std::string JoinPath(const std::string& directory, const std::string& name) {
  if (!name.empty() && name.front() == '/') return name;
  if (!directory.empty() && directory.back() != '/') return directory + "/" + name;
  return directory + name;
}

// Two hole poses (column-major 4 x 4) that place the template within
// kSamePoseTolerance of each other, relative to the pose's largest entry (a
// millimetre at least), or within kSamePoseDistance (mm; the entries of a
// pose are millimetres, its columns the template's extent along each axis)
// cut one hole: their union would be a sliver shell thinner than the
// micrometre within which a template is taken to touch a surface, which
// neither the Boolean nor the file's quantisation can hold.
constexpr double kSamePoseTolerance = 1e-6;
constexpr double kSamePoseDistance = 1e-3;

bool SamePose(const std::vector<double>& a, const std::vector<double>& b) {
  if (a.size() != b.size()) return false;
  double scale = 1.0, difference = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!std::isfinite(a[i]) || !std::isfinite(b[i])) return a == b;
    scale = std::max({scale, std::abs(a[i]), std::abs(b[i])});
    difference = std::max(difference, std::abs(a[i] - b[i]));
  }
  return difference <= std::max(kSamePoseDistance, kSamePoseTolerance * scale);
}

}  // namespace

namespace punch {

model_ops::Status ToStatus(PunchError error) {
  switch (error) {
    case PunchError::kOk: return model_ops::kOk;
    case PunchError::kNotReached: return model_ops::kPunchIntersectLack;
    case PunchError::kMissesPart: return model_ops::kPunchNotThrough;
    case PunchError::kBadTransform: return model_ops::kBadModelMatrix;
    case PunchError::kBooleanFailed: return model_ops::kBooleanFailed;
    case PunchError::kPlugOffset:
    case PunchError::kPartRemoved: return model_ops::kPunchMeshVanished;
  }
  // A passed-on code: those of the table's first rows (-1 to -8) keep their
  // meaning here; the others (the group road's, an exception's) read as a
  // failed punch.
  const int code = static_cast<int>(error);
  return code > -9 ? static_cast<model_ops::Status>(code) : model_ops::kPunchFailed;
}

}  // namespace punch

vtx::VtxErrorPtr InitPunchParams(HolePunchHandle& handle, const std::string& mode, const std::string& argument) {
  RequestUnpackers<params::punch::PunchParams> unpackers;
  unpackers.proto = [](params::punch::PunchParams& record, const PreCommon& request) {
    return UnpackPunchParams(record, request);
  };
  unpackers.json = [](params::punch::PunchParams& record, const nlohmann::json& params) {
    return params::punch::from_json(record, params);
  };
  if (vtx::VtxErrorPtr error = handle.ParseInput(mode, argument, unpackers)) {
    vx_logger::LogError("[Slice] Init slice params error");
    return error;
  }
  handle.params = handle.parameters;
  return nullptr;
}

vtx::VtxErrorPtr HolePunchHandle::CheckPunchFile() {
  const params::punch::PunchParams& p = *params;
  if (!p.partInfo || !FileExists(p.partInfo->inFilePath)) {
    return LoggedError(model_ops::kStreamError, "Input file for punch hole not exists");
  }
  const params::MatrixRows& rows = p.partInfo->adaptMatrix4;
  if (rows.empty()) return LoggedError(model_ops::kBadModelMatrix, "illegal Input model matrix.");
  modelMatrix.clear();
  for (const auto& row : rows) {
    // A short row would shift every later value into the wrong element.
    if (row.size() < 4) return LoggedError(model_ops::kBadModelMatrix, "illegal Input model matrix.");
    modelMatrix.insert(modelMatrix.end(), row.begin(), row.begin() + 4);
  }
  if (p.opModels.empty()) return LoggedError(model_ops::kStreamError, "Input punch model not be given.");
  // The plug is the hole narrowed by the offset; a negative one would make
  // it wider than its hole.
  if (!(p.holePlugOffset >= 0.0f) || !std::isfinite(p.holePlugOffset)) {
    return LoggedError(model_ops::kPunchFailed,
                       FormatString("holePlugOffset %g must be a finite value >= 0", p.holePlugOffset));
  }
  // Each hole is a Boolean cut of the part: bound the work a request can ask for.
  std::size_t holes = 0;
  for (const params::punch::OpModel& job : p.opModels) holes += job.subInfoList.size();
  if (holes > kMaxPunchHoles) {
    return LoggedError(
        model_ops::kIllegalInput,
        FormatString("subInfoList holds %zu holes in all, at most %zu are punched in one run", holes, kMaxPunchHoles));
  }
  modelIndices.clear();
  holeTemplates.clear();
  isGroupModel = false;
  bool plain = false;
  for (const params::punch::OpModel& job : p.opModels) {
    HoleTemplateJob hole;
    for (const params::punch::HoleInfo& info : job.subInfoList) {
      // The same pose given twice (or within a rounding of it) is one hole; a
      // second cut on the first would find no material left and fail the
      // whole run.
      if (std::any_of(hole.poses.begin(), hole.poses.end(),
                      [&](const std::vector<double>& kept) { return SamePose(kept, info.subMatrix4); })) {
        vx_logger::LogWarn("[Punch] a hole pose given twice is punched once");
        continue;
      }
      hole.poses.push_back(info.subMatrix4);
    }
    if (!job.subInfoList.empty()) hole.templatePath = job.subInfoList.back().subPath;
    (job.modelIndex >= 0 ? isGroupModel : plain) = true;
    modelIndices.push_back(job.modelIndex);
    holeTemplates.push_back(std::move(hole));
  }
  // One request is either a group or a plain part: a negative index inside a
  // group request would name no model.
  if (isGroupModel && plain)
    return LoggedError(model_ops::kStreamError, "Input punch model indices mix group and plain models.");
  vx_logger::LogInfo("[Punch] Ready to hole punch");
  return nullptr;
}

vtx::VtxErrorPtr HolePunchHandle::PunchFailure(punch::PunchError error, const char* format) {
  const int translated = punch::ToStatus(error);
  // The oversized offset shares its code with a vanished mesh, not its text.
  std::string text = Description(translated);
  if (error == punch::PunchError::kPlugOffset) text = "hole plug offset is too large";
  if (text.empty()) text = Description(model_ops::kPunchFailed);
  return LoggedError(translated, format ? FormatString(format, text.c_str()) : text);
}

// Holes as wide as the part (or together covering it) leave nothing to
// write: said as such, rather than as an empty mesh the writer refuses.
punch::PunchError HolePunchHandle::PartRemoved() {
  vx_logger::LogError("[Punch] the holes remove the whole part");
  return punch::PunchError::kPartRemoved;
}

int HolePunchHandle::PunchInGroupTask(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F, Eigen::MatrixXd& outV,
                                      Eigen::MatrixXi& outF, std::vector<Eigen::MatrixXd>& plugVs,
                                      std::vector<Eigen::MatrixXi>& plugFs, const std::string& templatePath,
                                      const std::vector<double>& matrix,
                                      const std::vector<std::vector<double>>& poses, std::vector<double>& outValues,
                                      bool isTryPunchThrough, bool reservePlug, float holePlugOffset,
                                      float topExtension) {
  const punch::PunchError status =
      punch::PunchHoleWithTemplates(V, F, outV, outF, plugVs, plugFs, templatePath, matrix, poses, outValues,
                                    isTryPunchThrough, reservePlug, holePlugOffset, topExtension);
  if (status == punch::PunchError::kOk && (outF.rows() == 0 || outF.cols() == 0))
    return static_cast<int>(PartRemoved());
  if (status != punch::PunchError::kOk) return static_cast<int>(status);
  vx_logger::LogInfo("start reserve hole plug !!!!!!!!");
  int result = 0;
  if (reservePlug) {
    vx_logger::LogInfo("reserve hole plug !!!!!!!!");
    result = SavePunchResult(plugVs, plugFs);
  }
  vx_logger::LogInfo("end reserve hole plug !!!!!!!!");
  return result;
}

vtx::VtxErrorPtr HolePunchHandle::PunchGroupModel(Eigen::MatrixXd& V, Eigen::MatrixXi& F,
                                                  const std::string& outPath) {
  vx_logger::LogInfo("[Punch] Punch hole in group model");
  const params::punch::PunchParams& p = *params;
  auto group = std::make_shared<GroupHandle>();
  auto job = std::make_shared<vx::group::PunchJobParam>();
  job->type = vx::group::kPunch;
  job->groupFile = p.partInfo->inFilePath;
  job->outFile = outPath;
  job->indices = modelIndices;
  job->modelMatrix = modelMatrix;
  job->punch = [this](const Eigen::MatrixXd& V, const Eigen::MatrixXi& F, Eigen::MatrixXd& RV, Eigen::MatrixXi& RF,
                      std::vector<Eigen::MatrixXd>& PV, std::vector<Eigen::MatrixXi>& PF, const std::string& path,
                      const std::vector<double>& matrix, const std::vector<std::vector<double>>& poses,
                      std::vector<double>& values, bool through, bool plug, float offset, float top) {
    return PunchInGroupTask(V, F, RV, RF, PV, PF, path, matrix, poses, values, through, plug, offset, top);
  };
  for (const HoleTemplateJob& hole : holeTemplates) job->templates.push_back({hole.templatePath, hole.poses});
  job->isTryPunchThrough = p.isTryPunchThrough != 0.0;
  job->reservePlug = p.reservePlug;
  job->holePlugOffset = p.holePlugOffset;
  job->topExtension = static_cast<float>(p.topExtension);
  const auto result = group->OperateInGroup(job);
  if (!result || result->code < 0)
    return PunchFailure(result ? punch::PassOn(result->code) : punch::PassOn(model_ops::kPunchFailed),
                        "[Hole] Hole failed: %s");
  outMatrix = modelMatrix;
  V = result->vertices;
  F = result->faces;
  return nullptr;
}

vtx::VtxErrorPtr HolePunchHandle::PunchCommonModel(Eigen::MatrixXd& V, Eigen::MatrixXi& F,
                                                   std::vector<Eigen::MatrixXd>& plugVs,
                                                   std::vector<Eigen::MatrixXi>& plugFs) {
  vx_logger::LogInfo("[Punch] Punch hole in common model");
  const params::punch::PunchParams& p = *params;
  std::string extras;
  if (const int status = ModelConvert::ReadModel(p.partInfo->inFilePath, V, F, extras, true, false, true)) {
    return PunchFailure(punch::PassOn(status), nullptr);
  }
  // Jobs chain: each punches the previous job's result, and every job's plugs
  // are kept.
  for (const HoleTemplateJob& hole : holeTemplates) {
    Eigen::MatrixXd RV;
    Eigen::MatrixXi RF;
    std::vector<Eigen::MatrixXd> PV;
    std::vector<Eigen::MatrixXi> PF;
    const punch::PunchError status = punch::PunchHoleWithTemplates(
        V, F, RV, RF, PV, PF, hole.templatePath, modelMatrix, hole.poses, outMatrix, p.isTryPunchThrough != 0.0,
        p.reservePlug, p.holePlugOffset, static_cast<float>(p.topExtension));
    if (status == punch::PunchError::kOk && RF.rows() == 0) return PunchFailure(PartRemoved(), nullptr);
    if (status != punch::PunchError::kOk) return PunchFailure(status, nullptr);
    V.swap(RV);
    F.swap(RF);
    for (std::size_t k = 0; k < PV.size(); ++k) {
      plugVs.push_back(std::move(PV[k]));
      plugFs.push_back(std::move(PF[k]));
    }
  }
  return nullptr;
}

vtx::VtxErrorPtr HolePunchHandle::AlgGo() {
  if (vtx::VtxErrorPtr error = CheckPunchFile()) {
    vx_logger::LogError("[Punch] Transform input params error");
    return error;
  }
  outFileName = request->processCode + "-" + request->stepId + ".slm";
  const std::string outPath = JoinPath(request->path, outFileName);
  const auto start = std::chrono::system_clock::now();

  Eigen::MatrixXd V;
  Eigen::MatrixXi F;
  std::vector<Eigen::MatrixXd> plugVs;
  std::vector<Eigen::MatrixXi> plugFs;
  if (vtx::VtxErrorPtr error =
          isGroupModel ? PunchGroupModel(V, F, outPath) : PunchCommonModel(V, F, plugVs, plugFs)) {
    return error;
  }

  int plugStatus = 0;
  std::future<int> plugTask;
  if (!isGroupModel) {
    plugTask = std::async(std::launch::async, [&] {
      plugStatus = model_ops::WriteSolidModelFile(outPath, V, F, 1, 6, 22);
      if (plugStatus == 0) {
        vx_logger::LogInfo("[Punch] before generating plug");
        if (params->reservePlug) {
          vx_logger::LogInfo("[Punch] start generating plug");
          plugStatus = SavePunchResult(plugVs, plugFs);
        }
      }
      return plugStatus;
    });
    vx_logger::LogInfo("[future] save file and plug task [if need] launched");
  }
  auto modelTask = std::async(std::launch::async, [&] {
    outHullFileName = request->processCode + "-" + request->stepId + "-hull.slm";
    return UpdateModelsInfo(V, F, outPath);
  });
  vx_logger::LogInfo("[future] model para task launched");
  if (plugTask.valid()) {
    const int status = plugTask.get();
    if (status != 0) {
      modelTask.wait();
      return PunchFailure(punch::PassOn(status), nullptr);
    }
  }
  if (vtx::VtxErrorPtr error = modelTask.get()) return error;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now() - start);
  vx_logger::LogInfo(FormatString("Hole punch spent: %d ms", static_cast<int>(ms.count())));
  vx_logger::LogInfo(FormatString("Hole punch out file: [%s]", outPath.c_str()));
  return nullptr;
}
