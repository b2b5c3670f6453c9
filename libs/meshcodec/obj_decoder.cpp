/*
 * Parses OBJ text in one pass into a flat position array and a list of triangle indices, then
 * builds a Draco mesh from the two. Lines are cut into words as views into the input, so the text
 * must outlive the parse. Faces are resolved against the vertices read before them, which makes
 * statement order matter. The output mesh is first touched after the whole text has parsed, so a
 * syntax error leaves it unchanged.
 */
#include "libs/meshcodec/obj_decoder.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "libs/meshcodec/reader_limits.h"

namespace draco_sl {

namespace {

// The newline is missing because lines are already split on it; '\r' is included so that lines
// ending in "\r\n" leave no stray character in the last word.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// Splits off the next blank-separated word of `line`.
std::string_view NextWord(std::string_view *line) {
  // An empty result means that only blanks were left, and the callers take it as the end of the
  // line. From " 1/2 3" the word is "1/2" and `line` becomes " 3".
  size_t i = 0;
  while (i < line->size() && IsBlank((*line)[i])) ++i;
  size_t end = i;
  while (end < line->size() && !IsBlank((*line)[end])) ++end;
  const std::string_view word = line->substr(i, end - i);
  line->remove_prefix(end);
  return word;
}

bool ParseFloat(std::string_view word, float *out) {
  // std::from_chars does not accept a leading plus sign.
  if (!word.empty() && word.front() == '+') word.remove_prefix(1);
  double value = 0;
  const auto result = std::from_chars(word.data(), word.data() + word.size(), value);
  // The whole word has to be consumed: "1.5x" stops at the 'x' and is refused.
  if (result.ec != std::errc() || result.ptr != word.data() + word.size()) return false;
  // Values beyond the float range would be an undefined narrowing.
  if (std::fabs(value) > std::numeric_limits<float>::max()) return false;
  *out = static_cast<float>(value);
  return true;
}

// The vertex index of one face corner ("v", "v/vt", "v//vn", "v/vt/vn"),
// resolved against the `num_vertices` read so far; false when it names no vertex.
bool ParseCorner(std::string_view word, uint64_t num_vertices, uint32_t *out) {
  const size_t slash = word.find('/');
  // Only the part before the first slash is read; texture and normal indices are neither parsed
  // nor checked.
  if (slash != std::string_view::npos) word = word.substr(0, slash);
  int64_t index = 0;
  const auto result = std::from_chars(word.data(), word.data() + word.size(), index);
  if (result.ec != std::errc() || result.ptr != word.data() + word.size() || word.empty()) return false;
  int64_t zero_based;
  if (index > 0) {
    zero_based = index - 1;
  } else if (index < 0) {
    // With 5 vertices, -1 gives 4 and -5 gives 0, while -6 yields 5 here and is refused. Adding 1
    // before negating keeps the smallest int64_t from overflowing.
    if (static_cast<uint64_t>(-(index + 1)) >= num_vertices) return false;
    zero_based = static_cast<int64_t>(num_vertices) + index;
  } else {
    // OBJ counts from 1, so 0 names no vertex.
    return false;
  }
  if (static_cast<uint64_t>(zero_based) >= num_vertices) return false;
  *out = static_cast<uint32_t>(zero_based);
  return true;
}

}  // namespace

Status ObjDecoder::DecodeFromFile(const std::string &file_name, Mesh *out_mesh,
                                  std::vector<std::string> *files_read) {
  std::vector<char> data;
  if (!ReadFileToBuffer(file_name, &data)) {
    return Status(Status::IO_ERROR, "Unable to read input file.");
  }
  // Listed once its content has been read, even if parsing fails afterwards.
  if (files_read != nullptr) files_read->push_back(file_name);
  DecoderBuffer buffer;
  buffer.Init(data.data(), data.size());
  const Status status = DecodeFromBuffer(&buffer, out_mesh);
  if (status.ok() && skipped_faces_ > 0) {
    ReportMessage("ObjDecoder: skipped " + std::to_string(skipped_faces_) +
                  " faces naming missing vertices or with fewer than three corners in " + file_name);
  }
  return status;
}

Status ObjDecoder::DecodeFromBuffer(DecoderBuffer *buffer, Mesh *out_mesh) {
  // Reset so that a decoder used again reports the last decode only.
  skipped_faces_ = 0;
  const std::string_view text(buffer->data_head(), buffer->remaining_size());
  std::vector<float> positions;
  std::vector<uint32_t> triangles;  // vertex indices, three per face
  std::vector<uint32_t> polygon;
  // Indices are 32-bit; the largest is kept free as "invalid".
  constexpr uint64_t kMaxVertices = UINT32_MAX - 1;

  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    // A last line without a newline is still parsed; `pos` then passes the end and stops the loop.
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    const std::string_view keyword = NextWord(&line);
    if (keyword == "v") {
      float xyz[3];
      // Exactly three numbers are required; further words on the line, such as a weight, are
      // ignored.
      for (float &value : xyz) {
        if (!ParseFloat(NextWord(&line), &value)) {
          return Status(Status::DRACO_ERROR, "Invalid OBJ vertex.");
        }
      }
      // Keeps every vertex index within the uint32_t that ParseCorner casts to.
      if (positions.size() / 3 >= kMaxVertices) return Status(Status::DRACO_ERROR, "OBJ model is too large.");
      positions.insert(positions.end(), xyz, xyz + 3);
    } else if (keyword == "f") {
      // Counted at this line, so a face naming a vertex that is defined further down is skipped.
      const uint64_t num_vertices = positions.size() / 3;
      polygon.clear();
      bool usable = true;
      for (std::string_view word = NextWord(&line); !word.empty(); word = NextWord(&line)) {
        uint32_t index = 0;
        if (!ParseCorner(word, num_vertices, &index)) {
          usable = false;
          break;
        }
        // Tested before the corner is added, so a face with exactly kMaxPolygonCorners corners is
        // still accepted.
        if (polygon.size() == kMaxPolygonCorners) {
          ReportMessage("ObjDecoder: a face has more than " + std::to_string(kMaxPolygonCorners) +
                        " corners; the file is not read");
          return Status(Status::DRACO_ERROR, "OBJ face has too many corners.");
        }
        polygon.push_back(index);
      }
      if (!usable || polygon.size() < 3) {
        ++skipped_faces_;
        continue;
      }
      // A polygon of n corners gives n - 2 triangles: corners 0 1 2 3 become (0, 1, 2) and (0, 2,
      // 3).
      for (size_t k = 1; k + 1 < polygon.size(); ++k) {
        triangles.insert(triangles.end(), {polygon[0], polygon[k], polygon[k + 1]});
      }
    }
  }

