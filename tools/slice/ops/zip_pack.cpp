#include "tools/slice/ops/zip_pack.h"

#include <zip.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <vector>

#include "printing/slice/mesh_slicer.h"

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
                              int32_t level, bool verbose) {
  if (!inputPath.empty() && inputPath.back() == '/') inputPath.pop_back();
  if (inputPath.empty() || zipPath.empty()) return -1;
  const int zlibLevel = level == 0 || level < 0 ? 6 : std::min(level, 9);
  const std::string temporary = zipPath + ".tmp";
  zipFile archive = zipOpen(temporary.c_str(), APPEND_STATUS_CREATE);
  if (!archive) return -1;
  if (verbose) std::cout << '\n' << "input_dir: " << inputPath << '\n' << "output_zip: " << zipPath << '\n';
  int32_t result = 0;
  bool failed = false;
  try {
    const std::vector<PackEntry> entries = ListEntries(inputPath);
    std::error_code ec;
    for (const PackEntry& entry : entries) {
      if (entry.fullPath == zipPath || entry.fullPath == temporary) continue;
      std::string bytes;
      if (entry.link || (!entry.directory && !ReadWhole(entry.fullPath, bytes))) {
        std::cout << (passphrase.empty() ? "error:zipOpenNewFileInZip64:" : "error:zipOpenNewFileInZip3_64:")
                  << entry.name << '\n';
        result = 1;
        break;
      }
      const int rc = printing::MeshSlicer::AddFile(archive, bytes.data(), bytes.size(), entry.name.c_str(),
                                                   zlibLevel, passphrase.c_str());
      if (rc != 0) {
        failed = true;
        break;
      }
    }
  } catch (const fs::filesystem_error&) {
    zipClose(archive, nullptr);
    fs::remove(temporary);
    throw;
  }
  if (zipClose(archive, nullptr) != ZIP_OK) failed = true;
  std::error_code ec;
  if (failed) {
    fs::remove(temporary, ec);
    return -1;
  }
  fs::rename(temporary, zipPath, ec);
  if (ec) {
    fs::remove(temporary, ec);
    return -1;
  }
  return result;
}
