/*
 * Hands out equal-sized blocks cut from one heap array, keeping the free ones as a stack of
 * indices under one mutex, so that a caller finding the stack empty sleeps until another thread
 * returns a block.
 */
#include "printing/slice/fixed_memory_pool.h"

#include <new>

#include "core/base/logger.h"
#include "core/base/singleton.h"

namespace printing {

bool FixedMemoryPool::Init(size_t blockSize, size_t blockCount) {
  // Must come before the lock: Release takes the same non-recursive mutex.
  Release();
  std::lock_guard<std::mutex> lock(mutex_);
  // Dividing tests the product for overflow without computing it.
  if (blockSize == 0 || blockCount == 0 || blockCount > SIZE_MAX / blockSize) return false;
  try {
    storage_.reset(new unsigned char[blockSize * blockCount]);
    freeList_.resize(blockCount);
  } catch (const std::bad_alloc&) {
    storage_.reset();
    freeList_.clear();
    return false;
  }
  // Handed out in address order: block 0 first.
  for (size_t i = 0; i < blockCount; ++i) freeList_[i] = blockCount - 1 - i;
  // Set last, so a failed Init leaves the count 0, which Allocate rejects instead of waiting.
  blockSize_ = blockSize;
  blockCount_ = blockCount;
  return true;
}

unsigned char* FixedMemoryPool::Allocate() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (blockCount_ == 0) {
    core::Singleton<core::Logger>::Instance().Log("FixedMemoryPool::Allocate",
                                                  "ERROR : Memory pool out of memroy !!!");
    throw "Memory pool out of memroy";
  }
  // Waiting unlocks the mutex, letting Free push an index.
  returned_.wait(lock, [&] { return !freeList_.empty(); });
  const size_t index = freeList_.back();
  freeList_.pop_back();
  return storage_.get() + index * blockSize_;
}

void FixedMemoryPool::Free(void* block) {
  if (!block) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // With 64-byte blocks, offset 128 gives index 2.
    const size_t offset = static_cast<size_t>(static_cast<unsigned char*>(block) - storage_.get());
    freeList_.push_back(offset / blockSize_);
  }
  // One returned block can serve one waiter.
  returned_.notify_one();
}

void FixedMemoryPool::Release() {
  std::lock_guard<std::mutex> lock(mutex_);
  storage_.reset();
  freeList_.clear();
  freeList_.shrink_to_fit();
  blockSize_ = 0;
  blockCount_ = 0;
}

size_t FixedMemoryPool::FreeCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return freeList_.size();
}

}  // namespace printing
