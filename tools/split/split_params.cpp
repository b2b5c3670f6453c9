#include "tools/split/split_params.h"

#include "framework/tool_logger.h"
#include "modelSplitDto.pb.h"

bool UnpackSplitParams(params::model_split::ModelSplitParams& record, const PreCommon& request) {
  ModelSplitDto message;
  if (!request.params().UnpackTo(&message)) {
    vx_logger::LogError("Failed to unpack model convert params message.");
    return false;
  }
  record.partInfo = std::make_shared<params::PartInfo>();
  if (!ConvertPartInfo(*record.partInfo, message.partinfo())) return false;
  record.checkModelSplitting = message.checkmodelsplitting();
  record.maxcc = message.maxcc();
  record.outputPartPaths.assign(message.outputpartpaths().begin(), message.outputpartpaths().end());
  record.posToBeSplited.assign(message.postobesplited().begin(), message.postobesplited().end());
  return true;
}
