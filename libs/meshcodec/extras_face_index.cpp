#include "libs/meshcodec/extras_face_index.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include <tbb/parallel_for.h>

namespace draco_sl {

namespace {

bool IsJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Walks a JSON text by its strings and brackets. Strings end at the first
// quote not escaped by a backslash, as in the JSON grammar; what lies between
// is not checked (the parser that later reads the text does that).
class Walker {
 public:
  Walker(std::string_view text, FaceIndexCut *cut) : s_(text.data()), n_(text.size()), cut_(cut) {}

  bool Cut(FaceIndexPlace place) {
    SkipSpace();
    if (!At('{')) return false;
    bool found = false;
    if (!Object(place == FaceIndexPlace::kInExtras ? 1 : 0, &found) || !found) return false;
    SkipSpace();
    if (i_ != n_) return false;
    // Text before the list's elements, the brackets, text after them.
    cut_->rest.clear();
    cut_->rest.reserve(n_ - (close_ - open_ - 1));
    cut_->rest.append(s_, open_ + 1);
    cut_->rest.append(s_ + close_, n_ - close_);
    return true;
  }

 private:
  void SkipSpace() {
    while (i_ < n_ && IsJsonSpace(s_[i_])) ++i_;
  }
  bool At(char c) const { return i_ < n_ && s_[i_] == c; }

  // The string opening at i_: its raw contents, and whether it has an escape.
  bool String(std::string_view *raw, bool *escaped) {
    *escaped = false;
    size_t j = i_ + 1;
    for (; j < n_ && s_[j] != '"'; ++j) {
      if (s_[j] == '\\') {
        *escaped = true;
        ++j;
      }
    }
    if (j >= n_) return false;
    *raw = std::string_view(s_ + i_ + 1, j - i_ - 1);
    i_ = j + 1;
    return true;
  }

  // Steps over the value at i_: a string, a bracketed value with everything
  // inside it, or a literal or number up to the next delimiter.
  bool SkipValue() {
    if (i_ >= n_) return false;
    std::string_view raw;
    bool escaped = false;
    if (s_[i_] == '"') return String(&raw, &escaped);
    if (s_[i_] == '{' || s_[i_] == '[') {
      size_t depth = 0;
      while (i_ < n_) {
        const char c = s_[i_];
        if (c == '"') {
          if (!String(&raw, &escaped)) return false;
          continue;
        }
        ++i_;
        if (c == '{' || c == '[') {
          ++depth;
        } else if (c == '}' || c == ']') {
          if (--depth == 0) return true;
        }
      }
      return false;
    }
    const size_t start = i_;
    while (i_ < n_ && !IsJsonSpace(s_[i_]) && s_[i_] != ',' && s_[i_] != '}' && s_[i_] != ']' &&
           s_[i_] != '"' && s_[i_] != '{' && s_[i_] != '[' && s_[i_] != ':') {
      ++i_;
    }
    return i_ > start;
  }

  // The object opening at i_. At `level` 1 its "extras" member is walked into,
  // at level 0 its "face_index" member is the list.
  bool Object(int level, bool *found) {
    ++i_;
    SkipSpace();
    if (At('}')) {
      ++i_;
      return true;
    }
    bool seen = false;
    for (;;) {
      if (!At('"')) return false;
      std::string_view key;
      bool escaped = false;
      if (!String(&key, &escaped) || escaped) return false;
      SkipSpace();
      if (!At(':')) return false;
      ++i_;
      SkipSpace();
      if (level == 1 && key == "extras") {
        if (seen || !At('{')) return false;
        seen = true;
        if (!Object(0, found)) return false;
      } else if (level == 0 && key == "face_index") {
        if (seen || !At('[')) return false;
        seen = true;
        if (!List()) return false;
        *found = true;
      } else if (!SkipValue()) {
        return false;
      }
      SkipSpace();
      if (At(',')) {
        ++i_;
        SkipSpace();
        continue;
      }
      if (!At('}')) return false;
      ++i_;
      return true;
    }
  }

