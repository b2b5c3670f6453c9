/*
 * Reads a file whole and creates uniquely named directories, reporting failure by return value.
 */
#include "libs/jobres/file_read.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

namespace jobres {

bool ReadWholeFile(const std::string& path, std::string& out) {
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec) return false;
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::string buffer(static_cast<std::size_t>(size), '\0');
  in.read(buffer.data(), static_cast<std::streamsize>(size));
  // A file that shrank after it was measured fails here, before out is touched; an empty file
  // succeeds.
  if (static_cast<std::uintmax_t>(in.gcount()) != size) return false;
  out.swap(buffer);
  return true;
}

std::string MakeUniqueDirectory(const std::string& base, const std::string& prefix) {
  std::string pattern = (std::filesystem::path(base) / (prefix + "XXXXXX")).string();
  // mkdtemp replaces the six X characters in place, so it needs a writable, null-terminated copy.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (!::mkdtemp(buffer.data())) return std::string();
  return std::string(buffer.data());
}

}  // namespace jobres
