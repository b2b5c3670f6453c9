// Collects the triangulations stored in an OpenCASCADE shape's faces into one
// draco_sl::Mesh.
#pragma once

#include <memory>

#include "libs/meshcodec/codec_types.h"

class TopoDS_Shape;

namespace draco_sl {

class OccShapeConvert {
 public:
  // Faces in the shape's face traversal order, each face's nodes as a block of
  // points (placed by the face's location) and its triangles as a block of faces,
  // wound by the face's orientation. Points are not shared between faces.
  // Status -7 "Empty model." when no face carries a triangulation.
  static StatusOr<std::unique_ptr<Mesh>> to_draco_mesh(const TopoDS_Shape &shape);
};

}  // namespace draco_sl
