// Thinning of trunk and candidate lists by spacing, height and length.
//
// Two positions are close under a threshold t when t > d (strict; a NaN
// distance is never close). Removals keep the order of the remaining entries.
#include <algorithm>
#include <numeric>

#include "printing/support/points/support_area.h"
#include "printing/support/points/support_internal.h"

namespace printing {

namespace {

// Thins the support lists of a SupportArea so that nearby entries give way to one another,
// measured by 3-D distance between points or top points. The pairwise templates erase while they
// scan, so an erased entry knocks out nothing further; the greedy and candidate passes mark first
// and compact once through detail::RemoveFlagged, which needs one mark per entry. The methods edit
// supportPoints, lowestPointTrunks and the two kinds of multi-point trunks in place, so the order
// of calls affects what survives. Type decides first who yields, then height or list position.
double Dist(const Point3& a, const Point3& b) { return (a - b).Length(); }
bool Close(double threshold, const Point3& a, const Point3& b) { return threshold > Dist(a, b); }

template <typename T>
void EraseAt(std::vector<T>& v, std::size_t i) {
  // An index past the end is ignored, so a per-point list that is shorter than `points` loses
  // nothing here.
  if (i < v.size()) v.erase(v.begin() + static_cast<std::ptrdiff_t>(i));
}

// Removes point i of a trunk with the entries at the same index of its other
// per-point lists (absent entries are simply not there yet).
void RemoveTrunkPoint(SupportArea::HangingEdgeSupportTrunk& t, std::size_t i) {
  EraseAt(t.points, i);
  EraseAt(t.feet, i);
  EraseAt(t.directions, i);
}
void RemoveTrunkPoint(SupportArea::SuspendedSurfaceSupportTrunk& t, std::size_t i) {
  // The cast selects the overload for the shared lists; without it the call would resolve to this
  // same function and recurse without end.
  RemoveTrunkPoint(static_cast<SupportArea::HangingEdgeSupportTrunk&>(t), i);
  EraseAt(t.pointFlags, i);
}

template <typename Trunk>
void RemoveMarkedPoints(Trunk& t, const std::vector<bool>& marks) {
  // Runs from the last mark down because an erase shifts only later indices: with marks at 1 and
  // 3, erasing 3 first leaves 1 in place. The `i-- > 0` form also copes with an empty mark list
  // without wrapping.
  for (std::size_t i = marks.size(); i-- > 0;)
    if (marks[i]) RemoveTrunkPoint(t, i);
}

// Scans points l of `a` against points m of `b`; on a close pair `removeA(l, m)`
// decides: true removes l (and restarts the scan of b for the point that moved
// into l's place), false removes m.
template <typename TA, typename TB, typename Decide>
void PrunePointsAgainstPoints(TA& a, TB& b, double s, Decide removeA) {
  std::size_t l = 0;
  while (l < a.points.size()) {
    bool removedL = false;
    std::size_t m = 0;
    while (m < b.points.size()) {
      if (Close(s, a.points[l], b.points[m])) {
        if (removeA(a.points[l], b.points[m])) {
          // After the erase l names the next point, which has to meet b from its first entry,
          // hence the break. Points of b already removed by the old l stay removed.
          RemoveTrunkPoint(a, l);
          removedL = true;
          break;
        }
        RemoveTrunkPoint(b, m);
        // No ++m here: the erase moved the next point into slot m, and it still has to be compared
        // with l.
        continue;
      }
      ++m;
    }
    if (!removedL) ++l;
  }
}

// Points of `a` against lowest-point trunks: `removeA` true removes the point,
// false removes the trunk.
template <typename TA, typename Decide>
void PrunePointsAgainstTrunks(TA& a, std::vector<SupportArea::SupportTrunk>& trunks, double s,
                              Decide removeA) {
  std::size_t l = 0;
  while (l < a.points.size()) {
    bool removedL = false;
    std::size_t k = 0;
    while (k < trunks.size()) {
      if (Close(s, a.points[l], trunks[k].topPoint)) {
        if (removeA(a.points[l], trunks[k].topPoint)) {
          RemoveTrunkPoint(a, l);
          removedL = true;
          break;
        }
        // The loser is the whole trunk, not one point of it. The next trunk moves into slot k, so
        // k stays.
        trunks.erase(trunks.begin() + static_cast<std::ptrdiff_t>(k));
        continue;
      }
      ++k;
    }
    if (!removedL) ++l;
  }
}

// Greedy thinning by position: every later entry close to a kept earlier one goes.
template <typename T, typename Pos>
void GreedyThin(std::vector<T>& list, double t, Pos pos) {
  std::vector<bool> marks(list.size(), false);
  // Written as i + 1 < size because size() - 1 would wrap on an empty list.
  for (std::size_t i = 0; i + 1 < list.size(); ++i) {
    // A marked entry removes no others. With t = 1 and positions 0, 0.8 and 1.6 on a line, 0 marks
    // 0.8, and 1.6 stays since only 0.8 was close to it.
    if (marks[i]) continue;
    for (std::size_t v = i + 1; v < list.size(); ++v)
      if (!marks[v] && Close(t, pos(list[i]), pos(list[v]))) marks[v] = true;
  }
  detail::RemoveFlagged(list, marks);
}

// With keep4 false, type 4 belongs neither here nor to the enhancement types: FilterAllVertices
// then drops such candidates, while ThinCandidatesAroundMain thins them with the rest.
bool IsMainType(int type, bool keep4) { return type == 0 || type == 1 || type == 2 || (keep4 && type == 4); }
bool IsEnhancementType(int type) { return type == 3 || type == 6 || type == 7; }

}  // namespace

// Each stage works on what the earlier ones left, so reordering them changes the result. The lower
// entry wins and a tie removes the one on the first-named side, except that type 5 points yield to
// other kinds at any height. Suspended-surface and hanging-edge trunks lose points but stay listed
// even with none left; lowest-point trunks are erased whole.
void SupportArea::FilterLowestPoints() {
  const double s = minimumLowestPointSpacing;
  auto& sus = suspendedSurfaceTrunks;
  auto& hang = hangingEdgeTrunks;
  auto& low = lowestPointTrunks;

  // 1. Suspended-surface trunks against each other.
  for (std::size_t i = 0; i < sus.size(); ++i) {
    for (std::size_t j = i + 1; j < sus.size(); ++j) {
      auto& ti = sus[i];
      auto& tj = sus[j];
      // Removal waits until the pair is fully scanned, so k and l keep indexing the original
      // points. The next pair sees the shortened lists.
      std::vector<bool> mi(ti.points.size(), false), mj(tj.points.size(), false);
      const bool i5 = ti.type == 5, j5 = tj.type == 5;
      for (std::size_t k = 0; k < ti.points.size(); ++k) {
        if (mi[k]) continue;
        // Once k is marked the scan over j still goes on with k.
        for (std::size_t l = 0; l < tj.points.size(); ++l) {
          if (mj[l] || !Close(s, ti.points[k], tj.points[l])) continue;
          // When exactly one trunk is type 5, its point goes even if it is the lower: type 5 at z
          // 1 against another type at z 4 loses the point at 1.
          if (i5 != j5) {
            if (i5) mi[k] = true;
            else mj[l] = true;
          } else if (tj.points[l].z > ti.points[k].z) {
            // Only a strictly higher point of tj goes; equal heights fall to the else branch and
            // cost ti its point.
            mj[l] = true;
          } else {
            mi[k] = true;
          }
        }
      }
      RemoveMarkedPoints(ti, mi);
      RemoveMarkedPoints(tj, mj);
    }
  }
  // 2. Within each suspended-surface trunk.
  for (auto& t : sus) {
    std::size_t f = 0;
    while (f < t.points.size()) {
      std::size_t j = f + 1;
      bool restart = false;
      while (j < t.points.size()) {
        if (Close(s, t.points[f], t.points[j])) {
          // Heights 4, 2, 3 all within s: 4 is removed by 2, then 2 sits in slot f and removes 3,
          // leaving only 2.
          if (t.points[f].z >= t.points[j].z) {
            RemoveTrunkPoint(t, f);
            restart = true;
            break;
          }
          RemoveTrunkPoint(t, j);
          continue;
        }
        ++j;
      }
      if (!restart) ++f;
    }
  }
  if (!hang.empty()) {
    // 3. Hanging-edge trunks against each other.
    for (std::size_t i = 0; i < hang.size(); ++i)
      for (std::size_t k = i + 1; k < hang.size(); ++k)
        PrunePointsAgainstPoints(hang[i], hang[k], s,
                                 [](const Point3& l, const Point3& m) { return l.z >= m.z; });
    // 4. Suspended-surface points against hanging-edge points.
    for (auto& tj : sus) {
      // j5 settles the decision before heights are compared, so a type 5 trunk never removes a
      // hanging-edge point.
      const bool j5 = tj.type == 5;
      for (auto& tk : hang)
        PrunePointsAgainstPoints(tj, tk, s,
                                 [j5](const Point3& l, const Point3& m) { return j5 || l.z >= m.z; });
    }
  }
  // 5. Lowest-point trunks against each other.
  {
    std::size_t n = 0;
    while (n < low.size()) {
      std::size_t i = n + 1;
      bool restart = false;
      while (i < low.size()) {
        if (Close(s, low[n].topPoint, low[i].topPoint)) {
          // Trunk n survives only if it is strictly lower than trunk i. When n goes, its successor
          // takes the slot and starts a new scan from n + 1.
          if (low[n].topPoint.z >= low[i].topPoint.z) {
            low.erase(low.begin() + static_cast<std::ptrdiff_t>(n));
            restart = true;
            break;
          }
          low.erase(low.begin() + static_cast<std::ptrdiff_t>(i));
          continue;
        }
        ++i;
      }
      if (!restart) ++n;
    }
  }
  // 6. Suspended-surface points against lowest-point trunks.
  for (auto& tj : sus) {
    const bool j5 = tj.type == 5;
    PrunePointsAgainstTrunks(tj, low, s, [j5](const Point3& l, const Point3& k) { return j5 || l.z >= k.z; });
  }
  // 7. Hanging-edge points against lowest-point trunks.
  if (!hang.empty())
    for (auto& t : hang)
      PrunePointsAgainstTrunks(t, low, s, [](const Point3& p, const Point3& k) { return p.z >= k.z; });
}

// Length is the straight distance from top to foot, slant included. A candidate of exactly
// minSupportLength stays.
void SupportArea::FilterSmallVertices() {
  std::vector<bool> marks(supportPoints.size(), false);
  for (std::size_t i = 0; i < supportPoints.size(); ++i)
    if (Dist(supportPoints[i].topPoint, supportPoints[i].footPoint) < minSupportLength) marks[i] = true;
  detail::RemoveFlagged(supportPoints, marks);
}

// Priority runs from M over E to S: M is never thinned, E yields to M, and S yields to both. A
// candidate whose type fits none of the three lists is not copied and so leaves supportPoints. The
// result is regrouped in that priority order.
void SupportArea::FilterAllVertices() {
  const double e = enhancedAreaFilterSpacing;
  const double q = lowestPointEnhancementSpacing;
  const double w = internalSupportSpacing;
  const double r = internalFilterRatio;
  std::vector<SupportCandidate> M, E, S;
  for (const SupportCandidate& c : supportPoints) {
    if (IsMainType(c.type, bFilterType4Points)) M.push_back(c);
    else if (IsEnhancementType(c.type)) E.push_back(c);
    else if (c.type == 5) S.push_back(c);
  }
  SpacingFilterCandidates(M, S, 0, e);
  SpacingFilterCandidates(M, E, 0, 0.8 * q);
  // The callee multiplies the ratio by the same spacing e, so the division cancels out and the
  // distance is 0.8 * q. With e = 2 and q = 5 the ratio is 2 and the distance 4.
  SpacingFilterCandidatesByType(E, 1, 0.8 * q / e);
  SpacingFilterCandidatesByType(S, 0, r * w / e);
  // With removeLater 0 a close pair whose later entry is lower survives the first pass. Heights 5
  // then 3 both stay; reversed, 3 comes first and removes 5. The second reverse restores the
  // order.
  std::reverse(S.begin(), S.end());
  SpacingFilterCandidatesByType(S, 0, r * w / e);
  std::reverse(S.begin(), S.end());
  SpacingFilterCandidates(E, S, 0, e);
  supportPoints.clear();
  supportPoints.insert(supportPoints.end(), M.begin(), M.end());
  supportPoints.insert(supportPoints.end(), E.begin(), E.end());
  supportPoints.insert(supportPoints.end(), S.begin(), S.end());
}

// Only `target` shrinks. A nonzero flagCheck spares entries whose keep flag is set; with 0 they
// are removed like the others.
void SupportArea::SpacingFilterCandidates(const std::vector<SupportCandidate>& reference,
                                          std::vector<SupportCandidate>& target, int flagCheck,
                                          double threshold) const {
  if (reference.empty()) return;
  std::vector<bool> marks(target.size(), false);
  for (const SupportCandidate& a : reference)
    for (std::size_t b = 0; b < target.size(); ++b)
      if (!marks[b] && Dist(a.topPoint, target[b].topPoint) < threshold && (!flagCheck || !target[b].keep))
        marks[b] = true;
  detail::RemoveFlagged(target, marks);
}

// A set keep flag beats a clear one whichever comes first. With equal flags the later entry goes
// if removeLater is set or if it is at least as high as the earlier one; otherwise both stay.
void SupportArea::SpacingFilterCandidatesByType(std::vector<SupportCandidate>& list, int removeLater,
                                                double ratio) const {
  const double t = enhancedAreaFilterSpacing * ratio;
  std::vector<bool> marks(list.size(), false);
  for (std::size_t u = 0; u + 1 < list.size(); ++u) {
    if (marks[u]) continue;
    // A u marked by a flagged later candidate keeps scanning the rest.
    for (std::size_t v = u + 1; v < list.size(); ++v) {
      if (marks[v] || !(Dist(list[u].topPoint, list[v].topPoint) < t)) continue;
      const bool fu = list[u].keep, fv = list[v].keep;
      if (fu && !fv) marks[v] = true;
      else if (!fu && fv) marks[u] = true;
      else if (removeLater || list[v].topPoint.z >= list[u].topPoint.z) marks[v] = true;
    }
  }
  detail::RemoveFlagged(list, marks);
}

void SupportArea::ThinPointsBySpacing(PointList& points, double ratio) const {
  ThinPointsByDistance(points, enhancedAreaFilterSpacing * ratio);
}

void SupportArea::ThinPointsByDistance(PointList& points, double distance) {
  GreedyThin(points, distance, [](const Point3& p) -> const Point3& { return p; });
}

// `hits` and `faces` are paired by index and rewritten: cut to the shorter length, then ordered by
// distance from p. Equal distances count as repeats even when the faces differ, as for one point
// reported on two adjoining faces, and of two such entries the first in input order stays.
void SupportArea::DistancesToPoints(const Point3& p, PointList& hits, IndexList& faces,
                                    std::vector<double>& distances) {
  distances.clear();
  const std::size_t n = std::min(hits.size(), faces.size());
  hits.resize(n);
  faces.resize(n);
  for (const Point3& h : hits) distances.push_back(Dist(p, h));
  // A stable sort orders exactly as the pairwise swaps of equal-keeping bubble
  // sort would, in O(n log n).
  std::vector<std::size_t> order(n);
  // Sorting positions instead of values lets one permutation reorder all three lists alike.
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return distances[a] < distances[b]; });
  std::vector<double> d2;
  PointList h2;
  IndexList f2;
  for (std::size_t k : order) {
    // Reduction: an entry equal to the one just before it in the sorted order
    // goes, unless that one was itself removed (a run of three keeps two).
    d2.push_back(distances[k]);
    h2.push_back(hits[k]);
    f2.push_back(faces[k]);
  }
  std::vector<bool> marks(n, false);
  for (std::size_t i = 0; i + 1 < n; ++i)
    if (d2[i] == d2[i + 1] && !marks[i]) marks[i + 1] = true;
  detail::RemoveFlagged(d2, marks);
  detail::RemoveFlagged(h2, marks);
  detail::RemoveFlagged(f2, marks);
  distances.swap(d2);
  hits.swap(h2);
  faces.swap(f2);
}

