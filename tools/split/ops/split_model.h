// Split mode of the split tool: chosen pieces of a checked scene to files of
// their own, the other pieces together to one remainder file.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/split/ops/split_error.h"

namespace split_ops {

// Element 4c + r holds row r, column c of the part's placement rows (row 3 the
// translation); read row-major it maps a stored point p to M·p.
using PartMatrix = std::array<double, 16>;

// Writes the meshes of `meshPath` at the sorted `positions` to
// outputDir/<stem>_part<i>.slm (i = 0 .. P-1) and, when pieces with geometry
// are left over, the rest to outputDir/<stem>_part<P>.slm. Each file stores
// L⁻¹(M·p − c) with extras {"move":[c]} where c is the centre of the placed
// piece's box and L the linear block of M; its record keeps L and carries c
// as translation. On success the paths, one record per path and `centres`
// ({"preCenter":[[c],...]}) are appended.
// On failure nothing is appended and no file of this call remains:
// kInputError empty path or positions, repeated positions, a position at or
//      beyond the mesh count, or a singular linear block;
// kLoadFailed the file cannot be read as a scene;
// kInfoSizeError component information that is empty or does not match the
//      meshes;
// kNameError no file name stem; kJsonError component information that is not
//      JSON or has entries without three-number "min"/"max"; kWriteFailed a
//      failed write; kNoJson no component information.
SplitError SplitModel(const std::string& meshPath, std::vector<uint32_t>& positions, const std::string& outputDir,
                      std::vector<std::string>& outputPaths, std::string& centres, const PartMatrix& matrix,
                      std::vector<PartMatrix>& pieceMatrices);

}  // namespace split_ops
