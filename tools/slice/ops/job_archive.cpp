#include "tools/slice/ops/job_archive.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct ArchiveCloser {
  void operator()(archive* a) const { archive_write_free(a); }
};

bool WriteEntry(archive* a, const fs::path& file, const std::string& name) {
  std::error_code ec;
  const auto size = fs::file_size(file, ec);
  if (ec) return false;
  std::ifstream in(file, std::ios::binary);
  if (!in.is_open()) return false;
  std::unique_ptr<archive_entry, void (*)(archive_entry*)> entry(archive_entry_new(), archive_entry_free);
  archive_entry_set_pathname(entry.get(), name.c_str());
  archive_entry_set_filetype(entry.get(), AE_IFREG);
  archive_entry_set_perm(entry.get(), 0644);
  archive_entry_set_size(entry.get(), static_cast<la_int64_t>(size));
  if (archive_write_header(a, entry.get()) != ARCHIVE_OK) return false;
  std::vector<char> block(1 << 16);
  std::uintmax_t written = 0;
  while (in) {
    in.read(block.data(), static_cast<std::streamsize>(block.size()));
    const std::streamsize got = in.gcount();
    if (got <= 0) break;
    if (archive_write_data(a, block.data(), static_cast<size_t>(got)) != got) return false;
    written += static_cast<std::uintmax_t>(got);
  }
  return !in.bad() && written == size && archive_write_finish_entry(a) == ARCHIVE_OK;
}

}  // namespace

bool compress_directory_with_password(const std::string& directory, const std::string& archivePath,
                                      const std::string& passphrase) {
  std::error_code ec;
  if (directory.empty() || archivePath.empty() || !fs::is_directory(directory, ec)) return false;
  std::vector<std::pair<std::string, fs::path>> files;
  for (auto it = fs::recursive_directory_iterator(directory, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->is_regular_file() && !it->is_symlink())
      files.emplace_back(fs::relative(it->path(), directory).generic_string(), it->path());
  }
  if (ec) return false;
  std::sort(files.begin(), files.end());

  const std::string temporary = archivePath + ".tmp";
  std::unique_ptr<archive, ArchiveCloser> a(archive_write_new());
  bool ok = a && archive_write_set_format_zip(a.get()) == ARCHIVE_OK;
  if (ok && !passphrase.empty())
    ok = archive_write_set_options(a.get(), "zip:encryption=zipcrypt") == ARCHIVE_OK &&
         archive_write_set_passphrase(a.get(), passphrase.c_str()) == ARCHIVE_OK;
  ok = ok && archive_write_open_filename(a.get(), temporary.c_str()) == ARCHIVE_OK;
  for (size_t i = 0; ok && i < files.size(); ++i) ok = WriteEntry(a.get(), files[i].second, files[i].first);
  if (a) ok = archive_write_close(a.get()) == ARCHIVE_OK && ok;
  a.reset();
  if (ok) {
    fs::rename(temporary, archivePath, ec);
    ok = !ec;
  }
  if (!ok) fs::remove(temporary, ec);
  return ok;
}
