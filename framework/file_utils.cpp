#include "framework/file_utils.h"

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "framework/tool_logger.h"

namespace fs = std::filesystem;

namespace {

bool PathExists(const std::string& path) {
  std::error_code ec;
  return fs::exists(fs::status(path, ec));
}

void SetConversionLocale() {
  // Fall back to the C library's UTF-8 locale where en_US.UTF-8 is not
  // installed, so that UTF-8 paths still convert.
  if (!std::setlocale(LC_ALL, "en_US.UTF-8")) std::setlocale(LC_ALL, "C.UTF-8");
}

// Round trip through wide text, as the checks below compare the path in the
// form that the rest of the tool opens it.
std::string ConvertedPath(const std::string& path) { return WideToUtf8(Utf8ToWide(path)); }

}  // namespace

bool FileExists(const std::string& path) { return PathExists(path); }

bool FileExistsLogged(const std::string& path) {
  if (PathExists(path)) return true;
  vx_logger::Logf(spdlog::level::err, "File {} does not exist", path);
  return false;
}

bool DirectoryExists(const std::string& path) {
  if (PathExists(path)) return true;
  const std::string::size_type slash = path.find_last_of('/');
  const std::string parent = slash == std::string::npos ? std::string() : path.substr(0, slash);
  // "/x" has the root as its parent.
  if (PathExists(parent.empty() && slash == 0 ? std::string("/") : parent)) return true;
  vx_logger::Logf(spdlog::level::err, "Directory {} does not exist", path);
  return false;
}

bool RemoveFile(const std::string& path) {
  if (!FileExistsLogged(path)) {
    vx_logger::Logf(spdlog::level::info, "File {} does not exist", path);
    return false;
  }
  vx_logger::Logf(spdlog::level::info, "Removing file {}", path);
  return fs::remove(path);
}

bool get_locale_file(const std::string& path, std::string& converted) {
  std::string candidate = ConvertedPath(path);
  if (!FileExists(candidate)) return false;
  converted = std::move(candidate);
  return true;
}

bool GetLocaleDir(const std::string& path, std::string& converted) {
  std::string candidate = ConvertedPath(path);
  if (!DirectoryExists(candidate)) return false;
  converted = std::move(candidate);
  return true;
}

std::wstring Utf8ToWide(const std::string& text) {
  SetConversionLocale();
  const std::size_t count = std::mbstowcs(nullptr, text.c_str(), 0);
  if (count == static_cast<std::size_t>(-1)) return {};
  std::vector<wchar_t> buffer(count + 1, L'\0');
  if (std::mbstowcs(buffer.data(), text.c_str(), count + 1) == static_cast<std::size_t>(-1)) return {};
  return std::wstring(buffer.data());
}

std::string WideToUtf8(const std::wstring& text) {
  SetConversionLocale();
  const std::size_t length = std::wcstombs(nullptr, text.c_str(), 0);
  if (length == static_cast<std::size_t>(-1)) return {};
  std::vector<char> buffer(length + 1, '\0');
  if (std::wcstombs(buffer.data(), text.c_str(), length + 1) == static_cast<std::size_t>(-1)) return {};
  return std::string(buffer.data());
}

std::string FileNameOf(const std::string& path) {
  const std::string::size_type slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool FileReadable(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return file.is_open();
}
