/*
 * Builds plane heights as plain or shifted multiples of the layer thickness and files mesh faces
 * under the layers they may touch, numbering shared edges on the way. The planes go, with the same
 * thickness, into one of two bucket functions: one leaves the mesh alone, the other moves vertices
 * off the planes. Both sort a face's corners by height before registering its edges, so that
 * neighbouring faces find the same edge id. The functions share no state; new edges are appended
 * to the caller's list, while the layer and face lists are rebuilt.
 */
#include "printing/slice/layer_table_variants.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "core/mesh/mesh.h"

namespace printing {

// Multiplying instead of adding keeps rounding errors from piling up. A plane exactly at highest
// is kept: t = 0.5 and highest = 1.5 give 0.5, 1 and 1.5.
std::vector<float> BuildLayerHeightsFromThickness(float t, float highest) {
  std::vector<float> planes;
  if (!(t > 0.0f)) return planes;
  for (int k = 1;; ++k) {
    const float h = static_cast<float>(k) * t;
    if (!(h <= highest)) break;
    planes.push_back(h);
  }
  return planes;
}

std::vector<float> BuildLayerHeightsOffset(float t, float lowest, float highest, double u) {
  std::vector<float> planes;
  if (!(t > 0.0f) || !(u > 0.0)) return planes;
  const float uf = static_cast<float>(u);
  // An odd multiple of u, while SnapVertexHeights puts vertices on even ones, so planes miss them
  // when t is a multiple of 2u. With t = 0.5, lowest = 0 and u = 0.125: round(-2) * 2 + 1 = -3, o
  // = -0.375, and the planes start at 0.125, 0.625.
  const float o = (std::round((lowest - t) / (2.0f * uf)) * 2.0f + 1.0f) * uf;
  for (int k = 1;; ++k) {
    const float h = static_cast<float>(k) * t + o;
    if (!(h < highest)) break;
    if (h > lowest) planes.push_back(h);
  }
  return planes;
}

// Rounds z to multiples of 2u: with u = 0.125, 0.3 becomes 0.25. highest is only raised, so the
// caller has to give it a starting value.
void SnapVertexHeights(core::Mesh& mesh, double u, float& highest, float& lowest) {
  const float step = static_cast<float>(2.0 * u);
  for (auto& v : mesh.GetVertices()) {
    const float z = std::round(static_cast<float>(v.z) / step) * step;
    v.z = z;
    if (z > highest) highest = z;
  }
  lowest = 0.0f;
  mesh.InvalidateGeometry();
}

void RegisterFaceEdgeMapped(int a, int b, std::vector<uint64_t>& edges, std::vector<std::vector<int>>& faceEdges,
                            std::vector<std::map<int, int>>& vertexEdges, int face) {
  auto& m = vertexEdges[static_cast<size_t>(a)];
  auto it = m.find(b);
  int id;
  if (it != m.end()) {
    id = it->second;
  } else {
    id = static_cast<int>(edges.size());
    edges.push_back((static_cast<uint64_t>(static_cast<uint32_t>(b)) << 32) | static_cast<uint32_t>(a));
    m.emplace(b, id);
  }
  faceEdges[static_cast<size_t>(face)].push_back(id);
}

namespace {

// Vertices are compared by index and not by position, so coincident vertices with different
// indices yield separate edges.
std::array<int, 3> OrderedCorners(const core::Mesh& mesh, size_t f) {
  std::array<int, 3> c{mesh.GetFaceVertex(f, 0), mesh.GetFaceVertex(f, 1), mesh.GetFaceVertex(f, 2)};
  std::sort(c.begin(), c.end(), [&](int p, int q) {
    const float zp = static_cast<float>(mesh.GetVertex(p).z), zq = static_cast<float>(mesh.GetVertex(q).z);
    return zp < zq || (zp == zq && p < q);
  });
  return c;
}

void RegisterCorners(const std::array<int, 3>& c, int f, std::vector<uint64_t>& edges,
                     std::vector<std::vector<int>>& faceEdges, std::vector<std::map<int, int>>& vertexEdges) {
  RegisterFaceEdgeMapped(c[0], c[1], edges, faceEdges, vertexEdges, f);
  RegisterFaceEdgeMapped(c[1], c[2], edges, faceEdges, vertexEdges, f);
  RegisterFaceEdgeMapped(c[0], c[2], edges, faceEdges, vertexEdges, f);
}

}  // namespace

void BucketFacesByLayer(const std::vector<float>& planes, float t, const core::Mesh& mesh,
                        std::vector<std::vector<int>>& layerFaces, std::vector<uint64_t>& edges,
                        std::vector<std::vector<int>>& faceEdges) {
  const int n = static_cast<int>(planes.size());
  // The extra bucket n takes the faces that lie wholly above the last plane.
  layerFaces.assign(static_cast<size_t>(n) + 1, {});
  faceEdges.assign(mesh.GetFaceCount(), {});
  std::vector<std::map<int, int>> vertexEdges(static_cast<size_t>(mesh.GetVertexCount()));
  if (n == 0 || !(t > 0.0f)) return;
  const float B = planes.front(), L = planes.back();
  for (size_t f = 0; f < mesh.GetFaceCount(); ++f) {
    const auto c = OrderedCorners(mesh, f);
    RegisterCorners(c, static_cast<int>(f), edges, faceEdges, vertexEdges);
    const float zmin = static_cast<float>(mesh.GetVertex(c[0]).z), zmax = static_cast<float>(mesh.GetVertex(c[2]).z);
    // Picks the planes strictly between zmin and zmax. With planes 0.5, 1, 1.5 and z from 0.6 to
    // 1.2, first = floor(0.2) + 1 = 1 and last = ceil(1.4) - 1 = 1. A level face at 1 gets first =
    // 2 and last = 0, so no bucket.
    const int first = zmin < B ? 0 : (zmin > L ? n : static_cast<int>(std::floor((zmin - B) / t)) + 1);
    const int last = zmax < B ? 0 : (first == n ? first : static_cast<int>(std::ceil((zmax - B) / t)) - 1);
    for (int k = first; k <= last && k <= n; ++k) layerFaces[static_cast<size_t>(k)].push_back(static_cast<int>(f));
  }
}

void BucketFacesByLayerNudged(const std::vector<float>& planes, float t, core::Mesh& mesh,
                              std::vector<std::vector<int>>& layerFaces, std::vector<uint64_t>& edges,
                              std::vector<std::vector<int>>& faceEdges) {
  const int n = static_cast<int>(planes.size());
  layerFaces.assign(static_cast<size_t>(n), {});
  faceEdges.assign(mesh.GetFaceCount(), {});
  for (auto& l : faceEdges) l.reserve(3);
  std::vector<std::map<int, int>> vertexEdges(static_cast<size_t>(mesh.GetVertexCount()));
  if (n == 0 || !(t > 0.0f)) return;
  auto& v = mesh.GetVertices();
  std::vector<bool> flag(v.size(), false);
  const double e = 4e-4;
  const float B = planes.front(), L = planes.back();
  for (size_t f = 0; f < mesh.GetFaceCount(); ++f) {
    auto c = OrderedCorners(mesh, f);
    const float zmin = static_cast<float>(v[static_cast<size_t>(c[0])].z);
    const float zmax = static_cast<float>(v[static_cast<size_t>(c[2])].z);
    const int first = zmin < B ? 0 : (zmin > L ? n - 1 : std::max(0, static_cast<int>(std::floor(zmin / t)) - 1));
    const int last =
        zmax < B ? 0 : (first >= n - 1 ? n - 1 : std::min(static_cast<int>(std::ceil(zmax / t)) + 1, n - 1));
    for (int k = first; k <= last; ++k) {
      const double p = planes[static_cast<size_t>(k)];
      auto z = [&](int i) -> double& { return v[static_cast<size_t>(c[static_cast<size_t>(i)])].z; };
      auto near = [&](double a, double b) { return std::fabs(a - b) < e; };
      auto move = [&](int i, bool up) {
        // A settled corner keeps its height even when the rest of its face moves, since earlier
        // faces have already used it.
        if (flag[static_cast<size_t>(c[static_cast<size_t>(i)])]) return;
        z(i) = up ? p + e : p - e;
        flag[static_cast<size_t>(c[static_cast<size_t>(i)])] = true;
      };
      if (near(z(0), z(1)) && near(z(1), z(2)) && near(z(0), z(2)) && near(z(0), p)) {
        // The side is read before the loop because moving corner 0 changes z(0).
        const bool up = z(0) >= p;
        for (int i = 0; i < 3; ++i) move(i, up);
      } else if (near(z(0), z(1)) && near(z(0), p) && !near(z(1), z(2))) {
        const bool up = z(0) >= p;
        move(0, up);
        move(1, up);
      } else {
        for (int i = 0; i < 3; ++i)
          if (near(z(i), p)) move(i, z(i) >= p);
      }
      layerFaces[static_cast<size_t>(k)].push_back(static_cast<int>(f));
    }
    // Flagged before the edges are registered, so that no later face can move these corners and
    // upset the order their edge ids rest on.
    for (int i = 0; i < 3; ++i) flag[static_cast<size_t>(c[static_cast<size_t>(i)])] = true;
    c = OrderedCorners(mesh, f);
    RegisterCorners(c, static_cast<int>(f), edges, faceEdges, vertexEdges);
  }
  mesh.InvalidateGeometry();
}

}  // namespace printing
