// Joining the open pieces of one layer's contour walk into the final list.
#include <algorithm>
#include <limits>
#include <vector>

#include "core/math/geometry_helpers.h"
#include "core/spatial/kd_tree.h"
#include "printing/slice/contour_construct.h"

namespace printing {

namespace {

using Vec3 = core::_Vector3<double>;
using Points = std::vector<Vec3>;

constexpr float kTouch = 0.034f;     // mm: ends this close are one point
constexpr float kOverlap = 1.02f;    // mm: points this close lie on one outline
constexpr float kGapJoin = 20.4f;    // mm: widest gap bridged by the gap joins
constexpr float kOpenLimit = 27.2f;  // mm: a gap joined piece wider stays open

float FDist(const Vec3& a, const Vec3& b) { return static_cast<float>((a - b).Length()); }
float Gap(const core::Polyline& p) { return p.GetPoints().empty() ? 0.0f : p.ClosingGap(); }

// The four joins; every point is kept, the near-coincident ends included.
void XThenA(Points& A, const Points& X) { A.insert(A.begin(), X.begin(), X.end()); }
void AThenX(Points& A, const Points& X) { A.insert(A.end(), X.begin(), X.end()); }
void FirstToFirst(Points& A, const Points& X) {
  if (A.size() >= X.size()) {
    A.insert(A.begin(), X.rbegin(), X.rend());
  } else {
    std::reverse(A.begin(), A.end());
    A.insert(A.end(), X.begin(), X.end());
  }
}
void LastToLast(Points& A, const Points& X) {
  if (A.size() < X.size()) {
    std::reverse(A.begin(), A.end());
    A.insert(A.begin(), X.begin(), X.end());
  } else {
    A.insert(A.end(), X.rbegin(), X.rend());
  }
}

struct EndDistances {
  float ff, fl, lf, ll;
  EndDistances(const Points& A, const Points& X)
      : ff(FDist(A.front(), X.front())),
        fl(FDist(A.front(), X.back())),
        lf(FDist(A.back(), X.front())),
        ll(FDist(A.back(), X.back())) {}
};

// Pass 1: joins X onto A where two ends meet.
bool EndpointJoin(Points& A, const Points& X) {
  if (A.empty() || X.empty()) return false;
  const EndDistances d(A, X);
  if (d.ff < kTouch) {
    if (d.fl <= d.ff) XThenA(A, X);
    else FirstToFirst(A, X);
  } else if (d.fl < kTouch) {
    XThenA(A, X);
  } else if (d.lf < kTouch) {
    if (d.lf < d.ll) AThenX(A, X);
    else LastToLast(A, X);
  } else if (d.ll < kTouch) {
    LastToLast(A, X);
  } else {
    return false;
  }
  return true;
}

// Pass 4: the same order of tests across gaps below kGapJoin.
bool GapJoin(Points& A, const Points& X) {
  if (A.empty() || X.empty()) return false;
  const EndDistances d(A, X);
  if (d.ff < kGapJoin) {
    if (d.ff < d.fl) FirstToFirst(A, X);
    else XThenA(A, X);
  } else if (d.fl < kGapJoin) {
    XThenA(A, X);
  } else if (d.lf < kGapJoin) {
    if (d.lf < d.ll) AThenX(A, X);
    else LastToLast(A, X);
  } else if (d.ll < kGapJoin) {
    LastToLast(A, X);
  } else {
    return false;
  }
  return true;
}

// The larger of the x and y gaps between the boxes of two point lists (0
// when they overlap): no two points lie closer.
double BoxGap(const Points& A, const Points& X) {
  core::BoundingBox a, x;
  for (const Vec3& p : A) a.Grow(p);
  for (const Vec3& p : X) x.Grow(p);
  const double gx = std::max({0.0, x.min.x - a.max.x, a.min.x - x.max.x});
  const double gy = std::max({0.0, x.min.y - a.max.y, a.min.y - x.max.y});
  return std::max(gx, gy);
}

// Passes 2 and 3: merges X into A where they touch near an end of each.
// `tolerant` selects pass 3 (its end share of X, its wider share limit, its
// orientation guard and the overlap count).
bool OverlapMerge(core::Polyline& a, const core::Polyline& x, bool tolerant) {
  Points& A = a.GetPoints();
  const Points& X = x.GetPoints();
  if (A.empty() || X.empty()) return false;
  // Every merge needs two points (ends, or a nearest pair) closer than 5 mm:
  // pieces whose boxes lie farther apart are passed without the tree.
  if (BoxGap(A, X) >= 5.0) return false;
  int ia = 0, ix = 0;
  const bool touching = NearestPolylinePoints(a, x, ia, ix);
  if (!touching && !tolerant) return false;
  const int nA = static_cast<int>(A.size()), nX = static_cast<int>(X.size());
  const int halfA = ia > nA / 2 ? 2 : (ia < nA / 2 ? 1 : 0);
  const int halfX = ix > nX / 2 ? 2 : (ix < nX / 2 ? 1 : 0);
  if (halfA == 0 || halfX == 0) return false;  // the middle index names no end
  const float eA = halfA == 2 ? static_cast<float>(nA - ia + 1) / static_cast<float>(nA)
                              : static_cast<float>(ia + 1) / static_cast<float>(nA);
  const float eX = halfX == 2 ? static_cast<float>(tolerant ? nX - ix - 1 : nX - ix + 1) / static_cast<float>(nX)
                              : static_cast<float>(ix + 1) / static_cast<float>(nX);
  const bool smallShares = tolerant ? (eA <= 0.203f && eX <= 0.203f) : (eA < 0.1f && eX < 0.1f);
  if (tolerant && halfA == 2 && halfX == 2 && x.Orientation2D() != a.Orientation2D() && Gap(a) < 3.0f &&
      Gap(x) < 3.0f && nA > 300 && nX > 300)
    return false;  // two large near-loops running opposite ways are not one outline
  double D = 0.0;
  void (*join)(Points&, const Points&) = nullptr;
  if (halfA == 2 && halfX == 2) D = (A.back() - X.back()).Length(), join = LastToLast;
  else if (halfA == 2) D = (A.back() - X.front()).Length(), join = AThenX;
  else if (halfX == 2) D = (A.front() - X.back()).Length(), join = XThenA;
  else D = (A.front() - X.front()).Length(), join = FirstToFirst;
  bool merge = D < kOverlap || (D < 5.0 && smallShares);
  if (!merge && tolerant) {
    int count = 0;
    int unusedA = 0, unusedX = 0;
    NearestPolylinePoints(a, x, unusedA, unusedX, &count);
    merge = count > 4 && count < nA && count < nX;
  }
  if (!merge) return false;
  join(A, X);
  return true;
}

bool BoxesMeet(const core::BoundingBox& a, const core::BoundingBox& b) {
  return a.min.x <= b.max.x && b.min.x <= a.max.x && a.min.y <= b.max.y && b.min.y <= a.max.y &&
         a.min.z <= b.max.z && b.min.z <= a.max.z;
}

double SquaredDiagonalXY(const core::BoundingBox& b) {
  const double dx = b.max.x - b.min.x, dy = b.max.y - b.min.y;
  return dx * dx + dy * dy;
}


// The material of a set of closed contours in the XY plane: points where
// their winding number is not 0, or that lie within kTouch of one of their
// edges. Edges are kept in horizontal bands so that a point meets only the
// edges of its band.
class ClosedMaterial {
 public:
  explicit ClosedMaterial(const std::vector<const core::Polyline*>& loops) {
    for (const core::Polyline* loop : loops) {
      const Points& P = loop->GetPoints();
      for (size_t i = 0; i < P.size(); ++i) {
        const Vec3& a = P[i];
        const Vec3& b = P[(i + 1) % P.size()];
        edges_.push_back({a, b});
        box_.Grow(a);
      }
    }
    if (edges_.empty()) return;
    bands_.resize(std::clamp<size_t>(edges_.size() / 4, 1, 1024));
    const double span = box_.max.y - box_.min.y;
    bandHeight_ = span > 0 ? span / static_cast<double>(bands_.size()) : 1.0;
    for (size_t e = 0; e < edges_.size(); ++e) {
      const auto& [a, b] = edges_[e];
      const size_t lo = Band(std::min(a.y, b.y) - kTouch), hi = Band(std::max(a.y, b.y) + kTouch);
      for (size_t k = lo; k <= hi; ++k) bands_[k].push_back(static_cast<int>(e));
    }
  }

