#include "tools/slice/ops/job_archive.h"

#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "core/base/parallel.h"
#include "libs/meshcodec/output_file.h"
#include "printing/slice/mesh_slicer.h"

namespace fs = std::filesystem;

namespace {

constexpr int kPackageLevel = 6;  // the zlib default

bool ReadWhole(const fs::path& path, std::string& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in.is_open()) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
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

  // The entries are read and compressed side by side, then written in name
  // order: the package does not depend on the tasks.
  using Prepared = printing::MeshSlicer::PreparedEntry;
  std::vector<Prepared> prepared(files.size());
  std::vector<char> ready(files.size(), 0);
  core::ParallelFor(
      files.size(), 1,
      [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i) {
          std::string bytes;
          ready[i] = ReadWhole(files[i].second, bytes) &&
                     printing::MeshSlicer::PrepareEntry(bytes.data(), bytes.size(), kPackageLevel,
                                                        passphrase.c_str(), prepared[i]);
        }
      },
      2);

  std::string temporary;
  // Created new here (never a planted name); the archive writer then fills it
  // through the descriptor, never by its name.
  const int reserved = draco_sl::CreateTemporaryFor(archivePath, &temporary);
  if (reserved < 0) return false;
  zipFile archive = printing::MeshSlicer::OpenArchiveOnDescriptor(reserved);
  bool ok = archive != nullptr;
  for (size_t i = 0; ok && i < files.size(); ++i) {
    ok = ready[i] && printing::MeshSlicer::AddPreparedFile(archive, files[i].first.c_str(), prepared[i]) == 0;
    std::string().swap(prepared[i].data);  // written: its bytes are not needed again
  }
  if (archive) ok = zipClose(archive, nullptr) == ZIP_OK && ok;
  // Renamed only while the name still holds the file written.
  ok = ok && draco_sl::NameHoldsDescriptor(temporary, reserved);
  ::close(reserved);
  if (ok) {
    fs::rename(temporary, archivePath, ec);
    ok = !ec;
  }
  if (!ok) fs::remove(temporary, ec);
  return ok;
}
