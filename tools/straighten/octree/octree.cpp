/*
 * Rebuilds a triangle soup as a closed surface on an octree grid. Triangles are scan-converted
 * into minimal cells whose crossed edges are marked, the marks are shared among neighbouring
 * cells, and faces with an odd number of marked edges are chained into rings of cells, which are
 * patched by flipping marks. Corner signs then follow from the marks, and the surface is read off
 * cell by cell. Repair runs these passes in a fixed order, each relying on the marks the earlier
 * ones left. Nodes are packed records of exact size, so gaining a child or a position replaces the
 * record, and functions that may do so return the address their caller must store.
 */
#include "tools/straighten/octree/octree.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <string>

namespace octree_repair {

namespace {

// ---- packed node access (records are unaligned: always memcpy)

inline uint8_t* ChildAt(const uint8_t* n, int slot) {
  // An internal node is one byte of present children, one byte telling which of them are leaves,
  // then one 8-byte pointer per present child. A slot therefore counts present children, not
  // octants.
  uint8_t* p;
  std::memcpy(&p, n + 2 + 8 * slot, sizeof(p));
  return p;
}
inline void SetChildAt(uint8_t* n, int slot, uint8_t* p) { std::memcpy(n + 2 + 8 * slot, &p, sizeof(p)); }
// A leaf begins with 16 bits of marks: bits 0 to 11 for its twelve edges, four per axis, and bits
// 12 to 14 for the axes whose position is stored. Byte 2 holds the corner signs and the positions
// start at byte 3.
inline uint16_t Marks(const uint8_t* l) {
  uint16_t m;
  std::memcpy(&m, l, 2);
  return m;
}
inline void SetMarks(uint8_t* l, uint16_t m) { std::memcpy(l, &m, 2); }
inline float PosAt(const uint8_t* l, int k) {
  float f;
  std::memcpy(&f, l + 3 + 4 * k, 4);
  return f;
}
inline void SetPosAt(uint8_t* l, int k, float f) { std::memcpy(l + 3 + 4 * k, &f, 4); }
// Shares its four bytes with PosAt: once EmitVertices has written an index here, the position is
// gone.
inline int32_t IndexAt(const uint8_t* l, int k) {
  int32_t i;
  std::memcpy(&i, l + 3 + 4 * k, 4);
  return i;
}
inline void SetIndexAt(uint8_t* l, int k, int32_t i) { std::memcpy(l + 3 + 4 * k, &i, 4); }
inline uint8_t* ReadSlot(const uint8_t* slot) {
  uint8_t* p;
  std::memcpy(&p, slot, sizeof(p));
  return p;
}
inline void WriteSlot(uint8_t* slot, uint8_t* p) { std::memcpy(slot, &p, sizeof(p)); }

// Child numbers hold x in bit 2, y in bit 1 and z in bit 0, so child 6 has offsets 1, 1, 0.
// Corners of a cell are numbered the same way, which the sign pass relies on.
inline int Off(int child, int axis) { return (child >> (2 - axis)) & 1; }
inline int ChildIndex(int x, int y, int z) { return 4 * x + 2 * y + z; }
// The two axes other than `a`, ascending.
inline void OtherAxes(int a, int& p, int& q) {
  p = a == 0 ? 1 : 0;
  q = a == 2 ? 1 : 2;
}
inline bool SameCell(const int32_t a[3], const int32_t b[3]) { return a[0] == b[0] && a[1] == b[1] && a[2] == b[2]; }

// Child `index` of a node standing in a traversal: a leaf stands for itself.
struct Sub {
  uint8_t* node;
  bool leaf;
};
inline Sub SubOf(uint8_t* node, bool leaf, int index) {
  // A leaf or a null node is returned unchanged for every octant, so a walk over neighbouring
  // cells can go on at one side when the other has ended.
  if (node == nullptr || leaf) return {node, leaf};
  const uint8_t mask = node[0];
  if (((mask >> index) & 1) == 0) return {nullptr, false};
  int slot = 0;
  // With children 1, 4 and 7 present, index 4 has one present child before it and so sits in slot
  // 1.
  for (int k = 0; k < index; ++k) slot += (mask >> k) & 1;
  return {ChildAt(node, slot), ((node[1] >> index) & 1) != 0};
}

// Edge index of the edge along `axis` at offsets (op, oq) on the two other axes.
inline int EdgeIndex(int axis, int op, int oq) { return 4 * axis + 2 * op + oq; }

// Owner cell offset (in cell sizes) of each edge and the owner's primal axis.
void EdgeOwnerOffset(int e, int off[3]) {
  // Each minimal edge belongs to the cell at whose lowest corner it starts, where it is edge 0, 4
  // or 8. Edge 6 runs along y with offset 1 in x and 0 in z, so it is edge 4 of the neighbour at x
  // + 1.
  const int a = e / 4;
  int p, q;
  OtherAxes(a, p, q);
  off[0] = off[1] = off[2] = 0;
  off[p] = (e >> 1) & 1;
  off[q] = e & 1;
}

// The four edges of a cell that bound its high face along x, y and z. TraceFace takes their parity
// from the lower of the two cells that share the face.
const int kHighFaceEdges[3][4] = {{6, 10, 7, 11}, {2, 9, 3, 11}, {1, 5, 3, 7}};
// Each row is the low child, the high child and the axis of one inner face. TraceRings picks
// connector lists by row number, so the rows cannot be reordered on their own.
const int kFacePairs[12][3] = {{0, 4, 0}, {1, 5, 0}, {2, 6, 0}, {3, 7, 0}, {0, 2, 1}, {4, 6, 1},
                               {1, 3, 1}, {5, 7, 1}, {0, 1, 2}, {2, 3, 2}, {4, 5, 2}, {6, 7, 2}};
// For each axis, the child on the high face of the lower cell and the child it touches in the
// upper cell.
const int kSubFacePairs[3][4][2] = {{{4, 0}, {5, 1}, {6, 2}, {7, 3}},
                                    {{2, 0}, {6, 4}, {3, 1}, {7, 5}},
                                    {{1, 0}, {3, 2}, {5, 4}, {7, 6}}};

}  // namespace

// Projections of one triangle and of one cell on the 13 separating axes.
struct TriangleAxes {
  // Axes 0 to 2 are the coordinate axes, so tmin and tmax there are the triangle's bounding box.
  // Axis 3 is the triangle's normal, and axes 4 to 12 are the cross products of the coordinate
  // axes with its edges.
  int64_t axis[13][3];
  int64_t tmin[13];
  int64_t tmax[13];
};
// base is the projection of the cell's lowest corner, e[k][j] that of its edge along axis j, and
// lo and hi the span of all eight corners relative to base. Keeping the span relative lets sibling
// cells share it.
struct AxisProjections {
  const TriangleAxes* tri;
  int64_t base[13];
  int64_t e[13][3];
  int64_t lo[13];
  int64_t hi[13];

