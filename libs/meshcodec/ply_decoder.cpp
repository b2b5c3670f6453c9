/*
 * Parses PLY text or binary data into a triangle mesh that carries positions only. The header is
 * turned into an ordered list of elements and their properties, and that list then drives one
 * forward pass over the body, since the layout of the bytes is known only from it. Values come
 * through a single cursor as doubles, so properties the mesh has no use for are still read to keep
 * the cursor in step. Positions and triangles gather in local vectors, and the output mesh is
 * touched only after the whole input has passed its checks.
 */
#include "libs/meshcodec/ply_decoder.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "libs/meshcodec/reader_limits.h"

namespace draco_sl {

namespace {

// Parse failures carry DRACO_ERROR, which keeps them apart from the IO_ERROR of a file that cannot
// be read at all.
Status PlyError(const std::string &message) { return Status(Status::DRACO_ERROR, message); }

enum class Scalar { kInt8, kUInt8, kInt16, kUInt16, kInt32, kUInt32, kFloat32, kFloat64 };

// Accepts both spellings of each type, such as "uchar" and "uint8", in lower case only. On an
// unknown name `out` keeps its old value.
bool ScalarFromName(std::string_view name, Scalar *out) {
  static const struct {
    const char *name;
    Scalar type;
  } kNames[] = {{"char", Scalar::kInt8},     {"int8", Scalar::kInt8},
                {"uchar", Scalar::kUInt8},   {"uint8", Scalar::kUInt8},
                {"short", Scalar::kInt16},   {"int16", Scalar::kInt16},
                {"ushort", Scalar::kUInt16}, {"uint16", Scalar::kUInt16},
                {"int", Scalar::kInt32},     {"int32", Scalar::kInt32},
                {"uint", Scalar::kUInt32},   {"uint32", Scalar::kUInt32},
                {"float", Scalar::kFloat32}, {"float32", Scalar::kFloat32},
                {"double", Scalar::kFloat64}, {"float64", Scalar::kFloat64}};
  for (const auto &entry : kNames) {
    if (name == entry.name) {
      *out = entry.type;
      return true;
    }
  }
  return false;
}

// Bytes one value takes in a binary body. The largest result, 8, is also the size of the scratch
// array in ValueReader::Read, so a wider type would need both changed.
size_t ScalarSize(Scalar type) {
  switch (type) {
    case Scalar::kInt8: case Scalar::kUInt8: return 1;
    case Scalar::kInt16: case Scalar::kUInt16: return 2;
    case Scalar::kInt32: case Scalar::kUInt32: case Scalar::kFloat32: return 4;
    case Scalar::kFloat64: return 8;
  }
  return 0;
}

struct Property {
  std::string name;
  Scalar type = Scalar::kFloat32;
  bool is_list = false;
  Scalar count_type = Scalar::kUInt8;
};

// The properties stay in header order, because that is the order of the values within each
// instance in the body.
struct Element {
  std::string name;
  uint64_t count = 0;
  std::vector<Property> properties;
};

enum class Format { kAscii, kBinaryLittle, kBinaryBig };

// Reads the body values one at a time, in ASCII or binary form.
class ValueReader {
 public:
  // Keeps a pointer to the data without copying it, so the data must outlive the reader.
  ValueReader(const char *data, size_t size, Format format)
      : data_(data), size_(size), format_(format) {}

  size_t remaining() const { return size_ - pos_; }

  // Gives the next value as a double, which holds each of the 8, 16 and 32-bit integer types
  // exactly, so indices and counts survive the trip. False means that the input ended or, in
  // ASCII, that the word is not a number.
  bool Read(Scalar type, double *out) {
    if (format_ == Format::kAscii) return ReadText(out);
    const size_t size = ScalarSize(type);
    // Subtracting is sound because pos_ never passes size_; a failed read leaves the position
    // where it was.
    if (size_ - pos_ < size) return false;
    unsigned char bytes[8];
    std::memcpy(bytes, data_ + pos_, size);
    pos_ += size;
    // Big-endian bytes 01 02 of a uint16 become 02 01 here and read as 258; single bytes are
    // unaffected.
    if (format_ == Format::kBinaryBig) std::reverse(bytes, bytes + size);  // host is little-endian
    switch (type) {
      case Scalar::kInt8: *out = static_cast<int8_t>(bytes[0]); break;
      case Scalar::kUInt8: *out = bytes[0]; break;
      case Scalar::kInt16: { int16_t v; std::memcpy(&v, bytes, 2); *out = v; break; }
      case Scalar::kUInt16: { uint16_t v; std::memcpy(&v, bytes, 2); *out = v; break; }
      case Scalar::kInt32: { int32_t v; std::memcpy(&v, bytes, 4); *out = v; break; }
      case Scalar::kUInt32: { uint32_t v; std::memcpy(&v, bytes, 4); *out = v; break; }
      case Scalar::kFloat32: { float v; std::memcpy(&v, bytes, 4); *out = v; break; }
      case Scalar::kFloat64: { double v; std::memcpy(&v, bytes, 8); *out = v; break; }
    }
    return true;
  }

