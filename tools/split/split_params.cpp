/*
 * Copies the request's packed split message into the parameter record field by field, passing each
 * output path through the path check under its own indexed label.
 */
#include "tools/split/split_params.h"

#include "framework/request_fields.h"
#include "framework/tool_logger.h"
#include "modelSplitDto.pb.h"

bool UnpackSplitParams(params::model_split::ModelSplitParams& record, const PreCommon& request) {
  ModelSplitDto message;
  if (!request.params().UnpackTo(&message)) {
    vx_logger::LogError("Failed to unpack model convert params message.");
    return false;
  }
  record.partInfo = ReadPartMessage(message.partinfo(), "partInfo");
  record.checkModelSplitting = message.checkmodelsplitting();
  record.maxcc = message.maxcc();
  // Paths are appended to whatever the record holds already; a label such as outputPartPaths[2]
  // ties the check to its entry.
  for (int i = 0; i < message.outputpartpaths_size(); ++i) {
    record.outputPartPaths.push_back(
        intake::RequirePath("outputPartPaths[" + std::to_string(i) + "]", message.outputpartpaths(i)));
  }
  // Assigning replaces any earlier positions, unlike the paths above.
  record.posToBeSplited.assign(message.postobesplited().begin(), message.postobesplited().end());
  return true;
}
