/*
 * Keeps sorted, linked lists of closed integer intervals with a gap of at least one integer
 * between neighbours; MergeRuns shifts a list and feeds its runs to MergeRun, whose cursor spares
 * ascending input a rescan from the head.
 */
#include "printing/place/grid_run.h"

#include <algorithm>

namespace printing {

void FreeRunList(GridRun*& head) {
  while (head) {
    GridRun* next = head->next;
    delete head;
    head = next;
  }
}

void MergeRun(GridRun*& head, GridRun*& cursor, int32_t start, int32_t end) {
  // prev: the last node that ends before start - 1 (so cannot touch the interval).
  GridRun* prev = nullptr;
  GridRun* node = head;
  // A cursor too far along for this start is ignored and the scan restarts at the head, so
  // unordered intervals still merge correctly.
  if (cursor && static_cast<int64_t>(cursor->end) < static_cast<int64_t>(start) - 1) {
    prev = cursor;
    node = cursor->next;
  }
  while (node && static_cast<int64_t>(node->end) < static_cast<int64_t>(start) - 1) {
    prev = node;
    node = node->next;
  }
  // Touching counts as overlap: [0,4] and [5,9] become [0,9]. The 64-bit sum cannot overflow when
  // end is INT32_MAX.
  if (!node || static_cast<int64_t>(node->start) > static_cast<int64_t>(end) + 1) {
    GridRun* fresh = new GridRun{start, end, node};
    (prev ? prev->next : head) = fresh;
    cursor = prev;
    return;
  }
  // node overlaps or touches: it absorbs the interval and every later node that
  // the grown interval reaches.
  node->start = std::min(node->start, start);
  node->end = std::max(node->end, end);
  while (node->next && static_cast<int64_t>(node->next->start) <= static_cast<int64_t>(node->end) + 1) {
    GridRun* absorbed = node->next;
    node->end = std::max(node->end, absorbed->end);
    node->next = absorbed->next;
    delete absorbed;
  }
  cursor = prev;
}

void MergeRuns(GridRun*& line, const GridRun* runs, int32_t shift) {
  GridRun* cursor = nullptr;
  for (const GridRun* r = runs; r; r = r->next) {
    int64_t s = static_cast<int64_t>(r->start) + shift;
    int64_t e = static_cast<int64_t>(r->end) + shift;
    // Clips to zero: [3,12] shifted by -10 becomes [0,2], while [3,6] becomes [0,-1] and is
    // skipped.
    if (s < 0) s = 0;
    if (e < 0) e = -1;
    if (e < s || s > INT32_MAX) continue;
    MergeRun(line, cursor, static_cast<int32_t>(s), static_cast<int32_t>(std::min<int64_t>(e, INT32_MAX)));
  }
}

}  // namespace printing
