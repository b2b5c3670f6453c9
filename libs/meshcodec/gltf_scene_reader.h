// Scenes from glTF, GLB and ".slm" files through Draco's own glTF scene reader.
// Internal to the library.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "libs/meshcodec/codec_types.h"

namespace draco_sl {

// Reads the scene of `file_name` ("gltf", "glb" or "slm"); `json`, when given,
// receives the document's JSON text.
StatusOr<std::unique_ptr<Scene>> ReadGltfSceneFile(const std::string &file_name,
                                                   std::vector<std::string> *files_read,
                                                   std::string *json);

// Reads the scene of a binary glTF image in memory.
StatusOr<std::unique_ptr<Scene>> ReadGltfSceneBuffer(const char *data, size_t size);

}  // namespace draco_sl
