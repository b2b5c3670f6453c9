#pragma once
// The mesh writer of the tools that change a part: ModelConvert's writer with
// no extras and the face-order list on, so that the face order survives the
// file. The extension of `path` chooses the format.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/io/model_convert.h"
#include "tools/model_ops/status.h"

namespace model_ops {

// option, compression_level and position_bits are passed on as they are (the
// tools pass 1, 6 and 22). Returns the writer's status: kOk, or its failure.
Status WriteModelFile(const std::string& path, const ModelConvert::VertexMatrix& V, const ModelConvert::FaceMatrix& F,
                      int option, int compression_level, int position_bits);
Status WriteModelFile(const std::string& path, const ModelConvert::SurfaceMesh& mesh, int option,
                      int compression_level, int position_bits);

// The writer of a mesh that a tool promises as a solid: the check-as-written
// (MakeSolidAsWritten) runs first, so that the file read back with its
// quantised positions is still a closed, consistently oriented solid; faces
// the quantisation collapses are left out of the file. A mesh that is no
// solid once quantised is not written: -7, logged. V and F are not changed.
Status WriteSolidModelFile(const std::string& path, const ModelConvert::VertexMatrix& V,
                           const ModelConvert::FaceMatrix& F, int option, int compression_level, int position_bits);
// The same for a caller that has no further use of the mesh as given, spared
// the copy: on success V and F hold the mesh as written (cleaned), and they
// are not changed when the check fails.
Status WriteSolidModelFileInPlace(const std::string& path, ModelConvert::VertexMatrix& V, ModelConvert::FaceMatrix& F,
                                  int option, int compression_level, int position_bits);
// The same for a surface mesh. One that is no solid as given (open, or shells
// that touch along an edge) promises none and is written as it is; one that
// is stays so in the file or is not written (-7).
Status WriteSolidModelFile(const std::string& path, const ModelConvert::SurfaceMesh& mesh, int option,
                           int compression_level, int position_bits);

// The same for a caller done with the mesh: it may be let go (left empty)
// as soon as the file's copy of it is made, and is not to be used after.
Status WriteSolidModelFile(const std::string& path, ModelConvert::SurfaceMesh&& mesh, int option, int compression_level,
                           int position_bits);
// Told the mesh a file holds once the checked writer has proved it a solid
// as written: Q the positions the file gives back for the rows written
// (PositionsAsWritten), F the faces it holds, in its order. What is proved:
// Q finite, no two rows that faces use at one point, no face with a repeated
// corner, every directed edge once and its reverse once, positive volume.
// Called at most once, only for the rows the file is written from, beside
// their encode or before it (a write that fails after it makes it void);
// not called for a mesh written as it is or refused.
using SolidAsWritten = std::function<void(const Eigen::MatrixXd& Q, const Eigen::MatrixXi& F)>;

// The same with the mesh's rows already taken (SurfaceMeshToVF's V and F of
// this mesh), which the caller may read beside the write: they are not
// changed, and not copied unless the file needs them settled.
Status WriteSolidModelFile(const std::string& path, ModelConvert::SurfaceMesh&& mesh, const ModelConvert::VertexMatrix& V,
                           const ModelConvert::FaceMatrix& F, int option, int compression_level, int position_bits,
                           const SolidAsWritten& asWritten = {});

// The same with extras (the file's user data) for the tools that carry them.
Status WriteSolidModelFile(const std::string& path, const ModelConvert::SurfaceMesh& mesh, const std::string& extras,
                           int option, int compression_level, int position_bits);
// The matrix form of the surface-mesh writer: a mesh that is a solid as given
// stays one in the file or is not written (-7); any other is written as it is.
Status WriteModelFileKeepingSolid(const std::string& path, const ModelConvert::VertexMatrix& V,
                                  const ModelConvert::FaceMatrix& F, const std::string& extras, int option,
                                  int compression_level, int position_bits);
// A file of parts, part p being the faces from start_faces[p] to the next
// start: each part that is a solid as given reads back as one
// (MakePartsSolidAsWritten), the others go out as they are. The extras are
// made from the start faces as written. Once written, V, F and start_faces are
// replaced by the mesh the file holds (before its quantisation).
Status WriteSolidPartsFile(const std::string& path, ModelConvert::VertexMatrix& V, ModelConvert::FaceMatrix& F,
                           std::vector<std::int32_t>& start_faces,
                           const std::function<std::string(const std::vector<std::int32_t>&)>& extras, int option,
                           int compression_level, int position_bits);

// A scene file (one mesh each, each quantised against its own box): every
// mesh that is a solid as given reads back as one, or nothing is written
// (-7); the others go out as they are.
Status WriteSolidScene(const std::string& path, const std::vector<ModelConvert::SurfaceMesh>& meshes,
                       const std::string& extras, int option, int compression_level, int position_bits);

}  // namespace model_ops
