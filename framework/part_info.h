// Part records: one part of a request (its mesh, placement and the meshes,
// matrices and points that earlier steps produced), built from the
// protobuf::pre::common::PartInfo message or from its JSON form.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <google/protobuf/repeated_field.h>
#include <nlohmann/json.hpp>

#include "partInfo.pb.h"

namespace params {

// A 4x4 matrix as rows: row r holds values 4r to 4r+3 of the flat list of 16
// that the request carries. Empty (no rows) when the request gives none.
using MatrixRows = std::vector<std::vector<double>>;
using MatrixRowsF = std::vector<std::vector<float>>;

struct JavaPoint {
  double x = 0.0;
  double y = 0.0;
  double z = 0.0;
  std::string type;
};

struct PartInfo {
  std::string partName;
  std::string inFilePath;  // the part's mesh file
  MatrixRows adaptMatrix4;
  std::uint64_t partId = 0;
  std::string modelType;
  std::string supportPath;
  MatrixRows supportMatrix;
  std::string basePath;
  MatrixRows baseMatrix;
  std::string shellPath;
  MatrixRows shellMatrix;
  std::string strutPath;
  std::vector<JavaPoint> editSupportPoints;
  std::string editSupportType;
  std::string noSupportFaceIndex;  // path of the no-support face file
  std::int32_t supportPointsNumber = 0;
  std::string oriSupport;  // path
  std::vector<std::int32_t> supportIndexs;
  std::string oriSupportPoints;
  std::vector<JavaPoint> supportPoints;
  std::string oriSupportLowestPoints;
  std::string hullPath;
};

// Fills `record` from the JSON form of a part. "partName" and "inFilePath" are
// required strings; the other members are read when present (see the .cpp for
// the list). Paths must hold no control character and name no FIFO, device or
// socket (a missing file is left to the tool); modelType must be one file name
// component. Returns true; a missing, mistyped or unusable member throws
// intake::FieldError naming it.
bool from_json(PartInfo& record, const nlohmann::json& value);

}  // namespace params

// Fills `record` from a part message. Every path the message carries must exist
// (checked and converted with get_locale_file; inFilePath always, the others
// when set); a matrix must hold 0 or at least 16 values and place a part;
// modelType must be one file name component. Returns true; a refused field
// throws intake::FieldError naming it (the fields before it stay filled).
bool ConvertPartInfo(params::PartInfo& record, const protobuf::pre::common::PartInfo& message);
inline bool ConvertPartInfo(const protobuf::pre::common::PartInfo& message,
                            params::PartInfo& record) {
  return ConvertPartInfo(record, message);
}

// The part of the request field `field` ("partInfo"), or each part of the list
// `field` ("partInfoList", at most MaxPartCount() of them), from either form;
// a refused member is named inside the field ("partInfoList[2].inFilePath").
std::shared_ptr<params::PartInfo> ReadPartMessage(const protobuf::pre::common::PartInfo& message, const char* field);
std::vector<std::shared_ptr<params::PartInfo>> ReadPartMessages(
    const google::protobuf::RepeatedPtrField<protobuf::pre::common::PartInfo>& messages, const char* field);
std::shared_ptr<params::PartInfo> ReadPartJson(const nlohmann::json& params, const char* field);
std::vector<std::shared_ptr<params::PartInfo>> ReadPartListJson(const nlohmann::json& params, const char* field);

// Largest number of parts one request may list: the setting RESIN_MAX_PARTS
// (a positive decimal number), 1000 when it is not set. Every part costs a mesh
// read and its own work, so a longer list is refused before any is loaded.
inline constexpr std::size_t kDefaultMaxParts = 1000;
std::size_t MaxPartCount();
// Refuses (intake::FieldError for "partInfoList") a list of more than
// MaxPartCount() parts.
void RequirePartCount(std::size_t count);

// Largest absolute linear entry and translation of a placement (mm): far past
// any printer, yet small enough that placed coordinates stay exact in floats.
inline constexpr double kMaxPlacementScale = 1e4;
inline constexpr double kMaxPlacementTranslation = 1e6;
// True when a 4x4 placement can place a mesh: 16 finite values stored column by
// column, a bottom row 0 0 0 1 (values 3, 7, 11, 15), a linear block
// (upper-left 3x3) that is bounded and not singular, and a bounded translation
// (values 12 to 14). An empty matrix (none given) passes.
bool IsUsablePlacement(const params::MatrixRows& rows);
// IsUsablePlacement, refusing the field `name` (intake::FieldError) otherwise;
// a wrong bottom row is named as such, since it is a matrix written row by row.
void RequireUsablePlacement(const params::MatrixRows& rows, const char* name);

// Rows from the first 16 values. A list of fewer than 16 values is refused with
// std::invalid_argument; nothing past the list is read.
params::MatrixRows MatrixFromRepeated16(const google::protobuf::RepeatedField<double>& values);
// Rows from the first 16 elements of a flat JSON array of numbers, or from a
// nested array of four arrays of four numbers (group g, element k). A missing
// element throws the library's type_error "type must be number, but is null",
// a non-number element the same error with its type name.
params::MatrixRows MatrixFromJson16(const nlohmann::json& values);
// MatrixFromJson16 of the required member `key`, refused naming it
// (intake::FieldError).
params::MatrixRows ReadMatrixJson(const nlohmann::json& object, const char* key);
// Single-precision rows from the first 16 of `count` doubles (std::invalid_argument
// when count < 16).
params::MatrixRowsF MatrixFromList16(const double* values, std::size_t count);
inline params::MatrixRowsF MatrixFromList16(const google::protobuf::RepeatedField<double>& values) {
  return MatrixFromList16(values.data(), static_cast<std::size_t>(values.size()));
}

// The 16 values of a column-major 4x4 matrix (element 4c + r is row r,
// column c, as core::_Matrix4<double>) row by row: translation at 3, 7, 11.
template <typename ColumnMajorMatrix>
std::array<double, 16> Matrix4ToRowMajor16(const ColumnMajorMatrix& matrix) {
  std::array<double, 16> rows{};
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) rows[4 * r + c] = static_cast<double>(matrix[4 * c + r]);
  return rows;
}

// Rows of single-precision values from JSON text: one row per element of the
// top-level value (per member for an object), made from that element's own
// elements. Booleans count as 1 or 0; malformed text or non-numbers throw the
// JSON library's errors.
params::MatrixRowsF ParseJsonFloatMatrix(const std::string& text);