// Types 3, 6 and 7 compete only among themselves. All other candidates pass unthinned, but are put
// in front in reversed order, so each call flips them.
void SupportArea::ThinEnhancementCandidates() {
  std::vector<SupportCandidate> aside, rest;
  for (const SupportCandidate& c : supportPoints) (IsEnhancementType(c.type) ? rest : aside).push_back(c);
  GreedyThin(rest, enhancedAreaFilterSpacing, [](const SupportCandidate& c) { return c.topPoint; });
  supportPoints.assign(aside.rbegin(), aside.rend());
  supportPoints.insert(supportPoints.end(), rest.begin(), rest.end());
}

void SupportArea::ThinCandidatesAroundMain() {
  std::vector<SupportCandidate> aside, rest;
  for (const SupportCandidate& c : supportPoints)
    (IsMainType(c.type, bFilterType4Points) ? aside : rest).push_back(c);
  // Clearing around the main candidates comes first, so an entry that is too near one of them
  // cannot knock out its neighbours in the greedy pass.
  SpacingFilterCandidates(aside, rest, 0, enhancedAreaFilterSpacing);
  GreedyThin(rest, enhancedAreaFilterSpacing, [](const SupportCandidate& c) { return c.topPoint; });
  supportPoints.assign(aside.rbegin(), aside.rend());
  supportPoints.insert(supportPoints.end(), rest.begin(), rest.end());
}

