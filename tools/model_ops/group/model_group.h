#pragma once
// File-level grouping: part mesh files into one group file and a group file
// back into placed part files. Statuses as in mesh_group.h; messages are
// prefixed "ModelGroup: ".

#include <string>
#include <vector>

#include "tools/model_ops/group/mesh_group.h"

namespace ModelGroup {

using model_ops::Status;

// Reads every file (duplicates merged, face order recovered), joins them with
// MeshGroup::GroupMeshes (bake as given) and writes the group file with
// "To_vec" = (group matrix)^-1 * matrices[i]. kInvalidParameter before
// anything is read when there are fewer matrices than files; a reader's status
// at the first unreadable file; else the writer's status. V, F and the group
// matrix stay with the caller.
Status GroupFiles(const std::vector<std::string>& files, const std::vector<MeshGroup::Matrix4>& matrices,
                  const std::string& path, ModelConvert::VertexMatrix& V, ModelConvert::FaceMatrix& F,
                  MeshGroup::Matrix4& group_matrix, bool bake);

// Cuts the group file into parts and writes part i to names[i] (empty extras,
// level 6, 22 bits, face-order list). With bake each part is placed by the
// group matrix G, recentred on its own box and handed back with a pure
// translation to that centre; without bake it is brought back into its own
// frame through the inverse of its stored matrix and handed back with
// G * stored. A mirroring placement reverses the faces so that they stay
// outward. Refused with kInvalidParameter before any file is written: fewer
// names than parts, fewer stored matrices than parts, a G (or, without bake,
// a stored matrix) that is not finite or cannot be inverted; kBadModel for a
// part without faces.
Status Ungroup(const std::string& path, const MeshGroup::Matrix4& group_matrix, const std::vector<std::string>& names,
               std::vector<ModelConvert::VertexMatrix>& Vs, std::vector<ModelConvert::FaceMatrix>& Fs,
               std::vector<MeshGroup::Matrix4>& matrices, bool bake);

}  // namespace ModelGroup
