// Layer planes and per-group triangle lists (face-to-layer buckets, face edge
// table, plane nudging and the model face mask).
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <absl/container/flat_hash_map.h>

#include "core/mesh/mesh.h"
#include "printing/slice/mesh_slicer.h"
#include "printing/slice/triangle_list.h"

namespace printing {

// Scans the list kept at a, the edge's first end, so a pair passed as (b, a) would get a second
// id: callers need one fixed order of ends. The packed edge holds b in its high 32 bits and a in
// its low 32 as whole-mesh indices, while adjacency uses part-local ones.
void RegisterFaceEdge(int a, int b, std::vector<uint64_t>& edges, std::vector<int>& faceEdges,
                      std::vector<uint8_t>& fillCounters, std::vector<VertexAdjacency>& adjacency,
                      int face, int vertexOffset) {
  VertexAdjacency& adj = adjacency[a - vertexOffset];
  const int localB = b - vertexOffset;
  int id = -1;
  for (size_t i = 0; i < adj.neighbours.size(); ++i) {
    if (adj.neighbours[i] == localB) {
      id = adj.edgeIds[i];
      break;
    }
  }
  if (id < 0) {
    id = static_cast<int>(edges.size());
    edges.push_back((static_cast<uint64_t>(static_cast<uint32_t>(b)) << 32) | static_cast<uint32_t>(a));
    adj.neighbours.push_back(localB);
    adj.edgeIds.push_back(id);
  }
  faceEdges[3 * static_cast<size_t>(face) + fillCounters[face]] = id;
  ++fillCounters[face];
}

// Rounds a to a multiple of e * c, then shifts it by d * e. With e = 0.5, c = 2, d = 1, the value
// 2.3 gives round(2.3) = 2 and (2 * 2 + 1) * 0.5 = 2.5. Neither e nor c may be 0.
float SnapToGrid(float a, float e, float c, float d) { return (std::round(a / (e * c)) * c + d) * e; }

// Only raises maxHeight_, so calls for several meshes keep the greatest z so far; BuildLayerTable
// reads it and has to run afterwards.
void MeshSlicer::UpdateMaxZ(const core::Mesh& mesh) {
  for (const auto& v : mesh.GetVertices()) {
    const float z = static_cast<float>(v.z);
    if (z > maxHeight_) maxHeight_ = z;
  }
}

// Planes lie at mid-layer, up to and including maxHeight_: t = 0.5 and a height of 1.6 give 0.25,
// 0.75 and 1.25.
void MeshSlicer::BuildLayerTable() {
  layerHeights_.clear();
  const float t = settings_.layerThickness;
  // A non-positive thickness would never end the loop; the run refuses such
  // settings before it gets here.
  if (t > 0.0f && std::isfinite(t)) {
    const float limit = static_cast<float>(settings_.maxLayerCount);
    const size_t cap = static_cast<size_t>(std::max(0, settings_.layerLimit));
    float h = t * 0.5f;
    while (h <= maxHeight_ && layerHeights_.size() < cap) {
      layerHeights_.push_back(h);
      h += t;
      // Tested on the next plane, after the push: with a limit of 3 and t = 0.5, plane 1.25 is
      // stored, h becomes 1.75, and 3.5 > 3 ends the loop.
      if (h / t > limit) break;
    }
  }
  layerHeights_.shrink_to_fit();
  layerCount_ = static_cast<int>(layerHeights_.size());
}

namespace {

// Exact-position representative of every vertex of one part, so that a
// triangle soup (every face with its own corners) links like a welded mesh.
void BuildRepresentatives(const std::vector<core::Mesh::Vector3>& vertices, int first, int count,
                          std::vector<int>& rep) {
  struct Key {
    uint64_t x, y, z;
    bool operator==(const Key& o) const { return x == o.x && y == o.y && z == o.z; }
  };
  struct KeyHash {
    size_t operator()(const Key& k) const {
      uint64_t h = k.x * 0x9E3779B97F4A7C15ull;
      h ^= (k.y + 0x7F4A7C15ull + (h << 6) + (h >> 2)) * 0xC2B2AE3D27D4EB4Full;
      h ^= (k.z + 0x165667B19E3779F9ull + (h << 6) + (h >> 2)) * 0x94D049BB133111EBull;
      return static_cast<size_t>(h ^ (h >> 31));
    }
  };
  auto bits = [](double d) {
    if (d == 0.0) d = 0.0;  // -0 and +0 are one position
    uint64_t u;
    std::memcpy(&u, &d, sizeof u);
    return u;
  };
  absl::flat_hash_map<Key, int, KeyHash> seen;
  seen.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    const auto& p = vertices[static_cast<size_t>(first + i)];
    // emplace keeps an existing entry, so the lowest index at a position represents it: if
    // vertices 4 and 9 coincide, rep[9] = 4. Vertices of different parts are not linked.
    auto [it, inserted] = seen.emplace(Key{bits(p.x), bits(p.y), bits(p.z)}, first + i);
    rep[static_cast<size_t>(first + i)] = it->second;
  }
}

// The shells of one part's faces [first, end): faces joined through their
// shared edges (edge ids [edgeStart, edgeEnd)), masked faces left out. A
// shell with an edge that one face uses alone is open (a sheet, a tube, a
// torn skin): its faces get the shell's id, its smallest face index, in
// `openShells`; the faces of closed shells keep -1. The edge of a face with
// two corners at one point joins nothing and opens nothing. True when some
// shell is open.
bool MarkOpenShells(const std::vector<uint64_t>& edges, const std::vector<int>& faceEdges,
                    const std::vector<bool>& faceMask, size_t first, size_t end, size_t edgeStart, size_t edgeEnd,
                    std::vector<int>& openShells) {
  if (end <= first) return false;
  std::vector<int> parent(end - first);
  for (size_t f = first; f < end; ++f) parent[f - first] = static_cast<int>(f);
  auto find = [&](int f) {
    while (parent[static_cast<size_t>(f) - first] != f) {
      int& up = parent[static_cast<size_t>(f) - first];
      up = parent[static_cast<size_t>(up) - first];
      f = up;
    }
    return f;
  };
  std::vector<int> firstFace(edgeEnd - edgeStart, -1);
  std::vector<uint8_t> uses(edgeEnd - edgeStart, 0);
  for (size_t f = first; f < end; ++f) {
    // A masked face adds no use, so masking it can leave a neighbour's edge with a single use and
    // open that shell.
    if (!faceMask[f]) continue;
    for (int k = 0; k < 3; ++k) {
      const size_t id = static_cast<size_t>(faceEdges[3 * f + k]);
      if (id < edgeStart || id >= edgeEnd || TriangleList::Lower(edges[id]) == TriangleList::Upper(edges[id]))
        continue;
      const size_t slot = id - edgeStart;
      if (uses[slot] < 2) ++uses[slot];
      if (firstFace[slot] < 0) {
        firstFace[slot] = static_cast<int>(f);
        continue;
      }
      // The smaller root wins, so that ids do not depend on the order of joins.
      const int a = find(static_cast<int>(f)), b = find(firstFace[slot]);
      if (a != b) parent[static_cast<size_t>(std::max(a, b)) - first] = std::min(a, b);
    }
  }
  std::vector<char> open(end - first, 0);
  bool any = false;
  for (size_t slot = 0; slot < uses.size(); ++slot)
    if (uses[slot] == 1) {
      // Roots are final only after all joins, hence this separate pass. If faces 5 and 6 share one
      // edge and nothing else touches them, their other four edges have one use each, and both
      // faces get id 5.
      open[static_cast<size_t>(find(firstFace[slot])) - first] = 1;
      any = true;
    }
  if (!any) return false;
  for (size_t f = first; f < end; ++f) {
    if (!faceMask[f]) continue;
    const int shell = find(static_cast<int>(f));
    if (open[static_cast<size_t>(shell) - first]) openShells[f] = shell;
  }
  return true;
}

}  // namespace