  void Init(const TriangleAxes& t, const int32_t c[3], int32_t s) {
    tri = &t;
    for (int k = 0; k < 13; ++k) {
      base[k] = t.axis[k][0] * c[0] + t.axis[k][1] * c[1] + t.axis[k][2] * c[2];
      for (int j = 0; j < 3; ++j) e[k][j] = t.axis[k][j] * s;
      SetRange(k);
    }
  }
  void SetRange(int k) {
    const int64_t ex = e[k][0], ey = e[k][1], ez = e[k][2];
    const int64_t v[8] = {0, ex, ey, ez, ex + ey, ex + ez, ey + ez, ex + ey + ez};
    lo[k] = *std::min_element(v, v + 8);
    hi[k] = *std::max_element(v, v + 8);
  }
};

// ------------------------------------------------------------ construction

Octree::Octree(ModelReader* reader, int d, const float fixedOrigin[3], float ratio, float fixedCube)
    : reader_(reader) {
  // One row per child mask. For children 1, 4 and 7 the count is 3, the slot of child 4 is 1, and
  // the order begins 1, 4, 7, with zeros filling the rest.
  for (int m = 0; m < 256; ++m) {
    int n = 0;
    for (int k = 0; k < 8; ++k) {
      childSlotTable[m][k] = n;
      childOrderTable[m][k] = 0;
      if ((m >> k) & 1) n++;
    }
    childCountTable[m] = n;
    int j = 0;
    for (int k = 0; k < 8; ++k)
      if ((m >> k) & 1) childOrderTable[m][j++] = k;
  }
  // The same counting for the three stored-position flags of a leaf: flags 5, meaning x and z,
  // give two positions with z in slot 1.
  for (int m = 0; m < 8; ++m) {
    storedCountTable[m] = (m & 1) + ((m >> 1) & 1) + ((m >> 2) & 1);
    for (int a = 0; a < 3; ++a) {
      int n = 0;
      for (int b = 0; b < a; ++b) n += (m >> b) & 1;
      storedSlotTable[m][a] = n;
    }
  }
  componentRatio = ratio;
  // A refused depth returns before any pool or root exists; the public passes check status_ first,
  // and the destructor and PoolUsage skip null pools.
  if (d < 1 || d > 20) {
    status_ = RepairStatus::kBadDepth;
    return;
  }
  depth = d;
  minCellSize = gridSize >> d;
  minShift = 20 - d;
  cubeSize = reader_->GetBoundingBox(origin);
  if (fixedCube != 0.0f) {
    // The negated comparison refuses a NaN cube size along with one that is too large.
    if (!(cubeSize <= fixedCube) || fixedOrigin[0] > origin[0] || fixedOrigin[1] > origin[1]) {
      status_ = RepairStatus::kFixedCubeTooSmall;
      return;
    }
    cubeSize = fixedCube;
    std::memcpy(origin, fixedOrigin, sizeof(origin));
  }
  // Pool n holds internal nodes with n children, 2 + 8n bytes each, and pool 9 + n holds leaves
  // with n stored positions, 3 + 4n bytes each. Code that grows or shrinks a record computes the
  // pool number from this layout.
  pools[0] = new MemoryAllocator<2>();
  pools[1] = new MemoryAllocator<10>();
  pools[2] = new MemoryAllocator<18>();
  pools[3] = new MemoryAllocator<26>();
  pools[4] = new MemoryAllocator<34>();
  pools[5] = new MemoryAllocator<42>();
  pools[6] = new MemoryAllocator<50>();
  pools[7] = new MemoryAllocator<58>();
  pools[8] = new MemoryAllocator<66>();
  pools[9] = new MemoryAllocator<3>();
  pools[10] = new MemoryAllocator<7>();
  pools[11] = new MemoryAllocator<11>();
  pools[12] = new MemoryAllocator<15>();
  root = NewInternal();
  cycleTable_ = std::make_unique<CycleTable>();
}

Octree::~Octree() {
  for (VirtualMemoryAllocator* p : pools) {
    if (p == nullptr) continue;
    // The pool's own destructor calls Destroy again and then finds empty lists. GetBytes still
    // works in between because it returns a constant.
    p->Destroy();
    // Each pool was created with its concrete type; the interface has no virtual destructor.
    switch (p->GetBytes()) {
      case 2: delete static_cast<MemoryAllocator<2>*>(p); break;
      case 10: delete static_cast<MemoryAllocator<10>*>(p); break;
      case 18: delete static_cast<MemoryAllocator<18>*>(p); break;
      case 26: delete static_cast<MemoryAllocator<26>*>(p); break;
      case 34: delete static_cast<MemoryAllocator<34>*>(p); break;
      case 42: delete static_cast<MemoryAllocator<42>*>(p); break;
      case 50: delete static_cast<MemoryAllocator<50>*>(p); break;
      case 58: delete static_cast<MemoryAllocator<58>*>(p); break;
      case 66: delete static_cast<MemoryAllocator<66>*>(p); break;
      case 3: delete static_cast<MemoryAllocator<3>*>(p); break;
      case 7: delete static_cast<MemoryAllocator<7>*>(p); break;
      case 11: delete static_cast<MemoryAllocator<11>*>(p); break;
      case 15: delete static_cast<MemoryAllocator<15>*>(p); break;
      default: break;
    }
  }
}

uint8_t* Octree::NewInternal() {
  uint8_t* n = pools[0]->Allocate();
  n[0] = n[1] = 0;
  return n;
}

uint8_t* Octree::NewLeaf() {
  uint8_t* l = pools[9]->Allocate();
  l[0] = l[1] = l[2] = 0;
  return l;
}

// Builds a record with room for one more pointer and copies the old pointers around the new slot.
// Adding child 5 to children 1, 4 and 7 copies two pointers, writes the new one in slot 2 and
// copies one more. The child must not be present yet, and the old address is dead on return.
uint8_t* Octree::AddChild(uint8_t* node, int index, uint8_t* child, bool leaf) {
  const uint8_t mask = node[0];
  const int n = childCountTable[mask];
  const int slot = childSlotTable[mask][index];
  uint8_t* r = pools[n + 1]->Allocate();
  r[0] = static_cast<uint8_t>(mask | (1u << index));
  r[1] = static_cast<uint8_t>(node[1] | (leaf ? (1u << index) : 0u));
  std::memcpy(r + 2, node + 2, 8 * static_cast<size_t>(slot));
  SetChildAt(r, slot, child);
  std::memcpy(r + 2 + 8 * (slot + 1), node + 2 + 8 * slot, 8 * static_cast<size_t>(n - slot));
  pools[n]->Deallocate(node);
  return r;
}

// ------------------------------------------------------------ scan conversion

void Octree::AddTriangle(const ReaderTriangle& t) {
  // Coordinates become whole grid units first, so all projections below are integers and
  // neighbouring cells reach the same verdict about a shared boundary.
  int64_t g[3][3];
  const float scale = static_cast<float>(gridSize);
  for (int j = 0; j < 3; ++j)
    for (int k = 0; k < 3; ++k) {
      // A NaN, as from a cube of size zero, fails the first comparison below and becomes 0 as
      // well, so the cast to an integer gets a value between 0 and scale.
      float v = (t.v[j][k] - origin[k]) * scale / cubeSize;
      // Points outside the cube (only possible with a fixed cube or rounding) are clamped.
      if (!(v >= 0.0f)) v = 0.0f;
      if (v > scale) v = scale;
      g[j][k] = static_cast<int64_t>(v);
    }
  TriangleAxes ta;
  int64_t e[3][3];
  for (int k = 0; k < 3; ++k) {
    e[0][k] = g[1][k] - g[0][k];
    e[1][k] = g[2][k] - g[1][k];
    e[2][k] = g[0][k] - g[2][k];
  }
  auto cross = [](const int64_t a[3], const int64_t b[3], int64_t out[3]) {
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
  };
  const int64_t unit[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  for (int k = 0; k < 3; ++k)
    for (int j = 0; j < 3; ++j) ta.axis[k][j] = unit[k][j];
  // A triangle without area has a zero normal. Its projections on this axis are all 0, so the axis
  // rules out no cell and the other axes decide.
  cross(e[0], e[1], ta.axis[3]);
  for (int ei = 0; ei < 3; ++ei)
    for (int u = 0; u < 3; ++u) cross(unit[u], e[ei], ta.axis[4 + 3 * ei + u]);
  for (int k = 0; k < 13; ++k) {
    int64_t p[3];
    for (int j = 0; j < 3; ++j) p[j] = ta.axis[k][0] * g[j][0] + ta.axis[k][1] * g[j][1] + ta.axis[k][2] * g[j][2];
    ta.tmin[k] = std::min({p[0], p[1], p[2]});
    ta.tmax[k] = std::max({p[0], p[1], p[2]});
  }
  InsertFromPath(ta);
}

// A descent from the root passes a cell with single-child steps only when the
// triangle's box keeps strictly off every face of the cell that is a middle
// plane of an ancestor (the faces on the cube's boundary may be touched).
// The deepest such cell of the last path is where this descent resumes; the
// cells above it would be passed without change, their children existing.
void Octree::InsertFromPath(const TriangleAxes& t) {
  // Level 0 is the root, which has no parent step to write back to, so reaching it means a full
  // descent from the root. The same happens for the first triangle, when the path is still empty.
  int level = pathSteps_ - 1;
  for (; level > 0; --level) {
    const PathStep& p = path_[level];
    const int32_t s = gridSize >> level;
    bool inside = true;
    for (int a = 0; a < 3 && inside; ++a) {
      const int64_t lo = p.cell[a], hi = static_cast<int64_t>(p.cell[a]) + s;
      // Strict on inner planes, since a triangle that touches one also belongs to the cells beyond
      // it. A box with minimum 0 may resume in the lower half of the cube, but not one whose
      // maximum equals the middle plane.
      inside = (lo == 0 || t.tmin[a] > lo) && (hi == gridSize || t.tmax[a] < hi);
    }
    if (inside) break;
  }
  if (level <= 0) {
    const int32_t c0[3] = {0, 0, 0};
    root = DescendToSplit(root, t, c0, gridSize, depth);
    return;
  }
  PathStep& parent = path_[level - 1];
  uint8_t* node = DescendToSplit(path_[level].node, t, path_[level].cell, gridSize >> level, depth - level);
  // The resumed cell may have been replaced by a larger record, so its parent's pointer is
  // rewritten. The parent itself keeps its address because its set of children is unchanged.
  SetChildAt(parent.node, childSlotTable[parent.node[0]][parent.child], node);
}

// While the triangle's box lies strictly on one side of all three middle
// planes of a cell, only that one child can be touched, and the triangle
// lies within the child's closed box, so no separating axis exists: the
// child is entered without the axis tests. InsertTriangle takes over at the
// first cell the box straddles (or above the leaves), with the projections
// it would have reached there, which are exact integers at every level.
uint8_t* Octree::DescendToSplit(uint8_t* node, const TriangleAxes& t, const int32_t c[3], int32_t s, int h) {
  // h counts the levels below this cell, so depth - h is its level and its place in the path; at h
  // = 1 the children are leaves.
  PathStep& step = path_[depth - h];
  for (int a = 0; a < 3; ++a) step.cell[a] = c[a];  // c may be this very step's cell
  if (h > 1) {
    const int32_t half = s / 2;
    int i = 0;
    bool single = true;
    for (int a = 0; a < 3 && single; ++a) {
      const int64_t m = static_cast<int64_t>(c[a]) + half;
      // For a cell starting at 0 with size 16 the middle is 8: a box from 3 to 7 goes low, one
      // from 9 to 12 goes high, and one from 3 to 8 touches the plane and ends the single-child
      // descent.
      if (t.tmax[a] < m) continue;
      if (t.tmin[a] > m) i |= 1 << (2 - a);
      else single = false;
    }
    if (single) {
      if (((node[0] >> i) & 1) == 0) node = AddChild(node, i, NewInternal(), false);
      // Looked up after AddChild, which shifts the slots of later children.
      const int slot = childSlotTable[node[0]][i];
      const int32_t cc[3] = {c[0] + half * Off(i, 0), c[1] + half * Off(i, 1), c[2] + half * Off(i, 2)};
      SetChildAt(node, slot, DescendToSplit(ChildAt(node, slot), t, cc, half, h - 1));
      // Recorded after the possible AddChild, so that the path holds the node's current address.
      path_[depth - h].node = node;
      path_[depth - h].child = i;
      return node;
    }
  }
  AxisProjections proj;
  proj.Init(t, c, s);
  node = InsertTriangle(node, proj, c, s, h);
  // InsertTriangle may replace the node, so its address is stored after the call. Child -1 marks
  // the end of the path, where the triangle is no longer confined to one child.
  step.node = node;
  step.child = -1;
  pathSteps_ = depth - h + 1;
  return node;
}

// Tests each child against the triangle on the 13 axes and descends into those it overlaps,
// creating them as needed. At h = 1 the children are leaves and get their edges marked instead.
uint8_t* Octree::InsertTriangle(uint8_t* node, const AxisProjections& proj, const int32_t c[3], int32_t s, int h) {
  const int32_t half = s / 2;
  const TriangleAxes& t = *proj.tri;
  // The children share the halved edge projections and ranges; only the base differs.
  AxisProjections cp;
  cp.tri = proj.tri;
  for (int k = 0; k < 13; ++k) {
    // e is the axis times the cell size, and that size is even here because the cell still has
    // children, so halving loses nothing. The same holds for lo and hi, which are sums of these
    // values.
    for (int j = 0; j < 3; ++j) cp.e[k][j] = proj.e[k][j] / 2;
    cp.lo[k] = proj.lo[k] / 2;
    cp.hi[k] = proj.hi[k] / 2;
  }
  for (int i = 0; i < 8; ++i) {
    bool candidate = true;
    for (int a = 0; a < 3 && candidate; ++a) {
      const int64_t m = static_cast<int64_t>(c[a]) + half;
      // A cheap box test before the 13 axes. Both comparisons include equality, so a triangle
      // lying in the middle plane is offered to the children on both sides.
      candidate = Off(i, a) ? t.tmax[a] >= m : t.tmin[a] <= m;
    }
    if (!candidate) continue;
    bool overlaps = true;
    for (int k = 0; k < 13 && overlaps; ++k) {
      // The child's lowest corner is the parent's plus half an edge along each axis where the
      // child is high; child 5 adds the halved x and z projections.
      int64_t b = proj.base[k];
      for (int j = 0; j < 3; ++j)
        if (Off(i, j)) b += cp.e[k][j];
      cp.base[k] = b;
      overlaps = b + cp.lo[k] <= t.tmax[k] && b + cp.hi[k] >= t.tmin[k];
    }
    if (!overlaps) continue;
    if (((node[0] >> i) & 1) == 0) node = AddChild(node, i, h == 1 ? NewLeaf() : NewInternal(), h == 1);
    const int slot = childSlotTable[node[0]][i];
    uint8_t* child = ChildAt(node, slot);
    if (h == 1) {
      child = UpdateLeafEdges(child, cp);
    } else {
      const int32_t cc[3] = {c[0] + half * Off(i, 0), c[1] + half * Off(i, 1), c[2] + half * Off(i, 2)};
      child = InsertTriangle(child, cp, cc, half, h - 1);
    }
    // The child may have been replaced while edges or grandchildren were added, so the pointer is
    // stored again.
    SetChildAt(node, slot, child);
  }
  return node;
}

// Marks the three edges starting at the leaf's lowest corner that the triangle meets, with the
// crossing point as a fraction of the edge. The other nine edges belong to neighbours and get
// their marks in the consolidation pass.
uint8_t* Octree::UpdateLeafEdges(uint8_t* leaf, const AxisProjections& proj) {
  const TriangleAxes& t = *proj.tri;
  uint16_t marks = Marks(leaf);
  float newPos[3];
  bool added[3] = {false, false, false};
  for (int a = 0; a < 3; ++a) {
    // The first triangle to cross an edge fixes its position; later ones leave it as it is.
    if ((marks >> (4 * a)) & 1) continue;
    bool crosses = true;
    for (int k = 0; k < 13 && crosses; ++k) {
      // The edge is the segment from base to base + e, tested on the same 13 axes as a cell.
      const int64_t b = proj.base[k], e = proj.e[k][a];
      crosses = std::min(b, b + e) <= t.tmax[k] && std::max(b, b + e) >= t.tmin[k];
    }
    if (!crosses) continue;
    const int64_t en = proj.e[3][a];
    // On the normal axis the whole triangle projects to one value, so tmax is the plane's offset.
    // With base 10, an edge projection of 8 and a plane at 16, alpha is 6 / 8 = 0.75. An edge
    // lying in the plane has no single crossing and takes its middle.
    double alpha = en == 0 ? 0.5 : static_cast<double>(t.tmax[3] - proj.base[3]) / static_cast<double>(en);
    if (!(alpha >= 0.0 && alpha <= 1.0)) alpha = 0.5;
    added[a] = true;
    newPos[a] = static_cast<float>(alpha);
  }
  if (!added[0] && !added[1] && !added[2]) return leaf;
  // Before the flag step a leaf's positions belong to its marked primal edges, x, y, z.
  float pos[3];
  int oldCount = 0, count = 0;
  for (int a = 0; a < 3; ++a) {
    // Merges old and new positions in axis order. If y was stored with 0.3 and x is added, the
    // result is the new x followed by 0.3, and the leaf moves from pool 10 to pool 11.
    if ((marks >> (4 * a)) & 1) pos[count++] = PosAt(leaf, oldCount++);
    else if (added[a]) pos[count++] = newPos[a];
  }
  for (int a = 0; a < 3; ++a)
    if (added[a]) marks = static_cast<uint16_t>(marks | (1u << (4 * a)));
  uint8_t* r = pools[9 + count]->Allocate();
  SetMarks(r, marks);
  r[2] = leaf[2];
  for (int k = 0; k < count; ++k) SetPosAt(r, k, pos[k]);
  pools[9 + oldCount]->Deallocate(leaf);
  return r;
}

// ------------------------------------------------------------ consolidation

void Octree::ConsolidateCell(uint8_t* node, bool leaf) {
  // Walks the children first, then the twelve faces between them, then the six edges inside the
  // cell. Together these reach each minimal edge with four cells around it once, without searching
  // for neighbours.
  if (node == nullptr || leaf) return;
  Sub ch[8];
  for (int i = 0; i < 8; ++i) ch[i] = SubOf(node, false, i);
  for (int i = 0; i < 8; ++i) ConsolidateCell(ch[i].node, ch[i].leaf);
  for (const auto& f : kFacePairs) ConsolidateFace(ch[f[0]].node, ch[f[0]].leaf, ch[f[1]].node, ch[f[1]].leaf, f[2]);
  for (int b = 0; b < 3; ++b) {
    int p, q;
    OtherAxes(b, p, q);
    for (int h = 0; h < 2; ++h) {
      uint8_t* nodes[4];
      bool leafs[4];
      // j numbers the four cells around the edge by their offsets on the two other axes, the lower
      // axis in the high bit. ConsolidateEdge expects this order.
      for (int j = 0; j < 4; ++j) {
        int off[3];
        off[b] = h;
        off[p] = j >> 1;
        off[q] = j & 1;
        const Sub s = ch[ChildIndex(off[0], off[1], off[2])];
        nodes[j] = s.node;
        leafs[j] = s.leaf;
      }
      ConsolidateEdge(nodes, leafs, b);
    }
  }
}

void Octree::ConsolidateFace(uint8_t* n0, bool l0, uint8_t* n1, bool l1, int a) {
  // Two leaves have no edge inside their common face, and where one side is missing no edge there
  // has four cells around it.
  if (n0 == nullptr || n1 == nullptr || (l0 && l1)) return;
  int p, q;
  OtherAxes(a, p, q);
  for (int j = 0; j < 4; ++j) {
    int o0[3], o1[3];
    // The face is the high side of n0 and the low side of n1, so children are taken from those
    // sides only.
    o0[a] = 1;
    o1[a] = 0;
    o0[p] = o1[p] = j >> 1;
    o0[q] = o1[q] = j & 1;
    const Sub s0 = SubOf(n0, l0, ChildIndex(o0[0], o0[1], o0[2]));
    const Sub s1 = SubOf(n1, l1, ChildIndex(o1[0], o1[1], o1[2]));
    ConsolidateFace(s0.node, s0.leaf, s1.node, s1.leaf, a);
  }
  // Edges inside the face: along each in-plane axis b, two halves.
  for (int b : {p, q}) {
    const int cAxis = b == p ? q : p;
    // The two axes across the edge are sorted so that j means the same as in ConsolidateCell,
    // whichever of them is the face's normal.
    const int first = std::min(a, cAxis), second = std::max(a, cAxis);
    for (int h = 0; h < 2; ++h) {
      uint8_t* nodes[4];
      bool leafs[4];
      for (int j = 0; j < 4; ++j) {
        int pos[3];
        pos[first] = j >> 1;
        pos[second] = j & 1;
        const int oa = pos[a];
        int off[3];
        // Position 0 along a lies in n0 and uses its high children; position 1 lies in n1 and uses
        // its low children.
        off[a] = 1 - oa;
        off[cAxis] = pos[cAxis];
        off[b] = h;
        const Sub s = oa == 0 ? SubOf(n0, l0, ChildIndex(off[0], off[1], off[2]))
                              : SubOf(n1, l1, ChildIndex(off[0], off[1], off[2]));
        nodes[j] = s.node;
        leafs[j] = s.leaf;
      }
      ConsolidateEdge(nodes, leafs, b);
    }
  }
}

// Gives the four leaves around a minimal edge the same mark: if one of them has it, all get it.
// Larger cells are split along the edge until four leaves are reached.
void Octree::ConsolidateEdge(uint8_t* const nodes[4], const bool leafs[4], int a) {
  for (int j = 0; j < 4; ++j)
    if (nodes[j] == nullptr) return;
  if (leafs[0] && leafs[1] && leafs[2] && leafs[3]) {
    bool any = false;
    // The cell at position j sees the edge from the opposite side, hence 3 - j. Along y, cells 0
    // to 3 know it as edges 7, 6, 5 and 4, the last being the owner.
    for (int j = 0; j < 4; ++j) any = any || ((Marks(nodes[j]) >> (4 * a + 3 - j)) & 1);
    if (!any) return;
    for (int j = 0; j < 4; ++j) SetMarks(nodes[j], static_cast<uint16_t>(Marks(nodes[j]) | (1u << (4 * a + 3 - j))));
    return;
  }
  int p, q;
  OtherAxes(a, p, q);
  for (int h = 0; h < 2; ++h) {
    uint8_t* sub[4];
    bool sl[4];
    for (int j = 0; j < 4; ++j) {
      int off[3];
      off[a] = h;
      // The edge touches the high side of a low cell and the low side of a high one.
      off[p] = 1 - (j >> 1);
      off[q] = 1 - (j & 1);
      const Sub s = SubOf(nodes[j], leafs[j], ChildIndex(off[0], off[1], off[2]));
      sub[j] = s.node;
      sl[j] = s.leaf;
    }
    ConsolidateEdge(sub, sl, a);
  }
}

// Copies the marks of edges 0, 4 and 8 to bits 12 to 14, so marks 0x011 become 0x3011. Patching
// later clears and sets edge marks without moving positions, so from here on these flags, not the
// marks, tell which positions the record holds. It must run before the first patch.
void Octree::MarkStoredEdges(uint8_t* node, bool leaf) {
  if (node == nullptr) return;
  if (leaf) {
    uint16_t m = Marks(node);
    for (int a = 0; a < 3; ++a)
      if ((m >> (4 * a)) & 1) m = static_cast<uint16_t>(m | (1u << (12 + a)));
    SetMarks(node, m);
    return;
  }
  for (int i = 0; i < 8; ++i) {
    const Sub s = SubOf(node, false, i);
    MarkStoredEdges(s.node, s.leaf);
  }
}

// ------------------------------------------------------------ ring tracing

Octree::RingElement* Octree::NewElement(const int32_t c[3]) {
  // Rings keep the returned address while more elements are added, so elements_ has to be a
  // container that does not move its elements on push_back. The same goes for paths_.
  elements_.push_back(RingElement{{c[0], c[1], c[2]}, nullptr});
  return &elements_.back();
}

Octree::RingPath* Octree::NewPath() {
  paths_.push_back(RingPath{nullptr, nullptr, 0, nullptr});
  return &paths_.back();
}

// Collects paths of cells linked through odd faces, from the bottom up. Paths that close inside
// this cell become rings and are patched here, in the smallest cell that holds them; those still
// open go to the parent, where further faces may extend them.
uint8_t* Octree::TraceRings(uint8_t* node, const int32_t c[3], int32_t s, int h, RingPath*& open) {
  const int32_t half = s / 2;
  int32_t cc[8][3];
  RingPath* P[8] = {};
  for (int i = 0; i < 8; ++i) {
    for (int a = 0; a < 3; ++a) cc[i][a] = c[a] + half * Off(i, a);
    const Sub sub = SubOf(node, false, i);
    if (sub.node != nullptr && !sub.leaf) {
      uint8_t* child = TraceRings(sub.node, cc[i], half, h - 1, P[i]);
      SetChildAt(node, childSlotTable[node[0]][i], child);
      if (!Patching()) return node;
    }
  }
  Sub ch[8];
  // Fetched again because patching inside the children may have replaced their records.
  for (int i = 0; i < 8; ++i) ch[i] = SubOf(node, false, i);
  RingPath* C[12] = {};
  for (int k = 0; k < 12; ++k) {
    const int i0 = kFacePairs[k][0], i1 = kFacePairs[k][1];
    TraceFace(ch[i0].node, ch[i0].leaf, cc[i0], ch[i1].node, ch[i1].leaf, cc[i1], half, kFacePairs[k][2], C[k]);
  }
  RingPath* R = nullptr;
  RingPath* none = nullptr;
  // JoinPaths empties its second list into the first. The z pairs leave paths in P[0], P[2], P[4]
  // and P[6], the y pairs in P[0] and P[4], and the x pairs in P[0] alone. Faces whose two cells
  // already share a list pass an empty second one, so the order of these calls matters.
  JoinPaths(P[0], P[1], C[8], R);
  JoinPaths(P[2], P[3], C[9], R);
  JoinPaths(P[4], P[5], C[10], R);
  JoinPaths(P[6], P[7], C[11], R);
  JoinPaths(P[0], P[2], C[4], R);
  JoinPaths(P[4], P[6], C[5], R);
  JoinPaths(P[0], none, C[6], R);
  JoinPaths(P[4], none, C[7], R);
  JoinPaths(P[0], P[4], C[0], R);
  JoinPaths(P[0], none, C[1], R);
  JoinPaths(P[0], none, C[2], R);
  JoinPaths(P[0], none, C[3], R);
  if (R != nullptr) node = PatchRings(node, c, s, R);
  open = P[0];
  return node;
}

void Octree::TraceFace(uint8_t* n0, bool l0, const int32_t c0[3], uint8_t* n1, bool l1, const int32_t c1[3],
                       int32_t s, int axis, RingPath*& connectors) {
  if (n0 == nullptr || n1 == nullptr) return;
  if (l0 && l1) {
    // After consolidation both leaves agree on the edges of their common face, so one of them is
    // enough. An even count means the surface passes through the face without ending there.
    const uint16_t m = Marks(n0);
    int parity = 0;
    for (int e : kHighFaceEdges[axis]) parity ^= (m >> e) & 1;
    if (!parity) return;
    // An odd face yields a path of two cells, lower then upper, for JoinPaths to chain.
    RingPath* p = NewPath();
    p->head = NewElement(c0);
    p->tail = NewElement(c1);
    p->head->next = p->tail;
    p->length = 2;
    p->next = connectors;
    connectors = p;
    return;
  }
  const int32_t half = s / 2;
  for (const auto& pair : kSubFacePairs[axis]) {
    const Sub s0 = SubOf(n0, l0, pair[0]);
    const Sub s1 = SubOf(n1, l1, pair[1]);
    int32_t d0[3], d1[3];
    for (int a = 0; a < 3; ++a) {
      // A leaf stands for itself in the walk and keeps its corner; an internal node moves on to
      // its child's corner.
      d0[a] = c0[a] + (l0 ? 0 : half * Off(pair[0], a));
      d1[a] = c1[a] + (l1 ? 0 : half * Off(pair[1], a));
    }
    TraceFace(s0.node, s0.leaf, d0, s1.node, s1.leaf, d1, half, axis, connectors);
  }
}

namespace {
template <class Path>
void Reverse(Path* p) {
  auto* prev = decltype(p->head)(nullptr);
  auto* cur = p->head;
  for (int32_t i = 0; i < p->length && cur != nullptr; ++i) {
    auto* next = cur->next;
    cur->next = prev;
    prev = cur;
    cur = next;
  }
  std::swap(p->head, p->tail);
  p->tail->next = nullptr;
}
}  // namespace

// Merges p into c when they end in the same cell, and returns true so that the caller unlinks p.
// If both paths begin or both end in that cell, the shorter one is turned round first.
bool Octree::JoinTwoPaths(RingPath* p, RingPath* c) {
  if (SameCell(p->head->c, c->head->c) || SameCell(p->tail->c, c->tail->c)) Reverse(p->length < c->length ? p : c);
  if (SameCell(p->head->c, c->tail->c)) {
    // The shared cell is in both paths, so p's copy is skipped: lengths 2 and 3 give 4.
    c->tail->next = p->head->next;
    if (p->length > 1) c->tail = p->tail;
    c->length += p->length - 1;
    return true;
  }
  if (SameCell(p->tail->c, c->head->c)) {
    p->tail->next = c->head->next;
    RingElement* tail = c->length > 1 ? c->tail : p->tail;
    c->head = p->head;
    c->tail = tail;
    c->length += p->length - 1;
    return true;
  }
  return false;
}

void Octree::JoinPaths(RingPath*& A, RingPath*& B, RingPath*& C, RingPath*& R) {
  RingPath* N = nullptr;
  // Each connector is tried against the open paths of both sides and those made in this call. It
  // can take in one path after another, since its ends move with each join.
  while (C != nullptr) {
    RingPath* c = C;
    C = C->next;
    c->next = nullptr;
    for (RingPath** list : {&A, &B, &N}) {
      RingPath** pp = list;
      while (*pp != nullptr) {
        RingPath* p = *pp;
        if (JoinTwoPaths(p, c)) *pp = p->next;
        else pp = &p->next;
      }
    }
    // A path whose ends are the same cell is closed. The duplicate head is dropped and the tail
    // linked to the new head, so a b c d a becomes the circular ring b c d a of length 4.
    if (SameCell(c->head->c, c->tail->c)) {
      c->head = c->head->next;
      c->length -= 1;
      c->tail->next = c->head;
      c->next = R;
      R = c;
    } else {
      c->next = N;
      N = c;
    }
  }
  RingPath** end = &A;
  while (*end != nullptr) end = &(*end)->next;
  *end = B;
  while (*end != nullptr) end = &(*end)->next;
  *end = N;
  // B's paths now hang on A; leaving them in B as well would put them in two lists.
  B = nullptr;
}

// ------------------------------------------------------------ patching

uint8_t* Octree::LeafSlot(const int32_t corner[3]) const {
  // Returns the address of the pointer to a minimal leaf, so the caller can replace the leaf, or
  // null when there is none. During patching a node may have been replaced while its parent still
  // points to the old record, so the search starts from the innermost cell being patched that
  // contains the corner, and from the root only if there is none.
  uint8_t* const* ref = &const_cast<Octree*>(this)->root;
  int32_t cc[3] = {0, 0, 0};
  int32_t s = gridSize;
  for (auto it = contexts_.rbegin(); it != contexts_.rend(); ++it) {
    bool inside = true;
    for (int a = 0; a < 3; ++a) inside = inside && corner[a] >= it->c[a] && corner[a] < it->c[a] + it->s;
    if (inside) {
      ref = it->node;
      std::memcpy(cc, it->c, sizeof(cc));
      s = it->s;
      break;
    }
  }
  // Neighbours asked for beyond the cube have no leaf.
  for (int a = 0; a < 3; ++a)
    if (corner[a] < 0 || corner[a] >= gridSize) return nullptr;
  uint8_t* node = *ref;
  while (s > minCellSize) {
    const int32_t h = s / 2;
    int idx = 0;
    for (int a = 0; a < 3; ++a)
      if (corner[a] >= cc[a] + h) {
        idx |= 4 >> a;
        cc[a] += h;
      }
    if (((node[0] >> idx) & 1) == 0) return nullptr;
    uint8_t* slot = node + 2 + 8 * childSlotTable[node[0]][idx];
    // Returns the slot inside the parent's record; it is valid only until that parent is replaced.
    if ((node[1] >> idx) & 1) return h == minCellSize ? slot : nullptr;
    node = ReadSlot(slot);
    s = h;
  }
  return nullptr;
}

const uint8_t* Octree::FindLeaf(const int32_t corner[3]) const {
  const uint8_t* slot = LeafSlot(corner);
  return slot == nullptr ? nullptr : ReadSlot(slot);
}

// Cuts the rings at the cell's three middle planes, then passes the pieces on to the children,
// until the pieces shrink to nothing. A ring that reaches a minimal cell cannot be cut any more
// and counts as a failure.
uint8_t* Octree::PatchRings(uint8_t* node, const int32_t c[3], int32_t s, RingPath* rings) {
  if (s == minCellSize) return FailPatch(RepairStatus::kRingAtMinimalCell, node);
  log_.ringsPatched += 1;
  // Registers the address of this call's own node variable, so LeafSlot sees each replacement at
  // once. The entry has to go before the function returns; after a failure it stays, and Repair
  // clears the list.
  contexts_.push_back(PatchContext{&node, {c[0], c[1], c[2]}, s});
  RingPath* lists[8] = {};
  // Splitting by x, then y, then z with index 2i for below and 2i + 1 for above makes the final
  // list number equal to the child number 4x + 2y + z.
  RingPath* X[2] = {};
  for (RingPath* r = rings; r != nullptr && Patching(); r = r->next) SplitRing(c, s, r->head, 0, X[0], X[1]);
  RingPath* Y[4] = {};
  for (int i = 0; i < 2; ++i)
    for (RingPath* r = X[i]; r != nullptr && Patching(); r = r->next)
      SplitRing(c, s, r->head, 1, Y[2 * i], Y[2 * i + 1]);
  for (int i = 0; i < 4; ++i)
    for (RingPath* r = Y[i]; r != nullptr && Patching(); r = r->next)
      SplitRing(c, s, r->head, 2, lists[2 * i], lists[2 * i + 1]);
  if (!Patching()) return node;
  const int32_t half = s / 2;
  for (int i = 0; i < 8; ++i) {
    if (lists[i] == nullptr) continue;
    if (half == minCellSize) return FailPatch(RepairStatus::kRingAtMinimalCell, node);
    if (((node[0] >> i) & 1) == 0) node = AddChild(node, i, NewInternal(), false);
    if ((node[1] >> i) & 1) return FailPatch(RepairStatus::kRingAtMinimalCell, node);
    const int32_t cc[3] = {c[0] + half * Off(i, 0), c[1] + half * Off(i, 1), c[2] + half * Off(i, 2)};
    // The recursion may replace the child, so the pointer is stored again before the status is
    // checked.
    uint8_t* child = PatchRings(ChildAt(node, childSlotTable[node[0]][i]), cc, half, lists[i]);
    SetChildAt(node, childSlotTable[node[0]][i], child);
    if (!Patching()) return node;
  }
  contexts_.pop_back();
  return node;
}

// Puts a ring that lies on one side of the middle plane of axis d into the matching list. A ring
// that crosses is cut into two closed rings, which are handled the same way because each may cross
// again.
void Octree::SplitRing(const int32_t c[3], int32_t s, RingElement* head, int d, RingPath*& below, RingPath*& above) {
  if (head == nullptr) return;
  const int32_t P = c[d] + s / 2;
  auto isBelow = [&](const RingElement* e) { return e->c[d] < P; };
  const bool hb = isBelow(head);
  RingElement* prev = head;
  RingElement* cur = head->next;
  // Finds the first place where the ring changes sides; coming back to the head means it does not.
  while (cur != head && isBelow(cur) == hb) {
    prev = cur;
    cur = cur->next;
  }
  if (cur == head) {
    RingPath* p = NewPath();
    p->head = head;
    RingPath*& list = hb ? below : above;
    p->next = list;
    list = p;
    return;
  }
  // F to L is the run of cells on the far side, and S is the last cell before it.
  RingElement* F = cur;
  RingElement* S = prev;
  const bool fb = isBelow(F);
  RingElement* L = F;
  while (L->next != F && isBelow(L->next) == fb) L = L->next;
  // f1 is the end of a run below the plane and f2 the end of one above it. For a ring A B C D with
  // A and B below, f1 is B and f2 is D; swapping their links gives the rings A B and C D, whose
  // gaps the bridge then fills.
  RingElement* f1 = fb ? L : S;
  RingElement* f2 = fb ? S : L;
  std::swap(f1->next, f2->next);
  BridgeAcrossPlane(c, s, d, f1, f2);
  if (!Patching()) return;
  for (RingElement** f : {&f1, &f2}) {
    RingElement* e = *f;
    // The bridge can end next to the cell it started from, leaving the same cell twice in a row.
    // One copy is dropped, and a ring with a single element is gone altogether.
    if (SameCell(e->next->c, e->c)) {
      if (e->next == e) *f = nullptr;
      else e->next = e->next->next;
    }
  }
  f1 = RemoveSpikes(f1);
  f2 = RemoveSpikes(f2);
  SplitRing(c, s, f1, d, below, above);
  if (Patching()) SplitRing(c, s, f2, d, below, above);
}

// Averages the known surface positions on the four edges of the cell's low face along d, and
// returns the face's cell numbers in x and y and the point within it in p and q. Two edges along u
// with positions 0.25 and 0.75 give p = q = 0.5.
void Octree::FacePoint(const RingElement* e, int d, int32_t& x, int32_t& y, float& p, float& q) const {
  const int u = (d + 1) % 3, w = (d + 2) % 3;
  float sum[3] = {0, 0, 0};
  int k = 0;
  for (int b : {u, w}) {
    const int other = b == u ? w : u;
    for (int o = 0; o < 2; ++o) {
      int32_t owner[3] = {e->c[0], e->c[1], e->c[2]};
      owner[other] += o * minCellSize;
      const uint8_t* leaf = FindLeaf(owner);
      if (leaf == nullptr) continue;
      const uint16_t m = Marks(leaf);
      const int flags = (m >> 12) & 7;
      // The flags are used rather than the marks, since a stored position remains readable after
      // patching has cleared its mark.
      if (((flags >> b) & 1) == 0) continue;
      const float alpha = PosAt(leaf, storedSlotTable[flags][b]);
      for (int a = 0; a < 3; ++a) sum[a] += static_cast<float>(owner[a]) + (a == b ? alpha * static_cast<float>(minCellSize) : 0.0f);
      ++k;
    }
  }
  float pt[3];
  // With no stored position on the face its lowest corner is used, which gives p = q = 0.
  for (int a = 0; a < 3; ++a) pt[a] = k > 0 ? sum[a] / static_cast<float>(k) : static_cast<float>(e->c[a]);
  x = e->c[u] >> minShift;
  y = e->c[w] >> minShift;
  p = (pt[u] - static_cast<float>(e->c[u])) / static_cast<float>(minCellSize);
  q = (pt[w] - static_cast<float>(e->c[w])) / static_cast<float>(minCellSize);
}

// Descends to the minimal cell at target and creates what is missing on the way; new leaves start
// without marks. The target must lie inside this cell, as no bounds are checked, and the result
// may be a new record.
uint8_t* Octree::EnsureLeaf(uint8_t* node, const int32_t c[3], int32_t s, const int32_t target[3]) {
  const int32_t h = s / 2;
  int idx = 0;
  int32_t cc[3] = {c[0], c[1], c[2]};
  for (int a = 0; a < 3; ++a)
    if (target[a] >= c[a] + h) {
      idx |= 4 >> a;
      cc[a] += h;
    }
  if (((node[0] >> idx) & 1) == 0) node = AddChild(node, idx, h == minCellSize ? NewLeaf() : NewInternal(), h == minCellSize);
  if ((node[1] >> idx) & 1) return node;
  const int slot = childSlotTable[node[0]][idx];
  SetChildAt(node, slot, EnsureLeaf(ChildAt(node, slot), cc, h, target));
  return node;
}

// Toggles one edge mark. Only a leaf's own edges 0, 4 and 8 carry positions, so the record grows
// only when such an edge becomes marked and has none yet. A position stored earlier is kept in
// preference to alpha, and clearing a mark does not remove it.
uint8_t* Octree::FlipEdgeMark(uint8_t* leaf, int edge, float alpha) {
  uint16_t m = static_cast<uint16_t>(Marks(leaf) ^ (1u << edge));
  SetMarks(leaf, m);
  if (edge % 4 != 0) return leaf;
  const int axis = edge / 4;
  const int flags = (m >> 12) & 7;
  if (((m >> edge) & 1) == 0 || ((flags >> axis) & 1)) return leaf;
  const int n = storedCountTable[flags];
  const int at = storedSlotTable[flags][axis];
  uint8_t* r = pools[9 + n + 1]->Allocate();
  SetMarks(r, static_cast<uint16_t>(m | (1u << (12 + axis))));
  r[2] = leaf[2];
  // The positions before the new one stay in place and the rest move up by one. With only z stored
  // and x added, x takes slot 0 and z slot 1.
  std::memcpy(r + 3, leaf + 3, 4 * static_cast<size_t>(at));
  SetPosAt(r, at, alpha);
  std::memcpy(r + 3 + 4 * (at + 1), leaf + 3 + 4 * at, 4 * static_cast<size_t>(n - at));
  pools[9 + n]->Deallocate(leaf);
  return r;
}

// Toggles the edge that two neighbouring cells share within the cutting plane. It runs along the
// axis that is neither d nor the step. With d = 0 and a step up in y on the lower side, cell a
// knows it as edge 11 and cell b as edge 10.
void Octree::FlipSharedEdge(const int32_t a[3], const int32_t b[3], float alpha, int stepAxis, int stepSign, int d,
                            int side) {
  const int t = 3 - d - stepAxis;
  const int osA = stepSign > 0 ? 1 : 0;
  for (int which = 0; which < 2; ++which) {
    const int os = which == 0 ? osA : 1 - osA;
    // EdgeIndex takes its offsets in ascending axis order, so the two swap places depending on
    // which of d and stepAxis is smaller.
    const int edge = d < stepAxis ? EdgeIndex(t, side, os) : EdgeIndex(t, os, side);
    uint8_t* slot = LeafSlot(which == 0 ? a : b);
    if (slot == nullptr) {
      FailPatch(RepairStatus::kMissingRingCell, nullptr);
      return;
    }
    // Toggling may replace the leaf, so the result goes back through the slot.
    WriteSlot(slot, FlipEdgeMark(ReadSlot(slot), edge, alpha));
  }
}

// Walks along the cutting plane from one crossing of the ring to the other, following the straight
// line between their face points. Each step goes to a neighbouring grid square and flips the edge
// between, once for the two cells below the plane and once for the two above, so the cells around
// the edge keep agreeing. The cells passed fill the gaps in both rings.
void Octree::BridgeAcrossPlane(const int32_t c[3], int32_t s, int d, RingElement* f1, RingElement* f2) {
  PatchContext& ctx = contexts_.back();
  const int u = (d + 1) % 3, w = (d + 2) % 3;
  int32_t x1, y1, x2, y2;
  float p1, q1, p2, q2;
  FacePoint(f2->next, d, x1, y1, p1, q1);
  FacePoint(f2, d, x2, y2, p2, q2);
  int incx = 1, incy = 1;
  float rx = p1, ry = q1;
  int32_t lx = x1, hx = x2, ly = y1, hy = y2;
  // Directions that run downward are mirrored, so the walk below can treat both as growing. The
  // cell numbers in W stay unmirrored.
  if (x2 < x1) {
    incx = -1;
    rx = 1.0f - p1;
    lx = x2;
    hx = x1;
  }
  if (y2 < y1) {
    incy = -1;
    ry = 1.0f - q1;
    ly = y2;
    hy = y1;
  }
  const float sx = static_cast<float>(incx) * ((static_cast<float>(x2) + p2) - static_cast<float>(x1) - p1);
  const float sy = static_cast<float>(incy) * ((static_cast<float>(y2) + q2) - static_cast<float>(y1) - q1);
  const int32_t P = c[d] + s / 2;
  int32_t W[3];
  W[d] = P / minCellSize;
  W[u] = x1;
  W[w] = y1;
  RingElement* eN = f1;
  RingElement* eP = f2->next;
  // The first flip changes the starting cells, so both must exist before the walk begins.
  if (LeafSlot(eN->c) == nullptr || LeafSlot(eP->c) == nullptr) {
    FailPatch(RepairStatus::kMissingRingCell, nullptr);
    return;
  }
  while (W[u] != x2 || W[w] != y2) {
    int stepAxis, stepSign;
    float alpha;
    auto stepW = [&]() {
      W[w] += incy;
      stepAxis = w;
      stepSign = incy;
      // The crossed edge runs along u, and rx tells where the line meets it. A mirrored direction
      // is turned back, because positions are measured from the low end of the edge.
      alpha = x2 < x1 ? 1.0f - rx : rx;
    };
    auto stepU = [&]() {
      W[u] += incx;
      stepAxis = u;
      stepSign = incx;
      alpha = y2 < y1 ? 1.0f - ry : ry;
    };
    // Picks the side of the square that the line reaches first. With rx = ry = 0.5, sx = 1 and sy
    // = 2, 1 is greater than 0.5, so the step goes along w; rx becomes 0.5 + 0.5 / 2 = 0.75 and ry
    // restarts at 0.
    if (sy * (1.0f - rx) > sx * (1.0f - ry)) {
      // Rounding in the line must not carry the walk outside the box of the two end squares, or it
      // would miss its end. At the limit the other axis is stepped instead.
      if (W[w] + incy >= ly && W[w] + incy <= hy) {
        rx += sy != 0.0f ? sx * (1.0f - ry) / sy : 0.0f;
        ry = 0.0f;
        stepW();
      } else {
        stepU();
      }
    } else {
      if (W[u] + incx >= lx && W[u] + incx <= hx) {
        ry += sx != 0.0f ? sy * (1.0f - rx) / sx : 0.0f;
        rx = 0.0f;
        stepU();
      } else {
        stepW();
      }
    }
    // Both cells beside the new square are created if missing, because FlipSharedEdge reports a
    // cell it cannot find as a failure. The context's node is updated at once, since LeafSlot
    // starts from it.
    int32_t above[3], below[3];
    for (int a = 0; a < 3; ++a) above[a] = below[a] = W[a] * minCellSize;
    below[d] -= minCellSize;
    *ctx.node = EnsureLeaf(*ctx.node, ctx.c, ctx.s, below);
    *ctx.node = EnsureLeaf(*ctx.node, ctx.c, ctx.s, above);
    if (!SameCell(below, eN->c)) {
      RingElement* n = eN->next;
      // At the end of the walk the ring's next cell is already the one reached, so it is used
      // instead of a second copy.
      if (!SameCell(n->c, below)) {
        n = NewElement(below);
        n->next = eN->next;
        eN->next = n;
      }
      FlipSharedEdge(eN->c, n->c, alpha, stepAxis, stepSign, d, 1);
      if (!Patching()) return;
      eN = n;
    }
    if (!SameCell(above, eP->c)) {
      // The upper ring is filled backwards: the walk starts at the cell after f2 and ends at f2,
      // so each new cell goes between f2 and the last one added.
      RingElement* n = f2;
      if (!SameCell(f2->c, above)) {
        n = NewElement(above);
        n->next = eP;
        f2->next = n;
      }
      FlipSharedEdge(eP->c, n->c, alpha, stepAxis, stepSign, d, 0);
      if (!Patching()) return;
      eP = n;
    }
  }
}

// Removes places where the ring steps to a cell and straight back: p q r q s becomes p q s.
// Returns null if nothing is left.
Octree::RingElement* Octree::RemoveSpikes(RingElement* head) {
  if (head == nullptr) return nullptr;
  RingElement* a = head;
  RingElement* stop = head;
  for (;;) {
    RingElement* b = a->next;
    RingElement* c = b->next;
    if (SameCell(c->c, a->c)) {
      if (c == a) return nullptr;
      a->next = c->next;
      // A removal can bring a new spike together, so a full round without one is required from
      // here before stopping.
      stop = a;
      continue;
    }
    a = a->next;
    if (a == stop) return stop;
  }
}

// ------------------------------------------------------------ signs and output

void Octree::GenerateSigns() {
  // Maps the twelve edge marks of a cell to corner signs, where an edge is marked when its ends
  // differ. A sign set and its complement give the same marks, and the later one wins: 1 and 254
  // both mark edges 0, 4 and 8, and the table keeps 254. PropagateSigns picks the right one of the
  // two.
  std::memset(signTable_, 0, sizeof(signTable_));
  for (int b = 0; b < 256; ++b) {
    int m = 0;
    for (int e = 0; e < 12; ++e) {
      const int a = e / 4;
      int p, q;
      OtherAxes(a, p, q);
      int off[3];
      off[a] = 0;
      off[p] = (e >> 1) & 1;
      off[q] = e & 1;
      const int lo = ChildIndex(off[0], off[1], off[2]);
      const int hi = lo | (4 >> a);
      if (((b >> lo) ^ (b >> hi)) & 1) m |= 1 << e;
    }
    signTable_[m] = static_cast<uint8_t>(b);
  }
  PropagateSigns(root, false, 1);
}

// Returns the signs at the node's eight corners, given the sign at its lowest one. Leaves store
// theirs in byte 2.
uint8_t Octree::PropagateSigns(uint8_t* node, bool leaf, int start) {
  // No edge is crossed in a missing cell, so all its corners have the starting sign.
  if (node == nullptr) return start ? 0xFF : 0x00;
  if (leaf) {
    uint8_t b = signTable_[Marks(node) & 0xFFF];
    if ((b & 1) != start) b = static_cast<uint8_t>(~b);
    node[2] = b;
    return b;
  }
  const Sub c0 = SubOf(node, false, 0);
  const uint8_t K = PropagateSigns(c0.node, c0.leaf, start);
  uint8_t out = static_cast<uint8_t>(start & 1);
  for (int i = 1; i < 8; ++i) {
    const Sub ci = SubOf(node, false, i);
    // Corner i of child 0 is the lowest corner of child i, so child 0 has to be done first to
    // supply the starting signs.
    const uint8_t Ki = PropagateSigns(ci.node, ci.leaf, (K >> i) & 1);
    // Corner i of the node is also corner i of child i.
    out = static_cast<uint8_t>(out | (Ki & (1u << i)));
  }
  return out;
}

void Octree::CountOutput(uint8_t* node, bool leaf, int64_t& vertices, int64_t& triangles) const {
  if (node == nullptr) return;
  if (leaf) {
    const uint16_t m = Marks(node);
    // Edges 0, 4 and 8 only, so an edge shared by four cells counts once.
    vertices += (m & 1) + ((m >> 4) & 1) + ((m >> 8) & 1);
    triangles += cycleTable_->Count(node[2]);
    return;
  }
  for (int i = 0; i < 8; ++i) {
    const Sub s = SubOf(node, false, i);
    CountOutput(s.node, s.leaf, vertices, triangles);
  }
}

void Octree::EmitVertices(uint8_t* node, bool leaf, const int32_t c[3], int32_t s, std::vector<RepairPoint>& out,
                          int32_t& next) {
  if (node == nullptr) return;
  if (leaf) {
    const uint16_t m = Marks(node);
    const int flags = (m >> 12) & 7;
    for (int a = 0; a < 3; ++a) {
      // Only the owning cell emits the vertex of an edge; the neighbours find its index through
      // the owner.
      if (((m >> (4 * a)) & 1) == 0) continue;
      const int k = storedSlotTable[flags][a];
      const float alpha = PosAt(node, k);
      float g[3] = {static_cast<float>(c[0]), static_cast<float>(c[1]), static_cast<float>(c[2])};
      // The vertex lies alpha of the way along the edge: at cell size 4, corner 8 and alpha 0.25
      // it is at 9.
      g[a] = static_cast<float>(minCellSize) * alpha + static_cast<float>(c[a]);
      RepairPoint p;
      for (int j = 0; j < 3; ++j) p[j] = static_cast<double>((cubeSize * g[j]) / static_cast<float>(gridSize) + origin[j]);
      out.push_back(p);
      // The index replaces the position in the record, so the whole tree must pass through here
      // before faces are emitted, and positions can no longer be read.
      SetIndexAt(node, k, next++);
    }
    return;
  }
  const int32_t half = s / 2;
  for (int i = 0; i < 8; ++i) {
    const Sub sub = SubOf(node, false, i);
    const int32_t cc[3] = {c[0] + half * Off(i, 0), c[1] + half * Off(i, 1), c[2] + half * Off(i, 2)};
    EmitVertices(sub.node, sub.leaf, cc, half, out, next);
  }
}

// Turns the triangles of the leaf's sign configuration, given as cell edges, into vertex indices
// by asking the owner of each edge.
void Octree::EmitFaces(uint8_t* node, bool leaf, const int32_t c[3], int32_t s, std::vector<RepairFace>& out) {
  if (node == nullptr) return;
  if (!leaf) {
    const int32_t half = s / 2;
    for (int i = 0; i < 8; ++i) {
      const Sub sub = SubOf(node, false, i);
      const int32_t cc[3] = {c[0] + half * Off(i, 0), c[1] + half * Off(i, 1), c[2] + half * Off(i, 2)};
      EmitFaces(sub.node, sub.leaf, cc, half, out);
    }
    return;
  }
  const int config = node[2];
  const int n = cycleTable_->Count(config);
  if (n == 0) return;
  const uint16_t m = Marks(node);
  int32_t index[12];
  for (int e = 0; e < 12; ++e) {
    index[e] = -1;
    if (((m >> e) & 1) == 0) continue;
    int off[3];
    EdgeOwnerOffset(e, off);
    const int32_t owner[3] = {c[0] + s * off[0], c[1] + s * off[1], c[2] + s * off[2]};
    const int a = e / 4;
    // Edges 0, 4 and 8 belong to this leaf itself, which saves the search from the root.
    const uint8_t* ol = (off[0] | off[1] | off[2]) == 0 ? node : FindLeaf(owner);
    if (ol == nullptr) continue;
    const uint16_t om = Marks(ol);
    if (((om >> (4 * a)) & 1) == 0) continue;
    index[e] = IndexAt(ol, storedSlotTable[(om >> 12) & 7][a]);
  }
  for (int t = 0; t < n; ++t) {
    const int32_t i0 = index[cycleTable_->Edge(config, t, 0)];
    const int32_t i1 = index[cycleTable_->Edge(config, t, 1)];
    const int32_t i2 = index[cycleTable_->Edge(config, t, 2)];
    // An edge without a vertex, because its owner is missing or has no mark there, drops the
    // triangle and counts it in the log.
    if (i0 < 0 || i1 < 0 || i2 < 0) {
      ++log_.droppedTriangles;
      continue;
    }
    out.push_back(RepairFace{i0, i1, i2});
  }
}

// Writes the tree depth first: a leaf as byte 2 and its signs, an internal node as byte 0 followed
// by its eight children, and a missing child as byte 1 and one sign. GenerateSigns must have run
// before.
void Octree::WriteSignedOctree(std::FILE* f, uint8_t* node, bool leaf, int h) {
  if (h == 0 || leaf) {
    const uint8_t rec[2] = {2, node[2]};
    std::fwrite(rec, 1, 2, f);
    return;
  }
  std::fputc(0, f);
  // Centre sign: from the first child, keep descending toward the node's centre.
  int j = childOrderTable[node[0]][0];
  // The corner of child j that lies at the node's centre is 7 - j; for child 2 that is corner 5.
  int k = 7 - j;
  const uint8_t* cur = ChildAt(node, 0);
  bool curLeaf = (node[1] >> j) & 1;
  for (int level = h - 1; level > 0 && !curLeaf; --level) {
    // If child k exists, its corner k is the same point. If not, that octant has one sign
    // throughout, so any of its corners will do; its corner at the centre of cur is reached
    // through the first child present.
    if ((cur[0] >> k) & 1) {
      const int idx = k;
      curLeaf = (cur[1] >> idx) & 1;
      cur = ChildAt(cur, childSlotTable[cur[0]][idx]);
    } else {
      const int jj = childOrderTable[cur[0]][0];
      k = 7 - jj;
      curLeaf = (cur[1] >> jj) & 1;
      cur = ChildAt(cur, 0);
    }
  }
  const int centre = (cur[2] >> k) & 1;
  for (int i = 0; i < 8; ++i) {
    const Sub s = SubOf(node, false, i);
    if (s.node != nullptr) {
      WriteSignedOctree(f, s.node, s.leaf, h - 1);
    } else {
      const uint8_t rec[2] = {1, static_cast<uint8_t>(centre)};
      std::fwrite(rec, 1, 2, f);
    }
  }
}

namespace {

// Every directed edge once and its reverse present: closed, edge-manifold, oriented.
bool ClosedAndOrientedBySort(const std::vector<RepairFace>& faces) {
  std::vector<uint64_t> edges;
  edges.reserve(faces.size() * 3);
  for (const auto& f : faces)
    for (int j = 0; j < 3; ++j) {
      // An edge becomes one 64-bit key with the start vertex in the upper half, so swapping the
      // halves gives the key of the reverse edge.
      const uint32_t a = static_cast<uint32_t>(f[j]), b = static_cast<uint32_t>(f[(j + 1) % 3]);
      if (a == b) return false;
      edges.push_back((static_cast<uint64_t>(a) << 32) | b);
    }
  std::sort(edges.begin(), edges.end());
  for (size_t i = 0; i + 1 < edges.size(); ++i)
    if (edges[i] == edges[i + 1]) return false;
  for (uint64_t e : edges) {
    const uint64_t r = (e << 32) | (e >> 32);
    if (!std::binary_search(edges.begin(), edges.end(), r)) return false;
  }
  return true;
}

// Every directed edge once, and each with its reverse. The edges are bucketed
// by their first vertex, so each check scans one vertex's few edges; indices
// far beyond what the faces can use fall back to one sorted list.
bool ClosedAndOriented(const std::vector<RepairFace>& faces) {
  uint32_t top = 0;
  for (const auto& f : faces)
    for (int32_t i : f) top = std::max(top, static_cast<uint32_t>(i));
  // The buckets take memory in proportion to the largest index, so an index too large for the
  // number of faces goes to the sorted check.
  if (faces.empty() || top >= 3 * faces.size()) return ClosedAndOrientedBySort(faces);
  const size_t n = static_cast<size_t>(top) + 1;
  // Counts are stored one place up, so the running sum turns them into bucket starts. Edges 0-1,
  // 0-2 and 1-2 give first = 0, 2, 3, 3: vertex 0 has entries 0 and 1, vertex 1 has entry 2.
  std::vector<uint32_t> first(n + 1, 0);
  for (const auto& f : faces)
    for (int j = 0; j < 3; ++j) ++first[static_cast<uint32_t>(f[j]) + 1];
  for (size_t v = 0; v < n; ++v) first[v + 1] += first[v];
  std::vector<uint32_t> to(first[n]);
  {
    // A copy that moves forward as the buckets fill, leaving first intact for the checks.
    std::vector<uint32_t> fill(first.begin(), first.end() - 1);
    for (const auto& f : faces)
      for (int j = 0; j < 3; ++j) {
        const uint32_t a = static_cast<uint32_t>(f[j]), b = static_cast<uint32_t>(f[(j + 1) % 3]);
        if (a == b) return false;
        to[fill[a]++] = b;
      }
  }
  for (size_t a = 0; a < n; ++a) {
    const auto begin = to.begin() + first[a], end = to.begin() + first[a + 1];
    // Sorting brings duplicates together and is also what the binary search below needs.
    std::sort(begin, end);
    if (std::adjacent_find(begin, end) != end) return false;
  }
  for (size_t a = 0; a < n; ++a)
    for (uint32_t k = first[a]; k < first[a + 1]; ++k) {
      const uint32_t b = to[k];
      if (!std::binary_search(to.begin() + first[b], to.begin() + first[b + 1], static_cast<uint32_t>(a))) return false;
    }
  return true;
}

}  // namespace

// The format follows from the first of .ply, .off and .sof found anywhere in the name; with none
// of them nothing is written and the result is kOk.
RepairStatus Octree::WriteFile(const std::string& name, const std::vector<RepairPoint>& pts,
                               const std::vector<RepairFace>& faces) {
  const bool ply = name.find(".ply") != std::string::npos;
  const bool off = !ply && name.find(".off") != std::string::npos;
  const bool sof = !ply && !off && name.find(".sof") != std::string::npos;
  if (!ply && !off && !sof) return RepairStatus::kOk;
  // Written beside the target and renamed, so a failure never leaves half a file.
  const std::string tmp = name + ".partial";
  std::FILE* f = std::fopen(tmp.c_str(), ply || sof ? "wb" : "w");
  if (f == nullptr) return RepairStatus::kWriteFailed;
  if (ply) {
    std::fprintf(f, "ply\nformat binary_little_endian 1.0\nelement vertex %d\nproperty float x\nproperty float y\n"
                    "property float z\nelement face %d\nproperty list uchar int vertex_indices\nend_header\n",
                 static_cast<int>(pts.size()), static_cast<int>(faces.size()));
    for (const auto& p : pts) {
      const float v[3] = {static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2])};
      std::fwrite(v, 4, 3, f);
    }
    for (const auto& t : faces) {
      // Assembled as bytes, since a struct of one byte and three integers would be padded.
      unsigned char rec[13];
      rec[0] = 3;
      std::memcpy(rec + 1, t.data(), 12);
      std::fwrite(rec, 1, 13, f);
    }
  } else if (off) {
    std::fprintf(f, "OFF\n%d %d 0\n", static_cast<int>(pts.size()), static_cast<int>(faces.size()));
    for (const auto& p : pts)
      std::fprintf(f, "%f %f %f\n", static_cast<double>(static_cast<float>(p[0])),
                   static_cast<double>(static_cast<float>(p[1])), static_cast<double>(static_cast<float>(p[2])));
    for (const auto& t : faces) std::fprintf(f, "%d %d %d %d\n", 3, t[0], t[1], t[2]);
  } else {
    const int32_t cells = 1 << depth;
    std::fwrite(&cells, 4, 1, f);
    WriteSignedOctree(f, root, false, depth);
  }
  const bool ok = std::ferror(f) == 0;
  // Closing flushes buffered data and can fail even if all earlier writes went well, so its result
  // is checked before the rename.
  if (std::fclose(f) != 0 || !ok || std::rename(tmp.c_str(), name.c_str()) != 0) {
    std::remove(tmp.c_str());
    return RepairStatus::kWriteFailed;
  }
  return RepairStatus::kOk;
}

