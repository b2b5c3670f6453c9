// The group tool: merges the request's placed parts into one group model, or
// takes a group model apart, and prints one result line.
#include "framework/tool_frame.h"
#include "framework/tool_profiles.h"
#include "tools/group/model_group_handle.h"

int main(int argc, char** argv) {
  ToolStaticInit();
  AlgToolHooks<ModelGroupHandle> hooks;
  hooks.init = InitGroupParams;
  hooks.result = [](ModelGroupHandle& handle) { return GroupResultToJson(handle); };
  return RunTool(argc, argv, tool_profiles::Group(), hooks);
}
