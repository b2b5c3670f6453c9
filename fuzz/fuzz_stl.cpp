// STL reader (ASCII and binary detection and both parsers) on arbitrary bytes.
#include <cstddef>
#include <cstdint>

#include "libs/meshcodec/stl_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  draco_sl::StlDecoder().DecodeFromMemory(reinterpret_cast<const char *>(data), size);
  return 0;
}
