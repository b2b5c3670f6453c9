// The support tool: supports, base and optional shell for the requested parts,
// and one result line.
#include "framework/memory_reuse.h"
#include "framework/tool_frame.h"
#include "framework/tool_profiles.h"
#include "tools/support/ops/scaffold_support.h"

int main(int argc, char** argv) {
  // A support run allocates and frees large meshes stage after stage; keeping
  // the freed memory saves refaulting it (a few MB more at the peak).
  if (memory_reuse::KeepFreedMemoryInProcess()) {
    // The main heap of a support run peaks at 43-55 MiB on parts of
    // 100k-200k faces; mapping the first 48 MiB ahead leaves the peak as it is.
    memory_reuse::MapHeapInBackground(size_t(48) << 20);
  }
  ToolStaticInit(true);
  AlgToolHooks<ScaffoldSupport> hooks;
  hooks.init = InitScaffoldSupport;
  hooks.result = [](ScaffoldSupport& support) { return support.WriteResultJson(); };
  return RunTool(argc, argv, tool_profiles::Support(), hooks);
}
