// The slice tool: slices the requested parts with their supports, bases,
// shells and struts into a print job and prints the job statistics.
#include "framework/tool_frame.h"
#include "framework/tool_profiles.h"
#include "tools/slice/ops/slice.h"

int main(int argc, char** argv) {
  ToolStaticInit();
  AlgToolHooks<Slice> hooks;
  hooks.init = [](Slice& slice, const std::string& mode, const std::string& argument) {
    return slice.Init(mode, argument);
  };
  hooks.result = [](Slice& slice) { return WriteSliceStatisticsJson(slice); };
  return RunTool(argc, argv, tool_profiles::Slice(), hooks);
}
