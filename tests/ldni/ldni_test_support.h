// Small helpers shared by the LDNI and TAA tests: a packed layer sample as
// the GPU pass writes it, and a guard for the process-wide render settings.
#pragma once

#include <cstdint>
#include <cstring>

#include "core/base/core_settings.h"
#include "ldni/TAA/taa_gpu_op.h"

namespace ldni_test {

// One layer sample: triangle number and facing packed into the bits of the
// first float, the depth in the second.
inline core::TaaLayerSample LayerSample(unsigned triangle, bool front, float depth) {
  const std::uint32_t bits = (triangle << 1) | (front ? 1u : 0u);
  core::TaaLayerSample s;
  std::memcpy(&s.bits, &bits, sizeof(bits));
  s.depth = depth;
  return s;
}

// Restores the process-wide settings a test changes.
class SettingsGuard {
 public:
  SettingsGuard() : gpu_(core::IsGpuEnabled()), mode_(core::GetCpuRenderMode()) {}
  ~SettingsGuard() {
    core::SetGpuEnabled(gpu_);
    core::SetCpuRenderMode(mode_);
  }
  SettingsGuard(const SettingsGuard&) = delete;
  SettingsGuard& operator=(const SettingsGuard&) = delete;

 private:
  bool gpu_;
  int mode_;
};

}  // namespace ldni_test
