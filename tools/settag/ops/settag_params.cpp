/*
 * Builds the TagParams record from a JSON object or a protobuf message. Both roads read the part,
 * coordinates and matrices first, and then only the block that the tag type selects, image or
 * text. Mistyped or out-of-range fields are refused by exception. An unknown tag type differs: the
 * JSON road stores type 2 and returns false, the protobuf road throws.
 */
#include "tools/settag/ops/settag_params.h"

#include <cmath>
#include <string>

#include "framework/file_utils.h"
#include "framework/request_fields.h"
#include "preCommon.pb.h"
#include "setTagDto.pb.h"
#include "tools/model_ops/files/request_json.h"

namespace {

// The engraved text: line feeds break it and tabs are blanks; no other
// control character may appear (a NUL would end the text early on its way to
// the renderer, which would then draw only the part before it).
std::string RequireTagText(std::string text) {
  for (const char c : text) {
    // Where char is signed, a UTF-8 byte such as 0xE4 would read as -28 and pass for a control
    // character below 0x20; the cast makes it 228.
    const auto code = static_cast<unsigned char>(c);
    if ((code < 0x20 && c != '\n' && c != '\t') || code == 0x7f)
      throw intake::FieldError("text", "holds the control character " + std::to_string(code) +
                                           "; only line feeds and tabs may appear in a tag text");
  }
  return text;
}

}  // namespace

// Holds a bare file name, which CheckSettagFile joins to the request's configPath.
const std::map<int, std::string>& DefaultTagFont() {
  static const std::map<int, std::string> table = {{0, "sourceHanSans-regular.ttc"}};
  return table;
}

namespace params::settag {
namespace {

using model_ops::MemberOrNull;

// Being noreturn, it lets the readers below call get right after their type test, with no fallback
// value.
[[noreturn]] void TypeError(const char* key, const char* what, const nlohmann::json& value) {
  intake::detail::ThrowMistyped(value, key, what);
}

// Booleans count as numbers, true as 1.0 and false as 0.0. Null and strings are refused.
double Number(const nlohmann::json& object, const char* key) {
  const nlohmann::json& value = MemberOrNull(object, key);
  if (value.is_boolean()) return value.get<bool>() ? 1.0 : 0.0;
  if (!value.is_number()) TypeError(key, "a number", value);
  return value.get<double>();
}

bool Boolean(const nlohmann::json& object, const char* key) {
  const nlohmann::json& value = MemberOrNull(object, key);
  if (!value.is_boolean()) TypeError(key, "a boolean", value);
  return value.get<bool>();
}

std::string String(const nlohmann::json& object, const char* key) {
  const nlohmann::json& value = MemberOrNull(object, key);
  if (!value.is_string()) TypeError(key, "a string", value);
  return value.get<std::string>();
}

// Integers cut toward zero; only the low 32 bits are kept.
std::int64_t Integer(const nlohmann::json& object, const char* key) {
  const nlohmann::json& value = MemberOrNull(object, key);
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_number_unsigned()) return static_cast<std::int64_t>(value.get<std::uint64_t>() & 0xffffffffu);
  // Booleans and fractions end up here: true gives 1, 1.9 gives 1 and -1.9 gives -1.
  const double d = Number(object, key);
  // Converting a double outside the 64-bit range, or a NaN, is undefined behaviour, so such values
  // become 0 just short of the limit of about 9.22e18.
  if (!std::isfinite(d) || std::fabs(d) >= 9.2e18) return 0;
  return static_cast<std::int64_t>(d);
}

// Keeps the row layout and narrows each double to float.
params::MatrixRowsF ToFloatRows(const params::MatrixRows& rows) {
  params::MatrixRowsF out;
  for (const auto& row : rows) out.emplace_back(row.begin(), row.end());
  return out;
}

// A missing or null member leaves out as it was. Elements are appended, so the vector should start
// empty, and booleans are refused here although Number accepts them.
void AppendCoordinates(const nlohmann::json& params, const char* key, std::vector<float>& out) {
  const nlohmann::json* member = intake::Find(params, key);
  if (member == nullptr) return;
  const nlohmann::json& value = *member;
  if (value.is_null()) return;
  if (!value.is_array()) TypeError(key, "an array", value);
  for (const auto& element : value) {
    if (!element.is_number()) TypeError(key, "an array of numbers", element);
    out.push_back(static_cast<float>(element.get<double>()));
  }
}

}  // namespace

