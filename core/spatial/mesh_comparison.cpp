#include "core/spatial/mesh_comparison.h"

#include <algorithm>
#include <cmath>

#include "core/base/parallel.h"
#include "core/mesh/mesh.h"
#include "core/spatial/mesh_ray_tree.h"

namespace core {
namespace {

using Vec3 = _Vector3<double>;
constexpr double kEps = 2.220446049250313e-16;

// The largest distance from a vertex of `from` to the surface in `tree`.
double MaxDistanceTo(const MeshRayTree& tree, const Mesh& from, double d) {
  const auto& v = from.GetVertices();
  std::vector<double> dist(v.size(), -1.0);
  ParallelFor(v.size(), 1024, [&](std::size_t b, std::size_t e) {
    Vec3 cp;
    for (std::size_t i = b; i < e; ++i) dist[i] = tree.Nearest(v[i], cp);
  }, 4096);
  for (double x : dist) d = std::max(d, x);
  return d;
}

// The unit normal of face f as ComputeFaceNormals gives it (the raw cross
// product when it is shorter than 2^-52).
Vec3 FaceNormal(const Mesh& m, std::size_t f) {
  const Vec3& p0 = m.GetCorner(f, 0);
  Vec3 n = (m.GetCorner(f, 1) - p0).Cross(m.GetCorner(f, 2) - p0);
  const double len = n.Length();
  if (len >= kEps) n /= len;
  return n;
}

}  // namespace

double MaxVertexSurfaceDistance(const Mesh& a, const Mesh& b) {
  // A side without faces has no surface: its tree answers sqrt(DBL_MAX) for
  // every vertex of the other side, so only two vertex-less meshes give -1.
  double d = -1.0;
  MeshRayTree tree;
  tree.Build(b);
  d = MaxDistanceTo(tree, a, d);
  tree.Clear();
  tree.Build(a);
  d = MaxDistanceTo(tree, b, d);
  return d;
}

bool MeshesEqual(const Mesh& a, const Mesh& b, double t) {
  const auto& va = a.GetVertices();
  const auto& vb = b.GetVertices();
  if (va.size() != vb.size()) return false;
  for (std::size_t i = 0; i < va.size(); ++i)
    if ((va[i] - vb[i]).Length() > t) return false;
  const std::size_t nf = a.GetFaceCount();
  if (nf != b.GetFaceCount()) return false;
  const int32_t nv = static_cast<int32_t>(va.size());
  auto valid = [nv](const Mesh& m) {
    for (int32_t i : m.GetFaces())
      if (i < 0 || i >= nv) return false;
    return true;
  };
  if (!valid(a) || !valid(b)) return false;
  for (std::size_t f = 0; f < nf; ++f) {
    const Vec3 na = FaceNormal(a, f), nb = FaceNormal(b, f);
    if (na.Length() < t) {
      if (nb.Length() > t) return false;
    } else if (1.0 - na.Dot(nb) > t) {
      return false;
    }
  }
  if (a.GetFaces().size() != b.GetFaces().size()) return false;
  if (nf == 0) return true;
  const auto& fa = a.GetFaces();
  const auto& fb = b.GetFaces();
  for (std::size_t i = 0; i < fa.size(); ++i)
    if (std::fabs(static_cast<double>(fa[i]) - static_cast<double>(fb[i])) > t) return false;
  return true;
}

}  // namespace core
