// Plane cuts and contour linking.
#include "printing/slice/contour_construct.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <string>
#include <unordered_map>

#include "core/base/logger.h"
#include "core/base/singleton.h"
#include "core/mesh/mesh.h"
#include "printing/slice/triangle_list.h"

namespace printing {

using Vec3 = core::_Vector3<double>;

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
    if (!(static_cast<float>(lo2.z) <= h && h <= static_cast<float>(hi2.z))) continue;
    const Vec3& lo = v[static_cast<size_t>(TriangleList::Lower(E0))];
    const Vec3& mid = v[static_cast<size_t>(TriangleList::Upper(E0))];
    const Vec3& hi = v[static_cast<size_t>(TriangleList::Upper(E1))];

    LayerSegment s;
    s.face = f;
    bool ok1 = false, ok2 = false;
    auto cut = [&](const Vec3& from, const Vec3& to, Vec3& p) {
      const double rise = to.z - from.z;
      if (!(std::fabs(rise) > kMinRise)) return false;
      const float t = static_cast<float>((H - from.z) / rise);
      if (!(t >= 0.0f && t <= 1.0f)) return false;
      const double td = static_cast<double>(t);
      p = Vec3(from.x + td * (to.x - from.x), from.y + td * (to.y - from.y), H);
      return true;
    };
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

// Edge -> incident segments, built from sorted (edge, segment) pairs.
struct EdgeTable {
  std::vector<int> edgeIds;   // sorted unique edge ids
  std::vector<int> offsets;   // incidences of edgeIds[i]: [offsets[i], offsets[i+1])
  std::vector<int> segs;      // segment indices
  std::vector<Vec3> points;   // point of each edge: from its first incident segment