// Returns true only for tag types 0 and 1. modelIndex is left alone, so the caller has to preset
// it.
bool from_json(TagParams& record, const nlohmann::json& params) {
  record.partInfo = ReadPartJson(params, "partInfo");
  AppendCoordinates(params, "centerCoordinate", record.centerCoordinate);
  AppendCoordinates(params, "normalCoordinate", record.normalCoordinate);
  AppendCoordinates(params, "viewupCoordinate", record.viewupCoordinate);
  const std::int64_t type = Integer(params, "tag_type");
  record.tagType = static_cast<std::uint8_t>(type & 0xff);
  record.tmMatrix = ToFloatRows(ReadMatrixJson(params, "tmMatrix"));
  record.ttMatrix = ToFloatRows(ReadMatrixJson(params, "ttMatrix"));
  // The full value decides: 256 is no text tag.
  if (type == 1) {
    const nlohmann::json& tag = MemberOrNull(params, "ImgTag");
    intake::FieldScope scope("ImgTag");
    record.convex = Boolean(tag, "convex");
    record.density = Number(tag, "density");
    record.tagFilePath = intake::RequireReadablePath("path", String(tag, "path"));
    record.scaleRatio = Number(tag, "scaleRatio");
    record.thickness = Number(tag, "thickness");
    return true;
  }
  if (type == 0) {
    const nlohmann::json& tag = MemberOrNull(params, "TextTag");
    intake::FieldScope scope("TextTag");
    record.convex = Boolean(tag, "convex");
    record.density = Number(tag, "density");
    record.fontHeight = static_cast<std::int32_t>(Integer(tag, "fontHeight"));
    record.text = RequireTagText(String(tag, "text"));
    record.thickness = Number(tag, "thickness");
    // The text block carries no font of its own, so the table's entry 0 is used for every text
    // tag.
    record.tagFilePath = DefaultTagFont().at(0);
    return true;
  }
  // Neither tag: the file check refuses the request later.
  record.tagType = 2;
  return false;
}

}  // namespace params::settag

// Returns false only when params does not hold a readable SetTagDto; bad field values throw
// instead, possibly after part of the record is filled.
bool UnpackSettagParams(params::settag::TagParams& record, const PreCommon& request) {
  SetTagDto message;
  if (!request.params().Is<SetTagDto>() || !request.params().UnpackTo(&message)) return false;
  record.partInfo = ReadPartMessage(message.partinfo(), "partInfo");
  // Overwrites the -1 that InitSettagParams preset, so a message can select a part of a group.
  record.modelIndex = message.modelindex();
  for (double v : message.centercoordinate()) record.centerCoordinate.push_back(static_cast<float>(v));
  for (double v : message.normalcoordinate()) record.normalCoordinate.push_back(static_cast<float>(v));
  for (double v : message.viewupcoordinate()) record.viewupCoordinate.push_back(static_cast<float>(v));
  // Types above 1 are refused whole; keeping only the low byte would read 256
  // as a text tag.
  if (message.tagtype() > 1) throw intake::FieldError("tagType", "must be 0 (text) or 1 (image)");
  // The value is 0 or 1 by now, so the cast loses nothing and the else branch below means text.
  record.tagType = static_cast<std::uint8_t>(message.tagtype());
  // The matrices arrive as flat lists, and their length is checked before MatrixFromList16 turns
  // them into rows.
  if (message.tmmatrix_size() != 16) throw intake::FieldError("tmMatrix", "must hold 16 numbers");
  if (message.ttmatrix_size() != 16) throw intake::FieldError("ttMatrix", "must hold 16 numbers");
  record.tmMatrix = MatrixFromList16(message.tmmatrix());
  record.ttMatrix = MatrixFromList16(message.ttmatrix());
  if (record.tagType == 1) {
    const SetTagDto::ImgTag& tag = message.imgtag();
    intake::FieldScope scope("imgTag");
    record.convex = tag.convex();
    record.density = tag.density();
    std::string path;
    intake::RequirePath("path", tag.path());
    // The record keeps the path that get_locale_file fills in, not the message's own text.
    if (!get_locale_file(tag.path(), path)) throw intake::FieldError("path", "names no readable file: " + tag.path());
    record.tagFilePath = path;
    record.scaleRatio = tag.scaleratio();
    record.thickness = tag.thickness();
  } else {
    const SetTagDto::TextTag& tag = message.texttag();
    record.convex = tag.convex();
    record.density = tag.density();
    record.fontHeight = tag.fontheight();
    intake::FieldScope scope("textTag");
    record.text = RequireTagText(tag.text());
    record.thickness = tag.thickness();
    record.tagFilePath = DefaultTagFont().at(0);
  }
  return true;
}
