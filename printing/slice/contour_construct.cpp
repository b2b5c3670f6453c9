// Plane cuts and contour linking.
#include "printing/slice/contour_construct.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <string>
#include <unordered_map>

#include "core/base/logger.h"
#include "core/base/singleton.h"
#include "core/base/status.h"
#include "core/mesh/mesh.h"
#include "printing/slice/triangle_list.h"

namespace printing {

using Vec3 = core::_Vector3<double>;

// Appends one segment for each listed face the plane cuts on two edges. It relies on the order of
// a face's edges: the first joins the lowest vertex to the middle one, the second ends at the
// highest, and the third joins lowest to highest. The plane then crosses the third edge and one of
// the other two. `faceEdges` holds three entries per face, and faces cleared in `faceMask` are
// skipped.
void IntersectFacesWithPlane(const core::Mesh& mesh, const std::vector<int>& faceList,
                             std::vector<LayerSegment>& out, const std::vector<uint64_t>& edges,
                             const std::vector<int>& faceEdges, const std::vector<bool>* faceMask,
                             float h) {
  const auto& v = mesh.GetVertices();
  const double H = static_cast<double>(h);
  const double kMinRise = 1.1920928955078125e-7;  // 2^-23
  for (int f : faceList) {
    if (faceMask && !(*faceMask)[static_cast<size_t>(f)]) continue;
    const size_t base = 3 * static_cast<size_t>(f);
    const int e0 = faceEdges[base], e1 = faceEdges[base + 1], e2 = faceEdges[base + 2];
    const uint64_t E0 = edges[static_cast<size_t>(e0)], E1 = edges[static_cast<size_t>(e1)],
                   E2 = edges[static_cast<size_t>(e2)];
    const Vec3& lo2 = v[static_cast<size_t>(TriangleList::Lower(E2))];
    const Vec3& hi2 = v[static_cast<size_t>(TriangleList::Upper(E2))];
    // The range test is done in float, the precision of h, and the cut itself in double. Written
    // as a negation, it also skips a face with a NaN height.
    if (!(static_cast<float>(lo2.z) <= h && h <= static_cast<float>(hi2.z))) continue;
    const Vec3& lo = v[static_cast<size_t>(TriangleList::Lower(E0))];
    const Vec3& mid = v[static_cast<size_t>(TriangleList::Upper(E0))];
    const Vec3& hi = v[static_cast<size_t>(TriangleList::Upper(E1))];

    LayerSegment s;
    s.face = f;
    bool ok1 = false, ok2 = false;
    auto cut = [&](const Vec3& from, const Vec3& to, Vec3& p) {
      const double rise = to.z - from.z;
      // An almost level edge has no usable crossing, and dividing by its rise would blow up.
      if (!(std::fabs(rise) > kMinRise)) return false;
      const float t = static_cast<float>((H - from.z) / rise);
      if (!(t >= 0.0f && t <= 1.0f)) return false;
      const double td = static_cast<double>(t);
      p = Vec3(from.x + td * (to.x - from.x), from.y + td * (to.y - from.y), H);
      return true;
    };
    // The middle vertex decides which short edge is crossed. With heights 0, 1 and 4 and h = 2 it
    // lies below the plane, so the cut runs from high to middle at t = 2/3 and on the long edge at
    // t = 1/2. A plane through the lowest vertex alone gives t = 0 twice: a segment of no length
    // that still links its two edges.
    if (mid.z >= H) {
      ok1 = cut(lo, mid, s.point[0]);
      s.edge[0] = e0;
    } else {
      ok1 = cut(hi, mid, s.point[0]);
      s.edge[0] = e1;
    }
    ok2 = cut(lo, hi, s.point[1]);
    s.edge[1] = e2;
    if (ok1 && ok2) out.push_back(s);
  }
}

namespace {

core::Logger& Log() { return core::Singleton<core::Logger>::Instance(); }

std::string Prefix(int type, int layer) {
  return "Type : " + std::to_string(type) + "  Layer: " + std::to_string(layer);
}

constexpr double kCloseTolerance = 0.034;  // mm: ends this close are one point
constexpr double kJumpRadius = 1.02;       // mm: reach of a jump near the anchor

// unit(v): v scaled to length 1, unchanged when shorter than 2^-52.
Vec3 Unit(const Vec3& v) {
  const double len = v.Length();
  return len < 2.220446049250313e-16 ? v : v / len;
}

double Dist(const Vec3& a, const Vec3& b) { return (a - b).Length(); }

// The edge table in flat arrays. Entries are numbered in order of creation
// (the record order), which is the table's iteration order; a link names the
// other edge by its entry number. Link 0 of an entry is the entry itself.
struct EdgeTable {
  struct Link {
    int entry;
    int record;
  };
  std::vector<int> edgeId;   // mesh edge index of each entry
  std::vector<int> face;     // face of the record that created the entry
  std::vector<Vec3> point;   // P(e): the cut point on the edge
  std::vector<int> offset;   // links of entry x: [offset[x], offset[x + 1])
  std::vector<Link> links;
  std::vector<char> visited;

