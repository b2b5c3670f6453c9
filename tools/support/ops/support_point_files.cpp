/*
 * Converts support points, face lists and 4x4 matrices between JSON and their C++ forms, and reads
 * or writes the files around them. Input passes through two layers: Member and Element look a
 * value up and hand back a null when it is absent, then ReadInt, ReadDouble or ReadBool convert it
 * and throw on that null. A missing required value therefore ends as a type error, not as a silent
 * zero. No state is kept between calls; the one shared object is a constant.
 */
#include "tools/support/ops/support_point_files.h"

#include <fstream>
#include <stdexcept>

#include "core/io/atomic_file.h"
#include "framework/file_utils.h"

using nlohmann::json;

namespace {

// Needs static lifetime, since Member and Element return references to it.
const json kNull;

[[noreturn]] void ThrowTypeError(int id, const std::string& what, const json& context) {
  throw json::type_error::create(id, what, &context);
}

// value[key] of an object, null when missing; 305 for a non-object, as the
// library's operator[] reports it.
const json& Member(const json& value, const char* key) {
  if (!value.is_object()) {
    ThrowTypeError(305, std::string("cannot use operator[] with a string argument with ") + value.type_name(), value);
  }
  // find() rather than operator[]: on a const object the library leaves a missing key undefined.
  // The result refers into `value`, so the document must outlive it.
  const auto it = value.find(key);
  return it == value.end() ? kNull : *it;
}

// value[index] of an array, null past its end; 305 for a non-array.
const json& Element(const json& value, std::size_t index) {
  if (!value.is_array()) {
    ThrowTypeError(305, std::string("cannot use operator[] with a numeric argument with ") + value.type_name(), value);
  }
  return index < value.size() ? value[index] : kNull;
}

int ReadInt(const json& value) {
  if (!value.is_number() && !value.is_boolean()) {
    ThrowTypeError(302, std::string("type must be number, but is ") + value.type_name(), value);
  }
  return value.get<int>();
}

double ReadDouble(const json& value) {
  if (!value.is_number()) ThrowTypeError(302, std::string("type must be number, but is ") + value.type_name(), value);
  return value.get<double>();
}

// No check of its own: get<bool>() already throws 302 for anything but a boolean, 0 and 1
// included.
bool ReadBool(const json& value) { return value.get<bool>(); }

}  // namespace

namespace printing {

json SupportPointToJson(const std::shared_ptr<SupportPoint>& point) {
  json out;
  // The first push_back turns the new null member into an array. The order x, y, z matters, as the
  // reader picks the entries by index.
  out["point"].push_back(point->point.x);
  out["point"].push_back(point->point.y);
  out["point"].push_back(point->point.z);
  out["is_supported"] = point->is_supported;
  out["is_recoating_resisting_point"] = point->is_recoating_resisting_point;
  out["is_recoating_positive_direction"] = point->is_recoating_positive_direction;
  out["use_custom_direction"] = point->use_custom_direction;
  out["custom_direction"].push_back(point->custom_direction.x);
  out["custom_direction"].push_back(point->custom_direction.y);
  out["custom_direction"].push_back(point->custom_direction.z);
  out["need_to_be_strengthed"] = point->need_to_be_strengthed;
  out["is_critical_point"] = point->is_critical_point;
  out["is_single_point_region"] = point->is_single_point_region;
  out["avoid_standing_on_self"] = point->avoid_standing_on_self;
  out["custom_line_a"] = point->custom_line_a;
  out["custom_line_b"] = point->custom_line_b;
  out["on_narrow_region"] = point->on_narrow_region;
  out["on_contour"] = point->on_contour;
  out["on_thinWall"] = point->on_thinWall;
  out["type"] = point->type;
  return out;
}

std::shared_ptr<SupportPoint> SupportPointFromJson(const json& value) {
  auto point = std::make_shared<SupportPoint>();
  // Without "point" this is null, and the first Element call throws 305. With only two entries the
  // third reads as null and throws 302.
  const json& cell = Member(value, "point");
  point->point.x = ReadInt(Element(cell, 0));
  point->point.y = ReadInt(Element(cell, 1));
  point->point.z = ReadInt(Element(cell, 2));
  point->is_supported = ReadBool(Member(value, "is_supported"));
  point->is_recoating_resisting_point = ReadBool(Member(value, "is_recoating_resisting_point"));
  point->is_recoating_positive_direction = ReadBool(Member(value, "is_recoating_positive_direction"));
  point->use_custom_direction = ReadBool(Member(value, "use_custom_direction"));
  // An explicit null counts as missing. A direction that is present must hold three numbers.
  if (const json& direction = Member(value, "custom_direction"); !direction.is_null()) {
    point->custom_direction = {ReadDouble(Element(direction, 0)), ReadDouble(Element(direction, 1)),
                               ReadDouble(Element(direction, 2))};
  }
  point->need_to_be_strengthed = ReadBool(Member(value, "need_to_be_strengthed"));
  point->is_critical_point = ReadBool(Member(value, "is_critical_point"));
  point->is_single_point_region = ReadBool(Member(value, "is_single_point_region"));
  point->avoid_standing_on_self = ReadBool(Member(value, "avoid_standing_on_self"));
  point->custom_line_a = ReadDouble(Member(value, "custom_line_a"));
  point->custom_line_b = ReadDouble(Member(value, "custom_line_b"));
  point->on_narrow_region = ReadBool(Member(value, "on_narrow_region"));
  point->on_contour = ReadBool(Member(value, "on_contour"));
  point->on_thinWall = ReadBool(Member(value, "on_thinWall"));
  point->type = ReadInt(Member(value, "type"));
  return point;
}

}  // namespace printing

