#pragma once
// In-place clean-ups of an IglMesh: coincident faces and edge-connected pieces.

#include <vector>

#include "tools/model_ops/igl_mesh.h"

namespace model_ops {

// Faces on the same three vertices cancel in pairs of opposite orientation
// (rotations of a row count as the same orientation; exact repeats count once).
// When one orientation is in surplus, its first face stays, so (0,1,2),(1,2,0)
// leave one face rather than a hole and (0,1,2),(0,2,1) leave none. Surviving
// faces keep their order; V is left unchanged.
void ResolveDuplicateFaces(IglMesh& mesh);

// For each face of F, its piece across shared edges (mode 0 below), pieces
// numbered 0 .. count - 1 in the order of their lowest face.
std::vector<int> PieceOfFaces(const Eigen::MatrixXi& F, int& count);

// The pieces of `mesh` connected across shared edges (mode 0: every face on an
// edge joins every other face on it), in the order of their lowest face; each
// piece keeps its faces' order and only the vertices it uses, renumbered in
// their original order. Empty pieces are skipped; other modes give none.
std::vector<IglMesh> SplitConnectedPieces(const IglMesh& mesh, int mode);

}  // namespace model_ops
