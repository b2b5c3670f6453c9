#include "core/base/core_settings.h"

#include <atomic>

namespace core {
namespace {
// Constant-initialised: valid before any code of the process runs.
std::atomic<int> g_maxParallelism{128};
std::atomic<bool> g_gpuEnabled{true};
std::atomic<int> g_cpuRenderMode{1};
std::atomic<bool> g_forcePlainCpuRender{false};
}  // namespace

int SetMaxParallelism(int n) { return g_maxParallelism.exchange(n < 2 ? 1 : n); }
int GetMaxParallelism() { return g_maxParallelism.load(); }

void SetGpuEnabled(bool enabled) { g_gpuEnabled.exchange(enabled); }
bool IsGpuEnabled() { return g_gpuEnabled.load(); }

void SetCpuRenderMode(int mode) { g_cpuRenderMode.exchange(mode); }
int GetCpuRenderMode() { return g_cpuRenderMode.load(); }

void SetForcePlainCpuRender(bool force) { g_forcePlainCpuRender.exchange(force); }
bool IsPlainCpuRenderForced() { return g_forcePlainCpuRender.load(); }

}  // namespace core
