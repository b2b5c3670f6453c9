// The support tool: supports, base and optional shell for the requested parts,
// and one result line.
#include "framework/tool_frame.h"
#include "framework/tool_profiles.h"
#include "tools/support/ops/scaffold_support.h"

int main(int argc, char** argv) {
  ToolStaticInit();
  AlgToolHooks<ScaffoldSupport> hooks;
  hooks.init = InitScaffoldSupport;
  hooks.result = [](ScaffoldSupport& support) { return support.WriteResultJson(); };
  return RunTool(argc, argv, tool_profiles::Support(), hooks);
}
