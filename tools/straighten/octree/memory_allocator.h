// Fixed-size element pools for the repair octree's nodes. Elements are raw,
// unaligned byte records; released elements go on a LIFO stack of addresses,
// so a replacement node usually reuses the element just released.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace octree_repair {

class VirtualMemoryAllocator {
 public:
  virtual uint8_t* Allocate() = 0;
  virtual void Deallocate(uint8_t* element) = 0;
  virtual void Destroy() = 0;
  virtual int32_t GetUsed() = 0;
  virtual int32_t GetAllocated() = 0;
  virtual int32_t GetBytes() = 0;

 protected:
  ~VirtualMemoryAllocator() = default;
};

template <int N>
class MemoryAllocator final : public VirtualMemoryAllocator {
 public:
  MemoryAllocator() {
    dataBlocks.push_back(new uint8_t[static_cast<size_t>(blockElements) * N]);
    freeStack.push_back(new uint8_t*[blockElements]);
    for (int32_t i = 0; i < blockElements; ++i) freeStack[0][i] = dataBlocks[0] + static_cast<size_t>(i) * N;
  }
  ~MemoryAllocator() { Destroy(); }
  MemoryAllocator(const MemoryAllocator&) = delete;
  MemoryAllocator& operator=(const MemoryAllocator&) = delete;

  uint8_t* Allocate() override {
    if (freeCount == 0) {
      ++dataBlockCount;
      dataBlocks.push_back(new uint8_t[static_cast<size_t>(blockElements) * N]);
      uint8_t* block = dataBlocks.back();
      for (int32_t i = 0; i < blockElements; ++i) freeStack[0][i] = block + static_cast<size_t>(i) * N;
      freeCount = blockElements;
    }
    --freeCount;
    return freeStack[freeCount >> 16][freeCount & indexMask];
  }

  void Deallocate(uint8_t* element) override {
    if (freeCount == stackCapacity) {
      ++stackBlockCount;
      stackCapacity += blockElements;
      freeStack.push_back(new uint8_t*[blockElements]);
    }
    freeStack[freeCount >> 16][freeCount & indexMask] = element;
    ++freeCount;
  }

  // Releases every block; the pool is not used afterwards. Safe to call twice.
  void Destroy() override {
    for (uint8_t* b : dataBlocks) delete[] b;
    for (uint8_t** s : freeStack) delete[] s;
    dataBlocks.clear();
    freeStack.clear();
  }

  // One line of the pool's counts (element bytes, used, allocated, free stack capacity).
  std::string Info() {
    char text[128];
    std::snprintf(text, sizeof text, "Bytes: %d Used: %d Allocated: %d Maxfree: %d\n", GetBytes(), GetUsed(),
                  GetAllocated(), stackCapacity);
    return text;
  }
  int32_t GetUsed() override { return dataBlockCount * blockElements - freeCount; }
  int32_t GetAllocated() override { return dataBlockCount * blockElements; }
  int32_t GetBytes() override { return N; }

  int32_t StackCapacity() const { return stackCapacity; }
  const uint8_t* FirstBlock() const { return dataBlocks.empty() ? nullptr : dataBlocks[0]; }

 private:
  int32_t blockElements = 65536;
  int32_t indexMask = 65535;
  std::vector<uint8_t*> dataBlocks;
  std::vector<uint8_t**> freeStack;
  int32_t dataBlockCount = 1;
  int32_t stackBlockCount = 1;
  int32_t stackCapacity = 65536;
  int32_t freeCount = 65536;
};

}  // namespace octree_repair
