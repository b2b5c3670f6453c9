// Face lists (vertex ids only) of the shapes the codec's corner table and
// connectivity tests build their meshes from.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace codec_test {

using Face = std::array<uint32_t, 3>;
using Faces = std::vector<Face>;

// A closed latitude-longitude sphere: two poles and rings × segments vertices,
// vertex ids starting at `first`.
inline Faces Sphere(uint32_t rings, uint32_t segments, uint32_t first = 0) {
  Faces f;
  const uint32_t north = first, south = first + 1 + rings * segments;
  auto at = [&](uint32_t r, uint32_t s) { return first + 1 + r * segments + s % segments; };
  for (uint32_t s = 0; s < segments; ++s) {
    f.push_back({north, at(0, s), at(0, s + 1)});
    f.push_back({south, at(rings - 1, s + 1), at(rings - 1, s)});
  }
  for (uint32_t r = 0; r + 1 < rings; ++r) {
    for (uint32_t s = 0; s < segments; ++s) {
      f.push_back({at(r, s), at(r + 1, s), at(r + 1, s + 1)});
      f.push_back({at(r, s), at(r + 1, s + 1), at(r, s + 1)});
    }
  }
  return f;
}

inline Faces Join(Faces a, const Faces &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

inline Faces Shuffled(Faces f, uint32_t seed) {
  std::mt19937 random(seed);
  std::shuffle(f.begin(), f.end(), random);
  return f;
}

inline Faces RandomSoup(size_t faces, uint32_t vertices, uint32_t seed) {
  std::mt19937 random(seed);
  Faces f(faces);
  for (Face &face : f) {
    for (uint32_t &v : face) v = static_cast<uint32_t>(random() % vertices);
  }
  return f;
}

// Many small closed pieces, as a support structure has: octahedra, every
// tenth one sharing a vertex with the one before.
inline Faces SupportLike(uint32_t pieces) {
  Faces f;
  uint32_t next = 0;
  for (uint32_t p = 0; p < pieces; ++p) {
    uint32_t v[6];
    for (uint32_t &x : v) x = next++;
    if (p % 10 == 9) v[0] = v[0] - 1;  // the previous piece's last vertex
    const int tri[8][3] = {{0, 1, 2}, {0, 2, 3}, {0, 3, 4}, {0, 4, 1}, {5, 2, 1}, {5, 3, 2}, {5, 4, 3}, {5, 1, 4}};
    for (const auto &t : tri) f.push_back({v[t[0]], v[t[1]], v[t[2]]});
  }
  return f;
}

struct Shape {
  std::string name;
  Faces faces;
};

// Small shapes with the awkward cases of connectivity: several shells, holes,
// an open strip, an edge of three faces, shells touching at one vertex,
// mirrored, repeated and degenerate faces, unused vertices.
inline std::vector<Shape> AwkwardShapes() {
  Faces holed = Sphere(12, 16);
  holed.erase(holed.begin() + 40, holed.begin() + 43);
  holed.erase(holed.begin() + 100, holed.begin() + 101);
  Faces degenerate = Sphere(6, 8);
  degenerate.push_back({3, 3, 5});
  degenerate.insert(degenerate.begin() + 5, Face{7, 9, 7});
  Faces unused = Sphere(5, 6, 20);
  unused.push_back({200, 201, 202});
  Faces three_on_edge = Sphere(6, 9);
  three_on_edge.push_back({1, 2, 60});
  return {
      {"no faces", {}},
      {"one face", {{0, 1, 2}}},
      {"closed sphere", Sphere(10, 14)},
      {"several shells", Shuffled(Join(Join(Sphere(4, 5), Sphere(6, 7, 27)), Sphere(3, 9, 71)), 3)},
      {"holes", holed},
      {"open strip", {{0, 1, 2}, {2, 1, 3}, {2, 3, 4}, {4, 3, 5}}},
      {"edge shared by three faces", three_on_edge},
      {"vertex shared by two shells", Join(Sphere(4, 6), Sphere(5, 5, 25))},
      {"mirrored and repeated faces", {{0, 1, 2}, {1, 0, 2}, {0, 2, 3}, {0, 1, 2}}},
      {"degenerate faces", degenerate},
      {"only degenerate faces", {{0, 0, 1}, {2, 3, 3}}},
      {"unused vertices", unused},
  };
}

}  // namespace codec_test
