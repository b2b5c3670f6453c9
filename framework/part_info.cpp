/*
 * Turns a part of a request, given as a protobuf message or as JSON, into a params::PartInfo
 * record. The ReadPart functions open a field scope and pass each part to ConvertPartInfo or
 * params::from_json, which fill the record and end in the same placement check. Refusals are
 * exceptions, so a list comes back whole or not at all. Matrices keep their 16 numbers as four
 * stored groups, each a column. JSON leaves shellPath, shellMatrix, strutPath, noSupportFaceIndex,
 * supportPoints and oriSupportLowestPoints at their defaults; a message leaves supportPointsNumber
 * so.
 */
#include "framework/part_info.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <stdexcept>

#include "framework/common_param.h"
#include "framework/file_utils.h"
#include "framework/json_number.h"
#include "framework/request_fields.h"
#include "framework/request_reader.h"
#include "framework/tool_logger.h"

namespace {

// Stands in for a missing array element, so that a short matrix fails as a type error. It has
// static lifetime because the readers below bind references to it.
const nlohmann::json kNull;

// Every placement a part carries (its own and those of its support, base and
// shell) must be able to place a mesh.
void RequireUsablePlacements(const params::PartInfo& record);

// Value 4 * r + c goes to rows[r][c], so values 4 to 7 become rows[1]. Nothing is checked here:
// the caller has made sure that 16 values can be read.
template <typename Rows, typename Scalar = typename Rows::value_type::value_type>
Rows RowsFrom16(const double* values) {
  Rows rows(4, typename Rows::value_type(4));
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) rows[r][c] = static_cast<Scalar>(values[4 * r + c]);
  return rows;
}

// A path field that the message marks as set must name an existing file or
// folder; stores the converted text.
void ConvertSetPath(bool is_set, const char* name, const std::string& path, std::string& field) {
  if (!is_set) return;
  intake::RequirePath(name, path);
  if (!get_locale_file(path, field)) throw intake::FieldError(name, "names no readable file: " + path);
}

// A matrix field: empty leaves the record's matrix without rows; 1 to 15
// values cannot make a matrix and refuse the part.
void ConvertMatrix(const char* name, const google::protobuf::RepeatedField<double>& values, params::MatrixRows& field) {
  if (values.empty()) return;
  // Tested here although MatrixFromRepeated16 tests it too, because that one's error does not name
  // the field. Values after the 16th are ignored.
  if (values.size() < 16) {
    throw intake::FieldError(name, "must hold 16 numbers, not " + std::to_string(values.size()));
  }
  field = MatrixFromRepeated16(values);
}

// A matrix from JSON (see MatrixFromJson16), refused naming its field.
params::MatrixRows JsonMatrix(const nlohmann::json& value, const char* name) {
  // Only the library's own errors, such as the type error for a null, are given the field name
  // here; an exception of another type passes through as it is.
  try {
    return MatrixFromJson16(value);
  } catch (const nlohmann::json::exception& e) {
    throw intake::FieldError(name, std::string("must hold 16 numbers (") + e.what() + ")");
  }
}

params::JavaPoint PointFromMessage(const protobuf::pre::common::PartInfo_JavaPoint& point) {
  return params::JavaPoint{point.x(), point.y(), point.z(), point.type()};
}

}  // namespace

params::MatrixRows MatrixFromRepeated16(const google::protobuf::RepeatedField<double>& values) {
  if (values.size() < 16) throw std::invalid_argument("matrix needs 16 values");
  return RowsFrom16<params::MatrixRows>(values.data());
}

params::MatrixRowsF MatrixFromList16(const double* values, std::size_t count) {
  if (values == nullptr || count < 16) throw std::invalid_argument("matrix needs 16 values");
  return RowsFrom16<params::MatrixRowsF>(values);
}

// The first element decides the form: an array means four nested groups, anything else a flat
// list. Both fill the same places: flat value 13 and number 1 of group 3 (counted from 0) land in
// rows[3][1]. An empty array takes the flat path and fails at its first number. Surplus numbers
// and groups are ignored.
params::MatrixRows MatrixFromJson16(const nlohmann::json& values) {
  // A non-array raises the library's at() type error.
  if (!values.is_array()) (void)values.at(0);
  params::MatrixRows rows(4, std::vector<double>(4));
  if (!values.empty() && values[0].is_array()) {
    // Nested form: four arrays of four numbers, one array per stored group.
    // Missing groups or numbers read as null and raise the type error.
    for (std::size_t g = 0; g < 4; ++g) {
      const nlohmann::json& group = g < values.size() ? values[g] : kNull;
      if (!group.is_array() && !group.is_null()) (void)group.at(0);
      for (std::size_t k = 0; k < 4; ++k) {
        const nlohmann::json& element = group.is_array() && k < group.size() ? group[k] : kNull;
        rows[g][k] = json_number::Get<double>(element);
      }
    }
    return rows;
  }
  for (std::size_t i = 0; i < 16; ++i) {
    // A short array reads as null from here on: the library's
    // "type must be number, but is null", never a read past the array.
    const nlohmann::json& element = i < values.size() ? values[i] : kNull;
    rows[i / 4][i % 4] = json_number::Get<double>(element);
  }
  return rows;
}

