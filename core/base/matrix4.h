// 4x4 matrices for placements and transforms.
//
// Storage is column by column: the element in row r and column c is m[4c + r];
// the translation sits in m[12], m[13], m[14] and the projective row in m[3],
// m[7], m[11], m[15]. Matrices act on column vectors, so the product A * B
// applies B first and then A.
#pragma once

#include <cmath>

#include "core/base/vector.h"

namespace core {

template <typename T>
struct _Matrix4 {
  T m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

  constexpr _Matrix4() = default;
  explicit _Matrix4(const T* values) {
    for (int k = 0; k < 16; ++k) m[k] = values[k];
  }
  template <typename U>
  explicit _Matrix4(const _Matrix4<U>& o) {
    for (int k = 0; k < 16; ++k) m[k] = T(o.m[k]);
  }

  T& operator[](int k) { return m[k]; }
  const T& operator[](int k) const { return m[k]; }
  T& operator()(int row, int col) { return m[4 * col + row]; }
  const T& operator()(int row, int col) const { return m[4 * col + row]; }
  T* Data() { return m; }
  const T* Data() const { return m; }

  static _Matrix4 Identity() { return _Matrix4(); }
  static _Matrix4 Zero() {
    _Matrix4 r;
    for (T& v : r.m) v = T(0);
    return r;
  }
  static _Matrix4 Translation(T x, T y, T z) {
    _Matrix4 r;
    r.m[12] = x; r.m[13] = y; r.m[14] = z;
    return r;
  }
  static _Matrix4 Translation(const _Vector3<T>& t) { return Translation(t.x, t.y, t.z); }
  static _Matrix4 Scaling(T sx, T sy, T sz) {
    _Matrix4 r;
    r.m[0] = sx; r.m[5] = sy; r.m[10] = sz;
    return r;
  }
  // Rotation by `angle` radians about the axis through the origin (right-handed).
  static _Matrix4 Rotation(const _Vector3<T>& axis, T angle) {
    _Vector3<T> k = axis.Normalized();
    T c = std::cos(angle), s = std::sin(angle), t = T(1) - c;
    _Matrix4 r;
    r(0, 0) = c + t * k.x * k.x;       r(0, 1) = t * k.x * k.y - s * k.z; r(0, 2) = t * k.x * k.z + s * k.y;
    r(1, 0) = t * k.x * k.y + s * k.z; r(1, 1) = c + t * k.y * k.y;       r(1, 2) = t * k.y * k.z - s * k.x;
    r(2, 0) = t * k.x * k.z - s * k.y; r(2, 1) = t * k.y * k.z + s * k.x; r(2, 2) = c + t * k.z * k.z;
    return r;
  }

  // Exact comparison with the identity, no tolerance.
  bool IsIdentity() const {
    static const _Matrix4 id;
    for (int k = 0; k < 16; ++k)
      if (m[k] != id.m[k]) return false;
    return true;
  }
  bool operator==(const _Matrix4& o) const {
    for (int k = 0; k < 16; ++k)
      if (m[k] != o.m[k]) return false;
    return true;
  }
  bool operator!=(const _Matrix4& o) const { return !(*this == o); }

  // (A * B)[4c + r] = sum_k A[4k + r] * B[4c + k]: B acts first.
  _Matrix4 operator*(const _Matrix4& b) const {
    _Matrix4 r;
    for (int c = 0; c < 4; ++c)
      for (int row = 0; row < 4; ++row) {
        T s = 0;
        for (int k = 0; k < 4; ++k) s += m[4 * k + row] * b.m[4 * c + k];
        r.m[4 * c + row] = s;
      }
    return r;
  }
  _Matrix4& operator*=(const _Matrix4& b) { return *this = *this * b; }

  _Matrix4 Transposed() const {
    _Matrix4 r;
    for (int c = 0; c < 4; ++c)
      for (int row = 0; row < 4; ++row) r.m[4 * c + row] = m[4 * row + c];
    return r;
  }

  // The linear part (upper-left 3x3 block) applied to a direction; no translation.
  _Vector3<T> TransformDirection(const _Vector3<T>& d) const {
    return {m[0] * d.x + m[4] * d.y + m[8] * d.z,
            m[1] * d.x + m[5] * d.y + m[9] * d.z,
            m[2] * d.x + m[6] * d.y + m[10] * d.z};
  }

