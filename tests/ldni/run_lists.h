// Run lists written as tables in the LDNI tests.
#pragma once

#include <array>
#include <vector>

#include "ldni/ldni.h"

namespace ldni_test {

using Span = core::LDNI::RangeElement;

// A list from (start, end, faceIn, faceOut) tuples; the faces tag where the
// entry and exit attributes came from.
inline Span* MakeList(const std::vector<std::array<int, 4>>& runs) {
  Span* head = nullptr;
  Span* last = nullptr;
  for (const auto& r : runs) {
    Span* e = Span::Create(r[0], r[1]);
    e->faceIn = r[2];
    e->faceOut = r[3];
    (last ? last->next : head) = e;
    last = e;
  }
  return head;
}

// The list back as (start, end, faceIn, faceOut) tuples.
inline std::vector<std::array<int, 4>> Dump(const Span* head) {
  std::vector<std::array<int, 4>> out;
  for (const Span* r = head; r; r = r->next) out.push_back({r->start, r->end, r->faceIn, r->faceOut});
  return out;
}

}  // namespace ldni_test
