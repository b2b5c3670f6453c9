// Delay line of the most recent layer images of one kind: `capacity` slots
// of one record each. Push writes at the tail, which walks to the last slot
// and then stays there (full) until Advance moves head and tail on together;
// Read(k) copies slot head + k. A writer that pushes one record per layer and
// advances before every push once `capacity` records are in finds the oldest
// of the last `capacity` records at the head.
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
  void Push(const unsigned char* record);
  void Advance();
  void Read(unsigned char* destination, int k) const;
  void ReadSlot(unsigned char* destination, int slot) const;
  void ReadTail(unsigned char* destination) const { ReadSlot(destination, tail_); }
  // Slot head + k in place (what Read(k) copies).
  const unsigned char* Record(int k) const;
  const unsigned char* ByteAt(size_t i) const { return storage_.data() + i; }
  int Head() const { return head_; }
  int Tail() const { return tail_; }
  bool Full() const { return full_; }

 private:
  std::vector<unsigned char> storage_;
  size_t recordSize_ = 0;
  int capacity_ = 0;
  int head_ = 0;
  int tail_ = 0;
  bool full_ = false;
};

}  // namespace printing
