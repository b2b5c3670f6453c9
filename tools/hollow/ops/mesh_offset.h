#pragma once
// The inner (or outer) wall of a closed part: the iso-surface of the signed
// distance to the part's surface, sampled on a regular grid. The distance is
// exact wherever the iso-surface can pass; elsewhere a sample only holds a
// value on its side of the iso-value. `accuracy` scales the winding numbers
// that sign the samples of a mesh that is not closed.

#include "core/io/model_convert.h"
#include "tools/model_ops/status.h"

namespace hollow_ops {

// Nearest distance of a sample's value to the iso-value, in grid cells; see
// MeshOffset. Far above the 22-bit quantisation step of a written part (about
// 7e-5 of a cell at the finest grid), far below anything the wall measures.
constexpr double kIsoSeparation = 1e-3;

// Largest grid the offset builds (points); a larger one is refused as -11.
constexpr long long kMaxOffsetGridPoints = 64LL * 1024 * 1024;

// The surface at -offset (inward) or +offset (outward) of the closed mesh
// (V, F), sampled with `density` points along the longest side of its box.
// Returns 0 (V_out, F_out replaced; possibly without faces), -10 for a
// negative or non-finite offset, -8 when the offset reaches half the box
// extent on some axis (also for a flat part or an empty mesh), -11 for a grid
// that is too coarse (density <= 3) or larger than kMaxOffsetGridPoints. The
// outputs are untouched on failure. The result faces point from the region
// below the iso-value (the part's inside) outward. No sample lies within
// kIsoSeparation cells of the iso-value, so no two vertices meet at a grid
// point.
// `deepest`, when given, receives for an inward wall without faces of a
// closed, consistently oriented part the depth below the surface of the
// deepest sample inside it (0 when none lies inside), and +infinity in every
// other case: no point of the part lies deeper than that plus half a cell
// diagonal. Samples shallower than the offset by more than 1.75 cells may
// count shallower than they are.
model_ops::Status MeshOffset(const ModelConvert::VertexMatrix& V, const ModelConvert::FaceMatrix& F,
                             ModelConvert::VertexMatrix& V_out, ModelConvert::FaceMatrix& F_out, int density,
                             bool inward, float offset, float accuracy, double* deepest = nullptr);

// The cell edge of the grid MeshOffset samples V on at `density`, or 0 when
// it would refuse that grid.
double OffsetGridCell(const ModelConvert::VertexMatrix& V, int density);

}  // namespace hollow_ops
