#pragma once
// Loads a dynamic library by path and looks up its symbols. Not synchronised.
#include <string>

// libjobres is compiled with hidden visibility: what follows is its exported API.
#pragma GCC visibility push(default)

namespace vantorix {

class DllLoad {
 public:
  explicit DllLoad(std::string path);
  ~DllLoad();
  DllLoad(const DllLoad&) = delete;
  DllLoad& operator=(const DllLoad&) = delete;

  // True when a handle is held afterwards. A path the loader cannot resolve is
  // tried once more below the current working directory.
  bool load(std::string path);
  int unLoad();
  void* dllSym(const char* name);

  bool loaded = false;     // the constructor's load result only
  void* handle = nullptr;  // null while nothing is loaded
};

}  // namespace vantorix

#pragma GCC visibility pop
