/*
 * Index arithmetic between grid cells and their edges, and the mapping of both to points in space.
 * In a VoxelPos axis 0 marks a cell and 1, 2, 3 an edge along x, y, z. LdniModelSampler
 * precomputes one base point per kind, so each lookup is base plus index times voxel size.
 */
#include "ldni/voxel_pos.h"

namespace core {

void VoxelPos::GetEdgeAroundVoxel(VoxelPos (&edges)[12]) const {
  // Must stay the inverse of GetVoxelsAroundEdge: cell (5, 5, 5) lists edge (4, 5, 5) on axis 2,
  // whose cells[3] is (5, 5, 5) again.
  static const int kTable[12][4] = {{0, 0, 0, 1},  {0, 0, 0, 2},   {0, 0, 0, 3},  {0, 0, -1, 1},
                                    {0, 0, -1, 2}, {-1, 0, 0, 2},  {-1, 0, 0, 3}, {0, -1, 0, 1},
                                    {0, -1, 0, 3}, {0, -1, -1, 1}, {-1, 0, -1, 2}, {-1, -1, 0, 3}};
  for (int i = 0; i < 12; ++i) edges[i] = VoxelPos(x + kTable[i][0], y + kTable[i][1], z + kTable[i][2], kTable[i][3]);
}

void VoxelPos::GetVoxelsAroundEdge(VoxelPos (&cells)[4]) const {
  // The four cells run in a ring, counter-clockwise seen from the positive end of the axis, so
  // consecutive cells share a face.
  switch (axis) {
    case 1:
      cells[0] = VoxelPos(x, y, z, 0);
      cells[1] = VoxelPos(x, y + 1, z, 0);
      cells[2] = VoxelPos(x, y + 1, z + 1, 0);
      cells[3] = VoxelPos(x, y, z + 1, 0);
      break;
    case 2:
      cells[0] = VoxelPos(x, y, z, 0);
      cells[1] = VoxelPos(x, y, z + 1, 0);
      cells[2] = VoxelPos(x + 1, y, z + 1, 0);
      cells[3] = VoxelPos(x + 1, y, z, 0);
      break;
    default:
      cells[0] = VoxelPos(x, y, z, 0);
      cells[1] = VoxelPos(x + 1, y, z, 0);
      cells[2] = VoxelPos(x + 1, y + 1, z, 0);
      cells[3] = VoxelPos(x, y + 1, z, 0);
      break;
  }
}

LdniModelSampler::LdniModelSampler(const LDNI& ldni, const LdniMeshParams& params) {
  const Vector3d o(ldni.origin[0], ldni.origin[1], ldni.origin[2]);
  const Vector3d v = params.voxelSize;
  const Vector3d h(v.x / 2, v.y / 2, v.z / 2);
  // Cells are centred on whole indices: with origin 0 and voxel 0.2, cell 3 has its centre at 0.6
  // and its minimum at 0.5.
  cellCentreBase_ = o;
  zEdgeBase_ = Vector3d(o.x + h.x, o.y + h.y, o.z);
  xEdgeBase_ = Vector3d(o.x, o.y + h.y, o.z + h.z);
  yEdgeBase_ = Vector3d(o.x + h.x, o.y, o.z + h.z);
  voxelSize_ = v;
  cellMinBase_ = Vector3d(o.x - h.x, o.y - h.y, o.z - h.z);
}

namespace {
Vector3d Offset(const Vector3d& base, const VoxelPos& p, const Vector3d& v) {
  return Vector3d(base.x + p.x * v.x, base.y + p.y * v.y, base.z + p.z * v.z);
}
}  // namespace

// Gives the midpoint of the edge. p needs axis 1 to 3; other values are measured from kZero,
// without the LDNI's origin.
Vector3d LdniModelSampler::EdgeIntersectPoint(const VoxelPos& p) const {
  static const Vector3d kZero(0.0, 0.0, 0.0);
  const Vector3d* base = &kZero;
  if (p.axis == 3) base = &zEdgeBase_;
  else if (p.axis == 2) base = &yEdgeBase_;
  else if (p.axis == 1) base = &xEdgeBase_;
  return Offset(*base, p, voxelSize_);
}

Vector3d LdniModelSampler::VoxelCenterPoint(const VoxelPos& p) const { return Offset(cellCentreBase_, p, voxelSize_); }

Vector3d LdniModelSampler::VoxelMinPoint(const VoxelPos& p) const { return Offset(cellMinBase_, p, voxelSize_); }

}  // namespace core