 private:
  static bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
  }

  // Takes the next word between white space. Line ends count as white space, so the body's
  // division into lines has no meaning here.
  bool ReadText(double *out) {
    while (pos_ < size_ && IsSpace(data_[pos_])) ++pos_;
    const size_t begin = pos_;
    while (pos_ < size_ && !IsSpace(data_[pos_])) ++pos_;
    if (pos_ == begin) return false;
    const char *first = data_ + begin;
    // std::from_chars takes a minus sign but no leading plus.
    if (*first == '+') ++first;
    const auto result = std::from_chars(first, data_ + pos_, *out);
    // The number must fill the whole word: "12" passes, "12abc" does not.
    return result.ec == std::errc() && result.ptr == data_ + pos_;
  }

  const char *data_;
  size_t size_;
  size_t pos_ = 0;
  Format format_;
};

// The words are views into `line` and so into the caller's buffer; a word that must last is copied
// into a std::string. Carriage returns count as blanks, which lets headers with CRLF line ends
// match.
std::vector<std::string_view> SplitWords(std::string_view line) {
  std::vector<std::string_view> words;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
    const size_t begin = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') ++i;
    if (i > begin) words.push_back(line.substr(begin, i - begin));
  }
  return words;
}

// Whole word, digits only: "-1", "3x" and a number beyond 64 bits all fail.
bool ParseCount(std::string_view word, uint64_t *out) {
  const auto result = std::from_chars(word.data(), word.data() + word.size(), *out);
  return result.ec == std::errc() && result.ptr == word.data() + word.size();
}

// Point indices are 32-bit; the largest index is kept free as "invalid".
constexpr uint64_t kMaxPoints = UINT32_MAX - 1;

// Values beyond the float range become infinities instead of an undefined
// narrowing; NaN stays NaN.
float ToFloat(double value) {
  if (value > std::numeric_limits<float>::max()) return std::numeric_limits<float>::infinity();
  if (value < -std::numeric_limits<float>::max()) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(value);
}

}  // namespace

// The file's bytes stay in `data` for the whole decode, since the DecoderBuffer only points at
// them.
Status PlyDecoder::DecodeFromFile(const std::string &file_name, Mesh *out_mesh) {
  std::vector<char> data;
  if (!ReadFileToBuffer(file_name, &data)) {
    return Status(Status::IO_ERROR, "Unable to read input file.");
  }
  DecoderBuffer buffer;
  buffer.Init(data.data(), data.size());
  return DecodeFromBuffer(&buffer, out_mesh);
}

