#pragma once
// STL files on core::Mesh: binary and ASCII reading (with the optional weld
// step), binary writing of meshes and placed meshes.

#include <cstdint>
#include <string>
#include <vector>

#include "core/base/vector.h"
#include "core/io/file_handler.h"

namespace core {

class STLFileHandler : public IFileHandler {
 public:
  STLFileHandler() = default;
  ~STLFileHandler() override = default;

  // Classifies, reads (coordinates scaled to the working unit, face normals as
  // stored), names the mesh after the file and, with weldVertices, welds it.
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
  static int FileType(const std::wstring& path, uint64_t readBlockSize);
  // Fill the (cleared) mesh; false when the file cannot be opened or is malformed.
  static bool ReadBinary(const std::wstring& path, Mesh& mesh, uint64_t readBlockSize, double scale);
  static bool ReadAscii(const std::wstring& path, Mesh& mesh, uint64_t readBlockSize, double scale);

  // The weld step shared with the GLB reader: merges vertices closer than
  // max(1.1920928955078125e-6, 0.1 * shortest non-degenerate edge) into the
  // lowest-indexed vertex that reaches them, compacts the vertex array and
  // removes the faces (and their normals) that collapse. Without any
  // non-degenerate edge the tolerance is the floor value alone.
  // removedFaces (when given) receives the old numbers of the removed faces,
  // ascending, so that callers can remap face lists of their own.
  static void WeldVertices(Mesh& mesh, bool weldByHash, std::vector<int32_t>* removedFaces = nullptr);
  // The parts of that weld for callers with arrays of their own: the
  // tolerance for the edges of `faces` (three corners each, indices into
  // `vertices`), and, for every point, the lowest-indexed representative
  // strictly within `tolerance` of it, or -1 where the point is one itself.
  static double WeldTolerance(const std::vector<_Vector3<double>>& vertices, const std::vector<int32_t>& faces);
  static std::vector<int64_t> WeldRepresentatives(const std::vector<_Vector3<double>>& points, double tolerance);
};

}  // namespace core
