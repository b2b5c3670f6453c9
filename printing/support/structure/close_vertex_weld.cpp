#include "printing/support/structure/close_vertex_weld.h"

#include <cmath>
#include <vector>

namespace printing {

namespace {

using V3 = core::_Vector3<double>;

// Open addressing from a cell to the last representative entered in it. A
// slot holds a tag of the cell's hash and the representative; a tag match is
// confirmed by the cell of the representative itself. The probes are the cost
// of the weld (one cache miss each on large meshes), so the slot of a vertex
// a few steps ahead is prefetched.
class CellTable {
 public:
  explicit CellTable(std::size_t expected) {
    std::size_t size = 16;
    while (size < 2 * expected) size <<= 1;
    slots_.resize(size);
    mask_ = size - 1;
  }
  static uint64_t Hash(const int64_t c[3]) {
    uint64_t h = static_cast<uint64_t>(c[0]) * 0x9E3779B97F4A7C15ull;
    h ^= static_cast<uint64_t>(c[1]) * 0xC2B2AE3D27D4EB4Full;
    h ^= static_cast<uint64_t>(c[2]) * 0x165667B19E3779F9ull;
    return h ^ (h >> 29);
  }
  void Prefetch(uint64_t hash) const { __builtin_prefetch(&slots_[hash & mask_]); }
  // The slot of the cell: its representative is -1 when the cell is new.
  // `inCell(rep)` says whether representative rep lies in the cell.
  template <typename InCell>
  int32_t& Slot(uint64_t hash, InCell&& inCell) {
    const uint32_t tag = static_cast<uint32_t>(hash >> 32);
    for (std::size_t i = static_cast<std::size_t>(hash) & mask_;; i = (i + 1) & mask_) {
      Entry& e = slots_[i];
      if (e.head < 0) {
        e.tag = tag;
        return e.head;
      }
      if (e.tag == tag && inCell(e.head)) return e.head;
    }
  }
  template <typename InCell>
  int32_t Find(uint64_t hash, InCell&& inCell) const {
    const uint32_t tag = static_cast<uint32_t>(hash >> 32);
    for (std::size_t i = static_cast<std::size_t>(hash) & mask_;; i = (i + 1) & mask_) {
      const Entry& e = slots_[i];
      if (e.head < 0) return -1;
      if (e.tag == tag && inCell(e.head)) return e.head;
    }
  }

