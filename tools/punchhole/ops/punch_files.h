// Punching one hole into a mesh file without a request: the hole sits on the
// part's first face, its axis along that face's normal.
#pragma once

#include <string>
#include <vector>

#include "tools/model_ops/igl_mesh.h"
#include "tools/punchhole/ops/punch_error.h"

namespace punch {

// The pose of a hole on the mesh's first face: centred on its centroid, its
// axis along the face's normal. False (pose untouched) when the mesh has no
// face or the first face has no area.
bool FirstFacePose(const model_ops::IglMesh& mesh, float holeSize, float holeDepth, float topExtension,
                   std::vector<double>& pose);

// kPlugOffset for |holePlugOffset| >= holeSize, kBadTransform for a zero-area
// first face (no axis); the punch stages' failures; a reader's or writer's
// code passed on. The plug
// (one mesh, in the part's frame) is written only with reservePlug.
PunchError PunchHoleFiles(const std::string& inputPath, const std::string& outputPath, const std::string& plugPath,
                          const std::string& templatePath, bool isTryPunchThrough, bool reservePlug, float holeSize,
                          float holeDepth, float holePlugOffset, float topExtension);

}  // namespace punch
