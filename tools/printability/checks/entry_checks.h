// The four checks of the printability tool besides the cup check, as the
// tool's entry calls them: the sectional check (sudden changes and super-solid
// bodies), the wall thickness check, the over-resolution check and the
// sharp-edge check, with their file entries. Each returns an int code and
// fills the texts and counts the entry puts into its report.
//
// A file entry's `matrix` is a 3x4 affine matrix, row by row: a point (x, y, z)
// becomes (m[0]x + m[1]y + m[2]z + m[3], m[4]x + ... + m[7], m[8]x + ... + m[11]).
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "core/io/surface_mesh.h"
#include "tools/printability/checks/thickness_result.h"

namespace printability {

using SurfaceMesh = ModelConvert::SurfaceMesh;
using AffineMatrix12 = std::array<double, 12>;

// Sectional check on the placed part. 0 on success, each text then holding
// {"sdChange": list or null} and {"superSolid": list or null}, a mesh file
// written only for a non-empty list; -1 for an empty mesh (texts untouched);
// -100 for a step or delta that is not usable; a writer's negative status.
int DetectSuddenChangeCore(const SurfaceMesh& mesh, const std::string& mutationMeshPath, std::string& mutationJson,
                           const std::string& solidMeshPath, std::string& solidJson, double stepZ,
                           double mutationDelta, double solidDelta);
// File entry: -100 for invalid arguments, -1 when the part cannot be read,
// else DetectSuddenChangeCore on the part placed by `matrix`.
int detectSuddenChange(const std::string& meshPath, const std::string& mutationMeshPath, std::string& mutationJson,
                       const AffineMatrix12& matrix, const std::string& solidMeshPath, std::string& solidJson,
                       double stepZ, double mutationDelta, double solidDelta);

// Wall thickness of the part as placed: `path` is the part's mesh file (its
// polygon indices key the report), `placedMesh` the part after `placement`,
// which is applied to the file's points as well, so `threshold` is in placed
// units. kBadParams for a threshold not positive or an empty path, kFailed
// when the mesh cannot be read or measured, kNoThinFaces when nothing is thin,
// kThinFaces with the JSON report in `out` when thin regions are found.
ThicknessResult detectThickness(const std::string& path, std::string& out, double threshold,
                                const SurfaceMesh& placedMesh, const AffineMatrix12& placement);

// Over-resolution and tilted feature edges of the placed part. 0 on success,
// 1 when the mesh is empty or not a triangle mesh. The mesh carries a
// temporary edge property during the call.
int FindOverResolutionEdges(SurfaceMesh& mesh, int32_t& overResolutionCount, int32_t& tiltCount,
                            std::string& edgesJson, double angleThPlane, double angleThTilt, double printerRes);
// File entry: -1 when the mesh cannot be loaded, else FindOverResolutionEdges.
int detectOverResolution(const std::string& path, const AffineMatrix12& matrix, int32_t& overResolutionCount,
                         int32_t& tiltCount, std::string& edgesJson, double angleThPlane, double angleThTilt,
                         double printerRes);

// Sharp edges of the placed part; `unsignedTest` chooses the unsigned angle
// test instead of the standard dihedral test. 0 on success, 1 when the mesh is
// empty or not a triangle mesh.
int DetectSharpEdges(SurfaceMesh& mesh, bool unsignedTest, int32_t& count, std::string& edgesJson, double angleDeg);
// File entry: -1 when the mesh cannot be loaded, else DetectSharpEdges.
int DetectSharpEdgesFile(const std::string& path, const AffineMatrix12& matrix, bool unsignedTest, int32_t& count,
                         std::string& edgesJson, double angleDeg);

}  // namespace printability
