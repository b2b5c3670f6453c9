// A std::allocator that default-initialises instead of value-initialising: a
// vector of a trivial type sized with resize() leaves its entries
// uninitialised. For arrays that are sized and then written whole (often in
// parallel), where zeroing them first on one thread would only cost time.
#pragma once

#include <memory>
#include <new>
#include <utility>

namespace core {

template <typename T>
struct UninitialisedAllocator : std::allocator<T> {
  using std::allocator<T>::allocator;
  template <typename U>
  struct rebind {
    using other = UninitialisedAllocator<U>;
  };
  template <typename U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

}  // namespace core
