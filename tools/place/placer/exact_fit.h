// Exact fits by outline. The grid search of the platforms is conservative: a
// footprint's cells hold its part's whole top view and the spacing around it,
// rounded out to whole cells, so a part that fits with less than a cell to
// spare can be turned away. The search here works on each part's convex
// outline seen from above (the hull of its vertices; exact for convex parts and
// never smaller than the part) in millimetres: an outline must lie inside the
// usable rectangle of the platform and keep at least the part spacing from
// every placed outline.
#pragma once

#include <cstddef>
#include <vector>

#include "core/base/vector.h"

namespace printing {

// A convex polygon, counter-clockwise, without repeated vertices; one or two
// points for a degenerate outline (a point, a segment).
using ConvexOutline = std::vector<core::Vector2d>;

// Indices of the convex hull of `points` (core_io::ConvexHull2D's corners),
// counter-clockwise from the leftmost (then lowest) point; collinear points are
// dropped; one or two indices for points that span no area.
std::vector<size_t> ConvexHullIndices(const std::vector<core::Vector2d>& points);

// Convex pieces whose union holds the top view of a triangle soup (three
// corners per triangle, mm), and is held by the corners' hull: the top view is
// cut into trapezoids between the heights of its corners, and trapezoids
// stacked on the same span join while their hull stays within a small area of
// them. One piece, the hull, when the top view has more corners than the cut
// handles quickly or no area.
std::vector<ConvexOutline> ConvexPiecesOfTopView(const std::vector<core::Vector2d>& corners);

// Distance between two convex outlines; 0 when they meet.
double OutlineDistance(const ConvexOutline& a, const ConvexOutline& b);

// An outline where it stands on the platform, with its box.
struct PlacedOutline {
  ConvexOutline outline;
  double lo[2] = {0, 0};
  double hi[2] = {0, 0};
};
PlacedOutline PlaceOutline(const ConvexOutline& outline, double dx, double dy);

struct ExactFit {
  size_t candidate = 0;
  double x = 0;  // translation of the candidate's outline, mm
  double y = 0;
};

// A part seen from above: convex pieces that together hold its top view.
using PieceOutlines = std::vector<ConvexOutline>;

// Searches a translation for one of the candidates (each a set of pieces with
// their common box minimum at the origin; null or empty ones are skipped) that
// keeps every piece inside `rect` (x0, y0, x1, y1) and at least `spacing` from
// every placed outline.
// Columns are tried at `step` across the rectangle and where the outline
// touches a placed one sideways; in each the outline slides from the low y
// edge up to the first free position; the spacing is taken as a fine polygon
// around the disc, so a slide may stop up to 0.12 % of the spacing higher than
// the disc would. Of the free positions the one whose box
// together with the placed boxes has the smallest area wins, then the lower,
// then the one further left, then the earlier candidate. Every position taken
// is verified with the exact distance. Same input, same answer.
bool FindExactFit(const std::vector<const PieceOutlines*>& candidates, const double rect[4],
                  const std::vector<PlacedOutline>& placed, double spacing, double step, ExactFit* out);

}  // namespace printing