// Trunks of the given type are thinned among themselves and then yield to the other set-aside
// types in `b`, which are left untouched. Types -1, 3, 5, 6 and 7 always go to `rest`, so passing
// one of these only reorders the list. The new order is b reversed, a reversed, then rest.
void SupportArea::ThinTrunksOfType(int type) {
  std::vector<SupportTrunk> a, b, rest;
  for (SupportTrunk& t : lowestPointTrunks) {
    const bool aside = t.type == 0 || t.type == 1 || t.type == 2 || t.type == 4 || t.type < -1 || t.type > 7;
    if (!aside) rest.push_back(std::move(t));
    else if (t.type == type) a.push_back(std::move(t));
    else b.push_back(std::move(t));
  }
  auto top = [](const SupportTrunk& t) { return t.topPoint; };
  GreedyThin(a, enhancedAreaFilterSpacing, top);
  std::vector<bool> marks(a.size(), false);
  for (std::size_t i = 0; i < a.size(); ++i)
    for (const SupportTrunk& tb : b)
      if (Close(enhancedAreaFilterSpacing, a[i].topPoint, tb.topPoint)) marks[i] = true;
  detail::RemoveFlagged(a, marks);
  // The trunks were moved out above, so the old elements are hollow and must be cleared before the
  // refill.
  lowestPointTrunks.clear();
  for (auto it = b.rbegin(); it != b.rend(); ++it) lowestPointTrunks.push_back(std::move(*it));
  for (auto it = a.rbegin(); it != a.rend(); ++it) lowestPointTrunks.push_back(std::move(*it));
  for (auto& t : rest) lowestPointTrunks.push_back(std::move(t));
}

