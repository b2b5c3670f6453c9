// What the previews read of a voxel scene object (entity type 5). The voxel
// objects live above the renderer and implement this, so the renderer draws
// them without knowing their class.
#pragma once

#include <vector>

#include "core/base/bounding_box.h"
#include "core/base/matrix4.h"
#include "core/base/vector.h"

namespace core {

class Mesh;

class VoxelPreview {
 public:
  virtual ~VoxelPreview() = default;

  // The bound mesh (not owned), drawn under the object matrix; null when the
  // object stands for its solid by its LDNI alone.
  virtual Mesh* GetMesh() const = 0;
  virtual const _Matrix4<double>& GetObjectMatrix() const = 0;
  virtual BoundingBox GetBoundingBox() const = 0;
  virtual const _Vector3<double>& GetVoxelSize() const = 0;
  // Whether the object holds an LDNI whose runs can be drawn.
  virtual bool HasRunBoxes() const = 0;
  // One box per solid run of the LDNI, appended as (x, y, z, height) in world
  // units: pixel columns outer, rows inner, runs in list order.
  virtual void AppendRunBoxes(std::vector<float>& instances) const = 0;
};

}  // namespace core
