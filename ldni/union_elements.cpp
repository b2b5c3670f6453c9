// The per-pixel union kernel of every LDNI union: one forward pass over the
// destination list while the source runs are taken in order, allocating only
// for source runs that neither overlap nor touch a destination run.
#include "ldni/ldni.h"

#include <algorithm>

namespace core {

namespace {

using Run = LDNI::RangeElement;

void TakeExit(Run& to, const Run& from) {
  to.normalOut[0] = from.normalOut[0];
  to.normalOut[1] = from.normalOut[1];
  to.normalOut[2] = from.normalOut[2];
  to.faceOut = from.faceOut;
  to.grayOut = from.grayOut;
}

Run* NewRun(const Run& source, int start, int end) {
  Run* r = Run::CopyOf(source);
  r->start = start;
  r->end = end;
  return r;
}

// Swallows the runs after `c` that overlap or touch it. The run that ends last
// supplies the exit attributes; on equal ends the following run does, which is
// always a destination run, so the destination wins ties.
void CoalesceForward(Run* c) {
  while (Run* n = c->next) {
    if (n->start <= c->end) {
      c->next = n->next;
      const bool reachesFurther = n->end >= c->end;
      if (reachesFurther) {
        c->end = n->end;
        TakeExit(*c, *n);
      }
      Run::Free(n);
      if (reachesFurther) return;
      continue;
    }
    if (n->start == c->end + 1) {
      c->next = n->next;
      c->end = n->end;
      TakeExit(*c, *n);
      Run::Free(n);
    }
    return;
  }
}

}  // namespace

LDNI::RangeElement* UnionElements(LDNI::RangeElement*& destination, const LDNI::RangeElement* source,
                                  int dz) {
  Run* beforePrev = nullptr;
  Run* prev = nullptr;
  Run* cur = destination;
  Run* result = destination;
  for (const Run* s = source; s; s = s->next) {
    const int start = std::max(s->start + dz, 0);
    const int end = std::max(s->end + dz, -1);
    if (end < start) continue;  // wholly below layer 0

    while (cur && cur->end < start) {
      beforePrev = prev;
      prev = cur;
      cur = cur->next;
    }

    if (!cur) {
      if (prev && start == prev->end + 1) {
        prev->end = end;
        TakeExit(*prev, *s);
        cur = prev;
        prev = beforePrev;
      } else {
        Run* fresh = NewRun(*s, start, end);
        if (prev)
          prev->next = fresh;
        else
          destination = fresh;
        cur = fresh;
      }
      result = cur;
      continue;
    }

    if (start >= cur->start) {
      // The source run starts inside the cursor run.
      if (end > cur->end) {
        cur->end = end;
        TakeExit(*cur, *s);
        CoalesceForward(cur);
      }
    } else if (prev && start == prev->end + 1) {
      // Touches the run before the cursor: that run grows over it.
      prev->end = end;
      TakeExit(*prev, *s);
      cur = prev;
      prev = beforePrev;
      CoalesceForward(cur);
    } else {
      Run* fresh = NewRun(*s, start, end);
      fresh->next = cur;
      if (prev)
        prev->next = fresh;
      else
        destination = fresh;
      cur = fresh;
      CoalesceForward(cur);
    }
    result = cur;
  }
  return result;
}

}  // namespace core
