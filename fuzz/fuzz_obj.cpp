// OBJ reader (our own, as the file import uses it) on arbitrary text.
#include <cstddef>
#include <cstdint>

#include "libs/meshcodec/obj_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  draco_sl::DecoderBuffer buffer;
  buffer.Init(reinterpret_cast<const char *>(data), size);
  draco_sl::Mesh mesh;
  draco_sl::ObjDecoder().DecodeFromBuffer(&buffer, &mesh);
  return 0;
}
