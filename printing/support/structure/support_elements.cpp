/*
 * Decides when support elements are critical and converts anchors between grid cells and
 * positions. Both UpdateCritical overrides clear the flag first and can set it only for a positive
 * value, by layer distance for a point and by axis angle for a bridge. The AnchorPoint conversions
 * write through the shared element, so copies of an anchor see the new cell but keep their own
 * position.
 */
#include "printing/support/structure/support_elements.h"

#include <cmath>

namespace printing {

void SupportPoint::UpdateCritical(const core::_Vector3<double>&, int32_t layerMargin, const GridCell& cell,
                                  double value) {
  critical = false;
  // 64-bit difference: layers near the int32 limits cannot overflow.
  if (value > 0.0 && int64_t(point.z) - int64_t(cell.z) > layerMargin) critical = true;
}

bool SupportPoint::IsOrdinary() const {
  if (is_recoating_resisting_point || use_custom_direction) return false;
  // Either flag alone leaves the point ordinary; both together do not.
  return !(is_critical_point && need_to_be_strengthed);
}

bool SupportPoint::operator==(const SupportPoint& o) const {
  // The tolerance is absolute, and a NaN makes a point unequal even to itself.
  auto near = [](double a, double b) { return std::fabs(a - b) < 1e-6; };
  return point.x == o.point.x && point.y == o.point.y && point.z == o.point.z && is_supported == o.is_supported &&
         is_recoating_resisting_point == o.is_recoating_resisting_point &&
         is_recoating_positive_direction == o.is_recoating_positive_direction &&
         use_custom_direction == o.use_custom_direction && near(custom_direction.x, o.custom_direction.x) &&
         near(custom_direction.y, o.custom_direction.y) && near(custom_direction.z, o.custom_direction.z) &&
         need_to_be_strengthed == o.need_to_be_strengthed && is_critical_point == o.is_critical_point &&
         is_single_point_region == o.is_single_point_region && avoid_standing_on_self == o.avoid_standing_on_self &&
         near(custom_line_a, o.custom_line_a) && near(custom_line_b, o.custom_line_b) && type == o.type;
}

void Bridge::UpdateCritical(const core::_Vector3<double>& direction, int32_t, const GridCell&, double value) {
  critical = false;
  // The negated test also rejects NaN.
  if (!(value > 0.0)) return;
  const core::_Vector3<double> d(double(end_a.x) - end_b.x, double(end_a.y) - end_b.y, double(end_a.z) - end_b.z);
  const double L = d.Length();
  if (L < 2.220446049250313e-16) return;
  // Only the axis is normalized, so direction must have unit length. Along z, ends differing by
  // (3, 0, 4) give 0.8, not critical; (2, 0, 1) gives about 0.45, critical.
  const double c = std::fabs((d / L).Dot(direction));
  if (c < 0.5) critical = true;
}

void AnchorPoint::SetFromGridCell(const SupportPoint& source, const core::_Vector3<double>& cellSize, double originX,
                                  double originY, int32_t layerOffset) {
  position.x = originX + double(source.point.x) * cellSize.x;
  position.y = originY + double(source.point.y) * cellSize.y;
  position.z = (double(source.point.z) + double(layerOffset)) * cellSize.z;
  // The anchor keeps its own element; every data field is copied.
  *support_point = source;
}

void AnchorPoint::SetFromWorld(const core::_Matrix4<double>& matrix, const core::_Vector3<double>& cellSize,
                               const core::_Vector3<double>& origin) {
  // The result replaces the position, so a second call transforms it again.
  position = core::TransformPoint(matrix, position);
  auto cellOf = [](double v) {
    // Out-of-range or NaN cells become 0 instead of undefined conversions.
    return std::isfinite(v) && v > -2147483648.0 && v < 2147483647.0 ? static_cast<int32_t>(v) : 0;
  };
  support_point->point.x = cellOf(std::floor((position.x - origin.x) / cellSize.x + 0.5));
  support_point->point.y = cellOf(std::floor((position.y - origin.y) / cellSize.y + 0.5));
  // With origin z 0 and cell height 0.1, z = 0.5 rounds to 5 and gives layer 4.
  support_point->point.z = cellOf(std::floor((position.z - origin.z) / cellSize.z + 0.5) - 1.0);
}

}  // namespace printing
