// The straighten tool: chooses a new posture (4x4 matrix) for one part and
// prints it in the result line.
#include "core/base/core_settings.h"
#include "framework/tool_frame.h"
#include "framework/tool_profiles.h"
#include "tools/straighten/straighten_handler.h"

int main(int argc, char** argv) {
  ToolStaticInit();
  // The projection areas of the pose candidates are rendered on the CPU, in
  // parallel: on the software OpenGL of this platform one candidate after
  // another on the context is many times slower.
  core::SetGpuEnabled(false);
  AlgToolHooks<StraightenHandler> hooks;
  hooks.init = InitStraightenParams;
  hooks.result = [](StraightenHandler& handler) { return handler.MakeResultJson(); };
  return RunTool(argc, argv, tool_profiles::Straighten(), hooks);
}
