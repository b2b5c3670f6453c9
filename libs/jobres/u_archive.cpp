#include "libs/jobres/u_archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/resource.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>

#include "libs/jobres/console.h"
#include "libs/jobres/jobres_settings.h"
#include "libs/jobres/library_log.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t kBlockSize = 16384;

struct ReaderDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct WriterDeleter {
  void operator()(archive* a) const { archive_write_free(a); }
};

void ReportError(archive* a) {
  const char* text = archive_error_string(a);
  jobres::ConsoleErrLine(text ? text : "unknown archive error");
}

bool Wanted(const std::string& name, const std::vector<std::string>& filter) {
  if (filter.empty()) return true;
  for (const std::string& text : filter)
    if (name.find(text) != std::string::npos) return true;
  return false;
}

bool SafeName(const std::string& name) {
  if (name.empty()) return false;
  const fs::path path(name);
  if (path.is_absolute() || path.has_root_directory()) return false;
  for (const fs::path& part : path)
    if (part == "..") return false;
  return true;
}

// What one extraction may still write. Bytes count by the entries' logical
// sizes (the end of their last block), so sparse holes count too.
struct Budget {
  std::uint64_t bytesLeft = 0;
  std::uint64_t entriesLeft = 0;
};

// Copies one entry's data. `declared` is the size its header states
// (UINT64_MAX when it states none): a stream that inflates past it lies about
// its size and is stopped at once rather than at its end.
bool CopyData(archive* in, archive* out, Budget& budget, std::uint64_t declared, const std::string& name) {
  const void* buffer = nullptr;
  size_t size = 0;
  la_int64_t offset = 0;
  std::uint64_t written = 0;  // logical size of the entry so far
  for (;;) {
    int r = archive_read_data_block(in, &buffer, &size, &offset);
    if (r == ARCHIVE_EOF) return true;
    if (r < ARCHIVE_OK) {
      ReportError(in);
      if (r < ARCHIVE_WARN) return false;
    }
    if (offset < 0) return false;
    const std::uint64_t end = static_cast<std::uint64_t>(offset) + size;
    if (end > declared) {
      jobres::ConsoleErrLine("refused archive entry that inflates past its declared " + std::to_string(declared) +
                             " bytes: " + name);
      return false;
    }
    if (end > written) {
      if (end - written > budget.bytesLeft) {
        jobres::ConsoleErrLine("refused archive larger than the extraction limit of " +
                               std::to_string(jobres::ExtractionByteLimit()) + " bytes");
        return false;
      }
      budget.bytesLeft -= end - written;
      written = end;
    }
    if (archive_write_data_block(out, buffer, size, offset) < ARCHIVE_OK) {
      ReportError(out);
      return false;
    }
  }
}

// What the archive's headers declare, read over the headers alone (no entry
// is written; a seekable ZIP is read from its central directory): the entry
// count up to one past `limit`, and the bytes the entries the filter wants
// say they hold. An archive whose entries are too many, or declare more bytes
// than the extraction may write, is refused before its first entry is
// written, instead of after inflating what fits. An archive this pass cannot
// open or walk is left to the extraction, which reports it.
struct DeclaredContents {
  std::uint64_t entries = 0;
  std::uint64_t bytes = 0;
  std::uint64_t largest = 0;  // the largest wanted entry
};

DeclaredContents ReadDeclaredContents(const std::string& archivePath, const std::string& passphrase,
                                      std::uint64_t limit, const std::vector<std::string>& filter) {
  DeclaredContents declared;
  std::unique_ptr<archive, ReaderDeleter> reader(archive_read_new());
  if (!reader) throw std::bad_alloc();
  archive_read_support_filter_all(reader.get());
  archive_read_support_format_all(reader.get());
  if (!passphrase.empty()) archive_read_add_passphrase(reader.get(), passphrase.c_str());
  if (archive_read_open_filename(reader.get(), archivePath.c_str(), kBlockSize) != ARCHIVE_OK) return declared;
  archive_entry* entry = nullptr;
  while (declared.entries <= limit) {
    const int r = archive_read_next_header(reader.get(), &entry);
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN) break;  // the end, or a fault the extraction reports
    ++declared.entries;
    const char* rawName = archive_entry_pathname(entry);
    if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > 0 && Wanted(rawName ? rawName : "", filter)) {
      const std::uint64_t size = static_cast<std::uint64_t>(archive_entry_size(entry));
      declared.bytes = size > UINT64_MAX - declared.bytes ? UINT64_MAX : declared.bytes + size;
      declared.largest = std::max(declared.largest, size);
    }
  }
  return declared;
}

