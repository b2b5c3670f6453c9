// IntersectMeshes: where the triangles of two meshes cross.
//
// For every face of each mesh the result holds a list of FaceIntersection
// records, one per contact with a face of the other mesh. Candidate pairs come
// from a BoxOverlapIndex over the faces of A inside the common box; each pair
// is settled exactly in double precision, with a fixed table of cases for
// touching and degenerate contacts (points within 2^-23 of each other or of an
// edge line are merged or dropped).
#pragma once

#include <cstdint>
#include <vector>

#include "core/mesh/mesh.h"

namespace core {

// One contact between the owner face (whose list holds the record) and face
// `otherFace` of the other mesh.
struct FaceIntersection {
  int32_t otherFace = -1;
  // 0: the points lie on the owner's edges (`edges` names them); 1: they lie
  // inside the owner face where edges of the other face (named by `edges`)
  // pierce it.
  uint8_t kind = 0;
  // Per owner corner, 1 when it lies below the other face's plane.
  uint8_t vertexBelow[3] = {0, 0, 0};
  int32_t pointCount = 0;
  _Vector3<double> points[2];
  int32_t edges[2] = {-1, -1};
};

using FaceIntersectionLists = std::vector<std::vector<FaceIntersection>>;

// Fills one record list per face of A and of B (both resized to the face
// counts unless no face of A meets the common box of the two meshes, in which
// case false is returned and the lists are untouched). True when at least one
// record was kept, that is when the surfaces cross or touch somewhere.
bool IntersectMeshes(const Mesh& a, const Mesh& b, FaceIntersectionLists& recordsA,
                     FaceIntersectionLists& recordsB);

}  // namespace core

// The system calls these by their bare names.
using core::FaceIntersection;
using core::IntersectMeshes;
