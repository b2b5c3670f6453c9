#pragma once
// The winding-number mesh Boolean. Only the faces of A and B that touch the
// other mesh are cut (exactly, along their mutual intersections); every other
// face is kept or dropped from the generalized winding number of its corners
// with respect to the other mesh, every cut piece from that of its centroid.
//
// Meshes: V, n rows of x, y, z (doubles); F, m rows of three vertex rows.
// Placements: 16 doubles, a 4x4 matrix column by column (element 4c + r at
// row r, column c; translation in elements 12 to 14; elements 3, 7, 11, 15
// are not read). A vertex v is placed at R v + t.
//
// Results are BooleanError values (below). On every failure the caller's
// matrices are as they were passed in; a tree filled before a kNotSolid stays
// filled (it describes the placed mesh). Stage messages go to the tool log,
// prefixed "SlBoolean: ".

#include <string>
#include <vector>

#include <Eigen/Core>

#include "core/geometry/winding_tree.h"
#include "tools/model_ops/status.h"

namespace model_ops {

enum SlBooleanType : unsigned {
  Union = 0,
  Difference = 1,           // B's kept faces reversed
  Intersection = 2,
  DifferenceUnflipped = 3,  // the faces of Difference, B's kept as they were
};

// The outcome of a Boolean. The values are the numbers the callers' logs
// print for a failed Boolean.
enum class BooleanError : int {
  // The Boolean ran and its result is a solid (closed and manifold after
  // merging exactly equal points, positive volume) or empty.
  kOk = 0,
  // An input mesh without faces, with a non-finite coordinate or with a face
  // naming a missing vertex.
  kBadMesh = -7,
  kBadType = -9,  // an operation type outside 0..3
  // The result failed the solid check, or has crossing faces that neither
  // input has (where rounding the cut points to doubles folds pieces through
  // each other), for types 0 to 2; type 3 keeps B's orientation on purpose
  // and is only checked for finite coordinates.
  kNotSolid = -10,
  kBadPlacement = -12,  // a placement with fewer than 16 values or a non-finite one
};

// The error-table code of a Boolean's outcome: a bad mesh is a bad model, a
// bad type an unusable parameter, a result that is no solid a failed Boolean,
// a bad placement an illegal model matrix.
Status ToStatus(BooleanError error);

// On success VA and VB hold the placed coordinates; VC, FC the result, in the
// frame of MC = identity with translation (tA + tB) / 2 (the result vertices
// have that translation subtracted). Faces of the result in this order: kept
// whole faces of A, of B, kept cut pieces from A, from B; the pieces are not
// welded to each other. A tree that holds no points is built from its placed
// mesh (expansion order 2) and stays filled for the caller; a filled tree is
// used as it is, even when built for other coordinates.
BooleanError SlBoolean(Eigen::MatrixXd& VA, const Eigen::MatrixXi& FA, const std::vector<double>& MA,
                       Eigen::MatrixXd& VB, const Eigen::MatrixXi& FB, const std::vector<double>& MB, int type,
                       Eigen::MatrixXd& VC, Eigen::MatrixXi& FC, std::vector<double>& MC, FastWindingNumberBVH& treeA,
                       FastWindingNumberBVH& treeB);

// The stages of SlBoolean after the type test (SlBoolean and SlBooleanFiles
// call it); the same outcomes apart from kBadType.
BooleanError SlBooleanCore(Eigen::MatrixXd& VA, const Eigen::MatrixXi& FA, const std::vector<double>& MA,
                           Eigen::MatrixXd& VB, const Eigen::MatrixXi& FB, const std::vector<double>& MB, int type,
                           Eigen::MatrixXd& VC, Eigen::MatrixXi& FC, std::vector<double>& MC,
                           FastWindingNumberBVH& treeA, FastWindingNumberBVH& treeB);

// The same on mesh files: both read with duplicate merging and face-order
// recovery, the result written with empty extras, level 6, 22 bits and the
// face-order list. Returns a reader's or the writer's status, or the ToStatus
// of the Boolean's outcome (kInvalidParameter for a bad type, before reading).
Status SlBooleanFiles(const std::string& pathA, const std::vector<double>& MA, const std::string& pathB,
                      const std::vector<double>& MB, int type, const std::string& result_path,
                      std::vector<double>& MC, FastWindingNumberBVH& treeA, FastWindingNumberBVH& treeB);

// SlBoolean with identity placements, for meshes already in one frame; the
// result comes back in that frame.
BooleanError SlBooleanNoMatrix(Eigen::MatrixXd& VA, const Eigen::MatrixXi& FA, Eigen::MatrixXd& VB,
                               const Eigen::MatrixXi& FB, int type, Eigen::MatrixXd& VC, Eigen::MatrixXi& FC,
                               FastWindingNumberBVH& treeA, FastWindingNumberBVH& treeB);

}  // namespace model_ops
