#include "framework/file_utils.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <filesystem>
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

// Opens `path` for reading when it is a regular file; -1 otherwise. The type is
// checked before opening (opening some devices has effects) and again on the
// descriptor; O_NONBLOCK keeps a FIFO that appears in between from blocking.
int OpenRegularFile(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return -1;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return -1;
  }
  return fd;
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

bool IsRegularFile(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

RegularFileRead ReadRegularFile(const std::string& path, std::uintmax_t max_bytes, std::string& out) {
  const int fd = OpenRegularFile(path);
  if (fd < 0) return IsRegularFile(path) ? RegularFileRead::kReadFailed : RegularFileRead::kNotRegular;
  struct stat info {};
  RegularFileRead result = RegularFileRead::kOk;
  std::string text;
  if (::fstat(fd, &info) != 0) {
    result = RegularFileRead::kReadFailed;
  } else if (static_cast<std::uintmax_t>(info.st_size) > max_bytes) {
    result = RegularFileRead::kTooLarge;
  } else {
    text.reserve(static_cast<std::size_t>(info.st_size));
    char buffer[65536];
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n == 0) break;
      if (n < 0) {
        if (errno == EINTR) continue;
        result = RegularFileRead::kReadFailed;
        break;
      }
      // The file may grow while it is read: the cap holds for what is read.
      if (text.size() + static_cast<std::size_t>(n) > max_bytes) {
        result = RegularFileRead::kTooLarge;
        break;
      }
      text.append(buffer, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  if (result == RegularFileRead::kOk) out.swap(text);
  return result;
}

bool get_locale_file(const std::string& path, std::string& converted) {
  std::string candidate = ConvertedPath(path);
  // A folder passes (its user fails with its own code when it reads it); a
  // FIFO, device or socket never does, as reading one may block or never end.
  struct stat info {};
  if (::stat(candidate.c_str(), &info) != 0 || !(S_ISREG(info.st_mode) || S_ISDIR(info.st_mode))) return false;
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
  const int fd = OpenRegularFile(path);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

bool WritableOutputFolder(const std::string& folder) {
  if (folder.empty()) return false;
  const std::filesystem::path path(folder);
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) return access(path.c_str(), W_OK | X_OK) == 0;
  if (std::filesystem::exists(path, ec)) return false;
  const std::filesystem::path parent = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  return std::filesystem::is_directory(parent, ec) && access(parent.c_str(), W_OK | X_OK) == 0;
}
