// The 4x4 single-precision matrix of the place parameters' JSON form.
#pragma once

#include <vector>

#include <nlohmann/json.hpp>

namespace params::ModelPlace {

// Four rows of four floats from the first 16 elements of a JSON array, row r
// holding elements 4r to 4r + 3. A boolean counts as 1 or 0. A non-number
// element raises the library's type error 302 ("type must be number, but is "
// and its type name); so does a missing one (a short array, or a value that is
// not an array, reads as null), never a read past the array. A number beyond
// the float range raises the library's out-of-range error 406.
std::vector<std::vector<float>> ReadMatrix4RowsFromJson(const nlohmann::json& value);

}  // namespace params::ModelPlace
