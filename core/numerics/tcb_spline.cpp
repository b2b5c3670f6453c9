/*
 * Builds an open or closed cubic spline from a polyline and turns it back into points.
 * BuildFromPolyline lays out the key parameters, then derives two tangents per key from the
 * directions to its neighbours, taken from the polyline itself or from a denser reference. The
 * samplers turn each pair of keys into cubic coefficients and rely on ascending key parameters.
 * SampleByCount takes its step from length_, but the last key's parameter ends its walk.
 */
#include "core/numerics/tcb_spline.h"

#include <cmath>

#include "core/mesh/polyline.h"

namespace core {

namespace {

constexpr double kEps = kDegenerateLength;  // 2^-52

using Vector3 = _Vector3<double>;

// Unit directions into and out of reference point k, with checked indexing.
// False when either neighbouring segment is degenerate.
bool ReferenceDirections(const std::vector<Vector3>& ref, long long prev, long long k, long long next, Vector3& u,
                         Vector3& v) {
  const Vector3& pk = ref.at(static_cast<std::size_t>(k));
  u = pk - ref.at(static_cast<std::size_t>(prev));
  v = ref.at(static_cast<std::size_t>(next)) - pk;
  const double lu = u.Length(), lv = v.Length();
  if (lv < kEps || lu < kEps) return false;
  u /= lu;
  v /= lv;
  return true;
}

}  // namespace

void TCBSpline::Tangents(const Vector3& u, const Vector3& v, Key& key) const {
  const double T = tension_, C = continuity_, B = bias_;
  // With T = C = B = 0 both tangents are (u + v) / 2. From there, T = 1 makes both zero, B = 1
  // makes both u, and C = -1 gives incoming = u and outgoing = v, which keeps the corner.
  key.incoming = u * ((1 - T) * (1 - C) * (1 + B) / 2) + v * ((1 - T) * (1 + C) * (1 - B) / 2);
  key.outgoing = u * ((1 - T) * (1 + C) * (1 + B) / 2) + v * ((1 - T) * (1 - C) * (1 - B) / 2);
}

void TCBSpline::BuildFromPolyline(const Polyline& poly, bool uniform, const Polyline* reference,
                                  const std::vector<int>* keptIndices) {
  const std::vector<Vector3>& p = poly.GetPoints();
  const std::size_t n = p.size();
  // Fewer than two points leave the existing spline as it was.
  if (n < 2) return;
  closed_ = poly.IsClosed();
  keys_.resize(closed_ ? n + 1 : n);
  const bool useRef = reference && keptIndices && keptIndices->size() == n;
  const std::vector<Vector3>* ref = reference ? &reference->GetPoints() : nullptr;

  // Points at 0, 3 and 7 on a line get parameters 0, 3, 7 by chord length, or 0, 1, 2 in uniform
  // mode.
  auto segment = [&](std::size_t a, std::size_t b) { return uniform ? 1.0 : (p[b] - p[a]).Length(); };
  std::vector<double> t(n, 0.0);
  for (std::size_t i = 1; i < n; ++i) t[i] = t[i - 1] + segment(i - 1, i);
  const double total = t[n - 1] + (closed_ ? segment(n - 1, 0) : 0.0);

  // Directions at point i from its neighbours ip and in along the polyline.
  auto polyDirections = [&](std::size_t ip, std::size_t i, std::size_t in, Vector3& u, Vector3& v) {
    u = p[i] - p[ip];
    v = p[in] - p[i];
    // In uniform mode a segment spans one unit of parameter, so the plain difference is already
    // the derivative; the length test then cannot fail, even for coincident points.
    const double lu = uniform ? 1.0 : u.Length();
    const double lv = uniform ? 1.0 : v.Length();
    if (lu <= kEps || lv <= kEps) return false;
    u /= lu;
    v /= lv;
    return true;
  };

  // Interior keys.
  long long firstValid = -1;
  for (std::size_t i = 1; i + 1 < n; ++i) {
    Key& key = keys_[i];
    key.t = t[i];
    key.position = p[i];
    Vector3 u, v;
    bool ok;
    if (useRef) {
      const long long k = (*keptIndices)[i];
      ok = ReferenceDirections(*ref, k - 1, k, k + 1, u, v);
    } else {
      ok = polyDirections(i - 1, i, i + 1, u, v);
    }
    if (ok) {
      Tangents(u, v, key);
      if (firstValid < 0) firstValid = static_cast<long long>(i);
    } else if (firstValid >= 0) {
      // A degenerate key repeats its predecessor's tangents. Before the first valid key there is
      // nothing to repeat, so that leading run is filled after the loop.
      key.incoming = keys_[i - 1].incoming;
      key.outgoing = keys_[i - 1].outgoing;
    }
  }
  // If key 3 is the first valid one, keys 2 and 1 take its tangents. With none valid the index
  // starts at -2 and nothing runs.
  for (long long i = firstValid - 1; i >= 1; --i) {
    keys_[i].incoming = keys_[firstValid].incoming;
    keys_[i].outgoing = keys_[firstValid].outgoing;
  }

  Key& first = keys_[0];
  Key& last = keys_[n - 1];
  if (closed_) {
    last.t = t[n - 1];
    last.position = p[n - 1];
    Vector3 u, v;
    bool ok;
    if (useRef) {
      const long long k = (*keptIndices)[n - 1];
      const long long next = (k + 1 >= static_cast<long long>(ref->size())) ? 0 : k + 1;
      ok = ReferenceDirections(*ref, k - 1, k, next, u, v);
    } else {
      ok = polyDirections(n - 2, n - 1, 0, u, v);
    }
    if (ok) {
      Tangents(u, v, last);
    } else {
      last.incoming = keys_[n - 2].incoming;
      last.outgoing = keys_[n - 2].outgoing;
    }

    first.t = 0;
    first.position = p[0];
    if (useRef) {
      const long long k = (*keptIndices)[0];
      const long long prev = k < 1 ? static_cast<long long>(ref->size()) - 1 : k - 1;
      ok = ReferenceDirections(*ref, prev, k, k + 1, u, v);
    } else {
      ok = polyDirections(n - 1, 0, 1, u, v);
    }
    if (ok) {
      Tangents(u, v, first);
    } else {
      first.incoming = keys_[1].incoming;
      first.outgoing = keys_[1].outgoing;
    }
    // The closing key is copied only once the first key is complete, so the seam has the same
    // position and tangents on both sides; just the parameter differs.
    keys_[n] = keys_[0];
    keys_[n].t = total;
  } else if (!useRef) {
    first.t = 0;
    first.position = p[0];
    // The end keys have one neighbour and no direction pair of their own, so each borrows the
    // tangent on the near side of the adjacent key.
    first.incoming = keys_[1].incoming;
    first.outgoing = keys_[1].incoming;
    last.t = total;
    last.position = p[n - 1];
    last.incoming = keys_[n - 2].outgoing;
    last.outgoing = keys_[n - 2].outgoing;
  } else {
    const long long refLast = static_cast<long long>(ref->size()) - 1;
    Vector3 u, v;
    first.t = 0;
    first.position = p[0];
    long long k = (*keptIndices)[0];
    // An end point lacks one neighbour, so the directions are taken one reference point further
    // in. That needs at least three reference points, since k - 1, k and k + 1 must all exist.
    if (k == 0) k = 1;
    if (ReferenceDirections(*ref, k - 1, k, k + 1, u, v)) {
      if (uniform) v *= (p[1] - p[0]).Length();
      Tangents(u, v, first);
    } else {
      first.incoming = keys_[1].incoming;
      first.outgoing = keys_[1].outgoing;
    }
    last.t = total;
    last.position = p[n - 1];
    k = (*keptIndices)[n - 1];
    if (k == refLast) k = refLast - 1;
    if (ReferenceDirections(*ref, k - 1, k, k + 1, u, v)) {
      if (uniform) u *= (p[n - 1] - p[n - 2]).Length();
      Tangents(u, v, last);
    } else {
      last.incoming = keys_[n - 2].incoming;
      last.outgoing = keys_[n - 2].outgoing;
    }
  }
  length_ = total;
}

void TCBSpline::SegmentCoefficients(const Key& k0, const Key& k1, Vector3& a0, Vector3& a1, Vector3& a2,
                                    Vector3& a3) {
  const double dt = k1.t - k0.t;
  const Vector3 D = k1.position - k0.position;
  a0 = k0.position;
  // Tangents are per unit of t, so dt rescales them to s. For D = 2, dt = 2 and both tangents 1,
  // a1 = 2 and a2 = a3 = 0: a straight segment at constant speed.
  a1 = k0.outgoing * dt;
  a2 = D * 3.0 - (k1.incoming + k0.outgoing * 2.0) * dt;
  a3 = (k1.incoming + k0.outgoing) * dt - D * 2.0;
}

namespace {

inline Vector3 Evaluate(const Vector3& a0, const Vector3& a1, const Vector3& a2, const Vector3& a3, double s) {
  return a0 + a1 * s + a2 * (s * s) + a3 * (s * s * s);
}

}  // namespace

void TCBSpline::SampleByCount(Polyline& out, std::size_t count) const {
  out.GetPoints().clear();
  out.SetClosed(closed_);
  if (keys_.size() < 2) return;
  // With length 8, an open spline and count 4 step by 2 and give 5 points; a closed one has the
  // same step with count 3, its fifth point falling back on the first.
  const double step = length_ / static_cast<double>(closed_ ? count + 1 : count);
  if (!(step > 0) || !std::isfinite(step)) {
    // A spline of zero length, or an open one sampled with count 0 (an
    // infinite step): only the first parameter is sampled.
    out.AddPoint(keys_[0].position);
    return;
  }
  std::size_t end = 1;  // the segment ending at key `end`
  std::size_t coeffEnd = 0;
  Vector3 a0, a1, a2, a3;
  for (double t = 0.0;; t += step) {
    while (end < keys_.size() && keys_[end].t < t) ++end;
    if (end >= keys_.size()) break;
    const Key& k0 = keys_[end - 1];
    const Key& k1 = keys_[end];
    if (coeffEnd != end) {
      SegmentCoefficients(k0, k1, a0, a1, a2, a3);
      coeffEnd = end;
    }
    const double dt = k1.t - k0.t;
    // dt is 0 when the first two keys share a parameter, and s = 0 avoids dividing zero by zero.
    const double s = dt > 0 ? (t - k0.t) / dt : 0.0;
    out.AddPoint(Evaluate(a0, a1, a2, a3, s));
  }
}

void TCBSpline::SampleBySegments(Polyline& out, std::size_t count, std::vector<int>* starts) const {
  out.GetPoints().clear();
  if (starts) starts->clear();
  out.SetClosed(closed_);
  const std::size_t kc = keys_.size();
  if (kc < 2) return;
  const double numerator = closed_ ? static_cast<double>(count) : static_cast<double>(count) - 1.0;
  // Rounding up makes count a minimum: 4 open keys and count 11 give ceil(10 / 3) = 4 samples on
  // each of 3 segments, plus the final key, 13 points in all.
  double per = std::ceil(numerator / static_cast<double>(kc - 1));
  const std::size_t k = per < 2 ? 1 : static_cast<std::size_t>(per);
  Vector3 a0, a1, a2, a3;
  for (std::size_t i = 0; i + 1 < kc; ++i) {
    if (starts) starts->push_back(static_cast<int>(out.GetPointCount()));
    SegmentCoefficients(keys_[i], keys_[i + 1], a0, a1, a2, a3);
    for (std::size_t j = 0; j < k; ++j)
      out.AddPoint(Evaluate(a0, a1, a2, a3, static_cast<double>(j) / static_cast<double>(k)));
  }
  if (!closed_) {
    if (starts) starts->push_back(static_cast<int>(out.GetPointCount()));
    out.AddPoint(keys_.back().position);
  }
}

void TCBSpline::ToControlPolyline(Polyline& out) const {
  out.SetClosed(closed_);
  std::vector<Vector3>& pts = out.GetPoints();
  pts.clear();
  std::size_t n = keys_.size();
  if (closed_ && n > 0) --n;
  pts.reserve(n);
  for (std::size_t i = 0; i < n; ++i) pts.push_back(keys_[i].position);
}

void TCBSpline::Assign(const TCBSpline& other, const std::vector<int>* indices) {
  if (this == &other) {
    if (indices && !indices->empty()) {
      // Clearing keys_ would destroy the source when a spline picks from itself, so the picking
      // runs from a copy.
      const TCBSpline copy(other);
      Assign(copy, indices);
    }
    return;
  }
  length_ = other.length_;
  tension_ = other.tension_;
  continuity_ = other.continuity_;
  bias_ = other.bias_;
  closed_ = other.closed_;
  if (indices && !indices->empty()) {
    keys_.clear();
    keys_.reserve(indices->size());
    for (int i : *indices) keys_.push_back(other.keys_[static_cast<std::size_t>(i)]);
  } else {
    keys_ = other.keys_;
  }
}

void TCBSpline::CopyTangents(const TCBSpline& other, const std::vector<int>& indices) {
  for (std::size_t i = 0; i < indices.size(); ++i) {
    Key& key = keys_[static_cast<std::size_t>(indices[i])];
    key.incoming = other.keys_[i].incoming;
    key.outgoing = other.keys_[i].outgoing;
  }
}

void Polyline::FitSpline(TCBSpline& spline, std::size_t targetCount, double maxError) {
  // The copy is taken before Simplify works on this polyline, so the tangent directions can still
  // follow the original points around each kept index.
  const Polyline dense(*this);
  std::vector<int> kept;
  Simplify(targetCount, &kept, nullptr, maxError);
  spline.BuildFromPolyline(*this, false, &dense, &kept);
}

}  // namespace core
