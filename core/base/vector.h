// Small fixed-size vectors: 2D and 3D points and directions, and RGBA colours.
// Plain copyable values; every component defaults to zero.
#pragma once

#include <cmath>
#include <cstddef>

namespace core {

// Lengths below this count as zero: such a vector has no direction and is left
// unnormalised.
constexpr double kDegenerateLength = 2.220446049250313e-16;  // 2^-52

// Components are compared and combined directly in T, with no tolerance and no checks, so the
// caller picks a T that can hold the products which Dot, Cross and SquaredLength form.
template <typename T>
struct _Vector2 {
  T x{}, y{};

  constexpr _Vector2() = default;
  constexpr _Vector2(T x_, T y_) : x(x_), y(y_) {}

  // There is no range check: every index other than 0 gives y.
  constexpr T& operator[](int i) { return i == 0 ? x : y; }
  constexpr const T& operator[](int i) const { return i == 0 ? x : y; }

  constexpr _Vector2 operator+(const _Vector2& o) const { return {x + o.x, y + o.y}; }
  constexpr _Vector2 operator-(const _Vector2& o) const { return {x - o.x, y - o.y}; }
  constexpr _Vector2 operator-() const { return {-x, -y}; }
  constexpr _Vector2 operator*(T s) const { return {x * s, y * s}; }
  // The divisor is not tested. With a floating-point T a zero gives infinities or NaN; with an
  // integer T it is undefined behaviour, and other quotients truncate towards zero.
  constexpr _Vector2 operator/(T s) const { return {x / s, y / s}; }
  _Vector2& operator+=(const _Vector2& o) { x += o.x; y += o.y; return *this; }
  _Vector2& operator-=(const _Vector2& o) { x -= o.x; y -= o.y; return *this; }
  _Vector2& operator*=(T s) { x *= s; y *= s; return *this; }
  // The scalar is taken by value, so v /= v.x divides y by the old x, not by the 1 just stored
  // there.
  _Vector2& operator/=(T s) { x /= s; y /= s; return *this; }
  // Exact comparison: values that differ by rounding are unequal, and a vector with a NaN
  // component is not even equal to itself.
  constexpr bool operator==(const _Vector2& o) const { return x == o.x && y == o.y; }
  constexpr bool operator!=(const _Vector2& o) const { return !(*this == o); }

  constexpr T Dot(const _Vector2& o) const { return x * o.x + y * o.y; }
  // z component of the 3D cross product; positive when o lies counter-clockwise.
  constexpr T Cross(const _Vector2& o) const { return x * o.y - y * o.x; }
  constexpr T SquaredLength() const { return x * x + y * y; }
  T Length() const { return std::sqrt(SquaredLength()); }
  // Scales to unit length unless the vector is degenerate; returns the old length.
  T Normalize() {
    T len = Length();
    // For example, (3, 4) has length 5 and becomes (0.6, 0.8). A NaN length fails the test, so the
    // components then stay as they were.
    if (len >= T(kDegenerateLength)) { x /= len; y /= len; }
    return len;
  }
  // Works on a copy and drops the old length, so a degenerate vector comes back as it is: callers
  // that need a unit vector must check for that case themselves.
  _Vector2 Normalized() const { _Vector2 v = *this; v.Normalize(); return v; }
};

template <typename T>
struct _Vector3 {
  // The declaration order is part of the contract: Data() hands out the address of x and expects y
  // and z to follow it.
  T x{}, y{}, z{};

  constexpr _Vector3() = default;
  constexpr _Vector3(T x_, T y_, T z_) : x(x_), y(y_), z(z_) {}
  // Converts each component by a cast: double to float rounds, and double to int truncates towards
  // zero (2.7 becomes 2, -2.7 becomes -2). It is explicit so that such a loss must be spelled out
  // at the call.
  template <typename U>
  constexpr explicit _Vector3(const _Vector3<U>& o) : x(T(o.x)), y(T(o.y)), z(T(o.z)) {}

  // No range check here either: anything but 0 and 1, a negative index included, gives z.
  constexpr T& operator[](int i) { return i == 0 ? x : (i == 1 ? y : z); }
  constexpr const T& operator[](int i) const { return i == 0 ? x : (i == 1 ? y : z); }
  // The pointer refers into this object, so it is valid only while the object stays alive and in
  // place; growing a std::vector that holds it can invalidate the pointer.
  T* Data() { return &x; }
  const T* Data() const { return &x; }

