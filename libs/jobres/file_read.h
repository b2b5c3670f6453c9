#pragma once
// Whole-file reads that treat a short read as a failure.
#include <string>

// libjobres is compiled with hidden visibility: what follows is its exported API.
#pragma GCC visibility push(default)

namespace jobres {

// False when the file cannot be opened or fewer bytes arrive than its size.
bool ReadWholeFile(const std::string& path, std::string& out);

// A unique new directory below `base`, named prefix + random suffix
// (mkdtemp). Empty on failure.
std::string MakeUniqueDirectory(const std::string& base, const std::string& prefix);

}  // namespace jobres

#pragma GCC visibility pop
