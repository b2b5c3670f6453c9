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
#include "framework/request_reader.h"

namespace {

const nlohmann::json kNull;

// The member `key` of an object, or null when it is missing. A non-object
// raises the library's string-index type error, as operator[] would.
const nlohmann::json& MemberOrNull(const nlohmann::json& value, const char* key) {
  if (!value.is_object()) {
    throw nlohmann::json::type_error::create(
        305, std::string("cannot use operator[] with a string argument with ") + value.type_name(),
        &value);
  }
  auto it = value.find(key);
  return it == value.end() ? kNull : *it;
}

// A path field of the request: refused (UnsafeRequestError) when it holds NUL
// or a control character.
const std::string& RequireSafePath(const std::string& path) {
  if (!IsSafePathText(path)) throw UnsafeRequestError();
  return path;
}

// Every placement a part carries (its own and those of its support, base and
// shell) must be able to place a mesh.
void RequireUsablePlacements(const params::PartInfo& record);

const nlohmann::json* OptionalMember(const nlohmann::json& value, const char* key) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

template <typename Rows, typename Scalar = typename Rows::value_type::value_type>
Rows RowsFrom16(const double* values) {
  Rows rows(4, typename Rows::value_type(4));
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) rows[r][c] = static_cast<Scalar>(values[4 * r + c]);
  return rows;
}

// Checks a path field that the message marks as set; stores the converted text.
bool ConvertSetPath(bool is_set, const std::string& path, std::string& field) {
  if (!is_set) return true;
  RequireSafePath(path);
  return get_locale_file(path, field);
}

