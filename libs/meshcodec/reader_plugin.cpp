/*
 * Finds the reader plugins beside this library, loads them at run time and calls their single
 * entry point. A sandboxed read works out the directory in the calling process, then opens the
 * plugin and runs it inside the child. Failures to load end as a message with the loader's reason
 * and an IO_ERROR status.
 */
#include "libs/meshcodec/reader_plugin.h"

#include <dlfcn.h>

#include "libs/meshcodec/reader_sandbox.h"

namespace draco_sl {

namespace {

// Any object of this library: dladdr names the file that holds it.
const char kAnchor = 0;

}  // namespace

std::string CodecLibraryDirectory() {
  Dl_info info{};
  if (dladdr(&kAnchor, &info) == 0 || info.dli_fname == nullptr) return "";
  const std::string file = info.dli_fname;
  const size_t slash = file.rfind('/');
  // A bare name would mean the current directory, which the caller does not
  // choose for this purpose.
  if (slash == std::string::npos) return "";
  // "/usr/lib/a.so" gives "/usr/lib"; "/a.so" gives "/", where cutting at the slash would leave an
  // empty string, the sign for unknown.
  return slash == 0 ? "/" : file.substr(0, slash);
}

ReaderPluginEntry *OpenReaderPlugin(const std::string &directory, const char *file_name,
                                    std::string *error) {
  // An empty directory would otherwise turn the path into one under the root.
  if (directory.empty()) {
    *error = "the directory of the mesh codec library is unknown";
    return nullptr;
  }
  const std::string path = directory + "/" + file_name;
  // The path holds a slash, so dlopen does not search the library path. RTLD_NOW makes unresolved
  // functions fail here, not in the middle of a read.
  void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    // dlerror clears its message when called, so it is called once and kept.
    const char *reason = dlerror();
    *error = reason != nullptr ? reason : path + ": cannot be opened";
    return nullptr;
  }
  void *entry = dlsym(handle, kReaderPluginEntryName);
  if (entry == nullptr) {
    *error = path + ": no entry point " + kReaderPluginEntryName;
    dlclose(handle);
    return nullptr;
  }
  return reinterpret_cast<ReaderPluginEntry *>(entry);
}

StatusOr<std::unique_ptr<Mesh>> ReadThroughPlugin(const std::string &directory,
                                                  const char *file_name,
                                                  const ReaderPluginRequest &request,
                                                  const std::string &failure_message) {
  std::string error;
  ReaderPluginEntry *entry = OpenReaderPlugin(directory, file_name, &error);
  if (entry == nullptr) {
    ReportMessage(std::string("Mesh reader library ") + file_name + " could not be loaded (" +
                  error + "); the file is not read.");
    return Status(Status::IO_ERROR, failure_message);
  }
  ReaderPluginReply reply;
  // The entry may return without touching the reply, as the CAD reader does after an exception;
  // this status then stands.
  reply.status = Status(Status::IO_ERROR, failure_message);
  entry(&request, &reply);
  if (!reply.status.ok()) return reply.status;
  if (reply.mesh == nullptr) return Status(Status::DRACO_ERROR, "Reader returned no mesh.");
  return std::move(reply.mesh);
}

StatusOr<std::unique_ptr<Mesh>> ReadThroughPluginInSandbox(const char *file_name,
                                                           const ReaderPluginRequest &request,
                                                           const std::string &failure_message) {
  const std::string directory = CodecLibraryDirectory();
  return ReadInSandbox(
      [&] { return ReadThroughPlugin(directory, file_name, request, failure_message); },
      failure_message);
}

}  // namespace draco_sl
