#pragma once
// Binary glTF files (".glb" and the "slm" container, ".slm") on core::Mesh,
// through the Draco library: compressed or plain reading through the codec's
// checked glTF reader (the one every tool reads parts with), writing with
// optional Draco compression.

#include <string>
#include <vector>

#include "core/io/file_handler.h"

namespace core {

class GLBFileHandler : public IFileHandler {
 public:
  GLBFileHandler() = default;
  ~GLBFileHandler() override = default;

  // ".glb" or ".slm" only, through the codec's glTF reader, which refuses a
  // file that breaks the format (node cycles, placements or counts beyond the
  // file, views past their buffers, non-finite points). On success the mesh
  // is named after the file (no folder, no extension) and, with weldVertices,
  // welded. A failed read leaves the mesh unchanged.
  bool Read(const std::wstring& path, Mesh& mesh, const FileOptions& options = FileOptions()) override;
  // ".glb" or ".slm" only; coordinates scaled to the options' unit; compressed
  // when compressMesh is set. Written without "extras". The file is replaced
  // only once it has been written completely.
  bool Write(const std::wstring& path, const Mesh& mesh, const FileOptions& options = FileOptions(),
             const std::vector<int>* faces = nullptr) override;
  // The instance's mesh, untransformed (the transform is not applied).
  bool Write(const std::wstring& path, const MeshInstance& instance, const FileOptions& options = FileOptions(),
             const std::vector<int>* faces = nullptr) override;
  using IFileHandler::WriteEntity;

  // Append the file's vertices (times scale) and faces to the mesh; false,
  // mesh unchanged, on any failure.
  static bool ReadBinary(const std::wstring& path, Mesh& mesh, double scale);
};

}  // namespace core
