#include "tools/straighten/straighten_handler.h"

#include "framework/file_utils.h"
#include "framework/tool_logger.h"
#include "tools/model_ops/status.h"
#include "tools/straighten/face_file.h"

vtx::VtxErrorPtr ParseInput(StraightenHandler& handler, const std::string& mode, const std::string& argument) {
  RequestUnpackers<params::Straighten::StraightenParams> unpackers;
  unpackers.proto = UnpackStraightenParams;
  unpackers.json = [](params::Straighten::StraightenParams& record, const nlohmann::json& value) {
    params::Straighten::from_json(value, record);
    return true;
  };
  return handler.ParseInput(mode, argument, unpackers);
}

vtx::VtxErrorPtr InitStraightenParams(StraightenHandler& handler, const std::string& mode,
                                      const std::string& argument) {
  if (auto error = ParseInput(handler, mode, argument)) {
    vx_logger::LogError("[Straighten] Init straighten params error");
    return error;
  }
  handler.params = handler.parameters;
  handler.straighten = std::make_shared<Straighten>(handler.params);
  return nullptr;
}

vtx::VtxErrorPtr StraightenHandler::AlgGo() {
  vx_logger::LogInfo("[Straighten] Ready to model straighten");
  if (!straighten) return std::make_shared<vtx::VtxError>(model_ops::kIllegalInput);
  if (vtx::VtxErrorPtr error = straighten->StraightenModel(matrixArray)) {
    vx_logger::LogError("[Straighten] Straighten error");
    return error;
  }
  if (params->modelPostrue == 6 && params->bParseSegment) {
    // The result line names this file, so it must exist before success is reported.
    const std::string path =
        JoinRequestPath(request->path, NoSupportFaceFileName(request->processCode, request->stepId));
    if (!WriteNoSupportFaceFile(path, straighten->noSupportFaceJson)) {
      const std::string text = FormatString("[Straighten] Cannot write face file [%s]", path.c_str());
      vx_logger::LogError(text);
      return std::make_shared<vtx::VtxError>(model_ops::kStreamError, text);
    }
    noSupportFacePath = path;
  }
  return nullptr;
}

nlohmann::json StraightenHandler::MakeResultJson() {
  nlohmann::json data = {{"logPath", logFileName}, {"matrixArray", matrixArray}};
  if (!noSupportFacePath.empty()) data["parseSegmentInfo"] = FileNameOf(noSupportFacePath);
  return data;
}