RepairStatus Octree::Repair(const char* outputFile, std::vector<RepairPoint>* points, std::vector<RepairFace>* faces) {
  if (status_ != RepairStatus::kOk) return status_;
  patchStatus_ = RepairStatus::kOk;
  {
    while (auto t = reader_->GetNextTriangle()) AddTriangle(*t);
    pathSteps_ = 0;  // the passes below reallocate nodes
    if (!reader_->Ok()) return RepairStatus::kReadError;
    // Sharing marks has to come before ring tracing, which reads a face from one of its two cells
    // only.
    ConsolidateCell(root, false);
    MarkStoredEdges(root, false);
    const int32_t zero[3] = {0, 0, 0};
    // The second pass traces the patched tree from scratch, so it works on the marks as the first
    // pass left them.
    for (int pass = 0; pass < 2; ++pass) {
      RingPath* open = nullptr;  // open paths at the root cross its boundary and stay unpatched
      root = TraceRings(root, zero, gridSize, depth, open);
      if (!Patching()) {
        contexts_.clear();
        return patchStatus_;
      }
    }
    GenerateSigns();
    std::vector<RepairPoint> pts;
    std::vector<RepairFace> tris;
    int64_t nv = 0, nt = 0;
    CountOutput(root, false, nv, nt);
    // Both counts come from the same marks and signs as the output, so they only reserve room;
    // dropped triangles make the real number smaller.
    pts.reserve(static_cast<size_t>(nv));
    tris.reserve(static_cast<size_t>(nt));
    int32_t next = 0;
    EmitVertices(root, false, zero, gridSize, pts, next);
    EmitFaces(root, false, zero, gridSize, tris);
    log_.vertices = static_cast<int64_t>(pts.size());
    log_.triangles = static_cast<int64_t>(tris.size());
    for (const auto& p : pts)
      if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2])) return RepairStatus::kNotClosed;
    if (!ClosedAndOriented(tris)) return RepairStatus::kNotClosed;
    // A closed surface must also enclose space on its inner side: a sheet folded
    // onto itself is closed by its indices but has no volume.
    if (!tris.empty()) {
      // Each term is the scalar product of a with b cross c, so the sum is six times the signed
      // volume. Its sign shows which way the triangles face.
      double volume = 0.0;
      for (const auto& t : tris) {
        const RepairPoint& a = pts[static_cast<size_t>(t[0])];
        const RepairPoint& b = pts[static_cast<size_t>(t[1])];
        const RepairPoint& c = pts[static_cast<size_t>(t[2])];
        volume += a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0]) +
                  a[2] * (b[0] * c[1] - b[1] * c[0]);
      }
      // The negated comparison refuses a NaN as well.
      if (!(volume > 0.0)) return RepairStatus::kNotClosed;
    }
    // With an output file the points and faces lists are left as they were.
    if (outputFile != nullptr) return WriteFile(outputFile, pts, tris);
    if (points != nullptr && faces != nullptr) {
      const int32_t base = 0;  // indices count from the first appended point
      points->insert(points->end(), pts.begin(), pts.end());
      for (const auto& t : tris) faces->push_back(RepairFace{t[0] + base, t[1] + base, t[2] + base});
    }
  }
  return RepairStatus::kOk;
}