// The group's counts are swapped out of the members and so used up: a second call without new
// counts returns early. The layer table has to be built first. A given faceMask needs an entry for
// every face, as it is indexed but not resized here. Vertex heights are changed in the mesh
// itself.
void MeshSlicer::BuildTriangleList(core::Mesh& mesh, int group, TriangleList& list, std::vector<bool>* faceMask,
                                   int* topLayer) {
  const int L = layerCount_;
  list.layerFaces.resize(static_cast<size_t>(L));
  std::vector<int> vertexCounts, faceCounts;
  if (group == 0) {
    vertexCounts.swap(modelVertexCounts_);
    faceCounts.swap(modelFaceCounts_);
    modelEdgeCounts_.clear();
    modelOpenShells_.clear();
    modelPartFaceStarts_.clear();
  } else if (group == 1) {
    vertexCounts.swap(supportVertexCounts_);
    faceCounts.swap(supportFaceCounts_);
  } else {
    vertexCounts.swap(baseVertexCounts_);
    faceCounts.swap(baseFaceCounts_);
  }
  if (vertexCounts.empty() || L == 0) return;

  auto& vertices = mesh.GetVertices();
  const auto& faces = mesh.GetFaces();
  const size_t faceCount = mesh.GetFaceCount();
  list.faceEdges.assign(3 * faceCount, 0);
  list.edges.reserve(2 * faceCount);
  if (faceMask && mesh.GetFaceNormals().size() != faceCount) mesh.ComputeFaceNormals(true, false);
  // Only a model with an open shell keeps the table (4 bytes a face).
  if (faceMask) modelOpenShells_.assign(faceCount, -1);
  bool anyOpenShell = false;
  const auto& normals = mesh.GetFaceNormals();

  std::vector<uint8_t> fill(faceCount, 0);
  // A representative is flagged once it has been moved or its first face is done, and stays put
  // from then on, so that the faces sharing it agree on its height.
  std::vector<bool> visited(vertices.size(), false);
  std::vector<int> rep(vertices.size());
  const float t = settings_.layerThickness;
  const float h0 = layerHeights_.front();
  const float hN = layerHeights_.back();
  const double e = 0.0004;

  auto zf = [&](int v) { return static_cast<float>(vertices[static_cast<size_t>(v)].z); };
  // Sorts by float z, then by index. The tie rule gives two faces the same direction for a shared
  // level edge, which registerEdge needs to find it again.
  auto order = [&](int& a, int& b, int& c) {
    auto lower = [&](int p, int q) {
      const float zp = zf(p), zq = zf(q);
      return zp < zq || (zp == zq && p < q);
    };
    if (lower(b, a)) std::swap(a, b);
    if (lower(c, b)) std::swap(b, c);
    if (lower(b, a)) std::swap(a, b);
  };
  // Puts the vertex e away from the plane: for p = 0.25, z = 0.2499 goes down to 0.2496, while
  // 0.25 itself counts as up and goes to 0.2504.
  auto moveTo = [&](int v, double p, bool up) { vertices[static_cast<size_t>(v)].z = up ? p + e : p - e; };

  size_t faceOffset = 0;
  int vertexOffset = 0;
  const size_t parts = std::min(vertexCounts.size(), faceCounts.size());
  for (size_t part = 0; part < parts; ++part) {
    const int nv = vertexCounts[part];
    const size_t nf = static_cast<size_t>(std::max(0, faceCounts[part]));
    const size_t edgeStart = list.edges.size();
    BuildRepresentatives(vertices, vertexOffset, nv, rep);
    // Neighbour lists of each lower corner, threaded through the edge ids:
    // head[local a] is a's latest edge, nextEdge chains a's earlier ones.
    std::vector<int> head(static_cast<size_t>(std::max(0, nv)), -1);
    std::vector<int> nextEdge;
    nextEdge.reserve(nf + nf / 2 + 16);
    // New edges go to the front of a's chain. nextEdge grows in step with list.edges, which makes
    // id - edgeStart its index.
    auto registerEdge = [&](int a, int b, size_t f) {
      int& first = head[static_cast<size_t>(a - vertexOffset)];
      int id = first;
      while (id >= 0 && TriangleList::Upper(list.edges[static_cast<size_t>(id)]) != b)
        id = nextEdge[static_cast<size_t>(id) - edgeStart];
      if (id < 0) {
        id = static_cast<int>(list.edges.size());
        list.edges.push_back((static_cast<uint64_t>(static_cast<uint32_t>(b)) << 32) | static_cast<uint32_t>(a));
        nextEdge.push_back(first);
        first = id;
      }
      list.faceEdges[3 * f + fill[f]] = id;
      ++fill[f];
    };
    for (size_t f = faceOffset; f < faceOffset + nf && f < faceCount; ++f) {
      // Only representatives are moved and stored in edges; other vertices at the same point keep
      // their old z in the mesh.
      int A = rep[static_cast<size_t>(faces[3 * f])];
      int B = rep[static_cast<size_t>(faces[3 * f + 1])];
      int C = rep[static_cast<size_t>(faces[3 * f + 2])];
      order(A, B, C);
      const float zA = zf(A), zC = zf(C);
      // The range is wider than the planes crossed, so that nearby planes are tested for nudging
      // too. With t = 0.5 and many layers, z from 1.1 to 1.6 gives lo = floor(2.2) - 1 = 1 and hi
      // = ceil(3.2) + 1 = 5, though only plane 2 at 1.25 is crossed. A face wholly below the first
      // plane goes to layer 0, one wholly above the last to layer L - 1.
      int lo, hi;
      if (zA < h0)
        lo = 0;
      else if (zA > hN)
        lo = L - 1;
      else
        lo = std::max(0, static_cast<int>(std::floor(zA / t)) - 1);
      if (zC < h0) {
        lo = hi = 0;
      } else if (lo >= L - 1) {
        lo = hi = L - 1;
      } else {
        const float top = std::ceil(zC / t) + 1.0f;
        hi = top >= static_cast<float>(L - 1) ? L - 1 : static_cast<int>(top);
      }
      if (topLayer && hi > *topLayer) *topLayer = hi;

      for (int k = lo; k <= hi; ++k) {
        const double P = static_cast<double>(layerHeights_[static_cast<size_t>(k)]);
        double& za = vertices[static_cast<size_t>(A)].z;
        double& zb = vertices[static_cast<size_t>(B)].z;
        double& zc = vertices[static_cast<size_t>(C)].z;
        // A level face at the plane moves as one, to A's side; moved corner by corner it could end
        // up straddling the plane.
        if (!visited[A] && !visited[B] && !visited[C] && std::fabs(za - zb) < e && std::fabs(zb - zc) < e &&
            std::fabs(za - zc) < e && std::fabs(za - P) < e) {
          const bool up = za >= P;
          moveTo(A, P, up);
          moveTo(B, P, up);
          moveTo(C, P, up);
          visited[A] = visited[B] = visited[C] = true;
        }
        // The same for a level lower edge: at P = 0.25, A = 0.2499 and B = 0.2502 both go to
        // 0.2496, where the loop below would send B to 0.2504 and make the edge cross the plane.
        if (!visited[A] && !visited[B] && std::fabs(za - P) < e && std::fabs(za - zb) < e &&
            std::fabs(zb - zc) > e) {
          const bool up = za >= P;
          moveTo(A, P, up);
          moveTo(B, P, up);
          visited[A] = visited[B] = true;
        }
        for (int v : {A, B, C}) {
          double& z = vertices[static_cast<size_t>(v)].z;
          if (!visited[v] && std::fabs(z - P) < e) {
            moveTo(v, P, z >= P);
            visited[v] = true;
          }
        }
        list.layerFaces[static_cast<size_t>(k)].push_back(static_cast<int>(f));
      }
      // The corners are frozen before their edges are registered: a later move could reverse the
      // height order and give a known edge a second id. The moves above may have changed the
      // order, so it is sorted again.
      visited[A] = visited[B] = visited[C] = true;
      order(A, B, C);
      registerEdge(A, B, f);
      registerEdge(B, C, f);
      registerEdge(A, C, f);
    }

    if (faceMask) {
      // Uses of each edge this part added (saturating), then the faces of the
      // rare edges with three or more uses.
      const size_t edgeEnd = list.edges.size();
      std::vector<uint8_t> uses(edgeEnd - edgeStart, 0);
      const size_t faceEnd = std::min(faceOffset + nf, faceCount);
      for (size_t f = faceOffset; f < faceEnd; ++f)
        for (int k = 0; k < 3; ++k) {
          const size_t id = static_cast<size_t>(list.faceEdges[3 * f + k]);
          if (id >= edgeStart && uses[id - edgeStart] < 255) ++uses[id - edgeStart];
        }
      auto usage = [&](int id) -> int {
        const size_t u = static_cast<size_t>(id);
        return u >= edgeStart ? uses[u - edgeStart] : 0;
      };
      absl::flat_hash_map<int, std::vector<int>> crowded;  // edge -> faces, in face order
      for (size_t f = faceOffset; f < faceEnd; ++f)
        for (int k = 0; k < 3; ++k) {
          const int id = list.faceEdges[3 * f + k];
          const int u = usage(id);
          if (u == 1) {
            // A face whose edges have 1, 3 and 3 uses hangs on two crowded edges with the third
            // one free, and is masked; 1, 2 and 3 is kept.
            int heavy = 0;
            for (int j = 0; j < 3; ++j)
              if (usage(list.faceEdges[3 * f + j]) >= 3) ++heavy;
            if (heavy >= 2) (*faceMask)[f] = false;
          } else if (u >= 3) {
            crowded[id].push_back(static_cast<int>(f));
          }
        }
      auto corners = [&](int f) {
        std::array<int, 3> c{rep[static_cast<size_t>(faces[3 * static_cast<size_t>(f)])],
                             rep[static_cast<size_t>(faces[3 * static_cast<size_t>(f) + 1])],
                             rep[static_cast<size_t>(faces[3 * static_cast<size_t>(f) + 2])]};
        std::sort(c.begin(), c.end());
        return c;
      };
      for (const auto& [id, users] : crowded) {
        for (size_t i = 0; i < users.size(); ++i)
          for (size_t j = i + 1; j < users.size(); ++j) {
            const int fa = users[i], fb = users[j];
            // Two faces on the same three points that look opposite ways enclose nothing, so both
            // are masked. Copies facing the same way fail the test and stay.
            if (corners(fa) != corners(fb)) continue;
            const auto& na = normals[static_cast<size_t>(fa)];
            const auto& nb = normals[static_cast<size_t>(fb)];
            if (na.x * nb.x + na.y * nb.y + na.z * nb.z < -0.98) {
              (*faceMask)[static_cast<size_t>(fa)] = false;
              (*faceMask)[static_cast<size_t>(fb)] = false;
            }
          }
      }
      // Needs the finished mask of this part. The |= evaluates the call for each part, where ||
      // would skip the parts after the first open one.
      anyOpenShell |= MarkOpenShells(list.edges, list.faceEdges, *faceMask, faceOffset, faceEnd, edgeStart, edgeEnd,
                                     modelOpenShells_);
      // A running total: the part's edges lie between the previous entry, or 0, and this one.
      modelEdgeCounts_.push_back(static_cast<int>(list.edges.size()));
    }
    if (faceMask) modelPartFaceStarts_.push_back(faceOffset);
    faceOffset += nf;
    vertexOffset += nv;
  }
  // The closing entry bounds the last part: parts of 12 and 8 faces give 0, 12, 20.
  if (faceMask) modelPartFaceStarts_.push_back(std::min(faceOffset, faceCount));
  // An empty table thus means that no shell is open; swap gives back the memory, which clear()
  // would keep.
  if (faceMask && !anyOpenShell) std::vector<int>().swap(modelOpenShells_);
}

}  // namespace printing