// The bytes the file system under `folder` (or its nearest existing
// ancestor, since the extraction makes missing folders) still gives this
// process; UINT64_MAX when it cannot be asked.
std::uint64_t FreeBytesUnder(fs::path folder) {
  std::error_code ec;
  while (!folder.empty() && !fs::exists(folder, ec)) {
    if (folder == folder.parent_path()) break;
    folder = folder.parent_path();
  }
  struct statvfs info {};
  if (folder.empty() || ::statvfs(folder.c_str(), &info) != 0) return UINT64_MAX;
  const std::uint64_t blocks = info.f_bavail, unit = info.f_frsize ? info.f_frsize : info.f_bsize;
  return unit != 0 && blocks > UINT64_MAX / unit ? UINT64_MAX : blocks * unit;
}

// The largest file this process may write (its file size limit).
std::uint64_t LargestWritableFile() {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return UINT64_MAX;
  return static_cast<std::uint64_t>(limit.rlim_cur);
}

// Whether the declared contents can be held where they go: within the
// extraction limits, on the target's file system, and each entry within the
// process's file size limit. Says why not on the console.
bool DeclaredContentsFit(const DeclaredContents& declared, const Budget& budget, const fs::path& target) {
  if (declared.entries > budget.entriesLeft) {
    jobres::ConsoleErrLine("refused archive with more entries than the extraction limit of " +
                           std::to_string(jobres::ExtractionEntryLimit()));
    return false;
  }
  if (declared.bytes > budget.bytesLeft) {
    jobres::ConsoleErrLine("refused archive larger than the extraction limit of " +
                           std::to_string(jobres::ExtractionByteLimit()) + " bytes");
    return false;
  }
  const std::uint64_t room = FreeBytesUnder(target);
  if (declared.bytes > room) {
    jobres::ConsoleErrLine("refused archive declaring " + std::to_string(declared.bytes) +
                           " bytes where the target's file system has " + std::to_string(room) + " bytes free");
    return false;
  }
  const std::uint64_t largestFile = LargestWritableFile();
  if (declared.largest > largestFile) {
    jobres::ConsoleErrLine("refused archive entry declaring " + std::to_string(declared.largest) +
                           " bytes, above the file size limit of " + std::to_string(largestFile) + " bytes");
    return false;
  }
  return true;
}

}  // namespace

