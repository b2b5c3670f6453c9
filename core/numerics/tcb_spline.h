// core::TCBSpline: a cubic Hermite spline through key points whose tangents
// follow the Kochanek-Bartels rule (tension T, continuity C, bias B). Fitted to
// polylines, optionally with a denser reference polyline for the tangent
// directions, and sampled back into polylines. Tangents are derivatives with
// respect to the spline parameter (chord length, or 1 per segment in uniform
// mode). A closed spline of n points holds n + 1 keys, the last repeating the
// first at the parameter of the closing point.
#pragma once

#include <cstddef>
#include <vector>

#include "core/base/vector.h"

namespace core {

class Polyline;

class TCBSpline {
 public:
  using Vector3 = _Vector3<double>;

  struct Key {
    double t = 0;
    Vector3 position;
    Vector3 incoming;  // used at the end of the segment that arrives at the key
    Vector3 outgoing;  // used at the start of the segment that leaves the key
  };

  TCBSpline(double tension = 0, double continuity = 0, double bias = 0)
      : tension_(tension), continuity_(continuity), bias_(bias) {}

  // Rebuilds keys, closed flag and length from `points`. With `reference` and
  // `keptIndices` (one reference index per point) the directions at each key
  // come from the reference around that index. Indexing the reference out of
  // range throws std::out_of_range.
  void BuildFromPolyline(const Polyline& points, bool uniform, const Polyline* reference = nullptr,
                         const std::vector<int>* keptIndices = nullptr);
  // Evenly spaced parameters: count + 1 points for an open spline (count when
  // rounding overshoots), the last repeating the first for a closed one.
  void SampleByCount(Polyline& out, std::size_t count) const;
  // The same number of samples on every segment; `starts` (optional) receives
  // the index of each segment's first sample.
  void SampleBySegments(Polyline& out, std::size_t count, std::vector<int>* starts = nullptr) const;
  void ToControlPolyline(Polyline& out) const;
  // p(s) = a0 + a1 s + a2 s^2 + a3 s^3 for s in [0, 1] between k0 and k1.
  static void SegmentCoefficients(const Key& k0, const Key& k1, Vector3& a0, Vector3& a1, Vector3& a2,
                                  Vector3& a3);
  // Copies the other spline, or only its keys at `indices` (in that order)
  // when the list is given and not empty.
  void Assign(const TCBSpline& other, const std::vector<int>* indices = nullptr);
  // Key indices[i] takes the tangents of the other spline's key i (unchecked).
  void CopyTangents(const TCBSpline& other, const std::vector<int>& indices);

  double GetLength() const { return length_; }
  void SetLength(double l) { length_ = l; }
  double GetTension() const { return tension_; }
  void SetTension(double v) { tension_ = v; }
  double GetContinuity() const { return continuity_; }
  void SetContinuity(double v) { continuity_ = v; }
  double GetBias() const { return bias_; }
  void SetBias(double v) { bias_ = v; }
  bool IsClosed() const { return closed_; }
  void SetClosed(bool c) { closed_ = c; }
  std::vector<Key>& GetKeys() { return keys_; }
  const std::vector<Key>& GetKeys() const { return keys_; }
  std::size_t GetKeyCount() const { return keys_.size(); }
  Key& GetKey(std::size_t i) { return keys_[i]; }
  const Key& GetKey(std::size_t i) const { return keys_[i]; }
  Vector3& GetKeyPosition(std::size_t i) { return keys_[i].position; }
  const Vector3& GetKeyPosition(std::size_t i) const { return keys_[i].position; }

  // The index-taking editors ignore indices that are not below the key count;
  // none of them changes the length.
  void SetKey(std::size_t i, const Key& key) { if (i < keys_.size()) keys_[i] = key; }
  void SetKeyPosition(std::size_t i, const Vector3& p) { if (i < keys_.size()) keys_[i].position = p; }
  void SetKeyParameter(std::size_t i, double t) { if (i < keys_.size()) keys_[i].t = t; }
  void AddKey(const Key& key) { keys_.push_back(key); }
  void InsertKey(std::size_t i, const Key& key) {
    if (i < keys_.size()) keys_.insert(keys_.begin() + static_cast<std::ptrdiff_t>(i), key);
  }
  void RemoveKey(std::size_t i) {
    if (i < keys_.size()) keys_.erase(keys_.begin() + static_cast<std::ptrdiff_t>(i));
  }
  void ClearKeys() { keys_.clear(); }

 private:
  // Kochanek-Bartels tangents from the incoming direction u and outgoing v.
  void Tangents(const Vector3& u, const Vector3& v, Key& key) const;

  double length_ = 0;
  double tension_;
  double continuity_;
  double bias_;
  std::vector<Key> keys_;
  bool closed_ = false;
};

}  // namespace core
