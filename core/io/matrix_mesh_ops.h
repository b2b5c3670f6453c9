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
