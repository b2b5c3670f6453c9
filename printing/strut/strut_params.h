// The strut file: a JSON array of strut groups, each a non-empty array of
// primitives ({"type": "cylinder" | "cone" | "sphere", ...}), in the part's
// own model frame and unit. The records below hold its content.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace params {
namespace strut {

// A cylinder or cone between two end points.
struct cylinder {
  double length = 5.0;        // |start - end|, computed when read
  double topRadius = 1.5;     // at the start point
  double bottomRadius = 5.0;  // at the end point
  double edge = 0.0;          // segment count, truncated toward zero when used
  double startX = 0.0, startY = 0.0, startZ = 0.0;
  double endX = 0.0, endY = 0.0, endZ = 0.0;
};

struct uv_sphere {
  double radius = 0.0;
  double edge = 0.0;  // slices and stacks, truncated toward zero when used
  double x = 0.0, y = 0.0, z = 0.0;
};

// One primitive: at most one slot is set; none for an unrecognised "type".
struct StrutInstance {
  std::shared_ptr<params::strut::cylinder> cone;
  std::shared_ptr<params::strut::cylinder> cylinder;
  std::shared_ptr<params::strut::uv_sphere> sphere;
};

struct MeshStrut {
  std::string name;  // never set or read
  std::vector<std::shared_ptr<StrutInstance>> instances;
};

struct StrutParams {
  std::vector<std::shared_ptr<MeshStrut>> struts;
};

}  // namespace strut
}  // namespace params

// Reads the strut file at `path` into `record`; false (with an error log line)
// when it is missing, cannot be opened, or its root or a group is empty. JSON
// syntax and type errors propagate as the JSON library's exceptions.
bool ReadStrutFile(params::strut::StrutParams& record, const std::string& path);
// Parses a strut file's JSON value; false for an empty root or group (the
// groups parsed before stay in `record`).
bool ParseStrutJson(params::strut::StrutParams& record, const nlohmann::json& value);