  int Size() const { return static_cast<int>(edgeId.size()); }
  // Number of links, counting the entry itself: 1 plus the records that touch the edge. So 2 means
  // one face (a boundary), 3 an ordinary edge between two faces, and more than 3 a junction. The
  // walk chooses its steps by this number.
  int K(int x) const { return offset[static_cast<size_t>(x) + 1] - offset[static_cast<size_t>(x)]; }
  // links[j] of entry x (j < K(x)).
  int At(int x, int j) const { return links[static_cast<size_t>(offset[static_cast<size_t>(x)] + j)].entry; }
  const Vec3& P(int x) const { return point[static_cast<size_t>(x)]; }
  bool Visited(int x) const { return visited[static_cast<size_t>(x)] != 0; }

  // Builds the arrays in two passes: the first numbers the edges and counts their links, the
  // second fills the slots that the running sum of counts has laid out. Segments (5,7) (7,9) (9,5)
  // give entries 0 1 2, offsets 0 3 6 9, and links {1, 0, 2} for entry 1.
  void Build(const std::vector<LayerSegment>& segments) {
    std::unordered_map<int, int> entryOf;
    entryOf.reserve(2 * segments.size());
    std::vector<int> count;
    std::vector<int> recordEntries;  // two per usable record, -1 for an unusable one
    recordEntries.reserve(2 * segments.size());
    auto entry = [&](int edge, size_t record, int side) {
      // Size() is read before the push below, so a fresh edge gets the next free number. The first
      // record to reach an edge fixes its face and cut point; later records only add links, so
      // small differences between their points have no effect.
      auto [it, fresh] = entryOf.try_emplace(edge, Size());
      if (fresh) {
        const LayerSegment& seg = segments[record];
        edgeId.push_back(edge);
        face.push_back(seg.face);
        point.push_back(seg.point[side]);
        // Starts at 1 to reserve the slot for the self link.
        count.push_back(1);
      }
      ++count[static_cast<size_t>(it->second)];
      return it->second;
    };
    for (size_t i = 0; i < segments.size(); ++i) {
      const LayerSegment& seg = segments[i];
      // A segment needs two distinct cut edges.
      if (seg.edge[0] < 0 || seg.edge[1] < 0 || seg.edge[0] == seg.edge[1]) {
        recordEntries.push_back(-1);
        recordEntries.push_back(-1);
        continue;
      }
      const int a = entry(seg.edge[0], i, 0);
      const int b = entry(seg.edge[1], i, 1);
      recordEntries.push_back(a);
      recordEntries.push_back(b);
    }
    const size_t n = edgeId.size();
    offset.assign(n + 1, 0);
    for (size_t x = 0; x < n; ++x) offset[x + 1] = offset[x] + count[x];
    links.assign(static_cast<size_t>(offset[n]), Link{-1, -1});
    std::vector<int> fill(offset.begin(), offset.end() - 1);
    for (size_t i = 0; i < segments.size(); ++i) {
      const int a = recordEntries[2 * i], b = recordEntries[2 * i + 1];
      if (a < 0) continue;
      const int rec = static_cast<int>(i);
      for (const auto& [self, other] : {std::pair<int, int>{a, b}, {b, a}}) {
        int& at = fill[static_cast<size_t>(self)];
        // An untouched slot range means this is the entry's first link, so the self link goes in
        // ahead of it.
        if (at == offset[static_cast<size_t>(self)]) links[static_cast<size_t>(at++)] = {self, rec};
        links[static_cast<size_t>(at++)] = {other, rec};
      }
    }
    visited.assign(n, 0);
  }
};

// One call's walk over the edge table (the steps of the contour walk).
class ContourWalk {
 public:
  ContourWalk(EdgeTable& table, const std::vector<Vec3>& normals, const std::vector<int>* partBounds,
              const std::vector<int>* openShells, std::vector<core::Polyline>& contours,
              std::vector<char>& boundaryEnded, std::vector<int>& shells)
      : t_(table),
        normals_(normals),
        partBounds_(partBounds),
        openShells_(openShells),
        contours_(contours),
        boundaryEnded_(boundaryEnded),
        shells_(shells) {}

