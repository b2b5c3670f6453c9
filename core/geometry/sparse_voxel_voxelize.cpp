// Mesh voxelisation into the sparse grid and the refinement of vertex voxels.
//
// Voxels are marked along the surface: the voxel of every vertex, the digital
// line of every edge and scan lines across every face. With distances, lattice
// points within the shell radius of those voxels get the distance to the
// nearest vertex, edge or face that offered one (signed by the local surface
// orientation when asked). A positive shell radius thickens the voxel shell and
// then drops every voxel whose eight corners are not all sampled.
#include <algorithm>
#include <cmath>

#include "core/geometry/sparse_voxel_grid.h"

namespace core {

namespace {

constexpr double kTiny = 2.220446049250313e-16;       // 2^-52
constexpr double kSignTolerance = 1.1920928955078125e-07;  // 2^-23

struct Offset3 {
  int32_t x, y, z;
};

// All offsets with components in [-r, r], x fastest; empty for r < 0.
std::vector<Offset3> ShellOffsets(int32_t r) {
  std::vector<Offset3> out;
  for (int32_t k = -r; k <= r; ++k)
    for (int32_t j = -r; j <= r; ++j)
      for (int32_t i = -r; i <= r; ++i) out.push_back({i, j, k});
  return out;
}

// Lattice points that are corners of the voxels within r of a voxel:
// offsets in [-r, r + 1]; just the voxel's own minimum corner for r = 0.
std::vector<Offset3> ShellCornerOffsets(int32_t r) {
  if (r <= 0) return ShellOffsets(r);
  std::vector<Offset3> out;
  for (int32_t k = -r; k <= r + 1; ++k)
    for (int32_t j = -r; j <= r + 1; ++j)
      for (int32_t i = -r; i <= r + 1; ++i) out.push_back({i, j, k});
  return out;
}

// True when p lies in the infinite prism over the triangle.
bool InPrism(const _Vector3<double>& p, const _Vector3<double>& p0, const _Vector3<double>& p1,
             const _Vector3<double>& p2) {
  const auto c01 = (p - p0).Cross(p - p1);
  const auto c12 = (p - p1).Cross(p - p2);
  const auto c20 = (p - p2).Cross(p - p0);
  return c01.Dot(c12) >= 0 && c01.Dot(c20) >= 0 && c12.Dot(c20) >= 0;
}

// Separating-axis test of a triangle against the axis-aligned box centred at
// the origin with half extents h (the three box axes, the triangle normal and
// the nine edge-axis cross products). Touching counts as overlap.
bool TriangleOverlapsBox(const _Vector3<double> v[3], const _Vector3<double>& h) {
  for (int a = 0; a < 3; ++a) {
    const double lo = std::min({v[0][a], v[1][a], v[2][a]}), hi = std::max({v[0][a], v[1][a], v[2][a]});
    if (lo > h[a] || hi < -h[a]) return false;
  }
  const _Vector3<double> e[3] = {v[1] - v[0], v[2] - v[1], v[0] - v[2]};
  const _Vector3<double> n = e[0].Cross(e[1]);
  {
    const double r = h.x * std::fabs(n.x) + h.y * std::fabs(n.y) + h.z * std::fabs(n.z);
    const double d = n.Dot(v[0]);
    if (d > r || d < -r) return false;
  }
  for (int i = 0; i < 3; ++i)
    for (int a = 0; a < 3; ++a) {
      _Vector3<double> axis;  // unit box axis a crossed with edge i
      axis[(a + 1) % 3] = -e[i][(a + 2) % 3];
      axis[(a + 2) % 3] = e[i][(a + 1) % 3];
      const double p0 = axis.Dot(v[0]), p1 = axis.Dot(v[1]), p2 = axis.Dot(v[2]);
      const double r = h.x * std::fabs(axis.x) + h.y * std::fabs(axis.y) + h.z * std::fabs(axis.z);
      if (std::min({p0, p1, p2}) > r || std::max({p0, p1, p2}) < -r) return false;
    }
  return true;
}

}  // namespace

struct SparseVoxelGrid::VoxelizeLists {
  std::vector<uint64_t> vertexVoxel;              // position per vertex
  std::vector<std::vector<uint64_t>> edgeVoxels;  // positions per edge
  std::vector<std::vector<uint64_t>> faceVoxels;  // positions per face (distances only)
  std::vector<EdgeWedge> wedges;                  // per edge (signed only)
  std::vector<Offset3> offsets;
};

namespace {

// Distance from p to the segment a-b when p projects onto it; false otherwise.
bool EdgeDistance(const _Vector3<double>& p, const _Vector3<double>& a,
                  const _Vector3<double>& b, double& distance) {
  _Vector3<double> dir = b - a;
  const double len = dir.Length();
  if (len >= kTiny) dir /= len;
  const _Vector3<double> w = p - a;
  const double t = w.Dot(dir);
  if (!(t >= 0 && t <= len)) return false;
  distance = w.Cross(dir).Length();
  return true;
}

}  // namespace

bool SparseVoxelGrid::Voxelize(Mesh& mesh, const Vector3& size, bool computeDistances,
                               bool signedDistances, int32_t shellRadius, bool refine) {
  const int32_t nv = mesh.GetVertexCount();
  // An empty mesh has the empty box, whose extent is not a number of voxels.
  if (nv == 0) return false;
  for (int i = 0; i < 3; ++i)
    if (!(size[i] > 0) || !std::isfinite(size[i])) return false;
  for (const auto& v : mesh.GetVertices())
    if (!std::isfinite(v.x) || !std::isfinite(v.y) || !std::isfinite(v.z)) return false;
  const std::size_t nf = mesh.GetFaceCount();
  for (int32_t c : mesh.GetFaces())
    if (c < 0 || c >= nv) return false;

  // 1. Mesh preparation.
  mesh.ComputeFaceNormals(true, false);
  if (!mesh.HasVertexNormals()) mesh.ComputeVertexNormals(false, 0);
  if (!mesh.HasAdjacency()) mesh.BuildAdjacency(false, false);
  voxelSize = size;

  // 2. Grid frame, centred on the box.
  mesh.UpdateBoundingBox(false);
  const BoundingBox box = mesh.GetBoundingBox();
  const Vector3 extent = box.max - box.min;
  const Vector3 inv(1.0 / size.x, 1.0 / size.y, 1.0 / size.z);
  for (int i = 0; i < 3; ++i) {
    const double d = std::trunc(std::ceil(extent[i] * inv[i]) + 2.0 * shellRadius + 1.0);
    if (!(d >= 0 && d <= static_cast<double>(kMaxCoord))) return false;
    dims[i] = static_cast<int32_t>(d);
  }
  for (int i = 0; i < 3; ++i) origin[i] = box.min[i] - (dims[i] * size[i] - extent[i]) / 2;
  const uint64_t surface = 2 * (uint64_t(dims[0]) * dims[1] + uint64_t(dims[1]) * dims[2] +
                                uint64_t(dims[2]) * dims[0]);
  voxelIndex.reserve(surface);
  voxels.reserve(surface);
  if (computeDistances) samples.reserve(surface);

  VoxelizeLists lists;
  lists.offsets = ShellOffsets(shellRadius);
  // Faces sample every corner of the voxels the shell keeps, so that the
  // voxels on both sides of the surface survive the pruning below.
  const std::vector<Offset3> faceOffsets = ShellCornerOffsets(shellRadius);
  const auto& verts = mesh.GetVertices();
  const auto& vnormals = mesh.GetVertexNormals();
  auto latticePoint = [this](int64_t x, int64_t y, int64_t z) {
    return Vector3(origin.x + x * voxelSize.x, origin.y + y * voxelSize.y,
                   origin.z + z * voxelSize.z);
  };

  // 3. Vertex voxels and vertex samples.
  lists.vertexVoxel.resize(static_cast<std::size_t>(nv));
  std::vector<uint64_t> scratch;
  for (int32_t v = 0; v < nv; ++v) {
    const Vector3 f((verts[v].x - origin.x) * inv.x, (verts[v].y - origin.y) * inv.y,
                    (verts[v].z - origin.z) * inv.z);
    // The margin keeps f inside [0, dims); clamp against rounding at the rim.
    int64_t c[3];
    for (int i = 0; i < 3; ++i)
      c[i] = std::clamp<int64_t>(static_cast<int64_t>(std::floor(f[i])), 0,
                                  std::max<int64_t>(dims[i] - 1, 0));
    scratch.clear();
    AddVoxelAt(Pack(c[0], c[1], c[2]), scratch);
    lists.vertexVoxel[v] = scratch[0];
    if (!computeDistances) continue;
    for (const Offset3& o : lists.offsets) {
      Key key;
      if (!PackChecked(c[0] + o.x, c[1] + o.y, c[2] + o.z, key)) continue;
      const Vector3 d(double(c[0] + o.x) - f.x, double(c[1] + o.y) - f.y,
                      double(c[2] + o.z) - f.z);
      double dist = Vector3(d.x * size.x, d.y * size.y, d.z * size.z).Length();
      if (signedDistances && d.Dot(vnormals[v]) < -kSignTolerance) dist = -dist;
      AddSample({key, dist, 0, v});
    }
  }

  const auto& edges = mesh.GetEdges();
  const auto& edgeFaces = mesh.GetEdgeFaces();
  const auto& faceEdges = mesh.GetFaceEdges();
  const auto& fnormals = mesh.GetFaceNormals();
  const auto& faceList = mesh.GetFaces();

  // 4. Edge wedges.
  if (signedDistances) {
    lists.wedges.assign(edges.size(), EdgeWedge());
    for (std::size_t e = 0; e < edges.size(); ++e) {
      if (edgeFaces[e].size() != 2) continue;
      const int32_t f0 = edgeFaces[e][0], f1 = edgeFaces[e][1];
      const int32_t o0 = mesh.GetOppositeVertex(f0, static_cast<int32_t>(e));
      const int32_t o1 = mesh.GetOppositeVertex(f1, static_cast<int32_t>(e));
      if (o0 < 0 || o1 < 0) continue;
      BuildEdgeWedge(lists.wedges[e], verts[edges[e].first], verts[edges[e].second], verts[o0],
                     verts[o1], fnormals[f0]);
    }
  }

  // 5. Edge lines and edge samples.
  lists.edgeVoxels.resize(edges.size());
  for (std::size_t e = 0; e < edges.size(); ++e) {
    const Key k0 = voxels[lists.vertexVoxel[edges[e].first]];
    const Key k1 = voxels[lists.vertexVoxel[edges[e].second]];
    lists.edgeVoxels[e] = RasterizeLine(KeyX(k0), KeyY(k0), KeyZ(k0), KeyX(k1), KeyY(k1), KeyZ(k1));
    if (!computeDistances) continue;
    const Vector3& a = verts[edges[e].first];
    const Vector3& b = verts[edges[e].second];
    for (uint64_t pos : lists.edgeVoxels[e]) {
      const Key k = voxels[pos];
      for (const Offset3& o : lists.offsets) {
        const int64_t x = KeyX(k) + o.x, y = KeyY(k) + o.y, z = KeyZ(k) + o.z;
        Key key;
        if (!PackChecked(x, y, z, key)) continue;
        const Vector3 P = latticePoint(x, y, z);
        double dist;
        if (!EdgeDistance(P, a, b, dist)) continue;
        if (signedDistances && WedgeSign(lists.wedges[e], P) < 0) dist = -dist;
        AddSample({key, dist, 1, static_cast<int32_t>(e)});
      }
    }
  }

  // 6. Face scan lines and face samples.
  if (computeDistances && refine) lists.faceVoxels.resize(nf);
  std::vector<uint64_t> S, line;
  std::vector<std::vector<Key>> slices;
  static const std::vector<uint64_t> kNoVoxels;
  for (std::size_t f = 0; f < nf; ++f) {
    const int32_t vi[3] = {faceList[3 * f], faceList[3 * f + 1], faceList[3 * f + 2]};
    const Key V[3] = {voxels[lists.vertexVoxel[vi[0]]], voxels[lists.vertexVoxel[vi[1]]],
                      voxels[lists.vertexVoxel[vi[2]]]};
    S.clear();
    if (computeDistances)
      for (int i = 0; i < 3; ++i) S.push_back(lists.vertexVoxel[vi[i]]);
    // Edges e01, e12, e20 found among the face's edges by their ends.
    const std::vector<uint64_t>* edgeLists[3] = {&kNoVoxels, &kNoVoxels, &kNoVoxels};
    int32_t edgeIds[3] = {-1, -1, -1};
    if (f < faceEdges.size()) {
      for (int32_t e : faceEdges[f]) {
        const auto& E = edges[e];
        for (int i = 0; i < 3; ++i) {
          const int32_t a = vi[i], b = vi[(i + 1) % 3];
          if ((E.first == a && E.second == b) || (E.first == b && E.second == a)) {
            edgeLists[i] = &lists.edgeVoxels[e];
            edgeIds[i] = e;
          }
        }
      }
    }
    if (computeDistances)
      for (const auto* l : edgeLists) S.insert(S.end(), l->begin(), l->end());

    int32_t P[3][3];
    for (int i = 0; i < 3; ++i) {
      P[i][0] = KeyX(V[i]);
      P[i][1] = KeyY(V[i]);
      P[i][2] = KeyZ(V[i]);
    }
    int32_t lo[3], hi[3];
    std::pair<int, int32_t> ext[3];
    for (int k = 0; k < 3; ++k) {
      lo[k] = std::min({P[0][k], P[1][k], P[2][k]});
      hi[k] = std::max({P[0][k], P[1][k], P[2][k]});
      ext[k] = {k, hi[k] - lo[k]};
    }
    if (ext[1].second < ext[0].second) std::swap(ext[0], ext[1]);
    if (ext[2].second < ext[0].second) std::swap(ext[0], ext[2]);
    if (ext[2].second < ext[1].second) std::swap(ext[1], ext[2]);
    const int A0 = ext[0].first, A1 = ext[1].first;

    for (int k = 0; k < 3; ++k) {
      // Longest edge along k first (e01, e12, e20 order otherwise).
      const std::vector<uint64_t>* order[3] = {edgeLists[0], edgeLists[1], edgeLists[2]};
      const int32_t d01 = std::abs(P[0][k] - P[1][k]);
      const int32_t d12 = std::abs(P[1][k] - P[2][k]);
      const int32_t d20 = std::abs(P[2][k] - P[0][k]);
      const int32_t dist[3] = {d01, d12, d20};
      int longest = d01 <= d12 ? 1 : 0;
      if (dist[longest] <= d20) longest = 2;
      std::swap(order[0], order[longest]);
      const int scanAxis = (k == A0) ? A1 : A0;
      const int32_t extent_k = hi[k] - lo[k];
      if (extent_k <= 1) continue;
      // Reused across faces: clearing keeps each slice's storage.
      if (slices.size() < static_cast<std::size_t>(extent_k - 1))
        slices.resize(static_cast<std::size_t>(extent_k - 1));
      for (int32_t i = 0; i < extent_k - 1; ++i) slices[i].clear();
      for (const auto* l : order) {
        for (uint64_t pos : *l) {
          const Key key = voxels[pos];
          const int32_t c = k == 0 ? KeyX(key) : (k == 1 ? KeyY(key) : KeyZ(key));
          if (c > lo[k] && c < hi[k]) slices[c - lo[k] - 1].push_back(key);
        }
      }
      for (int32_t i = 0; i < extent_k - 1; ++i) {
        auto& slice = slices[i];
        if (slice.empty()) continue;
        SortVoxelKeys(slice, scanAxis);
        const Key a = slice.front(), b = slice.back();
        line.clear();
        RasterizeLineInto(KeyX(a), KeyY(a), KeyZ(a), KeyX(b), KeyY(b), KeyZ(b), line);
        if (computeDistances) S.insert(S.end(), line.begin(), line.end());
      }
    }
    // Every voxel the triangle touches, so that no part of the surface lies
    // in an unlisted voxel: the lines and scan lines above step diagonally
    // and may pass beside it. Per column along the normal's dominant axis,
    // only the few voxels between the plane's heights at the column corners
    // are tested.
    {
      _Vector3<double> q[3];
      for (int i = 0; i < 3; ++i) {
        const Vector3& w = verts[vi[i]];
        q[i] = Vector3((w.x - origin.x) * inv.x, (w.y - origin.y) * inv.y, (w.z - origin.z) * inv.z);
      }
      int64_t lo[3], hi[3];
      for (int a = 0; a < 3; ++a) {
        lo[a] = std::clamp<int64_t>(static_cast<int64_t>(std::floor(std::min({q[0][a], q[1][a], q[2][a]}))), 0,
                                    std::max<int64_t>(dims[a] - 1, 0));
        hi[a] = std::clamp<int64_t>(static_cast<int64_t>(std::floor(std::max({q[0][a], q[1][a], q[2][a]}))), 0,
                                    std::max<int64_t>(dims[a] - 1, 0));
      }
      const _Vector3<double> n = (q[1] - q[0]).Cross(q[2] - q[0]);
      int w = 0;
      for (int a = 1; a < 3; ++a)
        if (std::fabs(n[a]) > std::fabs(n[w])) w = a;
      const int u = (w + 1) % 3, v = (w + 2) % 3;
      const bool flat = !(std::fabs(n[w]) > 1e-12 * (q[1] - q[0]).SquaredLength());
      const _Vector3<double> half(0.5 + 1e-9, 0.5 + 1e-9, 0.5 + 1e-9);
      int64_t c[3];
      for (c[u] = lo[u]; c[u] <= hi[u]; ++c[u])
        for (c[v] = lo[v]; c[v] <= hi[v]; ++c[v]) {
          int64_t wlo = lo[w], whi = hi[w];
          if (!flat) {
            double zmin = 1e300, zmax = -1e300;
            for (int corner = 0; corner < 4; ++corner) {
              const double cu = static_cast<double>(c[u] + (corner & 1)) - q[0][u];
              const double cv = static_cast<double>(c[v] + (corner >> 1)) - q[0][v];
              const double z = q[0][w] - (n[u] * cu + n[v] * cv) / n[w];
              zmin = std::min(zmin, z);
              zmax = std::max(zmax, z);
            }
            wlo = std::max(wlo, static_cast<int64_t>(std::floor(zmin)) - 1);
            whi = std::min(whi, static_cast<int64_t>(std::floor(zmax)) + 1);
          }
          for (c[w] = wlo; c[w] <= whi; ++c[w]) {
            const Vector3 centre(static_cast<double>(c[0]) + 0.5, static_cast<double>(c[1]) + 0.5,
                                 static_cast<double>(c[2]) + 0.5);
            const _Vector3<double> rel[3] = {q[0] - centre, q[1] - centre, q[2] - centre};
            if (!TriangleOverlapsBox(rel, half)) continue;
            line.clear();
            AddVoxelAt(Pack(c[0], c[1], c[2]), line);
            if (computeDistances) S.push_back(line[0]);
          }
        }
    }
    if (!computeDistances) continue;
    std::sort(S.begin(), S.end());
    S.erase(std::unique(S.begin(), S.end()), S.end());
    const Vector3& p0 = verts[vi[0]];
    const Vector3& p1 = verts[vi[1]];
    const Vector3& p2 = verts[vi[2]];
    const Vector3& n = fnormals[f];
    for (uint64_t pos : S) {
      const Key k = voxels[pos];
      for (const Offset3& o : faceOffsets) {
        const int64_t x = KeyX(k) + o.x, y = KeyY(k) + o.y, z = KeyZ(k) + o.z;
        Key key;
        if (!PackChecked(x, y, z, key)) continue;
        const Vector3 Pw = latticePoint(x, y, z);
        if (InPrism(Pw, p0, p1, p2)) {
          double dist = (Pw - p0).Dot(n);
          if (!signedDistances) dist = std::fabs(dist);
          AddSample({key, dist, 2, static_cast<int32_t>(f)});
          continue;
        }
        // Beside the face the nearest point lies on its rim: an edge or a
        // corner gives the sample, so that every corner of a voxel the face
        // touches is sampled (the nearest of all offers is kept).
        const Vector3* corners[3] = {&p0, &p1, &p2};
        double best = 1e300, bestT = 0;
        int bestEdge = 0;
        for (int i = 0; i < 3; ++i) {
          const Vector3 d = *corners[(i + 1) % 3] - *corners[i];
          const double len2 = d.SquaredLength();
          const double t = len2 > 0 ? std::clamp((Pw - *corners[i]).Dot(d) / len2, 0.0, 1.0) : 0.0;
          const double dist2 = (*corners[i] + d * t - Pw).SquaredLength();
          if (dist2 < best) {
            best = dist2;
            bestT = t;
            bestEdge = i;
          }
        }
        double dist = std::sqrt(best);
        if (bestT > 0 && bestT < 1 && edgeIds[bestEdge] >= 0) {
          if (signedDistances && WedgeSign(lists.wedges[edgeIds[bestEdge]], Pw) < 0) dist = -dist;
          AddSample({key, dist, 1, edgeIds[bestEdge]});
        } else {
          const int32_t vert = vi[bestT >= 1 ? (bestEdge + 1) % 3 : bestEdge];
          if (signedDistances && (Pw - verts[vert]).Dot(vnormals[vert]) < -kSignTolerance) dist = -dist;
          AddSample({key, dist, 0, vert});
        }
      }
    }
    if (refine) lists.faceVoxels[f] = S;
  }

  // 7. Shell thickening and pruning of incompletely sampled voxels.
  if (shellRadius > 0) {
    const std::size_t before = voxels.size();
    for (std::size_t i = 0; i < before; ++i) {
      const Key k = voxels[i];
      for (const Offset3& o : lists.offsets) {
        if (o.x == 0 && o.y == 0 && o.z == 0) continue;
        Key key;
        if (PackChecked(int64_t(KeyX(k)) + o.x, int64_t(KeyY(k)) + o.y, int64_t(KeyZ(k)) + o.z,
                        key))
          AddVoxel(key);
      }
    }
    std::vector<int64_t> remap(voxels.size(), -1);
    std::vector<Key> kept;
    kept.reserve(voxels.size());
    for (std::size_t i = 0; i < voxels.size(); ++i) {
      const Key k = voxels[i];
      bool complete = !sampleIndex.empty();
      for (int c = 0; c < 8 && complete; ++c) {
        const Key corner =
            Pack(int64_t(KeyX(k)) + (c & 1), int64_t(KeyY(k)) + ((c >> 1) & 1),
                 int64_t(KeyZ(k)) + ((c >> 2) & 1));
        complete = sampleIndex.contains(corner);
      }
      if (complete) {
        remap[i] = static_cast<int64_t>(kept.size());
        kept.push_back(k);
      } else {
        voxelIndex.erase(k);
      }
    }
    for (auto& entry : voxelIndex) entry.second = static_cast<uint64_t>(remap[entry.second]);
    voxels.swap(kept);
    auto renumber = [&remap](std::vector<uint64_t>& list) {
      std::size_t out = 0;
      for (uint64_t p : list)
        if (remap[p] >= 0) list[out++] = static_cast<uint64_t>(remap[p]);
      list.resize(out);
    };
    if (refine) {
      // Vertex voxels keep a marker for "pruned" so that associations skip them.
      for (auto& p : lists.vertexVoxel)
        p = remap[p] >= 0 ? static_cast<uint64_t>(remap[p]) : UINT64_MAX;
      for (auto& l : lists.edgeVoxels) renumber(l);
      for (auto& l : lists.faceVoxels) renumber(l);
    }
  }

  // 8. Refinement of the vertex voxels.
  if (refine) Refine(mesh, lists, computeDistances, signedDistances);
  return true;
}

void SparseVoxelGrid::Refine(const Mesh& mesh, const VoxelizeLists& lists, bool computeDistances,
                             bool signedDistances) {
  // Doubled coordinates must stay within 21 bits.
  const int32_t half = static_cast<int32_t>(kMaxCoord / 2);
  if (dims[0] > half || dims[1] > half || dims[2] > half) return;
  const auto& verts = mesh.GetVertices();
  const auto& vnormals = mesh.GetVertexNormals();
  const auto& edges = mesh.GetEdges();
  const auto& faceList = mesh.GetFaces();
  const auto& fnormals = mesh.GetFaceNormals();
  const std::size_t nvox = voxels.size();

  // 1. Associations per voxel.
  std::vector<std::vector<int32_t>> vAssoc(nvox), eAssoc(nvox), fAssoc(nvox);
  for (std::size_t v = 0; v < lists.vertexVoxel.size(); ++v)
    if (lists.vertexVoxel[v] < nvox) vAssoc[lists.vertexVoxel[v]].push_back(static_cast<int32_t>(v));
  for (std::size_t e = 0; e < lists.edgeVoxels.size(); ++e)
    for (uint64_t p : lists.edgeVoxels[e]) eAssoc[p].push_back(static_cast<int32_t>(e));
  for (std::size_t f = 0; f < lists.faceVoxels.size(); ++f)
    for (uint64_t p : lists.faceVoxels[f]) fAssoc[p].push_back(static_cast<int32_t>(f));

  // 2. Marking. A voxel whose corners are not all sampled cannot hand its
  // corners to the child, so it stays unrefined.
  auto cornerKey = [](Key k, int a, int b, int c) {
    return Pack(int64_t(KeyX(k)) + a, int64_t(KeyY(k)) + b, int64_t(KeyZ(k)) + c);
  };
  std::vector<std::size_t> marked;
  for (std::size_t i = 0; i < nvox; ++i) {
    if (vAssoc[i].empty()) continue;
    bool complete = true;
    for (int c = 0; c < 8 && complete; ++c)
      complete = sampleIndex.contains(cornerKey(voxels[i], c & 1, (c >> 1) & 1, (c >> 2) & 1));
    if (!complete) continue;
    voxels[i] |= kRefinedFlag;
    marked.push_back(i);
  }

  // 3. Corner transfer.
  std::vector<Key> childVoxels;
  childVoxels.reserve(8 * marked.size());
  IndexMap childIndex;
  childIndex.max_load_factor(1.0f);
  childIndex.reserve(27 * marked.size());
  std::vector<DistanceSample> childSamples;
  childSamples.reserve(27 * marked.size());
  auto copyCorner = [&](Key parentCorner, Key childKey) {
    const DistanceSample& s = samples[sampleIndex.at(parentCorner)];
    auto [it, inserted] = childIndex.try_emplace(childKey, childSamples.size());
    if (!inserted) return;
    DistanceSample c = s;
    c.key = childKey;
    childSamples.push_back(c);
  };
  for (std::size_t i : marked) {
    const Key k = Unflagged(voxels[i]);
    const int64_t x = KeyX(k), y = KeyY(k), z = KeyZ(k);
    for (int c = 0; c < 2; ++c) {
      for (int b = 0; b < 2; ++b) {
        childVoxels.push_back(Pack(2 * x, 2 * y + b, 2 * z + c));
        copyCorner(Pack(x, y + b, z + c), Pack(2 * x, 2 * y + 2 * b, 2 * z + 2 * c));
        childVoxels.push_back(Pack(2 * x + 1, 2 * y + b, 2 * z + c));
        copyCorner(Pack(x + 1, y + b, z + c), Pack(2 * x + 2, 2 * y + 2 * b, 2 * z + 2 * c));
      }
    }
  }

  // 4. The child grid.
  auto child = std::make_unique<SparseVoxelGrid>();
  const int32_t childDims[3] = {2 * dims[0], 2 * dims[1], 2 * dims[2]};
  child->Assign(origin, voxelSize * 0.5, childDims, std::move(childVoxels), std::move(childIndex),
                std::move(childSamples));
  refined = std::move(child);
  SparseVoxelGrid& C = *refined;

  // 5. Half-step sampling; 6. unmarking of voxels not fully sampled.
  const Vector3 halfSize = voxelSize * 0.5;
  std::vector<uint8_t> keep(marked.size(), 1);
  for (std::size_t m = 0; m < marked.size(); ++m) {
    const Key k = Unflagged(voxels[marked[m]]);
    const int64_t x = KeyX(k), y = KeyY(k), z = KeyZ(k);
    int sampled = 8;
    for (int kk = 0; kk < 3; ++kk) {
      for (int j = 0; j < 3; ++j) {
        for (int i = 0; i < 3; ++i) {
          if (i % 2 == 0 && j % 2 == 0 && kk % 2 == 0) continue;
          const int64_t cx = 2 * x + i, cy = 2 * y + j, cz = 2 * z + kk;
          const Vector3 P(origin.x + halfSize.x * cx, origin.y + halfSize.y * cy,
                          origin.z + halfSize.z * cz);
          const Key childKey = Pack(cx, cy, cz);
          bool any = false;
          for (const Offset3& o : lists.offsets) {
            Key nk;
            if (!PackChecked(x + o.x, y + o.y, z + o.z, nk)) continue;
            auto it = voxelIndex.find(nk);
            if (it == voxelIndex.end()) continue;
            const std::size_t pos = it->second;
            if (computeDistances) {
              for (int32_t f : fAssoc[pos]) {
                const Vector3& p0 = verts[faceList[3 * f]];
                if (!InPrism(P, p0, verts[faceList[3 * f + 1]], verts[faceList[3 * f + 2]]))
                  continue;
                double d = (P - p0).Dot(fnormals[f]);
                if (!signedDistances) d = std::fabs(d);
                C.AddSample({childKey, d, 2, f});
                any = true;
              }
            }
            for (int32_t e : eAssoc[pos]) {
              double d;
              if (!EdgeDistance(P, verts[edges[e].first], verts[edges[e].second], d)) continue;
              if (signedDistances && !lists.wedges.empty() && WedgeSign(lists.wedges[e], P) < 0)
                d = -d;
              C.AddSample({childKey, d, 1, e});
              any = true;
            }
            for (int32_t v : vAssoc[pos]) {
              double d = (P - verts[v]).Length();
              if (signedDistances && (P - verts[v]).Dot(vnormals[v]) < -kSignTolerance) d = -d;
              C.AddSample({childKey, d, 0, v});
              any = true;
            }
          }
          if (any) ++sampled;
        }
      }
    }
    if (sampled != 27) {
      keep[m] = 0;
      voxels[marked[m]] = k;
    }
  }
  // Drop the eight child voxels of every unmarked voxel (they were appended
  // in marked order, eight at a time).
  std::size_t out = 0;
  for (std::size_t m = 0; m < marked.size(); ++m) {
    if (!keep[m]) continue;
    for (int c = 0; c < 8; ++c) C.voxels[out + c] = C.voxels[8 * m + c];
    out += 8;
  }
  C.voxels.resize(out);
}

}  // namespace core
