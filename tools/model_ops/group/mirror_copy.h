#pragma once
// Mirrored copies of a mesh: the linear block of the part's placement is
// applied, then one coordinate is negated and every face's winding reversed so
// that the copy still faces outwards. The placement's translation is never
// applied.

#include <string>
#include <vector>

#include "core/io/model_convert.h"
#include "tools/model_ops/status.h"

// The refusals of the mirror copy; a refused copy leaves V and F untouched.
enum class MirrorError {
  kOk = 0,
  kBadAxis,    // the axis is not -1, 0, 1 or 2
  kBadMatrix,  // the matrix is not four rows of four numbers, or the mesh not n x 3
};

// The error-table code of a mirror refusal: a bad axis is the tool's axis
// error, a bad matrix an illegal placement matrix.
model_ops::Status ToStatus(MirrorError error);

// axis: -1 (no mirror: the linear transform alone), 0, 1 or 2 (x, y or z
// negated). matrix: four rows of four numbers; only the upper-left 3x3 block R
// is read and every vertex row v becomes v·R. Every face's winding is
// reversed when the whole map (R, then the mirror) is a reflection, so the
// copy faces outwards whatever R is. The axis is checked before the matrix.
// `check`, when given, receives the self-check value: the rounded-up sum over
// the three coordinates of the largest per-vertex deviation of the mirrored
// copy from the unmirrored one (0 for finite input); it is set on success only.
MirrorError MirrorCopy(ModelConvert::VertexMatrix& V, ModelConvert::FaceMatrix& F, int axis,
                       const std::vector<std::vector<float>>& matrix, int* check = nullptr);

// Reads `in_path` (duplicates merged, face order recovered), mirrors it and
// writes `out_path` (level 6, 22 bits, face index). V and F hold the mirrored
// mesh afterwards. kOk, a refusal's ToStatus, or the reader's or writer's
// status.
model_ops::Status MirrorCopyFile(const std::string& in_path, const std::string& out_path,
                                 ModelConvert::VertexMatrix& V, ModelConvert::FaceMatrix& F, int axis,
                                 const std::vector<std::vector<float>>& matrix);
