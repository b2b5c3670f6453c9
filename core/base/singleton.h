// Process-wide objects: Instance() returns a function-local static, built on first
// use (thread-safe) and destroyed at normal process exit.
#pragma once

namespace core {

template <typename T>
class Singleton {
 public:
  static T& Instance() {
    static T instance;
    return instance;
  }

  Singleton() = delete;
};

}  // namespace core
