// JSON records of the split tool's results.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "tools/model_ops/status.h"

namespace split_ops {

// Component information text to [{"height","length","width"},...] appended
// to `dimensions`. kOk on success (a null "partInfo" leaves `dimensions`
// untouched); kFailed for text that is not JSON (logged), a null or empty value
// (silent) or entries without three-number "min"/"max".
model_ops::Status ParseAabbToDimension(const std::string& text, nlohmann::json& dimensions);

}  // namespace split_ops

namespace split_ops {

// Measures the part file at `partPath` (every statistic but the projected
// area), writes its convex hull to `hullPath` and fills `record` with the
// statistics the split result reports ("length", "width", "height" rounded to
// single precision). kFailed when the file cannot be read or measured (record
// untouched).
model_ops::Status ReadSplitPartParameters(const std::string& partPath, const std::string& hullPath,
                                          nlohmann::json& record);

}  // namespace split_ops
