#include "libs/jobres/jobres_settings.h"

#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>

namespace jobres {
namespace {

struct Settings {
  std::mutex mutex;
  std::optional<std::string> passphrase;
  std::optional<int> addend;
  std::uint64_t byteLimit = 0;   // 0: environment or default
  std::uint64_t entryLimit = 0;
  std::string cipherName;
  std::string workFolder;
  std::map<std::string, std::shared_ptr<const ContentCipher>> ciphers;
};

Settings& Instance() {
  static Settings settings;
  return settings;
}

std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

// A positive decimal number from the environment, else `fallback`.
std::uint64_t EnvironmentLimit(const char* name, std::uint64_t fallback) {
  const std::string text = Environment(name);
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return fallback;
  errno = 0;
  const unsigned long long value = std::strtoull(text.c_str(), nullptr, 10);
  return errno == 0 && value > 0 ? value : fallback;
}

// A limit set through the API (non-zero) wins over the environment.
std::uint64_t Limit(std::uint64_t Settings::*field, const char* variable, std::uint64_t fallback) {
  Settings& s = Instance();
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.*field) return s.*field;
  }
  return EnvironmentLimit(variable, fallback);
}

void SetLimit(std::uint64_t Settings::*field, std::uint64_t value) {
  Settings& s = Instance();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.*field = value;
}

}  // namespace

std::uint64_t ExtractionByteLimit() {
  return Limit(&Settings::byteLimit, "RESIN_ARCHIVE_MAX_BYTES", kDefaultExtractionByteLimit);
}
void SetExtractionByteLimit(std::uint64_t bytes) { SetLimit(&Settings::byteLimit, bytes); }

std::uint64_t ExtractionEntryLimit() {
  return Limit(&Settings::entryLimit, "RESIN_ARCHIVE_MAX_ENTRIES", kDefaultExtractionEntryLimit);
}
void SetExtractionEntryLimit(std::uint64_t entries) { SetLimit(&Settings::entryLimit, entries); }

std::string ArchivePassphrase() {
  Settings& s = Instance();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (s.passphrase) return *s.passphrase;
  return Environment("RESIN_ARCHIVE_PASSPHRASE");
}

void SetArchivePassphrase(const std::string& passphrase) {
  Settings& s = Instance();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.passphrase = passphrase;
}

void ClearArchivePassphrase() {
  Settings& s = Instance();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.passphrase.reset();
}

std::string WorkFolder() {
  Settings& s = Instance();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.workFolder;
}

void SetWorkFolder(const std::string& folder) {
  Settings& s = Instance();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.workFolder = folder;
}

int OldFormatAddend() {
  Settings& s = Instance();
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.addend) return *s.addend;
  }
  const std::string text = Environment("RESIN_TECHBAG_OLD_ADDEND");
  if (text.empty()) return 0;
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 10);
  if (end == text.c_str() || *end != '\0') return 0;
  return static_cast<int>(value & 0xFF);
}

void SetOldFormatAddend(int addend) {
  Settings& s = Instance();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.addend = addend & 0xFF;
}

void RegisterContentCipher(const std::string& name, std::shared_ptr<const ContentCipher> cipher) {
  Settings& s = Instance();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (cipher)
    s.ciphers[name] = std::move(cipher);
  else
    s.ciphers.erase(name);
}

void SelectContentCipher(const std::string& name) {
  Settings& s = Instance();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.cipherName = name;
}

std::shared_ptr<const ContentCipher> SelectedContentCipher() {
  Settings& s = Instance();
  std::lock_guard<std::mutex> lock(s.mutex);
  const std::string name = s.cipherName.empty() ? Environment("RESIN_TECHBAG_CIPHER") : s.cipherName;
  if (name.empty()) return nullptr;
  auto it = s.ciphers.find(name);
  return it == s.ciphers.end() ? nullptr : it->second;
}

}  // namespace jobres
