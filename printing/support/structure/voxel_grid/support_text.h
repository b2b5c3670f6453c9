// Text records of support points and support path segments, for dumps and
// reloads of intermediate state. Doubles are written with 17 significant
// digits, so every value (DBL_MAX included) reads back exactly.
#pragma once

#include <iosfwd>

#include "printing/support/structure/support_elements.h"
#include "printing/support/structure/voxel_grid/support_path.h"

namespace printing {

// Two lines: the cell x y z; then is_supported, is_recoating_resisting_point,
// is_recoating_positive_direction, use_custom_direction, custom_direction
// (3 doubles), need_to_be_strengthed, is_critical_point,
// is_single_point_region, avoid_standing_on_self, custom_line_a,
// custom_line_b, type. The critical flag and the three region flags are not
// written and the reader leaves them as they were. A reader that fails leaves
// the point unchanged (failbit set).
std::ostream& operator<<(std::ostream& out, const SupportPoint& p);
std::istream& operator>>(std::istream& in, SupportPoint& p);

// One line of 35 values: start, end, linkA, linkB, width, sortKey, value2,
// the 13 flag bytes (0 or 1), index, tipDepth, reserved, lineMode, lineA,
// lineB, tipCell, newFlag, flagB. Other fields are left as they were by the
// reader, which leaves the record unchanged when it fails.
std::ostream& operator<<(std::ostream& out, const SupportSegmentRecord& r);
std::istream& operator>>(std::istream& in, SupportSegmentRecord& r);

}  // namespace printing