  // Traces one contour per start until every entry is consumed or no start is left. A start needs
  // at least two neighbours, which the search for the first one and NextStart both ensure.
  void Run(int firstStart) {
    int s = firstStart;
    while (s >= 0) {
      StartAt(s);
      Walk();
      Finish();
      if (consumed_ >= t_.Size()) break;
      s = NextStart();
    }
  }

 private:
  // Normal of a face projected on the layer plane, made unit.
  Vec3 FaceDir(int face) const {
    // A face without a normal gives the zero vector, whose cross products are zero, so it casts no
    // vote.
    if (face < 0 || static_cast<size_t>(face) >= normals_.size()) return Vec3(0, 0, 0);
    const Vec3& n = normals_[static_cast<size_t>(face)];
    return Unit(Vec3(n.x, n.y, 0.0));
  }
  const Vec3& Last() const { return poly_.GetPoints().back(); }
  void Append(const Vec3& p) { poly_.AddPoint(p); }

  // The vote of a step arriving at p: positive when the vote face's normal
  // lies left of the walking direction.
  void Vote(const Vec3& p, bool nearOppositionTest) {
    const Vec3 d = Unit(p - Last());
    const Vec3 n = FaceDir(voteFace_);
    const double c = Unit(d.Cross(n)).z;
    const double s = (d + n).Length();
    // A normal pointing straight against the step says nothing about sides; the sign of the cross
    // product would be rounding noise.
    if (nearOppositionTest && !(s > 1e-6)) return;
    if (c > 0) ++pos_;
    else if (c < 0) ++neg_;
  }

  void StartAt(int s) {
    poly_.Clear();
    t_.visited[static_cast<size_t>(s)] = 1;
    ++consumed_;
    // Leaves through the first neighbour and aims for the second: arriving there from the other
    // side means the loop is complete. In the ring 0 1 2 the walk starts at 0 with end 2, visits 1
    // and 2 and stops, and Finish adds point 0 again.
    next_ = t_.At(s, 1);
    end_ = t_.At(s, 2);
    initialEnd_ = end_;
    start_ = cur_ = prev_ = s;
    voteFace_ = startFace_ = t_.face[static_cast<size_t>(s)];
    nextFace_ = voteFace_;
    tag_ = 0;
    if (partBounds_ && partBounds_->size() >= 2) {
      const int edge = t_.edgeId[static_cast<size_t>(s)];
      for (size_t j = 0; j < partBounds_->size(); ++j)
        if (edge < (*partBounds_)[j]) {
          tag_ = static_cast<int>(j);
          break;
        }
    }
    // A walk stays on faces joined by the cut edges: one shell.
    shell_ = -1;
    const int face = t_.face[static_cast<size_t>(s)];
    if (openShells_ && face >= 0 && static_cast<size_t>(face) < openShells_->size())
      shell_ = (*openShells_)[static_cast<size_t>(face)];
    Append(t_.P(s));
    anchor_ = lastJunction_ = -1;
    closeFlag_ = true;
    retries_ = 0;
    reversedOnce_ = false;
    pos_ = neg_ = 0;
  }

