#include "tools/slice/ops/zip_pack.h"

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
#include "tools/model_ops/status.h"

namespace fs = std::filesystem;

namespace {

// Hidden below the packed folder: a name, or a folder on the way to it,
// beginning with ".". The folders above the input do not count, so that a
// folder inside a hidden work folder still packs its files.
bool Hidden(const std::string& relativePath) {
  return relativePath.rfind('.', 0) == 0 || relativePath.find("/.") != std::string::npos;
}

struct PackEntry {
  std::string fullPath;
  std::string name;
  bool directory;
  bool link;  // never read: a link may lead out of the packed folder
};

std::vector<PackEntry> ListEntries(const std::string& input) {
  std::vector<PackEntry> entries;
  std::error_code ec;
  // The input itself may be a link to a folder: that folder is what is packed.
  if (fs::is_directory(input, ec)) {
    for (auto it = fs::recursive_directory_iterator(input); it != fs::recursive_directory_iterator(); ++it) {
      const std::string full = it->path().string();
      const bool link = it->is_symlink();
      const bool directory = it->is_directory() && !link;
      std::string name = full.substr(input.size() + 1);
      if (Hidden(name)) {
        if (directory) it.disable_recursion_pending();
        continue;
      }
      if (directory) name += "/";
      entries.push_back({full, name, directory, link});
    }
    // The platform's listing order is not stable; names are.
    std::sort(entries.begin(), entries.end(),
              [](const PackEntry& a, const PackEntry& b) { return a.name < b.name; });
  } else if (!Hidden(fs::path(input).filename().string())) {
    entries.push_back({input, fs::path(input).filename().string(), false, fs::is_symlink(input, ec)});
  }
  return entries;
}

bool ReadWhole(const std::string& path, std::string& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in.is_open()) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

}  // namespace

int32_t pack_directory_to_zip(std::string inputPath, const std::string& zipPath, const std::string& passphrase,
                              int32_t level) {
  if (!inputPath.empty() && inputPath.back() == '/') inputPath.pop_back();
  if (inputPath.empty() || zipPath.empty()) return model_ops::kFailed;
  const int zlibLevel = level == 0 || level < 0 ? 6 : std::min(level, 9);
  std::string temporary;
  // Created new here (never a planted name); the archive writer then fills it
  // through the descriptor, never by its name.
  const int reserved = draco_sl::CreateTemporaryFor(zipPath, &temporary);
  if (reserved < 0) return model_ops::kFailed;
  zipFile archive = printing::MeshSlicer::OpenArchiveOnDescriptor(reserved);
  if (!archive) {
    ::close(reserved);
    ::unlink(temporary.c_str());
    return model_ops::kFailed;
  }
  int32_t result = 0;
  bool failed = false;
  try {
    std::vector<PackEntry> entries = ListEntries(inputPath);
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                 [&](const PackEntry& e) { return e.fullPath == zipPath || e.fullPath == temporary; }),
                  entries.end());
    // Files are read and compressed side by side, then written in name
    // order by this thread: the archive does not depend on the tasks.
    using Prepared = printing::MeshSlicer::PreparedEntry;
    std::vector<Prepared> prepared(entries.size());
    std::vector<char> ready(entries.size(), 0);
    core::ParallelFor(
        entries.size(), 1,
        [&](size_t begin, size_t end) {
          for (size_t i = begin; i < end; ++i) {
            const PackEntry& entry = entries[i];
            std::string bytes;
            if (entry.link || (!entry.directory && !ReadWhole(entry.fullPath, bytes))) continue;
            ready[i] = printing::MeshSlicer::PrepareEntry(bytes.data(), bytes.size(), zlibLevel, passphrase.c_str(),
                                                          prepared[i])
                           ? 1
                           : 2;
          }
        },
        2);
    for (size_t i = 0; i < entries.size(); ++i) {
      const PackEntry& entry = entries[i];
      if (ready[i] == 0) {
        result = 1;
        break;
      }
      if (ready[i] != 1 || printing::MeshSlicer::AddPreparedFile(archive, entry.name.c_str(), prepared[i]) != 0) {
        failed = true;
        break;
      }
      std::string().swap(prepared[i].data);  // written: its bytes are not needed again
    }
  } catch (const fs::filesystem_error&) {
    zipClose(archive, nullptr);
    ::close(reserved);
    fs::remove(temporary);
    throw;
  }
  if (zipClose(archive, nullptr) != ZIP_OK) failed = true;
  // Renamed only while the name still holds the file written.
  if (!draco_sl::NameHoldsDescriptor(temporary, reserved)) failed = true;
  ::close(reserved);
  std::error_code ec;
  if (failed) {
    fs::remove(temporary, ec);
    return model_ops::kFailed;
  }
  fs::rename(temporary, zipPath, ec);
  if (ec) {
    fs::remove(temporary, ec);
    return model_ops::kFailed;
  }
  return result;
}
