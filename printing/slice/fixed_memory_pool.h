// Fixed-size blocks from one allocation made up front: the layer image
// buffers of a slicing run. Sizes are 64-bit. Allocate and Free are
// thread-safe; Allocate waits until a block is returned when none is free,
// so the number of images in flight is bounded by the pool, not by timing.
#pragma once
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace printing {

class FixedMemoryPool {
 public:
  FixedMemoryPool() = default;
  ~FixedMemoryPool() = default;
  FixedMemoryPool(const FixedMemoryPool&) = delete;
  FixedMemoryPool& operator=(const FixedMemoryPool&) = delete;

  // Releases any storage, then allocates blockCount blocks of blockSize bytes.
  // False (pool left empty) on a zero size or when the storage cannot be
  // allocated.
  bool Init(size_t blockSize, size_t blockCount);
  // A free block (the one freed last first). Waits while every block is out;
  // throws the C string "Memory pool out of memroy" when the pool holds no
  // blocks at all. Must not be called after Release while blocks are awaited.
  unsigned char* Allocate();
  // Returns a block of this pool; null is ignored.
  void Free(void* block);
  void Release();
  size_t FreeCount() const;

 private:
  std::unique_ptr<unsigned char[]> storage_;
  size_t blockSize_ = 0;
  size_t blockCount_ = 0;
  std::vector<size_t> freeList_;  // stack: back() is handed out next
  mutable std::mutex mutex_;
  std::condition_variable returned_;
};

}  // namespace printing
