// Delay line of the most recent layer images of one kind: records of a fixed
// size pushed at the head, read from the oldest (tail) on.
#pragma once
#include <cstddef>
#include <vector>

namespace printing {

class LayerImageRing {
 public:
  void Init(int capacity, size_t recordSize);
  // Storage for capacity records, zeroed.
  void Allocate();
  void Release();
  // Copies a record in at the head; when full, the oldest record is dropped.
  void Push(const unsigned char* record);
  // Drops the oldest record.
  void Advance();
  // Copies the k-th record counted from the oldest.
  void Read(unsigned char* destination, int k) const;
  void ReadSlot(unsigned char* destination, int slot) const;
  void ReadTail(unsigned char* destination) const { Read(destination, 0); }
  // The k-th record from the oldest, in place.
  const unsigned char* Record(int k) const;
  const unsigned char* ByteAt(size_t i) const { return storage_.data() + i; }
  int Size() const { return full_ ? capacity_ : (head_ - tail_ + capacity_) % capacity_; }
  int Capacity() const { return capacity_; }

 private:
  std::vector<unsigned char> storage_;
  size_t recordSize_ = 0;
  int capacity_ = 0;
  int head_ = 0;
  int tail_ = 0;
  bool full_ = false;
};

}  // namespace printing
