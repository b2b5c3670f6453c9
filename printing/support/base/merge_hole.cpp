#include "printing/support/base/merge_hole.h"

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

bool JoinIsValid(const Polygon2D& outer, const Polygon2D& hole, const std::vector<Polygon2D>& obstacles,
                 std::size_t m, std::size_t o) {
  const Polygon2D quad = BridgeQuad(outer, hole, m, o);
  return core::TriangulatePolygon2D(quad, &outer, 0, nullptr, &obstacles);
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
