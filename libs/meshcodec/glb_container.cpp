/*
 * Cuts a binary glTF image into its JSON text and binary chunk, builds such an image, and lays out
 * JSON text for reading. Splitting and building share the little-endian helpers and chunk
 * constants, so what one writes the other accepts. The text functions work in sequence: the extras
 * insertion relies on the line layout that the reindenter leaves, with the top-level brace last.
 * No state is kept between calls.
 */
#include "libs/meshcodec/glb_container.h"

#include <cstdint>
#include <cstring>
#include <string>

namespace draco_sl {

namespace {

// Values as read in little-endian order: the bytes 67 6C 54 46 in the file give 0x46546C67.
constexpr uint32_t kGlbMagic = 0x46546C67;      // "glTF"
constexpr uint32_t kJsonChunkType = 0x4E4F534A;  // "JSON"
constexpr uint32_t kBinChunkType = 0x004E4942;   // "BIN\0"

// Goes through unsigned char because a plain char may be signed, and a byte of 0x80 or more would
// then spread ones into the higher bits. Reading single bytes also makes alignment and host byte
// order irrelevant.
uint32_t ReadU32(const char *p) {
  const auto *b = reinterpret_cast<const unsigned char *>(p);
  return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 |
         uint32_t(b[3]) << 24;
}

void AppendU32(uint32_t value, std::string *out) {
  const char bytes[4] = {char(value & 0xFF), char((value >> 8) & 0xFF),
                         char((value >> 16) & 0xFF), char((value >> 24) & 0xFF)};
  out->append(bytes, 4);
}

void AppendIndent(int depth, std::string *out) { out->append(size_t(depth) * 2, ' '); }

bool IsJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

Status SplitGlb(const char *data, size_t size, std::string *json, const char **bin,
                size_t *bin_size) {
  // The 12-byte file header and the 8-byte header of the first chunk must be present, as the reads
  // below reach offset 19.
  if (size < 20 || ReadU32(data) != kGlbMagic || ReadU32(data + 4) != 2) {
    return Status(Status::DRACO_ERROR, "Not a binary glTF image.");
  }
  // Lengths are held in 64 bits so that adding a header size to a 32-bit length cannot wrap past
  // the checks. Bytes after the declared total are tolerated and ignored.
  const uint64_t total = ReadU32(data + 8);
  const uint64_t json_length = ReadU32(data + 12);
  if (total > size || ReadU32(data + 16) != kJsonChunkType || 20 + json_length > total) {
    return Status(Status::DRACO_ERROR, "Malformed binary glTF image.");
  }
  std::string text(data + 20, json_length);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
  *json = std::move(text);
  *bin = nullptr;
  *bin_size = 0;
  // A remainder too short for a chunk header counts as no BIN chunk. If a BIN header is present
  // but wrong, the call fails with the JSON output already replaced.
  const uint64_t bin_header = 20 + json_length;
  if (bin_header + 8 <= total) {
    const uint64_t bin_length = ReadU32(data + bin_header);
    if (ReadU32(data + bin_header + 4) != kBinChunkType ||
        bin_header + 8 + bin_length > total) {
      return Status(Status::DRACO_ERROR, "Malformed binary glTF image.");
    }
    *bin = data + bin_header + 8;
    *bin_size = bin_length;
  }
  return draco::OkStatus();
}

Status SplitGlb(const char *data, size_t size, GlbChunks *chunks) {
  const char *bin = nullptr;
  size_t bin_size = 0;
  DRACO_RETURN_IF_ERROR(SplitGlb(data, size, &chunks->json, &bin, &bin_size));
  // A null pointer is swapped for an empty literal, since std::string::assign needs a valid
  // pointer even for length 0.
  chunks->bin.assign(bin == nullptr ? "" : bin, bin_size);
  return draco::OkStatus();
}

void AppendGlb(const std::string &json, const char *bin, size_t bin_size, EncoderBuffer *out) {
  // The outer remainder turns 4 into 0: 13 bytes of JSON get 3 spaces, 16 get none.
  const uint32_t pad = (4 - json.size() % 4) % 4;
  const uint32_t json_length = static_cast<uint32_t>(json.size()) + pad;
  std::string header;
  header.reserve(28);
  AppendU32(kGlbMagic, &header);
  AppendU32(2, &header);
  // 28 is the file header (12) plus two chunk headers (8 each). With 13 bytes of JSON and 8 of
  // binary, the total is 28 + 16 + 8 = 52.
  AppendU32(28 + json_length + static_cast<uint32_t>(bin_size), &header);
  AppendU32(json_length, &header);
  AppendU32(kJsonChunkType, &header);
  out->Encode(header.data(), header.size());
  out->Encode(json.data(), json.size());
  // The padding belongs to the JSON chunk, so it must precede the BIN header fields.
  std::string bin_header(pad, ' ');
  AppendU32(static_cast<uint32_t>(bin_size), &bin_header);
  AppendU32(kBinChunkType, &bin_header);
  out->Encode(bin_header.data(), bin_header.size());
  if (bin_size > 0) out->Encode(bin, bin_size);
}

void AppendGlb(const std::string &json, const std::string &bin, EncoderBuffer *out) {
  AppendGlb(json, bin.data(), bin.size(), out);
}

bool ReindentJson(const std::string &json, std::string *readable) {
  std::string out;
  out.reserve(json.size() + json.size() / 2);
  int depth = 0;
  // Delays the line feed after an opening bracket until the next token, so an empty object gets
  // only the one its closing bracket writes.
  bool after_open = false;  // the last token opened an object or array
  bool started = false;
  size_t i = 0;
  const size_t n = json.size();
  while (i < n) {
    const char c = json[i];
    if (IsJsonSpace(c)) {
      ++i;
      continue;
    }
    if (c == '{' || c == '[') {
      if (started && depth == 0) return false;  // a second top-level value
      if (after_open) {
        out += '\n';
        AppendIndent(depth, &out);
      }
      out += c;
      ++depth;
      after_open = true;
      started = true;
      ++i;
      continue;
    }
    if (!started) return false;  // the document must be an object or an array
    if (c == '}' || c == ']') {
      if (depth == 0) return false;
      --depth;
      out += '\n';
      AppendIndent(depth, &out);
      out += c;
      after_open = false;
      ++i;
      continue;
    }
    if (c == ',') {
      out += ",\n";
      AppendIndent(depth, &out);
      after_open = false;
      ++i;
      continue;
    }
    if (c == ':') {
      out += ": ";
      ++i;
      continue;
    }
    if (after_open) {
      out += '\n';
      AppendIndent(depth, &out);
      after_open = false;
    }
    if (c == '"') {
      // An escape is skipped as a pair, so an escaped quote does not end the string. A backslash
      // at the very end moves i beyond n, which the check below also catches.
      const size_t begin = i++;
      while (i < n && json[i] != '"') i += (json[i] == '\\') ? 2 : 1;
      if (i >= n) return false;
      ++i;
      out.append(json, begin, i - begin);
      continue;
    }
    // A number or a literal: copied up to the next structural character.
    const size_t begin = i;
    // The branches above have taken every character that stops this loop, so it consumes at least
    // one and the outer loop advances.
    while (i < n && !IsJsonSpace(json[i]) && json[i] != ',' && json[i] != '}' &&
           json[i] != ']' && json[i] != ':') {
      ++i;
    }
    out.append(json, begin, i - begin);
  }
  // Unclosed brackets or blank input fail here; the output is assigned only on success.
  if (!started || depth != 0) return false;
  out += '\n';
  *readable = std::move(out);
  return true;
}

bool AppendExtrasMember(const std::string &extras_text, std::string *readable) {
  const size_t close = readable->rfind('}');
  if (close == std::string::npos) return false;
  // The text before the closing brace ends with the last member's value and the
  // line feed written in front of the brace.
  size_t end = close;
  while (end > 0 && IsJsonSpace((*readable)[end - 1])) --end;
  // An opening brace right before the gap means an empty object, which needs no comma in front of
  // the new member.
  const bool has_members = end > 0 && (*readable)[end - 1] != '{';
  std::string member = has_members ? ",\n  \"extras\": " : "\n  \"extras\": ";
  member += extras_text;
  member += '\n';
  // Only the whitespace before the brace is replaced; the brace and the final line feed stay.
  readable->replace(end, close - end, member);
  return true;
}

}  // namespace draco_sl