  bool Empty() const { return edges_.empty(); }

  bool Contains(const Vec3& q) const {
    if (edges_.empty() || q.x < box_.min.x - kTouch || q.x > box_.max.x + kTouch || q.y < box_.min.y - kTouch ||
        q.y > box_.max.y + kTouch)
      return false;
    int winding = 0;
    for (int e : bands_[Band(q.y)]) {
      const auto& [a, b] = edges_[static_cast<size_t>(e)];
      if (NearSegment(a, b, q)) return true;
      const double side = (b.x - a.x) * (q.y - a.y) - (q.x - a.x) * (b.y - a.y);
      if (a.y <= q.y && q.y < b.y && side > 0) ++winding;
      else if (b.y <= q.y && q.y < a.y && side < 0) --winding;
    }
    return winding != 0;
  }

 private:
  size_t Band(double y) const {
    const double k = std::floor((y - box_.min.y) / bandHeight_);
    return static_cast<size_t>(std::clamp(k, 0.0, static_cast<double>(bands_.size() - 1)));
  }
  static bool NearSegment(const Vec3& a, const Vec3& b, const Vec3& q) {
    const double dx = b.x - a.x, dy = b.y - a.y;
    const double len2 = dx * dx + dy * dy;
    double t = len2 > 0 ? ((q.x - a.x) * dx + (q.y - a.y) * dy) / len2 : 0.0;
    t = std::clamp(t, 0.0, 1.0);
    const double ex = a.x + t * dx - q.x, ey = a.y + t * dy - q.y;
    return ex * ex + ey * ey < static_cast<double>(kTouch) * static_cast<double>(kTouch);
  }

