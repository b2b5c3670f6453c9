// glTF reader on binary glTF images (".glb" and ".slm" content): the container,
// the JSON document, the extras and the Draco-compressed primitives, through
// the mesh path and both flat-array paths (the writable one may rewrite the
// image in place, so it gets its own copy).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "libs/meshcodec/gltf_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string extras;
  {
    draco_sl::DecoderBuffer buffer;
    buffer.Init(reinterpret_cast<const char *>(data), size);
    draco_sl::GltfDecoder().DecodeFromBuffer(&buffer, extras);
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
  return 0;
}
