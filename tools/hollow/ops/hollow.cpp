/*
 * Carries one request from intake to a hollowed mesh file and its result record. InitHollowParams
 * has to succeed first, because AlgGo dereferences the run parameters without a test. AlgGo checks
 * the input paths, decodes the meshes, hollows them in place and writes either a single part or a
 * regrouped set. It leaves the file name and mesh attributes in the object, where MakeResultJson
 * picks them up. Failures travel as error pointers, with null for success.
 */
#include "tools/hollow/ops/hollow.h"

#include <filesystem>
#include <utility>
#include <vector>

#include "framework/file_utils.h"
#include "framework/tool_logger.h"
#include "tools/hollow/ops/model_hollow.h"
#include "tools/model_ops/group/mesh_group.h"
#include "tools/model_ops/files/model_file_writer.h"
#include "tools/model_ops/files/model_parameter_reader.h"
#include "tools/model_ops/status.h"

vtx::VtxErrorPtr ParseInput(Hollow& hollow, const std::string& mode, const std::string& argument) {
  RequestUnpackers<params::hollow::HollowParams> unpackers;
  unpackers.proto = UnpackHollowParams;
  // from_json reports trouble by throwing, so reaching the return already means success.
  unpackers.json = [](params::hollow::HollowParams& record, const nlohmann::json& value) {
    params::hollow::from_json(value, record);
    return true;
  };
  return hollow.ParseInput(mode, argument, unpackers);
}

vtx::VtxErrorPtr InitHollowParams(Hollow& hollow, const std::string& mode, const std::string& argument) {
  if (auto error = ParseInput(hollow, mode, argument)) {
    vx_logger::LogError("[Hollow] Init hollow params error");
    return error;
  }
  // Skipped on failure, so runParams then stays as it was.
  hollow.runParams = hollow.parameters;
  return nullptr;
}

// On a fresh object the file name is empty and modelAttrDto is JSON null until AlgGo has
// succeeded.
nlohmann::json Hollow::MakeResultJson() const {
  return {{"outFileName", outFileName}, {"logPath", logFileName}, {"modelAttrDto", modelAttrDto}};
}

