// STL reader (ASCII and binary, told apart by content) into a triangle soup mesh:
// face f is the points 3f, 3f + 1, 3f + 2, one POSITION attribute of float32
// triples, no normals, nothing merged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "libs/meshcodec/codec_types.h"

// libmeshcodec is compiled with hidden visibility: what follows is its exported API.
#pragma GCC visibility push(default)

namespace draco_sl {

// The facets of an STL image as its file holds them, before any mesh is
// built: nine float coordinates per facet and, with wantNormals, three normal
// components and whether the file gave them (an ASCII facet line without
// three readable numbers after "facet normal" gives none: zeros).
struct StlFacets {
  bool wantNormals = false;
  bool ascii = false;
  std::vector<float> corners;
  std::vector<float> normals;
  std::vector<uint8_t> hasNormal;
};

// The one STL reading of the tree, for every reader of STL files: ASCII when
// the first word after the first line is "facet" (any case), else binary when
// the bytes after the header are a whole number of 50-byte records, read by
// that number (a header count that disagrees is reported through the message
// hook, naming `source`, the file's name when there is one). Fails with
// "Incorrect STL format." otherwise, or when an ASCII facet is cut off or holds
// an unreadable coordinate. The text ends at a NUL byte.
Status ReadStlFacets(const char *data, size_t size, StlFacets *out, const std::string &source = std::string());

class StlDecoder {
 public:
  // Reads the file and chooses the ASCII or binary reader by its content:
  // status -2 "Unable to read input file." or "Incorrect STL format.".
  StatusOr<std::unique_ptr<Mesh>> DecodeFromFile(const std::string &file_name);

  // The same detection on an STL image in memory.
  StatusOr<std::unique_ptr<Mesh>> DecodeFromMemory(const char *data, size_t size);

  // ASCII reader on the text from the buffer's position to its end (or to a NUL
  // byte). Every facet is read to the end of the text; a facet that is cut off
  // or holds an unreadable coordinate fails with "Incorrect STL format.".
  StatusOr<std::unique_ptr<Mesh>> DecodeAsciiFromBuffer(DecoderBuffer *buffer);

  // Binary reader from the buffer's position to its end; advances the buffer.
  // The records are read by the size: every whole 50-byte record after the
  // header is a face, and a header count that disagrees is reported through
  // the message hook. Fails with "Incorrect STL format." when the bytes after
  // the header are no whole number of records.
  StatusOr<std::unique_ptr<Mesh>> DecodeFromBuffer(DecoderBuffer *buffer);
};

}  // namespace draco_sl

#pragma GCC visibility pop
