/*
 * Keeps fixed-size records in one flat buffer and moves only indices, so advancing copies nothing;
 * after Init, Allocate must run before records are pushed or read.
 */
#include "printing/slice/layer_image_ring.h"

#include <cstring>

namespace printing {

void LayerImageRing::Init(int capacity, size_t recordSize) {
  capacity_ = capacity > 0 ? capacity : 1;
  recordSize_ = recordSize;
  head_ = tail_ = 0;
  full_ = false;
  std::vector<unsigned char>().swap(storage_);
}

void LayerImageRing::Allocate() { storage_.assign(static_cast<size_t>(capacity_) * recordSize_, 0); }

// Head, tail and the full flag keep their values; only Init resets them.
void LayerImageRing::Release() { std::vector<unsigned char>().swap(storage_); }

void LayerImageRing::Push(const unsigned char* record) {
  std::memcpy(storage_.data() + static_cast<size_t>(tail_) * recordSize_, record, recordSize_);
  if (full_) return;
  if (tail_ < capacity_ - 1) ++tail_;
  // Set when the tail reaches the last slot: with capacity 3, the second push sets it and the
  // third fills slot 2.
  if (tail_ == capacity_ - 1) full_ = true;
}

void LayerImageRing::Advance() {
  if (++head_ == capacity_) head_ = 0;
  if (++tail_ == capacity_) tail_ = 0;
}

// Slot indices wrap so that a k past the last slot stays inside the storage.
const unsigned char* LayerImageRing::Record(int k) const {
  // Adding capacity_ handles negative k: head 0, k -1, capacity 3 gives -1, then slot 2.
  const int slot = ((head_ + k) % capacity_ + capacity_) % capacity_;
  return storage_.data() + static_cast<size_t>(slot) * recordSize_;
}

void LayerImageRing::Read(unsigned char* destination, int k) const {
  std::memcpy(destination, Record(k), recordSize_);
}

void LayerImageRing::ReadSlot(unsigned char* destination, int slot) const {
  const int s = (slot % capacity_ + capacity_) % capacity_;
  std::memcpy(destination, storage_.data() + static_cast<size_t>(s) * recordSize_, recordSize_);
}

}  // namespace printing
