// The punchhole tool: punches the requested holes and prints the punched
// model's files, placement, attributes and plugs.
#include "framework/tool_frame.h"
#include "framework/tool_profiles.h"
#include "tools/punchhole/ops/hole_punch_handle.h"

int main(int argc, char** argv) {
  ToolStaticInit();
  AlgToolHooks<HolePunchHandle> hooks;
  hooks.init = InitPunchParams;
  hooks.result = [](HolePunchHandle& handle) { return handle.MakeResultJson(); };
  return RunTool(argc, argv, tool_profiles::Punchhole(), hooks);
}
