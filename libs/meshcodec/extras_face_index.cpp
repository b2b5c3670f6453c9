#include "libs/meshcodec/extras_face_index.h"

#include <cstddef>
#include <cstdint>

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
  // zero, none "-0", each within int.
  bool List() {
    open_ = i_++;
    std::vector<int> &values = cut_->values;
    values.clear();
    bool spaced = false;
    const size_t first = i_;
    SkipSpace();
    spaced = i_ != first;
    if (!At(']')) {
      for (;;) {
        const bool negative = At('-');
        if (negative) ++i_;
        const size_t digits = i_;
        uint64_t value = 0;
        while (i_ < n_ && IsDigit(s_[i_])) {
          if (i_ - digits == 10) return false;  // beyond int in any case
          value = value * 10 + uint64_t(s_[i_] - '0');
          ++i_;
        }
        const size_t count = i_ - digits;
        if (count == 0 || (count > 1 && s_[digits] == '0')) return false;
        if (negative ? (value == 0 || value > 2147483648ull) : value > 2147483647ull) return false;
        // A fraction, an exponent or anything else glued to the digits.
        if (i_ < n_ && !IsJsonSpace(s_[i_]) && s_[i_] != ',' && s_[i_] != ']') return false;
        values.push_back(negative ? static_cast<int>(-static_cast<int64_t>(value)) : static_cast<int>(value));
        const size_t after = i_;
        SkipSpace();
        spaced |= i_ != after;
        if (At(',')) {
          ++i_;
          const size_t comma = i_;
          SkipSpace();
          spaced |= i_ != comma;
          continue;
        }
        if (At(']')) break;
        return false;
      }
    }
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
