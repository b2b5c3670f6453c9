#pragma once
// Static file and text helpers around the packages: archive extraction, file and
// folder listings, the library's MD5 text, deletion and the decryption entries.
#include <atomic>
#include <string>
#include <vector>

// libjobres is compiled with hidden visibility: what follows is its exported API.
#pragma GCC visibility push(default)

class ResCommon {
 public:
  // Extracts the archive into the target directory through UArchive. Entries
  // are taken when the filter is empty or their path contains a filter text;
  // the cancel flag is read before every entry. True when the whole archive was
  // read and every wanted entry written.
  static bool ExtractFileToDir(const std::string& archivePath, const std::string& targetDir,
                               std::atomic<int>& cancel, std::string passphrase,
                               const std::vector<std::string>& filter);
  // Extracts through the external "unzip" program (found on the search path,
  // started without a shell, each path a separate argument). True when the
  // program ended with status 0, the target directory is not empty and holds
  // plain files and folders only (any link or other entry is removed again).
  // Throws when the program cannot be started or the target directory is missing.
  static bool ExtractFileToDirByCmd(const std::string& archivePath, const std::string& targetDir);

  // Appends the regular files below the directory (recursively, file-system
  // order) whose name contains the suffix (every file for an empty suffix).
  // Links below the directory are neither listed nor followed.
  static void GetFiles(std::vector<std::string>& out, const std::string& directory,
                       const std::string& suffix);
  // Appends every directory below the directory, each before its subfolders;
  // links are neither listed nor followed.
  static void GetFolders(std::vector<std::string>& out, const std::string& directory);

  // The MD5 text: 32 upper-case hexadecimal digits, each group of four digest
  // bytes written in reverse order. False only for null data.
  static bool GetMd5(std::string& out, const char* data, unsigned long size);
  // The MD5 text of a file's bytes. Throws std::filesystem::filesystem_error when
  // the file is missing, unreadable or shorter than its reported size.
  static std::string FileMd5(const std::string& filePath);

  // Stored strategy text -> plain text: current format first, then the old one.
  static bool decrypt(const std::string& stored, std::string& plain);
  static bool decryptNew(const std::string& stored, std::string& plain, bool& check);
  static bool decryptOld(const std::string& stored, std::string& plain, bool& check);

  // Removes the file (or empty directory) named `name` in `directory`.
  static bool deleteFile(const std::string& name, const std::string& directory);
};

#pragma GCC visibility pop
