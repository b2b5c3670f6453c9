// glTF reader on binary glTF images (".glb" and ".slm" content): the container,
// the JSON document, the extras and the Draco-compressed primitives, through
// the mesh path (with the face_index list it hands over checked against a
// parse of its extras text), both flat-array paths and the view path (the writable ones
// may rewrite the image in place, so each gets its own copy).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "libs/meshcodec/gltf_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string extras;
  {
    draco_sl::DecoderBuffer buffer;
    buffer.Init(reinterpret_cast<const char *>(data), size);
    draco_sl::GltfDecoder decoder;
    decoder.DecodeFromBuffer(&buffer, extras);
    // A face_index list read off the file is the one its extras text holds.
    const draco_sl::FaceIndexList list = decoder.TakeFaceIndex();
    if (list.read) {
      const nlohmann::json parsed = nlohmann::json::parse(extras);
      const nlohmann::json &stored = parsed.at("face_index");
      if (stored.size() != list.values.size()) __builtin_trap();
      for (size_t i = 0; i < list.values.size(); ++i) {
        if (!stored[i].is_number_integer() || stored[i].get<int>() != list.values[i]) __builtin_trap();
      }
    }
  }
  std::vector<float> positions;
  std::vector<uint32_t> indices;
  {
    draco_sl::DecoderBuffer buffer;
    buffer.Init(reinterpret_cast<const char *>(data), size);
    extras.clear();
    draco_sl::GltfDecoder().DecodeFromBufferToArrays(&buffer, &positions, &indices, extras);
  }
  std::vector<char> image(reinterpret_cast<const char *>(data), reinterpret_cast<const char *>(data) + size);
  positions.clear();
  indices.clear();
  extras.clear();
  draco_sl::GltfDecoder().DecodeFromWritableBufferToArrays(image.data(), image.size(), &positions, &indices, extras);
  // The views into a fresh copy: every value they name is read once.
  image.assign(reinterpret_cast<const char *>(data), reinterpret_cast<const char *>(data) + size);
  draco_sl::GltfDecoder decoder;
  draco_sl::GltfDecoder::GeometryView view;
  if (decoder.DecodeFromWritableBufferToView(image.data(), image.size(), &view, extras).ok()) {
    volatile float sum = 0;
    for (size_t i = 0; i < 3 * view.num_points; ++i) sum = sum + view.positions[i];
    volatile uint32_t largest = 0;
    for (size_t i = 0; i < 3 * view.num_faces; ++i) {
      if (view.indices[i] >= view.num_points) __builtin_trap();
      if (view.indices[i] > largest) largest = view.indices[i];
    }
  }
  return 0;
}