// Type 1 yields to type 2. Each type is thinned on its own first, so only type 2 trunks that
// survived can remove a type 1 trunk.
void SupportArea::ThinEdgeAndFaceTrunks() {
  std::vector<SupportTrunk> a, b, rest;
  for (SupportTrunk& t : lowestPointTrunks) {
    if (t.type == 1) a.push_back(std::move(t));
    else if (t.type == 2) b.push_back(std::move(t));
    else rest.push_back(std::move(t));
  }
  auto top = [](const SupportTrunk& t) { return t.topPoint; };
  GreedyThin(a, minimumLowestPointSpacing, top);
  GreedyThin(b, minimumLowestPointSpacing, top);
  std::vector<bool> marks(a.size(), false);
  for (std::size_t i = 0; i < a.size(); ++i)
    for (const SupportTrunk& tb : b)
      if (Close(minimumLowestPointSpacing, a[i].topPoint, tb.topPoint)) marks[i] = true;
  detail::RemoveFlagged(a, marks);
  lowestPointTrunks.clear();
  for (auto it = a.rbegin(); it != a.rend(); ++it) lowestPointTrunks.push_back(std::move(*it));
  for (auto it = b.rbegin(); it != b.rend(); ++it) lowestPointTrunks.push_back(std::move(*it));
  for (auto& t : rest) lowestPointTrunks.push_back(std::move(t));
}

