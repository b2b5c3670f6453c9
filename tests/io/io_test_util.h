/*
 * Gives file-based tests a scratch folder that lives as long as its object, along with a small
 * closed mesh and paths into the test data folder.
 */
#pragma once
// Small fixtures of the io tests.

#include <unistd.h>

#include <filesystem>
#include <string>

#include "core/mesh/mesh.h"

namespace io_test {

// A fresh folder for one test, removed afterwards.
class ScratchDir {
 public:
  explicit ScratchDir(const std::string& name) {
    // The process id keeps test processes running at once apart. Two live objects with the same
    // name in one process share a folder, and the first one destroyed removes it for both.
    path_ = std::filesystem::temp_directory_path() / (name + "_" + std::to_string(::getpid()));
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~ScratchDir() {
    // The error_code overload reports a failure without throwing; an exception leaving a
    // destructor would end the program.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::string operator/(const std::string& file) const { return (path_ / file).string(); }
  std::wstring W(const std::string& file) const { return (path_ / file).wstring(); }
  size_t FileCount() const {
    size_t n = 0;
    // Counts direct entries, subfolders included, without descending into them.
    for (auto it = std::filesystem::directory_iterator(path_); it != std::filesystem::directory_iterator(); ++it) ++n;
    return n;
  }

 private:
  std::filesystem::path path_;
};

// Unit cube with a corner at the origin: 8 shared vertices, 12 outward faces.
inline core::Mesh UnitCube() {
  core::Mesh m;
  const double v[8][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
  const int f[12][3] = {{0, 2, 1}, {0, 3, 2}, {4, 5, 6}, {4, 6, 7}, {0, 1, 5}, {0, 5, 4},
                        {1, 2, 6}, {1, 6, 5}, {2, 3, 7}, {2, 7, 6}, {3, 0, 4}, {3, 4, 7}};
  for (const auto& p : v) m.AddVertex(p[0], p[1], p[2]);
  for (const auto& t : f) m.AddFace(t[0], t[1], t[2]);
  return m;
}

inline std::string DataFile(const std::string& name) { return std::string(RESIN_TEST_DATA_DIR) + "/" + name; }

}  // namespace io_test
