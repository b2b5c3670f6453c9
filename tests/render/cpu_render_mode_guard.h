// Restores the process-wide render settings (GPU switch, CPU render mode,
// forced plain path) that a render test changes.
#pragma once

#include "core/base/core_settings.h"

namespace render_test {

class ModeGuard {
 public:
  ModeGuard() : gpu_(core::IsGpuEnabled()), mode_(core::GetCpuRenderMode()), plain_(core::IsPlainCpuRenderForced()) {}
  ~ModeGuard() {
    core::SetGpuEnabled(gpu_);
    core::SetCpuRenderMode(mode_);
    core::SetForcePlainCpuRender(plain_);
  }
  ModeGuard(const ModeGuard&) = delete;
  ModeGuard& operator=(const ModeGuard&) = delete;

 private:
  bool gpu_;
  int mode_;
  bool plain_;
};

}  // namespace render_test