// ------------------------------------------------------------ inspection passes

RepairStatus Octree::ScanConvertOnly() {
  if (status_ != RepairStatus::kOk) return status_;
  while (auto t = reader_->GetNextTriangle()) AddTriangle(*t);
  // Later passes may replace nodes, which would leave the path with dead addresses.
  pathSteps_ = 0;
  return reader_->Ok() ? RepairStatus::kOk : RepairStatus::kReadError;
}

void Octree::ConsolidateOnly() {
  if (status_ == RepairStatus::kOk) ConsolidateCell(root, false);
}

namespace {

// Parent and slot let a replaced leaf be linked in again. They hold as long as only leaves are
// replaced, since internal nodes then keep their addresses.
struct LeafAt {
  uint8_t* leaf;
  uint8_t* parent;  // internal node holding the leaf
  int slot;
  int32_t c[3];
};

void CollectLeaves(uint8_t* node, const int32_t c[3], int32_t s, std::vector<LeafAt>& out) {
  const int32_t half = s / 2;
  for (int i = 0; i < 8; ++i) {
    if (((node[0] >> i) & 1) == 0) continue;
    int slot = 0;
    for (int k = 0; k < i; ++k) slot += (node[0] >> k) & 1;
    const int32_t cc[3] = {c[0] + half * Off(i, 0), c[1] + half * Off(i, 1), c[2] + half * Off(i, 2)};
    uint8_t* child = ChildAt(node, slot);
    if ((node[1] >> i) & 1) {
      out.push_back({child, node, slot, {cc[0], cc[1], cc[2]}});
    } else {
      CollectLeaves(child, cc, half, out);
    }
  }
}

int64_t FindRoot(std::vector<int64_t>& parent, int64_t x) {
  while (parent[static_cast<size_t>(x)] != x) {
    // Halves the path on the way up: in the chain 3, 2, 1, 0 vertex 3 is linked to 1, and the
    // search goes on from there.
    parent[static_cast<size_t>(x)] = parent[static_cast<size_t>(parent[static_cast<size_t>(x)])];
    x = parent[static_cast<size_t>(x)];
  }
  return x;
}

}  // namespace

