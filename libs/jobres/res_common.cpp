#include "libs/jobres/res_common.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <system_error>

#include <boost/process.hpp>

#include "libs/jobres/console.h"
#include "libs/jobres/md5.h"
#include "libs/jobres/techbag_decrypt.h"
#include "libs/jobres/u_archive.h"

namespace fs = std::filesystem;

bool ResCommon::ExtractFileToDir(const std::string& archivePath, const std::string& targetDir,
                                 std::atomic<int>& cancel, std::string passphrase,
                                 const std::vector<std::string>& filter) {
  return UArchive::extractFileToDir(archivePath, targetDir, cancel, passphrase, filter);
}

namespace {

// Removes every entry below `folder` that is no plain file or folder (links,
// FIFOs, devices); true when there was none. unzip restores symbolic links,
// which packages never hold and which could lead a later read outside.
bool RemoveNonPlainEntries(const std::string& folder) {
  std::error_code ec;
  std::vector<fs::path> refused;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::file_status status = it->symlink_status(ec);
    if (ec) break;
    if (!fs::is_regular_file(status) && !fs::is_directory(status)) refused.push_back(it->path());
  }
  for (const fs::path& path : refused) {
    jobres::ConsoleErrLine("refused archive entry that is no plain file or folder: " + path.string());
    fs::remove(path, ec);
  }
  return refused.empty() && !ec;
}

// An argument that begins with "-" would be read by unzip as an option: an
// absolute path never does.
std::string AsArgument(const std::string& path) {
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  return ec ? "./" + path : absolute.string();
}

}  // namespace

bool ResCommon::ExtractFileToDirByCmd(const std::string& archivePath, const std::string& targetDir) {
  namespace bp = boost::process;
  const boost::filesystem::path program = bp::search_path("unzip");
  if (program.empty())
    throw std::system_error(std::make_error_code(std::errc::no_such_file_or_directory),
                            "unzip not found on the search path");
  bp::ipstream pipe;
  // Separate arguments, no shell: the paths reach the program unchanged.
  bp::child child(program, std::vector<std::string>{"-o", AsArgument(archivePath), "-d",
                                                    AsArgument(targetDir)},
                  bp::std_out > pipe, bp::std_in.close());
  std::string line;
  bool echo = true;
  while (std::getline(pipe, line)) {
    if (line.empty()) echo = false;
    if (echo) jobres::ConsoleErr() << line << std::endl;
  }
  child.wait();
  const bool childOk = child.exit_code() == 0;
  const bool empty = fs::is_empty(targetDir);  // throws for a missing directory
  const bool plain = RemoveNonPlainEntries(targetDir);
  if (empty || !childOk || !plain) {
    jobres::ConsoleOut() << "[ExtractFileToDirByCmd]:Faild to Extract the src file." << archivePath;
    jobres::ConsoleOut().flush();
  }
  return childOk && !empty && plain;
}

void ResCommon::GetFiles(std::vector<std::string>& out, const std::string& directory,
                         const std::string& suffix) {
  std::error_code ec;
  if (!fs::is_directory(directory, ec)) return;
  fs::directory_iterator it(directory, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const fs::path& entry = it->path();
    const std::string path = directory + "/" + entry.filename().string();
    // Links below the folder are never followed: a link to "." or ".." would make the walk
    // endless or take it outside the folder.
    const fs::file_status status = it->symlink_status(ec);
    if (ec) break;
    if (fs::is_regular_file(status)) {
      if (suffix.empty() || entry.filename().string().find(suffix) != std::string::npos)
        out.push_back(path);
    } else if (fs::is_directory(status)) {
      GetFiles(out, path, suffix);
    }
  }
  if (ec) jobres::ConsoleOut() << "Error!!" << std::endl;
}

void ResCommon::GetFolders(std::vector<std::string>& out, const std::string& directory) {
  std::error_code ec;
  if (!fs::is_directory(directory, ec)) return;
  fs::directory_iterator it(directory, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const std::string path = directory + "/" + it->path().filename().string();
    const fs::file_status status = it->symlink_status(ec);  // links are never followed
    if (ec) break;
    if (fs::is_directory(status)) {
      out.push_back(path);
      GetFolders(out, path);
    }
  }
  if (ec) jobres::ConsoleOut() << "Error!!" << std::endl;
}

bool ResCommon::GetMd5(std::string& out, const char* data, unsigned long size) {
  if (!data) return false;
  const std::array<uint8_t, 16> bytes = jobres::Md5Digest(data, size);
  static const char kHex[] = "0123456789ABCDEF";
  out.clear();
  for (int group = 0; group < 4; ++group) {
    for (int k = 3; k >= 0; --k) {
      const unsigned char b = bytes[group * 4 + k];
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 0xF]);
    }
  }
  return true;
}

std::string ResCommon::FileMd5(const std::string& filePath) {
  const std::uintmax_t size = fs::file_size(filePath);  // throws for a missing file
  if (size > static_cast<std::uintmax_t>(INT32_MAX))
    throw fs::filesystem_error("file too large for its MD5 text", filePath,
                               std::make_error_code(std::errc::file_too_large));
  std::ifstream in(filePath, std::ios::binary);
  if (!in)
    throw fs::filesystem_error("cannot open file", filePath,
                               std::make_error_code(std::errc::permission_denied));
  std::string buffer(static_cast<std::size_t>(size), '\0');
  in.read(buffer.data(), static_cast<std::streamsize>(size));
  if (static_cast<std::uintmax_t>(in.gcount()) != size)
    throw fs::filesystem_error("short read", filePath, std::make_error_code(std::errc::io_error));
  std::string text;
  GetMd5(text, buffer.data(), static_cast<unsigned long>(buffer.size()));
  return text;
}

bool ResCommon::decrypt(const std::string& stored, std::string& plain) {
  bool check = false;
  return vantorix::TechbagDecrypt::instance()->decrypt(stored, plain, check,
                                                       vantorix::TechbagDecrypt::NewThenOld);
}

bool ResCommon::decryptNew(const std::string& stored, std::string& plain, bool& check) {
  return vantorix::TechbagDecrypt::instance()->decrypt(stored, plain, check,
                                                       vantorix::TechbagDecrypt::NewVersion);
}

bool ResCommon::decryptOld(const std::string& stored, std::string& plain, bool& check) {
  return vantorix::TechbagDecrypt::instance()->decrypt(stored, plain, check,
                                                       vantorix::TechbagDecrypt::OldVersion);
}

bool ResCommon::deleteFile(const std::string& name, const std::string& directory) {
  const fs::path path = fs::path(directory) / name;
  std::error_code ec;
  const bool removed = fs::remove(path, ec);
  if (!removed) {
    jobres::ConsoleLine("deleteFile",
                        "Failed to delete file." + name + " reason : " + ec.message());
  }
  return removed;
}
