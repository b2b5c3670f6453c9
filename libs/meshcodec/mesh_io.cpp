/*
 * Turns a file path into a mesh by choosing a decoder from the extension. The shorter overloads
 * forward to the one that takes a face index list, and this one runs DecodeByExtension, refuses a
 * null mesh and runs CheckFinitePositions before it hands anything over. The extras text and the
 * face index list are filled in locals and moved to the caller only after those checks. The list
 * of files read is different: it grows while decoding runs, so it may hold entries after a failed
 * read.
 */
#include "libs/meshcodec/mesh_io.h"

#include <draco/compression/decode.h>

#include "libs/meshcodec/fbx_decoder.h"
#include "libs/meshcodec/gltf_decoder.h"
#include "libs/meshcodec/obj_decoder.h"
#include "libs/meshcodec/ply_decoder.h"
#include "libs/meshcodec/step_iges_decoder.h"
#include "libs/meshcodec/stl_decoder.h"

namespace draco_sl {

StatusOr<std::unique_ptr<Mesh>> ReadMeshFromFile(const std::string &path,
                                                 std::string &extras) {
  return ReadMeshFromFile(path, Options(), nullptr, extras);
}

StatusOr<std::unique_ptr<Mesh>> ReadMeshFromFile(const std::string &path,
                                                 const Options &options,
                                                 std::string &extras) {
  return ReadMeshFromFile(path, options, nullptr, extras);
}

StatusOr<std::unique_ptr<Mesh>> ReadMeshFromFile(const std::string &path, bool use_metadata,
                                                 std::string &extras) {
  Options options;
  // The flag travels in the options, but the last overload leaves its options parameter unnamed,
  // so true and false read the same mesh.
  options.SetBool("use_metadata", use_metadata);
  return ReadMeshFromFile(path, options, nullptr, extras);
}

namespace {

// `face_index` must not be null, because the glTF branch writes through it unconditionally;
// `files_read` may be null. `extras` can already be changed when an error comes back, which is why
// the caller passes a copy.
StatusOr<std::unique_ptr<Mesh>> DecodeByExtension(const std::string &path,
                                                  std::vector<std::string> *files_read,
                                                  std::string &extras, FaceIndexList *face_index) {
  auto mesh = std::make_unique<Mesh>();
  const std::string extension = LowercaseFileExtension(path);
  // The glTF and OBJ readers record the files they open themselves.
  if (files_read != nullptr && extension != "gltf" && extension != "obj") {
    // Recorded before the file is opened, so the path is listed even when the read then fails.
    files_read->push_back(path);
  }
  if (extension == "obj") {
    // "use_metadata" has no effect: the reader keeps positions only.
    ObjDecoder decoder;
    DRACO_RETURN_IF_ERROR(decoder.DecodeFromFile(path, mesh.get(), files_read));
    return mesh;
  }
  if (extension == "ply") {
    PlyDecoder decoder;
    DRACO_RETURN_IF_ERROR(decoder.DecodeFromFile(path, mesh.get()));
    return mesh;
  }
  if (extension == "stl") return StlDecoder().DecodeFromFile(path);
  // The STEP, IGES and FBX readers open the file themselves (the others read
  // through ReadFileToBuffer): none may meet a FIFO, which blocks for ever, or
  // a device.
  const bool opens_itself = extension == "step" || extension == "stp" || extension == "iges" ||
                            extension == "igs" || extension == "fbx";
  if (opens_itself && !IsRegularFile(path)) return Status(Status::IO_ERROR, "Unable to read input file.");
  if (extension == "step" || extension == "stp") return StepDecoder::DecodeFromFile(path);
  if (extension == "iges" || extension == "igs") return IgesDecoder::DecodeFromFile(path);
  if (extension == "fbx") return FbxDecoder::DecodeFromFile(path);
  if (extension == "gltf" || extension == "glb" || extension == "slm") {
    GltfDecoder decoder;
    // The glTF reader records the ".gltf" itself; the binary forms were recorded
    // above, so they are not listed twice.
    std::vector<std::string> gltf_files;
    // The result is not tested yet: the files opened are passed on for a failed decode too, and
    // the caller drops the face list in that case.
    auto result = decoder.DecodeFromFile(path, files_read ? &gltf_files : nullptr, extras);
    *face_index = decoder.TakeFaceIndex();
    if (files_read != nullptr) {
      for (const std::string &file : gltf_files) {
        // For "a.glb", if `gltf_files` holds "a.glb" and "a.bin", only "a.bin" is added here; for
        // "a.gltf" both would be.
        if (extension == "gltf" || file != path) files_read->push_back(file);
      }
    }
    return result;
  }
  // Reached by any other extension, including none at all.
  std::vector<char> data;
  if (!ReadFileToBuffer(path, &data)) {
    return Status(Status::DRACO_ERROR, "Unable to read input file.");
  }
  DecoderBuffer buffer;
  // The buffer only points into `data`, so `data` has to stay alive and unchanged until decoding
  // ends.
  buffer.Init(data.data(), data.size());
  draco::Decoder decoder;
  auto decoded = decoder.DecodeMeshFromBuffer(&buffer);
  if (!decoded.ok() || decoded.value() == nullptr) {
    return Status(Status::DRACO_ERROR, "Error decoding input.");
  }
  return std::move(decoded).value();
}

}  // namespace

StatusOr<std::unique_ptr<Mesh>> ReadMeshFromFile(const std::string &path,
                                                 const Options &options,
                                                 std::vector<std::string> *files_read,
                                                 std::string &extras) {
  return ReadMeshFromFile(path, options, files_read, extras, nullptr);
}

StatusOr<std::unique_ptr<Mesh>> ReadMeshFromFile(const std::string &path,
                                                 const Options & /*options*/,
                                                 std::vector<std::string> *files_read,
                                                 std::string &extras, FaceIndexList *face_index) {
  // `extras` changes only on success: a refused mesh leaves the caller's text.
  std::string read_extras = extras;
  // Stays as constructed for formats without such a list, so a successful read of an STL file
  // replaces whatever the caller's list held before.
  FaceIndexList read_list;
  DRACO_ASSIGN_OR_RETURN(std::unique_ptr<Mesh> mesh,
                         DecodeByExtension(path, files_read, read_extras, &read_list));
  if (mesh == nullptr) return Status(Status::DRACO_ERROR, "Error decoding input.");
  // Must come before the two moves below, so that a mesh refused here leaves `extras` and
  // `*face_index` as they were.
  DRACO_RETURN_IF_ERROR(CheckFinitePositions(*mesh));
  extras = std::move(read_extras);
  if (face_index != nullptr) *face_index = std::move(read_list);
  return mesh;
}

}  // namespace draco_sl
