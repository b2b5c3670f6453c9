// The thread setting for one scope of a test, restored when it ends.
#pragma once

#include "core/base/core_settings.h"

namespace test_common {

class ThreadSetting {
 public:
  explicit ThreadSetting(int n) : saved_(core::GetMaxParallelism()) { core::SetMaxParallelism(n); }
  ~ThreadSetting() { core::SetMaxParallelism(saved_); }
  ThreadSetting(const ThreadSetting&) = delete;
  ThreadSetting& operator=(const ThreadSetting&) = delete;

 private:
  int saved_;
};

}  // namespace test_common