  // Closed-form inverse by cofactors: straight-line arithmetic with no pivoting
  // and no singularity test. A singular matrix yields infinite or NaN elements.
  // Since inv(M^T) = inv(M)^T, the formula needs no change for column storage.
  static _Matrix4 Inverse(const _Matrix4& a) {
    const T* s = a.m;
    T inv[16];
    inv[0] = s[5] * s[10] * s[15] - s[5] * s[11] * s[14] - s[9] * s[6] * s[15] + s[9] * s[7] * s[14] + s[13] * s[6] * s[11] - s[13] * s[7] * s[10];
    inv[4] = -s[4] * s[10] * s[15] + s[4] * s[11] * s[14] + s[8] * s[6] * s[15] - s[8] * s[7] * s[14] - s[12] * s[6] * s[11] + s[12] * s[7] * s[10];
    inv[8] = s[4] * s[9] * s[15] - s[4] * s[11] * s[13] - s[8] * s[5] * s[15] + s[8] * s[7] * s[13] + s[12] * s[5] * s[11] - s[12] * s[7] * s[9];
    inv[12] = -s[4] * s[9] * s[14] + s[4] * s[10] * s[13] + s[8] * s[5] * s[14] - s[8] * s[6] * s[13] - s[12] * s[5] * s[10] + s[12] * s[6] * s[9];
    inv[1] = -s[1] * s[10] * s[15] + s[1] * s[11] * s[14] + s[9] * s[2] * s[15] - s[9] * s[3] * s[14] - s[13] * s[2] * s[11] + s[13] * s[3] * s[10];
    inv[5] = s[0] * s[10] * s[15] - s[0] * s[11] * s[14] - s[8] * s[2] * s[15] + s[8] * s[3] * s[14] + s[12] * s[2] * s[11] - s[12] * s[3] * s[10];
    inv[9] = -s[0] * s[9] * s[15] + s[0] * s[11] * s[13] + s[8] * s[1] * s[15] - s[8] * s[3] * s[13] - s[12] * s[1] * s[11] + s[12] * s[3] * s[9];
    inv[13] = s[0] * s[9] * s[14] - s[0] * s[10] * s[13] - s[8] * s[1] * s[14] + s[8] * s[2] * s[13] + s[12] * s[1] * s[10] - s[12] * s[2] * s[9];
    inv[2] = s[1] * s[6] * s[15] - s[1] * s[7] * s[14] - s[5] * s[2] * s[15] + s[5] * s[3] * s[14] + s[13] * s[2] * s[7] - s[13] * s[3] * s[6];
    inv[6] = -s[0] * s[6] * s[15] + s[0] * s[7] * s[14] + s[4] * s[2] * s[15] - s[4] * s[3] * s[14] - s[12] * s[2] * s[7] + s[12] * s[3] * s[6];
    inv[10] = s[0] * s[5] * s[15] - s[0] * s[7] * s[13] - s[4] * s[1] * s[15] + s[4] * s[3] * s[13] + s[12] * s[1] * s[7] - s[12] * s[3] * s[5];
    inv[14] = -s[0] * s[5] * s[14] + s[0] * s[6] * s[13] + s[4] * s[1] * s[14] - s[4] * s[2] * s[13] - s[12] * s[1] * s[6] + s[12] * s[2] * s[5];
    inv[3] = -s[1] * s[6] * s[11] + s[1] * s[7] * s[10] + s[5] * s[2] * s[11] - s[5] * s[3] * s[10] - s[9] * s[2] * s[7] + s[9] * s[3] * s[6];
    inv[7] = s[0] * s[6] * s[11] - s[0] * s[7] * s[10] - s[4] * s[2] * s[11] + s[4] * s[3] * s[10] + s[8] * s[2] * s[7] - s[8] * s[3] * s[6];
    inv[11] = -s[0] * s[5] * s[11] + s[0] * s[7] * s[9] + s[4] * s[1] * s[11] - s[4] * s[3] * s[9] - s[8] * s[1] * s[7] + s[8] * s[3] * s[5];
    inv[15] = s[0] * s[5] * s[10] - s[0] * s[6] * s[9] - s[4] * s[1] * s[10] + s[4] * s[2] * s[9] + s[8] * s[1] * s[6] - s[8] * s[2] * s[5];
    // inv[] holds the adjugate; expanding along elements 0..3 gives the determinant.
    T det = s[0] * inv[0] + s[1] * inv[4] + s[2] * inv[8] + s[3] * inv[12];
    T scale = T(1) / det;
    _Matrix4 r;
    for (int k = 0; k < 16; ++k) r.m[k] = inv[k] * scale;
    return r;
  }
  static void Inverse(_Matrix4& out, const _Matrix4& a) { out = Inverse(a); }
  _Matrix4 Inverted() const { return Inverse(*this); }
};

using Matrix4d = _Matrix4<double>;
using Matrix4f = _Matrix4<float>;

// Applies m to the point p. When the projective row is (0, 0, 0, 1) within 2^-52
// the affine form is used with no division; otherwise the result is divided by
// w = m[3]x + m[7]y + m[11]z + m[15], which is not tested (w = 0 gives non-finite
// coordinates).
template <typename T>
inline _Vector3<T> TransformPoint(const _Matrix4<T>& mat, const _Vector3<T>& p) {
  const T* m = mat.m;
  const T eps = T(kDegenerateLength);
  T x = m[0] * p.x + m[4] * p.y + m[8] * p.z + m[12];
  T y = m[1] * p.x + m[5] * p.y + m[9] * p.z + m[13];
  T z = m[2] * p.x + m[6] * p.y + m[10] * p.z + m[14];
  if (std::fabs(m[3]) < eps && std::fabs(m[7]) < eps && std::fabs(m[11]) < eps &&
      std::fabs(m[15] - T(1)) < eps)
    return {x, y, z};
  T w = m[3] * p.x + m[7] * p.y + m[11] * p.z + m[15];
  T s = T(1) / w;
  return {x * s, y * s, z * s};
}

}  // namespace core

// The inverse is reached as Matrix4d::Inverse throughout the system.
using Matrix4d = core::_Matrix4<double>;