  constexpr _Vector3 operator+(const _Vector3& o) const { return {x + o.x, y + o.y, z + o.z}; }
  constexpr _Vector3 operator-(const _Vector3& o) const { return {x - o.x, y - o.y, z - o.z}; }
  constexpr _Vector3 operator-() const { return {-x, -y, -z}; }
  constexpr _Vector3 operator*(T s) const { return {x * s, y * s, z * s}; }
  constexpr _Vector3 operator/(T s) const { return {x / s, y / s, z / s}; }
  _Vector3& operator+=(const _Vector3& o) { x += o.x; y += o.y; z += o.z; return *this; }
  _Vector3& operator-=(const _Vector3& o) { x -= o.x; y -= o.y; z -= o.z; return *this; }
  _Vector3& operator*=(T s) { x *= s; y *= s; z *= s; return *this; }
  _Vector3& operator/=(T s) { x /= s; y /= s; z /= s; return *this; }
  constexpr bool operator==(const _Vector3& o) const { return x == o.x && y == o.y && z == o.z; }
  constexpr bool operator!=(const _Vector3& o) const { return !(*this == o); }

  constexpr T Dot(const _Vector3& o) const { return x * o.x + y * o.y + z * o.z; }
  constexpr _Vector3 Cross(const _Vector3& o) const {
    // Perpendicular to both operands by the right-hand rule: (1, 0, 0) x (0, 1, 0) = (0, 0, 1).
    // Swapping the operands flips the sign, and parallel operands give zero.
    return {y * o.z - z * o.y, z * o.x - x * o.z, x * o.y - y * o.x};
  }
  constexpr T SquaredLength() const { return x * x + y * y + z * z; }
  T Length() const { return std::sqrt(SquaredLength()); }
  // Scales to unit length unless the vector is degenerate; returns the old length.
  T Normalize() {
    T len = Length();
    // The length was taken before any component changes, so all three are divided by the same
    // value.
    if (len >= T(kDegenerateLength)) { x /= len; y /= len; z /= len; }
    return len;
  }
  _Vector3 Normalized() const { _Vector3 v = *this; v.Normalize(); return v; }
};

// A plain carrier of four values with indexing and exact comparison; unlike the smaller vectors it
// has no arithmetic.
template <typename T>
struct _Vector4 {
  T x{}, y{}, z{}, w{};

  constexpr _Vector4() = default;
  constexpr _Vector4(T x_, T y_, T z_, T w_) : x(x_), y(y_), z(z_), w(w_) {}

  constexpr T& operator[](int i) { return i == 0 ? x : (i == 1 ? y : (i == 2 ? z : w)); }
  constexpr const T& operator[](int i) const { return i == 0 ? x : (i == 1 ? y : (i == 2 ? z : w)); }
  constexpr bool operator==(const _Vector4& o) const { return x == o.x && y == o.y && z == o.z && w == o.w; }
  constexpr bool operator!=(const _Vector4& o) const { return !(*this == o); }
};

// T is deduced from both operands, which must agree: 2.0 * v compiles for a Vector2d, 2 * v does
// not. The member form v * 2 does, since its parameter type is already fixed.
template <typename T>
constexpr _Vector2<T> operator*(T s, const _Vector2<T>& v) { return v * s; }
template <typename T>
constexpr _Vector3<T> operator*(T s, const _Vector3<T>& v) { return v * s; }

template <typename T>
constexpr T Dot(const _Vector3<T>& a, const _Vector3<T>& b) { return a.Dot(b); }
template <typename T>
constexpr _Vector3<T> Cross(const _Vector3<T>& a, const _Vector3<T>& b) { return a.Cross(b); }
template <typename T>
inline T Distance(const _Vector3<T>& a, const _Vector3<T>& b) { return (a - b).Length(); }
// Spares the square root when distances are only compared; the limit must then be squared as well,
// so 0.5 becomes 0.25.
template <typename T>
constexpr T SquaredDistance(const _Vector3<T>& a, const _Vector3<T>& b) { return (a - b).SquaredLength(); }

using Vector2d = _Vector2<double>;
using Vector2f = _Vector2<float>;
using Vector2i = _Vector2<int>;
using Vector3d = _Vector3<double>;
using Vector3f = _Vector3<float>;
using Vector3i = _Vector3<int>;
using Vector4f = _Vector4<float>;
using Vector4d = _Vector4<double>;

// With no padding, n points in an array are 3n doubles in a row. An added member or virtual
// function would break that, and stops the build here.
static_assert(sizeof(Vector3d) == 3 * sizeof(double), "Vector3d must be three packed doubles");
static_assert(sizeof(Vector2d) == 2 * sizeof(double), "Vector2d must be two packed doubles");

}  // namespace core
