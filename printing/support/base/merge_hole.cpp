#include "printing/support/base/merge_hole.h"

#include <algorithm>
#include <cfloat>

#include "core/repair/ear_clip.h"

namespace printing {
namespace {

int32_t HintOrZero(const int32_t* hint, std::size_t count) {
  if (!hint || *hint < 1 || static_cast<std::size_t>(*hint) >= count) return 0;
  return *hint;
}

Polygon2D BridgeQuad(const Polygon2D& outer, const Polygon2D& hole, std::size_t m, std::size_t o) {
  const std::size_t v = m == 0 ? outer.size() - 1 : m - 1;
  const std::size_t w = o == 0 ? hole.size() - 1 : o - 1;
  return {outer[v], outer[m], hole[w], hole[o]};
}

struct Box {
  double x0 = DBL_MAX, y0 = DBL_MAX, x1 = -DBL_MAX, y1 = -DBL_MAX;
  void Add(const core::_Vector2<double>& p) {
    x0 = std::min(x0, p.x);
    y0 = std::min(y0, p.y);
    x1 = std::max(x1, p.x);
    y1 = std::max(y1, p.y);
  }
  bool Overlaps(const Box& b) const { return x0 <= b.x1 && b.x0 <= x1 && y0 <= b.y1 && b.y0 <= y1; }
};

// The clipper tests every ear of the quad against the outer polygon's edges and
// the obstacles' vertices and edges. Ears lie inside the quad's box, so only
// what overlaps that box can block one: those outer edges (as two-point
// outlines, which the clipper tests exactly like boundary edges) and those
// obstacles are handed over. This keeps chaining many holes linear per join.
bool JoinIsValid(const Polygon2D& outer, const Polygon2D& hole, const std::vector<Polygon2D>& obstacles,
                 std::size_t m, std::size_t o) {
  const Polygon2D quad = BridgeQuad(outer, hole, m, o);
  Box qb;
  for (const auto& p : quad) qb.Add(p);
  std::vector<Polygon2D> local;
  for (std::size_t i = 0, j = outer.size() - 1; i < outer.size(); j = i++) {
    Box eb;
    eb.Add(outer[j]);
    eb.Add(outer[i]);
    if (eb.Overlaps(qb)) local.push_back({outer[j], outer[i]});
  }
  for (const auto& poly : obstacles) {
    Box pb;
    for (const auto& p : poly) pb.Add(p);
    if (pb.Overlaps(qb)) local.push_back(poly);
  }
  return core::TriangulatePolygon2D(quad, nullptr, 0, nullptr, &local);
}

void MakeJoin(Polygon2D& outer, Polygon2D& hole, std::size_t m, std::size_t o) {
  const std::size_t n = outer.size(), d = hole.size();
  Polygon2D merged;
  merged.reserve(n + d);
  for (std::size_t i = 0; i < n; ++i) merged.push_back(outer[(m + i) % n]);
  for (std::size_t i = 0; i < d; ++i) merged.push_back(hole[(o + i) % d]);
  Polygon2D quad = BridgeQuad(outer, hole, m, o);
  outer.swap(merged);
  hole.swap(quad);
}

}  // namespace

bool MergeHoleIntoPolygon(Polygon2D& outer, Polygon2D& hole, const std::vector<Polygon2D>& obstacles,
                          const int32_t* outerHint, const int32_t* holeHint) {
  const std::size_t n = outer.size(), d = hole.size();
  if (n < 3 || d < 3) return false;
  const std::size_t m0 = static_cast<std::size_t>(HintOrZero(outerHint, n));
  if (outerHint && holeHint) {
    const std::size_t o = static_cast<std::size_t>(HintOrZero(holeHint, d));
    if (JoinIsValid(outer, hole, obstacles, m0, o)) {
      MakeJoin(outer, hole, m0, o);
      return true;
    }
  }
  for (std::size_t k = 0; k < n; ++k) {
    const std::size_t m = (m0 + k) % n;
    for (std::size_t o = 0; o < d; ++o)
      if (JoinIsValid(outer, hole, obstacles, m, o)) {
        MakeJoin(outer, hole, m, o);
        return true;
      }
  }
  return false;
}

}  // namespace printing
