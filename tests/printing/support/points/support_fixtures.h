// Small generated meshes for the support analysis tests.
#pragma once

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core/base/core_settings.h"
#include "core/base/logger.h"
#include "core/base/singleton.h"
#include "core/mesh/mesh.h"
#include "core/mesh/primitive_shapes.h"
#include "core/spatial/mesh_ray_tree.h"
#include "printing/support/points/support_area.h"

namespace support_test {

using V3 = core::_Vector3<double>;

// Builds normals, areas, adjacency and edge lengths as the pipeline's first
// stage would.
inline void Prepare(core::Mesh& m) {
  m.InvalidateTopology();
  m.ComputeFaceNormals(true, true);
  m.BuildAdjacency(true, true);
  m.ComputeEdgeLengths(true);
}

// Adds triangle (a, b, c) wound so that its normal points away from `inside`.
inline void AddOutward(core::Mesh& m, int a, int b, int c, const V3& inside) {
  const V3& pa = m.GetVertex(a);
  const V3 n = (m.GetVertex(b) - pa).Cross(m.GetVertex(c) - pa);
  const V3 centroid = (pa + m.GetVertex(b) + m.GetVertex(c)) / 3.0;
  if (n.Dot(centroid - inside) >= 0) m.AddFace(a, b, c);
  else m.AddFace(a, c, b);
}

// A cone with its apex down at z = lift and its base cap at lift + height.
inline core::Mesh DownCone(int segments, double radius = 3.0, double height = 4.0, double lift = 5.0) {
  core::Mesh m;
  core::Cone c;
  c.center = V3(0, 0, 0);
  c.radius = radius;
  c.height = height;
  core::MakeConeMesh(c, m, segments);
  for (V3& v : m.GetVertices()) v.z = lift + height - v.z;
  auto& f = m.GetFaces();
  for (std::size_t i = 0; i < f.size(); i += 3) std::swap(f[i + 1], f[i + 2]);
  Prepare(m);
  return m;
}

// A triangular prism along x whose bottom ridge (one mesh edge, vertices 0
// and 1) hangs at z0; the sides rise to z0 + height at y = +-halfWidth. The
// ridge end at x = length is raised by tiltDeg.
inline core::Mesh Keel(double length = 10.0, double halfWidth = 1.0, double height = 1.0, double z0 = 5.0,
                       double tiltDeg = 0.0) {
  core::Mesh m;
  const double rise = length * std::tan(tiltDeg * M_PI / 180.0);
  m.AddVertex(0, 0, z0);                                // 0 ridge start
  m.AddVertex(length, 0, z0 + rise);                    // 1 ridge end
  m.AddVertex(0, -halfWidth, z0 + height);              // 2
  m.AddVertex(length, -halfWidth, z0 + height);         // 3
  m.AddVertex(0, halfWidth, z0 + height);               // 4
  m.AddVertex(length, halfWidth, z0 + height);          // 5
  const V3 in(length / 2, 0, z0 + 2 * height / 3);
  AddOutward(m, 0, 1, 3, in);
  AddOutward(m, 0, 3, 2, in);
  AddOutward(m, 0, 4, 5, in);
  AddOutward(m, 0, 5, 1, in);
  AddOutward(m, 2, 3, 5, in);
  AddOutward(m, 2, 5, 4, in);
  AddOutward(m, 0, 2, 4, in);
  AddOutward(m, 1, 5, 3, in);
  Prepare(m);
  return m;
}

inline core::Mesh Box(const V3& lo, const V3& hi) {
  core::Mesh m;
  core::MakeBoxMesh(core::BoundingBox(lo, hi), m);
  Prepare(m);
  return m;
}

// A lumpy crown-like closed solid, lifted so its lowest point is at `lift`.
inline core::Mesh ToothLike(int slices = 40, int stacks = 26, double lift = 5.0) {
  core::Mesh m;
  core::MakeSphereMesh(V3(0, 0, 0), 1.0, m, slices, stacks);
  for (V3& v : m.GetVertices()) {
    const double a = std::atan2(v.y, v.x);
    const double cusp = 1.0 + 0.12 * std::cos(4 * a) * std::max(0.0, v.z);
    v = V3(4.5 * v.x * cusp, 4.0 * v.y * cusp, lift + 5.0 + 5.0 * v.z);
  }
  Prepare(m);
  return m;
}

inline core::Mesh Torus(double lift = 5.0) {
  core::Mesh m;
  core::Torus t;
  t.center = V3(0, 0, lift + 1.5);
  t.majorRadius = 4.0;
  t.minorRadius = 1.5;
  core::MakeTorusMesh(t, m, 36, 18);
  Prepare(m);
  return m;
}

// A lifted slab 6 x 4 whose underside (z 5) is a 12 x 8 grid of downward
// triangles of area 0.125 (faces 0..191, two per cell, cell (x, y) holds
// faces 2 (y 12 + x) and that + 1), with a box body 6 x 4 x 1 above it.
inline core::Mesh Slab() {
  core::Mesh m;
  const int nx = 12, ny = 8;
  for (int y = 0; y <= ny; ++y)
    for (int x = 0; x <= nx; ++x) m.AddVertex(x * 0.5, y * 0.5, 5.0);
  for (int y = 0; y < ny; ++y)
    for (int x = 0; x < nx; ++x) {
      const int v = y * (nx + 1) + x;
      m.AddFace(v, v + nx + 1, v + 1);
      m.AddFace(v + 1, v + nx + 1, v + nx + 2);
    }
  core::Mesh top;
  core::MakeBoxMesh(core::BoundingBox(V3(0, 0, 6), V3(6, 4, 7)), top);
  m.Append(top);
  support_test::Prepare(m);
  return m;
}

// A record over its own copy of a mesh with vertex normals and a ray tree,
// face labels reset and no face marked; optionally with the overhang flags.
struct AnalysedMesh {
  core::Mesh mesh;
  core::MeshRayTree tree;
  printing::SupportArea area;
  explicit AnalysedMesh(core::Mesh m, bool overhang = false) : mesh(std::move(m)) {
    // The support tool renders on the CPU; so do its tests.
    core::SetGpuEnabled(false);
    mesh.ComputeVertexNormals(true, 0);
    tree.Build(mesh);
    area.SetMesh(&mesh);
    area.SetRayTree(&tree);
    area.ResetFaceLabels();
    mesh.SetMarkedFaces(std::vector<bool>(mesh.GetFaceCount(), false));
    if (overhang) {
      std::vector<int> faces;
      area.FindOverhangFaces(mesh, faces);
    }
  }
  // Faces looking (almost) straight down.
  printing::IndexList DownFaces() const {
    printing::IndexList out;
    for (int f = 0; f < static_cast<int>(mesh.GetFaceCount()); ++f)
      if (mesh.GetFaceNormals()[f].z < -0.99) out.push_back(f);
    return out;
  }
};

// The core log lines containing `needle` written while `run` runs.
inline std::vector<std::string> LoggedLines(const std::function<void()>& run, const std::string& needle) {
  namespace fs = std::filesystem;
  const fs::path file = fs::temp_directory_path() /
                        ("support_test_" + std::to_string(reinterpret_cast<std::uintptr_t>(&run)) + ".log");
  core::Logger& logger = core::Singleton<core::Logger>::Instance();
  logger.Close();
  std::vector<std::string> lines;
  if (!core::Logger::OpenFile(file.wstring())) return lines;
  run();
  logger.Close();
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);)
    if (line.find(needle) != std::string::npos) lines.push_back(line);
  in.close();
  fs::remove(file);
  return lines;
}

}  // namespace support_test