  void Walk() {
    // Each step consumes an edge or counts a retry; the cap only guards
    // against a table that defeats both bounds.
    const long long stepCap = 8ll * t_.Size() + 64;
    for (long long steps = 0; steps < stepCap; ++steps) {
      // Setting end_ = cur_ is how the step methods stop the walk.
      if (cur_ == end_ || retries_ >= t_.Size()) return;
      prev_ = cur_;
      cur_ = next_;
      nowFace_ = t_.face[static_cast<size_t>(cur_)];
      const int k = t_.K(cur_);
      // The visited test has to come first, since a consumed entry needs Revisit whatever its link
      // count.
      if (t_.Visited(cur_)) Revisit();
      else if (k == 2) DeadEnd();
      else if (k == 3) Regular();
      else Junction();
    }
  }

  void Regular() {
    const Vec3 p = t_.P(cur_);
    next_ = t_.At(cur_, 1);
    t_.visited[static_cast<size_t>(cur_)] = 1;
    if (next_ == prev_) next_ = t_.At(cur_, 2);
    // Must run before Append, because Vote measures the direction from the last point of the
    // polyline.
    if (t_.face[static_cast<size_t>(prev_)] == voteFace_) Vote(p, true);
    Append(p);
    if (cur_ == end_) closeFlag_ = true;
    ++consumed_;
    voteFace_ = nowFace_;
  }

  void DeadEnd() {
    const Vec3 p = t_.P(cur_);
    t_.visited[static_cast<size_t>(cur_)] = 1;
    if (voteFace_ == nowFace_) Vote(p, false);
    Append(p);
    // A visited end means the other side has been walked already, so the chain is open at both
    // ends and finished. Otherwise this is the first loose end, and the walk goes back to cover
    // the other side. For a chain a b c d started at b towards a, the points b a are reversed to a
    // b, then c and d follow.
    if (t_.Visited(end_)) {
      end_ = initialEnd_ = cur_;
      closeFlag_ = false;
      ++consumed_;
      voteFace_ = nowFace_;
    } else {
      TurnBack(true);
    }
  }

  // The walk resumes at the start edge and follows its other neighbour,
  // appending to the reversed polyline; the current edge becomes the end.
  void TurnBack(bool consume) {
    const int oldStart = start_, oldEnd = end_, oldStartFace = startFace_;
    next_ = oldEnd;
    end_ = initialEnd_ = start_ = cur_;
    cur_ = oldStart;
    poly_.Reverse();
    // Votes are relative to the walking direction, so reversing the polyline exchanges left and
    // right.
    std::swap(pos_, neg_);
    voteFace_ = oldStartFace;
    startFace_ = t_.face[static_cast<size_t>(oldEnd)];
    if (consume) ++consumed_;
  }

  void Junction() {
    const Vec3 p = t_.P(cur_);
    t_.visited[static_cast<size_t>(cur_)] = 1;
    const Vec3 d = Unit(p - Last());
    const Vec3 n = FaceDir(voteFace_);
    const double h = n.x * d.y - n.y * d.x;
    // With the votes level, the side of the normal is still open, so this junction's own side `c`
    // guides the choice and is counted as a vote afterwards.
    if (pos_ == neg_) {
      const double c = Unit(d.Cross(n)).z;
      Append(p);
      if (t_.Visited(end_)) {
        if (!Choose(p, d, n, h, c, 0)) Fallback();
        if (cur_ == end_) closeFlag_ = true;
        if (c > 0) ++pos_;
        else if (c < 0) ++neg_;
        ++consumed_;
        voteFace_ = nowFace_;
      } else {
        // TurnBack has reversed the direction, so `c` is credited to the opposite side.
        TurnBack(true);
        if (c > 0) ++neg_;
        else if (c < 0) ++pos_;
      }
      return;
    }
    Append(p);
    // On meeting a junction before the end was reached, the walk makes it the new start and end
    // and first follows the other side from the old start.
    if (!t_.Visited(end_)) {
      TurnBack(true);
      return;
    }
    if (anchor_ == -1) anchor_ = cur_;
    // The passes loosen step by step: fresh candidates with agreeing normals, then fresh ones with
    // any normal, then visited ones too. If all fail, Fallback takes a neighbour other than the
    // previous edge.
    if (!Choose(p, d, n, h, 0.0, 1) && !Choose(p, d, n, h, 0.0, 2) && !Choose(p, d, n, h, 0.0, 3)) Fallback();
    if (cur_ == end_) closeFlag_ = true;
    ++consumed_;
    voteFace_ = nowFace_;
  }