// Groups marked edges that occur together in a cell and clears the marks of groups too small
// compared with the largest. Neighbouring cells are linked only through edges marked in both, so
// the consolidation pass has to come first. Returns the number of groups removed.
int64_t Octree::RemoveSmallComponents() {
  if (status_ != RepairStatus::kOk) return 0;
  std::vector<LeafAt> leaves;
  const int32_t zero[3] = {0, 0, 0};
  CollectLeaves(root, zero, gridSize, leaves);

  // A minimal edge is named by its owner cell (the cell whose primal edge it
  // is) and its axis; grid corners fit in 21 bits per axis.
  auto key = [&](const int32_t c[3], int e) {
    int off[3];
    EdgeOwnerOffset(e, off);
    const int64_t x = c[0] + off[0] * minCellSize, y = c[1] + off[1] * minCellSize, z = c[2] + off[2] * minCellSize;
    return std::pair<int64_t, int>((x << 42) | (y << 21) | z, e / 4);
  };
  std::map<std::pair<int64_t, int>, int64_t> ids;
  std::vector<int64_t> parent;
  for (const LeafAt& l : leaves) {
    const uint16_t marks = Marks(l.leaf);
    int64_t first = -1;
    for (int e = 0; e < 12; ++e) {
      if (((marks >> e) & 1) == 0) continue;
      // A new edge gets the next free number and starts as the root of its own group; a known one
      // keeps its number.
      const auto inserted = ids.emplace(key(l.c, e), static_cast<int64_t>(parent.size()));
      if (inserted.second) parent.push_back(inserted.first->second);
      const int64_t id = FindRoot(parent, inserted.first->second);
      if (first < 0) {
        first = id;
      } else if (id != first) {
        // The first marked edge's root takes over the others, so it remains a root for the rest of
        // this cell.
        parent[static_cast<size_t>(id)] = first;
      }
    }
  }
  std::map<int64_t, int64_t> sizes;
  for (int64_t i = 0; i < static_cast<int64_t>(parent.size()); ++i) ++sizes[FindRoot(parent, i)];
  int64_t largest = 0;
  for (const auto& [group, size] : sizes) largest = std::max(largest, size);
  // A largest group of 200 edges and a ratio of 0.25 give 50: groups of 49 edges go, groups of 50
  // stay. A ratio of 0 removes none.
  const double keep = static_cast<double>(largest) * static_cast<double>(componentRatio);
  int64_t removed = 0;
  for (const auto& [group, size] : sizes) removed += static_cast<double>(size) < keep;
  if (removed == 0) return 0;

  for (const LeafAt& l : leaves) {
    const uint16_t marks = Marks(l.leaf);
    uint16_t kept = marks;
    for (int e = 0; e < 12; ++e) {
      if (((marks >> e) & 1) == 0) continue;
      const int64_t id = FindRoot(parent, ids.at(key(l.c, e)));
      if (static_cast<double>(sizes.at(id)) < keep) {
        kept = static_cast<uint16_t>(kept & ~(1u << e));
        // The stored-position flag goes with the mark, because slots are computed from the flags
        // and the position is dropped below.
        if (e % 4 == 0) kept = static_cast<uint16_t>(kept & ~(1u << (12 + e / 4)));
      }
    }
    if (kept == marks) continue;
    // Positions belong to the marked primal edges in x, y, z order.
    float pos[3];
    int oldCount = 0, count = 0;
    for (int a = 0; a < 3; ++a) {
      if (((marks >> (4 * a)) & 1) == 0) continue;
      const float p = PosAt(l.leaf, oldCount++);
      if ((kept >> (4 * a)) & 1) pos[count++] = p;
    }
    uint8_t* r = l.leaf;
    // Only the loss of a position changes the record size; a leaf that stored x and z and loses x
    // moves from pool 11 to pool 10. Otherwise the marks are changed in place.
    if (count != oldCount) {
      r = pools[9 + count]->Allocate();
      r[2] = l.leaf[2];
      for (int k = 0; k < count; ++k) SetPosAt(r, k, pos[k]);
      pools[9 + oldCount]->Deallocate(l.leaf);
      SetChildAt(l.parent, l.slot, r);
    }
    SetMarks(r, kept);
  }
  return removed;
}

