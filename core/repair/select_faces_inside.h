// Selecting the part of a target mesh B that lies inside a cutter mesh A:
// the band of B's faces that A's surface passes through, plus the patches of
// B that such a band encloses on the inner side. Band faces are taken whole.
// A's face normals must point out of A.
#pragma once

#include <vector>

#include "core/mesh/mesh.h"

namespace core {

// `faces` receives the selected face indices of B in ascending order, each
// once. When `reduced` is given it becomes a copy of B reduced to those faces.
// B's adjacency is built when missing.
void SelectFacesInsideMesh(const Mesh& a, Mesh& b, std::vector<int>& faces, Mesh* reduced);

}  // namespace core

// The system calls these by their bare names.
using core::SelectFacesInsideMesh;