  void Fallback() {
    next_ = t_.At(cur_, 1);
    if (next_ == prev_) next_ = t_.At(cur_, 2);
  }

  // The candidate choice at a junction: rule 0 is the tie rule, 1 to 3 the
  // passes. True when a candidate was chosen (it is then the next edge).
  bool Choose(const Vec3& p, const Vec3& d, const Vec3& n, double h, double c, int rule) {
    const bool skipVisited = rule == 1 || rule == 2;
    const bool firstWins = rule == 0 || rule == 3;
    // min() is the smallest positive float, so passes 1 and 2 accept only candidates that bend by
    // less than 90 degrees, and the straightest wins. Sharper bends are left to pass 3.
    float best = std::numeric_limits<float>::min();
    int chosen = -1;
    for (int j = 1; j < t_.K(cur_); ++j) {
      const int C = t_.At(cur_, j);
      if (t_.K(C) == 2) continue;
      if (skipVisited && t_.Visited(C)) continue;
      const Vec3 e = Unit(t_.P(C) - p);
      const Vec3 m = FaceDir(t_.face[static_cast<size_t>(C)]);
      const double straightness = e.Dot(d);
      // Skips candidates that lead almost straight back.
      if (straightness < -0.99) continue;
      // Positive when the candidate bends to the side away from the vote face's normal. Walking
      // along +x with normal +y gives h = -1, and a candidate towards -y gives a turn of +1.
      const double turn = Unit(d.Cross(e)).z * h;
      // Side of the normal as seen along the candidate. The second half of each rule accepts it
      // when that side matches the one the votes, or `c` in rule 0, have settled on.
      const double y = Unit(e.Cross(n)).z;
      const double g = Unit(d.Cross(m)).z;
      const bool opposed = !((n + m).Length() > 0.0);
      const bool agreeing = m.Dot(n) > 0.0;
      const bool notPrev = C != prev_;
      bool ok = false;
      if (rule == 0) {
        ok = (turn > 0 && !opposed) || (turn != 0 && notPrev && !opposed && ((y > 0 && c > 0) || (y < 0 && c < 0)));
      } else if (rule == 3) {
        ok = (turn > 0 && !opposed) ||
             (turn != 0 && notPrev && !opposed && ((y > 0 && pos_ > neg_) || (y < 0 && neg_ > pos_)));
      } else {
        const bool agree = rule == 2 || agreeing;
        const float st = static_cast<float>(straightness);
        ok = (st > best && turn > 0 && !opposed && g * y > 0 && agree) ||
             (turn != 0 && st > best && notPrev && !opposed && agree &&
              ((y > 0 && pos_ > neg_) || (y < 0 && pos_ < neg_)));
        if (ok) best = st;
      }
      if (!ok) continue;
      chosen = C;
      if (firstWins) break;
    }
    if (chosen < 0) return false;
    next_ = chosen;
    return true;
  }

