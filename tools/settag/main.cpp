// The settag tool: puts one text or image tag on a part and prints the tagged
// mesh's file names, placement and model attributes.
#include "framework/tool_frame.h"
#include "framework/tool_profiles.h"
#include "tools/settag/ops/settag_handle.h"

int main(int argc, char** argv) {
  ToolStaticInit();
  AlgToolHooks<SettagHandle> hooks;
  hooks.init = [](SettagHandle& handle, const std::string& mode, const std::string& argument) {
    return InitSettagParams(handle, mode, argument);
  };
  hooks.result = [](SettagHandle& handle) { return handle.MakeResultJson(); };
  return RunTool(argc, argv, tool_profiles::Settag(), hooks);
}
