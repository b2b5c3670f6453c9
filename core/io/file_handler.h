#pragma once
// Interface of the core mesh file handlers. There is no registry: a caller
// constructs the handler that fits the file (GLBFileHandler for ".glb"/".slm",
// STLFileHandler for STL) and calls it through this interface. Paths are wide
// strings; failures are reported by the result and one core log line.

#include <string>
#include <vector>

#include "core/io/file_options.h"

namespace core {

class Entity;
class Mesh;
class MeshInstance;

class IFileHandler {
 public:
  virtual ~IFileHandler() = default;

  virtual bool Read(const std::wstring& path, Mesh& mesh, const FileOptions& options = FileOptions()) = 0;
  // faces: when given and not empty, only these faces in this order; otherwise
  // every face in mesh order.
  virtual bool Write(const std::wstring& path, const Mesh& mesh, const FileOptions& options = FileOptions(),
                     const std::vector<int>* faces = nullptr) = 0;
  virtual bool Write(const std::wstring& path, const MeshInstance& instance,
                     const FileOptions& options = FileOptions(), const std::vector<int>* faces = nullptr) = 0;
  // Type 1 (mesh) and 2 (mesh instance) go to the matching Write; any other
  // type returns false without touching the file system. Throws std::bad_cast
  // when the entity's class does not match its reported type.
  virtual bool WriteEntity(const std::wstring& path, const Entity& entity,
                           const FileOptions& options = FileOptions(), const std::vector<int>* faces = nullptr);
};

}  // namespace core
