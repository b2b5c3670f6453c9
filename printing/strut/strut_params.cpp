/*
 * Loads a strut file into shared records: the text is parsed as JSON, and each root entry becomes
 * one MeshStrut with one StrutInstance per primitive. Lookups yield null for absent data, so a gap
 * surfaces as a type error where the value is read, not where it is looked up. Empty data ends in
 * a log line and false, wrongly typed data in an exception.
 */
#include "printing/strut/strut_params.h"

#include <cmath>
#include <filesystem>
#include <fstream>

#include "framework/tool_logger.h"

namespace {

const nlohmann::json& Null() {
  // Static, so the reference that Member and Entry pass on stays valid after they return.
  static const nlohmann::json null;
  return null;
}

// A missing member reads as null.
const nlohmann::json& Member(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return Null();
  auto it = object.find(key);
  return it == object.end() ? Null() : *it;
}

// A missing entry reads as null; a value that is not an array raises the
// library's "cannot use operator[] with a numeric argument with ..." error.
const nlohmann::json& Entry(const nlohmann::json& array, std::size_t index) {
  if (!array.is_array()) return array[index];  // throws type_error 305
  // The library does not check the bound of a const array index, so it is tested first.
  return index < array.size() ? array[index] : Null();
}

// Integers convert; null, and so a missing member, throws.
double Number(const nlohmann::json& value) { return value.get<double>(); }

bool IsEmptyValue(const nlohmann::json& value) {
  return value.is_null() || ((value.is_array() || value.is_object()) && value.empty());
}

// A missing point is null, not an array, so the first Entry call throws. Entries after the third
// are ignored.
void ReadPoint(const nlohmann::json& primitive, const char* key, double& x, double& y, double& z) {
  const nlohmann::json& point = Member(primitive, key);
  x = Number(Entry(point, 0));
  y = Number(Entry(point, 1));
  z = Number(Entry(point, 2));
}

double Distance(const params::strut::cylinder& c) {
  const double dx = c.startX - c.endX, dy = c.startY - c.endY, dz = c.startZ - c.endZ;
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

}  // namespace

bool ParseStrutJson(params::strut::StrutParams& record, const nlohmann::json& value) {
  if (IsEmptyValue(value)) {
    vx_logger::LogError("Support strut parsing empty");
    return false;
  }
  // A root that is not an array counts as one group, so the loop runs and the index below raises
  // the error instead of skipping the data.
  const std::size_t groups = value.is_array() ? value.size() : 1;
  for (std::size_t g = 0; g < groups; ++g) {
    const nlohmann::json& group = value[g];  // a root that is not an array throws here
    if (IsEmptyValue(group)) {
      vx_logger::LogError("Support strut data empty");
      return false;
    }
    auto mesh = std::make_shared<params::strut::MeshStrut>();
    const std::size_t count = group.is_array() ? group.size() : 1;
    for (std::size_t k = 0; k < count; ++k) {
      const nlohmann::json& primitive = group[k];  // a group that is not an array throws here
      auto instance = std::make_shared<params::strut::StrutInstance>();
      const std::string type = Member(primitive, "type").get<std::string>();
      if (type == "cylinder" || type == "cone") {
        auto c = std::make_shared<params::strut::cylinder>();
        if (type == "cylinder") {
          c->topRadius = c->bottomRadius = Number(Member(primitive, "radius"));
        } else {
          c->topRadius = Number(Member(primitive, "radiusTop"));
          c->bottomRadius = Number(Member(primitive, "radiusBottom"));
        }
        ReadPoint(primitive, "startPoint", c->startX, c->startY, c->startZ);
        ReadPoint(primitive, "endPoint", c->endX, c->endY, c->endZ);
        c->edge = Number(Member(primitive, "edge"));
        // Needs both end points read first: (0,0,0) to (3,4,0) gives 5.
        c->length = Distance(*c);
        (type == "cylinder" ? instance->cylinder : instance->cone) = c;
      } else if (type == "sphere") {
        auto s = std::make_shared<params::strut::uv_sphere>();
        s->radius = Number(Member(primitive, "radius"));
        ReadPoint(primitive, "position", s->x, s->y, s->z);
        s->edge = Number(Member(primitive, "edge"));
        instance->sphere = s;
      }
      // An unrecognised type is still stored, with no slot set, so it reaches GenerateStrut
      // instead of vanishing here.
      mesh->instances.push_back(instance);
    }
    // Added only once the whole group is read, so an exception leaves no half-filled group in the
    // record.
    record.struts.push_back(mesh);
  }
  return true;
}

bool ReadStrutFile(params::strut::StrutParams& record, const std::string& path) {
  std::error_code ec;
  // With the error code argument a failed query counts as not existing instead of throwing.
  if (!std::filesystem::exists(path, ec)) {
    vx_logger::LogError(FormatString("Support strut path [%s] not exists", path.c_str()));
    return false;
  }
  std::ifstream in(path);
  if (!in.is_open()) {
    vx_logger::LogError(FormatString("Support strut path [%s] open failed", path.c_str()));
    return false;
  }
  vx_logger::LogError(FormatString("Support strut path [%s] open success", path.c_str()));
  const nlohmann::json value = nlohmann::json::parse(in, nullptr, true, false);
  in.close();
  return ParseStrutJson(record, value);
}
