// The binary glTF container and the JSON text layout of the documents the writer
// produces. Internal to the library; exported for its tests.
#pragma once

#include <cstddef>
#include <string>

#include "libs/meshcodec/codec_types.h"

// libmeshcodec is compiled with hidden visibility: what follows is its exported API.
#pragma GCC visibility push(default)

namespace draco_sl {

// A GLB image cut into its JSON text (without the chunk's padding spaces) and its
// binary buffer.
struct GlbChunks {
  std::string json;
  std::string bin;
};

// Splits a GLB image: header "glTF" version 2, a JSON chunk and an optional BIN
// chunk, all lengths checked against the image size.
Status SplitGlb(const char *data, size_t size, GlbChunks *chunks);
// The same split, with the BIN chunk left in the image: `*bin` points into
// `data` (null with `*bin_size` 0 when there is no BIN chunk).
Status SplitGlb(const char *data, size_t size, std::string *json, const char **bin,
                size_t *bin_size);

// Appends a GLB image: the 20-byte header, `json` padded with spaces to a multiple
// of 4, then the BIN chunk header and `bin` (always present, possibly empty;
// `bin` is expected to be a multiple of 4 long already).
void AppendGlb(const std::string &json, const std::string &bin, EncoderBuffer *out);
void AppendGlb(const std::string &json, const char *bin, size_t bin_size, EncoderBuffer *out);

// Rewrites a JSON document in the readable layout of the writer: one member or
// array element per line, two spaces per nesting level, `"name": value`, an empty
// array or object as its brackets on two lines. Strings and numbers are copied
// unchanged. The result ends with a line feed. Returns false for text that is not
// a well-formed JSON object or array.
bool ReindentJson(const std::string &json, std::string *readable);

// Adds `extras_text` verbatim as the last member of the readable top-level object
// `readable` (as written by ReindentJson). False when `readable` has no closing
// brace.
bool AppendExtrasMember(const std::string &extras_text, std::string *readable);

}  // namespace draco_sl

#pragma GCC visibility pop
