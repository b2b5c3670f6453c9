// JSON records of the split tool's results.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace split_ops {

// Component information text to [{"height","length","width"},...] appended
// to `dimensions`. 0 on success (a null "partInfo" leaves `dimensions`
// untouched); -1 for text that is not JSON (logged), a null or empty value
// (silent) or entries without three-number "min"/"max".
int ParseAabbToDimension(const std::string& text, nlohmann::json& dimensions);

}  // namespace split_ops

namespace split_ops {

// Measures the part file at `partPath` (every statistic but the projected
// area), writes its convex hull to `hullPath` and fills `record` with the
// statistics the split result reports ("length", "width", "height" rounded to
// single precision). -1 when the file cannot be read or measured (record
// untouched).
int ReadSplitPartParameters(const std::string& partPath, const std::string& hullPath, nlohmann::json& record);

}  // namespace split_ops
