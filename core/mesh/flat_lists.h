// core::FlatLists: many short integer lists in two arrays (list i holds
// values[offsets[i] .. offsets[i + 1])), so a mesh's adjacency costs two heap
// blocks instead of one per face, vertex or edge.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace core {

class FlatLists {
 public:
  // A read-only window on one list; valid until the lists change.
  class View {
   public:
    View() = default;
    View(const int32_t* first, const int32_t* last) : first_(first), last_(last) {}
    std::size_t size() const { return static_cast<std::size_t>(last_ - first_); }
    bool empty() const { return first_ == last_; }
    const int32_t& operator[](std::size_t i) const { return first_[i]; }
    const int32_t* begin() const { return first_; }
    const int32_t* end() const { return last_; }
    const int32_t& front() const { return *first_; }
    const int32_t& back() const { return last_[-1]; }

   private:
    const int32_t* first_ = nullptr;
    const int32_t* last_ = nullptr;
  };

  FlatLists() = default;
  // offsets: one more entry than lists, starting at 0, non-decreasing, ending
  // at values.size().
  FlatLists(std::vector<uint32_t> offsets, std::vector<int32_t> values)
      : offsets_(std::move(offsets)), values_(std::move(values)) {
    assert(offsets_.empty() ? values_.empty() : offsets_.back() == values_.size());
  }

  std::size_t size() const { return offsets_.empty() ? 0 : offsets_.size() - 1; }
  bool empty() const { return size() == 0; }
  View operator[](std::size_t i) const {
    const int32_t* base = values_.data();
    return View(base + offsets_[i], base + offsets_[i + 1]);
  }

  // Grows to at least n lists; the new ones are empty.
  void Grow(std::size_t n) {
    if (offsets_.empty()) offsets_.push_back(0);
    while (size() < n) offsets_.push_back(offsets_.back());
  }
  // Appends a value to list i (which must exist). Cheap for the last list;
  // any other list shifts the values behind it, so bulk builders assemble
  // offsets and values themselves.
  void Append(std::size_t i, int32_t value) {
    values_.insert(values_.begin() + static_cast<std::ptrdiff_t>(offsets_[i + 1]), value);
    for (std::size_t k = i + 1; k < offsets_.size(); ++k) ++offsets_[k];
  }
  // Empties the lists, keeping capacity.
  void clear() {
    offsets_.clear();
    values_.clear();
  }
  // Empties the lists and returns their storage.
  void Release() {
    std::vector<uint32_t>().swap(offsets_);
    std::vector<int32_t>().swap(values_);
  }

  bool operator==(const FlatLists& o) const {
    return size() == o.size() && (empty() || (offsets_ == o.offsets_ && values_ == o.values_));
  }
  bool operator!=(const FlatLists& o) const { return !(*this == o); }

 private:
  std::vector<uint32_t> offsets_;
  std::vector<int32_t> values_;
};

}  // namespace core