  // The current edge was consumed before: find a way on, or close, jump or
  // give up.
  void Revisit() {
    const Vec3 p = t_.P(cur_);
    if (pos_ == 0 && neg_ == 0) Vote(p, true);
    if (t_.K(cur_) > 3) lastJunction_ = cur_;
    // next_ == cur_ serves as the mark for "no way on found" in the tests below.
    next_ = cur_;
    nextFace_ = nowFace_;
    for (int j = 1; j < t_.K(cur_); ++j) {
      const int C = t_.At(cur_, j);
      if (!t_.Visited(C) && C != end_ && t_.K(C) != 2) {
        next_ = C;
        nextFace_ = t_.face[static_cast<size_t>(C)];
        break;
      }
    }
    closeFlag_ = cur_ == end_;
    Append(p);
    if (next_ == cur_ && cur_ != end_) {
      // Two steps ahead: a neighbour with a fresh neighbour of its own.
      bool found = false;
      for (int j = 1; j < t_.K(cur_) && !found; ++j) {
        const int C = t_.At(cur_, j);
        for (int i = 0; i < t_.K(C); ++i) {
          const int D = t_.At(C, i);
          if (!t_.Visited(D) && D != end_ && t_.K(D) > 2) {
            // Moves over the consumed neighbour without a step of its own, so its point is
            // appended here and the walk continues at D.
            cur_ = C;
            next_ = D;
            Append(t_.P(C));
            found = true;
            break;
          }
        }
      }
      if (!found) ++retries_;
      if (cur_ == end_) closeFlag_ = true;
    }
    if (next_ != cur_ || cur_ == end_) {
      voteFace_ = nextFace_;
      return;
    }
    if (lastJunction_ == -1 || anchor_ == -1 || lastJunction_ == anchor_) {
      if (!t_.Visited(end_)) {
        // The current edge was counted when first visited, so it is not consumed again.
        TurnBack(false);
        return;
      }
      CloseUp(p);
      voteFace_ = nextFace_;
      return;
    }
    JumpNearAnchor(p);
  }

  void CloseUp(const Vec3&) {
    const Vec3 Q = t_.P(end_);
    // Copied, since PushFront below changes the container that holds it.
    const Vec3 F = poly_.GetPoints().front();
    auto firstVisitedNear = [&](const Vec3& target) {
      for (int j = 1; j < t_.K(cur_); ++j) {
        const int C = t_.At(cur_, j);
        if (t_.Visited(C) && Dist(t_.P(C), target) < kCloseTolerance) return C;
      }
      return core::kNotFound;
    };
    if (Dist(F, Q) > kCloseTolerance) {
      poly_.PushFront(Q);
      if (Dist(Last(), Q) > kCloseTolerance)
        if (const int C = firstVisitedNear(Q); C >= 0) Append(t_.P(C));
    } else if (const int C = firstVisitedNear(F); C >= 0) {
      Append(t_.P(C));
    }
    // Finish judges the contour by the link counts of next_ and end_, so both are set here; end_ =
    // cur_ also stops the walk.
    next_ = end_;
    end_ = cur_;
  }

  // Looks for a fresh edge within reach of p, first among the anchor's links and then one link
  // further. Failing that, the walk ends here, or backs off if the last junction was seen on the
  // way.
  void JumpNearAnchor(const Vec3& p) {
    int jump = -1;
    for (int j = 0; j < t_.K(anchor_) && jump < 0; ++j) {
      const int C = t_.At(anchor_, j);
      if (!t_.Visited(C) && C != end_ && Dist(t_.P(C), p) < kJumpRadius) jump = C;
    }
    bool metLastJunction = false;
    if (jump < 0) {
      for (int j = 0; j < t_.K(anchor_) && jump < 0; ++j) {
        const int C = t_.At(anchor_, j);
        for (int i = 0; i < t_.K(C); ++i) {
          const int D = t_.At(C, i);
          if (D == lastJunction_) metLastJunction = true;
          if (!t_.Visited(D) && D != end_ && Dist(t_.P(D), p) < kJumpRadius) {
            jump = D;
            break;
          }
        }
      }
      if (jump < 0) ++retries_;
    }
    if (jump >= 0) {
      next_ = jump;
      if (cur_ == end_) closeFlag_ = true;
      voteFace_ = nextFace_;
      return;
    }
    // Without a jump both loops ran to their end, so this flag covers all links within two steps
    // of the anchor.
    if (!metLastJunction) {
      end_ = cur_;
      voteFace_ = nextFace_;
      return;
    }
    // Back off the junction: drop the last point and walk the other way.
    poly_.GetPoints().pop_back();
    if (lastJunction_ == initialEnd_) {
      // The walk had already come back to its first end, so nothing is left on the other side and
      // this stops it.
      cur_ = next_ = end_;
    } else {
      poly_.Reverse();
      const int oldEnd = end_;
      cur_ = start_;
      next_ = oldEnd;
      end_ = lastJunction_;
      if (!reversedOnce_) initialEnd_ = lastJunction_;
      reversedOnce_ = true;
      std::swap(pos_, neg_);
    }
    // Counting the retreat as a retry keeps the walk from bouncing between junctions without
    // limit.
    ++retries_;
    anchor_ = lastJunction_ = -1;
    closeFlag_ = false;
    voteFace_ = nextFace_;
  }