// Keeps a trunk of this type only if a walk over the mesh from its faces, never entering faces
// wholly above its top, meets a neighbour whose bottom is at or below the layer floor. A trunk
// without usable faces is removed; without a mesh nothing changes.
void SupportArea::FilterTrunksByLayerFloor(int type) {
  if (!mesh) return;
  const core::Mesh& m = *mesh;
  // Shared by all walks of one call: a face expanded for one trunk is not expanded again for a
  // later one, so the outcome depends on trunk order.
  std::vector<bool> visited(m.GetFaceCount(), false);
  std::vector<bool> remove(lowestPointTrunks.size(), false);
  std::vector<int> neighbours;
  auto allAbove = [&](int f, double z) {
    return m.GetCorner(f, 0).z > z && m.GetCorner(f, 1).z > z && m.GetCorner(f, 2).z > z;
  };
  for (std::size_t ti = 0; ti < lowestPointTrunks.size(); ++ti) {
    const SupportTrunk& t = lowestPointTrunks[ti];
    if (t.type != type) continue;
    const double z0 = t.topPoint.z;
    IndexList queue = t.faces;
    SortUniqueIndices(queue);
    // The range checks must come before allAbove, which reads the corners of f, and before f
    // indexes `visited`.
    queue.erase(std::remove_if(queue.begin(), queue.end(),
                               [&](int f) { return f < 0 || f >= int(m.GetFaceCount()) || allAbove(f, z0); }),
                queue.end());
    // Rounds a positive top height down to a multiple of 0.05: 1.23 / 0.05 is 24.6, cut to 24,
    // giving 1.2.
    const double floor = detail::TruncInt(z0 / 0.05) * 0.05;
    bool reached = false;
    for (std::size_t qi = 0; qi < queue.size() && !reached; ++qi) {
      const int f = queue[qi];
      // Faces are marked when taken from the queue, not when added, so the same face can be queued
      // more than once and is skipped here.
      if (visited[f]) continue;
      visited[f] = true;
      m.GetFaceNeighbours(f, neighbours);
      for (int g : neighbours) {
        if (visited[g] || allAbove(g, z0)) continue;
        if (detail::FaceBottom(m, g) <= floor) {
          reached = true;
          break;
        }
        queue.push_back(g);
      }
    }
    if (!reached) remove[ti] = true;
  }
  detail::RemoveFlagged(lowestPointTrunks, remove);
}

