#pragma once
// STL files on core::Mesh: reading (with the optional weld step), binary
// writing of meshes and placed meshes.

#include <cstdint>
#include <string>
#include <vector>

#include "core/io/file_handler.h"

namespace core {

class STLFileHandler : public IFileHandler {
 public:
  STLFileHandler() = default;
  ~STLFileHandler() override = default;

  // Reads the file as every tool reads STL (draco_sl::ReadStlFacets):
  // coordinates scaled to the working unit, face normals as stored (computed
  // from the corners for an ASCII facet without one); names the mesh after
  // the file and, with weldVertices, welds it. A file that cannot be read
  // leaves the mesh unchanged.
  bool Read(const std::wstring& path, Mesh& mesh, const FileOptions& options = FileOptions()) override;
  // Binary STL; the file is replaced only once it has been written completely.
  // A mesh without face normals is written with normals computed from its
  // faces (the mesh itself is not changed).
  bool Write(const std::wstring& path, const Mesh& mesh, const FileOptions& options = FileOptions(),
             const std::vector<int>* faces = nullptr) override;
  // As above with every vertex under the instance's transform and the normals
  // under its linear part (renormalised).
  bool Write(const std::wstring& path, const MeshInstance& instance, const FileOptions& options = FileOptions(),
             const std::vector<int>* faces = nullptr) override;
  using IFileHandler::WriteEntity;

  // 0 not a readable STL file, 1 ASCII, 2 binary.
  static int FileType(const std::wstring& path);
};

}  // namespace core
