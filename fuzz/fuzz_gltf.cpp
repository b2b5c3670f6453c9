// glTF reader on binary glTF images (".glb" and ".slm" content): the container,
// the JSON document, the extras and the Draco-compressed primitives.
#include <cstddef>
#include <cstdint>
#include <string>

#include "libs/meshcodec/gltf_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  draco_sl::DecoderBuffer buffer;
  buffer.Init(reinterpret_cast<const char *>(data), size);
  std::string extras;
  draco_sl::GltfDecoder().DecodeFromBuffer(&buffer, extras);
  return 0;
}
