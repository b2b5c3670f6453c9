// Support excluders: objects that answer, for one support anchor point,
// whether no support may stand there. The dental operations build them from
// meshes; the support filters apply lists of them. The support subsystem
// tests anchor points through IsExcludedAt with the anchor's position and its
// support point type.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/base/matrix4.h"
#include "core/base/vector.h"
#include "core/mesh/primitive_shapes.h"
#include "ldni/ldni.h"

namespace printing {

class IExcluderObject {
 public:
  virtual ~IExcluderObject() = default;
  // Whether a support point of `pointType` at the model-space position is excluded.
  virtual bool IsExcludedAt(const core::Vector3d& position, int pointType) const = 0;
  // 2: LDNI solid; 5: oriented boxes.
  virtual std::int32_t GetType() const = 0;
};

using ExcluderList = std::vector<std::shared_ptr<IExcluderObject>>;

// Excludes every point inside one of its boxes (bounds included).
class ObbSupExcluder : public IExcluderObject {
 public:
  ObbSupExcluder() = default;
  explicit ObbSupExcluder(std::vector<core::OrientedBox> boxes) : boxes(std::move(boxes)) {}
  bool IsExcludedAt(const core::Vector3d& position, int pointType) const override;
  std::int32_t GetType() const override { return 5; }

  std::vector<core::OrientedBox> boxes;
};

// Tests the grid cell of a point against an owned LDNI solid: a point inside
// the solid is excluded when excludeInside is set, a point outside (or off
// the grid) when it is clear. Points of an exempt type are never excluded.
class LdniSupExcluder : public IExcluderObject {
 public:
  // Takes the LDNI over. Without an exempt list, type 0 is exempt; a given
  // list (even an empty one) replaces that.
  LdniSupExcluder(std::unique_ptr<core::LDNI> ldni, const core::Vector3d& cellSize,
                  const std::vector<int>* exemptTypes, bool excludeInside, const core::Matrix4d& transform);
  bool IsExcludedAt(const core::Vector3d& position, int pointType) const override;
  std::int32_t GetType() const override { return 2; }
  // Within the grid bounds and inside a run.
  bool ContainsCell(int i, int j, int k) const;


 private:
  std::unique_ptr<core::LDNI> ldni_;
  double origin_[3];
  core::Vector3d cellSize_;
  int cellMin_[3] = {0, 0, 0};
  int cellMax_[3];
  bool excludeInside_;
  std::vector<int> exemptTypes_;
  core::Matrix4d transform_;
};

}  // namespace printing