 private:
  struct Entry {
    uint32_t tag = 0;
    int32_t head = -1;
  };
  std::vector<Entry> slots_;
  std::size_t mask_ = 0;
};

// Finite, and with cell coordinates that fit the integers.
bool Weldable(const V3& p, double cell) {
  for (int a = 0; a < 3; ++a)
    if (!std::isfinite(p[a]) || std::fabs(p[a]) > 1e15 || !(std::fabs(p[a] / cell) < 4e18)) return false;
  return true;
}

}  // namespace

void WeldCloseVertices(core::Mesh& mesh, double tolerance, const std::vector<uint8_t>* only) {
  if (!(tolerance > 0) || mesh.GetVertexCount() == 0) return;
  const std::vector<V3>& vertices = mesh.GetVertices();
  // Cells of 16 tolerances: a neighbour cell can hold a match only on an
  // axis where the point lies within the tolerance of the cell's border, so
  // most points look into one cell.
  const double cell = 16 * tolerance;
  auto takesPart = [&](std::size_t v) {
    return (!only || (v < only->size() && (*only)[v])) && Weldable(vertices[v], cell);
  };
  std::size_t taking = 0;
  for (std::size_t v = 0; v < vertices.size(); ++v) taking += takesPart(v) ? 1 : 0;
  CellTable head(taking);
  std::vector<int32_t> next;  // representative -> previous one in its cell, -1 at the end
  next.reserve(vertices.size());
  std::vector<int32_t> remap(vertices.size());
  std::vector<V3> kept;
  kept.reserve(vertices.size());
  const double tol2 = tolerance * tolerance;
  auto cellOf = [&](const V3& p, int64_t c[3]) {
    for (int a = 0; a < 3; ++a) c[a] = static_cast<int64_t>(std::floor(p[a] / cell));
  };
  // Whether a representative lies in cell n (its cell was computed the same way).
  auto inCell = [&](const int64_t n[3]) {
    return [&kept, &cellOf, n](int32_t rep) {
      int64_t r[3];
      cellOf(kept[static_cast<std::size_t>(rep)], r);
      return r[0] == n[0] && r[1] == n[1] && r[2] == n[2];
    };
  };
  constexpr std::size_t kAhead = 8;
  for (std::size_t v = 0; v < vertices.size(); ++v) {
    if (v + kAhead < vertices.size() && takesPart(v + kAhead)) {
      int64_t ahead[3];
      cellOf(vertices[v + kAhead], ahead);
      head.Prefetch(CellTable::Hash(ahead));
    }
    const V3& p = vertices[v];
    if (!takesPart(v)) {
      remap[v] = static_cast<int32_t>(kept.size());
      kept.push_back(p);
      next.push_back(-1);
      continue;
    }
    int64_t c[3];
    cellOf(p, c);
    int lo[3], hi[3];
    for (int a = 0; a < 3; ++a) {
      const double t = p[a];
      lo[a] = t - static_cast<double>(c[a]) * cell < tolerance ? -1 : 0;
      hi[a] = static_cast<double>(c[a] + 1) * cell - t < tolerance ? 1 : 0;
    }
    int32_t found = -1;
    for (int dx = lo[0]; dx <= hi[0]; ++dx)
      for (int dy = lo[1]; dy <= hi[1]; ++dy)
        for (int dz = lo[2]; dz <= hi[2]; ++dz) {
          const int64_t n[3] = {c[0] + dx, c[1] + dy, c[2] + dz};
          for (int32_t rep = head.Find(CellTable::Hash(n), inCell(n)); rep >= 0; rep = next[static_cast<std::size_t>(rep)])
            if ((kept[static_cast<std::size_t>(rep)] - p).SquaredLength() < tol2 && (found < 0 || rep < found))
              found = rep;
        }
    if (found < 0) {
      found = static_cast<int32_t>(kept.size());
      int32_t& last = head.Slot(CellTable::Hash(c), inCell(c));
      kept.push_back(p);
      next.push_back(last);
      last = found;
    }
    remap[v] = found;
  }
  // The welded mesh is the structure's peak: what the lookup used goes first.
  std::vector<int32_t>().swap(next);
  head = CellTable(0);
  const std::vector<int32_t>& faces = mesh.GetFaces();
  const std::vector<V3>& normals = mesh.GetFaceNormals();
  const bool haveNormals = normals.size() * 3 == faces.size();
  std::vector<int32_t> newFaces;
  std::vector<V3> newNormals;
  newFaces.reserve(faces.size());
  if (haveNormals) newNormals.reserve(faces.size() / 3);
  for (std::size_t f = 0; f + 2 < faces.size(); f += 3) {
    const int32_t a = remap[static_cast<std::size_t>(faces[f])], b = remap[static_cast<std::size_t>(faces[f + 1])],
                  c = remap[static_cast<std::size_t>(faces[f + 2])];
    if (a == b || b == c || a == c) continue;
    newFaces.push_back(a);
    newFaces.push_back(b);
    newFaces.push_back(c);
    if (haveNormals) newNormals.push_back(normals[f / 3]);
  }
  std::vector<int32_t>().swap(remap);
  mesh = core::Mesh();  // replaced below; the input is no longer read
  core::Mesh welded;
  welded.ReserveVertices(kept.size());
  for (const V3& p : kept) welded.AddVertex(p);
  std::vector<V3>().swap(kept);
  welded.ReserveFaces(newFaces.size() / 3);
  for (std::size_t f = 0; f < newFaces.size(); f += 3) welded.AddFace(newFaces[f], newFaces[f + 1], newFaces[f + 2]);
  std::vector<int32_t>().swap(newFaces);
  if (haveNormals)
    for (const V3& n : newNormals) welded.AddFaceNormal(n);
  else
    welded.ComputeFaceNormals(true, false);
  mesh = std::move(welded);
}

}  // namespace printing
