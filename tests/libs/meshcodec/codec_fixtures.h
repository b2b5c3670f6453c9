// Small meshes and file helpers shared by the codec tests.
#pragma once

#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "libs/meshcodec/mesh_codec.h"

namespace codec_test {

using Vec3 = std::array<float, 3>;
using Tri = std::array<int, 3>;

struct SoupMesh {
  std::vector<Vec3> points;
  std::vector<Tri> faces;
};

// A (w x h)-cell height field, two triangles per cell, shuffled deterministically
// so that the encoder's order differs from the input order.
inline SoupMesh Grid(int w, int h) {
  SoupMesh m;
  for (int j = 0; j <= h; ++j) {
    for (int i = 0; i <= w; ++i) {
      m.points.push_back({0.5f * i, 0.5f * j, 0.1f * float((i * 7 + j * 3) % 5)});
    }
  }
  for (int j = 0; j < h; ++j) {
    for (int i = 0; i < w; ++i) {
      const int a = j * (w + 1) + i, b = a + 1, c = a + w + 1, d = c + 1;
      m.faces.push_back({a, b, d});
      m.faces.push_back({a, d, c});
    }
  }
  for (size_t k = m.faces.size() - 1; k > 0; --k) {
    std::swap(m.faces[k], m.faces[(k * 7919u + 13u) % (k + 1)]);
  }
  return m;
}

inline SoupMesh Tetrahedron() {
  return {{{0, 0, 0}, {10, 0, 0}, {0, 10, 0}, {0, 0, 10}},
          {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}}};
}

// A unit box without its top: five sides, ten faces, one boundary loop.
inline SoupMesh OpenBox() {
  SoupMesh m;
  m.points = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0},
              {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
  m.faces = {{0, 2, 1}, {0, 3, 2}, {0, 1, 5}, {0, 5, 4}, {1, 2, 6},
             {1, 6, 5}, {2, 3, 7}, {2, 7, 6}, {3, 0, 4}, {3, 4, 7}};
  return m;
}

// The mesh the tools hand to the writer: soup mode, one POSITION attribute.
inline std::unique_ptr<draco_sl::Mesh> BuildSoup(const SoupMesh &m) {
  draco_sl::TriangleSoupMeshBuilder builder;
  builder.Start(static_cast<int>(m.faces.size()));
  const int att = builder.AddAttribute(draco_sl::GeometryAttribute::POSITION, 3,
                                       draco_sl::DT_FLOAT32);
  for (size_t f = 0; f < m.faces.size(); ++f) {
    builder.SetAttributeValuesForFace(att, draco_sl::FaceIndex(static_cast<uint32_t>(f)),
                                      m.points[m.faces[f][0]].data(),
                                      m.points[m.faces[f][1]].data(),
                                      m.points[m.faces[f][2]].data());
  }
  return builder.Finalize();
}

// Corner positions of face `f` of a draco mesh.
inline std::array<Vec3, 3> FaceCorners(const draco_sl::Mesh &mesh, uint32_t f) {
  const auto *pos = mesh.GetNamedAttribute(draco_sl::GeometryAttribute::POSITION);
  std::array<Vec3, 3> corners;
  for (int k = 0; k < 3; ++k) {
    pos->ConvertValue<float>(pos->mapped_index(mesh.face(draco_sl::FaceIndex(f))[k]), 3,
                             corners[k].data());
  }
  return corners;
}

// Whether two triangles are the same up to a rotation of their corners (same
// winding), comparing coordinates within `tolerance`.
inline bool SameTriangle(const std::array<Vec3, 3> &a, const std::array<Vec3, 3> &b,
                         float tolerance) {
  for (int r = 0; r < 3; ++r) {
    bool equal = true;
    for (int k = 0; k < 3 && equal; ++k) {
      for (int c = 0; c < 3; ++c) {
        if (std::abs(a[(k + r) % 3][c] - b[k][c]) > tolerance) equal = false;
      }
    }
    if (equal) return true;
  }
  return false;
}

// A fresh, empty folder for one test; the process id keeps parallel CTest
// processes (and concurrent runs of the suite) apart.
inline std::filesystem::path TempDir(const std::string &name) {
  const auto dir = std::filesystem::temp_directory_path() /
                   ("meshcodec_tests_" + name + "_" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

inline std::string ReadFile(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::filesystem::path &path, const std::string &content) {
  std::ofstream out(path, std::ios::binary);
  out << content;
}

}  // namespace codec_test
