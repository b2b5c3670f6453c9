// Octree repair of a broken ~200,000-face mesh (two overlapping spheres, one
// with holes, one with a flipped patch) at depths 7 and 9, side by side with
// OpenVDB (mesh to level set and back at the same cell size), CGAL's alpha
// wrap (alpha = the cell size) and admesh's repair without hole filling.
#include <admesh/stl.h>
#include <benchmark/benchmark.h>

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Surface_mesh.h>
#include <CGAL/alpha_wrap_3.h>
#include <openvdb/openvdb.h>
#include <openvdb/tools/MeshToVolume.h>
#include <openvdb/tools/VolumeToMesh.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "core/base/parallel.h"
#include "core/mesh/mesh.h"
#include "core/mesh/solid_check.h"
#include "tools/straighten/octree/octree_repair.h"

namespace {

using octree_repair::RepairFace;
using octree_repair::RepairPoint;

// Faces index into points. AddSphere fills both lists but leaves extent alone, so whoever builds
// the soup must set it before a cell size is derived from it.
struct Soup {
  std::vector<RepairPoint> points;
  std::vector<RepairFace> faces;
  double extent = 0;
};

// Appends (rings + 1) * segments points, so several spheres can share one soup. Each pole is a
// full row of practically coincident points, which makes one triangle of every quad touching a
// pole degenerate. Unflipped faces wind outward.
void AddSphere(Soup& s, double cx, double cy, double cz, double r, int rings, int segments, bool holes, bool flip) {
  // Taken before any point is added; without this offset the second sphere's faces would refer to
  // the first one's points.
  const int32_t base = static_cast<int32_t>(s.points.size());
  const double pi = std::acos(-1.0);
  for (int i = 0; i <= rings; ++i)
    for (int j = 0; j < segments; ++j) {
      const double th = pi * i / rings, ph = 2 * pi * j / segments;
      s.points.push_back({cx + r * std::sin(th) * std::cos(ph), cy + r * std::sin(th) * std::sin(ph), cz + r * std::cos(th)});
    }
  // Only the column wraps: with 250 segments, column 250 becomes column 0 and closes the seam. The
  // row may go up to rings, since the last pole has a row of its own.
  auto at = [&](int i, int j) { return base + i * segments + (j % segments); };
  for (int i = 0; i < rings; ++i)
    for (int j = 0; j < segments; ++j) {
      // With 200 rings and 250 segments this hits rows 20, 60, 100, 140 and 180, five gaps of six
      // quads in each. That drops 150 quads, so the whole soup has 199,700 faces instead of
      // 200,000.
      if (holes && (i % 40 == 20) && (j % 50 < 6)) continue;  // rows of small holes
      RepairFace a{at(i, j), at(i + 1, j), at(i + 1, j + 1)}, b{at(i, j), at(i + 1, j + 1), at(i, j + 1)};
      // For 200 rings and 250 segments the patch covers rows 67 to 75 and columns 0 to 61, which
      // is 558 quads or 1116 reversed triangles.
      if (flip && i > rings / 3 && i < rings / 3 + 10 && j < segments / 4) {
        std::swap(a[1], a[2]);
        std::swap(b[1], b[2]);
      }
      s.faces.push_back(a);
      s.faces.push_back(b);
    }
}

// The static local is built on the first call and shared by the benchmarks after that, so its
// construction must stay out of timed code. Callers fetch it before their loops.
const Soup& Broken() {
  static const Soup soup = [] {
    Soup s;
    AddSphere(s, 0, 0, 0, 10, 200, 250, true, false);
    AddSphere(s, 6, 3, 2, 8, 200, 250, false, true);
    // The x span of the union: the first sphere starts at -10 and the second ends at 6 + 8 = 14,
    // giving 24. The y and z spans are shorter, at 21 and 20.
    s.extent = 6 + 8 + 10;
    return s;
  }();
  return soup;
}

// Reads the clock when called, so the place of the call decides what is included in the time.
double Ms(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// Mean milliseconds of our repair over the benchmark's iterations.
double TimeOurs(benchmark::State& state, const Soup& s, int depth, std::vector<RepairPoint>& outP,
                std::vector<RepairFace>& outF) {
  double total = 0;
  int runs = 0;
  for (auto _ : state) {
    // Emptied before the clock starts. After the loop the vectors hold the last run's result,
    // which the callers then count and check.
    outP.clear();
    outF.clear();
    const auto t0 = std::chrono::steady_clock::now();
    // SkipWithError does not leave the loop body by itself, so the time of a failed run is still
    // added before the loop ends.
    if (octree_repair::OctreeRepair(s.points, s.faces, outP, outF, depth, 1.0f) != octree_repair::RepairStatus::kOk)
      state.SkipWithError("repair failed");
    total += Ms(t0);
    ++runs;
  }
  return runs > 0 ? total / runs : 0.0;
}

// Closed and edge-manifold (orientation not required: peers may wind inward).
bool Closed(const std::vector<RepairPoint>& p, const std::vector<RepairFace>& f) {
  core::Mesh m;
  for (const auto& v : p) m.GetVertices().emplace_back(v[0], v[1], v[2]);
  // The mesh stores its faces as a flat index list, three entries per triangle, so the points must
  // be copied in unchanged order.
  for (const auto& t : f) m.GetFaces().insert(m.GetFaces().end(), t.begin(), t.end());
  const core::SolidCheck c = core::CheckSolid(m);
  // An empty result must not pass as closed, hence the test on the face count.
  return c.faceCount > 0 && c.closed && c.manifold;
}

// The benchmark loop times our repair alone. The peer runs once after it, so its figure is a
// single measurement set against our mean.
void BM_OctreeRepairVsOpenVdb(benchmark::State& state) {
  const int depth = static_cast<int>(state.range(0));
  const Soup& s = Broken();
  std::vector<RepairPoint> outP;
  std::vector<RepairFace> outF;
  const double ours = TimeOurs(state, s, depth, outP, outF);
  // Same cell size as the repair's leaves (its cube keeps a 1.25-cell margin).
  const double cells = static_cast<double>(1 << depth);
  // At depth 7 this is 24 / 125.5, about 0.191; at depth 9 it is 24 / 509.5, about 0.047.
  const double cell = s.extent / (cells - 2.5);
  openvdb::initialize();
  std::vector<openvdb::Vec3s> pts;
  std::vector<openvdb::Vec3I> tris;
  for (const auto& p : s.points) pts.emplace_back(float(p[0]), float(p[1]), float(p[2]));
  for (const auto& f : s.faces) tris.emplace_back(f[0], f[1], f[2]);
  std::vector<openvdb::Vec3s> vp;
  std::vector<openvdb::Vec3I> vt;
  std::vector<openvdb::Vec4I> vq;
  const auto t0 = std::chrono::steady_clock::now();
  {
    core::ParallelScope one(1);
    const auto xf = openvdb::math::Transform::createLinearTransform(cell);
    // The last argument is the half width of the narrow band in voxels, so distances are kept for
    // three cells on either side of the surface. The grid is freed at the closing brace, inside
    // the timed span.
    auto grid = openvdb::tools::meshToLevelSet<openvdb::FloatGrid>(*xf, pts, tris, 3.0f);
    openvdb::tools::volumeToMesh(*grid, vp, vt, vq, 0.0);
  }
  const double peer = Ms(t0);
  std::vector<RepairPoint> pp;
  std::vector<RepairFace> pf;
  for (const auto& v : vp) pp.push_back({v[0], v[1], v[2]});
  for (const auto& t : vt) pf.push_back({int32_t(t[0]), int32_t(t[1]), int32_t(t[2])});
  // Each quad is split along its 0-2 diagonal with the winding kept, because Closed takes
  // triangles only. This conversion is not part of the peer's time.
  for (const auto& q : vq) {
    pf.push_back({int32_t(q[0]), int32_t(q[1]), int32_t(q[2])});
    pf.push_back({int32_t(q[0]), int32_t(q[2]), int32_t(q[3])});
  }
  state.counters["faces_in"] = static_cast<double>(s.faces.size());
  state.counters["faces_out"] = static_cast<double>(outF.size());
  state.counters["closed"] = Closed(outP, outF) ? 1 : 0;
  state.counters["openvdb_ms"] = peer;
  state.counters["openvdb_closed"] = Closed(pp, pf) ? 1 : 0;
  state.counters["speedup_vs_openvdb"] = peer / ours;
}
BENCHMARK(BM_OctreeRepairVsOpenVdb)->Arg(7)->Arg(9)->Unit(benchmark::kMillisecond);

void BM_OctreeRepairVsAlphaWrap(benchmark::State& state) {
  const int depth = static_cast<int>(state.range(0));
  const Soup& s = Broken();
  std::vector<RepairPoint> outP;
  std::vector<RepairFace> outF;
  const double ours = TimeOurs(state, s, depth, outP, outF);
  state.counters["closed"] = Closed(outP, outF) ? 1 : 0;
  using K = CGAL::Exact_predicates_inexact_constructions_kernel;
  std::vector<K::Point_3> pts;
  std::vector<std::array<std::size_t, 3>> faces;
  for (const auto& p : s.points) pts.emplace_back(p[0], p[1], p[2]);
  for (const auto& f : s.faces) faces.push_back({std::size_t(f[0]), std::size_t(f[1]), std::size_t(f[2])});
  // The same cell formula as in the OpenVDB comparison, so the peers work at one resolution.
  const double cell = s.extent / ((1 << depth) - 2.5);
  CGAL::Surface_mesh<K::Point_3> wrap;
  const auto t0 = std::chrono::steady_clock::now();
  // The third argument is alpha and the fourth is the offset of the wrap from the input. At depth
  // 7 they are about 0.191 and 0.0064.
  CGAL::alpha_wrap_3(pts, faces, cell, cell / 30.0, wrap);
  const double peer = Ms(t0);
  state.counters["alpha_wrap_ms"] = peer;
  // A Surface_mesh cannot hold an edge with more than two faces, so testing for borders is enough
  // here and Closed is not needed.
  state.counters["alpha_wrap_closed"] = CGAL::is_closed(wrap) ? 1 : 0;
  state.counters["speedup_vs_alpha_wrap"] = peer / ours;
}
BENCHMARK(BM_OctreeRepairVsAlphaWrap)->Arg(7)->Unit(benchmark::kMillisecond)->Iterations(1);

// admesh loads its input from a file, so the soup is first saved as binary STL. The saving is not
// timed, but the loading in stl_open is part of the peer's figure.
void BM_OctreeRepairVsAdmesh(benchmark::State& state) {
  const Soup& s = Broken();
  const std::string path = "/tmp/octree_repair_bench_broken.stl";
  {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    char header[80] = {};
    std::fwrite(header, 1, 80, f);
    const int32_t n = static_cast<int32_t>(s.faces.size());
    std::fwrite(&n, 4, 1, f);
    for (const auto& t : s.faces) {
      float rec[12] = {0, 0, 0};
      for (int j = 0; j < 3; ++j)
        for (int k = 0; k < 3; ++k) rec[3 + 3 * j + k] = static_cast<float>(s.points[static_cast<size_t>(t[j])][k]);
      // The 48 bytes of floats and the 2 attribute bytes are written separately, because a struct
      // holding both would normally be padded to 52 bytes and break the 50-byte record.
      std::fwrite(rec, 4, 12, f);
      const uint16_t attr = 0;
      std::fwrite(&attr, 2, 1, f);
    }
    std::fclose(f);
  }
  std::vector<RepairPoint> outP;
  std::vector<RepairFace> outF;
  // The depth is fixed at 7, as this benchmark is registered without arguments.
  const double ours = TimeOurs(state, s, 7, outP, outF);
  const auto t0 = std::chrono::steady_clock::now();
  stl_file stl;
  std::string p = path;
  stl_open(&stl, p.data());
  stl_repair(&stl, 1, 1, 0, 0, 0, 0, 1, 2, 0, /*fill_holes=*/0, 1, 1, 0, 0);
  const double peer = Ms(t0);
  state.counters["admesh_ms"] = peer;
  state.counters["admesh_edges_open"] = static_cast<double>(stl.stats.backwards_edges + stl.stats.edges_fixed);
  state.counters["speedup_vs_admesh"] = peer / ours;
  stl_close(&stl);
  std::remove(path.c_str());
}
BENCHMARK(BM_OctreeRepairVsAdmesh)->Unit(benchmark::kMillisecond);

}  // namespace
