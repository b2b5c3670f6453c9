#pragma once
// Hollowing of one part mesh: the inner wall at the wall thickness, measured on
// the placed part, appended to the mesh facing the cavity.

#include <string>
#include <vector>

#include "core/io/model_convert.h"
#include "tools/model_ops/status.h"

namespace hollow_ops {

// Accuracy of the winding numbers that sign the wall's distance field. At 1
// the far-field approximation mis-signs samples deep inside large parts with
// thin triangles (a sphere's poles), leaving loose chips in the cavity and
// tongues of wall far thicker than asked; from 2 on the sign is reliable.
constexpr float kWallWindingAccuracy = 2.0f;

// The density of quality 3, the finest grid the hollowing samples on.
constexpr int kFinestDensity = 300;

// Settings of the cavity lattice passed through to the lattice filling.
struct CrystalSettings {
  std::string crystalModel;  // cell mesh path; empty: no lattice
  int crystalDensity = 0;
  float minCrystalSize = 0, supportInterval = 0, supportAngle = 0, supportMaxSlope = 0, supportRadius = 0,
        supportPeakRadius = 0, supportPeakLength = 0;
};

// Hollows (V, F) in place. `matrix` is the part's placement flattened to 16
// values (elements 0-2, 4-6, 8-10 the axis vectors; the rest unused); the wall
// is built on the mesh taken into the placed size and orientation and the
// result is brought back. Returns
//   0   V, F = the input with exactly equal points taken as one (each kept
//       point the first of its group, in the input's order, faces in their
//       order), then the inner part (indices >= n);
//       wall pieces enclosing less than two grid cells are left out;
//   -9  the part is hollow already: the grid finds no material deeper than
//       the wall, and the part has a cavity shell or provably holds none
//       (V, F the input welded as on success);
//   -12 not 16 values, a non-finite value, or axes that do not span space;
//   -10 thickness not > 0 (or not finite); -11 quality outside [0, 3] or
//   not finite, an offset grid that is too coarse, a thickness below the
//   grid's cell edge, both in single precision (the wall must span one
//   cell: the iso-surface strays up to half a cell), or a part without a
//   cavity shell in which the grid finds no material deeper than the wall
//   but may have missed some; -100 a lattice setting that
//   is out of range or not finite (logged by name), or a lattice or strut
//   count beyond the filling's caps; -7 an input that is not a closed,
//   consistently oriented solid; -8 thickness of at least half the placed
//   part's extent; -54 a result that is not a sound solid, or a lattice that
//   could not be clipped at the wall; the cell reader's code when the crystal
//   model cannot be read.
// V and F are as given when a setting is refused before the part is looked at
// (-12, -10, the quality's -11, a lattice setting's -100, the cell reader's
// code); after every other failure they hold the input welded as on success,
// without the inner part.
// True when no two rows of V are equal in all three coordinates (-0 equal to
// +0), given that the rows before `distinct` are known to be pairwise
// different: only the later rows are compared, among themselves and with
// all others. Every coordinate must be finite.
bool NoEqualRows(const ModelConvert::VertexMatrix& V, Eigen::Index distinct);

model_ops::Status ModelHollow(ModelConvert::VertexMatrix& V, ModelConvert::FaceMatrix& F,
                              const std::vector<double>& matrix, const CrystalSettings& crystal, float thickness,
                              float accuracy, float quality);

}  // namespace hollow_ops
