// FBX reader on arbitrary bytes (ASCII and binary FBX through Assimp).
#include <cstddef>
#include <cstdint>

#include "libs/meshcodec/fbx_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  draco_sl::FbxDecoder::DecodeFromBuffer(reinterpret_cast<const char *>(data), size);
  return 0;
}