  void Finish() {
    if (closeFlag_) Append(t_.P(start_));
    const int o = poly_.Orientation2D();
    // Taken together, the two reversals keep the walking direction when pos_ leads and turn it
    // when neg_ leads, so the normals end up on the left. Orientation alone decides only when the
    // votes are level.
    if (o == 1) poly_.Reverse();
    if ((o == 1 && pos_ > neg_) || (o == -1 && neg_ > pos_)) poly_.Reverse();
    if (poly_.GetPointCount() >= 3) {
      const int kn = t_.K(next_), ke = t_.K(end_);
      // An entry of one record is a cut edge of one face: the mesh's boundary.
      boundaryEnded_.push_back(kn == 2 || ke == 2 ? kOpenEnds : 0);
      shells_.push_back(shell_);
      if (kn == 2 || ke == 2) {
        poly_.SetClosed(false);
      } else if (kn > 3 && ke > 3) {
        poly_.SetUserFlag(true);  // the junction flag
        poly_.SetClosed(true);
      } else {
        const float gap = poly_.ClosingGap();
        poly_.SetClosed(!(gap > static_cast<float>(kCloseTolerance)) && closeFlag_);
      }
      poly_.SetGroup(tag_);
      contours_.push_back(poly_);
    }
    poly_.Clear();
  }

  // Ordinary edges come first because their path is unambiguous; junctions are used as starts only
  // when those run out. Boundary entries are never returned, as StartAt reads two neighbours.
  int NextStart() {
    // Visited marks are never cleared, so both cursors only move forward.
    for (; regularCursor_ < t_.Size(); ++regularCursor_)
      if (!t_.Visited(regularCursor_) && t_.K(regularCursor_) == 3) return regularCursor_;
    for (; anyCursor_ < t_.Size(); ++anyCursor_)
      if (!t_.Visited(anyCursor_) && t_.K(anyCursor_) > 2) return anyCursor_;
    return core::kNotFound;
  }

