// Column-major 4x4 float matrices of the OpenGL renders (element of row r,
// column c at 4c + r), computed in single precision as the renders upload them.
#pragma once

#include <cfloat>
#include <cmath>

namespace core {
namespace view_math {

struct Mat4f {
  float m[16];
};

inline Mat4f Identity() {
  Mat4f r{};
  r.m[0] = r.m[5] = r.m[10] = r.m[15] = 1.0f;
  return r;
}

inline Mat4f Multiply(const Mat4f& a, const Mat4f& b) {
  Mat4f r;
  for (int c = 0; c < 4; ++c)
    for (int row = 0; row < 4; ++row) {
      float s = 0.0f;
      for (int k = 0; k < 4; ++k) s += a.m[4 * k + row] * b.m[4 * c + k];
      r.m[4 * c + row] = s;
    }
  return r;
}

// Right-handed look-at; z = normalize(eye - target), x = normalize(up x z),
// y = z x x. Vectors shorter than FLT_EPSILON are not divided by their length.
inline Mat4f LookAt(const float eye[3], const float target[3], const float up[3]) {
  auto normalize = [](float v[3]) {
    const float len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    const float s = len < FLT_EPSILON ? 1.0f : 1.0f / len;
    v[0] *= s;
    v[1] *= s;
    v[2] *= s;
  };
  float z[3] = {eye[0] - target[0], eye[1] - target[1], eye[2] - target[2]};
  normalize(z);
  float x[3] = {up[1] * z[2] - up[2] * z[1], up[2] * z[0] - up[0] * z[2], up[0] * z[1] - up[1] * z[0]};
  normalize(x);
  const float y[3] = {z[1] * x[2] - z[2] * x[1], z[2] * x[0] - z[0] * x[2], z[0] * x[1] - z[1] * x[0]};
  Mat4f v{};
  v.m[0] = x[0];
  v.m[4] = x[1];
  v.m[8] = x[2];
  v.m[1] = y[0];
  v.m[5] = y[1];
  v.m[9] = y[2];
  v.m[2] = z[0];
  v.m[6] = z[1];
  v.m[10] = z[2];
  v.m[12] = -(x[0] * eye[0] + x[1] * eye[1] + x[2] * eye[2]);
  v.m[13] = -(y[0] * eye[0] + y[1] * eye[1] + y[2] * eye[2]);
  v.m[14] = -(z[0] * eye[0] + z[1] * eye[1] + z[2] * eye[2]);
  v.m[15] = 1.0f;
  return v;
}

// The standard OpenGL orthographic matrix.
inline Mat4f Ortho(float left, float right, float bottom, float top, float zNear, float zFar) {
  Mat4f p{};
  p.m[0] = 2.0f / (right - left);
  p.m[5] = 2.0f / (top - bottom);
  p.m[10] = -2.0f / (zFar - zNear);
  p.m[12] = -(right + left) / (right - left);
  p.m[13] = -(top + bottom) / (top - bottom);
  p.m[14] = -(zFar + zNear) / (zFar - zNear);
  p.m[15] = 1.0f;
  return p;
}

}  // namespace view_math
}  // namespace core
