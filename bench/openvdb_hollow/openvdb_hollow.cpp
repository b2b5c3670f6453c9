// OpenVDB's level-set hollowing as a whole program, the peer of the hollow
// tool run as a process: reads a binary STL, welds its corners, builds the
// signed distance field with an interior band over the wall, meshes the wall
// at -thickness and writes the outer surface and the wall (facing the cavity)
// as one binary STL.
//
//   openvdb_hollow in.stl out.stl voxel_mm thickness_mm threads
//
// Prints one line: "read_ms sdf_ms mesh_ms write_ms faces".
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <unordered_map>
#include <vector>

#include <tbb/global_control.h>

#include <openvdb/openvdb.h>
#include <openvdb/tools/MeshToVolume.h>
#include <openvdb/tools/VolumeToMesh.h>

namespace {

// Corners are welded on exact bits with no tolerance. Two corners that differ in the last bit stay
// apart, and so do 0.0 and -0.0.
struct Key {
  float p[3];
  bool operator==(const Key& o) const { return std::memcmp(p, o.p, sizeof p) == 0; }
};
struct KeyHash {
  // Hashes the same bits that operator== compares, so equal keys have equal hashes. Hashing by
  // float value while comparing bits, or the reverse, could break that rule.
  std::size_t operator()(const Key& k) const {
    std::uint32_t b[3];
    std::memcpy(b, k.p, sizeof b);
    return (std::size_t(b[0]) * 73856093u) ^ (std::size_t(b[1]) * 19349663u) ^ (std::size_t(b[2]) * 83492791u);
  }
};

// Returns false when the file is shorter than its header and count promise; bytes after the last
// record are ignored.
bool ReadStl(const char* path, std::vector<openvdb::Vec3s>& points, std::vector<openvdb::Vec3I>& tris) {
  std::ifstream in(path, std::ios::binary);
  char header[80];
  std::uint32_t count = 0;
  if (!in.read(header, 80) || !in.read(reinterpret_cast<char*>(&count), 4)) return false;
  std::vector<char> body(std::size_t(count) * 50);
  if (!in.read(body.data(), static_cast<std::streamsize>(body.size()))) return false;
  std::unordered_map<Key, unsigned, KeyHash> index;
  index.reserve(count);
  tris.resize(count);
  for (std::uint32_t f = 0; f < count; ++f)
    for (int k = 0; k < 3; ++k) {
      Key key;
      // Skips the 12-byte normal and then k corners of 12 bytes: corner 1 of face 2 starts at 100
      // + 12 + 12 = 124.
      std::memcpy(key.p, body.data() + std::size_t(f) * 50 + 12 + 12 * k, 12);
      // The index offered is the size before the append, which is exactly where a new point lands.
      // If the key is known, emplace keeps the old entry and its index is reused.
      const auto [it, added] = index.emplace(key, static_cast<unsigned>(points.size()));
      if (added) points.emplace_back(key.p[0], key.p[1], key.p[2]);
      tris[f][k] = it->second;
    }
  return true;
}

// Appends one 50-byte record: a zero normal, three corners and two attribute bytes left at zero by
// the resize.
void Put(std::vector<char>& out, const openvdb::Vec3s& a, const openvdb::Vec3s& b, const openvdb::Vec3s& c) {
  float rec[12] = {0, 0, 0, a[0], a[1], a[2], b[0], b[1], b[2], c[0], c[1], c[2]};
  const std::size_t at = out.size();
  out.resize(at + 50, 0);
  std::memcpy(out.data() + at, rec, sizeof rec);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: %s in.stl out.stl voxel_mm thickness_mm threads\n", argv[0]);
    return 2;
  }
  const double voxel = std::atof(argv[3]), thickness = std::atof(argv[4]);
  // The limit holds while this object lives, so it is declared in main's own scope and before the
  // first parallel work.
  tbb::global_control limit(tbb::global_control::max_allowed_parallelism, std::size_t(std::atoi(argv[5])));
  openvdb::initialize();
  using Clock = std::chrono::steady_clock;
  auto ms = [](Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); };
  const auto t0 = Clock::now();
  std::vector<openvdb::Vec3s> points;
  std::vector<openvdb::Vec3I> tris;
  if (!ReadStl(argv[1], points, tris)) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 1;
  }
  const auto t1 = Clock::now();
  const auto xf = openvdb::math::Transform::createLinearTransform(voxel);
  // Band width in voxels. A 2 mm wall at 0.1 mm gives 22: twenty to reach the wall and two spare,
  // so that true distances exist on both sides of the -thickness level.
  const float interior = static_cast<float>(thickness / voxel + 2.0);
  auto grid = openvdb::tools::meshToSignedDistanceField<openvdb::FloatGrid>(*xf, points, tris, {}, 1.0f, interior);
  const auto t2 = Clock::now();
  std::vector<openvdb::Vec3s> wall_points;
  std::vector<openvdb::Vec3I> wall_tris;
  std::vector<openvdb::Vec4I> wall_quads;
  // Distances are negative inside the solid, hence the minus sign on the level.
  openvdb::tools::volumeToMesh(*grid, wall_points, wall_tris, wall_quads, -thickness);
  grid.reset();
  const auto t3 = Clock::now();
  // Header and face count are reserved as 84 zero bytes. The count is patched in at offset 80 once
  // the records are known.
  std::vector<char> out(84, 0);
  // The outer surface is the input's own triangles, not resampled from the grid.
  for (const auto& t : tris) Put(out, points[t[0]], points[t[1]], points[t[2]]);
  // The wall faces the cavity: each face reversed.
  for (const auto& t : wall_tris) Put(out, wall_points[t[0]], wall_points[t[2]], wall_points[t[1]]);
  for (const auto& q : wall_quads) {
    Put(out, wall_points[q[0]], wall_points[q[2]], wall_points[q[1]]);
    Put(out, wall_points[q[0]], wall_points[q[3]], wall_points[q[2]]);
  }
  const std::uint32_t faces = static_cast<std::uint32_t>((out.size() - 84) / 50);
  std::memcpy(out.data() + 80, &faces, 4);
  // The temporary stream closes at the end of the statement, so flushing falls inside write_ms.
  std::ofstream(argv[2], std::ios::binary).write(out.data(), static_cast<std::streamsize>(out.size()));
  const auto t4 = Clock::now();
  std::printf("%.1f %.1f %.1f %.1f %u\n", ms(t0, t1), ms(t1, t2), ms(t2, t3), ms(t3, t4), faces);
  return 0;
}
