// Union-find over 0 .. n-1 (n below 2^32) with path halving. A set's root is
// its smallest member, so whatever is built from the roots follows element
// order alone, not the order of the joins.
#pragma once

#include <cstddef>
#include <cstdint>
#include <numeric>
#include <utility>
#include <vector>

namespace core {

class DisjointSets {
 public:
  explicit DisjointSets(std::size_t n) : parent_(n) { std::iota(parent_.begin(), parent_.end(), uint32_t{0}); }

  uint32_t Find(std::size_t i) {
    uint32_t a = static_cast<uint32_t>(i);
    while (parent_[a] != a) a = parent_[a] = parent_[parent_[a]];
    return a;
  }
  // Find without shortening paths: safe from many threads once the joins are done.
  uint32_t Root(std::size_t i) const {
    uint32_t a = static_cast<uint32_t>(i);
    while (parent_[a] != a) a = parent_[a];
    return a;
  }
  void Join(std::size_t a, std::size_t b) {
    uint32_t ra = Find(a), rb = Find(b);
    if (ra == rb) return;
    if (ra < rb) std::swap(ra, rb);
    parent_[ra] = rb;
  }

 private:
  std::vector<uint32_t> parent_;
};

}  // namespace core
