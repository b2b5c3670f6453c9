// Algorithm errors and their printable form.
//
// An algorithm reports failure by returning a `vtx::VtxErrorPtr`; an empty
// pointer means success. Only the code of an error reaches the host: the
// printed message is always the description of that code, and the printed code
// is the eight-digit front-end code from `FrontEndCodeMap` (500 when the code
// has no front-end code).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>

namespace vtx {

struct VtxError {
  // An empty message takes the description of `code`; a code without a
  // description throws std::out_of_range ("map::at:  key not found").
  VtxError(std::int32_t code, std::string message = {});

  std::int32_t code;
  std::string message;
};

using VtxErrorPtr = std::shared_ptr<VtxError>;

// Code -> description, built once on first use; never changes afterwards.
const std::map<std::int32_t, std::string>& error_descriptions();

// The description of `code`; throws std::out_of_range("map::at:  key not found")
// when the table has none.
const std::string& DescriptionOf(std::int32_t code);

struct EncapsulatedError {
  std::int32_t code = 0;          // algorithm code
  std::int32_t frontEndCode = 0;  // printed code
  std::string message;            // description of `code`
};

// Maps an algorithm code to its printed form and logs the three steps at info
// to the tool log. Throws std::out_of_range for a code without a description
// (after the first two log lines).
EncapsulatedError EncapsulateError(std::int32_t code);

}  // namespace vtx

// The front-end code pairs in their stored order (algorithm code first); a code
// that occurs twice keeps its first pair.
inline constexpr std::size_t kFrontEndCodePairCount = 78;
extern const std::pair<std::int32_t, std::int32_t> kFrontEndCodePairs[kFrontEndCodePairCount];

// Printed code for a code without a front-end code.
inline constexpr std::int32_t kUnmappedFrontEndCode = 500;

// Algorithm code -> front-end code, built from kFrontEndCodePairs (76 entries)
// and a front-end code for every other described code.
const std::map<std::int32_t, std::int32_t>& FrontEndCodeMap();
