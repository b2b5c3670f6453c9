// Solids written as sets of voxels in the LDNI tests.
#pragma once

#include <set>
#include <tuple>

#include "ldni/ldni.h"

namespace ldni_test {

using core::LDNI;
using Voxel = std::tuple<int, int, int>;
using VoxelSetT = std::set<Voxel>;

// An LDNI of the given grid holding exactly the listed voxels.
inline LDNI FromVoxels(int sx, int sy, int sz, const VoxelSetT& voxels) {
  LDNI l(sx, sy, sz);
  for (int y = 0; y < sy; ++y) {
    for (int x = 0; x < sx; ++x) {
      LDNI::RangeElement* head = nullptr;
      LDNI::RangeElement** tail = &head;
      int z = 0;
      while (z < sz) {
        if (!voxels.count({x, y, z})) {
          ++z;
          continue;
        }
        int e = z;
        while (e + 1 < sz && voxels.count({x, y, e + 1})) ++e;
        *tail = LDNI::RangeElement::Create(z, e);
        tail = &(*tail)->next;
        z = e + 1;
      }
      l.SetPixelElements(x, y, head);
    }
  }
  return l;
}

// Voxels in lattice coordinates (grid position plus offsets).
inline VoxelSetT ToVoxels(const LDNI& l) {
  VoxelSetT out;
  for (int y = 0; y < l.sizeY; ++y) {
    for (int x = 0; x < l.sizeX; ++x) {
      for (const auto* r = l.elements[static_cast<std::size_t>(x + y * l.sizeX)]; r; r = r->next) {
        for (int z = r->start; z <= r->end; ++z) out.insert({x + l.offsetX, y + l.offsetY, z + l.offsetZ});
      }
    }
  }
  return out;
}

inline VoxelSetT Box(int x0, int y0, int z0, int x1, int y1, int z1) {
  VoxelSetT s;
  for (int x = x0; x <= x1; ++x)
    for (int y = y0; y <= y1; ++y)
      for (int z = z0; z <= z1; ++z) s.insert({x, y, z});
  return s;
}

}  // namespace ldni_test