  std::vector<std::pair<Vec3, Vec3>> edges_;
  std::vector<std::vector<int>> bands_;
  core::BoundingBox box_;
  double bandHeight_ = 1.0;
};

}  // namespace

bool NearestPolylinePoints(const core::Polyline& a, const core::Polyline& b, int& indexA, int& indexB, int* count) {
  const Points& A = a.GetPoints();
  const Points& B = b.GetPoints();
  if (count) {
    if (A.empty()) return true;
    core::KDTree tree(3);
    tree.Construct(A);
    for (const Vec3& q : B) {
      const int32_t k = tree.Nearest(q);
      if (k >= 0 && FDist(A[static_cast<size_t>(k)], q) < kOverlap) ++*count;
    }
    return true;
  }
  if (B.empty() || A.empty()) return false;
  core::KDTree tree(3);
  tree.Construct(A);
  float best = std::numeric_limits<float>::max();
  for (size_t i = 0; i < B.size(); ++i) {
    const int32_t k = tree.Nearest(B[i]);
    if (k < 0) continue;
    const float d = FDist(A[static_cast<size_t>(k)], B[i]);
    if (d < kTouch) {
      indexA = k;
      indexB = static_cast<int>(i);
      return true;
    }
    if (d < best) {
      best = d;
      indexA = k;
      indexB = static_cast<int>(i);
    }
  }
  return false;
}

void JoinContourPieces(std::vector<core::Polyline>& contours, std::vector<char>* flags) {
  // met[i]: the flags of contour i and of every piece joined into it.
  std::vector<char> met(contours.size(), 0);
  if (flags)
    for (size_t i = 0; i < contours.size() && i < flags->size(); ++i) met[i] = (*flags)[i];
  std::vector<core::Polyline> accepted;
  std::vector<char> acceptedMet;
  auto accept = [&](const core::Polyline& c, char m) {
    accepted.push_back(c);
    acceptedMet.push_back(m);
  };
  std::vector<size_t> open, junction;
  for (size_t i = 0; i < contours.size(); ++i) {
    const core::Polyline& c = contours[i];
    const float g = Gap(c);
    if (!c.IsClosed() && g > kTouch) open.push_back(i);
    else if (c.GetUserFlag() && g > kTouch) junction.push_back(i);
    else accept(c, met[i]);
  }

  // Pass 1: end-point joins, on the walked polylines in place.
  std::vector<char> openLive(open.size(), 1), junctionLive(junction.size(), 1);
  auto scanJunctions = [&](core::Polyline& A, char& m, bool sameTagOnly) {
    for (size_t j = 0; j < junction.size(); ++j) {
      if (!junctionLive[j]) continue;
      const core::Polyline& X = contours[junction[j]];
      if (sameTagOnly && X.GetGroup() != A.GetGroup()) continue;
      if (!EndpointJoin(A.GetPoints(), X.GetPoints())) continue;
      junctionLive[j] = 0;
      m |= met[junction[j]];
      j = static_cast<size_t>(-1);  // restart from the first entry
    }
  };
  std::vector<core::Polyline> rest;
  std::vector<char> restMet;
  for (size_t a = 0; a < open.size(); ++a) {
    if (!openLive[a]) continue;
    core::Polyline& A = contours[open[a]];
    char& m = met[open[a]];
    scanJunctions(A, m, true);
    for (size_t k = a + 1; k < open.size(); ++k) {
      if (!openLive[k] || contours[open[k]].GetGroup() != A.GetGroup()) continue;
      if (!EndpointJoin(A.GetPoints(), contours[open[k]].GetPoints())) continue;
      openLive[k] = 0;
      m |= met[open[k]];
      scanJunctions(A, m, false);
      k = a;  // restart after a
    }
    openLive[a] = 0;
    if (Gap(A) < kTouch) {
      A.SetClosed(true);  // its ends meet: a loop
      accept(A, m);
    } else {
      rest.push_back(A);
      restMet.push_back(m);
    }
  }
  for (size_t j = 0; j < junction.size(); ++j)
    if (junctionLive[j]) {
      rest.push_back(contours[junction[j]]);
      restMet.push_back(met[junction[j]]);
    }

  // With the flags, every final contour says what it is: closed for a loop
  // of closed surface, open for one that met the mesh boundary or comes from
  // an open shell.
  auto finish = [&]() {
    if (flags) {
      for (size_t i = 0; i < accepted.size(); ++i) accepted[i].SetClosed(!acceptedMet[i]);
      flags->swap(acceptedMet);
    }
    contours.swap(accepted);
  };

  if (rest.size() <= 1) {
    if (rest.size() == 1) accept(rest.front(), restMet.front());
    finish();
    return;
  }

  const size_t n = rest.size();
  std::vector<char> live(n, 1);
  auto sameTag = [&](size_t i, size_t k) { return rest[i].GetGroup() == rest[k].GetGroup(); };

  // Pass 2: overlap merges.
  for (size_t i = 0; i < n; ++i) {
    if (!live[i]) continue;
    core::Polyline& A = rest[i];
    const int o = A.Orientation2D();
    for (size_t k = i + 1; k < n; ++k) {
      if (!live[k] || !sameTag(i, k)) continue;
      if (!OverlapMerge(A, rest[k], false)) continue;
      live[k] = 0;
      restMet[i] |= restMet[k];
      k = i;
    }
    if (A.Orientation2D() != o) A.Reverse();
    if (Gap(A) < kOverlap) {
      live[i] = 0;
      accept(A, restMet[i]);
    }
  }

  // Passes 3 and 4 work in turns: one polyline takes what it can; a turn
  // that widens its closing gap too much, or adds nothing, is undone. The
  // merged pieces are only read, so undoing a turn makes them live again.
  auto turns = [&](bool gapJoins) {
    for (size_t i = 0; i < n; ++i) {
      if (!live[i]) continue;
      core::Polyline& A = rest[i];
      const core::Polyline before = A;
      std::vector<size_t> merged;
      for (size_t k = i + 1; k < n; ++k) {
        if (!live[k] || !sameTag(i, k)) continue;
        const bool joined =
            gapJoins ? GapJoin(A.GetPoints(), rest[k].GetPoints()) : OverlapMerge(A, rest[k], true);
        if (!joined) continue;
        live[k] = 0;
        merged.push_back(k);
        k = i;
      }
      const float gNew = Gap(A), gOld = Gap(before);
      const bool widened = gapJoins ? gNew > 1.5f * gOld : gNew > 1.0f + 1.5f * gOld;
      if (widened || A.GetPointCount() == before.GetPointCount()) {
        for (size_t k : merged) live[k] = 1;
        A = before;
        continue;
      }
      for (size_t k : merged) restMet[i] |= restMet[k];
      if (gNew > (gapJoins ? kOpenLimit : 23.8f)) continue;
      live[i] = 0;
      accept(A, restMet[i]);
    }
  };
  turns(false);
  turns(true);

  // Final pass: a piece that mostly runs along an accepted contour at least
  // its size duplicates it.
  std::vector<core::BoundingBox> boxes;
  boxes.reserve(accepted.size() + n);
  for (const core::Polyline& R : accepted) {
    core::Polyline copy = R;
    copy.UpdateBoundingBox(true);
    boxes.push_back(copy.GetBoundingBox());
  }
  for (size_t i = 0; i < n; ++i) {
    if (!live[i]) continue;
    core::Polyline& A = rest[i];
    A.UpdateBoundingBox(true);
    const core::BoundingBox boxA = A.GetBoundingBox();
    const double diagA = SquaredDiagonalXY(boxA);
    const uint32_t nA = A.GetPointCount();
    bool duplicate = false;
    for (size_t r = 0; r < accepted.size() && !duplicate; ++r) {
      const core::Polyline& R = accepted[r];
      if (R.GetPointCount() < nA || !BoxesMeet(boxes[r], boxA)) continue;
      int count = 0, unusedR = 0, unusedA = 0;
      NearestPolylinePoints(R, A, unusedR, unusedA, &count);
      const float share = static_cast<float>(count) / static_cast<float>(nA);
      const float diagR = static_cast<float>(SquaredDiagonalXY(boxes[r]));
      duplicate = share > 0.65f && 3.0 * static_cast<double>(diagR) > diagA;
    }
    if (duplicate) continue;
    accept(A, restMet[i]);
    boxes.push_back(boxA);
  }
  finish();
}

void DropOpenPiecesInsideMaterial(std::vector<core::Polyline>& contours) {
  std::vector<int32_t> groups;
  for (const core::Polyline& c : contours)
    if (!c.IsClosed()) groups.push_back(c.GetGroup());
  if (groups.empty()) return;
  std::sort(groups.begin(), groups.end());
  groups.erase(std::unique(groups.begin(), groups.end()), groups.end());
  std::vector<char> keep(contours.size(), 1);
  for (int32_t group : groups) {
    std::vector<const core::Polyline*> loops;
    for (const core::Polyline& c : contours)
      if (c.IsClosed() && c.GetGroup() == group) loops.push_back(&c);
    const ClosedMaterial material(loops);
    if (material.Empty()) continue;
    for (size_t i = 0; i < contours.size(); ++i) {
      const core::Polyline& c = contours[i];
      if (c.IsClosed() || c.GetGroup() != group) continue;
      const Points& P = c.GetPoints();
      if (std::all_of(P.begin(), P.end(), [&](const Vec3& q) { return material.Contains(q); })) keep[i] = 0;
    }
  }
  size_t out = 0;
  for (size_t i = 0; i < contours.size(); ++i)
    if (keep[i]) {
      if (out != i) contours[out] = std::move(contours[i]);
      ++out;
    }
  contours.resize(out);
}

}  // namespace printing
