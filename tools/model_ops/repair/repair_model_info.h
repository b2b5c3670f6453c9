// Writing the repaired model and its hull, and its model parameters
// ("modelAttrDto": length, width, height, totalVolume).
#pragma once

#include <array>
#include <string>

#include <nlohmann/json.hpp>

#include "core/io/surface_mesh.h"
#include "tools/model_ops/status.h"

namespace model_ops {

using SurfaceMesh = ModelConvert::SurfaceMesh;

// Measures `mesh` (from memory) into `attributes` and writes its convex hull
// to `hullPath`. 0; the conversion's code; -1 when the measurement fails.
Status ReadModelParameterFromFile(const SurfaceMesh& mesh, const std::string& hullPath, nlohmann::json& attributes);

// The centre of the box of every vertex slot of `mesh`, as its model
// parameters measure it; the origin for a mesh without a face. Enough of the
// unrepaired mesh for GetRepairedModelInfo, so that no copy of it is kept
// through the repair.
std::array<double, 3> BoxCentre(const SurfaceMesh& mesh);

// Writes a copy of `repaired` moved so that its box centre is
// `unrepairedCentre` (noise removal moves the box) to `outputPath`, and
// measures it with its hull. 0; -120 (parameters failed), -140 (repaired mesh
// empty) or -2 (output not written). `repaired` is not changed.
Status GetRepairedModelInfo(const std::array<double, 3>& unrepairedCentre, const std::string& outputPath,
                            const std::string& hullPath, const SurfaceMesh& repaired, nlohmann::json& attributes);

// The same with the centre of BoxCentre(unrepaired).
Status GetRepairedModelInfo(const SurfaceMesh& unrepaired, const std::string& outputPath, const std::string& hullPath,
                            const SurfaceMesh& repaired, nlohmann::json& attributes);

}  // namespace model_ops
