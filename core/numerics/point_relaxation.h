// Even spreading of 2D points over their bounding rectangle.
#pragma once

#include <vector>

#include "core/base/vector.h"

namespace core {

// Every point repels its neighbours with a Gaussian kernel whose width follows
// from the mean area per point (0.31 times the side of the mean square); the
// total energy is minimised by a limited-memory quasi-Newton descent with the
// points clamped into the input's bounding rectangle. Neighbours come from an
// approximate nearest-neighbour index rebuilt after every move. The descent
// stops when the energy has fallen to a seventh of the input's, after 200
// accepted passes or when the step falls below 1e-6; the points receive the
// lowest-energy positions reached. One progress line per pass goes to the core
// log. Fewer than two points, or a rectangle without area,
// leave the points unchanged.
void RelaxPoints2D(std::vector<_Vector2<double>>& points);

}  // namespace core
