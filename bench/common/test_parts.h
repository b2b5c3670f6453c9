// Procedural test parts shared by the benchmark programs: closed, outward
// facing meshes built from a parametric grid, so that every program measures
// the same solids.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>

#include "core/mesh/mesh.h"

namespace bench_parts {

using V3 = core::_Vector3<double>;

constexpr double kPi = 3.14159265358979323846;

// Turns every face outward (positive signed volume) and lifts the part so
// that its lowest point is 5 mm above the platform.
inline core::Mesh Finished(core::Mesh m) {
  auto& v = m.GetVertices();
  auto& f = m.GetFaces();
  double volume = 0, lowest = 1e300;
  for (std::size_t k = 0; k + 2 < f.size(); k += 3) volume += v[f[k]].Dot(v[f[k + 1]].Cross(v[f[k + 2]]));
  if (volume < 0)
    for (std::size_t k = 0; k + 2 < f.size(); k += 3) std::swap(f[k + 1], f[k + 2]);
  for (const V3& p : v) lowest = std::min(lowest, p.z);
  for (V3& p : v) p.z += 5.0 - lowest;
  return m;
}

// A closed grid over (u, w) in [0, 1) x [0, 1], wrapped in u; the rows w = 0
// and w = 1 are closed by a centre vertex each unless `wrapW` (a torus).
inline core::Mesh Grid(int nu, int nw, bool wrapW, const std::function<V3(double, double)>& at) {
  core::Mesh m;
  auto& v = m.GetVertices();
  auto& f = m.GetFaces();
  const int rows = wrapW ? nw : nw + 1;
  for (int j = 0; j < rows; ++j)
    for (int i = 0; i < nu; ++i) v.push_back(at(double(i) / nu, double(j) / nw));
  for (int j = 0; j < nw; ++j)
    for (int i = 0; i < nu; ++i) {
      const int32_t a = j * nu + i, b = j * nu + (i + 1) % nu;
      const int32_t c = ((j + 1) % rows) * nu + i, d = ((j + 1) % rows) * nu + (i + 1) % nu;
      f.insert(f.end(), {a, b, d, a, d, c});
    }
  if (!wrapW) {
    const int32_t low = static_cast<int32_t>(v.size());
    V3 c0(0, 0, 0), c1(0, 0, 0);
    for (int i = 0; i < nu; ++i) c0 = c0 + v[i], c1 = c1 + v[nw * nu + i];
    v.push_back(c0 / double(nu));
    v.push_back(c1 / double(nu));
    for (int i = 0; i < nu; ++i) {
      f.insert(f.end(), {low, (i + 1) % nu, i});
      f.insert(f.end(), {low + 1, nw * nu + i, nw * nu + (i + 1) % nu});
    }
  }
  return Finished(std::move(m));
}

inline core::Mesh BunnyMesh() {
  // A star-shaped organic part about 60 mm long before the 0.4 scale: an
  // egg-shaped body, a head lobe to the front, two long ears leaning back
  // (steep undersides) and a tail, with low ripples: 2 * 360 * 160 faces.
  struct Lobe {
    V3 dir;
    double height, width;
  };
  const Lobe lobes[] = {{V3(0.8, 0, 0.6), 10, 0.35},   {V3(0.35, 0.3, 0.89), 26, 0.12},
                        {V3(0.35, -0.3, 0.89), 26, 0.12}, {V3(-1, 0, 0.2), 5, 0.15}};
  return Grid(360, 160, false, [&](double u, double w) {
    const double a = 2 * kPi * u, t = kPi * (0.002 + 0.996 * w);  // rings, not points, at the poles
    const V3 d(std::sin(t) * std::cos(a), std::sin(t) * std::sin(a), -std::cos(t));
    double r = 1.0 / std::sqrt(d.x * d.x / (30.0 * 30.0) + d.y * d.y / (20.0 * 20.0) + d.z * d.z / (18.0 * 18.0));
    for (const Lobe& l : lobes) {
      const V3 n = l.dir / l.dir.Length();
      const double off = 1.0 - d.Dot(n);
      r += l.height * std::exp(-off * off / (2 * l.width * l.width));
    }
    r *= 1.0 + 0.03 * std::sin(5 * a) * std::sin(3 * t);
    return V3(60 + 0.4 * r * d.x, 34 + 0.4 * r * d.y, 0.4 * r * d.z);
  });
}

inline core::Mesh ScrewMesh() {
  // Lying along x: core radius 4, a triangular thread 0.8 mm deep with pitch 2,
  // 40 mm long: 2 * 160 * 640 = 204,800 faces and the two end caps.
  const double length = 40, pitch = 2;
  return Grid(160, 640, false, [&](double u, double w) {
    const double t = 2 * kPi * u, s = length * w;
    const double phase = std::fmod(s / pitch - u + 10, 1.0);
    const double r = 4 + 0.8 * (1 - 2 * std::fabs(phase - 0.5));
    return V3(40 + s, 34 + r * std::cos(t), r * std::sin(t));
  });
}

}  // namespace bench_parts
