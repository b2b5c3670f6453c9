// STEP and IGES readers on OpenCASCADE: the file's shape is triangulated and its
// faces' triangulations are collected into one positions-only mesh.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "libs/meshcodec/codec_types.h"

// libmeshcodec is compiled with hidden visibility: what follows is its exported API.
#pragma GCC visibility push(default)

namespace draco_sl {

class StepDecoder {
 public:
  // Serialises STEP reads in the process, held for a whole read.
  static std::mutex decode_mutex;

  // Status -2 "Unable to read input file." when the file cannot be read as STEP,
  // -7 "Empty model." when nothing could be triangulated.
  static StatusOr<std::unique_ptr<Mesh>> DecodeFromFile(const std::string &path);
};

class IgesDecoder {
 public:
  // Serialises IGES reads; a STEP and an IGES read may run at the same time.
  static std::mutex decode_mutex;

  static StatusOr<std::unique_ptr<Mesh>> DecodeFromFile(const std::string &path);
};

}  // namespace draco_sl

#pragma GCC visibility pop
