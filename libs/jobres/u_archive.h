#pragma once
// Archive extraction with libarchive: every format and compression filter that
// libarchive reads, optional passphrase for encrypted entries.
#include <atomic>
#include <string>
#include <vector>

// libjobres is compiled with hidden visibility: what follows is its exported API.
#pragma GCC visibility push(default)

class UArchive {
 public:
  // Extracts the archive into the target directory. An entry is written when the
  // filter is empty or its path name contains one of the filter texts
  // (case-sensitive); permissions, times, ACLs and file flags are restored.
  // The cancel flag is read before each entry; any value but 0 stops with false.
  //
  // Entries never leave the target directory: an absolute path, a ".." element,
  // or any entry that is not a plain file or folder (symbolic and hard links,
  // FIFOs, devices) refuse the entry and end the extraction with false. So do
  // more entries or more bytes than the extraction limits of jobres_settings.h;
  // the entries are counted before the first one is written.
  // False also when the archive cannot be opened or libarchive reports an error
  // that loses an entry (a truncated archive, a wrong passphrase). True at the
  // end of the archive. Entries written before a refusal stay in the target.
  static bool extractFileToDir(const std::string& archivePath, const std::string& targetDir,
                               std::atomic<int>& cancel, const std::string& passphrase,
                               const std::vector<std::string>& filter);
};

#pragma GCC visibility pop
