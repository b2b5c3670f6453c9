// Union and subtraction of LDNI solids on one voxel lattice: the per-pixel
// subtraction kernel, the parallel placed operations and the growing union.
#include <algorithm>
#include <cstddef>
#include <string>

#include "core/base/logger.h"
#include "core/base/parallel.h"
#include "core/base/singleton.h"
#include "ldni/ldni.h"
#include "ldni/ldni_gray_rebuilder.h"

namespace core {

namespace {

using Run = LDNI::RangeElement;
using Pixels = std::vector<Run*>;

void ClearExit(Run& r) {
  r.faceOut = -1;
  r.grayOut = 255;
}

void ClearEntry(Run& r) {
  r.faceIn = -1;
  r.grayIn = 255;
}

// Loop body of the placed operations: destination pixel (x, y) takes the
// source pixel (x - dx, y - dy) through the kernel. Each destination pixel
// belongs to exactly one chunk, so tasks never share a list.
template <void (*Kernel)(Run*&, const Run*, int)>
struct PlacedPixelBody {
  Pixels* destination;
  const Pixels* source;
  int destinationWidth;
  int sourceWidth;
  int dx, dy, dz;

  void operator()(int xBegin, int xEnd, int yBegin, int yEnd) const {
    for (int x = xBegin; x < xEnd; ++x) {
      for (int y = yBegin; y < yEnd; ++y) {
        const std::size_t d = static_cast<std::size_t>(x) +
                              static_cast<std::size_t>(y) * static_cast<std::size_t>(destinationWidth);
        const std::size_t s = static_cast<std::size_t>(x - dx) +
                              static_cast<std::size_t>(y - dy) * static_cast<std::size_t>(sourceWidth);
        Kernel((*destination)[d], (*source)[s], dz);
      }
    }
  }
};

void UnionKernel(Run*& destination, const Run* source, int dz) { UnionElements(destination, source, dz); }

using LDNIUnionMT = PlacedPixelBody<UnionKernel>;
using LDNISubtractMT = PlacedPixelBody<SubtractElements>;

bool CoversSizes(const Pixels& pixels, int sizeX, int sizeY) {
  return pixels.size() >= static_cast<std::size_t>(sizeX) * static_cast<std::size_t>(sizeY);
}

template <typename Body>
void RunPlaced(const char* tag, Pixels& destination, int destinationSizeX, int destinationSizeY,
               const Pixels& source, int sourceSizeX, int sourceSizeY, int dx, int dy, int dz) {
  // The overlap of the placed source with the destination, in destination pixels.
  const long long x0 = std::max(0, dx);
  const long long x1 = std::min(static_cast<long long>(dx) + sourceSizeX, static_cast<long long>(destinationSizeX));
  const long long y0 = std::max(0, dy);
  const long long y1 = std::min(static_cast<long long>(dy) + sourceSizeY, static_cast<long long>(destinationSizeY));
  if (x1 <= x0 || y1 <= y0) return;
  // Sizes larger than the run vectors would index past them.
  if (!CoversSizes(destination, destinationSizeX, destinationSizeY) || !CoversSizes(source, sourceSizeX, sourceSizeY)) {
    Singleton<Logger>::Instance().Log(tag, std::string("grid sizes exceed the pixel vectors"));
    return;
  }

  // Reading a list while the same task rewrites it would corrupt both: an
  // operation of a grid with itself reads a copy.
  Pixels copy;
  const Pixels* from = &source;
  if (&source == &destination) {
    std::int64_t voxels = 0;
    LDNI::CopyElements(source, copy, voxels);
    from = &copy;
  }
  struct FreeCopy {
    Pixels& pixels;
    ~FreeCopy() {
      for (Run* head : pixels) Run::FreeList(head);
    }
  } freeCopy{copy};

  const Body body{&destination, from, destinationSizeX, sourceSizeX, dx, dy, dz};
  ParallelFor2D(static_cast<int>(x0), static_cast<int>(x1), static_cast<int>(y0), static_cast<int>(y1), body);
}

}  // namespace

void SubtractElements(LDNI::RangeElement*& destination, const LDNI::RangeElement* source, int dz) {
  Run* prev = nullptr;
  Run* cur = destination;
  for (const Run* s = source; s; s = s->next) {
    const int lo = std::max(0, s->start + dz);
    const int shiftedEnd = s->end + dz;
    const int hi = shiftedEnd < 0 ? -1 : shiftedEnd;
    if (hi < lo) continue;

    // The same source run may remove or cut several destination runs.
    for (;;) {
      while (cur && cur->end < lo) {
        prev = cur;
        cur = cur->next;
      }
      if (!cur) return;
      Run& d = *cur;
      if (d.start > hi) break;  // the hole lies in the gap below d
      if (d.start < lo) {
        if (d.end > hi) {
          // The hole lies strictly inside d: split it.
          Run* upper = Run::Create(hi + 1, d.end);
          std::copy(s->normalIn, s->normalIn + 3, upper->normalIn);
          upper->faceIn = s->faceIn;
          upper->grayIn = s->grayIn;
          std::copy(d.normalOut, d.normalOut + 3, upper->normalOut);
          upper->faceOut = d.faceOut;
          upper->grayOut = d.grayOut;
          upper->next = d.next;
          d.next = upper;
          d.end = lo - 1;
          ClearExit(d);
          prev = &d;
          cur = upper;
          break;
        }
        d.end = lo - 1;  // the hole covers d's top
        ClearExit(d);
        continue;
      }
      if (d.end > hi) {
        d.start = hi + 1;  // the hole covers d's bottom
        ClearEntry(d);
        break;
      }
      // d lies inside the hole.
      Run* next = d.next;
      const bool holeEndsHere = d.end == hi;
      if (prev)
        prev->next = next;
      else
        destination = next;
      Run::Free(cur);
      cur = next;
      if (holeEndsHere) break;
    }
  }
}

void LDNI::UnionAt(std::vector<RangeElement*>& destination, int destinationSizeX, int destinationSizeY,
                   const std::vector<RangeElement*>& source, int sourceSizeX, int sourceSizeY, int dx, int dy,
                   int dz) {
  RunPlaced<LDNIUnionMT>("LDNI::UnionAt", destination, destinationSizeX, destinationSizeY, source, sourceSizeX,
                         sourceSizeY, dx, dy, dz);
}

void LDNI::SubtractAt(std::vector<RangeElement*>& destination, int destinationSizeX, int destinationSizeY,
                      const std::vector<RangeElement*>& source, int sourceSizeX, int sourceSizeY, int dx, int dy,
                      int dz) {
  RunPlaced<LDNISubtractMT>("LDNI::SubtractAt", destination, destinationSizeX, destinationSizeY, source,
                            sourceSizeX, sourceSizeY, dx, dy, dz);
}

void LDNI::UnionAt(LDNI& destination, int destinationSizeX, int destinationSizeY, const LDNI& source,
                   int sourceSizeX, int sourceSizeY, int dx, int dy, int dz) {
  UnionAt(destination.elements, destinationSizeX, destinationSizeY, source.elements, sourceSizeX, sourceSizeY, dx,
          dy, dz);
}

void LDNI::SubtractAt(LDNI& destination, int destinationSizeX, int destinationSizeY, const LDNI& source,
                      int sourceSizeX, int sourceSizeY, int dx, int dy, int dz) {
  SubtractAt(destination.elements, destinationSizeX, destinationSizeY, source.elements, sourceSizeX, sourceSizeY,
             dx, dy, dz);
}

void LDNI::Subtract(const LDNI& other) {
  SubtractAt(*this, sizeX, sizeY, other, other.sizeX, other.sizeY, other.offsetX - offsetX, other.offsetY - offsetY,
             other.offsetZ - offsetZ);
}

void LDNI::Union(const LDNI& other) {
  layerStartPixels.clear();
  layerEndPixels.clear();
  if (&other == this) return;  // a solid united with itself is itself
  // An empty grid contributes nothing; growing towards its (meaningless)
  // offsets could allocate an arbitrarily large, empty grid.
  if (!other.IsValid()) return;
  if (!IsValid()) {
    // Likewise, an empty receiver takes the other's frame rather than
    // stretching from its own offsets to the other's.
    ClearElements();
    sizeX = other.sizeX;
    sizeY = other.sizeY;
    sizeZ = other.sizeZ;
    offsetX = other.offsetX;
    offsetY = other.offsetY;
    offsetZ = other.offsetZ;
    std::copy(other.origin, other.origin + 3, origin);
    std::int64_t voxels = 0;
    CopyElements(other.elements, elements, voxels);
    return;
  }

  const bool inside = other.offsetX >= offsetX && other.offsetY >= offsetY && other.offsetZ >= offsetZ &&
                      static_cast<long long>(other.offsetX) + other.sizeX <= static_cast<long long>(offsetX) + sizeX &&
                      static_cast<long long>(other.offsetY) + other.sizeY <= static_cast<long long>(offsetY) + sizeY &&
                      static_cast<long long>(other.offsetZ) + other.sizeZ <= static_cast<long long>(offsetZ) + sizeZ;
  if (inside) {
    UnionAt(*this, sizeX, sizeY, other, other.sizeX, other.sizeY, other.offsetX - offsetX, other.offsetY - offsetY,
            other.offsetZ - offsetZ);
    return;
  }

  const int newOffsetX = std::min(offsetX, other.offsetX);
  const int newOffsetY = std::min(offsetY, other.offsetY);
  const int newOffsetZ = std::min(offsetZ, other.offsetZ);
  const int newSizeX = std::max(offsetX + sizeX, other.offsetX + other.sizeX) - newOffsetX;
  const int newSizeY = std::max(offsetY + sizeY, other.offsetY + other.sizeY) - newOffsetY;
  const int newSizeZ = std::max(offsetZ + sizeZ, other.offsetZ + other.sizeZ) - newOffsetZ;

  // Lists move to their new pixels; only a lower z offset touches the runs.
  std::vector<RangeElement*> grown(static_cast<std::size_t>(newSizeX) * static_cast<std::size_t>(newSizeY), nullptr);
  const int sx = offsetX - newOffsetX;
  const int sy = offsetY - newOffsetY;
  const int sz = offsetZ - newOffsetZ;
  if (elements.size() >= static_cast<std::size_t>(sizeX) * static_cast<std::size_t>(sizeY)) {
    for (int y = 0; y < sizeY; ++y) {
      for (int x = 0; x < sizeX; ++x) {
        RangeElement*& from = elements[static_cast<std::size_t>(x) + static_cast<std::size_t>(y) * sizeX];
        if (sz > 0)
          for (RangeElement* r = from; r; r = r->next) {
            r->start += sz;
            r->end += sz;
          }
        grown[static_cast<std::size_t>(x + sx) + static_cast<std::size_t>(y + sy) * newSizeX] = from;
        from = nullptr;
      }
    }
  }
  ClearElements();  // frees only what the old sizes did not cover
  elements.swap(grown);
  for (int k = 0; k < 3; ++k) origin[k] = std::min(origin[k], other.origin[k]);
  sizeX = newSizeX;
  sizeY = newSizeY;
  sizeZ = newSizeZ;
  offsetX = newOffsetX;
  offsetY = newOffsetY;
  offsetZ = newOffsetZ;

  UnionAt(*this, sizeX, sizeY, other, other.sizeX, other.sizeY, other.offsetX - offsetX, other.offsetY - offsetY,
          other.offsetZ - offsetZ);
}

void LDNI::UnionKeepingGray(const LDNI& other) {
  if (grayTable.empty()) {
    Union(other);
    return;
  }
  LDNIGrayRebuilder rebuilder;
  rebuilder.Init(*this, 2);
  Union(other);
  rebuilder.Rebuild(*this);
}

void LDNI::SubtractKeepingGray(const LDNI& other) {
  if (grayTable.empty()) {
    Subtract(other);
    return;
  }
  LDNIGrayRebuilder rebuilder;
  rebuilder.Init(*this, 2);
  Subtract(other);
  rebuilder.Rebuild(*this);
}

}  // namespace core
