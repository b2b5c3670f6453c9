#include "core/base/logger.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <cwchar>

namespace core {

namespace {

constexpr std::size_t kTimeBufferSize = 255;
constexpr std::size_t kFormatBufferSize = 512;
constexpr std::size_t kConvertBufferSize = 1024;

// Decodes one UTF-8 sequence at s (n bytes available); 0 when invalid.
std::size_t DecodeUtf8(const unsigned char* s, std::size_t n, char32_t& out) {
  if (n == 0) return 0;
  unsigned char c = s[0];
  std::size_t len;
  char32_t cp;
  if (c < 0x80) {
    out = c;
    return 1;
  } else if ((c & 0xE0) == 0xC0) {
    len = 2;
    cp = c & 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    len = 3;
    cp = c & 0x0F;
  } else if ((c & 0xF8) == 0xF0) {
    len = 4;
    cp = c & 0x07;
  } else {
    return 0;
  }
  if (n < len) return 0;
  for (std::size_t i = 1; i < len; ++i) {
    if ((s[i] & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (s[i] & 0x3F);
  }
  static const char32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  out = cp;
  return len;
}

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Wide text to the multibyte form of the current locale; where the locale
// cannot represent a character, its UTF-8 form is used. Empty on overflow of
// the 1024-byte buffer the file system path must fit into.
bool NarrowPath(const std::wstring& path, std::string& out) {
  out.clear();
  std::mbstate_t state{};
  char buf[MB_LEN_MAX];
  for (wchar_t wc : path) {
    std::size_t n = std::wcrtomb(buf, wc, &state);
    if (n == static_cast<std::size_t>(-1)) {
      state = std::mbstate_t{};
      AppendUtf8(out, static_cast<char32_t>(wc));
    } else {
      out.append(buf, n);
    }
    if (out.size() >= kConvertBufferSize) return false;
  }
  return true;
}

}  // namespace

Logger::~Logger() { Close(true); }

std::wstring Logger::Widen(const std::string& text) {
  std::wstring out;
  out.reserve(std::min(text.size(), kConvertBufferSize - 1));
  std::mbstate_t state{};
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0 && out.size() < kConvertBufferSize - 1) {
    wchar_t wc;
    std::size_t n = std::mbrtowc(&wc, p, left, &state);
    if (n == 0) {  // an embedded NUL ends the text, as it would a C string
      break;
    } else if (n == static_cast<std::size_t>(-1) || n == static_cast<std::size_t>(-2)) {
      // Not decodable under the current locale (e.g. UTF-8 in the "C" locale):
      // read it as UTF-8, or replace the byte.
      state = std::mbstate_t{};
      char32_t cp;
      std::size_t len = DecodeUtf8(reinterpret_cast<const unsigned char*>(p), left, cp);
      if (len == 0) {
        cp = 0xFFFD;
        len = 1;
      }
      out += static_cast<wchar_t>(cp);
      p += len;
      left -= len;
    } else {
      out += wc;
      p += n;
      left -= n;
    }
  }
  return out;
}

void Logger::FormatTime(char* buffer, int size) {
  if (buffer == nullptr || size <= 0) return;
  std::time_t now = std::time(nullptr);
  char text[64];
  if (ctime_r(&now, text) == nullptr) text[0] = '\0';
  std::snprintf(buffer, static_cast<std::size_t>(size), "%s", text);
}

bool Logger::OpenStream(log_sink::LogFile& file, const std::wstring& path, std::ios_base::openmode mode) {
  std::string narrow;
  if (!NarrowPath(path, narrow)) return false;
  // Only the low 8 bits carry the standard open-mode flags; the output flag is
  // always added. As for a file stream, "app" appends, "in" without "trunc" or
  // "app" keeps the file and does not create it, and anything else creates or
  // empties it; "trunc" with "app" is no valid mode.
  const unsigned flags = static_cast<unsigned>(mode) & 0xFFu;
  const auto has = [flags](std::ios_base::openmode bit) { return (flags & static_cast<unsigned>(bit)) != 0; };
  if (has(std::ios_base::trunc) && has(std::ios_base::app)) return false;
  log_sink::Options options;
  options.append = has(std::ios_base::app);
  options.create = !has(std::ios_base::in) || has(std::ios_base::trunc) || options.append;
  options.truncate = !options.append && (!has(std::ios_base::in) || has(std::ios_base::trunc));
  options.startAtEnd = has(std::ios_base::ate);
  return file.Open(narrow, options) == log_sink::Failure::kNone;
}

bool Logger::Open(const std::wstring& path, std::ios_base::openmode mode, bool force) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!force && path == path_ && !path_.empty() && file_.IsOpen()) return true;
  file_.Close();
  path_.clear();
  if (!OpenStream(file_, path, mode)) return false;
  path_ = path;
  return true;
}

bool Logger::OpenFile(const std::wstring& path, std::ios_base::openmode mode, bool force) {
  return Singleton<Logger>::Instance().Open(path, mode, force);
}

bool Logger::IsOpen() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return file_.IsOpen();
}

void Logger::Close(bool lock) {
  if (lock) {
    std::lock_guard<std::mutex> guard(mutex_);
    file_.Close();
    path_.clear();
  } else {
    file_.Close();
    path_.clear();
  }
}

void Logger::WriteLine(const std::string* tag, const std::wstring& message) {
  // Caller holds the mutex and has checked that a file is open.
  char timeText[kTimeBufferSize];
  FormatTime(timeText, static_cast<int>(sizeof(timeText)));
  if (char* nl = std::strchr(timeText, '\n')) *nl = '\0';
  std::string line;
  line.reserve(64 + message.size());
  for (wchar_t c : Widen(timeText)) AppendUtf8(line, static_cast<char32_t>(c));
  line += ": ";
  if (tag) {
    for (wchar_t c : Widen(*tag)) AppendUtf8(line, static_cast<char32_t>(c));
    line += ' ';
  }
  for (wchar_t c : message) AppendUtf8(line, static_cast<char32_t>(c));
  line += '\n';
  file_.WriteLine(line);
}

void Logger::Log(const std::string& tag, const std::string& message) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!file_.IsOpen()) return;
  WriteLine(&tag, Widen(message));
}

void Logger::Log(const std::string& tag, const std::wstring& message) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!file_.IsOpen()) return;
  WriteLine(&tag, message);
}

void Logger::Log(const std::string& message) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!file_.IsOpen()) return;
  WriteLine(nullptr, Widen(message));
}

void Logger::Log(const std::wstring& message) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!file_.IsOpen()) return;
  WriteLine(nullptr, message);
}

void Logger::VLogf(const char* format, va_list args) {
  char buffer[kFormatBufferSize];
  std::vsnprintf(buffer, sizeof(buffer), format, args);
  buffer[kFormatBufferSize - 1] = '\0';
  Log(std::string(buffer));
}

void Logger::Logf(const char* format, ...) {
  {
    // Formatting is skipped entirely while no file is open.
    std::lock_guard<std::mutex> lock(mutex_);
    if (!file_.IsOpen()) return;
  }
  va_list args;
  va_start(args, format);
  VLogf(format, args);
  va_end(args);
}

void Logger::Write(const std::string& message) { Singleton<Logger>::Instance().Log(message); }

}  // namespace core
