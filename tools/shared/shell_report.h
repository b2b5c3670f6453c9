// The shell report: compact JSON text with "holes", "intersectShells",
// "invertNormals", "noiseShells", "selfIntersectShells", "shells" and
// "smallShells" (in that order); "{}" when the mesh cannot be analysed.
#pragma once

#include <cstdint>
#include <string>

#include "tools/shared/shell_info.h"

namespace model_ops {

inline constexpr const char* kEmptyShellReport = "{}";

// Report of `mesh` (stitched in place and labelled by the analysis);
// `reorientCount` becomes "invertNormals". "{}" without faces or for a face
// that is not a triangle.
std::string ShellInfoToJson(SurfaceMesh& mesh, int32_t reorientCount, const ShellParseConfig& config);

// Reads the file with LoadSurfaceMesh and reports it; "{}" when it cannot be read.
std::string LoadMeshAndParseShells(const std::string& path, const ShellParseConfig& config);

// True for a report that carries no counts ("{}", "null" or empty text).
bool IsEmptyShellReport(const std::string& report);

}  // namespace model_ops
