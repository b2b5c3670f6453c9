// Grouping values by a small integer key in parallel (a counting sort).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/base/parallel.h"

namespace core {

// forEachPair(i, emit) calls emit(key, value) for every pair of item i, with
// key < `keys`; it is called twice per item (to count, then to fill), so it
// must give the same pairs both times. Afterwards start holds keys + 1
// offsets and values[start[k], start[k + 1]) the values of key k, in no
// particular order (the workers' cursors race): callers that need an order
// sort each run. The total must fit 32 bits.
template <typename Value, typename ForEachPair>
void BucketInParallel(std::size_t items, std::size_t keys, std::size_t grain, ForEachPair&& forEachPair,
                      std::vector<uint32_t>& start, std::vector<Value>& values) {
  std::unique_ptr<std::atomic<uint32_t>[]> cursor(new std::atomic<uint32_t>[keys + 1]);
  ParallelFor(keys + 1, grain, [&](std::size_t b, std::size_t e) {
    for (std::size_t k = b; k < e; ++k) cursor[k].store(0, std::memory_order_relaxed);
  });
  ParallelFor(items, grain, [&](std::size_t b, std::size_t e) {
    for (std::size_t i = b; i < e; ++i)
      forEachPair(i, [&](std::size_t key, const Value&) { cursor[key].fetch_add(1, std::memory_order_relaxed); });
  });
  start.resize(keys + 1);
  uint32_t sum = 0;
  for (std::size_t k = 0; k < keys; ++k) {
    start[k] = sum;
    sum += cursor[k].load(std::memory_order_relaxed);
    cursor[k].store(start[k], std::memory_order_relaxed);
  }
  start[keys] = sum;
  values.resize(sum);
  ParallelFor(items, grain, [&](std::size_t b, std::size_t e) {
    for (std::size_t i = b; i < e; ++i)
      forEachPair(i, [&](std::size_t key, const Value& value) {
        values[cursor[key].fetch_add(1, std::memory_order_relaxed)] = value;
      });
  });
}

// The offsets of a counting sort done by blocks: counts[k * keys + q] holds
// how many items of block k have key q. Each count becomes the first slot of
// its block's items of key q, the keys in order and, within a key, the blocks
// in order, so that scattering the blocks in parallel keeps items in block
// order inside every key. keyStart[q] becomes key q's first slot and
// keyStart[keys] the total; keyStart holds keys + 1 entries. The total must
// fit 32 bits.
inline void BlockKeyOffsets(uint32_t* counts, std::size_t blocks, std::size_t keys, uint32_t* keyStart) {
  uint32_t running = 0;
  for (std::size_t q = 0; q < keys; ++q) {
    keyStart[q] = running;
    for (std::size_t k = 0; k < blocks; ++k) {
      const uint32_t count = counts[k * keys + q];
      counts[k * keys + q] = running;
      running += count;
    }
  }
  keyStart[keys] = running;
}

}  // namespace core
