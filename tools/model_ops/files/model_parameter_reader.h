#pragma once
// Model attributes of a part for the host ("modelAttrDto"): bounding-box
// extents "length" (x), "width" (y), "height" (z) and "totalVolume", written
// into the caller's JSON value; the convex hull goes to hull_path when it is
// not empty.

#include <nlohmann/json.hpp>
#include <string>

#include "core/io/convex_hull_3d.h"
#include "core/io/model_convert.h"
#include "tools/model_ops/status.h"

// kOk, or kFailed after the warn line "get model parameter failed [<status>]" with
// the attributes unchanged. The four keys are set one by one; other keys stay.
// `hull_ahead` (may be null): a hull of V's rows started earlier.
model_ops::Status ReadModelParameter(const ModelConvert::VertexMatrix& V, const ModelConvert::FaceMatrix& F,
                                     const std::string& hull_path, nlohmann::json& attributes,
                                     core_io::HullAhead* hull_ahead = nullptr);
// Through ModelConvert::SurfaceMeshToVF; its negative status is returned as it is.
model_ops::Status ReadModelParameter(const ModelConvert::SurfaceMesh& mesh, const std::string& hull_path,
                                     nlohmann::json& attributes);
// Reads the mesh file itself (duplicates merged, face order recovered).
model_ops::Status ReadModelParameter(const std::string& path, const std::string& hull_path, nlohmann::json& attributes);
