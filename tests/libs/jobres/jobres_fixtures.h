#pragma once
// Fixtures of the jobres tests: temporary folders, archives written with
// libarchive, captured console streams, stored strategy texts and a test-only
// content cipher.
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "libs/jobres/console.h"
#include "libs/jobres/jobres_settings.h"
#include "libs/jobres/res_common.h"
#include "libs/jobres/techbag_decrypt.h"

namespace jobres_test {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "jobres-test-XXXXXX").string();
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!::mkdtemp(buffer.data())) throw std::runtime_error("mkdtemp");
    path_ = fs::canonical(buffer.data());
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  std::string str() const { return path_.string(); }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

 private:
  fs::path path_;
};

inline void WriteFile(const std::string& path, const std::string& content) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream out(path, std::ios::binary);
  out << content;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct Entry {
  std::string name;
  std::string content;
  std::string symlink;  // non-empty: a symbolic link to this target
  std::string hardlink = {};  // non-empty: a hard link to this earlier entry
};

// Writes a zip (optionally with traditional encryption) or a gzip tar.
inline void WriteArchive(const std::string& path, const std::vector<Entry>& entries,
                         bool zip = true, const std::string& passphrase = "") {
  archive* a = archive_write_new();
  if (zip) {
    archive_write_set_format_zip(a);
    if (!passphrase.empty()) {
      archive_write_set_options(a, "zip:encryption=zipcrypt");
      archive_write_set_passphrase(a, passphrase.c_str());
    }
  } else {
    archive_write_set_format_pax_restricted(a);
    archive_write_add_filter_gzip(a);
  }
  if (archive_write_open_filename(a, path.c_str()) != ARCHIVE_OK)
    throw std::runtime_error(archive_error_string(a));
  for (const Entry& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.name.c_str());
    if (!e.hardlink.empty()) {
      archive_entry_set_filetype(entry, AE_IFREG);
      archive_entry_set_perm(entry, 0644);
      archive_entry_set_hardlink(entry, e.hardlink.c_str());
      archive_entry_set_size(entry, 0);
    } else if (!e.symlink.empty()) {
      archive_entry_set_filetype(entry, AE_IFLNK);
      archive_entry_set_symlink(entry, e.symlink.c_str());
      archive_entry_set_perm(entry, 0777);
      archive_entry_set_size(entry, 0);
    } else {
      archive_entry_set_filetype(entry, AE_IFREG);
      archive_entry_set_perm(entry, 0644);
      archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
    }
    archive_write_header(a, entry);
    if (e.symlink.empty() && e.hardlink.empty()) archive_write_data(a, e.content.data(), e.content.size());
    archive_entry_free(entry);
  }
  archive_write_close(a);
  archive_write_free(a);
}

// Captures the library's console streams for the fixture's lifetime.
class ConsoleCapture {
 public:
  ConsoleCapture() { jobres::SetConsoleStreams(&out_, &err_); }
  ~ConsoleCapture() { jobres::SetConsoleStreams(nullptr, nullptr); }
  std::string out() const { return out_.str(); }
  std::string err() const { return err_.str(); }
  void clear() {
    out_.str("");
    err_.str("");
  }

 private:
  std::ostringstream out_, err_;
};

// A strategy text stored in the old format (the scrambling is its own inverse).
inline std::string StoredOld(const std::string& plain) {
  std::string stored;
  vantorix::decryptContentOldVersion(plain, stored);
  return stored;
}

// A test-only cipher for the current format: XOR with a key of the test's own.
// The digest part is the 32-character MD5 text padded with zero bytes to 128.
class XorCipher : public jobres::ContentCipher {
 public:
  explicit XorCipher(std::string key) : key_(std::move(key)) {}
  std::string apply(const std::string& in) const {
    std::string out = in;
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<char>(out[i] ^ key_[i % key_.size()]);
    return out;
  }
  bool decryptDigest(const std::string& enciphered, std::string& digestText) const override {
    digestText = apply(enciphered);
    digestText.erase(digestText.find_last_not_of('\0') + 1);
    return true;
  }
  bool decryptBody(const std::string& enciphered, std::string& plain) const override {
    plain = apply(enciphered);
    return true;
  }
  // The stored (hexadecimal) text of a body under this cipher.
  std::string store(const std::string& body, const std::string& digestOverride = "") const {
    std::string digest = digestOverride;
    if (digest.empty()) ResCommon::GetMd5(digest, body.data(), body.size());
    digest.resize(128, '\0');
    static const char kHex[] = "0123456789abcdef";
    std::string hex;
    for (char c : apply(digest) + apply(body)) {
      hex.push_back(kHex[static_cast<unsigned char>(c) >> 4]);
      hex.push_back(kHex[static_cast<unsigned char>(c) & 0xF]);
    }
    return hex;
  }

 private:
  std::string key_;
};

// A material package file in the container format of TechbagParse.
struct TechbagFiles {
  std::string config;
  std::vector<std::pair<std::string, std::string>> strategies;  // file name, stored text
};

inline std::string ConfigText(const std::string& tank, const std::string& modes) {
  std::string text =
      "[info]\nmachine_num=M1\nmachine=Printer\nmaterial=Resin\napp=Dental\nlayer_thickness=50\n"
      "version=1.0\nversion_property=release\nmsg_cn=cn\nmsg_en=en\ncolor=grey\nppname=pp1\n";
  if (!tank.empty()) text += "tank=" + tank + "\n";
  return text + modes;
}

inline void WriteTechbag(const std::string& path, const TechbagFiles& files,
                         const std::string& corruptName = "") {
  std::vector<Entry> entries{{"config.ini", files.config, ""}};
  for (const auto& s : files.strategies) entries.push_back({s.first, s.second, ""});
  std::string checks;
  for (const Entry& e : entries) {
    std::string md5;
    ResCommon::GetMd5(md5, e.content.data(), e.content.size());
    if (e.name == corruptName) md5[0] = md5[0] == 'A' ? 'B' : 'A';
    checks += e.name + "=" + md5 + "\n";
  }
  entries.push_back({"checksum.md5", checks, ""});
  WriteArchive(path, entries);
}

}  // namespace jobres_test
