// A scene object made of pre-rendered images over an axis-aligned box: the
// placement footprints build an outline from its images instead of a mesh.
#pragma once

#include <memory>
#include <vector>

#include "core/base/bounding_box.h"
#include "core/base/entity.h"
#include "core/image/image.h"

namespace core {

class ImageObject : public Entity {
 public:
  ImageObject() = default;
  ImageObject(const BoundingBox& box, std::vector<std::shared_ptr<Image>> images)
      : box(box), images(std::move(images)) {}

  int32_t GetType() const override { return kEntityImageObject; }
  // Shares the images with the copy (they are not changed through an ImageObject).
  ImageObject* Clone() const override { return new ImageObject(*this); }
  // The box becomes the bounds of its eight transformed corners; the images
  // stay as they are.
  void Transform(const _Matrix4<double>& m) override;

  // Box in mm: minimum and maximum corner.
  BoundingBox box;
  // Images covering the box seen from above; the list may be empty.
  std::vector<std::shared_ptr<Image>> images;
};

}  // namespace core