vtx::VtxErrorPtr Hollow::AlgGo() {
  const params::hollow::HollowParams& run = *runParams;
  // Without crystalInfo the defaults apply, whose empty crystalModel means hollowing without a
  // lattice.
  const params::hollow::CrystalInfo crystal_info =
      run.crystalInfo ? *run.crystalInfo : params::hollow::CrystalInfo();
  // A processCode of "A7" and a stepId of "3" give "A7-3.slm".
  const std::string out_name = request->processCode + "-" + request->stepId + ".slm";
  const std::string out_path = (std::filesystem::path(request->path) / out_name).string();

  std::vector<double> matrix;
  // Flattening drops the row layout: four rows of four and two rows of eight both become sixteen
  // values in reading order.
  for (const auto& row : run.partInfo->adaptMatrix4) matrix.insert(matrix.end(), row.begin(), row.end());

  const std::string& in_path = run.partInfo->inFilePath;
  if (!FileExists(in_path)) {
    const std::string text = FormatString("mesh file <slm> not exist: [%s]", in_path.c_str());
    vx_logger::LogError(text, "custom");
    return std::make_shared<vtx::VtxError>(model_ops::kStreamError, text);
  }
  vx_logger::LogInfo("Ready to hollow model", "1");
  // A lattice is optional, but a cell mesh that is named must exist; this is settled before any
  // mesh is decoded.
  if (!crystal_info.crystalModel.empty()) {
    if (!FileExists(crystal_info.crystalModel)) {
      const std::string text =
          FormatString("[Hollow] Crystal mesh file not exist: [%s]", crystal_info.crystalModel.c_str());
      vx_logger::LogError(text, "custom");
      return std::make_shared<vtx::VtxError>(model_ops::kStreamError, text);
    }
  } else {
    vx_logger::LogInfo("[Hollow] No crystal model be given", "custom");
  }

  hollow_ops::CrystalSettings crystal;
  crystal.crystalModel = crystal_info.crystalModel;
  crystal.crystalDensity = crystal_info.crystalDensity;
  crystal.minCrystalSize = crystal_info.minCrystalSize;
  crystal.supportInterval = crystal_info.supportInterval;
  crystal.supportAngle = crystal_info.supportAngle;
  crystal.supportMaxSlope = crystal_info.supportMaxSlope;
  crystal.supportRadius = crystal_info.supportRadius;
  crystal.supportPeakRadius = crystal_info.supportPeakRadius;
  crystal.supportPeakLength = crystal_info.supportPeakLength;
  const float thickness = static_cast<float>(run.thickness);
  const float quality = static_cast<float>(run.quality);

  std::vector<ModelConvert::VertexMatrix> Vs;
  std::vector<ModelConvert::FaceMatrix> Fs;
  std::vector<MeshGroup::Matrix4> matrices;
  // Vs and Fs run in parallel, one entry per mesh. A negative return value serves as the error
  // code below when nothing usable was decoded.
  const int read = MeshGroup::ExtractMeshes(in_path, Vs, Fs, matrices);

  int code = 0;
  ModelConvert::VertexMatrix V;
  ModelConvert::FaceMatrix F;
  if (Vs.empty() || Vs.size() != Fs.size()) {
    // Nothing decodable: the reader's own code (never a success).
    code = read < 0 ? read : model_ops::kBadModel;
  } else if (Vs.size() == 1) {
    // The part itself is hollowed (no copy): on failure it stays as read.
    code = hollow_ops::ModelHollow(Vs[0], Fs[0], matrix, crystal, thickness, hollow_ops::kWallWindingAccuracy,
                                   quality);
    // Written in place: the result's attributes then describe the file.
    if (code == 0) code = model_ops::WriteSolidModelFileInPlace(out_path, Vs[0], Fs[0], 1, 6, 22);
    // The part was sound before the lattice went in: a result the file
    // cannot hold is the lattice's, not the model's.
    if (code == model_ops::kBadModel && !crystal.crystalModel.empty()) {
      vx_logger::LogError("ModelHollow: the lattice cut at the wall leaves features finer than the file's position "
                          "grid; a larger crystal size or a thicker wall avoids them");
      code = model_ops::kBooleanFailed;
    }
    // The arrays are moved out only on success. For kAlreadyHollowed they must still be in Vs[0]
    // and Fs[0], because the branch further down takes them from there.
    if (code == 0) {
      V = std::move(Vs[0]);
      F = std::move(Fs[0]);
    }
  } else {
    for (std::size_t i = 0; i < Vs.size(); ++i) {
      const int part = hollow_ops::ModelHollow(Vs[i], Fs[i], matrix, crystal, thickness,
                                               hollow_ops::kWallWindingAccuracy, quality);
      // A part that is already hollow stays as read and does not stop the group, so the file is
      // written even if this holds for all parts. Any other code ends the loop at once, and
      // nothing is saved.
      if (part != 0 && part != model_ops::kAlreadyHollowed) {
        code = part;
        break;
      }
    }
    if (code == 0) code = MeshGroup::GroupAndSave(Vs, Fs, V, F, matrices, out_path);
  }

  // Counts as success: the result names the input file, without its directory, and the attributes
  // describe the mesh as read.
  if (code == model_ops::kAlreadyHollowed) {
    outFileName = FileNameOf(in_path);
    V = std::move(Vs[0]);
    F = std::move(Fs[0]);
    vx_logger::LogInfo(FormatString("[Hollow] hollow out file name: %s", outFileName.c_str()));
  } else if (code != 0) {
    // The caller gets both the numeric code and its message; outFileName and modelAttrDto keep
    // their earlier values.
    const vtx::EncapsulatedError error = vtx::EncapsulateError(code);
    vx_logger::LogError(error.message);
    return std::make_shared<vtx::VtxError>(code, error.message);
  } else {
    outFileName = out_name;
    vx_logger::LogInfo("Hollow model successfully", "1");
    vx_logger::LogInfo(FormatString("[Hollow] hollow out file name: %s", outFileName.c_str()));
  }
  // Starting from an empty object keeps attributes of an earlier run out of this result.
  modelAttrDto = nlohmann::json::object();
  ReadModelParameter(V, F, "", modelAttrDto);
  return nullptr;
}
