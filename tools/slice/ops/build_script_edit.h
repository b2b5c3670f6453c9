// Line-based editing of the job's build script ("buildscript.ini"): plain text,
// one layer per line, comma-separated fields (field 2: the layer's P1 image
// stem). Edits are written to "<path>.new" and renamed over the file.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

using QIndexTable = std::unordered_map<std::string, double>;

// Appends `count` single-space fields to every line (split at any character of
// `separators`, joined with `joiner`). False for an empty path, joiner or
// separators, a negative count, or a file that cannot be opened ("Read
// failed." on standard output; the file is unchanged).
bool append_blank_fields_to_each_line(const std::string& path, const std::string& joiner,
                                      const std::string& separators, int32_t count);

// Writes into field 11 of every line a blank and the value of the line's key
// (field 2 without white space) in `values`, fixed with six decimals (0 when
// absent). A line without a field 11 is written back unchanged. False when a
// file cannot be opened.
bool write_values_by_line_key(const std::string& path, const QIndexTable& values, const std::string& joiner);

// Field `index` of the line with all white space removed; empty for an empty
// line or separators, a negative index or a missing field.
std::string get_line_field(const std::string& line, const std::string& separators, int32_t index);
// The line with field `index` replaced by " " + the value (fixed, six decimals),
// joined with `joiner`; empty for an empty line or joiner, a negative index or a
// missing field.
std::string set_line_field(const std::string& line, const std::string& joiner, int32_t index, double value);
// Removes every character that isspace() classifies as white space.
void remove_whitespace(std::string& text);
