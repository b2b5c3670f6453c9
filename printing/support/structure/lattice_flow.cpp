// Routing through the path grid: the flow search down to the floor, the
// landing search that nothing calls, and the pillar marking.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <set>
#include <vector>

#include "printing/support/structure/grid_index.h"
#include "printing/support/structure/support_generation.h"

namespace {

using V3 = core::_Vector3<double>;

// Lower corner of the cell that slot i faces, relative to its node.
constexpr int32_t kSlotCellX[4] = {0, -1, -1, 0};
constexpr int32_t kSlotCellY[4] = {0, 0, -1, -1};
// A slot's point lies a quarter cell from its node, towards the cell it faces, so the signs must
// agree with the two tables above. Slot 2 faces cell (-1, -1) and so has offset (-0.25, -0.25).
// FindLatticeLanding and MarkPillarCodes rely on the same slot order.
constexpr double kSlotOffsetX[4] = {0.25, -0.25, -0.25, 0.25};
constexpr double kSlotOffsetY[4] = {0.25, 0.25, -0.25, -0.25};

// Failed descents are kept as {x, y, layer, depth}: the start node failed with
// that many levels left, and so fails with any fewer. One entry per node.
using FailedStarts = std::set<std::array<int32_t, 4>>;

// INT32_MIN sorts before any stored depth, so lower_bound lands on the node's single entry if
// there is one. An entry with depth 5 rules out a search with depth 3 but not one with depth 6.
bool KnownToFail(const FailedStarts& failed, const LatticeStep& s, int32_t depth) {
  const auto it = failed.lower_bound({s.x, s.y, s.layer, INT32_MIN});
  return it != failed.end() && (*it)[0] == s.x && (*it)[1] == s.y && (*it)[2] == s.layer && (*it)[3] >= depth;
}

// Keeps the larger depth, as it covers the smaller ones. The old entry must be erased before the
// insert: with two entries for a node, KnownToFail would see just the one with the smaller depth.
void NoteFailure(FailedStarts& failed, const LatticeStep& s, int32_t depth) {
  const auto it = failed.lower_bound({s.x, s.y, s.layer, INT32_MIN});
  if (it != failed.end() && (*it)[0] == s.x && (*it)[1] == s.y && (*it)[2] == s.layer) {
    if ((*it)[3] >= depth) return;
    failed.erase(it);
  }
  failed.insert({s.x, s.y, s.layer, depth});
}

}  // namespace

// Steps are appended to path, which is not cleared here. The failure memory lives for one call, so
// it cannot outlast a change to the grid.
bool SupportGeneration::FindFlowPath(const LatticeStep& start, const V3& startPoint, std::vector<LatticeStep>& path,
                                     double clearanceScale, int32_t depth, bool recursive, int32_t ringCount) {
  FailedStarts failed;
  return FindFlowPathLevel(start, startPoint, path, clearanceScale, std::max(depth, 0), recursive, ringCount, failed);
}