// Works on a view of what remains in `buffer` and does not advance it. On failure `out_mesh` is
// left as it was.
Status PlyDecoder::DecodeFromBuffer(DecoderBuffer *buffer, Mesh *out_mesh) {
  const std::string_view text(buffer->data_head(), buffer->remaining_size());
  // Header: one statement per line up to "end_header".
  size_t pos = 0;
  // Hands out the next line without its newline and moves `pos` past it. A last line with no
  // newline still counts; false comes only when the text is used up.
  auto next_line = [&](std::string_view *line) {
    if (pos >= text.size()) return false;
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    *line = text.substr(pos, end - pos);
    pos = end < text.size() ? end + 1 : end;
    return true;
  };
  std::string_view line;
  if (!next_line(&line) || SplitWords(line) != std::vector<std::string_view>{"ply"}) {
    return PlyError("Not a PLY file.");
  }
  // This starting value is never used for reading, as a header without a format line is refused
  // below.
  Format format = Format::kAscii;
  bool has_format = false;
  std::vector<Element> elements;
  while (true) {
    if (!next_line(&line)) return PlyError("PLY header has no end_header.");
    const std::vector<std::string_view> words = SplitWords(line);
    if (words.empty() || words[0] == "comment" || words[0] == "obj_info") continue;
    if (words[0] == "end_header") break;
    if (words[0] == "format" && words.size() >= 2) {
      if (words[1] == "ascii") format = Format::kAscii;
      else if (words[1] == "binary_little_endian") format = Format::kBinaryLittle;
      else if (words[1] == "binary_big_endian") format = Format::kBinaryBig;
      else return PlyError("Unknown PLY format.");
      has_format = true;
    } else if (words[0] == "element" && words.size() == 3) {
      Element element;
      element.name = std::string(words[1]);
      if (!ParseCount(words[2], &element.count)) return PlyError("Invalid PLY element count.");
      // Unique names mean at most one vertex block and one face block, which the vertex count and
      // the face index check rely on.
      for (const Element &earlier : elements) {
        if (earlier.name == element.name) return PlyError("Duplicate PLY element.");
      }
      elements.push_back(std::move(element));
    } else if (words[0] == "property" && !elements.empty()) {
      Property property;
      // A list reads "property list uchar int vertex_indices": the type of the count, the type of
      // the entries, then the name.
      if (words.size() == 5 && words[1] == "list") {
        property.is_list = true;
        if (!ScalarFromName(words[2], &property.count_type) ||
            !ScalarFromName(words[3], &property.type)) {
          return PlyError("Invalid PLY property type.");
        }
        property.name = std::string(words[4]);
      } else if (words.size() == 3) {
        if (!ScalarFromName(words[1], &property.type)) return PlyError("Invalid PLY property type.");
        property.name = std::string(words[2]);
      } else {
        return PlyError("Invalid PLY property.");
      }
      // A property belongs to the element declared last, so the order of the header lines matters.
      elements.back().properties.push_back(std::move(property));
    } else {
      return PlyError("Invalid PLY header line.");
    }
  }
  if (!has_format) return PlyError("PLY header has no format.");

  // `pos` now stands just after the newline of end_header, which is where a binary body begins.
  ValueReader reader(text.data() + pos, text.size() - pos, format);
  std::vector<float> positions;
  std::vector<uint32_t> triangles;
  uint64_t num_vertices = 0;
  bool vertices_read = false;
  for (const Element &element : elements) {
    const bool is_vertex = element.name == "vertex";
    const bool is_face = element.name == "face";
    // An element without properties occupies no bytes: nothing to read.
    if (element.properties.empty()) {
      if (is_vertex) return PlyError("PLY vertices lack x, y or z.");
      continue;
    }
    // Every instance takes at least one byte (or one character), so a count the
    // rest of the file cannot hold is rejected before anything is allocated.
    if (element.count > reader.remaining()) return PlyError("PLY file is truncated.");
    // Positions of x, y and z among the properties, and below that of the corner list; -1 means
    // not found.
    int axis[3] = {-1, -1, -1};
    int list = -1;
    for (size_t p = 0; p < element.properties.size(); ++p) {
      const Property &property = element.properties[p];
      if (is_vertex && !property.is_list) {
        if (property.name == "x") axis[0] = static_cast<int>(p);
        if (property.name == "y") axis[1] = static_cast<int>(p);
        if (property.name == "z") axis[2] = static_cast<int>(p);
      }
      if (is_face && property.is_list &&
          (property.name == "vertex_indices" || property.name == "vertex_index")) {
        list = static_cast<int>(p);
      }
    }
    if (is_vertex) {
      if (axis[0] < 0 || axis[1] < 0 || axis[2] < 0) return PlyError("PLY vertices lack x, y or z.");
      if (element.count > kMaxPoints) return PlyError("PLY model is too large.");
      // The count has passed both checks above, so a false count in a short file cannot ask for a
      // huge block.
      positions.reserve(size_t(element.count) * 3);
      num_vertices = element.count;
      vertices_read = true;
    }
    std::vector<uint32_t> polygon;
    for (uint64_t i = 0; i < element.count; ++i) {
      float vertex[3] = {0.f, 0.f, 0.f};
      for (size_t p = 0; p < element.properties.size(); ++p) {
        const Property &property = element.properties[p];
        double value = 0;
        // Every scalar is read, wanted or not, since skipping one would shift all the values after
        // it.
        if (!property.is_list) {
          if (!reader.Read(property.type, &value)) return PlyError("PLY file is truncated.");
          for (int c = 0; c < 3; ++c) {
            if (is_vertex && axis[c] == static_cast<int>(p)) vertex[c] = ToFloat(value);
          }
          continue;
        }
        double count = 0;
        if (!reader.Read(property.count_type, &count)) return PlyError("PLY file is truncated.");
        // Written this way round so that NaN fails too.
        if (!(count >= 0 && count == std::floor(count))) return PlyError("Invalid PLY list count.");
        // Each entry takes at least one byte, so this bounds the loop below and keeps the cast to
        // an integer exact.
        if (!(count <= static_cast<double>(reader.remaining()))) {
          return PlyError("PLY file is truncated.");
        }
        if (is_face && list == static_cast<int>(p) && count > static_cast<double>(kMaxPolygonCorners)) {
          ReportMessage("PlyDecoder: a face has more than " + std::to_string(kMaxPolygonCorners) +
                        " corners; the file is not read");
          return PlyError("PLY face has too many corners.");
        }
        polygon.clear();
        const uint64_t corners = static_cast<uint64_t>(count);
        for (uint64_t k = 0; k < corners; ++k) {
          if (!reader.Read(property.type, &value)) return PlyError("PLY file is truncated.");
          // Only whole numbers inside the vertex range name a vertex; anything
          // else (negative, fractional, NaN, 1e20) becomes an index that the
          // range check below refuses.
          const bool usable = value >= 0 && value < 4294967295.0 && value == std::floor(value);
          // UINT32_MAX can never pass as an index, because num_vertices is at most kMaxPoints,
          // which is one less.
          polygon.push_back(usable ? static_cast<uint32_t>(value) : UINT32_MAX);
        }
        if (is_face && list == static_cast<int>(p)) {
          // Indices can be checked only once the vertex count is known, so the vertex element has
          // to precede the faces.
          if (!vertices_read) return PlyError("PLY faces come before the vertices.");
          for (uint32_t index : polygon) {
            if (index >= num_vertices) return PlyError("PLY face index is out of range.");
          }
          // Polygons are fanned from their first corner; fewer than three corners
          // make no triangle.
          for (size_t k = 1; k + 1 < polygon.size(); ++k) {
            // Corners 4 5 6 7 give (4, 5, 6) and (4, 6, 7). The loop tests k + 1 because size() -
            // 1 would wrap around for an empty polygon.
            triangles.insert(triangles.end(), {polygon[0], polygon[k], polygon[k + 1]});
          }
        }
      }
      // Added after the last property of the instance, so x, y, z are stored in that order even
      // when the header lists them otherwise.
      if (is_vertex) positions.insert(positions.end(), vertex, vertex + 3);
    }
  }
  // "element vertex 0" with x, y and z declared passes here and gives a mesh without points; only
  // a missing element fails.
  if (!vertices_read) return PlyError("PLY file has no vertices.");
  if (positions.size() != 3 * num_vertices) return PlyError("PLY vertex data is inconsistent.");

  // Lossless, as the count was held to kMaxPoints.
  const uint32_t num_points = static_cast<uint32_t>(num_vertices);
  out_mesh->set_num_points(num_points);
  GeometryAttribute attribute;
  attribute.Init(GeometryAttribute::POSITION, nullptr, 3, DT_FLOAT32, false, 12, 0);
  // The identity mapping makes point i use value i, so the file's vertex indices serve directly as
  // point indices.
  const int position_id = out_mesh->AddAttribute(attribute, true, num_points);
  PointAttribute *position = out_mesh->attribute(position_id);
  // With no points the vector's data() may be null, so the write is skipped.
  if (num_points > 0) position->buffer()->Write(0, positions.data(), positions.size() * sizeof(float));
  out_mesh->SetNumFaces(triangles.size() / 3);
  for (size_t f = 0; f < triangles.size() / 3; ++f) {
    Mesh::Face face = {PointIndex(triangles[3 * f]), PointIndex(triangles[3 * f + 1]),
                       PointIndex(triangles[3 * f + 2])};
    out_mesh->SetFace(FaceIndex(static_cast<uint32_t>(f)), face);
  }
  return draco::OkStatus();
}

}  // namespace draco_sl