// Pairs collapse, but longer runs do not fully: 4, 4, 4, 7 becomes 4, 4, 7, because a marked entry
// does not mark its successor. Do not rely on strict uniqueness.
void SupportArea::SortUniqueIndices(IndexList& indices) {
  std::stable_sort(indices.begin(), indices.end());
  std::vector<bool> marks(indices.size(), false);
  for (std::size_t i = 0; i + 1 < indices.size(); ++i)
    if (indices[i] == indices[i + 1] && !marks[i]) marks[i + 1] = true;
  detail::RemoveFlagged(indices, marks);
}

// Numbers outside `bits` stay in the list but clear nothing.
void SupportArea::SortIndicesAndClearBits(IndexList& indices, std::vector<bool>& bits) {
  SortUniqueIndices(indices);
  for (int i : indices)
    if (i >= 0 && static_cast<std::size_t>(i) < bits.size()) bits[i] = false;
}

// Surplus entries of the longer list are cut off first. Distances 3, 1, 1 with indices 7, 8, 9
// become 1, 3 with 8, 7: the stable sort puts 8 before 9, and 9 goes as the repeat.
void SupportArea::SortDistancesWithIndices(std::vector<double>& distances, IndexList& indices) {
  const std::size_t n = std::min(distances.size(), indices.size());
  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return distances[a] < distances[b]; });
  std::vector<double> d2;
  IndexList i2;
  for (std::size_t k : order) {
    d2.push_back(distances[k]);
    i2.push_back(indices[k]);
  }
  std::vector<bool> marks(n, false);
  for (std::size_t i = 0; i + 1 < n; ++i)
    if (d2[i] == d2[i + 1] && !marks[i]) marks[i + 1] = true;
  detail::RemoveFlagged(d2, marks);
  detail::RemoveFlagged(i2, marks);
  distances.swap(d2);
  indices.swap(i2);
}

}  // namespace printing
