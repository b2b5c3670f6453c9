#pragma once
// Small fixtures of the io tests.

#include "tests/common/test_paths.h"
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <string>

#include <Eigen/Core>

#include "core/mesh/mesh.h"

namespace io_test {

// A fresh folder for one test, removed afterwards.
class ScratchDir {
 public:
  explicit ScratchDir(const std::string& name) {
    path_ = std::filesystem::temp_directory_path() / (name + "_" + std::to_string(::getpid()));
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::string operator/(const std::string& file) const { return (path_ / file).string(); }
  std::wstring W(const std::string& file) const { return (path_ / file).wstring(); }
  size_t FileCount() const {
    size_t n = 0;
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

// A closed latitude-longitude sphere of radius r about the origin with single
// poles: rows 0 and 1 the poles, then `slices` rows per ring from the north;
// the pole fans first, then each band's quads split on one diagonal, outward.
// Its quads are exactly flat, so half of its edges are flat and the rest
// convex.
inline void LatLongSphere(int stacks, int slices, double r, Eigen::MatrixXd& V, Eigen::MatrixXi& F) {
  V.resize(2 + (stacks - 1) * slices, 3);
  V.row(0) << 0, 0, r;
  V.row(1) << 0, 0, -r;
  auto at = [&](int i, int j) { return 2 + (i - 1) * slices + (j % slices); };
  for (int i = 1; i < stacks; ++i)
    for (int j = 0; j < slices; ++j) {
      const double phi = M_PI * i / stacks, theta = 2 * M_PI * j / slices;
      V.row(at(i, j)) << r * std::sin(phi) * std::cos(theta), r * std::sin(phi) * std::sin(theta), r * std::cos(phi);
    }
  F.resize(2 * slices * (stacks - 1), 3);
  Eigen::Index f = 0;
  for (int j = 0; j < slices; ++j) {
    F.row(f++) << 0, at(1, j), at(1, j + 1);
    F.row(f++) << 1, at(stacks - 1, j + 1), at(stacks - 1, j);
  }
  for (int i = 1; i + 1 < stacks; ++i)
    for (int j = 0; j < slices; ++j) {
      F.row(f++) << at(i, j), at(i + 1, j), at(i + 1, j + 1);
      F.row(f++) << at(i, j), at(i + 1, j + 1), at(i, j + 1);
    }
}

inline std::string DataFile(const std::string& name) { return std::string(RESIN_TEST_DATA_DIR) + "/" + name; }

}  // namespace io_test