// Makes sure of 16 numbers only; whether they can place a part is for RequireUsablePlacement to
// say.
params::MatrixRows ReadMatrixJson(const nlohmann::json& object, const char* key) {
  return JsonMatrix(intake::Required(object, key), key);
}

// The shape is taken as given: "[[1,2],[3]]" yields rows of two and one, so a caller that needs a
// fixed size must check it. Text that is not JSON raises the library's parse error.
params::MatrixRowsF ParseJsonFloatMatrix(const std::string& text) {
  const nlohmann::json value = nlohmann::json::parse(text);
  params::MatrixRowsF rows;
  for (const auto& element : value) {
    std::vector<float> row;
    for (const auto& number : element) {
      // A boolean counts as 1 or 0 here; a number beyond the float range is
      // refused instead of narrowed.
      row.push_back(number.is_boolean() ? (number.get<bool>() ? 1.0f : 0.0f) : json_number::Get<float>(number));
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// The variable is read at each call. Only plain digits count, and an unset, zero or overflowing
// value falls back to kDefaultMaxParts instead of lifting the limit.
std::size_t MaxPartCount() {
  const char* text = std::getenv("RESIN_MAX_PARTS");
  if (text == nullptr || *text == '\0' || std::string(text).find_first_not_of("0123456789") != std::string::npos) {
    return kDefaultMaxParts;
  }
  // Cleared first because strtoull sets errno on overflow but leaves it alone on success; a stale
  // error would discard a good setting.
  errno = 0;
  const unsigned long long value = std::strtoull(text, nullptr, 10);
  return errno == 0 && value > 0 ? static_cast<std::size_t>(value) : kDefaultMaxParts;
}

// A count equal to the limit is allowed. The list readers call this before they build any record,
// so an oversized list is refused before its parts are converted.
void RequirePartCount(std::size_t count) {
  if (count > MaxPartCount()) {
    throw intake::FieldError("partInfoList", "lists " + std::to_string(count) + " parts, more than " +
                                                 std::to_string(MaxPartCount()) + " (RESIN_MAX_PARTS)");
  }
}

namespace {

// rows[k] is the k-th stored group of four, a column: the matrix's bottom row
// is the last value of each group. Placements are affine, so it is 0 0 0 1; a
// matrix written row by row instead puts its translation there. The slack
// admits an inverse computed in floating point.
bool HasAffineBottomRow(const params::MatrixRows& rows) {
  // The rows must be four groups of four. A shift by (10, 20, 0) is stored as 1 0 0 0, 0 1 0 0, 0
  // 0 1 0, 10 20 0 1 and passes; written row by row it has rows[0][3] = 10 and fails.
  constexpr double kSlack = 1e-9;
  for (int k = 0; k < 3; ++k) {
    if (!(std::fabs(rows[k][3]) <= kSlack)) return false;
  }
  return std::fabs(rows[3][3] - 1.0) <= kSlack;
}

bool HasFourFiniteGroups(const params::MatrixRows& rows) {
  if (rows.size() != 4) return false;
  for (const auto& row : rows) {
    if (row.size() != 4) return false;
    for (const double v : row) {
      if (!std::isfinite(v)) return false;
    }
  }
  return true;
}

}  // namespace

// No rows means that no matrix was given, which passes. Shape and finite values are tested first
// because the later steps index the groups and compare their numbers.
bool IsUsablePlacement(const params::MatrixRows& rows) {
  if (rows.empty()) return true;
  if (!HasFourFiniteGroups(rows) || !HasAffineBottomRow(rows)) return false;
  double largest = 0.0;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) largest = std::max(largest, std::fabs(rows[r][c]));
  if (largest == 0.0 || largest > kMaxPlacementScale) return false;
  for (int i = 0; i < 3; ++i) {
    if (std::fabs(rows[i][3]) > kMaxPlacementTranslation || std::fabs(rows[3][i]) > kMaxPlacementTranslation) {
      return false;
    }
  }
  // Singular relative to the block's own size: a flattening placement leaves
  // no solid to place, whatever its scale.
  const auto& m = rows;
  const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                     m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                     m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
  // The determinant grows with the cube of the scale, so the threshold does too: a uniform scale
  // of 0.001 has 1e-9 against a threshold of 1e-18 and passes, while the diagonal 1, 1, 1e-10 has
  // 1e-10 against 1e-9 and fails. The fabs lets a mirroring placement through.
  return std::fabs(det) > 1e-9 * largest * largest * largest;
}

void RequireUsablePlacement(const params::MatrixRows& rows, const char* name) {
  // A matrix stored the wrong way round gets its own message with the four values found. The shape
  // test protects the indexing, and an empty matrix passes both tests.
  if (HasFourFiniteGroups(rows) && !HasAffineBottomRow(rows)) {
    throw intake::FieldError(name, FormatString("must have the bottom row 0 0 0 1 (values 3, 7, 11 and 15 of the 16, "
                                                "stored column by column; got %g %g %g %g)",
                                                rows[0][3], rows[1][3], rows[2][3], rows[3][3]));
  }
  if (!IsUsablePlacement(rows)) {
    throw intake::FieldError(name, "cannot place a part (16 finite numbers with a bounded, non-singular linear part)");
  }
}

// Fills the record as it goes, so after an exception it is partly filled and must be dropped.
// Lists are appended to, so the record has to be fresh. The result is true whenever the call
// returns.
bool ConvertPartInfo(params::PartInfo& record, const protobuf::pre::common::PartInfo& message) {
  record.partName = message.partname();
  // Passing true makes the input file mandatory: an empty path reaches the checks too.
  ConvertSetPath(true, "inFilePath", message.infilepath(), record.inFilePath);
  ConvertMatrix("adaptMatrix4", message.adaptmatrix4(), record.adaptMatrix4);
  if (message.has_partid()) record.partId = message.partid();
  if (message.has_modeltype()) record.modelType = intake::RequireName("modelType", message.modeltype());
  ConvertSetPath(message.has_supportpath(), "supportPath", message.supportpath(), record.supportPath);
  ConvertMatrix("supportMatrix", message.supportmatrix(), record.supportMatrix);
  ConvertSetPath(message.has_basepath(), "basePath", message.basepath(), record.basePath);
  ConvertMatrix("baseMatrix", message.basematrix(), record.baseMatrix);
  ConvertSetPath(message.has_shellpath(), "shellPath", message.shellpath(), record.shellPath);
  ConvertMatrix("shellMatrix", message.shellmatrix(), record.shellMatrix);
  ConvertSetPath(message.has_strutpath(), "strutPath", message.strutpath(), record.strutPath);
  for (const auto& point : message.editsupportpoints()) {
    record.editSupportPoints.push_back(PointFromMessage(point));
  }
  if (message.has_editsupporttype()) record.editSupportType = message.editsupporttype();
  ConvertSetPath(message.has_nosupportfaceindex(), "noSupportFaceIndex", message.nosupportfaceindex(),
                 record.noSupportFaceIndex);
  ConvertSetPath(message.has_orisupport(), "oriSupport", message.orisupport(), record.oriSupport);
  for (const std::uint32_t index : message.supportindexs()) {
    record.supportIndexs.push_back(static_cast<std::int32_t>(index));
  }
  if (message.has_orisupportpoints()) record.oriSupportPoints = message.orisupportpoints();
  for (const auto& point : message.supportpoints()) {
    record.supportPoints.push_back(PointFromMessage(point));
  }
  if (!message.orisupportlowestpoints().empty()) {
    record.oriSupportLowestPoints = message.orisupportlowestpoints();
  }
  ConvertSetPath(message.has_hullpath(), "hullPath", message.hullpath(), record.hullPath);
  RequireUsablePlacements(record);
  return true;
}

std::shared_ptr<params::PartInfo> ReadPartMessage(const protobuf::pre::common::PartInfo& message, const char* field) {
  intake::FieldScope scope(field);
  auto record = std::make_shared<params::PartInfo>();
  ConvertPartInfo(*record, message);
  return record;
}

std::vector<std::shared_ptr<params::PartInfo>> ReadPartMessages(
    const google::protobuf::RepeatedPtrField<protobuf::pre::common::PartInfo>& messages, const char* field) {
  RequirePartCount(static_cast<std::size_t>(messages.size()));
  std::vector<std::shared_ptr<params::PartInfo>> records;
  for (int i = 0; i < messages.size(); ++i) {
    // Each part gets a new scope with its own index, closed before the next one opens.
    intake::FieldScope scope(field, static_cast<std::size_t>(i));
    auto record = std::make_shared<params::PartInfo>();
    ConvertPartInfo(*record, messages[i]);
    records.push_back(std::move(record));
  }
  return records;
}

std::shared_ptr<params::PartInfo> ReadPartJson(const nlohmann::json& params, const char* field) {
  // Looked up before the scope opens, as the field belongs to the enclosing object and not to the
  // part.
  const nlohmann::json& value = intake::Required(params, field);
  intake::FieldScope scope(field);
  auto record = std::make_shared<params::PartInfo>();
  params::from_json(*record, value);
  return record;
}

std::vector<std::shared_ptr<params::PartInfo>> ReadPartListJson(const nlohmann::json& params, const char* field) {
  const nlohmann::json& list = intake::Required(params, field);
  // The size alone would not do: the library gives a null size 0, which would pass for an empty
  // list, and a number size 1.
  if (!list.is_array()) intake::detail::ThrowMistyped(list, field, "an array");
  RequirePartCount(list.size());
  std::vector<std::shared_ptr<params::PartInfo>> records;
  for (std::size_t i = 0; i < list.size(); ++i) {
    intake::FieldScope scope(field, i);
    auto record = std::make_shared<params::PartInfo>();
    params::from_json(*record, list[i]);
    records.push_back(std::move(record));
  }
  return records;
}

namespace {

// The first unusable matrix ends the check, so this order decides which field is named when
// several are bad. A matrix field added to PartInfo needs its line here.
void RequireUsablePlacements(const params::PartInfo& record) {
  RequireUsablePlacement(record.adaptMatrix4, "adaptMatrix4");
  RequireUsablePlacement(record.supportMatrix, "supportMatrix");
  RequireUsablePlacement(record.baseMatrix, "baseMatrix");
  RequireUsablePlacement(record.shellMatrix, "shellMatrix");
}

}  // namespace

namespace params {

// Get reads the two mandatory fields; for the others a null pointer from Optional leaves the
// record's default in place. The record must be fresh, as editSupportPoints is appended to.
bool from_json(PartInfo& record, const nlohmann::json& value) {
  using intake::Get;
  using intake::Optional;
  record.partName = Get<std::string>(value, "partName");
  record.inFilePath = intake::RequireReadablePath("inFilePath", Get<std::string>(value, "inFilePath"));

  if (const auto* m = Optional(value, "adaptMatrix4")) record.adaptMatrix4 = JsonMatrix(*m, "adaptMatrix4");
  if (const auto* m = Optional(value, "partId")) record.partId = intake::As<std::uint64_t>(*m, "partId");
  if (const auto* m = Optional(value, "modelType")) {
    record.modelType = intake::RequireName("modelType", intake::As<std::string>(*m, "modelType"));
  }
  if (const auto* m = Optional(value, "supportPath")) {
    record.supportPath = intake::RequireReadablePath("supportPath", intake::As<std::string>(*m, "supportPath"));
  }
  if (const auto* m = Optional(value, "supportMatrix")) record.supportMatrix = JsonMatrix(*m, "supportMatrix");
  if (const auto* m = Optional(value, "basePath")) {
    record.basePath = intake::RequireReadablePath("basePath", intake::As<std::string>(*m, "basePath"));
  }
  if (const auto* m = Optional(value, "baseMatrix")) record.baseMatrix = JsonMatrix(*m, "baseMatrix");
  if (const auto* m = Optional(value, "editSupportPoints")) {
    if (!m->is_array()) intake::detail::ThrowMistyped(*m, "editSupportPoints", "an array");
    for (std::size_t i = 0; i < m->size(); ++i) {
      intake::FieldScope scope("editSupportPoints", i);
      const nlohmann::json& point = (*m)[i];
      // The type of the point stays empty here, unlike that of a point from a message.
      record.editSupportPoints.push_back(
          JavaPoint{Get<double>(point, "x"), Get<double>(point, "y"), Get<double>(point, "z"), std::string()});
    }
  }
  if (const auto* m = Optional(value, "editSupportType")) {
    record.editSupportType = intake::As<std::string>(*m, "editSupportType");
  }
  if (const auto* m = Optional(value, "supportPointsNumber")) {
    record.supportPointsNumber = intake::As<std::int32_t>(*m, "supportPointsNumber");
  }
  if (const auto* m = Optional(value, "oriSupport")) {
    record.oriSupport = intake::RequireReadablePath("oriSupport", intake::As<std::string>(*m, "oriSupport"));
  }
  // Optional serves only as the test for presence; GetList takes the enclosing object and the key
  // itself.
  if (Optional(value, "supportIndexs")) record.supportIndexs = intake::GetList<std::int32_t>(value, "supportIndexs");
  if (const auto* m = Optional(value, "oriSupportPoints")) {
    record.oriSupportPoints = intake::As<std::string>(*m, "oriSupportPoints");
  }
  if (const auto* m = Optional(value, "hullPath")) {
    record.hullPath = intake::RequireReadablePath("hullPath", intake::As<std::string>(*m, "hullPath"));
  }
  RequireUsablePlacements(record);
  return true;
}

}  // namespace params
