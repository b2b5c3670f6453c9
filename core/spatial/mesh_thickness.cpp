// Vertex ray distances of core::Mesh: wall thickness along the vertex normals
// and a cone-sampled shape-diameter measure. Both cast against a ray tree of
// their own; the tree is queried from many threads once built.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <limits>
#include <random>
#include <utility>
#include <vector>

#include "core/base/parallel.h"
#include "core/mesh/mesh.h"
#include "core/spatial/mesh_ray_tree.h"

namespace core {

namespace {

constexpr double kHitTolerance = 1.1920928955078125e-07;  // 2^-23
constexpr double kMaxThickness = 100.0;                    // hits this far or farther are ignored
constexpr double kTwoPi = 6.2831853071794;
constexpr uint64_t kModulus = 2147483647;  // 2^31 - 1, of the minimal-standard generator
constexpr uint64_t kMultiplier = 48271;

uint64_t PowMod(uint64_t base, uint64_t exp) {
  uint64_t result = 1;
  base %= kModulus;
  while (exp) {
    if (exp & 1) result = result * base % kModulus;
    base = base * base % kModulus;
    exp >>= 1;
  }
  return result;
}

// Uniform double in [0, 1) from two consecutive generator values.
double Uniform(std::minstd_rand& gen) {
  const double g1 = static_cast<double>(gen());
  const double g2 = static_cast<double>(gen());
  return ((g1 - 1.0) + (g2 - 1.0) * 2147483646.0) / 4.6116860098374533e18;
}

}  // namespace

void Mesh::ComputeThicknessAlongNormals(std::vector<double>& out) {
  ComputeVertexNormals(false, 0);
  MeshRayTree tree;
  tree.Build(*this);
  out.assign(vertices.size(), 0.0);
  ParallelFor(vertices.size(), 256, [&](std::size_t b, std::size_t e) {
    for (std::size_t i = b; i < e; ++i) {
      double d = 0.0;
      if (tree.RayCast(vertices[i], -vertexNormals[i], d, kHitTolerance)) out[i] = d;
    }
  }, 1024);
  tree.Clear();
}

void Mesh::ComputeVertexThickness(std::vector<double>& out, int32_t rayCount, double coneAngle,
                                  double minDistance) {
  if (!HasVertexNormals()) ComputeVertexNormals(false, 0);
  const std::size_t nv = vertices.size();
  const std::size_t first = out.size();
  out.resize(first + nv, -1.0);
  if (nv == 0) return;
  MeshRayTree tree;
  tree.Build(*this);

  // One generator serves the vertices in order, each drawing 4 values per ray;
  // jumping ahead to each vertex's start state lets the vertices run in
  // parallel with the very same directions.
  const uint64_t seed0 = static_cast<uint64_t>(static_cast<uint32_t>(std::time(nullptr))) % kModulus;
  const uint64_t seed = seed0 == 0 ? 1 : seed0;
  const uint64_t drawsPerVertex = 4 * static_cast<uint64_t>(rayCount > 0 ? rayCount : 0);
  const uint64_t stride = PowMod(kMultiplier, drawsPerVertex);
  const double cosCone = std::cos(coneAngle);

  ParallelFor(nv, 64, [&](std::size_t b, std::size_t e) {
    std::vector<std::pair<double, Vector3>> hits;
    for (std::size_t i = b; i < e; ++i) {
      if (rayCount <= 0) continue;  // stays -1
      const Vector3& n = vertexNormals[i];
      const Vector3& p = vertices[i];
      Vector3 e1(-n.z, 0, n.x);
      const double l1 = std::sqrt(n.x * n.x + n.z * n.z);
      if (l1 >= kDegenerateLength) e1 /= l1;
      Vector3 e2 = n.Cross(e1);
      e2.Normalize();

      std::minstd_rand gen(static_cast<std::minstd_rand::result_type>(seed * PowMod(stride, i) % kModulus));
      hits.clear();
      for (int32_t r = 0; r < rayCount; ++r) {
        const double u1 = Uniform(gen);
        const double u2 = Uniform(gen);
        const double phi = kTwoPi * u1;
        const double cosTheta = cosCone + (1.0 - cosCone) * u2;
        const double theta = std::acos(cosTheta);
        Vector3 dir = n * cosTheta + (e1 * std::cos(phi) + e2 * std::sin(phi)) * std::sin(theta);
        dir.Normalize();
        double d = 0.0;
        if (tree.RayCast(p, dir, d, 0.0) && minDistance < d && d < kMaxThickness) hits.emplace_back(d, dir);
      }
      if (hits.empty()) continue;  // stays -1
      std::sort(hits.begin(), hits.end(),
                [](const std::pair<double, Vector3>& a, const std::pair<double, Vector3>& c) { return a.first < c.first; });
      const double m = static_cast<double>(hits.size());
      const double median = hits[hits.size() / 2].first;
      double mean = 0.0, meanSquare = 0.0;
      for (const auto& h : hits) {
        mean += h.first / m;
        meanSquare += h.first * h.first / m;
      }
      const double variance = meanSquare - mean * mean;
      double weighted = 0.0, weights = 0.0, onAxis = 0.0;
      std::size_t onAxisCount = 0, retained = 0;
      for (const auto& h : hits) {
        if (!(h.first > median - variance && h.first < median + variance)) continue;
        ++retained;
        const double angle = std::acos(std::clamp(h.second.Dot(n), -1.0, 1.0));
        if (angle > 0.0) {
          weighted += h.first / angle;
          weights += 1.0 / angle;
        } else {
          // A ray along the normal has infinite weight: such rays alone decide.
          onAxis += h.first;
          ++onAxisCount;
        }
      }
      if (retained == 0)
        out[first + i] = std::numeric_limits<double>::quiet_NaN();
      else if (onAxisCount > 0)
        out[first + i] = onAxis / static_cast<double>(onAxisCount);
      else
        out[first + i] = weighted / weights;
    }
  }, 256);
  tree.Clear();
}

}  // namespace core