  EdgeTable& t_;
  const std::vector<Vec3>& normals_;
  const std::vector<int>* partBounds_;
  const std::vector<int>* openShells_;
  std::vector<core::Polyline>& contours_;
  std::vector<char>& boundaryEnded_;
  std::vector<int>& shells_;
  core::Polyline poly_;
  // Number of visited entries over all walks of this call; StartAt does not reset it.
  int consumed_ = 0;
  int regularCursor_ = 0, anyCursor_ = 0;
  int cur_ = -1, next_ = -1, prev_ = -1, start_ = -1, end_ = -1, initialEnd_ = -1;
  int voteFace_ = -1, startFace_ = -1, nextFace_ = -1, nowFace_ = -1;
  int pos_ = 0, neg_ = 0, retries_ = 0;
  int lastJunction_ = -1, anchor_ = -1;
  int tag_ = 0;
  int shell_ = -1;
  bool closeFlag_ = true, reversedOnce_ = false;
};

// Marks the walked polylines of open shells (a sheet, a tube, a torn skin).
void MarkOpenShellContours(const std::vector<int>& shells, std::vector<char>& flags) {
  // Combined with OR so that a kOpenEnds mark set by Finish survives.
  for (size_t i = 0; i < shells.size() && i < flags.size(); ++i)
    if (shells[i] >= 0) flags[i] |= kOpenShell;
}

}  // namespace

// Runs the stages in a fixed order: build the table, walk it, mark, join pieces, fill by winding
// if given, drop open pieces. With no ordinary edge to start from it logs and leaves `contours` as
// it was. An exception is logged and not passed on, so the caller keeps whatever the list holds at
// that moment.
void ContourConstruct(const std::vector<LayerSegment>& segments, std::vector<core::Polyline>& contours,
                      const std::vector<Vec3>& faceNormals, int layer, int type,
                      const std::vector<int>* partBounds, const std::vector<int>* openShells,
                      const PartWinding* winding) {
  if (segments.empty()) return;
  try {
    EdgeTable table;
    table.Build(segments);
    int first = -1;
    for (int x = 0; x < table.Size(); ++x)
      if (table.K(x) == 3) {
        first = x;
        break;
      }
    if (first < 0) {
      Log().Log("ContourConstruct", Prefix(type, layer) + " Face independent!!!  ");
      return;
    }
    // Contours already in the list came closed: they met no boundary here.
    std::vector<char> flags(contours.size(), 0);
    // Sized to the contours already present, so that entries added by the walk line up with their
    // contour's index.
    std::vector<int> shells(contours.size(), -1);
    ContourWalk(table, faceNormals, partBounds, openShells, contours, flags, shells).Run(first);
    // Has to precede the join, which is given the flags but not the shells.
    MarkOpenShellContours(shells, flags);
    JoinContourPieces(contours, &flags);
    if (winding) FillRegionsByWindingNumber(contours, flags, *winding);
    DropOpenPiecesInsideMaterial(contours);
  } catch (const std::exception& e) {
    Log().Log("ContourConstruct", Prefix(type, layer) + " " + e.what());
  }
}

// Links segments whose ends share a key into polylines; points are not compared. Each segment is
// used once, and where more than two meet at a key the lowest unused index is taken.
void ChainSegmentsIntoPolylines(const std::vector<KeyedSegment>& segments, std::vector<core::Polyline>& out) {
  std::unordered_map<uint64_t, std::vector<int>> ends;  // key -> segments touching it
  for (size_t s = 0; s < segments.size(); ++s)
    for (int k = 0; k < 2; ++k) ends[segments[s].key[k]].push_back(static_cast<int>(s));
  std::vector<char> used(segments.size(), 0);
  auto next = [&](uint64_t key) {
    auto it = ends.find(key);
    if (it == ends.end()) return core::kNotFound;
    for (int s : it->second)
      if (!used[static_cast<size_t>(s)]) return s;
    return core::kNotFound;
  };
  for (size_t start = 0; start < segments.size(); ++start) {
    if (used[start]) continue;
    used[start] = 1;
    const KeyedSegment& s0 = segments[start];
    std::vector<Vec3> fwd{s0.point[0], s0.point[1]}, back;
    uint64_t cur = s0.key[1];
    bool closed = false;
    for (;;) {
      // Back at the first key. The last point appended belongs to that key too, so a closed
      // polyline repeats its start: (1,2) (2,3) (3,1) gives the points of keys 1 2 3 1.
      if (cur == s0.key[0]) {
        closed = true;
        break;
      }
      const int s = next(cur);
      if (s < 0) break;  // open chain: no continuation
      used[static_cast<size_t>(s)] = 1;
      const KeyedSegment& seg = segments[static_cast<size_t>(s)];
      const int far = seg.key[0] == cur ? 1 : 0;
      fwd.push_back(seg.point[far]);
      cur = seg.key[far];
    }
    // An open chain may have begun in the middle, so it is also followed backwards from its first
    // key. For (2,3) (1,2) (3,4), fwd holds 2 3 4 and back holds 1, giving 1 2 3 4.
    if (!closed) {
      cur = s0.key[0];
      for (;;) {
        const int s = next(cur);
        if (s < 0) break;
        used[static_cast<size_t>(s)] = 1;
        const KeyedSegment& seg = segments[static_cast<size_t>(s)];
        const int far = seg.key[0] == cur ? 1 : 0;
        back.push_back(seg.point[far]);
        cur = seg.key[far];
      }
    }
    core::Polyline poly;
    auto& pts = poly.GetPoints();
    // `back` was collected moving away from the start, so it is reversed in front of `fwd`.
    pts.assign(back.rbegin(), back.rend());
    pts.insert(pts.end(), fwd.begin(), fwd.end());
    poly.SetClosed(closed);
    out.push_back(std::move(poly));
  }
}

}  // namespace printing
