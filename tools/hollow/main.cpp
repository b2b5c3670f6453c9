// The hollow tool: hollows the requested part to a wall thickness and prints
// one result line.
#include "framework/tool_frame.h"
#include "framework/tool_profiles.h"
#include "tools/hollow/ops/hollow.h"

int main(int argc, char** argv) {
  ToolStaticInit();
  AlgToolHooks<Hollow> hooks;
  hooks.init = InitHollowParams;
  hooks.result = [](Hollow& hollow) { return hollow.MakeResultJson(); };
  return RunTool(argc, argv, tool_profiles::Hollow(), hooks);
}
