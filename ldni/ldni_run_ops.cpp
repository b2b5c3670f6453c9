// Whole-grid rewrites of run lists: complement, attribute transfer, column
// removal and the cut at a layer.
#include <vector>

#include "core/base/parallel.h"
#include "core/image/image.h"
#include "ldni/ldni.h"

namespace core {

namespace {

using Run = LDNI::RangeElement;

// Grids up to this many pixels are cheaper on the calling thread.
constexpr std::size_t kSerialPixels = 600;

// Above the limit the body may run for several pixels at once, so it may change nothing but the
// data of pixel i.
template <typename Body>
void ForEachPixel(std::size_t count, Body&& body) {
  if (count <= kSerialPixels) {
    for (std::size_t i = 0; i < count; ++i) body(i);
    return;
  }
  ParallelFor(
      count, 1,
      [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) body(i);
      },
      0);
}

// Entry and exit are copied separately because the two ends of one run may come from different
// source runs.
void CopyEntry(Run& to, const Run& from) {
  for (int k = 0; k < 3; ++k) to.normalIn[k] = from.normalIn[k];
  to.faceIn = from.faceIn;
  to.grayIn = from.grayIn;
}

void CopyExit(Run& to, const Run& from) {
  for (int k = 0; k < 3; ++k) to.normalOut[k] = from.normalOut[k];
  to.faceOut = from.faceOut;
  to.grayOut = from.grayOut;
}

void EmptyPixel(Run*& head) {
  Run::FreeList(head);
  head = nullptr;
}

}  // namespace

// Writes the gaps between ascending, disjoint runs. For 0..9 with runs 2..4 and 7..9 it creates
// 0..1 and 5..6; `a` ends at 10, so no closing run follows. An empty list gives one run over the
// whole range. `slot` is overwritten without freeing, so it must hold no list.
void LDNI::ComplementRuns(const RangeElement* list, RangeElement*& slot, int first, int last) {
  RangeElement** tail = &slot;
  int a = first;
  for (const RangeElement* r = list; r; r = r->next) {
    if (a < r->start) {
      *tail = RangeElement::Create(a, r->start - 1);
      tail = &(*tail)->next;
    }
    a = r->end + 1;
  }
  if (a <= last) *tail = RangeElement::Create(a, last);
}

void LDNI::Revert(LDNI& out) const {
  if (&out == this) {
    // `out` is resized before the lists are read, so inverting in place needs a copy.
    const LDNI copy(*this);
    copy.Revert(out);
    return;
  }
  out.SetSize(sizeX, sizeY, sizeZ);
  out.SetOffset(offsetX, offsetY, offsetZ);
  for (int k = 0; k < 3; ++k) out.origin[k] = origin[k];
  const std::size_t count = std::min(elements.size(), out.elements.size());
  ForEachPixel(count, [&](std::size_t i) { ComplementRuns(elements[i], out.elements[i], 0, sizeZ - 1); });
}

// Matches run ends by exact layer. If source run 2..8 was split into 2..5 and 6..8, the first
// takes its entry and the second its exit. The unmatched ends get face -2 and keep their normals
// and grays.
bool LDNI::CopyElementAttributes(LDNI& destination) const {
  if (destination.sizeX != sizeX || destination.sizeY != sizeY || destination.elements.size() != elements.size()) {
    return false;
  }
  ForEachPixel(elements.size(), [&](std::size_t i) {
    const RangeElement* startCursor = elements[i];
    const RangeElement* endCursor = elements[i];
    for (RangeElement* d = destination.elements[i]; d; d = d->next) {
      d->faceIn = -2;
      d->faceOut = -2;
      // Both cursors only move forward, giving one pass per pixel; this relies on ascending runs
      // in both lists.
      while (startCursor && startCursor->start <= d->start) {
        if (startCursor->start == d->start) CopyEntry(*d, *startCursor);
        startCursor = startCursor->next;
      }
      while (endCursor && endCursor->end <= d->end) {
        if (endCursor->end == d->end) CopyExit(*d, *endCursor);
        endCursor = endCursor->next;
      }
    }
  });
  return true;
}

void LDNI::RemoveColumnsTouchingFaces(int faceCount, const std::vector<int>& faces) {
  if (faces.empty() || faceCount <= 0) return;
  std::vector<bool> listed(static_cast<std::size_t>(faceCount), false);
  for (int f : faces) {
    if (f >= 0 && f < faceCount) listed[static_cast<std::size_t>(f)] = true;
  }
  // The range test comes before the lookup, so negative faces such as -2 count as not listed.
  auto isListed = [&](int f) { return f >= 0 && f < faceCount && listed[static_cast<std::size_t>(f)]; };
  for (RangeElement*& head : elements) {
    for (const RangeElement* r = head; r; r = r->next) {
      if (isListed(r->faceIn) || isListed(r->faceOut)) {
        // This frees the list being walked, so the loop must end before `r` is used again.
        EmptyPixel(head);
        break;
      }
    }
  }
}

bool LDNI::RemoveByMask(const Image& mask) {
  if (mask.GetWidth() != sizeX || mask.GetHeight() != sizeY) return false;
  // Tested before the data pointer, so an empty grid succeeds even with a mask that holds no data.
  if (sizeX <= 0 || sizeY <= 0) return true;  // nothing to remove on an empty grid
  if (mask.GetData() == nullptr) return false;
  for (int y = 0; y < sizeY; ++y) {
    for (int x = 0; x < sizeX; ++x) {
      if (*mask.At(x, y) != 0) EmptyPixel(elements[static_cast<std::size_t>(x) + static_cast<std::size_t>(y) * sizeX]);
    }
  }
  return true;
}

// Keeps the layers below z; sizeZ stays as it is. With z = 5, runs 1..3, 4..9 and 12..14 become
// 1..3 and 4..4. A cut at 0 or below is refused and changes nothing.
bool LDNI::CutFromLayer(int z) {
  if (z <= 0) return false;
  if (z >= sizeZ) return true;
  for (RangeElement*& head : elements) {
    RangeElement** slot = &head;
    while (*slot && (*slot)->end < z) slot = &(*slot)->next;
    RangeElement* first = *slot;
    if (!first) continue;
    if (first->start < z) {
      // The run straddles the cut: it keeps its lower part, and the runs after it lie wholly
      // above.
      first->end = z - 1;
      Run::FreeList(first->next);
      first->next = nullptr;
    } else {
      Run::FreeList(first);
      *slot = nullptr;
    }
  }
  return true;
}

}  // namespace core
