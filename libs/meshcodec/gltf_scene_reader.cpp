// Kept apart from gltf_decoder.cpp: Draco's reader header brings in tinygltf under
// its own name, which must not meet the library's privately compiled copy.
#include "libs/meshcodec/gltf_scene_reader.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include <draco/io/gltf_decoder.h>
#include <nlohmann/json.hpp>

#include "libs/meshcodec/glb_container.h"
#include "libs/meshcodec/json_tree.h"
#include "libs/meshcodec/reader_limits.h"

namespace draco_sl {

namespace {

// A scene of more nodes than kMaxScenePlacements is refused before Draco's
// reader builds it. `input_bytes` 0: the node count alone is checked.
//
// Draco's scene reader decodes a compressed mesh once for every primitive that
// names it, so a small file naming one bitstream many times would be decoded
// into far more memory than the file suggests. The bytes of compressed
// bitstreams the primitives name, counted per naming, may be at most this many
// times the file's size.
constexpr uint64_t kMaxBitstreamReuse = 4;

Status CheckSceneSize(const std::string &json_text, uint64_t input_bytes) {
  // The whole document, extras included: built and freed without ending the
  // process when memory runs out (json_tree.h).
  json_tree::JsonTree tree;
  json_tree::JsonTree::Parse(json_text, &tree);
  const nlohmann::json &document = tree.value;
  if (document.is_discarded() || !document.is_object()) return draco::OkStatus();
  if (const auto nodes = document.find("nodes");
      nodes != document.end() && nodes->is_array() && nodes->size() > kMaxScenePlacements) {
    ReportMessage("GltfSceneReader: the scene has " + std::to_string(nodes->size()) + " nodes, more than " +
                  std::to_string(kMaxScenePlacements) + "; the file is not read");
    return Status(Status::DRACO_ERROR, "Scene has too many nodes.");
  }
  if (input_bytes == 0) return draco::OkStatus();
  const auto views = document.find("bufferViews");
  const auto meshes = document.find("meshes");
  if (views == document.end() || !views->is_array() || meshes == document.end() || !meshes->is_array()) {
    return draco::OkStatus();
  }
  uint64_t named = 0;
  for (const nlohmann::json &mesh : *meshes) {
    if (!mesh.is_object() || !mesh.contains("primitives") || !mesh["primitives"].is_array()) continue;
    for (const nlohmann::json &primitive : mesh["primitives"]) {
      const nlohmann::json *view = nullptr;
      if (primitive.is_object() && primitive.contains("extensions") && primitive["extensions"].is_object() &&
          primitive["extensions"].contains("KHR_draco_mesh_compression")) {
        const nlohmann::json &draco = primitive["extensions"]["KHR_draco_mesh_compression"];
        if (draco.is_object() && draco.contains("bufferView")) view = &draco["bufferView"];
      }
      if (view == nullptr || !view->is_number_unsigned()) continue;
      const uint64_t index = view->get<uint64_t>();
      if (index >= views->size() || !(*views)[index].is_object()) continue;
      const nlohmann::json &length = (*views)[index].value("byteLength", nlohmann::json());
      if (!length.is_number_unsigned()) continue;
      named += std::min<uint64_t>(length.get<uint64_t>(), input_bytes);
      if (named > kMaxBitstreamReuse * input_bytes) {
        return Status(Status::DRACO_ERROR, "Compressed meshes are named too often for the file's size.");
      }
    }
  }
  return draco::OkStatus();
}

}  // namespace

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
    {
      GlbChunks chunks;
      if (SplitGlb(content.data(), content.size(), &chunks).ok()) {
        DRACO_RETURN_IF_ERROR(CheckSceneSize(chunks.json, content.size()));
      }
    }
    DecoderBuffer buffer;
    buffer.Init(content.data(), content.size());
    DRACO_ASSIGN_OR_RETURN(scene, decoder.DecodeFromBufferToScene(&buffer));
    if (json != nullptr) {
      GlbChunks chunks;
      if (SplitGlb(content.data(), content.size(), &chunks).ok()) *json = std::move(chunks.json);
    }
  } else {
    // The buffers are files of their own here: only the node count is checked.
    DRACO_RETURN_IF_ERROR(CheckSceneSize(std::string(content.data(), content.size()), 0));
    DRACO_ASSIGN_OR_RETURN(scene, decoder.DecodeFromFileToScene(file_name, files_read));
    if (json != nullptr) json->assign(content.data(), content.size());
  }
  return scene;
}

StatusOr<std::unique_ptr<Scene>> ReadGltfSceneBuffer(const char *data, size_t size) {
  GlbChunks chunks;
  if (SplitGlb(data, size, &chunks).ok()) DRACO_RETURN_IF_ERROR(CheckSceneSize(chunks.json, size));
  DecoderBuffer buffer;
  buffer.Init(data, size);
  draco::GltfDecoder decoder;
  return decoder.DecodeFromBufferToScene(&buffer);
}

}  // namespace draco_sl
