// Writing the repaired model and its hull, and its model parameters
// ("modelAttrDto": length, width, height, totalVolume).
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "core/io/surface_mesh.h"

namespace model_ops {

using SurfaceMesh = ModelConvert::SurfaceMesh;

// Measures `mesh` (from memory) into `attributes` and writes its convex hull
// to `hullPath`. 0; the conversion's code; -1 when the measurement fails.
int ReadModelParameterFromFile(const SurfaceMesh& mesh, const std::string& hullPath, nlohmann::json& attributes);

// Writes a copy of `repaired` moved so that its box centre is that of
// `unrepaired` (noise removal moves the box) to `outputPath`, and measures it
// with its hull. 0; -120 (parameters failed), -140 (repaired mesh empty) or -2
// (output not written). `repaired` is not changed.
int GetRepairedModelInfo(const SurfaceMesh& unrepaired, const std::string& outputPath, const std::string& hullPath,
                         const SurfaceMesh& repaired, nlohmann::json& attributes);

}  // namespace model_ops
