/*
 * Decides whether a support point is excluded, either by testing it against a list of oriented
 * boxes or by looking up its grid cell in a voxel solid. The voxel path first lets exempt point
 * types through, then maps the position into the solid's space, turns it into cell indices and
 * asks ContainsCell. The state is set at construction and only read by the tests.
 */
#include "dental/support_excluder.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/base/logger.h"
#include "core/base/singleton.h"

namespace printing {

namespace {

// Truncation toward zero, saturated to the int range (a point far off the
// grid stays off it).
int CellIndex(double v) {
  // NaN fails to equal itself and becomes the lowest int, which ContainsCell rejects. The range
  // tests must come before the cast, because converting an out-of-range double to int is
  // undefined.
  if (!(v == v)) return std::numeric_limits<int>::min();
  if (v >= 2147483647.0) return std::numeric_limits<int>::max();
  if (v <= -2147483648.0) return std::numeric_limits<int>::min();
  return static_cast<int>(v);
}

}  // namespace

bool ObbSupExcluder::IsExcludedAt(const core::Vector3d& position, int) const {
  return std::any_of(boxes.begin(), boxes.end(), [&](const core::OrientedBox& b) { return b.Contains(position); });
}

LdniSupExcluder::LdniSupExcluder(std::unique_ptr<core::LDNI> ldni, const core::Vector3d& cellSize,
                                 const std::vector<int>* exemptTypes, bool excludeInside,
                                 const core::Matrix4d& transform)
    : ldni_(ldni ? std::move(ldni) : std::make_unique<core::LDNI>()),
      cellSize_(cellSize),
      excludeInside_(excludeInside),
      exemptTypes_(exemptTypes ? *exemptTypes : std::vector<int>{0}),
      transform_(transform) {
  std::copy(ldni_->origin, ldni_->origin + 3, origin_);
  // The bounds are inclusive: 50 cells give 0 to 49, and a size of 0 gives -1, which no index
  // passes.
  cellMax_[0] = ldni_->sizeX - 1;
  cellMax_[1] = ldni_->sizeY - 1;
  cellMax_[2] = ldni_->sizeZ - 1;
}

bool LdniSupExcluder::ContainsCell(int i, int j, int k) const {
  if (i < cellMin_[0] || j < cellMin_[1] || k < cellMin_[2] || i > cellMax_[0] || j > cellMax_[1] || k > cellMax_[2]) {
    return false;
  }
  // FindElement is reached only when the column table covers the whole x-y grid.
  if (ldni_->elements.size() < static_cast<std::size_t>(ldni_->sizeX) * static_cast<std::size_t>(ldni_->sizeY)) {
    return false;
  }
  return ldni_->FindElement(i, j, k) != nullptr;
}

bool LdniSupExcluder::IsExcludedAt(const core::Vector3d& position, int pointType) const {
  if (std::find(exemptTypes_.begin(), exemptTypes_.end(), pointType) != exemptTypes_.end()) return false;
  const core::Vector3d p = core::TransformPoint(transform_, position);
  // With origin 0 and a cell of 0.2, x = 1.5 gives 7.5 and so cell 7.
  const int i = CellIndex((p.x - origin_[0]) / cellSize_.x);
  const int j = CellIndex((p.y - origin_[1]) / cellSize_.y);
  const int k = CellIndex((p.z - origin_[2]) / cellSize_.z);
  core::Logger& log = core::Singleton<core::Logger>::Instance();
  log.Logf("p = (%d,%d,%d)", i, j, k);
  if (ContainsCell(i, j, k)) {
    log.Logf("In LDNI: %d", excludeInside_ ? 1 : 0);
    return excludeInside_;
  }
  log.Logf("Out LDNI: %d", excludeInside_ ? 0 : 1);
  return !excludeInside_;
}

}  // namespace printing
