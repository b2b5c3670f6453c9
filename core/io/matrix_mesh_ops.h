#pragma once
// Clean-up steps on vertex/face matrix pairs (the small libigl helpers that
// ModelConvert relies on, written on Eigen).

#include "core/io/model_convert.h"

namespace core_io {

// True when every face index names a row of V.
bool FaceIndicesValid(const ModelConvert::VertexMatrix& V, const ModelConvert::FaceMatrix& F);
// Drops the vertices that no face uses; the others keep their order and F is
// renumbered to them.
void RemoveUnreferenced(const ModelConvert::VertexMatrix& V, const ModelConvert::FaceMatrix& F,
                        ModelConvert::VertexMatrix& NV, ModelConvert::FaceMatrix& NF);
// Drops the vertices that no face uses and merges byte-identical rows into
// the first of them (-0 and +0 stay apart); the rows left keep their order
// and F is renumbered to them. Every corner keeps its exact coordinates, so
// a step that reads the mesh through its corners (its file, its merge of
// equal rows) gives what it gives on the mesh as it was, with the repeats of
// a triangle soup (six a point) gone.
void WeldIdenticalRows(ModelConvert::VertexMatrix& V, ModelConvert::FaceMatrix& F);
// Merges rows equal in all three coordinates; the distinct rows come out sorted
// ascending by x, then y, then z, and F is renumbered to them.
void MergeEqualRows(ModelConvert::VertexMatrix& V, ModelConvert::FaceMatrix& F);
// Keeps the first face of every group using the same three vertices (its own
// winding kept); the survivors come out ordered by their sorted vertex triples.
void UniqueFaces(ModelConvert::FaceMatrix& F);
// Drops faces with two equal indices; the others keep their order.
void DropDegenerateFaces(ModelConvert::FaceMatrix& F);
// Subtracts each column's box midpoint; nothing for a matrix without rows.
void CenterColumns(ModelConvert::VertexMatrix& V);

}  // namespace core_io
