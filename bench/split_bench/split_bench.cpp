// The split tool's operations against their Debian peers on the same input:
// the component check against CGAL's component split, volume components and
// per-piece boxes; the statistics against admesh; the projected area GPU
// form against its CPU form.

#include <benchmark/benchmark.h>

#include <CGAL/Bbox_3.h>
#include <CGAL/Polygon_mesh_processing/bbox.h>
#include <CGAL/Polygon_mesh_processing/connected_components.h>
#include <CGAL/Polygon_mesh_processing/orientation.h>
#include <admesh/stl.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>

#include "tools/split/ops/component_check.h"
#include "tools/split/ops/model_parameter.h"
#include "tools/split/ops/hidden_window_pool.h"

namespace {

using Mesh = ModelConvert::SurfaceMesh;
using Point = ModelConvert::Point;
namespace PMP = CGAL::Polygon_mesh_processing;

// A closed UV sphere of `stacks` × `slices` quads (2·slices·(stacks−1) faces).
void AddSphere(Mesh& m, double cx, double cy, double cz, double r, int stacks, int slices, bool outward) {
  // Holds the rings between the poles, row by row: ring i starts at i * slices, and there are
  // stacks - 1 rings. Each pole is a single shared vertex, so the caps close without duplicate
  // points.
  std::vector<Mesh::Vertex_index> v;
  const auto top = m.add_vertex(Point(cx, cy, cz + r));
  const auto bottom = m.add_vertex(Point(cx, cy, cz - r));
  for (int i = 1; i < stacks; ++i) {
    const double t = M_PI * i / stacks;
    for (int j = 0; j < slices; ++j) {
      const double p = 2 * M_PI * j / slices;
      v.push_back(m.add_vertex(Point(cx + r * std::sin(t) * std::cos(p), cy + r * std::sin(t) * std::sin(p),
                                     cz + r * std::cos(t))));
    }
  }
  // Swapping the last two corners turns the face over, so with outward false the whole sphere
  // faces inwards, as a cavity wall must.
  auto face = [&](Mesh::Vertex_index a, Mesh::Vertex_index b, Mesh::Vertex_index c) {
    if (outward) m.add_face(a, b, c); else m.add_face(a, c, b);
  };
  // The column wraps around, so at(i, slices) is at(i, 0) and the last quad joins the first
  // without a seam.
  auto at = [&](int i, int j) { return v[i * slices + (j % slices)]; };
  for (int j = 0; j < slices; ++j) face(top, at(0, j), at(0, j + 1));
  // The last ring has index stacks - 2, so this visits each pair of neighbouring rings; with
  // stacks = 3 there is one band.
  for (int i = 0; i + 1 < stacks - 1; ++i) {
    for (int j = 0; j < slices; ++j) {
      face(at(i, j), at(i + 1, j), at(i + 1, j + 1));
      face(at(i, j), at(i + 1, j + 1), at(i, j + 1));
    }
  }
  // The columns run the other way round than in the top cap. Neighbouring faces must cross their
  // shared edge in opposite directions, or add_face refuses the face.
  for (int j = 0; j < slices; ++j) face(bottom, at(stacks - 2, j + 1), at(stacks - 2, j));
}

// About `faces` faces in `shells` shells on a grid; 50 of them hollow.
Mesh ShellField(int shells, int faces) {
  // The sizes are picked so that 2 * slices * (stacks - 1) comes near perShell. For 1,000,000
  // faces, 200 shells give 50 slices and 51 stacks, exactly 5000 faces each, and 20,000 shells
  // give 5 and 6, exactly 50 each. For 2000 shells rounding gives 15 and 17, so 480 faces each and
  // 960,000 in all.
  const int perShell = std::max(32, faces / shells);
  const int slices = std::max(4, static_cast<int>(std::sqrt(perShell / 2.0)));
  const int stacks = std::max(3, perShell / (2 * slices) + 1);
  Mesh m;
  const int side = static_cast<int>(std::ceil(std::cbrt(shells)));
  int made = 0;
  // k counts grid cells and made counts shells; the two drift apart because a hollow cell uses two
  // shells. Cells are 3 apart and the radius is 1, so neighbours never touch.
  for (int k = 0; made < shells; ++k) {
    const double x = 3.0 * (k % side), y = 3.0 * ((k / side) % side), z = 3.0 * (k / (side * side));
    AddSphere(m, x, y, z, 1.0, stacks, slices, true);
    ++made;
    // The second test keeps the total at exactly the requested number of shells when the count
    // runs out on an outer sphere.
    if (k < 50 && made < shells) {
      AddSphere(m, x, y, z, 0.8, stacks, slices, false);  // cavity wall
      ++made;
    }
  }
  return m;
}

const std::string kOut = (std::filesystem::temp_directory_path() / "split_bench_out.slm").string();

// Each iteration works on a fresh copy of the input, and the copy is part of the measured time.
// The output file is written to the same path each time.
void BM_CheckModelSplitting(benchmark::State& state) {
  const Mesh input = ShellField(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  for (auto _ : state) {
    Mesh m = input;
    std::string json;
    int32_t count = -1;
    benchmark::DoNotOptimize(split_ops::CheckModelSplittingCore(m, 1u << 30, kOut, json, count));
  }
  // The real count is reported because rounding in ShellField can miss the requested one, as with
  // 2000 shells.
  state.counters["faces"] = static_cast<double>(input.number_of_faces());
}

// The grouping step alone (labels, orientation, nesting), without the piece
// meshes and the scene file.
void BM_GroupConnectedComponents(benchmark::State& state) {
  const Mesh input = ShellField(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  for (auto _ : state) {
    Mesh m = input;
    std::vector<std::set<uint32_t>> slots;
    split_ops::GroupConnectedComponents(m, slots);
    benchmark::DoNotOptimize(slots.data());
  }
}
BENCHMARK(BM_GroupConnectedComponents)->Args({200, 1000000})->Args({20000, 1000000})->Unit(benchmark::kMillisecond);

// CGAL's own road: components, volume components, split into meshes, boxes.
void BM_CgalPeer(benchmark::State& state) {
  const Mesh input = ShellField(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  for (auto _ : state) {
    Mesh m = input;
    // The maps are added to this iteration's copy, so they start at the default 0 each time and
    // the input stays without them.
    auto fcc = m.add_property_map<Mesh::Face_index, std::size_t>("f:cc", 0).first;
    PMP::connected_components(m, fcc);
    auto vid = m.add_property_map<Mesh::Face_index, std::size_t>("f:v", 0).first;
    PMP::volume_connected_components(m, vid);
    std::vector<Mesh> parts;
    PMP::split_connected_components(m, parts);
    double sum = 0;
    // Adding up one coordinate of each box gives the box computations a result that is used, so
    // they cannot be dropped.
    for (const Mesh& p : parts) sum += PMP::bbox(p).xmax();
    benchmark::DoNotOptimize(sum);
  }
}

// The same 1M faces as 200 shells and as 20,000 shells, both checked in one
// run: "ratio" is the time of the many-shell check over the few-shell one (the
// per-piece cost of the check and its scene file). Each output is read back
// once: every piece present and every face kept.
void BM_CheckShellCountScaling(benchmark::State& state) {
  // One field with its expected result. A cavity wall counts with the sphere around it, so the 50
  // hollow spheres make pieces equal to shells - 50: 150 and 19,950.
  struct Case {
    Mesh input;
    int32_t pieces;
    std::string path;
    double seconds = 0;
  };
  std::vector<Case> cases;
  for (int shells : {200, 20000}) {
    Case c{ShellField(shells, 1000000), shells - 50,
           (std::filesystem::temp_directory_path() / ("split_bench_scaling_" + std::to_string(shells) + ".slm")).string()};
    cases.push_back(std::move(c));
  }
  // The mesh is copied before the clock starts, so seconds holds only the check itself. It adds up
  // over calls, and a wrong piece count fails the run just as an error code does.
  auto run = [&](Case& c) {
    Mesh m = c.input;
    std::string json;
    int32_t count = -1;
    const auto start = std::chrono::steady_clock::now();
    const split_ops::SplitError code = split_ops::CheckModelSplittingCore(m, 1u << 30, c.path, json, count);
    c.seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return code == split_ops::SplitError::kOk && count == c.pieces;
  };
  // One untimed pass per case proves the output before any measuring: the file must hold the
  // expected number of pieces and the same total of faces as the input.
  for (Case& c : cases) {
    if (!run(c)) {
      state.SkipWithError("check failed or gave another piece count");
      return;
    }
    std::vector<Mesh> back;
    std::string extras;
    std::size_t faces = 0;
    if (ModelConvert::ReadSceneMeshList(c.path, back, extras, false, false) != 0) {
      state.SkipWithError("scene file does not read back");
      return;
    }
    for (const Mesh& piece : back) faces += piece.number_of_faces();
    if (back.size() != static_cast<std::size_t>(c.pieces) || faces != c.input.number_of_faces()) {
      state.SkipWithError("scene file lost pieces or faces");
      return;
    }
    // Drops the time of the proving run, so that the counters cover only the benchmark's
    // iterations.
    c.seconds = 0;
  }
  // Both cases run in each iteration, so the time the benchmark itself reports is their sum plus
  // the mesh copies; the counters give them apart.
  for (auto _ : state) {
    for (Case& c : cases) {
      if (!run(c)) {
        state.SkipWithError("check failed or gave another piece count");
        return;
      }
    }
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["ms_200"] = 1e3 * cases[0].seconds / n;
  state.counters["ms_20000"] = 1e3 * cases[1].seconds / n;
  // Both sums cover the same number of iterations, so they divide directly.
  state.counters["ratio"] = cases[1].seconds / cases[0].seconds;
}
BENCHMARK(BM_CheckShellCountScaling)->Unit(benchmark::kMillisecond)->Iterations(3);

BENCHMARK(BM_CheckModelSplitting)->Args({2000, 1000000})->Args({200, 1000000})->Args({20000, 1000000})
    ->Unit(benchmark::kMillisecond);
// Uses the shell and face counts of the first case of BM_CheckModelSplitting, so these two rows
// can be compared.
BENCHMARK(BM_CgalPeer)->Args({2000, 1000000})->Unit(benchmark::kMillisecond);

const std::string kStl = (std::filesystem::temp_directory_path() / "split_bench_sphere.stl").string();

// Writes binary STL: an 80-byte header, a 32-bit face count, then 50 bytes per face. The numbers
// go out in the host's byte order, and the format is little-endian. The stream closes on return,
// so the file is complete when a reader opens it.
void WriteStl(const Mesh& m, const std::string& path) {
  std::ofstream out(path, std::ios::binary);
  char header[80] = {};
  out.write(header, 80);
  const uint32_t n = static_cast<uint32_t>(m.number_of_faces());
  out.write(reinterpret_cast<const char*>(&n), 4);
  for (auto f : m.faces()) {
    float rec[12] = {};
    // The first three floats are the normal and stay zero. Three corners then fill slots 3 to 11
    // exactly, so the mesh must consist of triangles.
    int i = 3;
    for (auto v : m.vertices_around_face(m.halfedge(f))) {
      const Point& p = m.point(v);
      rec[i++] = static_cast<float>(p.x());
      rec[i++] = static_cast<float>(p.y());
      rec[i++] = static_cast<float>(p.z());
    }
    out.write(reinterpret_cast<const char*>(rec), 48);
    const uint16_t attr = 0;
    out.write(reinterpret_cast<const char*>(&attr), 2);
  }
}

void BM_ModelParameter(benchmark::State& state) {
  Mesh input;
  // 2 * 1000 * 499 = 998,000 faces; BM_Admesh builds its sphere with the same arguments.
  AddSphere(input, 0, 0, 0, 10, 500, 1000, true);  // ~1M faces
  split_ops::ModelParameterOptions o;
  o.enableCounts = o.enableBoundingBox = o.enableArea = o.enableVolume = o.enableComponents = o.enableHoles = true;
  for (auto _ : state) {
    Mesh m = input;
    std::string text;
    benchmark::DoNotOptimize(split_ops::modelParameter(m, text, o));
  }
}

// admesh's exact check, volume, area and parts on the same sphere (file read included).
void BM_Admesh(benchmark::State& state) {
  Mesh input;
  AddSphere(input, 0, 0, 0, 10, 500, 1000, true);
  // The file is written once, before timing; the loop only reads it.
  WriteStl(input, kStl);
  for (auto _ : state) {
    stl_file file;
    stl_open(&file, const_cast<char*>(kStl.c_str()));
    stl_check_facets_exact(&file);
    stl_calculate_volume(&file);
    benchmark::DoNotOptimize(file.stats.volume);
    benchmark::DoNotOptimize(file.stats.number_of_parts);
    // Releases what stl_open allocated, so memory does not grow with the iterations.
    stl_close(&file);
  }
}

BENCHMARK(BM_ModelParameter)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Admesh)->Unit(benchmark::kMillisecond);

void BM_ProjectedArea(benchmark::State& state) {
  Mesh input;
  AddSphere(input, 0, 0, 0, 10, 200, 400, true);
  // The box is computed once outside the loop, since each copy has the same vertices; its cost is
  // not measured.
  const CGAL::Bbox_3 box = PMP::bbox(input);
  for (auto _ : state) {
    Mesh m = input;
    benchmark::DoNotOptimize(split_ops::HiddenWindowPool(m, box));
  }
}
BENCHMARK(BM_ProjectedArea)->Unit(benchmark::kMillisecond);

}  // namespace
