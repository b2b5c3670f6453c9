// A JSON tree that can be built and freed when memory runs out.
//
// nlohmann's destructor flattens a non-empty array or object onto a heap stack
// inside a noexcept path, and its parser destroys a half-built tree the same
// way when an allocation fails: either ends the process instead of raising
// std::bad_alloc. A JsonTree is built by its own SAX handler and emptied leaves
// first before it is freed, which never allocates, so running out of memory
// while a file's JSON is read is an ordinary std::bad_alloc.
#pragma once

#include <cstddef>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace json_tree {

using Json = nlohmann::json;

// Levels Dismantle takes apart itself. Real documents are a few levels deep;
// a hostile one may be nested a hundred thousand times, which recursion would
// overflow the stack on. Below this depth the library's own destructor frees
// what is left: a chain that deep holds one small entry per level, so its
// heap stack stays tiny.
inline constexpr int kDismantleDepth = 256;

// Empties `value` leaves first; afterwards it frees without allocating (down to
// kDismantleDepth levels).
inline void Dismantle(Json &value, int depth = 0) noexcept {
  if (depth >= kDismantleDepth) return;
  if (value.is_array()) {
    for (Json &element : value.get_ref<Json::array_t &>()) Dismantle(element, depth + 1);
    value.get_ref<Json::array_t &>().clear();
  } else if (value.is_object()) {
    for (auto &member : value.get_ref<Json::object_t &>()) Dismantle(member.second, depth + 1);
    value.get_ref<Json::object_t &>().clear();
  }
}

namespace detail {

// Builds the tree as nlohmann's DOM parser does, but stops at a failed
// allocation and leaves the part built so far for Dismantle.
class Builder {
 public:
  explicit Builder(Json &root) : root_(root) {}
  bool out_of_memory = false;

  bool null() { return Add(nullptr); }
  bool boolean(bool v) { return Add(v); }
  bool number_integer(Json::number_integer_t v) { return Add(v); }
  bool number_unsigned(Json::number_unsigned_t v) { return Add(v); }
  bool number_float(Json::number_float_t v, const Json::string_t &) { return Add(v); }
  bool string(Json::string_t &v) { return Add(std::move(v)); }
  bool binary(Json::binary_t &v) { return Add(Json::binary(std::move(v))); }
  bool start_object(std::size_t) { return Open(Json::value_t::object); }
  bool start_array(std::size_t) { return Open(Json::value_t::array); }
  bool end_object() { return Close(); }
  bool end_array() { return Close(); }
  bool key(Json::string_t &k) {
    try {
      key_ = std::move(k);
    } catch (const std::bad_alloc &) {
      out_of_memory = true;
      return false;
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &) { return false; }

 private:
  // The new value's slot: the root, the end of the open array or the member
  // of the open object named by the last key. A parent's storage does not move
  // while a child is open (siblings come after it is closed).
  template <typename V>
  Json *Place(V &&v) {
    if (open_.empty()) {
      root_ = Json(std::forward<V>(v));
      return &root_;
    }
    Json &parent = *open_.back();
    if (parent.is_array()) {
      auto &array = parent.get_ref<Json::array_t &>();
      array.emplace_back(std::forward<V>(v));
      return &array.back();
    }
    Json &slot = parent.get_ref<Json::object_t &>()[key_];
    slot = Json(std::forward<V>(v));
    return &slot;
  }
  template <typename V>
  bool Add(V &&v) {
    try {
      Place(std::forward<V>(v));
    } catch (const std::bad_alloc &) {
      out_of_memory = true;
      return false;
    }
    return true;
  }
  bool Open(Json::value_t type) {
    try {
      open_.reserve(open_.size() + 1);
      open_.push_back(Place(Json(type)));
    } catch (const std::bad_alloc &) {
      out_of_memory = true;
      return false;
    }
    return true;
  }
  bool Close() {
    if (!open_.empty()) open_.pop_back();
    return true;
  }

  Json &root_;
  std::vector<Json *> open_;
  Json::string_t key_;
};

}  // namespace detail

// A parsed JSON text, dismantled on every way out. `value` is discarded when
// the text is no valid JSON. Throws std::bad_alloc with nothing left behind.
class JsonTree {
 public:
  JsonTree() = default;
  JsonTree(const JsonTree &) = delete;
  JsonTree &operator=(const JsonTree &) = delete;
  ~JsonTree() { Dismantle(value); }

  static void Parse(std::string_view text, JsonTree *out) {
    Dismantle(out->value);
    out->value = Json();
    detail::Builder builder(out->value);
    bool parsed = false;
    try {
      parsed = Json::sax_parse(text.begin(), text.end(), &builder);
    } catch (const std::bad_alloc &) {
      builder.out_of_memory = true;
    }
    if (builder.out_of_memory) {
      Dismantle(out->value);
      out->value = Json();
      throw std::bad_alloc();
    }
    if (!parsed) {
      Dismantle(out->value);
      out->value = Json(Json::value_t::discarded);
    }
  }

  // As Parse, but text that is no valid JSON raises the library's parse_error
  // (the same exception nlohmann::json::parse gives) instead.
  static void ParseOrThrow(std::string_view text, JsonTree *out) {
    Parse(text, out);
    if (out->value.is_discarded()) {
      const Json raised = Json::parse(text);  // fails with the library's message
      (void)raised;
    }
  }

  Json value;
};

}  // namespace json_tree
