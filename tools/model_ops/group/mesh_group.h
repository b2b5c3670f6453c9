#pragma once
// Group files: several parts kept in one "slm" mesh file. The parts' meshes
// are joined into one vertex and one face matrix; the file's extras hold the
// group data {"To_vec":[[16 numbers] per part],"start_faces":[first face row
// of each part]} (matrices column by column, translation in elements 12-14).
//
// Statuses: kOk; kInvalidParameter for an unusable request (parts and face
// lists or matrices that do not pair up, a matrix that cannot be baked);
// kGroupJsonError for a file without usable group data; otherwise the mesh
// reader's or writer's status.
// Messages go to the tool log, prefixed "MeshGroup: ".

#include <Eigen/Core>
#include <cstdint>
#include <string>
#include <vector>

#include "core/io/model_convert.h"
#include "tools/model_ops/status.h"

namespace MeshGroup {

using Matrix4 = Eigen::Matrix4d;
using model_ops::Status;

// Joins the parts: group vertex rows are part 0's, then part 1's, ...; group
// faces likewise, raised by the part's vertex offset; start_faces[i] is part
// i's first face row. With bake each part's vertices are placed by the upper
// 3x4 block of matrices[i] (in the caller's Vs), the group matrix becomes the
// translation to the centre of the placed parts' box and that centre is
// subtracted from every part (again in Vs). A mirroring matrix (negative
// determinant) has its part's faces reversed in the group so that they stay
// outward. Without bake the matrices are not read and the group matrix is
// the identity. kInvalidParameter, with nothing changed, when Fs and Vs differ in length or,
// with bake, a matrix is missing, not finite or has a column of zero length.
Status GroupMeshes(std::vector<ModelConvert::VertexMatrix>& Vs, const std::vector<ModelConvert::FaceMatrix>& Fs,
                   const std::vector<Matrix4>& matrices, ModelConvert::VertexMatrix& V, ModelConvert::FaceMatrix& F,
                   Matrix4& group_matrix, std::vector<std::int32_t>& start_faces, bool bake);

// Joins the parts unchanged and writes the group file (level 0, 22 bits,
// face-order list) with the matrices as "To_vec" as they are given. Returns
// the writer's status (kInvalidParameter when Fs and Vs differ in length).
Status GroupAndSave(const std::vector<ModelConvert::VertexMatrix>& Vs, const std::vector<ModelConvert::FaceMatrix>& Fs,
                    ModelConvert::VertexMatrix& V, ModelConvert::FaceMatrix& F, const std::vector<Matrix4>& matrices,
                    const std::string& path);

// Cuts a group file into its parts, in the file's frame: part i holds the
// face rows from start_faces[i] up to the next start (the last: the end) and
// the vertices they use, in ascending group order. `matrices` receives
// "To_vec" as stored, whatever its length. The group data must be a JSON
// object whose "start_faces" is a list of integers beginning with 0, never
// falling and never above the face count, and whose "To_vec" entries are
// lists of at least 16 numbers; otherwise (also for empty or malformed
// extras) kGroupJsonError, with the whole mesh as the only part and
// `matrices` unchanged: a caller that takes a plain mesh as one part goes on.
// A reader failure returns its status with the lists untouched.
Status ExtractMeshes(const std::string& path, std::vector<ModelConvert::VertexMatrix>& Vs,
                     std::vector<ModelConvert::FaceMatrix>& Fs, std::vector<Matrix4>& matrices);

// Surface-mesh forms, kept lean: the meshes go through their vertex and face
// matrices (ModelConvert::SurfaceMeshToVF and CheckModel).
Status GroupMeshesIndexed(std::vector<ModelConvert::SurfaceMesh>& meshes, const std::vector<Matrix4>& matrices,
                          ModelConvert::VertexMatrix& V, ModelConvert::FaceMatrix& F, Matrix4& group_matrix,
                          std::vector<std::int32_t>& start_faces, bool bake);
Status GroupAndSaveIndexed(std::vector<ModelConvert::SurfaceMesh>& meshes, ModelConvert::VertexMatrix& V,
                           ModelConvert::FaceMatrix& F, const std::vector<Matrix4>& matrices, const std::string& path);
Status ToCgalMeshes(const std::string& path, std::vector<ModelConvert::SurfaceMesh>& meshes,
                    std::vector<Matrix4>& matrices);

// Writes a group file: V, F and the group data text of `matrices` and
// `start_faces` as extras, compression level 0, 22 position bits, face-order
// list on. Each part that is a solid reads back as one
// (model_ops::WriteSolidPartsFile); once written, V, F and start_faces are
// what the file holds. The writer's status, -7 when a solid part would not
// survive the quantisation.
Status WriteGroupFile(const std::string& path, ModelConvert::VertexMatrix& V, ModelConvert::FaceMatrix& F,
                      const std::vector<Matrix4>& matrices, std::vector<std::int32_t>& start_faces);

// The compact group data text.
std::string GroupDataText(const std::vector<Matrix4>& matrices, const std::vector<std::int32_t>& start_faces);

}  // namespace MeshGroup
