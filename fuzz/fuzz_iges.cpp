// IGES reader on arbitrary bytes. OpenCASCADE reads only from files, so each input
// goes through a temporary file.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "libs/meshcodec/step_iges_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  char name[] = "/tmp/fuzz_iges_XXXXXX";
  const int fd = mkstemp(name);
  if (fd < 0) return 0;
  const bool written = write(fd, data, size) == static_cast<ssize_t>(size);
  close(fd);
  const std::string path = std::string(name) + ".igs";
  if (written && std::rename(name, path.c_str()) == 0) {
    draco_sl::IgesDecoder::DecodeFromFile(path);
    std::remove(path.c_str());
  } else {
    std::remove(name);
  }
  return 0;
}
