// Reader of glTF 2.0 documents (".gltf" with its buffers, ".glb") and of ".slm"
// files. Meshes come back indexed: the points are the file's positions as it
// indexes them and the faces its index triples in stored order, so that a stored
// "face_index" restores the writer's face order. The document's top-level
// "extras" object comes back as compact JSON text.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "libs/meshcodec/codec_types.h"

// libmeshcodec is compiled with hidden visibility: what follows is its exported API.
#pragma GCC visibility push(default)

namespace draco_sl {

class GltfDecoder {
 public:
  GltfDecoder();
  ~GltfDecoder();
  GltfDecoder(const GltfDecoder &) = delete;
  GltfDecoder &operator=(const GltfDecoder &) = delete;

  // On success `extras` is replaced by the compact JSON text of the top-level
  // "extras" object (keys in ascending order), or emptied when the document has
  // none or it is not a non-empty object; on failure it keeps its content.
  StatusOr<std::unique_ptr<Mesh>> DecodeFromFile(const std::string &file_name,
                                                 std::string &extras);
  // `input_files`, when given, receives every file the reader opens.
  StatusOr<std::unique_ptr<Mesh>> DecodeFromFile(
      const std::string &file_name, std::vector<std::string> *input_files,
      std::string &extras);
  // `buffer` holds a binary glTF image (".glb" or ".slm" content).
  StatusOr<std::unique_ptr<Mesh>> DecodeFromBuffer(DecoderBuffer *buffer,
                                                   std::string &extras);

  // The mesh DecodeFromBuffer returns, as flat arrays: three floats per point
  // in `positions`, three point numbers per face in `indices`. Spares building
  // the mesh for a caller that copies it out at once.
  Status DecodeFromBufferToArrays(DecoderBuffer *buffer, std::vector<float> *positions,
                                  std::vector<uint32_t> *indices, std::string &extras);
  // The same for a binary image (`size` bytes) that the reader may change:
  // its JSON chunk may be rewritten in place rather than the image copied.
  Status DecodeFromWritableBufferToArrays(char *image, size_t size, std::vector<float> *positions,
                                          std::vector<uint32_t> *indices, std::string &extras);

  // The same geometry without a copy: three floats per point and three point
  // numbers per face, read where the decoder keeps them or, for a plain file,
  // in `image` itself. Valid while both `image` and the decoder live and until
  // the decoder decodes again; every index is below `num_points`.
  struct GeometryView {
    const float *positions = nullptr;
    size_t num_points = 0;
    const uint32_t *indices = nullptr;
    size_t num_faces = 0;
  };
  Status DecodeFromWritableBufferToView(char *image, size_t size, GeometryView *view,
                                        std::string &extras);

  // The "face_index" list of the extras text that the last successful decode
  // handed out, as read off the file (FaceIndexList; unread after a failed
  // decode). Handed over once: a second call finds it unread.
  FaceIndexList TakeFaceIndex();

  StatusOr<std::unique_ptr<Scene>> DecodeFromFileToScene(
      const std::string &file_name, std::string &extras);
  StatusOr<std::unique_ptr<Scene>> DecodeFromFileToScene(
      const std::string &file_name, std::vector<std::string> *input_files,
      std::string &extras);
  StatusOr<std::unique_ptr<Scene>> DecodeFromBufferToScene(
      DecoderBuffer *buffer, std::string &extras);

 private:
  Status DecodeToArrays(const char *data, char *writable, size_t size, std::vector<float> *positions,
                        std::vector<uint32_t> *indices, std::string &extras);
  Status DecodeToView(const char *data, char *writable, size_t size, GeometryView *view,
                      std::string &extras);

  // Hidden like the tinygltf types it holds: it never leaves the library.
  struct __attribute__((visibility("hidden"))) Document;
  std::unique_ptr<Document> document_;
  FaceIndexList face_index_;
};

}  // namespace draco_sl

#pragma GCC visibility pop