RepairStatus Octree::WriteGridModel(const std::string& path) {
  if (status_ != RepairStatus::kOk) return status_;
  // Reads the source from the start, since an earlier pass may have used it up, and resets it
  // again afterwards for the next one.
  reader_->Reset();
  std::vector<std::array<int64_t, 3>> corners;
  const float scale = static_cast<float>(gridSize);
  while (auto t = reader_->GetNextTriangle()) {
    for (int j = 0; j < 3; ++j) {
      std::array<int64_t, 3> g;
      for (int k = 0; k < 3; ++k) {
        // The same conversion as in AddTriangle; the two must stay equal for the file to show the
        // triangles as they enter the tree.
        float v = (t->v[j][k] - origin[k]) * scale / cubeSize;
        if (!(v >= 0.0f)) v = 0.0f;
        if (v > scale) v = scale;
        g[static_cast<size_t>(k)] = static_cast<int64_t>(v);
      }
      corners.push_back(g);
    }
  }
  const bool readOk = reader_->Ok();
  reader_->Reset();
  if (!readOk) return RepairStatus::kReadError;
  const std::string tmp = path + ".partial";
  std::FILE* f = std::fopen(tmp.c_str(), "w");
  if (f == nullptr) return RepairStatus::kWriteFailed;
  const size_t triangles = corners.size() / 3;
  std::fprintf(f, "OFF\n%zu %zu 0\n", corners.size(), triangles);
  for (const auto& g : corners)
    std::fprintf(f, "%lld %lld %lld\n", static_cast<long long>(g[0]), static_cast<long long>(g[1]),
                 static_cast<long long>(g[2]));
  // Corners were written three per triangle without sharing, so triangle i uses vertices 3i to 3i
  // + 2.
  for (size_t i = 0; i < triangles; ++i) std::fprintf(f, "3 %zu %zu %zu\n", 3 * i, 3 * i + 1, 3 * i + 2);
  const bool ok = std::ferror(f) == 0;
  if (std::fclose(f) != 0 || !ok || std::rename(tmp.c_str(), path.c_str()) != 0) {
    std::remove(tmp.c_str());
    return RepairStatus::kWriteFailed;
  }
  return RepairStatus::kOk;
}

std::string Octree::PoolUsage() const {
  std::string text;
  for (VirtualMemoryAllocator* p : pools) {
    if (p == nullptr) continue;
    text += "Bytes: " + std::to_string(p->GetBytes()) + " Used: " + std::to_string(p->GetUsed()) +
            " Allocated: " + std::to_string(p->GetAllocated()) + "\n";
  }
  return text;
}

}  // namespace octree_repair
