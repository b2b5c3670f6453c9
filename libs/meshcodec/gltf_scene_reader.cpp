// Kept apart from gltf_decoder.cpp: Draco's reader header brings in tinygltf under
// its own name, which must not meet the library's privately compiled copy.
#include "libs/meshcodec/gltf_scene_reader.h"

#include <draco/io/gltf_decoder.h>

#include "libs/meshcodec/glb_container.h"

namespace draco_sl {

StatusOr<std::unique_ptr<Scene>> ReadGltfSceneFile(const std::string &file_name,
                                                   std::vector<std::string> *files_read,
                                                   std::string *json) {
  const std::string extension = LowercaseFileExtension(file_name);
  const bool binary = extension == "glb" || extension == "slm";
  if (!binary && extension != "gltf") {
    return Status(Status::DRACO_ERROR, "Unknown input file extension.");
  }
  std::vector<char> content;
  if (!ReadFileToBuffer(file_name, &content)) {
    return Status(Status::DRACO_ERROR,
                  std::string(binary ? "TinyGLTF failed to load glb file: "
                                     : "TinyGLTF failed to load glTF file: ") +
                      "File open error : " + file_name);
  }
  draco::GltfDecoder decoder;
  std::unique_ptr<Scene> scene;
  if (binary) {
    // Draco's reader knows only ".glb" by name; an ".slm" file is the same image.
    if (files_read != nullptr) files_read->push_back(file_name);
    DecoderBuffer buffer;
    buffer.Init(content.data(), content.size());
    DRACO_ASSIGN_OR_RETURN(scene, decoder.DecodeFromBufferToScene(&buffer));
    if (json != nullptr) {
      GlbChunks chunks;
      if (SplitGlb(content.data(), content.size(), &chunks).ok()) *json = std::move(chunks.json);
    }
  } else {
    DRACO_ASSIGN_OR_RETURN(scene, decoder.DecodeFromFileToScene(file_name, files_read));
    if (json != nullptr) json->assign(content.data(), content.size());
  }
  return scene;
}

StatusOr<std::unique_ptr<Scene>> ReadGltfSceneBuffer(const char *data, size_t size) {
  DecoderBuffer buffer;
  buffer.Init(data, size);
  draco::GltfDecoder decoder;
  return decoder.DecodeFromBufferToScene(&buffer);
}

}  // namespace draco_sl
