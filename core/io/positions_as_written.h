#pragma once
// The vertex positions a mesh file gives back once the writer has quantised
// them: what a check on the file as written must test.

#include <cstdint>
#include <vector>

#include <Eigen/Core>

namespace core_io {

// The positions a glb, gltf or "slm" file written with `position_bits`
// quantisation bits gives back: each coordinate rounded to float, quantised
// against the float box of the vertices that faces use (origin at the
// per-axis minimum, step = the largest axis range / (2^bits - 1), nearest
// step), then restored in float arithmetic. `position_bits` outside 1..30
// means no quantisation (the float rounding only). Rows no face uses do not
// shape the box and come back only rounded to float.
Eigen::MatrixXd PositionsAsWritten(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F, int position_bits);

// The step of the grid PositionsAsWritten puts the used rows on (0 without
// quantisation or without used rows).
double QuantisationStep(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F, int position_bits);

// 1 for each row of V that a face names, else 0 (indices outside V are
// ignored).
std::vector<std::uint8_t> UsedRows(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F);

}  // namespace core_io
