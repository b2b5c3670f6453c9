// Collapse history of CSimplifier: replay onto a second simplifier, snapshots,
// the consistency check and the text form of a record.
#include <cfloat>
#include <istream>
#include <ostream>

#include "core/geometry/qem_simplifier.h"

namespace core {
namespace QEM {

namespace {

bool ValidVertex(const std::vector<CVertex>& v, int32_t i) {
  return i >= 0 && static_cast<std::size_t>(i) < v.size();
}
bool ValidFace(const std::vector<CFace>& f, int32_t i) {
  return i >= 0 && static_cast<std::size_t>(i) < f.size();
}

// The replay's position: the quadric's minimiser when it lies within half the
// pair's length of the midpoint (inside the sphere on the pair as diameter),
// otherwise the cheapest of the two ends and the midpoint, first one on ties.
_Vector3<double> ReplayPosition(const CQuadric& q, const _Vector3<double>& a,
                                const _Vector3<double>& b) {
  const _Vector3<double> mid = (a * 0.5) + (b * 0.5);
  _Vector3<double> best;
  double error = 0;
  if (q.Minimize(best, error) && (best - mid).Length() <= 0.5 * (b - a).Length()) return best;
  double cost = DBL_MAX;
  best = _Vector3<double>();
  const _Vector3<double> candidates[3] = {a, b, mid};
  for (const auto& c : candidates) {
    const double e = q.Error(c);
    if (e < cost) {
      cost = e;
      best = c;
    }
  }
  return best;
}

}  // namespace

void CSimplifier::Replay(CCollapseRecord& r, bool fill) {
  // Records may come from text: ignore one that names records we lack.
  if (!ValidVertex(vertices, r.first) || !ValidVertex(vertices, r.second) ||
      !ValidVertex(vertices, r.kept))
    return;
  CVertex& first = vertices[r.first];
  CVertex& second = vertices[r.second];
  first.alive = false;
  second.alive = false;
  CVertex merged;
  merged.quadric = first.quadric + second.quadric;
  merged.position = ReplayPosition(merged.quadric, first.position, second.position);
  merged.index = r.kept;
  merged.alive = true;
  if (fill) {
    r.oldFirst = first.position;
    r.oldSecond = second.position;
    r.newPosition = merged.position;
  }
  CVertex& kept = vertices[r.kept];
  kept.position = merged.position;
  kept.quadric = merged.quadric;
  kept.index = merged.index;
  kept.alive = true;
  kept.fixed = false;
  kept.faces.clear();
  for (int32_t fi : r.changed) {
    if (!ValidFace(faces, fi)) continue;
    for (int32_t& c : faces[fi].corners)
      if (c == r.second) c = r.kept;
  }
  for (int32_t fi : r.removed) {
    if (!ValidFace(faces, fi)) continue;
    if (faces[fi].alive) {
      faces[fi].alive = false;
      --faceCount;
    }
  }
}

void CSimplifier::ReplayAll(std::vector<CCollapseRecord>& records, bool fill) {
  for (auto& r : records) Replay(r, fill);
}

void CSimplifier::ReplayRecorded(const std::vector<CCollapseRecord>& records) {
  if (vertices.empty() || faces.empty()) return;
  for (const auto& r : records) {
    if (!ValidVertex(vertices, r.first) || !ValidVertex(vertices, r.second) ||
        !ValidVertex(vertices, r.kept))
      continue;
    vertices[r.first].alive = false;
    vertices[r.second].alive = false;
    CVertex fresh;
    fresh.position = r.newPosition;
    fresh.index = r.kept;
    fresh.alive = true;
    vertices[r.kept] = fresh;
    for (int32_t fi : r.changed) {
      if (!ValidFace(faces, fi)) continue;
      for (int32_t& c : faces[fi].corners)
        if (c == r.second) c = r.kept;
    }
    for (int32_t fi : r.removed)
      if (ValidFace(faces, fi)) faces[fi].alive = false;
  }
}

int32_t CSimplifier::Snapshot(CSnapshot& s, const std::vector<CCollapseRecord>& history) const {
  s.history = history;
  s.historyCount = history.size();
  WriteBack(s.mesh);
  s.vertices = vertices;
  s.faces = faces;
  // The copied face lists would point into this simplifier's faces; nothing
  // reads them, so the copies carry none.
  for (auto& v : s.vertices) v.faces.clear();
  int32_t next = 0;
  for (auto& v : s.vertices)
    if (v.alive) v.index = next++;
  next = 0;
  for (auto& f : s.faces)
    if (f.alive) f.index = next++;
  s.faceCount = faceCount;
  return faceCount;
}

bool CSimplifier::CheckConsistency() const {
  for (const CVertex& v : vertices) {
    if (!v.alive) continue;
    for (const CFace* f : v.faces)
      if (f->alive && !f->HasCorner(v.index)) return false;
  }
  for (const CFace& f : faces) {
    if (!f.alive) continue;
    for (int32_t c : f.corners) {
      if (!ValidVertex(vertices, c) || !vertices[c].alive) return false;
      bool listed = false;
      for (const CFace* g : vertices[c].faces) {
        if (g->index == f.index) {
          listed = true;
          break;
        }
      }
      if (!listed) return false;
    }
  }
  return true;
}

std::ostream& operator<<(std::ostream& out, const CCollapseRecord& r) {
  out << r.first << ' ' << r.second << ' ' << r.kept << ' ';
  for (const auto* p : {&r.oldFirst, &r.oldSecond, &r.newPosition})
    out << p->x << ' ' << p->y << ' ' << p->z << ' ';
  out << r.removed.size() << ' ';
  for (int32_t f : r.removed) out << f << ' ';
  out << r.changed.size() << ' ';
  for (int32_t f : r.changed) out << f << ' ';
  return out;
}

std::istream& operator>>(std::istream& in, CCollapseRecord& r) {
  CCollapseRecord t;
  in >> t.first >> t.second >> t.kept;
  for (auto* p : {&t.oldFirst, &t.oldSecond, &t.newPosition}) in >> p->x >> p->y >> p->z;
  // A face list cannot be longer than the face indices an int32 can name.
  auto readList = [&in](std::vector<int32_t>& list) {
    long long n = 0;
    if (!(in >> n)) return;
    if (n < 0 || n > INT32_MAX) {
      in.setstate(std::ios::failbit);
      return;
    }
    list.clear();
    for (long long i = 0; i < n; ++i) {
      int32_t f = 0;
      if (!(in >> f)) return;
      list.push_back(f);
    }
  };
  if (in) readList(t.removed);
  if (in) readList(t.changed);
  if (in) r = std::move(t);
  return in;
}

}  // namespace QEM
}  // namespace core
