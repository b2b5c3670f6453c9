// OBJ reader (Draco's, as the file import uses it) on arbitrary text.
#include <cstddef>
#include <cstdint>

#include <draco/io/obj_decoder.h>

#include "libs/meshcodec/codec_types.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  draco_sl::DecoderBuffer buffer;
  buffer.Init(reinterpret_cast<const char *>(data), size);
  draco_sl::Mesh mesh;
  draco::ObjDecoder().DecodeFromBuffer(&buffer, &mesh);
  return 0;
}
