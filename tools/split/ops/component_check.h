// Check mode of the split tool: the separable pieces of a part's mesh, each
// cavity wall kept with the shell that directly encloses it.
#pragma once

#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/io/surface_mesh.h"
#include "tools/split/ops/split_error.h"

namespace split_ops {

using SurfaceMesh = ModelConvert::SurfaceMesh;

// Loads `inputPath` and runs CheckModelSplittingCore. kUnreadable when the
// mesh cannot be loaded.
SplitError CheckModelSplitting(const std::string& inputPath, uint32_t maxcc, const std::string& outputPath,
                               std::string& json, int32_t& count);
// 0: `json` holds {"partInfo":[{"max":[..],"min":[..]},...]} (null without a
// piece), pieces sorted by box volume, larger first, equal volumes the later
// piece first; the scene at `outputPath` holds the pieces in that order with
// the text as extras. kShellLimit when the mesh has more edge-connected
// components than `maxcc` (nothing written); kSceneWriteFailed when the scene
// cannot be written.
SplitError CheckModelSplittingCore(SurfaceMesh& mesh, uint32_t maxcc, const std::string& outputPath, std::string& json,
                                   int32_t& count);
// Labels the components into face property "f:CC" and fills one slot per
// component: an inward component directly inside other components joins
// their slots; every non-empty slot is one piece.
void GroupConnectedComponents(SurfaceMesh& mesh, std::vector<std::set<uint32_t>>& slots);

// Mean of the live vertices.
ModelConvert::Point ComputeMeshCenter(const SurfaceMesh& mesh);
// Moves the mesh's centre to the origin; returns the row-major matrix moving it back.
std::array<double, 16> MoveMeshToCenter(SurfaceMesh& mesh);
// Four rows of four numbers, in storage order.
nlohmann::json MatrixToJson(const std::array<double, 16>& matrix);

}  // namespace split_ops