bool ReadJsonFile(const std::string& path, json& document) {
  std::string text;
  if (!IsRegularFile(path)) return false;
  if (ReadRegularFile(path, kMaxSupportSideFileBytes, text) != RegularFileRead::kOk) return false;
  // Assigned only after parsing succeeds, so a parse error leaves `document` as it was.
  document = json::parse(text);
  return true;
}

bool ReadNoSupportFaces(const std::string& path, std::vector<int>& faces) {
  if (!IsRegularFile(path)) return false;
  std::string text;
  if (ReadRegularFile(path, kMaxSupportSideFileBytes, text) != RegularFileRead::kOk) {
    // Throws instead of returning false, which tells the caller that there is no such file.
    throw std::runtime_error("cannot read the no-support face file " + path);
  }
  const json document = json::parse(text);
  const json& list = Member(document, "faces");
  std::vector<int> read;
  if (!list.is_null()) {
    // A scalar counts as one entry so that Element rejects it: {"faces": 7} throws 305, as does a
    // non-empty object. An empty object passes as an empty list, like a missing or null "faces".
    const std::size_t count = list.is_array() || list.is_object() ? list.size() : 1;
    for (std::size_t i = 0; i < count; ++i) read.push_back(ReadInt(Element(list, i)));
  }
  // Handed over last, so an error in the middle of the list leaves the caller's faces unchanged.
  faces = std::move(read);
  return true;
}

core::_Matrix4<double> ReadMatrix4FromJson(const json& value) {
  core::_Matrix4<double> m;
  for (std::size_t r = 0; r < 4; ++r) {
    // A missing row is null here and throws 305 at its first column; a missing column throws 302.
    // Extra rows or columns are ignored.
    const json& row = Element(value, r);
    for (std::size_t c = 0; c < 4; ++c) m(static_cast<int>(r), static_cast<int>(c)) = ReadDouble(Element(row, c));
  }
  return m;
}

core::_Matrix4<double> ReadMatrix4FromFlatJson(const json& value) {
  core::_Matrix4<double> m;
  for (std::size_t i = 0; i < 16; ++i) m(static_cast<int>(i / 4), static_cast<int>(i % 4)) = ReadDouble(Element(value, i));
  return m;
}

json MatrixToJsonArray(const core::_Matrix4<double>& matrix) {
  json out = json::array();
  // k runs row by row while the index is 4 * column + row: k = 6 is row 1, column 2 and reads
  // matrix[9].
  for (int k = 0; k < 16; ++k) out.push_back(matrix[4 * (k % 4) + k / 4]);
  return out;
}

json MatrixToJsonRows(const core::_Matrix4<double>& matrix) {
  json rows = json::array();
  for (int r = 0; r < 4; ++r) {
    json row = json::array();
    for (int c = 0; c < 4; ++c) row.push_back(matrix(r, c));
    rows.push_back(row);
  }
  return rows;
}

bool WriteTextFileAtomically(const std::string& path, const std::string& text) { return AtomicFile::WriteText(path, text); }
