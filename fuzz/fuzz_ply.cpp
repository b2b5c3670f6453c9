// PLY reader on arbitrary bytes.
#include <cstddef>
#include <cstdint>

#include "libs/meshcodec/ply_decoder.h"

// Decodes the input into a throwaway mesh and ignores the outcome, so input the reader refuses
// also returns 0.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  draco_sl::DecoderBuffer buffer;
  buffer.Init(reinterpret_cast<const char *>(data), size);
  draco_sl::Mesh mesh;
  draco_sl::PlyDecoder().DecodeFromBuffer(&buffer, &mesh);
  return 0;
}
