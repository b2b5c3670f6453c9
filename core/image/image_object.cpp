/*
 * Refits an object's box after a transform, leaving an invalid box as it is.
 */
#include "core/image/image_object.h"

namespace core {

void ImageObject::Transform(const _Matrix4<double>& m) {
  if (!box.IsValid()) return;
  BoundingBox moved;
  for (int k = 0; k < 8; ++k) {
    // k = 5 takes max.x, min.y and max.z.
    const _Vector3<double> corner((k & 1) ? box.max.x : box.min.x, (k & 2) ? box.max.y : box.min.y,
                                  (k & 4) ? box.max.z : box.min.z);
    moved.Grow(TransformPoint(m, corner));
  }
  box = moved;
}

}  // namespace core