// A matrix field: empty leaves the record's matrix without rows; 1 to 15
// values cannot make a matrix and refuse the part.
bool ConvertMatrix(const google::protobuf::RepeatedField<double>& values, params::MatrixRows& field) {
  if (values.empty()) return true;
  if (values.size() < 16) return false;
  field = MatrixFromRepeated16(values);
  return true;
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

std::size_t MaxPartCount() {
  const char* text = std::getenv("RESIN_MAX_PARTS");
  if (text == nullptr || *text == '\0' || std::string(text).find_first_not_of("0123456789") != std::string::npos) {
    return kDefaultMaxParts;
  }
  errno = 0;
  const unsigned long long value = std::strtoull(text, nullptr, 10);
  return errno == 0 && value > 0 ? static_cast<std::size_t>(value) : kDefaultMaxParts;
}

void RequirePartCount(std::size_t count) {
  if (count > MaxPartCount()) {
    std::cerr << "Request lists " << count << " parts, more than " << MaxPartCount() << std::endl;
    throw UnsafeRequestError();
  }
}

bool IsUsablePlacement(const params::MatrixRows& rows) {
  if (rows.empty()) return true;
  if (rows.size() != 4) return false;
  for (const auto& row : rows) {
    if (row.size() != 4) return false;
    for (const double v : row) {
      if (!std::isfinite(v)) return false;
    }
  }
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
  return std::fabs(det) > 1e-9 * largest * largest * largest;
}

void RequireUsablePlacement(const params::MatrixRows& rows) {
  if (!IsUsablePlacement(rows)) {
    std::cerr << "Request holds a placement matrix that cannot place a part" << std::endl;
    throw UnsafeRequestError();
  }
}

bool ConvertPartInfo(params::PartInfo& record, const protobuf::pre::common::PartInfo& message) {
  record.partName = message.partname();
  RequireSafePath(message.infilepath());
  if (!get_locale_file(message.infilepath(), record.inFilePath)) {
    std::cerr << "get_locale_file failed: " << message.infilepath() << std::endl;
    return false;
  }
  if (!ConvertMatrix(message.adaptmatrix4(), record.adaptMatrix4)) return false;
  if (message.has_partid()) record.partId = message.partid();
  if (message.has_modeltype()) record.modelType = message.modeltype();
  if (!ConvertSetPath(message.has_supportpath(), message.supportpath(), record.supportPath)) return false;
  if (!ConvertMatrix(message.supportmatrix(), record.supportMatrix)) return false;
  if (!ConvertSetPath(message.has_basepath(), message.basepath(), record.basePath)) return false;
  if (!ConvertMatrix(message.basematrix(), record.baseMatrix)) return false;
  if (!ConvertSetPath(message.has_shellpath(), message.shellpath(), record.shellPath)) return false;
  if (!ConvertMatrix(message.shellmatrix(), record.shellMatrix)) return false;
  if (!ConvertSetPath(message.has_strutpath(), message.strutpath(), record.strutPath)) return false;
  for (const auto& point : message.editsupportpoints()) {
    record.editSupportPoints.push_back(PointFromMessage(point));
  }
  if (message.has_editsupporttype()) record.editSupportType = message.editsupporttype();
  if (!ConvertSetPath(message.has_nosupportfaceindex(), message.nosupportfaceindex(),
                      record.noSupportFaceIndex)) {
    return false;
  }
  if (!ConvertSetPath(message.has_orisupport(), message.orisupport(), record.oriSupport)) return false;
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
  if (!ConvertSetPath(message.has_hullpath(), message.hullpath(), record.hullPath)) return false;
  RequireUsablePlacements(record);
  return true;
}

namespace {

void RequireUsablePlacements(const params::PartInfo& record) {
  for (const params::MatrixRows* rows :
       {&record.adaptMatrix4, &record.supportMatrix, &record.baseMatrix, &record.shellMatrix}) {
    RequireUsablePlacement(*rows);
  }
}

}  // namespace

namespace params {

bool from_json(PartInfo& record, const nlohmann::json& value) {
  record.partName = MemberOrNull(value, "partName").get<std::string>();
  record.inFilePath = MemberOrNull(value, "inFilePath").get<std::string>();
  RequireSafePath(record.inFilePath);

  if (const auto* m = OptionalMember(value, "adaptMatrix4")) record.adaptMatrix4 = MatrixFromJson16(*m);
  if (const auto* m = OptionalMember(value, "partId")) record.partId = json_number::Get<std::uint64_t>(*m);
  if (const auto* m = OptionalMember(value, "modelType")) record.modelType = m->get<std::string>();
  if (const auto* m = OptionalMember(value, "supportPath")) record.supportPath = RequireSafePath(m->get<std::string>());
  if (const auto* m = OptionalMember(value, "supportMatrix")) record.supportMatrix = MatrixFromJson16(*m);
  if (const auto* m = OptionalMember(value, "basePath")) record.basePath = RequireSafePath(m->get<std::string>());
  if (const auto* m = OptionalMember(value, "baseMatrix")) record.baseMatrix = MatrixFromJson16(*m);
  if (const auto* m = OptionalMember(value, "editSupportPoints")) {
    // get_ref raises the library's type error for anything but an array.
    for (const auto& point : m->get_ref<const nlohmann::json::array_t&>()) {
      // at() refuses a point without a coordinate instead of reading it.
      record.editSupportPoints.push_back(
          JavaPoint{json_number::Get<double>(point.at("x")), json_number::Get<double>(point.at("y")),
                    json_number::Get<double>(point.at("z")), std::string()});
    }
  }
  if (const auto* m = OptionalMember(value, "editSupportType")) record.editSupportType = m->get<std::string>();
  if (const auto* m = OptionalMember(value, "supportPointsNumber")) {
    record.supportPointsNumber = json_number::Get<std::int32_t>(*m);
  }
  if (const auto* m = OptionalMember(value, "oriSupport")) record.oriSupport = RequireSafePath(m->get<std::string>());
  if (const auto* m = OptionalMember(value, "supportIndexs")) {
    record.supportIndexs = json_number::GetVector<std::int32_t>(*m);
  }
  if (const auto* m = OptionalMember(value, "oriSupportPoints")) {
    record.oriSupportPoints = m->get<std::string>();
  }
  if (const auto* m = OptionalMember(value, "hullPath")) record.hullPath = RequireSafePath(m->get<std::string>());
  RequireUsablePlacements(record);
  return true;
}

}  // namespace params
