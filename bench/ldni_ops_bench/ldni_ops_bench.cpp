// LDNI offset and LDNI-to-mesh on a tooth-like closed mesh of about 200,000
// faces at 0.05 mm voxels, side by side with OpenVDB's level-set offset and
// meshing of the same mesh at the same voxel size; and meshing of a ball on an
// 800^3 grid against OpenVDB's meshing of a level-set sphere of that size.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>
#include <openvdb/openvdb.h>
#include <openvdb/tools/LevelSetSphere.h>
#include <openvdb/tools/MeshToVolume.h>
#include <openvdb/tools/Interpolation.h>
#include <openvdb/tools/VolumeToMesh.h>

#include "core/base/core_settings.h"
#include "core/base/parallel.h"
#include "ldni/ldni.h"
#include "ldni/ldni_to_mesh.h"
#include "ldni/ldni_offset.h"
#include "core/mesh/solid_check.h"
#include "ldni/sign_grid_finder.h"
#include "ldni/sign_grid_mesher.h"
#include "render/rasterizer.h"
#include "tests/ldni/solid_meshes.h"

namespace {

constexpr double kVoxel = 0.05;

// A crown-sized sphere (radius 5 mm) with cusps: radial bumps of up to 0.6 mm.
core::Mesh& ToothMesh() {
  static core::Mesh mesh = [] {
    core::Mesh m = solid_meshes::Sphere({0, 0, 0}, 5.0, 316, 317);
    for (auto& v : m.GetVertices()) {
      const double r = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
      const double theta = std::atan2(v.y, v.x), phi = std::acos(v.z / r);
      const double bump = 1.0 + 0.12 * std::sin(4 * theta) * std::sin(3 * phi) * (v.z > 0 ? 1.0 : 0.3);
      v = v * bump;
    }
    m.UpdateBoundingBox(true);
    return m;
  }();
  return mesh;
}

core::LDNI& ToothLdni() {
  static core::LDNI ldni = [] {
    core::SetGpuEnabled(false);
    core::LDNI l;
    core::Rasterizer& r = core::SingletonAllowOtherInstance<core::Rasterizer>::Instance();
    r.GenerateLDNI(ToothMesh(), l, {kVoxel, kVoxel, kVoxel}, core::Matrix4d(), 1, 1.0, true, nullptr, nullptr, nullptr,
                   1);
    return l;
  }();
  return ldni;
}

openvdb::FloatGrid::Ptr ToothLevelSet(float halfWidthVoxels) {
  openvdb::initialize();
  const core::Mesh& m = ToothMesh();
  std::vector<openvdb::Vec3s> points;
  std::vector<openvdb::Vec3I> triangles;
  for (const auto& v : m.GetVertices()) points.emplace_back(float(v.x), float(v.y), float(v.z));
  const auto& f = m.GetFaces();
  for (std::size_t i = 0; i + 2 < f.size(); i += 3) triangles.emplace_back(f[i], f[i + 1], f[i + 2]);
  const auto xf = openvdb::math::Transform::createLinearTransform(kVoxel);
  return openvdb::tools::meshToLevelSet<openvdb::FloatGrid>(*xf, points, triangles, halfWidthVoxels);
}

template <typename F>
double MillisecondsOf(F&& f) {
  const auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// OpenVDB's volume-to-mesh of a level set; the triangle count (quads as two).
std::size_t OpenVdbMeshTriangles(const openvdb::FloatGrid& grid) {
  std::vector<openvdb::Vec3s> points;
  std::vector<openvdb::Vec3I> tris;
  std::vector<openvdb::Vec4I> quads;
  openvdb::tools::volumeToMesh(grid, points, tris, quads, 0.0);
  return tris.size() + 2 * quads.size();
}

void ReportMeshing(benchmark::State& state, std::size_t triangles, std::size_t peerTriangles, double oursMs,
                   double peerMs) {
  state.counters["triangles"] = static_cast<double>(triangles);
  state.counters["openvdb_triangles"] = static_cast<double>(peerTriangles);
  state.counters["openvdb_ms"] = peerMs;
  state.counters["speedup_vs_openvdb"] = peerMs / oursMs;
}

// range(0): max parallelism. The peer: OpenVDB's signed distance field of the
// mesh with a band wide enough for the offset (the offset surface is then a
// threshold of it), at the same parallelism, timed once per run.
void BM_LdniOffsetMinus1mm(benchmark::State& state) {
  const int previous = core::SetMaxParallelism(static_cast<int>(state.range(0)));
  core::LDNI& source = ToothLdni();
  LDNIOffsetParams p;
  p.voxelSize = {kVoxel, kVoxel, kVoxel};
  p.distance = -1.0;
  double ours = 0;
  int runs = 0;
  for (auto _ : state) {
    core::LDNI out;
    ours += MillisecondsOf([&] {
      if (!LDNIOffset(&source, p).Run(out)) state.SkipWithError("offset failed");
    });
    ++runs;
    benchmark::DoNotOptimize(out.elements.data());
  }
  double peer = 0;
  {
    core::ParallelScope limit(static_cast<int>(state.range(0)));
    peer = MillisecondsOf([] { benchmark::DoNotOptimize(ToothLevelSet(22.0f).get()); });
  }
  state.counters["openvdb_ms"] = peer;
  state.counters["speedup_vs_openvdb"] = peer / (ours / runs);
  core::SetMaxParallelism(previous);
}

// Sign-grid meshing of the LDNI against OpenVDB's volume-to-mesh of its level
// set; both figures include building the volume from the mesh.
void BM_LdniToMesh(benchmark::State& state) {
  const int previous = core::SetMaxParallelism(static_cast<int>(state.range(0)));
  core::SetGpuEnabled(false);
  core::Rasterizer& r = core::SingletonAllowOtherInstance<core::Rasterizer>::Instance();
  LdniMeshParams p;
  p.voxelSize = {kVoxel, kVoxel, kVoxel};
  std::size_t triangles = 0;
  double ours = 0;
  int runs = 0;
  for (auto _ : state) {
    core::Mesh out;
    ours += MillisecondsOf([&] {
      core::LDNI source;
      r.GenerateLDNI(ToothMesh(), source, {kVoxel, kVoxel, kVoxel}, core::Matrix4d(), 1, 1.0, true, nullptr, nullptr,
                     nullptr, 1);
      core::LdniModelSampler sampler(source, p);
      core::SignGrid grid;
      core::SignGridFinder finder(&source, nullptr, &sampler);
      finder.Find(grid);
      core::SignGridMesher(&grid, &sampler, &p).Build(out);
    });
    ++runs;
    triangles = out.GetFaceCount();
  }
  std::size_t peerTriangles = 0;
  double peer = 0;
  {
    core::ParallelScope limit(static_cast<int>(state.range(0)));
    peer = MillisecondsOf([&] { peerTriangles = OpenVdbMeshTriangles(*ToothLevelSet(3.0f)); });
  }
  ReportMeshing(state, triangles, peerTriangles, ours / runs, peer);
  core::SetMaxParallelism(previous);
}

// Largest distance of the mesh's vertices from the tooth's surface, read off
// OpenVDB's signed distance field of the tooth (an oracle apart from ours).
double LargestDeviation(const core::Mesh& m, const openvdb::FloatGrid& sdf) {
  openvdb::tools::GridSampler<openvdb::FloatGrid, openvdb::tools::BoxSampler> sampler(sdf);
  double worst = 0;
  for (const auto& v : m.GetVertices())
    worst = std::max(worst, std::fabs(double(sampler.wsSample(openvdb::Vec3d(v.x, v.y, v.z)))));
  return worst;
}

// The whole trip: the tooth voxelised, meshed and simplified, against
// OpenVDB's level set of the tooth meshed with adaptivity (its own
// reduction). The output is checked a solid; its volume, face count and
// largest deviation from the tooth are counters beside the peer's.
void BM_LdniRoundTripSimplified(benchmark::State& state) {
  const int previous = core::SetMaxParallelism(static_cast<int>(state.range(0)));
  core::SetGpuEnabled(false);
  core::Rasterizer& r = core::SingletonAllowOtherInstance<core::Rasterizer>::Instance();
  LdniMeshParams p;
  p.voxelSize = {kVoxel, kVoxel, kVoxel};
  core::Mesh out;
  double ours = 0;
  int runs = 0;
  for (auto _ : state) {
    out.Clear();
    ours += MillisecondsOf([&] {
      core::LDNI source;
      r.GenerateLDNI(ToothMesh(), source, {kVoxel, kVoxel, kVoxel}, core::Matrix4d(), 1, 1.0, true, nullptr, nullptr,
                     nullptr, 1);
      if (!LDNIToMesh(&source, p).GenerateSimplified(out)) state.SkipWithError("simplified meshing failed");
    });
    ++runs;
  }
  const core::SolidCheck check = core::CheckSolid(out);
  if (!check.IsSolid()) state.SkipWithError("not a solid");
  const openvdb::FloatGrid::Ptr sdf = ToothLevelSet(22.0f);
  std::size_t peerTriangles = 0;
  double peer = 0;
  {
    core::ParallelScope limit(static_cast<int>(state.range(0)));
    peer = MillisecondsOf([&] {
      std::vector<openvdb::Vec3s> points;
      std::vector<openvdb::Vec3I> tris;
      std::vector<openvdb::Vec4I> quads;
      openvdb::tools::volumeToMesh(*ToothLevelSet(3.0f), points, tris, quads, 0.0, 0.5);
      peerTriangles = tris.size() + 2 * quads.size();
    });
  }
  ReportMeshing(state, out.GetFaceCount(), peerTriangles, ours / runs, peer);
  state.counters["volume"] = check.signedVolume;
  state.counters["deviation_mm"] = LargestDeviation(out, *sdf);
  // FNV-1a of the output's coordinates and corners, cut to 48 bits so that a
  // counter holds it exactly: equal at every thread count.
  uint64_t h = 1469598103934665603ull;
  auto mix = [&h](const void* data, std::size_t bytes) {
    for (std::size_t i = 0; i < bytes; ++i) h = (h ^ static_cast<const unsigned char*>(data)[i]) * 1099511628211ull;
  };
  for (const auto& v : out.GetVertices()) mix(&v, sizeof v);
  mix(out.GetFaces().data(), out.GetFaces().size() * sizeof(out.GetFaces()[0]));
  state.counters["hash48"] = static_cast<double>(h >> 16);
  core::SetMaxParallelism(previous);
}

// A ball of radius 400 voxels filling an 800^3 grid, as one run per pixel.
const core::LDNI& BallLdni() {
  static core::LDNI ldni = [] {
    constexpr int kSize = 800;
    constexpr double kRadius = 400.0;
    core::LDNI l(kSize, kSize, kSize);
    for (int y = 0; y < kSize; ++y) {
      for (int x = 0; x < kSize; ++x) {
        const double dx = x + 0.5 - kRadius, dy = y + 0.5 - kRadius;
        const double h2 = kRadius * kRadius - dx * dx - dy * dy;
        if (h2 <= 0) continue;
        const double h = std::sqrt(h2);
        const int start = static_cast<int>(std::ceil(kRadius - h - 0.5)), end = static_cast<int>(std::floor(kRadius + h - 0.5));
        if (start > end) continue;
        l.SetPixelElements(x, y, core::LDNI::RangeElement::Create(start, end));
      }
    }
    return l;
  }();
  return ldni;
}

// Meshing alone (sign edges, dual contouring and the solid check of the
// output) against OpenVDB's volume-to-mesh of a level-set sphere of the same
// size in voxels; neither figure includes building the volume.
void BM_BallGridToMesh(benchmark::State& state) {
  const int previous = core::SetMaxParallelism(static_cast<int>(state.range(0)));
  const core::LDNI& ball = BallLdni();
  LdniMeshParams p;
  p.voxelSize = {1, 1, 1};
  std::size_t triangles = 0;
  double ours = 0;
  int runs = 0;
  for (auto _ : state) {
    core::Mesh out;
    ours += MillisecondsOf([&] {
      core::LdniModelSampler sampler(ball, p);
      core::SignGrid grid;
      core::SignGridFinder(&ball, nullptr, &sampler).Find(grid);
      core::SignGridMesher(&grid, &sampler, &p).Build(out);
      if (!core::CheckSolid(out).IsSolid()) state.SkipWithError("not a solid");
    });
    ++runs;
    triangles = out.GetFaceCount();
  }
  std::size_t peerTriangles = 0;
  double peer = 0;
  {
    core::ParallelScope limit(static_cast<int>(state.range(0)));
    openvdb::initialize();
    const openvdb::FloatGrid::Ptr grid =
        openvdb::tools::createLevelSetSphere<openvdb::FloatGrid>(400.0f, openvdb::Vec3f(400.0f), 1.0f, 3.0f);
    peer = MillisecondsOf([&] { peerTriangles = OpenVdbMeshTriangles(*grid); });
  }
  ReportMeshing(state, triangles, peerTriangles, ours / runs, peer);
  core::SetMaxParallelism(previous);
}

}  // namespace

BENCHMARK(BM_BallGridToMesh)->Arg(1)->Arg(16)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LdniOffsetMinus1mm)->Arg(1)->Arg(16)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LdniToMesh)->Arg(1)->Arg(16)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LdniRoundTripSimplified)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond)->UseRealTime();
