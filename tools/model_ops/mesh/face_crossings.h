// The crossing faces of a triangle mesh: the one self-intersection search of
// the tools. Two faces cross when their triangles meet anywhere but in an
// edge or a corner the two faces share: faces across an edge cross only when
// folded onto each other (the far corner of one coplanar with the other and
// on its side of the edge), faces around one corner only when the far edge of
// one meets the other triangle. Sharing is by the mesh's vertices and edges,
// not by position: distinct vertices at one point are no shared corner.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include <Eigen/Core>

#include "core/io/surface_mesh.h"

namespace model_ops {

using FacePair = std::pair<ModelConvert::SurfaceMesh::Face_index, ModelConvert::SurfaceMesh::Face_index>;

// The crossing pairs among `faces` (faces of `mesh`, each at most once), the
// lower face first, sorted; a face whose corners are collinear is degenerate
// and appears once as a pair with itself (it is tested against no other
// face). Candidates are found through a hierarchy of uniform grids of the
// faces' bounding boxes (closed: boxes that only touch are candidates too)
// and tested with exact predicates; the result does not depend on the thread
// count. `firstOnly`: the search stops early and returns at most one pair of
// distinct faces (the first in its scan order, the same at any thread count)
// besides the degenerate faces.
std::vector<FacePair> CrossingFaces(const ModelConvert::SurfaceMesh& mesh,
                                    const std::vector<ModelConvert::SurfaceMesh::Face_index>& faces,
                                    bool firstOnly = false);

// Over every face of `mesh`.
std::vector<FacePair> CrossingFaces(const ModelConvert::SurfaceMesh& mesh);

// The same search over the faces G (rows of vertex indices into the points
// P; a pair names rows, face f is row f, corners shared by index), without a
// half-edge mesh of them. `manifold`: whether G is a closed, consistently
// oriented 2-manifold (every edge run once each way, no repeated corner, one
// fan of faces round each vertex); only then is anything searched, and the
// pairs are those CrossingFaces gives for the mesh built from (P, G).
// `wanted`, when given (a flag per row of G): only the pairs with a wanted
// face, and the degenerate faces that are wanted; the pairs between other
// faces are not tested.
std::vector<std::pair<int, int>> CrossingFacesOfRows(const Eigen::MatrixXd& P, const Eigen::MatrixXi& G, bool& manifold,
                                                     const std::vector<uint8_t>* wanted = nullptr);

// For each row of G on the points Q, the row of H on the points R whose
// corners stand at the same three points in the same order; -1 where there
// is none, or more than one row of G or of H at those points.
std::vector<int> TwinFaces(const Eigen::MatrixXd& R, const Eigen::MatrixXi& H, const Eigen::MatrixXd& Q,
                           const Eigen::MatrixXi& G);

// CrossingFacesOfRows(Q, G) from the pairs it gives for an earlier mesh (R,
// H): only the pairs with a face that has no twin there (TwinFaces) are
// tested, the others are the earlier mesh's, renumbered. In both meshes the
// rows that faces use must be distinct points. `knownPairs()` gives
// CrossingFacesOfRows(R, H) when (R, H) is searched on its rows, or nothing;
// it is called only when some face has a twin. Nothing when G is no closed,
// oriented 2-manifold or when `knownPairs()` gives nothing.
using KnownRowPairs = std::function<std::optional<std::vector<std::pair<int, int>>>()>;
std::optional<std::vector<std::pair<int, int>>> CrossingFacesOfRowsBeside(const Eigen::MatrixXd& R,
                                                                          const Eigen::MatrixXi& H,
                                                                          const KnownRowPairs& knownPairs,
                                                                          const Eigen::MatrixXd& Q,
                                                                          const Eigen::MatrixXi& G);

}  // namespace model_ops
