// Orthographic silhouette of a mesh seen along z, rendered on the CPU into a
// one-channel mask (255 covered, 0 not). Row 0 is the lowest camera y, as
// OpenGL reads pixels back.
#pragma once

#include <cfloat>
#include <vector>

#include "core/base/bounding_box.h"
#include "core/base/matrix4.h"
#include "core/base/vector.h"
#include "core/image/image.h"
#include "core/mesh/mesh.h"

namespace core {

class CpuProjectImage {
 public:
  struct Opt {
    _Vector3<double> cellSize{1.0, 1.0, 1.0};  // pixel size in x and y, layer size in z
    double lowerZ = -DBL_MAX;                  // lowest world z that may contribute
    double higherZ = DBL_MAX;                  // highest world z that may contribute
    bool clippedBelow = false;                 // output: the working box reaches below lowerZ
    bool clippedAbove = false;                 // output: the working box reaches above higherZ
    bool snapToGrid = false;                   // image on the global cell lattice
    bool useBounds = false;                    // the caller's box is the working box
  };

  // Working box: the caller's box (useBounds) or the mesh box under the
  // transform, intersected in x and y with `box` when given. An empty working
  // box (logged "bound empty") leaves `image` empty (0 x 0, one channel) and
  // returns false, so no stale pixels survive. Non-positive or non-finite cell
  // sizes are refused the same way. `faces` selects mesh faces (null = all).
  static bool Do(Image& image, Opt& options, Mesh& mesh, const _Matrix4<double>& transform,
                 const BoundingBox* box, const std::vector<int>* faces);
};

}  // namespace core
