#pragma once
// Output check of the dense-matrix operations that promise a solid: the
// shared core solid check on an exactly welded copy. And the same promise
// for a surface mesh whose shells may touch along an edge.

#include <Eigen/Core>

#include <cstdint>
#include <functional>
#include <vector>

#include "core/io/surface_mesh.h"

namespace model_ops {

// True when V is finite and, after merging exactly equal vertex rows, every
// directed edge of F appears once and its reverse once (closed, manifold,
// consistently oriented) and the signed volume is positive. A mesh without
// faces counts as the empty solid.
bool IsSolidMesh(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F);

// Whether two distinct rows that faces use lie exactly at one point: shells
// (or the sheets of one shell) that touch there and are kept apart by index.
bool HasCoincidentCorners(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F);

struct SurfaceSolidCheck {
  bool finite = true;
  // No border halfedge.
  bool closed = true;
  // After merging exactly equal points, every directed edge a->b is
  // traversed as often as b->a. Shells that touch along an edge (two faces
  // each way) pass; a fold, a flipped neighbour or a dangling face does not.
  bool balanced = true;
  double signedVolume = 0.0;
  size_t faceCount = 0;

  bool IsClosedAndConsistent() const { return finite && closed && balanced; }
  bool IsSolid() const { return faceCount > 0 && IsClosedAndConsistent() && signedVolume > 0.0; }
};

// Removed elements are skipped, and so are the faces `leaveOut` names when
// given (fragments kept beside the solid); the mesh is not changed. The
// faces are checked in parallel: `leaveOut` is called from several threads
// at once. Every field is the same at any thread count (the volume is summed
// face by face in order).
SurfaceSolidCheck CheckSurfaceSolid(const ModelConvert::SurfaceMesh& mesh,
                                    const std::function<bool(ModelConvert::SurfaceMesh::Face_index)>& leaveOut = {});

// The positions the file gives back (core_io::PositionsAsWritten).
Eigen::MatrixXd PositionsAsWritten(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F, int position_bits);

// Check-as-written of a mesh that is to be written as a solid. Quantisation
// may bring vertices together; they are welded (the first of each group kept,
// with its own coordinates, so that the writer quantises it to the same
// point), faces left with two equal corners are dropped, and coincident faces
// of opposite orientation cancel in pairs; the vertices left unused are
// removed. Repeated until the quantised mesh changes no more (dropped
// vertices can shrink the box). Quantisation can also fold faces through
// each other where they are thinner than a step or two, or where a corner
// comes within a step of a face: every face is tested exactly (CrossingFaces
// on the quantised positions), and pairs the mesh at its own positions already
// has are left to it. While any new pair crosses, the thin faces beside the
// crossings are snapped (a short edge collapsed, a cap's long edge traded
// with the face across it), or else the corners of the pairs that quantise
// within a few steps of the other face are moved off its plane on the side
// they lay on, and the clean-up runs again, a few times at most.
// True, with V and F replaced by the cleaned mesh, when the result read back
// from the file is a solid (IsSolidMesh on the quantised positions) with no
// crossing faces it did not have; false, with V and F untouched, otherwise.
bool MakeSolidAsWritten(Eigen::MatrixXd& V, Eigen::MatrixXi& F, int position_bits);

// The same on V and F themselves, without a copy of them beside: for rows the
// caller drops on failure, as on false they are left part way.
bool MakeSolidAsWrittenInPlace(Eigen::MatrixXd& V, Eigen::MatrixXi& F, int position_bits);

// MakeSolidAsWritten for a writer: the crossing search that can leave the
// rows as they stand (the first one, after the welds) runs as `check` inside
// write(rows, faces, check), which calls it exactly once, encodes the rows
// beside it and keeps the file only when check() is true; `written` tells whether it was kept, so that
// the file holds the rows and faces V and F are given on success. Otherwise
// the passes go on as MakeSolidAsWritten's and the caller writes the result.
using WriteBesideCheck =
    std::function<bool(const Eigen::MatrixXd&, const Eigen::MatrixXi&, const std::function<bool()>&)>;
bool MakeSolidAsWrittenBeside(Eigen::MatrixXd& V, Eigen::MatrixXi& F, int position_bits,
                              const WriteBesideCheck& write, bool& written);

// MakeSolidAsWritten in two steps, for a writer that encodes the rows beside
// the crossing search. SolidWithoutWeldAsWritten: true, with Q the positions
// the file gives back, when the rows need no weld there and make a solid
// (the first pass changes nothing). MakeSolidAsWritten then keeps V and F
// exactly as they are when NoNewCrossingsAsWritten(V, Q, F) is true, and
// changes or refuses them otherwise.
bool SolidWithoutWeldAsWritten(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F, int position_bits,
                               Eigen::MatrixXd& Q);
bool NoNewCrossingsAsWritten(const Eigen::MatrixXd& V, const Eigen::MatrixXd& Q, const Eigen::MatrixXi& F);

// MakeSolidAsWritten for a file of several parts, part p being the faces from
// start_faces[p] to the next start: every part that is a solid as given is
// cleaned on its own (no merge or cancellation across parts) with the
// quantisation of the whole file, and must read back as a solid that does
// not cross itself where it did not (parts may touch or cross each other;
// nothing is moved apart); the other parts are kept as they are. start_faces
// is updated with F.
bool MakePartsSolidAsWritten(Eigen::MatrixXd& V, Eigen::MatrixXi& F, std::vector<std::int32_t>& start_faces,
                             int position_bits);

}  // namespace model_ops