// Depth-first over the levels with an explicit stack: a level starts one layer
// or more below the level above it, so a path has at most as many levels as
// the lattice has layers, and a level's depth beyond its start layer changes
// nothing. Each start node's failure is remembered with the depth it had, so
// no descent is searched twice with the same or less room.
bool SupportGeneration::FindFlowPathLevel(const LatticeStep& start, const V3& startPoint,
                                          std::vector<LatticeStep>& path, double clearanceScale, int32_t depth,
                                          bool recursive, int32_t ringCount, std::set<std::array<int32_t, 4>>& failed) {
  struct Level {
    LatticeStep start;
    int32_t depth = 0;
    std::vector<LatticeStep> candidates;  // sorted
    std::vector<LatticeStep> kept;        // sorted descents, index into candidates
    // Next entry of kept to try. It lets the search resume with the following sibling after a
    // deeper level has failed.
    std::size_t next = 0;
  };
  const double nz = std::max(gridCountZ, 1);

  // Fills the level's candidates and kept descents; true when a candidate's
  // column reaches the floor, with its two steps appended to the path.
  auto expand = [&](Level& level, const V3& P, bool first, double scale, int32_t rings) {
    const LatticeStep& s = level.start;
    const double clearance = (supportRadius + params.supportAwayDisFromWall) * scale;
    // Applies to the first level alone, so clearanceScale has no effect further down. A hit
    // rejects the target if its d is below the clearance; a more distant hit is accepted.
    auto passesSegmentTest = [&](const V3& target) {
      if (!first) return true;
      V3 hit;
      double d = 0;
      return !(SegmentHitsModel(modelCollider, P, target, &hit, nullptr, &d) && clearance > d);
    };
    std::vector<LatticeStep>& candidates = level.candidates;
    // Rings below the layer of the start would search below the floor.
    const int32_t ringCount = std::min(std::max(rings, 1), s.layer);
    // Ring g looks g layers down at a square of 2g by 2g nodes around the start's cell. Ring 1
    // covers offsets 0 to 1 (4 nodes), ring 2 covers -1 to 2 (16 nodes).
    for (int32_t g = 1; g <= ringCount; ++g) {
      const int32_t L = s.layer - g;
      for (int32_t dx = 1 - g; dx <= g; ++dx)
        for (int32_t dy = 1 - g; dy <= g; ++dy) {
          const int32_t px = s.x + dx, py = s.y + dy;
          if (!InGrid(px, py, L)) continue;
          const V3 pos = NodePosition(px, py, L);
          if (!passesSegmentTest(pos)) continue;
          const GridNode& node = Node(px, py, L);
          for (int32_t i = 0; i < 4; ++i) {
            if (!first) {
              const int32_t cx = px + kSlotCellX[i] - s.x, cy = py + kSlotCellY[i] - s.y;
              // Below the first level a step must enter a cell that shares an edge with the
              // start's cell. Equal magnitudes mean the same cell (0, 0) or a diagonal one. For
              // node offset (1, 0), slot 0 gives (1, 0) and passes, while slot 1 gives (0, 0) and
              // is skipped.
              if (std::abs(cx) == std::abs(cy)) continue;
            }
            if (node.blocked[i]) continue;
            candidates.push_back({px, py, L, i, (P - pos).SquaredLength(), -1});
          }
        }
    }
    if (first && rings <= 1 && candidates.empty()) {
      const int32_t L2 = s.layer - 2;
      // Each entry is a corner of the start's cell with the slot that faces back into that cell,
      // so this second try stays straight below the start, one layer deeper. The layer cannot be
      // negative because starts at layer 1 or lower are refused.
      const int32_t off[4][3] = {{0, 0, 0}, {0, 1, 3}, {1, 0, 1}, {1, 1, 2}};
      for (const auto& o : off) {
        const int32_t px = s.x + o[0], py = s.y + o[1];
        if (!InGrid(px, py, L2)) continue;
        const V3 pos = NodePosition(px, py, L2);
        if (!passesSegmentTest(pos) || Node(px, py, L2).blocked[o[2]]) continue;
        candidates.push_back({px, py, L2, o[2], (P - pos).SquaredLength(), -1});
      }
    }
    // The four slots of one node are equally far from the start; the slot that
    // faces the start comes first, so that the pillars stand around the support
    // instead of a cell further out on the +x and +y sides.
    auto slotDistance = [&](const LatticeStep& c) {
      const double dx = gridOrigin.x + (c.x + kSlotOffsetX[c.slot]) * cellSize.x - P.x;
      const double dy = gridOrigin.y + (c.y + kSlotOffsetY[c.slot]) * cellSize.y - P.y;
      return dx * dx + dy * dy;
    };
    std::stable_sort(candidates.begin(), candidates.end(), [&](const LatticeStep& a, const LatticeStep& b) {
      if (a.value != b.value) return a.value < b.value;
      return slotDistance(a) < slotDistance(b);
    });
    for (std::size_t n = 0; n < candidates.size(); ++n) {
      LatticeStep k = candidates[n];
      k.value = 0;
      k.index = -1;
      int32_t l = k.layer;
      while (l >= 1 && !Node(k.x, k.y, l).blocked[k.slot]) --l;
      // Here l is the first blocked layer under the candidate, or 0 if there was none. Candidates
      // are sorted by distance, so the nearest one that gets down wins, even if earlier ones were
      // already kept as partial descents.
      if (k.layer == 0 || l == 0) {
        path.push_back(k);
        LatticeStep floor = k;
        floor.layer = 0;
        path.push_back(floor);
        return true;
      }
      // A partial descent ends two layers above the blocked one, so it needs that much room. From
      // layer 9 with layer 4 blocked, it ends at layer 6 and drop is 5 / nz.
      if (k.layer - l < 2) continue;
      const double drop = (k.layer - l) / nz;
      k.layer = l + 2;
      // The layer was just overwritten, so the index is the way back to the step at the column's
      // top.
      k.index = static_cast<int32_t>(n);
      // Sorting is ascending, so the first level tries the shortest drop first and the deeper
      // levels the longest.
      k.value = first ? drop : 1 - drop;
      level.kept.push_back(k);
    }
    std::stable_sort(level.kept.begin(), level.kept.end(),
                     [](const LatticeStep& a, const LatticeStep& b) { return a.value < b.value; });
    return false;
  };

  if (start.slot != 0 || start.layer <= 1 || start.layer >= nodeCountZ) return false;
  const bool first = !recursive;
  std::vector<Level> stack(1);
  stack[0].start = start;
  stack[0].depth = std::min(depth, start.layer);
  if (expand(stack[0], startPoint, first, clearanceScale, ringCount)) return true;
  if (stack[0].depth == 0 || stack[0].kept.empty()) return false;
  while (!stack.empty()) {
    Level& level = stack.back();
    // An exhausted level takes back the two steps that led to it. The root added none and must
    // stay on the stack, since its lists are read after the loop.
    if (level.next == level.kept.size()) {
      if (stack.size() == 1) break;
      NoteFailure(failed, level.start, level.depth);
      stack.pop_back();
      path.pop_back();
      path.pop_back();
      continue;
    }
    const LatticeStep k = level.kept[level.next++];
    Level child;
    // The next level starts in the cell that the slot faces. Its own slot is 0, as for the outer
    // start, so the failure key needs no slot.
    child.start.x = k.x + kSlotCellX[k.slot];
    child.start.y = k.y + kSlotCellY[k.slot];
    child.start.layer = k.layer;
    child.start.slot = 0;
    // A level on the stack has a depth of at least 1, so this never goes negative. A child with
    // depth 0 may still reach the floor directly but is not descended from.
    child.depth = std::min(level.depth - 1, k.layer);
    if (child.start.layer <= 1 || child.start.layer >= nodeCountZ || KnownToFail(failed, child.start, child.depth))
      continue;
    // Steps go in as pairs, the column's top and then its lower end, which is why every retreat
    // pops two.
    path.push_back(level.candidates[static_cast<std::size_t>(k.index)]);
    path.push_back(k);
    // The point sits at the slot's quarter-cell offset and half a layer up. For k at (4, 6) with
    // slot 1 that is 3.75 and 6.25 cells from the origin. The child's distances are measured from
    // here.
    const V3 childPoint = gridOrigin + V3((k.x + kSlotOffsetX[k.slot]) * cellSize.x,
                                          (k.y + kSlotOffsetY[k.slot]) * cellSize.y, (k.layer + 0.5) * cellSize.z);
    if (expand(child, childPoint, false, 1.0, 1)) return true;
    if (child.depth == 0 || child.kept.empty()) {
      NoteFailure(failed, child.start, child.depth);
      path.pop_back();
      path.pop_back();
      continue;
    }
    stack.push_back(std::move(child));  // `level` is not used past this point
  }
  // All pairs have been popped by now, so path is as it was on entry. A non-recursive call still
  // reports its first-choice descent, extended by two layers to the blocked one, although it
  // returns false.
  if (first) {
    const Level& top = stack.front();
    const LatticeStep& best = top.kept.front();
    path.push_back(top.candidates[static_cast<std::size_t>(best.index)]);
    LatticeStep blocked = best;
    blocked.layer -= 2;
    path.push_back(blocked);
  }
  return false;
}