bool UArchive::extractFileToDir(const std::string& archivePath, const std::string& targetDir,
                                std::atomic<int>& cancel, const std::string& passphrase,
                                const std::vector<std::string>& filter) {
  try {
    std::unique_ptr<archive, ReaderDeleter> reader(archive_read_new());
    std::unique_ptr<archive, WriterDeleter> writer(archive_write_disk_new());
    if (!reader || !writer) throw std::bad_alloc();
    archive_read_support_filter_all(reader.get());
    archive_read_support_format_all(reader.get());
    if (!passphrase.empty()) archive_read_add_passphrase(reader.get(), passphrase.c_str());

    // Entry paths are joined to the target below, so the paths handed to the
    // writer are absolute; the writer still refuses ".." elements and writing
    // through links. The target itself is resolved first: a link in its own
    // path would otherwise count as a link to write through.
    //
    // A target inside a folder reached through its descriptor
    // ("/proc/self/fd/<fd>/...", a run's private work folder made new) is kept
    // as given: resolving it would name the folder by a path that can be
    // swapped again. Its descriptor link would fail the link check, which
    // there guards nothing: the folder holds only what the run put in it, and
    // entries are plain files and folders (checked below), each created new.
    const bool throughDescriptor = targetDir.compare(0, 14, "/proc/self/fd/") == 0;
    archive_write_disk_set_options(
        writer.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_ACL | ARCHIVE_EXTRACT_FFLAGS |
                          ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                          (throughDescriptor ? ARCHIVE_EXTRACT_UNLINK : ARCHIVE_EXTRACT_SECURE_SYMLINKS));
    archive_write_disk_set_standard_lookup(writer.get());
    const fs::path target = throughDescriptor ? fs::path(targetDir) : fs::weakly_canonical(fs::absolute(targetDir));
    Budget budget{jobres::ExtractionByteLimit(), jobres::ExtractionEntryLimit()};

    const DeclaredContents declared = ReadDeclaredContents(archivePath, passphrase, budget.entriesLeft, filter);
    if (!DeclaredContentsFit(declared, budget, target)) return false;
    if (archive_read_open_filename(reader.get(), archivePath.c_str(), kBlockSize) != ARCHIVE_OK) {
      ReportError(reader.get());
      return false;
    }
    for (;;) {
      if (cancel.load() != 0) {
        JOBRES_LOG(warning) << " Model decompression is interrupted ";
        return false;
      }
      archive_entry* entry = nullptr;
      int r = archive_read_next_header(reader.get(), &entry);
      if (r == ARCHIVE_EOF) break;
      if (r < ARCHIVE_OK) {
        ReportError(reader.get());
        if (r < ARCHIVE_WARN) return false;
      }
      // Skipped entries count as well: reading past them costs time too.
      if (budget.entriesLeft == 0) {
        jobres::ConsoleErrLine("refused archive with more entries than the extraction limit of " +
                               std::to_string(jobres::ExtractionEntryLimit()));
        return false;
      }
      --budget.entriesLeft;
      const char* rawName = archive_entry_pathname(entry);
      const std::string name = rawName ? rawName : "";
      if (!Wanted(name, filter)) continue;

      if (!SafeName(name)) {
        jobres::ConsoleErrLine("refused archive entry outside the target folder: " + name);
        return false;
      }
      // Packages hold plain files and folders only. A link of any kind could be
      // chained (x -> ., l1 -> x/.., ...) so that a later read through it
      // leaves the folder, and a FIFO or device would hang or mislead readers.
      const auto type = archive_entry_filetype(entry);
      if (archive_entry_hardlink(entry) != nullptr || archive_entry_symlink(entry) != nullptr ||
          (type != AE_IFREG && type != AE_IFDIR)) {
        jobres::ConsoleErrLine("refused archive entry that is no plain file or folder: " + name);
        return false;
      }
      if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > 0 &&
          static_cast<std::uint64_t>(archive_entry_size(entry)) > budget.bytesLeft) {
        jobres::ConsoleErrLine("refused archive larger than the extraction limit of " +
                               std::to_string(jobres::ExtractionByteLimit()) + " bytes");
        return false;
      }
      archive_entry_copy_pathname(entry, (target / name).string().c_str());

      r = archive_write_header(writer.get(), entry);
      if (r < ARCHIVE_OK) {
        ReportError(writer.get());
        if (r < ARCHIVE_WARN) return false;
      } else if (archive_entry_size(entry) > 0 || !archive_entry_size_is_set(entry)) {
        const std::uint64_t size = archive_entry_size_is_set(entry) && archive_entry_size(entry) >= 0
                                       ? static_cast<std::uint64_t>(archive_entry_size(entry))
                                       : UINT64_MAX;
        if (!CopyData(reader.get(), writer.get(), budget, size, name)) return false;
      }
      r = archive_write_finish_entry(writer.get());
      if (r < ARCHIVE_OK) {
        ReportError(writer.get());
        if (r < ARCHIVE_WARN) return false;
      }
    }
    archive_read_close(reader.get());
    return archive_write_close(writer.get()) == ARCHIVE_OK;
  } catch (const std::exception& e) {
    jobres::ConsoleErrLine(e.what());
    jobres::ConsoleLine("extractFileToDir", "Failed to extrac file:" + archivePath);
    return false;
  }
}
