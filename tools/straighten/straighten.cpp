#include "tools/straighten/straighten.h"

#include <cmath>
#include <exception>

#include "framework/file_utils.h"
#include "framework/tool_logger.h"
#include "tools/model_ops/status.h"
#include "tools/straighten/posture_matrix.h"

namespace {

// A platform without usable size would let every pose through, one that does
// not fit the printer included.
vtx::VtxErrorPtr CheckPlatform(const std::array<double, 3>& usable) {
  const char* names[3] = {"platformX", "platformY", "platformZ"};
  const double margins[3] = {6.0, 2.0, 0.0};
  for (std::size_t k = 0; k < 3; ++k) {
    if (std::isfinite(usable[k]) && usable[k] > 0.0) continue;
    const std::string text = FormatString("[Straighten] %s must be a number above %g", names[k], margins[k]);
    vx_logger::LogError(text);
    return std::make_shared<vtx::VtxError>(model_ops::kIllegalInput, text);
  }
  return nullptr;
}

}  // namespace

Straighten::Straighten(std::shared_ptr<::params::Straighten::StraightenParams> record)
    : params(std::move(record)), multiFactor(std::make_shared<MultiFactorStraighten>()) {}

vtx::VtxErrorPtr Straighten::StraightenModel(nlohmann::json& out) {
  try {
    const std::string inPath = params && params->part ? params->part->inFilePath : std::string();
    if (!params || !params->part || !FileExists(inPath)) {
      const std::string text = "Input file for straighten not exists";
      vx_logger::LogError(text);
      return std::make_shared<vtx::VtxError>(model_ops::kStreamError, text);
    }
    const std::uint32_t type = params->modelPostrue;
    vx_logger::LogInfo(FormatString("[Straighten] Input matrix: %s",
                                    MatrixRowsToJson(params->part->adaptMatrix4).dump().c_str()));
    vx_logger::LogInfo(FormatString("[Straighten] Ready to %u", type));
    // The usable platform leaves a margin at the x and y edges.
    multiFactor->SetPlatform(params->platformX - 6.0, params->platformY - 2.0, params->platformZ);

    vtx::VtxErrorPtr error;
    const FactorPosture* posture = FactorPostureOf(type);
    if (posture) error = CheckPlatform(multiFactor->platformSize);
    if (error) {
      // refused before any mesh is read
    } else if (posture) {
      vx_logger::LogInfo(posture->readyText);
      multiFactor->SetWeights(posture->weights);
      multiFactor->SetOverhangAngle(posture->overhangAngle);
      error = PlaceModel();
    } else if (type == 6) {
      error = BjdHead();
    } else if (type != 1 && type != 3 && type != 4) {
      vx_logger::LogError(FormatString("[straighten] %s posture type [%u] error", inPath.c_str(), type));
      error = std::make_shared<vtx::VtxError>(model_ops::kStraightenAllPosesOutOfBounds);
    }
    vx_logger::LogInfo(FormatString("[Straighten] Straightened model by %u", type));

    if (error) {
      vx_logger::LogError(FormatString("[straighten] %s straighten failed", inPath.c_str()));
      return error;
    }
    vx_logger::LogInfo(FormatString("[straighten] %s straighten success, out json [%s]", inPath.c_str(),
                                    resultMatrix.dump().c_str()));
    std::swap(out, resultMatrix);
    return nullptr;
  } catch (const std::exception& e) {
    return std::make_shared<vtx::VtxError>(model_ops::kGotException,
                                           FormatString("%s failed, got exception [%s]", "straighten", e.what()));
  } catch (...) {
    return std::make_shared<vtx::VtxError>(model_ops::kGotException,
                                           FormatString("%s failed, got unknown exception", "straighten"));
  }
}