// Collects points next to blocked slots below the given point, casts a segment to each and picks
// the steepest acceptable hit. Both outputs are left untouched when it returns false.
bool SupportGeneration::FindLatticeLanding(const V3& point, int32_t ringCount, V3& hitPoint, V3& direction) {
  struct Candidate {
    V3 position;
    double distance = 0, score = 0;
    bool accepted = false;
    V3 hit, dir;
  };
  // Written as a negation so that NaN sizes are refused along with zero and negative ones.
  if (!(cellSize.x > 0 && cellSize.y > 0 && cellSize.z > 0)) return false;
  const int32_t fx = printing::GridIndex(std::floor((point.x - gridOrigin.x) / cellSize.x));
  const int32_t fy = printing::GridIndex(std::floor((point.y - gridOrigin.y) / cellSize.y));
  const int32_t fz = printing::GridIndex(std::floor((point.z - gridOrigin.z) / cellSize.z));
  std::vector<Candidate> cands;
  auto add = [&](int32_t x, int32_t y, int32_t z) {
    const V3 p = NodePosition(x, y, z);
    cands.push_back({p, (p - point).SquaredLength(), 0, false, V3(), V3()});
  };
  const int32_t diag[4][2] = {{1, 1}, {-1, 1}, {-1, -1}, {1, -1}};
  const int32_t between[4][2] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}};
  for (int32_t f = 1; f <= ringCount; ++f) {
    const int32_t g = fz - f;
    // The window grows with the depth: one node at f = 1, 3 by 3 at f = 2, 5 by 5 at f = 3.
    for (int32_t dl = 1 - f; dl <= f - 1; ++dl)
      for (int32_t dO = 1 - f; dO <= f - 1; ++dO) {
        const int32_t l = fx + dl, o = fy + dO;
        if (!InGrid(l, o, g)) continue;
        const GridNode& n = Node(l, o, g);
        for (int32_t q = 0; q < 4; ++q) {
          // The slot before q, wrapping round. When both are blocked, the node between their two
          // diagonals is added too: slots 0 and 3 give (1, 0).
          const int32_t w = (q + 3) % 4;
          if (n.blocked[q]) add(l + diag[q][0], o + diag[q][1], g);
          if (n.blocked[q] && n.blocked[w]) add(l + between[q][0], o + between[q][1], g);
        }
        if (n.blocked[0] && n.blocked[1] && n.blocked[2] && n.blocked[3]) add(l, o, g - 1);
      }
  }
  std::stable_sort(cands.begin(), cands.end(), [](const Candidate& a, const Candidate& b) { return a.distance < b.distance; });
  bool any = false;
  for (Candidate& c : cands) {
    c.score = 2 * topLength;
    V3 hit, dir;
    double d = 0;
    if (!SegmentHitsModel(modelCollider, point, c.position, &hit, &dir, &d)) continue;
    dir.Normalize();
    const V3 v = hit - point;
    const double len = v.Length();
    // Share of the segment that is vertical. An offset of (3, 0, -4) gives 0.8 and passes the 0.75
    // limit, (4, 0, -3) gives 0.6 and fails. A zero length counts as 0 and is rejected.
    const double vertical = len > 0 ? std::fabs(v.z) / len : 0;
    if (dir.z >= 0.707 && vertical > 0.75) {
      c.accepted = true;
      c.score = 2 * topLength - vertical;
      c.hit = hit;
      c.dir = dir;
      any = true;
    }
  }
  if (!any) return false;
  // Accepted candidates score below the 2 * topLength of the rejected ones, so the front is an
  // accepted one. The stable sort keeps the distance order, so the nearer of two equal scores
  // wins.
  std::stable_sort(cands.begin(), cands.end(), [](const Candidate& a, const Candidate& b) { return a.score < b.score; });
  hitPoint = cands.front().hit;
  direction = cands.front().dir;
  return true;
}

