// Exact side test with a symbolic tie rule, shared by the crossing counts of
// the winding grid and the hollow wall's inside marking.
#pragma once

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>

namespace model_ops {

// Side of the (y, z) point q against the directed line a -> b, exact; on the
// line it is decided as for q moved by (eps, eps^2), so that a line through an
// edge or a corner is counted by exactly one of the faces that share it.
inline int PerturbedSide(const CGAL::Epick::Point_2& a, const CGAL::Epick::Point_2& b,
                         const CGAL::Epick::Point_2& q) {
  const CGAL::Orientation o = CGAL::orientation(a, b, q);
  if (o != CGAL::COLLINEAR) return o == CGAL::LEFT_TURN ? 1 : -1;
  if (b.y() != a.y()) return b.y() < a.y() ? 1 : -1;
  if (b.x() != a.x()) return b.x() > a.x() ? 1 : -1;
  return 0;
}

}  // namespace model_ops
