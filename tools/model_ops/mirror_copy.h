#pragma once
// Mirrored copies of a mesh: the linear block of the part's placement is
// applied, then one coordinate is negated and every face's winding reversed so
// that the copy still faces outwards. The placement's translation is never
// applied.

#include <string>
#include <vector>

#include "core/io/model_convert.h"

// axis: -1 (no mirror: the linear transform alone), 0, 1 or 2 (x, y or z
// negated). matrix: four rows of four numbers; only the upper-left 3x3 block R
// is read and every vertex row v becomes v·R. Every face's winding is
// reversed when the whole map (R, then the mirror) is a reflection, so the
// copy faces outwards whatever R is. Returns 0; -8 for another axis,
// -9 for a matrix that is not 4x4 (checked after the axis), with V and F
// untouched. With `check` the result is the self-check value instead of 0: the
// rounded-up sum over the three coordinates of the largest per-vertex
// deviation of the mirrored copy from the unmirrored one (0 for finite input).
int MirrorCopy(ModelConvert::VertexMatrix& V, ModelConvert::FaceMatrix& F, int axis,
               const std::vector<std::vector<float>>& matrix, bool check);

// Reads `in_path` (duplicates merged, face order recovered), mirrors it and
// writes `out_path` (level 6, 22 bits, face index). V and F hold the mirrored
// mesh afterwards. 0, -8, -9 or the reader's or writer's status.
int MirrorCopyFile(const std::string& in_path, const std::string& out_path, ModelConvert::VertexMatrix& V,
                   ModelConvert::FaceMatrix& F, int axis, const std::vector<std::vector<float>>& matrix,
                   bool check);
