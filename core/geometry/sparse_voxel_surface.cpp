// Surface extraction from a sparse voxel grid by marching tetrahedra, and the
// layer images of its voxels.
//
// Each cube is split into six tetrahedra whose face diagonals run the same way
// in every voxel, so neighbouring voxels share their face triangles. Every
// crossed lattice edge gets its vertex once (through the edge vertex map), so
// shared edges give bit-identical positions and an exact weld joins the soup.
#include <stdexcept>

#include "core/base/status.h"
#include "core/geometry/sparse_voxel_grid.h"

namespace core {

namespace {

// Corner offsets in lattice steps: 0 to 3 go round the lower z face, 4 to 7 lie directly above
// them.
constexpr int kCorner[8][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0},
                               {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
// Rows index kCorner. The x = 0 face is cut along 3-4 and the x = 1 face along 2-5, which run in
// the same direction; changing one row alone would open cracks between voxels.
constexpr int kTetra[6][4] = {{0, 1, 3, 4}, {3, 4, 5, 7}, {1, 3, 4, 5},
                              {1, 3, 2, 5}, {3, 2, 5, 7}, {2, 5, 7, 6}};
// The six edges of a tetrahedron as position pairs, row-major.
constexpr int kTetraEdge[6][2] = {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}};

// Accepts the two positions in either order: (3, 1) becomes (1, 3), slot 4. Equal positions have
// no slot and give kNotFound.
int EdgeSlot(int i, int j) {
  if (i > j) std::swap(i, j);
  for (int e = 0; e < 6; ++e)
    if (kTetraEdge[e][0] == i && kTetraEdge[e][1] == j) return e;
  return core::kNotFound;
}

}  // namespace

// Corners are classed against the level, then the crossed edges of a tetrahedron give it no face,
// one triangle or a quad. A map passed in is emptied first and holds the crossing points
// afterwards.
bool SparseVoxelGrid::ExtractSurface(Mesh& mesh, EdgeVertexMap* edgeVertices, double level) const {
  EdgeVertexMap local;
  local.max_load_factor(1.0f);
  EdgeVertexMap& map = edgeVertices ? *edgeVertices : local;
  if (edgeVertices) edgeVertices->clear();
  const double s = voxelSize.x;

  for (Key K : voxels) {
    const int64_t x = KeyX(K), y = KeyY(K), z = KeyZ(K);
    const bool isRefined = (K & kRefinedFlag) && refined;
    Key cornerKey[8];
    double d[8];
    bool below[8];
    int belowCount = 0;
    for (int c = 0; c < 8; ++c) {
      cornerKey[c] = Pack(x + kCorner[c][0], y + kCorner[c][1], z + kCorner[c][2]);
      auto it = sampleIndex.find(cornerKey[c]);
      if (it == sampleIndex.end()) throw std::out_of_range("unordered_map::at: key not found");
      d[c] = samples[it->second].distance;
      // A corner exactly at the level counts as not below, so the two ends of a crossed edge have
      // different distances and the division for t has a nonzero divisor.
      below[c] = d[c] < level;
      belowCount += below[c];
    }
    if (belowCount == 0 || belowCount == 8) continue;

    for (const auto& tet : kTetra) {
      bool crossed[6];
      int crossedCount = 0;
      // Copies: later insertions may move the map's entries.
      Vector3 edgeVertex[6];
      Vector3 N;
      for (int e = 0; e < 6; ++e) {
        const int ci = tet[kTetraEdge[e][0]], cj = tet[kTetraEdge[e][1]];
        crossed[e] = below[ci] != below[cj];
        if (!crossed[e]) continue;
        ++crossedCount;
        const Vector3 A(double(x + kCorner[ci][0]), double(y + kCorner[ci][1]),
                        double(z + kCorner[ci][2]));
        const Vector3 B(double(x + kCorner[cj][0]), double(y + kCorner[cj][1]),
                        double(z + kCorner[cj][2]));
        const Vector3 edge = (B - A) * s;
        // Ordering the keys lets tetrahedra that walk the edge in opposite directions find the
        // same entry. The first one fixes the position, even if only one of the voxels sharing the
        // edge is refined.
        EdgeKey key{std::min(cornerKey[ci], cornerKey[cj]), std::max(cornerKey[ci], cornerKey[cj])};
        auto [it, inserted] = map.try_emplace(key);
        if (inserted) {
          double t = (level - d[ci]) / (d[cj] - d[ci]);
          if (isRefined) {
            // The corner sum is the edge's midpoint in the child's doubled coordinates: for x = 5
            // and corner offsets 0 and 1 it is 11, between 10 and 12. Without a sample there, the
            // linear t stays.
            const Key mid = Pack(2 * x + kCorner[ci][0] + kCorner[cj][0],
                                 2 * y + kCorner[ci][1] + kCorner[cj][1],
                                 2 * z + kCorner[ci][2] + kCorner[cj][2]);
            if (const DistanceSample* m = refined->FindSample(mid)) {
              const double dM = m->distance;
              // Picks the half of the edge that holds the crossing, whether distance rises or
              // falls along it. With level 0, ends -1 and 3 and midpoint -1, the second half gives
              // t = 0.625 instead of the linear 0.25.
              if ((d[ci] < d[cj]) == (level < dM))
                t = 0.5 * (level - d[ci]) / (dM - d[ci]);
              else
                t = 0.5 + 0.5 * (level - dM) / (d[cj] - dM);
            }
          }
          it->second = origin + A * s + edge * t;
        }
        edgeVertex[e] = it->second;
        // Sums the crossed edges, each pointing from the below side to the other, so N points
        // towards growing distance and orient can turn the faces that way.
        N += below[ci] ? edge : -edge;
      }
      const std::size_t n0 = mesh.GetVertices().size();
      auto orient = [&](int32_t a, int32_t b, int32_t c) {
        const auto& p = mesh.GetVertices();
        const Vector3 normal = (p[b] - p[a]).Cross(p[c] - p[a]);
        if (normal.Dot(N) < 0)
          mesh.AddFace(a, c, b);
        else
          mesh.AddFace(a, b, c);
      };
      // One corner apart from the other three crosses three edges, a two-two split crosses four,
      // and an uncut tetrahedron adds nothing.
      if (crossedCount == 3) {
        // The position whose three edges are all crossed.
        int s0 = -1;
        for (int p = 0; p < 4 && s0 < 0; ++p) {
          int n = 0;
          for (int q = 0; q < 4; ++q)
            if (q != p && crossed[EdgeSlot(p, q)]) ++n;
          if (n == 3) s0 = p;
        }
        for (int q = 0; q < 4; ++q)
          if (q != s0) mesh.AddVertex(edgeVertex[EdgeSlot(s0, q)]);
        const int32_t n = static_cast<int32_t>(n0);
        orient(n, n + 1, n + 2);
      } else if (crossedCount == 4) {
        // Walks the four crossed edges as a closed loop so that the quad's vertices come in rim
        // order. With positions 0 and 1 below, it visits 0-2, 2-1, 1-3, 3-0.
        int prev = -1, cur = 0;
        for (int step = 0; step < 4; ++step) {
          int next = -1;
          for (int q = 0; q < 4; ++q) {
            if (q == cur || q == prev) continue;
            if (crossed[EdgeSlot(cur, q)]) {
              next = q;
              break;
            }
          }
          mesh.AddVertex(edgeVertex[EdgeSlot(cur, next)]);
          prev = cur;
          cur = next;
          if (cur == 0) break;
        }
        const int32_t n = static_cast<int32_t>(n0);
        orient(n, n + 1, n + 2);
        orient(n + 2, n + 3, n);
      }
    }
  }
  return true;
}

bool SparseVoxelGrid::GetSliceImage(Image& image, int32_t layer) const {
  if (layer < 0 || layer > dims[2]) return false;
  if (image.GetWidth() != dims[0] + 1 || image.GetHeight() != dims[1] + 1 ||
      image.GetChannels() != 1)
    image.Resize(dims[0] + 1, dims[1] + 1, 1);
  // Clears old pixels when the image is reused at the same size; a layer without voxels returns
  // true with a black image.
  image.SetZero();
  for (Key k : voxels) {
    if (KeyZ(k) != layer) continue;
    const int32_t x = KeyX(k), y = KeyY(k);
    if (x <= dims[0] && y <= dims[1]) image.SetValue(x, y, 255);
  }
  return true;
}

}  // namespace core
