/*
 * Turns a group request into one GroupParams record from either a packed message or a JSON object;
 * a missing or foreign message makes the reader return false, while a folder that cannot be
 * resolved throws.
 */
#include "tools/group/group_params.h"

#include "framework/file_utils.h"
#include "framework/request_fields.h"
#include "framework/tool_logger.h"
#include "modelGroup.pb.h"

bool GroupDtoUnpack(params::group::GroupParams& record, const PreCommon& request) {
  ModelGroupDto message;
  if (!request.has_params() || !request.params().UnpackTo(&message)) {
    // The text names the convert message: hosts match on it as it stands.
    vx_logger::LogError("Failed to unpack model convert params message.");
    return false;
  }
  record.isGroup = message.isgroup();
  record.outputPartPath = intake::RequirePath("outputPartPath", message.outputpartpath());
  record.partInfoList = ReadPartMessages(message.partinfolist(), "partInfoList");
  for (int i = 0; i < message.ungrouplists_size(); ++i) {
    const std::string& directory = message.ungrouplists(i);
    const std::string field = "ungroupLists[" + std::to_string(i) + "]";
    intake::RequirePath(field, directory);
    std::string converted;
    // The converted form is what gets stored, not the text of the request. An entry that does not
    // resolve throws with its index, the second one as "ungroupLists[1]", and leaves the record
    // partly filled.
    if (!get_locale_file(directory, converted)) throw intake::FieldError(field, "names no folder: " + directory);
    record.ungroupLists.push_back(converted);
  }
  return true;
}

bool GroupDtoFromJson(params::group::GroupParams& record, const nlohmann::json& params) {
  record.isGroup = intake::Get<bool>(params, "isGroup");
  record.outputPartPath = intake::RequirePath("outputPartPath", intake::Get<std::string>(params, "outputPartPath"));
  record.partInfoList = ReadPartListJson(params, "partInfoList");
  // An absent list leaves ungroupLists empty. Entries skip the get_locale_file step of the message
  // form.
  const std::vector<std::string> ungroup = intake::GetListOr<std::string>(params, "ungroupFileList");
  for (std::size_t i = 0; i < ungroup.size(); ++i) {
    record.ungroupLists.push_back(intake::RequirePath("ungroupFileList[" + std::to_string(i) + "]", ungroup[i]));
  }
  return true;
}
