// The STEP/IGES reader (OpenCASCADE) and the FBX reader (Assimp) are separate
// shared libraries beside this one, opened only when such a file is read: a
// process that never reads one neither maps those libraries nor pays for
// resolving their symbols at start-up.
//
// A plugin exports one unmangled function, kReaderPluginEntryName, of type
// ReaderPluginEntry. Plugins are built with this library and link it, so the
// mesh and status types pass between them as they are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "libs/meshcodec/codec_types.h"

// libmeshcodec is compiled with hidden visibility: what follows is its exported API.
#pragma GCC visibility push(default)

namespace draco_sl {

enum class ReaderPluginFormat : int32_t { kStep = 1, kIges = 2, kFbx = 3 };

struct ReaderPluginRequest {
  ReaderPluginFormat format = ReaderPluginFormat::kStep;
  // The file to read, or null when the file image is `data` (`size` bytes).
  const char *path = nullptr;
  const char *data = nullptr;
  size_t size = 0;
};

struct ReaderPluginReply {
  Status status;
  std::unique_ptr<Mesh> mesh;  // set when status is OK
};

// File names of the plugins, looked up only in the directory of this library.
constexpr const char kCadReaderPlugin[] = "libmeshcodec_cad.so";
constexpr const char kFbxReaderPlugin[] = "libmeshcodec_fbx.so";

constexpr const char kReaderPluginEntryName[] = "resin_read_mesh";

}  // namespace draco_sl

// Reads `request` into `reply`. On entry `reply` holds an error; the plugin
// throws nothing.
extern "C" typedef void ReaderPluginEntry(const draco_sl::ReaderPluginRequest *request,
                                          draco_sl::ReaderPluginReply *reply);

namespace draco_sl {

// The directory this library was loaded from; "" when the loader cannot say.
std::string CodecLibraryDirectory();

// Opens `directory`/`file_name` (RTLD_NOW | RTLD_LOCAL) and returns its entry
// point, or null with the loader's reason in `error`. The library stays open.
ReaderPluginEntry *OpenReaderPlugin(const std::string &directory, const char *file_name,
                                    std::string *error);

// Reads through the plugin `file_name` in `directory`. When the plugin cannot be
// opened, a message names the library and the result is status -2 with
// `failure_message`, as for a file the reader cannot read.
StatusOr<std::unique_ptr<Mesh>> ReadThroughPlugin(const std::string &directory,
                                                  const char *file_name,
                                                  const ReaderPluginRequest &request,
                                                  const std::string &failure_message);

// The same with the plugin beside this library, in a reader child process
// (ReadInSandbox): the plugin is opened in the child, so the calling process
// never maps it.
StatusOr<std::unique_ptr<Mesh>> ReadThroughPluginInSandbox(const char *file_name,
                                                           const ReaderPluginRequest &request,
                                                           const std::string &failure_message);

}  // namespace draco_sl

#pragma GCC visibility pop
