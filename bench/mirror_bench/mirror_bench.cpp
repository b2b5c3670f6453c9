// MirrorCopy against admesh's stl_mirror_* on the same 1M-face mesh, and the
// group tool's GroupHandle::Group + Ungroup against the plain reading and
// writing of the same part files.

#include <admesh/stl.h>
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "core/io/model_convert.h"
#include "tools/model_ops/group/group_handle.h"
#include "tools/model_ops/group/mirror_copy.h"

namespace {

// The earlier time point comes first: swapped arguments give a negative span that would be summed
// without notice.
double Seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// Closed torus of 2 * rings * sides faces, outward.
void Torus(int rings, int sides, ModelConvert::VertexMatrix& V, ModelConvert::FaceMatrix& F) {
  // The cast comes before the multiplication, so the row count is computed in Eigen::Index rather
  // than int. Vertex (i, j) lives in row i * sides + j, and the face loop below relies on that
  // numbering.
  V.resize(static_cast<Eigen::Index>(rings) * sides, 3);
  F.resize(2 * static_cast<Eigen::Index>(rings) * sides, 3);
  const double pi = 3.14159265358979323846;
  for (int i = 0; i < rings; ++i)
    for (int j = 0; j < sides; ++j) {
      // The angles divide by rings and sides, not by one less, so no vertex row repeats at the
      // seam. The surface closes through the modulo in the face indices instead.
      const double u = 2 * pi * i / rings, v = 2 * pi * j / sides;
      V.row(i * sides + j) << (10 + 3 * std::cos(v)) * std::cos(u), (10 + 3 * std::cos(v)) * std::sin(u),
          3 * std::sin(v);
    }
  Eigen::Index f = 0;
  for (int i = 0; i < rings; ++i)
    for (int j = 0; j < sides; ++j) {
      // Both indices wrap. With 1000 rings of 500 sides, i = 999 and j = 499 give a = 499999, b =
      // 499, c = 0 and d = 499500, which joins the last quad to the first ring and side.
      const int a = i * sides + j, b = ((i + 1) % rings) * sides + j, c = ((i + 1) % rings) * sides + (j + 1) % sides,
                d = i * sides + (j + 1) % sides;
      // The two triangles run the shared diagonal a-c in opposite directions, which keeps the
      // winding consistent.
      F.row(f++) << a, b, c;
      F.row(f++) << a, c, d;
    }
}

// Both contenders run inside each iteration, so the time the framework reports covers the two
// together. The separate figures come only from the counters.
void BM_MirrorCopyVsAdmesh(benchmark::State& state) {
  ModelConvert::VertexMatrix V;
  ModelConvert::FaceMatrix F;
  Torus(1000, 500, V, F);  // 1,000,000 faces
  stl_file stl;
  stl_initialize(&stl);
  // No file is opened here, so the statistics are filled by hand. The facet count must be set
  // before stl_allocate, which sizes facet_start from it.
  stl.stats.type = inmemory;
  stl.stats.number_of_facets = static_cast<int>(F.rows());
  stl.stats.original_num_facets = stl.stats.number_of_facets;
  stl_allocate(&stl);
  // admesh keeps three corners of its own for each facet, so shared vertices are written out
  // repeatedly and narrowed to float.
  for (Eigen::Index f = 0; f < F.rows(); ++f)
    for (int k = 0; k < 3; ++k) {
      stl.facet_start[f].vertex[k].x = static_cast<float>(V(F(f, k), 0));
      stl.facet_start[f].vertex[k].y = static_cast<float>(V(F(f, k), 1));
      stl.facet_start[f].vertex[k].z = static_cast<float>(V(F(f, k), 2));
    }
  const std::vector<std::vector<float>> identity = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
  double tOurs = 0, tPeer = 0;
  const int axis = static_cast<int>(state.range(0));
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    // The returned value is a temporary that dies at the end of this statement, so releasing it
    // counts towards our time.
    benchmark::DoNotOptimize(MirrorCopy(V, F, axis, identity));
    const auto t1 = std::chrono::steady_clock::now();
    // Axis 0 flips x, which is a mirror in the yz plane, and so on. The flip is made in place and
    // stl carries over between iterations, so every second pass restores the first pose while the
    // amount of work stays the same.
    if (axis == 0) stl_mirror_yz(&stl);
    if (axis == 1) stl_mirror_xz(&stl);
    if (axis == 2) stl_mirror_xy(&stl);
    const auto t2 = std::chrono::steady_clock::now();
    tOurs += Seconds(t0, t1);
    tPeer += Seconds(t1, t2);
  }
  stl_close(&stl);
  const double it = static_cast<double>(state.iterations());
  state.counters["ours_ms"] = 1e3 * tOurs / it;
  state.counters["admesh_ms"] = 1e3 * tPeer / it;
  state.counters["admesh/ours"] = tPeer / tOurs;
}
BENCHMARK(BM_MirrorCopyVsAdmesh)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// Ten 100,000-face parts grouped and ungrouped again; "io_ms" is reading every
// part once and writing the group and every part once with the same codec
// settings, the floor of the work the tool must do.
void BM_GroupUngroupTenParts(benchmark::State& state) {
  // The process id keeps two runs at the same time out of each other's files.
  const auto dir = std::filesystem::temp_directory_path() / ("mirror_bench_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  ModelConvert::VertexMatrix V;
  ModelConvert::FaceMatrix F;
  Torus(250, 200, V, F);  // 100,000 faces
  auto group = std::make_shared<GroupHandle::GroupParams>();
  std::vector<std::string> outs;
  for (int i = 0; i < 10; ++i) {
    const std::string path = (dir / ("part" + std::to_string(i) + ".slm")).string();
    ModelConvert::WriteModel(path, V, F, "", false, 6, 22, true);
    group->files.push_back(path);
    MeshGroup::Matrix4 m = MeshGroup::Matrix4::Identity();
    // The tori are 26 wide, so steps of 30 leave a gap of 4 between neighbours; part 3 is moved by
    // 90.
    m(0, 3) = 30.0 * i;
    group->matrices.push_back(m);
    outs.push_back((dir / ("out" + std::to_string(i) + ".slm")).string());
  }
  const std::string groupPath = (dir / "group.slm").string();
  double tTool = 0, tIo = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    // Declared outside the blocks because Ungroup and the plain writing below both use the merged
    // mesh. Each handle is destroyed inside the timed span.
    std::shared_ptr<GroupHandle::UnGroupParams> grouped;
    {
      GroupHandle handle;
      handle.SetGroupFile(groupPath);
      grouped = handle.Group(group);
    }
    {
      GroupHandle handle;
      handle.SetFiles(outs);
      auto parts = handle.Ungroup(grouped);
      benchmark::DoNotOptimize(parts->code);
    }
    const auto t1 = std::chrono::steady_clock::now();
    {
      ModelConvert::VertexMatrix Vi, Vg;
      ModelConvert::FaceMatrix Fi, Fg;
      std::string extras;
      for (const auto& file : group->files) ModelConvert::ReadModel(file, Vi, Fi, extras, true, false, true);
      ModelConvert::WriteModel(groupPath, grouped->vertices, grouped->faces, "", false, 0, 22, true);
      ModelConvert::ReadModel(groupPath, Vg, Fg, extras, false, false, true);
      // All ten parts were written from the same torus, so one mesh can stand in for each output.
      for (const auto& out : outs) ModelConvert::WriteModel(out, Vi, Fi, "", false, 6, 22, true);
    }
    const auto t2 = std::chrono::steady_clock::now();
    tTool += Seconds(t0, t1);
    tIo += Seconds(t1, t2);
  }
  // Runs after the loop, so the deletion falls in neither span.
  std::filesystem::remove_all(dir);
  const double it = static_cast<double>(state.iterations());
  state.counters["tool_ms"] = 1e3 * tTool / it;
  state.counters["io_ms"] = 1e3 * tIo / it;
  state.counters["tool/io"] = tTool / tIo;
}
BENCHMARK(BM_GroupUngroupTenParts)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
