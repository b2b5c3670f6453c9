#include "printing/slice/layer_image_ring.h"

#include <cstring>

namespace printing {

void LayerImageRing::Init(int capacity, size_t recordSize) {
  capacity_ = capacity > 0 ? capacity : 1;
  recordSize_ = recordSize;
  head_ = tail_ = 0;
  full_ = false;
}

void LayerImageRing::Allocate() { storage_.assign(static_cast<size_t>(capacity_) * recordSize_, 0); }

void LayerImageRing::Release() {
  std::vector<unsigned char>().swap(storage_);
  head_ = tail_ = 0;
  full_ = false;
}

void LayerImageRing::Push(const unsigned char* record) {
  std::memcpy(storage_.data() + static_cast<size_t>(head_) * recordSize_, record, recordSize_);
  if (full_) tail_ = (tail_ + 1) % capacity_;
  head_ = (head_ + 1) % capacity_;
  full_ = head_ == tail_;
}

void LayerImageRing::Advance() {
  if (!full_ && head_ == tail_) return;
  tail_ = (tail_ + 1) % capacity_;
  full_ = false;
}

const unsigned char* LayerImageRing::Record(int k) const {
  return storage_.data() + static_cast<size_t>((tail_ + k) % capacity_) * recordSize_;
}

void LayerImageRing::Read(unsigned char* destination, int k) const {
  std::memcpy(destination, Record(k), recordSize_);
}

void LayerImageRing::ReadSlot(unsigned char* destination, int slot) const {
  std::memcpy(destination, storage_.data() + static_cast<size_t>(slot % capacity_) * recordSize_, recordSize_);
}

}  // namespace printing
