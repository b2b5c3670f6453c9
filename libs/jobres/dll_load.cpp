/*
 * Wraps dlopen, dlsym and dlclose around one handle that the object owns and closes when
 * destroyed.
 */
#include "libs/jobres/dll_load.h"

#include <dlfcn.h>

#include <filesystem>
#include <ostream>

#include "libs/jobres/console.h"

namespace vantorix {
namespace {

// The path in double quotes, with '"' and '&' escaped by '&'.
std::string Quoted(const std::string& path) {
  // Used for the log line only: a&b becomes "a&&b".
  std::string out = "\"";
  for (char c : path) {
    if (c == '"' || c == '&') out.push_back('&');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

}  // namespace

DllLoad::DllLoad(std::string path) { loaded = load(std::move(path)); }

DllLoad::~DllLoad() {
  // Addresses obtained from dllSym must not be used once the library is unloaded.
  if (handle) dlclose(handle);
}

bool DllLoad::load(std::string path) {
  if (loaded && handle) return true;
  handle = dlopen(path.c_str(), RTLD_LAZY);
  if (!handle) {
    const std::string cwd = std::filesystem::current_path().string();
    jobres::ConsoleOut() << "current path " << Quoted(cwd) << std::endl;
    // Joining an absolute path to cwd yields that path unchanged, so the retry only helps relative
    // ones.
    handle = dlopen((std::filesystem::path(cwd) / path).string().c_str(), RTLD_LAZY);
    if (!handle) {
      // dlerror may return null, which must not be streamed.
      const char* error = dlerror();
      jobres::ConsoleErr() << "Failed to load the dynamic library: " << (error ? error : "")
                           << std::endl;
      return false;
    }
  }
  jobres::ConsoleOut() << " ----------------------- load success ---------------------- "
                       << std::endl;
  return true;
}

int DllLoad::unLoad() {
  if (handle) {
    dlclose(handle);
    // Clearing the handle keeps the destructor from closing it twice and makes a second call
    // harmless.
    handle = nullptr;
  }
  return 0;
}

void* DllLoad::dllSym(const char* name) {
  if (!loaded) jobres::ConsoleErr() << "Do not load the dynamic library. " << std::endl;
  return handle ? dlsym(handle, name) : nullptr;
}

}  // namespace vantorix
