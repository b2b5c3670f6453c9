// Posture 6 (head models). The head-model orientation is not part of this
// build yet: the posture reports that no head was found.
#include "framework/tool_logger.h"
#include "tools/straighten/straighten.h"

vtx::VtxErrorPtr Straighten::BjdHead() {
  vx_logger::LogInfo("[Straighten] Ready to BjdHead");
  vx_logger::LogError("[Straighten] BjdHead is not available in this build");
  return std::make_shared<vtx::VtxError>(-555);
}
