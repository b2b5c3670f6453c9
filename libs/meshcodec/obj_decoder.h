// OBJ reader into an indexed positions-only mesh. Every access is bounds-checked:
// faces that name vertices the file does not have are skipped and reported
// through the message hook, never indexed.
#pragma once

#include <string>
#include <vector>

#include "libs/meshcodec/codec_types.h"

// libmeshcodec is compiled with hidden visibility: what follows is its exported API.
#pragma GCC visibility push(default)

namespace draco_sl {

class ObjDecoder {
 public:
  // Reads "v" and "f" statements (any other statement is ignored). Face corners
  // may be written "v", "v/vt", "v//vn" or "v/vt/vn"; negative indices count
  // back from the last vertex read so far. Polygons are fanned from their first
  // corner. Points are the faces' corners with equal positions merged (one point
  // per vertex line when the file has no faces). A malformed vertex line, and
  // a face of more than kMaxPolygonCorners corners (reader_limits.h, reported
  // through the message hook), fail with status -1; `files_read` receives the
  // file's path.
  Status DecodeFromFile(const std::string &file_name, Mesh *out_mesh,
                        std::vector<std::string> *files_read = nullptr);
  Status DecodeFromBuffer(DecoderBuffer *buffer, Mesh *out_mesh);

  // Faces skipped by the last decode (missing vertices or fewer than three
  // corners).
  uint64_t skipped_faces() const { return skipped_faces_; }

 private:
  uint64_t skipped_faces_ = 0;
};

}  // namespace draco_sl

#pragma GCC visibility pop