// Marks four columns in a square on the side the slot faces. Their tops step down: z at the node,
// z - 1 at the two edge neighbours, z - 2 at the diagonal.
void SupportGeneration::MarkPillarCodes(int32_t x, int32_t y, int32_t z, int32_t slot, int32_t bottom, int32_t mode,
                                        int32_t topCount) {
  if (slot < 0 || slot > 3) return;
  auto raise = [&](int32_t px, int32_t py, int32_t layer, int32_t code) {
    if (!InGrid(px, py, layer)) return;
    int32_t& u = Node(px, py, layer).usage;
    // Taking the maximum lets pillars overlap in any order without lowering a code set earlier.
    u = std::max(u, code);
  };
  const int32_t sx = slot == 0 || slot == 3 ? 1 : -1;
  const int32_t sy = slot == 0 || slot == 1 ? 1 : -1;
  const int32_t edges[2][2] = {{x + sx, y}, {x, y + sy}};
  const int32_t dx = x + sx, dy = y + sy;
  const int32_t b = bottom, n = topCount;
  // The remainder of a negative sum is negative in C++, so it is shifted back into 0 or 1: -3
  // gives -1 and then 1.
  auto parity = [&](int32_t L) { return ((L + x + y) % 2 + 2) % 2; };
  if (mode == 0) {
    raise(x, y, z, 3);
    // With z = 10, b = 2 and n = 3, layers 9 and 8 get 3, layers 7 to 4 get the parity or 1, and
    // layers 3 and 2 get 5. The test for 5 comes first, so it wins on a short column.
    for (int32_t L = z - 1; L >= b; --L) {
      if (b > 0 && L <= b + 1) raise(x, y, L, 5);
      else if (z - L < n) raise(x, y, L, 3);
      else raise(x, y, L, simplifyRootPart > 0 ? parity(L) : 1);
    }
    if (z > 0)
      for (const auto& e : edges) {
        // With simplifyRootPart above 0, these two columns use the opposite parity to the node and
        // the diagonal, so the marks alternate by layer. The n layers are still counted from z,
        // not from the column's own top.
        raise(e[0], e[1], z - 1, 3);
        for (int32_t L = z - 2; L >= b; --L)
          raise(e[0], e[1], L, z - L < n ? 3 : (simplifyRootPart == 0 ? 1 : 1 - parity(L)));
      }
    if (z > 1) {
      raise(dx, dy, z - 2, 3);
      for (int32_t L = z - 3; L >= b; --L) raise(dx, dy, L, z - L < n ? 3 : (simplifyRootPart == 0 ? 1 : parity(L)));
    }
  } else if (mode == 1 && b > 0) {
    // With top = 6 and b = 3, layer 6 gets 3, layers 5 and 4 get 2, and layer 3 gets 10. A leg
    // that starts at b gets just the 10.
    auto leg = [&](int32_t px, int32_t py, int32_t top) {
      raise(px, py, top, top == b ? 10 : 3);
      for (int32_t L = top - 1; L >= b; --L) raise(px, py, L, L == b ? 10 : 2);
    };
    leg(x, y, z);
    if (z > 0)
      for (const auto& e : edges) leg(e[0], e[1], z - 1);
    if (z > 1) leg(dx, dy, z - 2);
  }
}
