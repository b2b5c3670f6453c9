// PLY reader (ASCII, binary little- and big-endian) into an indexed mesh: one
// point per vertex with its x, y, z as float32, polygons fanned into triangles.
#pragma once

#include <string>

#include "libs/meshcodec/codec_types.h"

// libmeshcodec is compiled with hidden visibility: what follows is its exported API.
#pragma GCC visibility push(default)

namespace draco_sl {

class PlyDecoder {
 public:
  // Fills `out_mesh` (which should be empty). A file with vertices but no faces
  // gives a mesh without faces. Malformed or truncated files, face indices
  // beyond the vertex count and a face of more than kMaxPolygonCorners corners
  // (reader_limits.h, reported through the message hook) fail with status -1.
  Status DecodeFromFile(const std::string &file_name, Mesh *out_mesh);
  Status DecodeFromBuffer(DecoderBuffer *buffer, Mesh *out_mesh);
};

}  // namespace draco_sl

#pragma GCC visibility pop