  // The list opening at i_: integers without fraction, exponent or leading
  // zero, none "-0", each within int. A valid list holds no "]", so it ends
  // at the first one; the elements up to it are read in pieces split at
  // commas, in parallel, each piece by the same rules (Items).
  bool List() {
    open_ = i_++;
    const void *found = std::memchr(s_ + i_, ']', n_ - i_);
    if (found == nullptr) return false;
    const size_t close = static_cast<size_t>(static_cast<const char *>(found) - s_);
    std::vector<int> &values = cut_->values;
    values.clear();
    size_t first = i_;
    while (first < close && IsJsonSpace(s_[first])) ++first;
    bool spaced = first != i_;
    if (first < close) {
      // Piece k is [starts[k], starts[k + 1] - 1): the last one ends at the
      // bracket, the others at a comma.
      constexpr size_t kPiece = size_t(1) << 16;
      std::vector<size_t> starts{i_};
      for (size_t at = i_ + kPiece; at < close; at += kPiece) {
        const void *comma = std::memchr(s_ + std::max(at, starts.back()), ',', close - std::max(at, starts.back()));
        if (comma == nullptr) break;
        const size_t next = static_cast<size_t>(static_cast<const char *>(comma) - s_) + 1;
        if (next > starts.back()) starts.push_back(next);
        at = std::max(at, next);
      }
      starts.push_back(close + 1);
      const size_t pieces = starts.size() - 1;
      std::vector<size_t> offset(pieces + 1, 0);
      tbb::parallel_for(size_t(0), pieces, [&](size_t k) {
        offset[k + 1] = 1 + size_t(std::count(s_ + starts[k], s_ + starts[k + 1] - 1, ','));
      });
      for (size_t k = 0; k < pieces; ++k) offset[k + 1] += offset[k];
      values.resize(offset[pieces]);
      std::atomic<bool> valid{true}, any_space{false};
      tbb::parallel_for(size_t(0), pieces, [&](size_t k) {
        bool piece_spaced = false;
        if (!Items(starts[k], starts[k + 1] - 1, values.data() + offset[k], values.data() + offset[k + 1],
                   &piece_spaced)) {
          valid.store(false, std::memory_order_relaxed);
        }
        if (piece_spaced) any_space.store(true, std::memory_order_relaxed);
      });
      if (!valid.load()) return false;
      spaced = spaced || any_space.load();
    }
    i_ = close;
    close_ = i_++;
    // Numbers hold no white space: dropping all of it leaves the compact form.
    std::string &text = cut_->list_text;
    text.clear();
    if (!spaced) {
      text.assign(s_ + open_, close_ + 1 - open_);
    } else {
      text.reserve(close_ + 1 - open_);
      for (size_t k = open_; k <= close_; ++k) {
        if (!IsJsonSpace(s_[k])) text += s_[k];
      }
    }
    return true;
  }

  // The elements in [b, e), which ends at a comma or at the list's bracket:
  // each an integer as List() takes it, separated by commas, white space
  // around them; exactly the slots [out, out_end) are filled.
  bool Items(size_t b, size_t e, int *out, int *out_end, bool *spaced) const {
    size_t i = b;
    auto skip = [&] {
      const size_t from = i;
      while (i < e && IsJsonSpace(s_[i])) ++i;
      *spaced |= i != from;
    };
    skip();
    for (;;) {
      const bool negative = i < e && s_[i] == '-';
      if (negative) ++i;
      const size_t digits = i;
      uint64_t value = 0;
      while (i < e && IsDigit(s_[i])) {
        if (i - digits == 10) return false;  // beyond int in any case
        value = value * 10 + uint64_t(s_[i] - '0');
        ++i;
      }
      const size_t count = i - digits;
      if (count == 0 || (count > 1 && s_[digits] == '0')) return false;
      if (negative ? (value == 0 || value > 2147483648ull) : value > 2147483647ull) return false;
      // A fraction, an exponent or anything else glued to the digits (what
      // ends the range is a comma or the bracket).
      if (i < e && !IsJsonSpace(s_[i]) && s_[i] != ',') return false;
      if (out == out_end) return false;
      *out++ = negative ? static_cast<int>(-static_cast<int64_t>(value)) : static_cast<int>(value);
      skip();
      if (i == e) return out == out_end;
      if (s_[i] != ',') return false;
      ++i;
      skip();
    }
  }

  const char *s_;
  size_t n_;
  size_t i_ = 0;
  size_t open_ = 0, close_ = 0;  // the list's brackets
  FaceIndexCut *cut_;
};

}  // namespace

bool CutFaceIndex(std::string_view json, FaceIndexPlace place, FaceIndexCut *cut) {
  return Walker(json, cut).Cut(place);
}

}  // namespace draco_sl
