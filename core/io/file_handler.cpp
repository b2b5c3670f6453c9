/*
 * Turns an entity known only by its base class into a call of the concrete handler's own Write,
 * the static type of each cast selecting the overload.
 */
#include "core/io/file_handler.h"

#include "core/base/entity.h"
#include "core/mesh/mesh.h"
#include "core/mesh/mesh_instance.h"

namespace core {

bool IFileHandler::WriteEntity(const std::wstring& path, const Entity& entity, const FileOptions& options,
                               const std::vector<int>* faces) {
  switch (entity.GetType()) {
    case kEntityMesh:
      return Write(path, dynamic_cast<const Mesh&>(entity), options, faces);
    case kEntityMeshInstance:
      return Write(path, dynamic_cast<const MeshInstance&>(entity), options, faces);
    default:
      return false;
  }
}

}  // namespace core
