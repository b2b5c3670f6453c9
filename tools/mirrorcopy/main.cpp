// The mirrorcopy tool: writes a mirrored copy of every part of the request and
// prints one result line with the files and the copy's model attributes.
#include "framework/tool_frame.h"
#include "framework/tool_profiles.h"
#include "tools/mirrorcopy/copy.h"

int main(int argc, char** argv) {
  ToolStaticInit();
  AlgToolHooks<Copy> hooks;
  hooks.init = InitCopyParams;
  hooks.result = [](Copy& copy) { return CopyResultToJson(copy); };
  return RunTool(argc, argv, tool_profiles::MirrorCopy(), hooks);
}