  const size_t num_faces = triangles.size() / 3;
  // The cap of 715827882 faces keeps three points per face within the int32_t range.
  if (num_faces > size_t(INT32_MAX / 3)) return Status(Status::DRACO_ERROR, "OBJ model is too large.");
  // Without faces the vertices are the points; with faces every corner is a
  // point, and equal positions are merged afterwards (unused vertices vanish).
  const uint32_t num_points =
      static_cast<uint32_t>(num_faces > 0 ? triangles.size() : positions.size() / 3);
  out_mesh->set_num_points(num_points);
  GeometryAttribute attribute;
  attribute.Init(GeometryAttribute::POSITION, nullptr, 3, DT_FLOAT32, false, 12, 0);
  // Identity mapping: point i starts out using value i, which the writes below rely on.
  const int position_id = out_mesh->AddAttribute(attribute, true, num_points);
  PointAttribute *position = out_mesh->attribute(position_id);
  // This path returns before any merging, so repeated vertex lines stay separate points.
  if (num_faces == 0) {
    if (num_points > 0) position->buffer()->Write(0, positions.data(), positions.size() * sizeof(float));
    return draco::OkStatus();
  }
  for (uint32_t corner = 0; corner < num_points; ++corner) {
    position->SetAttributeValue(AttributeValueIndex(corner), &positions[3 * size_t(triangles[corner])]);
  }
  out_mesh->SetNumFaces(num_faces);
  for (size_t f = 0; f < num_faces; ++f) {
    const uint32_t first = static_cast<uint32_t>(3 * f);
    out_mesh->SetFace(FaceIndex(static_cast<uint32_t>(f)),
                      {PointIndex(first), PointIndex(first + 1), PointIndex(first + 2)});
  }
  // Values have to be merged first, because points are merged by the values they refer to. A quad
  // with four distinct positions arrives as 6 corners and ends as 4 points.
  if (!out_mesh->DeduplicateAttributeValues()) {
    return Status(Status::DRACO_ERROR, "Failed to merge OBJ positions.");
  }
  out_mesh->DeduplicatePointIds();
  return draco::OkStatus();
}

}  // namespace draco_sl
