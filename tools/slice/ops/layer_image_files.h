// File-level operations on the layer images of an unpacked job.
#pragma once

#include <string>
#include <vector>

// Writes max(0, subtractor - subtractee) per pixel (8-bit grey) to the output
// path; a missing subtractee copies the subtractor. False when the subtractor
// is missing or unreadable, the sizes differ, or the output is not written.
bool subtract_image_files(const std::string& subtractorPath, const std::string& subtracteePath,
                          const std::string& outputPath);

// Entries of `directory` (not recursive) whose extension is "." + `extension`
// (case-sensitive) and whose file name contains `nameFilter` (empty: any),
// sorted by name. Throws std::filesystem::filesystem_error when the directory
// cannot be listed.
std::vector<std::string> list_files_by_extension(const std::string& directory, const std::string& nameFilter,
                                                 const std::string& extension);
