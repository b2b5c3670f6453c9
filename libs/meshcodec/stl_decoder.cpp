#include "libs/meshcodec/stl_decoder.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "libs/meshcodec/triangle_soup_mesh_builder.h"

namespace draco_sl {

namespace {

constexpr size_t kHeaderSize = 80;
constexpr size_t kRecordSize = 50;

Status FormatError() { return Status(Status::IO_ERROR, "Incorrect STL format."); }

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// The text of an STL image: up to its first NUL byte, or all of it.
std::string_view TextView(const char *data, size_t size) {
  if (size == 0) return std::string_view();  // an empty file's buffer may be no pointer at all
  const void *nul = std::memchr(data, '\0', size);
  return std::string_view(data, nul ? static_cast<const char *>(nul) - data : size);
}

bool EqualsLowercase(std::string_view word, std::string_view lower) {
  if (word.size() != lower.size()) return false;
  for (size_t i = 0; i < word.size(); ++i) {
    char c = word[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

// Walks the non-blank lines of a text, each split into whitespace-separated words.
class LineReader {
 public:
  explicit LineReader(std::string_view text) : text_(text) {}

  void SkipLine() {
    const size_t end = text_.find('\n', pos_);
    pos_ = end == std::string_view::npos ? text_.size() : end + 1;
  }

  // The words of the next line that holds any; false at the end of the text.
  bool NextWords(std::vector<std::string_view> *words) {
    while (pos_ < text_.size()) {
      size_t end = text_.find('\n', pos_);
      if (end == std::string_view::npos) end = text_.size();
      words->clear();
      size_t i = pos_;
      while (i < end) {
        while (i < end && IsSpace(text_[i])) ++i;
        const size_t begin = i;
        while (i < end && !IsSpace(text_[i])) ++i;
        if (i > begin) words->push_back(text_.substr(begin, i - begin));
      }
      pos_ = end < text_.size() ? end + 1 : end;
      if (!words->empty()) return true;
    }
    return false;
  }

 private:
  std::string_view text_;
  size_t pos_ = 0;
};

// A whole word as a number, as stream extraction would read it (a leading '+'
// allowed); trailing characters make it unreadable.
bool ParseNumber(std::string_view word, float *out) {
  if (!word.empty() && word[0] == '+') word.remove_prefix(1);
  double value = 0;
  const auto result = std::from_chars(word.data(), word.data() + word.size(), value);
  if (result.ec != std::errc() || result.ptr != word.data() + word.size()) return false;
  *out = static_cast<float>(value);
  return true;
}

StatusOr<std::unique_ptr<Mesh>> BuildSoup(const std::vector<float> &corners) {
  const size_t num_faces = corners.size() / 9;
  if (num_faces > size_t(INT32_MAX / 3)) return Status(Status::IO_ERROR, "STL file is too large.");
  // Face f is points 3f, 3f + 1 and 3f + 2, one point per corner, each with
  // its corner's coordinates: the faces are laid out by Start, the values go
  // in as one block.
  TriangleSoupMeshBuilder builder;
  builder.Start(static_cast<int>(num_faces));
  const int position = builder.AddAttribute(GeometryAttribute::POSITION, 3, DT_FLOAT32);
  if (num_faces > 0) builder.SetPointAttributeValuesForAllPoints(position, corners.data());
  std::unique_ptr<Mesh> mesh = builder.Finalize(true);
  if (!mesh) return Status(Status::DRACO_ERROR, "Failed to build the mesh.");
  return mesh;
}

// ASCII facets of the text. Facets are seven lines: facet normal, outer
// loop, three vertices, endloop, endfacet. Lines between facets (endsolid, a
// further solid) are skipped; a facet cut short fails instead of yielding
// zero coordinates. The normal is kept when the facet line gives three
// readable numbers after "facet normal".
Status ParseAscii(std::string_view text, StlFacets *out) {
  LineReader lines(text);
  lines.SkipLine();  // the solid line, whatever it holds
  std::vector<float> &corners = out->corners;
  std::vector<std::string_view> words;
  while (lines.NextWords(&words)) {
    if (!EqualsLowercase(words[0], "facet")) continue;
    float normal[3] = {0, 0, 0};
    const bool hasNormal = words.size() >= 5 && EqualsLowercase(words[1], "normal") &&
                           ParseNumber(words[2], &normal[0]) && ParseNumber(words[3], &normal[1]) &&
                           ParseNumber(words[4], &normal[2]);
    if (!lines.NextWords(&words)) return FormatError();  // outer loop
    for (int k = 0; k < 3; ++k) {
      float vertex[3];
      if (!lines.NextWords(&words) || words.size() < 4 || !ParseNumber(words[1], &vertex[0]) ||
          !ParseNumber(words[2], &vertex[1]) || !ParseNumber(words[3], &vertex[2])) {
        return FormatError();
      }
      corners.insert(corners.end(), vertex, vertex + 3);
    }
    // endloop and endfacet; a facet line here means a facet's end is missing.
    for (int k = 0; k < 2; ++k) {
      if (!lines.NextWords(&words) || EqualsLowercase(words[0], "facet")) return FormatError();
    }
    if (out->wantNormals) {
      out->normals.insert(out->normals.end(), normal, normal + 3);
      out->hasNormal.push_back(hasNormal ? 1 : 0);
    }
  }
  return Status(Status::OK);
}

// Binary records after the 80-byte header and the count. The records are
// what the file holds: a count that disagrees with them (writers that fill
// the count in wrongly, or never) neither cuts the part short nor repeats
// faces, and says so. Bytes after the last whole record leave the file's size
// no multiple of a record, and such a file is refused.
Status ParseBinary(const char *data, size_t available, StlFacets *out, const std::string &source) {
  if (available < kHeaderSize + 4) return FormatError();
  uint32_t count = 0;
  std::memcpy(&count, data + kHeaderSize, 4);  // little-endian host
  const uint64_t body = static_cast<uint64_t>(available) - kHeaderSize - 4;
  if (body % kRecordSize != 0) return FormatError();
  const uint64_t records = body / kRecordSize;
  if (records != count) {
    ReportMessage("StlDecoder: " + (source.empty() ? std::string("the STL") : source) + ": the header counts " +
                  std::to_string(count) + " facets, the file holds " +
                  std::to_string(records) + " records; all " + std::to_string(records) + " are read");
  }
  if (records > uint64_t(INT32_MAX / 3)) return Status(Status::IO_ERROR, "STL file is too large.");
  out->corners.resize(size_t(records) * 9);
  if (out->wantNormals) {
    out->normals.resize(size_t(records) * 3);
    out->hasNormal.assign(size_t(records), 1);
  }
  const char *first = data + kHeaderSize + 4;
  // Records are independent: copied out in parallel.
  tbb::parallel_for(tbb::blocked_range<size_t>(0, size_t(records), 1 << 14), [&](const tbb::blocked_range<size_t> &r) {
    for (size_t f = r.begin(); f != r.end(); ++f) {
      const char *record = first + f * kRecordSize;
      std::memcpy(&out->corners[f * 9], record + 12, 36);  // after the normal
      if (out->wantNormals) std::memcpy(&out->normals[f * 3], record, 12);
    }
  });
  return Status(Status::OK);
}

}  // namespace

StatusOr<std::unique_ptr<Mesh>> StlDecoder::DecodeFromFile(const std::string &file_name) {
  std::vector<char> data;
  if (!ReadFileToBuffer(file_name, &data)) {
    return Status(Status::IO_ERROR, "Unable to read input file.");
  }
  StlFacets facets;
  const Status status = ReadStlFacets(data.data(), data.size(), &facets, file_name);
  if (!status.ok()) return status;
  return BuildSoup(facets.corners);
}

Status ReadStlFacets(const char *data, size_t size, StlFacets *out, const std::string &source) {
  out->corners.clear();
  out->normals.clear();
  out->hasNormal.clear();
  out->ascii = false;
  // ASCII is recognised by its first facet: the first word after the first line.
  const std::string_view text = TextView(data, size);
  LineReader lines(text);
  lines.SkipLine();
  std::vector<std::string_view> words;
  Status status = FormatError();
  if (lines.NextWords(&words) && EqualsLowercase(words[0], "facet")) {
    out->ascii = true;
    status = ParseAscii(text, out);
  } else if (size >= kHeaderSize + 4 && (size - kHeaderSize - 4) % kRecordSize == 0) {
    status = ParseBinary(data, size, out, source);
  }
  if (!status.ok()) return status;
  return CheckFinitePositions(out->corners.data(), out->corners.size() / 3);
}

StatusOr<std::unique_ptr<Mesh>> StlDecoder::DecodeFromMemory(const char *data, size_t size) {
  StlFacets facets;
  const Status status = ReadStlFacets(data, size, &facets);
  if (!status.ok()) return status;
  return BuildSoup(facets.corners);
}

StatusOr<std::unique_ptr<Mesh>> StlDecoder::DecodeAsciiFromBuffer(DecoderBuffer *buffer) {
  StlFacets facets;
  const Status status = ParseAscii(TextView(buffer->data_head(), buffer->remaining_size()), &facets);
  if (!status.ok()) return status;
  return BuildSoup(facets.corners);
}

StatusOr<std::unique_ptr<Mesh>> StlDecoder::DecodeFromBuffer(DecoderBuffer *buffer) {
  const int64_t available = buffer->remaining_size();
  if (available < static_cast<int64_t>(kHeaderSize + 4)) return FormatError();
  StlFacets facets;
  const Status status = ParseBinary(buffer->data_head(), static_cast<size_t>(available), &facets, std::string());
  if (!status.ok()) return status;
  buffer->Advance(available);
  return BuildSoup(facets.corners);
}

}  // namespace draco_sl
