// FBX reader (through Assimp's FBX importer): every mesh of the scene, in
// millimetres and scene space, triangulated, as one triangle soup mesh.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "libs/meshcodec/codec_types.h"

// libmeshcodec is compiled with hidden visibility: what follows is its exported API.
#pragma GCC visibility push(default)

namespace draco_sl {

class FbxDecoder {
 public:
  // Nodes depth first from the root (a node before its children), each node's
  // polygons in order; face f is the points 3f, 3f + 1, 3f + 2. Polygons with
  // fewer than three usable corners are skipped and reported through the message
  // hook. Failures are status -2; a file without meshes gives an empty mesh.
  static StatusOr<std::unique_ptr<Mesh>> DecodeFromFile(const std::string &path);

  // The same on a file image in memory.
  static StatusOr<std::unique_ptr<Mesh>> DecodeFromBuffer(const char *data,
                                                          size_t size);
};

}  // namespace draco_sl

#pragma GCC visibility pop
