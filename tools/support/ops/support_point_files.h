#pragma once
// The small JSON files of a support run: the no-support face file of a part,
// the support point record (one printing::SupportPoint as a JSON object), 4x4
// matrices in their nested and flat JSON forms, and whole-file text writes.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/base/matrix4.h"
#include "printing/support/structure/support_elements.h"

namespace printing {

// The record of one support point: "point" (three ints), the flags,
// "custom_direction" (three doubles), "custom_line_a", "custom_line_b" and
// "type". Keys come out sorted (the JSON library's object order).
nlohmann::json SupportPointToJson(const std::shared_ptr<SupportPoint>& point);

// Reads the record back. Every key is required except "custom_direction",
// which is read when present (a rebuild keeps the direction) and (0, 0, 0)
// otherwise. Ints accept any number or a boolean (fractions truncated),
// doubles any number but no boolean, flags only booleans; otherwise the JSON
// library's type error 302 (missing key: "... but is null"), 305 for a
// "point" that is not an array.
std::shared_ptr<SupportPoint> SupportPointFromJson(const nlohmann::json& value);

}  // namespace printing

// Largest JSON side file the run reads (anchor, matrix, no-support faces).
constexpr std::uintmax_t kMaxSupportSideFileBytes = std::uintmax_t{256} << 20;

// The face indices of a part's no-support face file: {"faces": [int, ...]},
// other members ignored, in file order (numbers truncated, booleans 1 or 0).
// False, `faces` untouched, when the path names no regular file. A file that
// does not parse or is shaped otherwise throws the JSON library's errors; one
// that cannot be read throws std::runtime_error.
bool ReadNoSupportFaces(const std::string& path, std::vector<int>& faces);

// Parses the regular file at `path` as one JSON document. False when the
// file does not exist or cannot be read; parse errors throw.
bool ReadJsonFile(const std::string& path, nlohmann::json& document);

// Entry (r, c) of the matrix = value[r][c] (four arrays of four numbers).
// Type errors 305/302 for other shapes; the result is not written on failure.
core::_Matrix4<double> ReadMatrix4FromJson(const nlohmann::json& value);
// Entry (i / 4, i % 4) = value[i] for a flat array of 16 numbers.
core::_Matrix4<double> ReadMatrix4FromFlatJson(const nlohmann::json& value);
// The matrix row by row as 16 JSON floating-point numbers.
nlohmann::json MatrixToJsonArray(const core::_Matrix4<double>& matrix);
// The matrix as four arrays (rows) of four floating-point numbers.
nlohmann::json MatrixToJsonRows(const core::_Matrix4<double>& matrix);

// Writes `text` to `path` whole or not at all (temporary file, then rename).
// False when the folder is missing or the file cannot be written.
bool WriteTextFileAtomically(const std::string& path, const std::string& text);
