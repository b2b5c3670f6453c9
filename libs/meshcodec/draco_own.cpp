#include "libs/meshcodec/draco_own.h"

#include <dlfcn.h>

#include <draco/compression/entropy/shannon_entropy.h>

namespace draco_sl {

void *DracoOwnDefinition(const char *mangled_name) {
  // A function the codec library does not replace names libdraco's file.
  Dl_info info{};
  if (dladdr(reinterpret_cast<void *>(&draco::ComputeBinaryShannonEntropy), &info) == 0 ||
      info.dli_fname == nullptr) {
    return nullptr;
  }
  void *handle = dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) return nullptr;
  void *own = dlsym(handle, mangled_name);
  dlclose(handle);  // drops only the reference taken here; libdraco stays loaded
  return own;
}

}  // namespace draco_sl
