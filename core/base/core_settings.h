// The four process-wide settings of the core library. Each is an atomic of its
// own, initialised statically; setters exchange, getters load, no lock is taken.
#pragma once

namespace core {

// Upper bound on the worker threads of every parallel loop (initially 128).
// Values below 2 are stored as 1; returns the value stored before the call.
int SetMaxParallelism(int n);
int GetMaxParallelism();

// Whether the rasterizer may use its OpenGL back end (initially true).
void SetGpuEnabled(bool enabled);
bool IsGpuEnabled();

// Kernel of the CPU rasterizer (initially 1): 1 tuned, 2 and 3 the vectorised
// variants, anything else the plain kernel. Stored unchanged.
void SetCpuRenderMode(int mode);
int GetCpuRenderMode();

// When set the CPU rasterizer always takes its plain kernel (initially false).
void SetForcePlainCpuRender(bool force);
bool IsPlainCpuRenderForced();

}  // namespace core
