// Base of every scene object: meshes, placed meshes, polylines, image and voxel
// objects. Code that receives entities switches on GetType() or downcasts.
#pragma once

#include <cstdint>
#include <string>

#include "core/base/matrix4.h"

namespace core {

enum EntityType : int32_t {
  kEntityMesh = 1,
  kEntityMeshInstance = 2,  // core::MeshInstance and core::MeshInstanceWeak
  kEntityImageObject = 3,
  kEntityPolyline = 4,
  kEntityVoxelObject = 5,
};

class Entity {
 public:
  Entity() = default;
  Entity(const Entity&) = default;
  Entity& operator=(const Entity&) = default;
  Entity(Entity&&) noexcept = default;
  Entity& operator=(Entity&&) noexcept = default;
  virtual ~Entity() = default;

  virtual int32_t GetType() const = 0;
  // A new entity owned by the caller.
  virtual Entity* Clone() const = 0;
  // Changes the entity in place.
  virtual void Transform(const _Matrix4<double>& m) = 0;

  // No core operation assigns the name; the mesh readers do.
  const std::wstring& GetName() const { return name; }
  void SetName(const std::wstring& n) { name = n; }

  std::wstring name;
};

}  // namespace core
