// Run lists of the placement grids: one singly linked list of occupied cell
// intervals per grid line. Footprints and platforms use the same record.
#pragma once

#include <cstdint>

namespace printing {

// Occupied cells [start, end] (both inclusive) along one grid line. A list is the
// pointer to its first node (null = empty); lists are sorted by start, disjoint,
// and touching runs are joined (a run never ends at start - 1 of its successor).
struct GridRun {
  int32_t start = 0;
  int32_t end = 0;
  GridRun* next = nullptr;
};

// Frees every node of the list and sets the head to null.
void FreeRunList(GridRun*& head);

// Inserts [start, end] into a sorted list, joining every run it overlaps or
// touches. `cursor` is null or a node of the list that ends before start - 1; the
// search begins after it. It is left at the node before the one that now holds
// the interval, so that ascending inserts into one list cost a single pass.
void MergeRun(GridRun*& head, GridRun*& cursor, int32_t start, int32_t end);

// Merges every run of `runs`, moved by `shift` cells, into the list `line`.
// A moved run is clipped at cell 0 and dropped when nothing of it is left; runs
// are not clipped at the far end of the line.
void MergeRuns(GridRun*& line, const GridRun* runs, int32_t shift);

}  // namespace printing
