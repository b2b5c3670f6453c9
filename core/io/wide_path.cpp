/*
 * Bridges wide-character paths and the UTF-8 byte paths that POSIX calls take. The string
 * conversions rest on one strict decoder and one strict encoder, and turn any failure into an
 * empty string. The openers and MakeDirWide therefore treat an empty result as an error and never
 * pass it to the system. Opening for reading also demands a regular file.
 */
#include "core/io/wide_path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <vector>

#include "framework/file_utils.h"

namespace {

// Decodes UTF-8; false on malformed input (overlong forms, surrogates and
// values above U+10FFFF included).
bool DecodeUtf8(const char* text, size_t length, std::wstring& out) {
  out.clear();
  out.reserve(length);
  const auto* s = reinterpret_cast<const unsigned char*>(text);
  size_t i = 0;
  while (i < length) {
    const unsigned char c = s[i];
    if (c < 0x80) {
      out.push_back(static_cast<wchar_t>(c));
      ++i;
      continue;
    }
    int extra;
    uint32_t cp;
    // The smallest code point that needs this many bytes; anything lower is an overlong form. C0
    // 80 decodes to 0, below 0x80, and is refused.
    uint32_t minimum;
    if ((c & 0xE0) == 0xC0) {
      extra = 1, cp = c & 0x1F, minimum = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2, cp = c & 0x0F, minimum = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3, cp = c & 0x07, minimum = 0x10000;
    } else {
      // A continuation byte in lead position, or a lead byte of F8 and above.
      return false;
    }
    // The lead byte is among the length - i bytes left, so that count must exceed extra. E2 82 at
    // the end leaves 2 with extra 2 and fails.
    if (length - i <= static_cast<size_t>(extra)) return false;
    for (int k = 1; k <= extra; ++k) {
      const unsigned char d = s[i + k];
      if ((d & 0xC0) != 0x80) return false;
      // Each continuation byte adds six bits: E2 82 AC gives 0x2, then 0x82, then 0x20AC.
      cp = (cp << 6) | (d & 0x3F);
    }
    if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    out.push_back(static_cast<wchar_t>(cp));
    i += extra + 1;
  }
  return true;
}

// Takes each wchar_t as one whole code point, so surrogates are refused rather than paired. On
// false, out holds the part encoded so far, and the caller clears it.
bool EncodeUtf8(const std::wstring& wide, std::string& out) {
  out.clear();
  out.reserve(wide.size());
  for (wchar_t w : wide) {
    const auto cp = static_cast<uint32_t>(w);
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      if (cp >= 0xD800 && cp <= 0xDFFF) return false;
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp <= 0x10FFFF) {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

// Malformed input gives an empty string, which a caller cannot tell from empty input.
std::wstring Utf8ToWideString(const std::string& utf8) {
  std::wstring wide;
  if (!DecodeUtf8(utf8.data(), utf8.size(), wide)) wide.clear();
  return wide;
}

std::wstring Utf8ToWidePath(const char* utf8) {
  if (utf8 == nullptr) return std::wstring();
  std::wstring wide;
  if (!DecodeUtf8(utf8, std::strlen(utf8), wide)) wide.clear();
  return wide;
}

std::string WideStringToUtf8(const std::wstring& wide) {
  std::string utf8;
  if (!EncodeUtf8(wide, utf8)) utf8.clear();
  return utf8;
}

std::string WidePathToUtf8(const std::wstring& wide) { return WideStringToUtf8(wide); }

// Both slash kinds separate. The dot is sought only after the last one, so dots in directory names
// do not count: "a.b/part.v2.stl" gives "part.v2", and ".stl" gives an empty name.
std::wstring WidePathStem(const std::wstring& path) {
  const size_t slash = path.find_last_of(L"/\\");
  std::wstring name = slash == std::wstring::npos ? path : path.substr(slash + 1);
  const size_t dot = name.find_last_of(L'.');
  if (dot != std::wstring::npos) name.resize(dot);
  return name;
}

void OpenOutputStreamWide(std::ofstream& stream, const std::wstring& path,
                          std::ios_base::openmode mode) {
  const std::string utf8 = WidePathToUtf8(path);
  if (utf8.empty()) {
    // The failure is left in the stream state, so callers test the stream just as after a failed
    // open.
    stream.setstate(std::ios_base::failbit);
    return;
  }
  stream.open(utf8, mode | std::ios_base::out);
}

void OpenInputStreamWide(std::ifstream& stream, const std::wstring& path,
                         std::ios_base::openmode mode) {
  const std::string utf8 = WidePathToUtf8(path);
  if (utf8.empty()) {
    stream.setstate(std::ios_base::failbit);
    return;
  }
  // Readers take regular files only: a FIFO without a writer would block the
  // open for ever and a device may never end.
  if (!IsRegularFile(utf8)) {
    stream.setstate(std::ios_base::failbit);
    return;
  }
  stream.open(utf8, mode | std::ios_base::in);
}

// The regular-file rule covers every mode that starts with r, "r+" included; other modes skip it
// because they may create the file.
FILE* FOpenWide(const wchar_t* path, const wchar_t* mode) {
  if (path == nullptr || mode == nullptr) return nullptr;
  const std::string p = WidePathToUtf8(path);
  const std::string m = WidePathToUtf8(mode);
  if (p.empty() || m.empty()) return nullptr;
  // As OpenInputStreamWide: a file opened for reading must be a regular file.
  if (m[0] == 'r' && !IsRegularFile(p)) return nullptr;
  return std::fopen(p.c_str(), m.c_str());
}

// Returns 0 on success; on failure the caller's pointer keeps its old value.
int FOpenWideChecked(FILE** out, const wchar_t* path, const wchar_t* mode) {
  if (out == nullptr) return core::kError;
  FILE* file = FOpenWide(path, mode);
  if (file == nullptr) return core::kError;
  *out = file;
  return 0;
}

// Returns mkdir's own result once the path converts, so a directory that already exists gives -1.
int MakeDirWide(const wchar_t* path) {
  if (path == nullptr) return core::kError;
  const std::string p = WidePathToUtf8(path);
  if (p.empty()) return core::kError;
  return ::mkdir(p.c_str(), 0777);
}

// room counts wide characters including the terminator; a longer path is cut to room - 1
// characters.
wchar_t* GetCurrentDirWide(wchar_t* buffer, int room) {
  if (buffer == nullptr || room < 1) return nullptr;
  std::vector<char> cwd(4096);
  while (::getcwd(cwd.data(), cwd.size()) == nullptr) {
    // Only ERANGE means the buffer was too small; it then doubles, 4096 to 8192, and the call is
    // repeated.
    if (errno != ERANGE) return nullptr;
    cwd.resize(cwd.size() * 2);
  }
  const std::wstring wide = Utf8ToWidePath(cwd.data());
  const size_t n = std::min(wide.size(), static_cast<size_t>(room - 1));
  std::wmemcpy(buffer, wide.data(), n);
  buffer[n] = L'\0';
  return buffer;
}

// Copies all or nothing. A count of 0 skips memcpy, so null pointers are allowed then.
int MemCopyChecked(void* destination, size_t destinationSize, const void* source, size_t count) {
  if (count > destinationSize) return core::kError;
  if (count > 0) std::memcpy(destination, source, count);
  return 0;
}
