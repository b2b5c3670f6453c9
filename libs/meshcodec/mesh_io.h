// Reading a mesh file of any supported format, chosen by the file's lower-cased
// extension: "obj", "ply", "stl", "step"/"stp", "iges"/"igs", "fbx",
// "gltf"/"glb"/"slm"; any other name is decoded as a Draco bitstream.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "libs/meshcodec/codec_types.h"

// libmeshcodec is compiled with hidden visibility: what follows is its exported API.
#pragma GCC visibility push(default)

namespace draco_sl {

// Only the glTF, GLB and "slm" readers touch `extras` (replaced on success); every
// other format leaves the caller's text as it was.
StatusOr<std::unique_ptr<Mesh>> ReadMeshFromFile(const std::string &path,
                                                 std::string &extras);
// The option "use_metadata" is accepted and has no effect (metadata is not read).
StatusOr<std::unique_ptr<Mesh>> ReadMeshFromFile(const std::string &path,
                                                 const Options &options,
                                                 std::string &extras);
StatusOr<std::unique_ptr<Mesh>> ReadMeshFromFile(const std::string &path,
                                                 bool use_metadata,
                                                 std::string &extras);
// `files_read`, when given, receives the files that the read opened.
StatusOr<std::unique_ptr<Mesh>> ReadMeshFromFile(
    const std::string &path, const Options &options,
    std::vector<std::string> *files_read, std::string &extras);
// The same, with `*face_index` (when given) set on success to the extras'
// "face_index" list as the glTF, GLB and "slm" readers read it off the file
// (unread for every other format and whenever the caller must parse `extras`).
StatusOr<std::unique_ptr<Mesh>> ReadMeshFromFile(
    const std::string &path, const Options &options,
    std::vector<std::string> *files_read, std::string &extras, FaceIndexList *face_index);

}  // namespace draco_sl

#pragma GCC visibility pop
