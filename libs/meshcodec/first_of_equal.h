// Equal keys found through their hashes, in parallel: for every key the index
// of the first key equal to it. The answer does not depend on the thread count.
#pragma once

#include <tbb/parallel_for.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

// libmeshcodec is compiled with hidden visibility: what follows is its exported API.
#pragma GCC visibility push(default)

namespace draco_sl {

// hash[i] is the hash of key i (fewer than 2^32 keys); equal(a, b) tells
// whether keys a and b are equal and is asked only for keys of equal hash.
// Keys are sorted into buckets by the top bits of their hash, keeping index
// order within a bucket, and each bucket is searched with open addressing at
// most half full, so the first key of every value is met first.
template <typename Equal>
std::vector<uint32_t> FirstOfEqual(const std::vector<uint64_t>& hash, Equal equal) {
  const size_t n = hash.size();
  constexpr int kBucketBits = 8;
  constexpr size_t kBuckets = size_t{1} << kBucketBits;
  constexpr size_t kBlock = size_t{1} << 16;
  const size_t blocks = (n + kBlock - 1) / kBlock;
  auto bucketOf = [&](size_t i) { return static_cast<size_t>(hash[i] >> (64 - kBucketBits)); };
  // offset[block * kBuckets + bucket]: keys of the block in the bucket, then
  // where the block's first key of that bucket goes.
  std::vector<size_t> offset(blocks * kBuckets, 0);
  tbb::parallel_for(size_t{0}, blocks, [&](size_t b) {
    size_t* counts = offset.data() + b * kBuckets;
    for (size_t i = b * kBlock, e = std::min(n, i + kBlock); i < e; ++i) ++counts[bucketOf(i)];
  });
  std::vector<size_t> bucketStart(kBuckets + 1, 0);
  size_t running = 0;
  for (size_t k = 0; k < kBuckets; ++k) {
    bucketStart[k] = running;
    for (size_t b = 0; b < blocks; ++b) {
      const size_t count = offset[b * kBuckets + k];
      offset[b * kBuckets + k] = running;
      running += count;
    }
  }
  bucketStart[kBuckets] = running;
  std::vector<uint32_t> order(n);  // keys by bucket, in index order
  tbb::parallel_for(size_t{0}, blocks, [&](size_t b) {
    size_t* next = offset.data() + b * kBuckets;
    for (size_t i = b * kBlock, e = std::min(n, i + kBlock); i < e; ++i) {
      order[next[bucketOf(i)]++] = static_cast<uint32_t>(i);
    }
  });
  std::vector<size_t>().swap(offset);
  std::vector<uint32_t> first(n);
  tbb::parallel_for(size_t{0}, kBuckets, [&](size_t k) {
    const uint32_t* begin = order.data() + bucketStart[k];
    const uint32_t* end = order.data() + bucketStart[k + 1];
    if (begin == end) return;
    size_t slots = 16;
    while (slots < 2 * static_cast<size_t>(end - begin)) slots *= 2;
    std::vector<uint32_t> table(slots, UINT32_MAX);  // first keys
    for (const uint32_t* it = begin; it != end; ++it) {
      const uint32_t i = *it;
      size_t slot = hash[i] & (slots - 1);
      for (;;) {
        const uint32_t other = table[slot];
        if (other == UINT32_MAX) {
          table[slot] = i;
          first[i] = i;
          break;
        }
        if (hash[other] == hash[i] && equal(other, i)) {
          first[i] = other;
          break;
        }
        slot = (slot + 1) & (slots - 1);
      }
    }
  });
  return first;
}

}  // namespace draco_sl

#pragma GCC visibility pop