  int Find(int edge) const {
    auto it = std::lower_bound(edgeIds.begin(), edgeIds.end(), edge);
    if (it == edgeIds.end() || *it != edge) return -1;
    return static_cast<int>(it - edgeIds.begin());
  }
};

double Dist(const Vec3& a, const Vec3& b) {
  const double dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

constexpr double kJoinTolerance = 0.034;

// Joins X onto an end of A when one of their end pairs lies closer than
// `tolerance` (distances in float, tested front-front, front-back,
// back-front, back-back); at a front of A the nearer end of X decides X's
// direction, at the back of A likewise. False when no pair is close.
template <typename Points>
bool JoinAtNearEnds(Points& A, const Points& X, float tolerance) {
  const float dFF = static_cast<float>(Dist(A.front(), X.front()));
  const float dFL = static_cast<float>(Dist(A.front(), X.back()));
  const float dLF = static_cast<float>(Dist(A.back(), X.front()));
  const float dLL = static_cast<float>(Dist(A.back(), X.back()));
  if (dFF < tolerance) {
    if (dFF < dFL) A.insert(A.begin(), X.rbegin(), X.rend());
    else A.insert(A.begin(), X.begin(), X.end());
  } else if (dFL < tolerance) {
    A.insert(A.begin(), X.begin(), X.end());
  } else if (dLF < tolerance) {
    if (dLF < dLL) A.insert(A.end(), X.begin(), X.end());
    else A.insert(A.end(), X.rbegin(), X.rend());
  } else if (dLL < tolerance) {
    A.insert(A.end(), X.rbegin(), X.rend());
  } else {
    return false;
  }
  return true;
}

}  // namespace

void ContourConstruct(const std::vector<LayerSegment>& segments, std::vector<core::Polyline>& contours,
                      const std::vector<Vec3>& faceNormals, int layer, int type,
                      const std::vector<int>* partBounds) {
  if (segments.empty()) return;
  try {
    EdgeTable table;
    {
      std::vector<std::pair<int, int>> inc;
      inc.reserve(2 * segments.size());
      for (size_t s = 0; s < segments.size(); ++s) {
        const LayerSegment& seg = segments[s];
        if (seg.edge[0] < 0 || seg.edge[1] < 0 || seg.edge[0] == seg.edge[1]) continue;
        inc.emplace_back(seg.edge[0], static_cast<int>(s));
        inc.emplace_back(seg.edge[1], static_cast<int>(s));
      }
      std::sort(inc.begin(), inc.end());
      for (size_t i = 0; i < inc.size(); ++i) {
        if (i == 0 || inc[i].first != inc[i - 1].first) {
          table.edgeIds.push_back(inc[i].first);
          table.offsets.push_back(static_cast<int>(i));
          const LayerSegment& seg = segments[static_cast<size_t>(inc[i].second)];
          table.points.push_back(seg.edge[0] == inc[i].first ? seg.point[0] : seg.point[1]);
        }
        table.segs.push_back(inc[i].second);
      }
      table.offsets.push_back(static_cast<int>(inc.size()));
    }
    bool anyRegular = false;
    for (size_t i = 0; i + 1 < table.offsets.size(); ++i)
      if (table.offsets[i + 1] - table.offsets[i] == 2) anyRegular = true;
    if (!anyRegular) {
      Log().Log("ContourConstruct", Prefix(type, layer) + " Face independent!!!  ");
      return;
    }

    std::vector<char> used(segments.size(), 0);
    auto otherEdge = [&](int s, int edge) {
      const LayerSegment& seg = segments[static_cast<size_t>(s)];
      return seg.edge[0] == edge ? seg.edge[1] : seg.edge[0];
    };
    // Positive when the face normal lies left of the walking direction.
    auto vote = [&](int s, const Vec3& from, const Vec3& to) {
      const int f = segments[static_cast<size_t>(s)].face;
      if (f < 0 || static_cast<size_t>(f) >= faceNormals.size()) return 0;
      const Vec3& n = faceNormals[static_cast<size_t>(f)];
      const double c = (to.x - from.x) * n.y - (to.y - from.y) * n.x;
      return c > 0 ? 1 : (c < 0 ? -1 : 0);
    };
    // The next unused segment at an edge. Where more than two segments meet
    // (a non-manifold edge), the one that keeps the face normals on the side
    // they had so far is taken, so that loops do not cross over. `forward`:
    // the walk leaves the edge (else it arrives at it, walking backwards).
    auto nextSegment = [&](int entry, int edge, int votesSoFar, bool forward) {
      const int b = table.offsets[static_cast<size_t>(entry)], e = table.offsets[static_cast<size_t>(entry) + 1];
      int first = -1;
      for (int k = b; k < e; ++k) {
        const int s = table.segs[static_cast<size_t>(k)];
        if (used[static_cast<size_t>(s)]) continue;
        if (e - b <= 2) return s;
        if (first < 0) first = s;
        const Vec3& here = table.points[static_cast<size_t>(entry)];
        const int far = table.Find(otherEdge(s, edge));
        const Vec3& there = table.points[static_cast<size_t>(far)];
        const int v = forward ? vote(s, here, there) : vote(s, there, here);
        if (v != 0 && (votesSoFar >= 0 ? v > 0 : v < 0)) return s;
      }
      return first;
    };

    std::vector<Vec3> forward, backward;
    for (size_t start = 0; start < segments.size(); ++start) {
      if (used[start]) continue;
      const LayerSegment& s0 = segments[start];
      if (s0.edge[0] < 0 || s0.edge[1] < 0 || s0.edge[0] == s0.edge[1]) continue;
      used[start] = 1;
      const int a = s0.edge[0], b = s0.edge[1];
      const int ea = table.Find(a), eb = table.Find(b);
      forward.clear();
      backward.clear();
      forward.push_back(table.points[static_cast<size_t>(ea)]);
      forward.push_back(table.points[static_cast<size_t>(eb)]);
      int votes = vote(static_cast<int>(start), forward[0], forward[1]);
      bool closed = false;
      int cur = b, curEntry = eb;
      for (;;) {
        if (cur == a) {
          closed = true;
          break;
        }
        const int s = nextSegment(curEntry, cur, votes, true);
        if (s < 0) break;
        used[static_cast<size_t>(s)] = 1;
        const int nxt = otherEdge(s, cur);
        const int nEntry = table.Find(nxt);
        forward.push_back(table.points[static_cast<size_t>(nEntry)]);
        votes += vote(s, table.points[static_cast<size_t>(curEntry)], forward.back());
        cur = nxt;
        curEntry = nEntry;
      }
      if (!closed) {
        cur = a;
        curEntry = ea;
        for (;;) {
          const int s = nextSegment(curEntry, cur, votes, false);
          if (s < 0) break;
          used[static_cast<size_t>(s)] = 1;
          const int nxt = otherEdge(s, cur);
          const int nEntry = table.Find(nxt);
          backward.push_back(table.points[static_cast<size_t>(nEntry)]);
          votes += vote(s, backward.back(), table.points[static_cast<size_t>(curEntry)]);
          cur = nxt;
          curEntry = nEntry;
        }
      }
      core::Polyline poly;
      auto& pts = poly.GetPoints();
      pts.reserve(forward.size() + backward.size());
      pts.assign(backward.rbegin(), backward.rend());
      pts.insert(pts.end(), forward.begin(), forward.end());
      if (pts.size() < 3) continue;
      // Normals on the left: outer loops run clockwise, holes counter-clockwise.
      if (votes < 0 || (votes == 0 && poly.Orientation2D() == 1)) poly.Reverse();
      poly.SetClosed(closed);
      int tag = 0;
      if (partBounds && partBounds->size() >= 2) {
        for (size_t j = 0; j < partBounds->size(); ++j)
          if (a < (*partBounds)[j]) {
            tag = static_cast<int>(j);
            break;
          }
      }
      poly.SetGroup(tag);
      contours.push_back(std::move(poly));
    }
    JoinContourPieces(contours);
  } catch (const std::exception& e) {
    Log().Log("ContourConstruct", Prefix(type, layer) + " " + e.what());
  }
}

void JoinContourPieces(std::vector<core::Polyline>& contours) {
  std::vector<core::Polyline> accepted;
  std::vector<core::Polyline> open;
  for (auto& c : contours) {
    if (!c.IsClosed() && c.GetPointCount() > 0 && c.ClosingGap() > kJoinTolerance)
      open.push_back(std::move(c));
    else
      accepted.push_back(std::move(c));
  }
  std::vector<char> dead(open.size(), 0);
  for (size_t i = 0; i < open.size(); ++i) {
    if (dead[i]) continue;
    auto& A = open[i].GetPoints();
    bool joined = true;
    while (joined) {
      joined = false;
      for (size_t k = i + 1; k < open.size(); ++k) {
        if (dead[k] || open[k].GetGroup() != open[i].GetGroup()) continue;
        if (!JoinAtNearEnds(A, open[k].GetPoints(), static_cast<float>(kJoinTolerance))) continue;
        dead[k] = 1;
        joined = true;
      }
    }
    if (open[i].ClosingGap() < kJoinTolerance) {
      open[i].SetClosed(true);
      accepted.push_back(std::move(open[i]));
      dead[i] = 1;
    }
  }
  // Gap joins: pieces of one part whose ends lie within 20.4 mm are joined
  // in turn (a mesh cut through several holes leaves several open pieces of
  // one outline). A turn that widens the closing gap beyond 1.5 times the
  // old one is undone.
  const float kGap = 20.4f;
  for (size_t i = 0; i < open.size(); ++i) {
    if (dead[i]) continue;
    const core::Polyline backup = open[i];
    const float oldGap = backup.ClosingGap();
    std::vector<size_t> merged;
    auto& A = open[i].GetPoints();
    for (size_t k = i + 1; k < open.size(); ++k) {
      if (dead[k] || open[k].GetGroup() != open[i].GetGroup()) continue;
      if (!JoinAtNearEnds(A, open[k].GetPoints(), kGap)) continue;
      dead[k] = 1;
      merged.push_back(k);
      k = i;  // restart the scan after every join
    }
    if (!merged.empty() && open[i].ClosingGap() > 1.5f * oldGap) {
      open[i] = backup;  // undo the turn
      for (size_t k : merged) dead[k] = 0;
      merged.clear();
    }
    if (!merged.empty()) {
      // The joined pieces now live in open[i]; their own copies are dropped.
      for (size_t k : merged) open[k].GetPoints().clear();
    }
    if (open[i].ClosingGap() < kJoinTolerance) open[i].SetClosed(true);
    accepted.push_back(open[i]);
    dead[i] = 1;
  }
  contours.swap(accepted);
}

void ChainSegmentsIntoPolylines(const std::vector<KeyedSegment>& segments, std::vector<core::Polyline>& out) {
  std::unordered_map<uint64_t, std::vector<int>> ends;  // key -> segments touching it
  for (size_t s = 0; s < segments.size(); ++s)
    for (int k = 0; k < 2; ++k) ends[segments[s].key[k]].push_back(static_cast<int>(s));
  std::vector<char> used(segments.size(), 0);
  auto next = [&](uint64_t key) {
    auto it = ends.find(key);
    if (it == ends.end()) return -1;
    for (int s : it->second)
      if (!used[static_cast<size_t>(s)]) return s;
    return -1;
  };
  for (size_t start = 0; start < segments.size(); ++start) {
    if (used[start]) continue;
    used[start] = 1;
    const KeyedSegment& s0 = segments[start];
    std::vector<Vec3> fwd{s0.point[0], s0.point[1]}, back;
    uint64_t cur = s0.key[1];
    bool closed = false;
    for (;;) {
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
    pts.assign(back.rbegin(), back.rend());
    pts.insert(pts.end(), fwd.begin(), fwd.end());
    poly.SetClosed(closed);
    out.push_back(std::move(poly));
  }
}

}  // namespace printing
