// The lock and context discipline of every GPU form: the rasterizer's mutex is
// held and its context current for the scope's life; the thread's previous
// context comes back before the mutex is released, on every exit path.
#pragma once

#include <mutex>

#include "render/rasterizer.h"

namespace core {

class GlScope {
 public:
  explicit GlScope(Rasterizer& r) : rasterizer(r), lock(r.GetMutex()) { rasterizer.AcquireContext(); }
  ~GlScope() { rasterizer.ReleaseContext(); }
  GlScope(const GlScope&) = delete;
  GlScope& operator=(const GlScope&) = delete;

 private:
  Rasterizer& rasterizer;
  std::lock_guard<std::mutex> lock;
};

}  // namespace core
