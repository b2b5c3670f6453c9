#pragma once

// Access to private members of Draco's classes, which offer no raw access to
// the arrays the codec library's replacements work on. Access checks do not
// apply to the names in an explicit instantiation, so instantiating
// PrivateMember with a member pointer hands that pointer to the friend
// MemberOf(Tag) found through the tag:
//
//   DRACO_SL_PRIVATE_MEMBER(OppositeTag, CornerToCornerMap, draco::CornerTable, opposite_corners_);
//   ... table.*MemberOf(OppositeTag{}) ...
//
// Use it inside the file's unnamed namespace, where the template is too (an
// explicit instantiation must stand in the template's namespace): each tag
// and its member pointer then stay private to the file. Raw views an index
// vector got that way as the plain integers it holds.

namespace {

template <typename Tag, typename Tag::Type Member>
struct PrivateMember {
  friend typename Tag::Type MemberOf(Tag) { return Member; }
};

// The elements of an index vector as plain integers (null when empty).
template <typename T, typename V>
T *Raw(V &v) {
  return v.size() == 0 ? nullptr : const_cast<T *>(reinterpret_cast<const T *>(v.data()));
}

}  // namespace

#define DRACO_SL_PRIVATE_MEMBER(TagName, MemberType, Class, member) \
  struct TagName {                                                  \
    using Type = MemberType Class::*;                               \
    friend Type MemberOf(TagName);                                  \
  };                                                                \
  template struct PrivateMember<TagName, &Class::member>
