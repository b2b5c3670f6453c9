// The repair services on generated broken meshes, side by side with CGAL's
// polygon mesh processing and admesh on the same input: the shell analysis
// (components, self-intersections, volumes) and the whole repair. Counters
// carry both times, their ratio and what each side leaves (holes, border
// edges, intersecting shells).
#include <benchmark/benchmark.h>

#include <CGAL/Polygon_mesh_processing/border.h>
#include <CGAL/Polygon_mesh_processing/connected_components.h>
#include <CGAL/Polygon_mesh_processing/corefinement.h>
#include <CGAL/Polygon_mesh_processing/measure.h>
#include <CGAL/Polygon_mesh_processing/orient_polygon_soup.h>
#include <CGAL/Polygon_mesh_processing/orientation.h>
#include <CGAL/Polygon_mesh_processing/polygon_soup_to_polygon_mesh.h>
#include <CGAL/Polygon_mesh_processing/repair_polygon_soup.h>
#include <CGAL/Polygon_mesh_processing/self_intersections.h>
#include <CGAL/Polygon_mesh_processing/stitch_borders.h>
#include <CGAL/Polygon_mesh_processing/triangulate_hole.h>
#include <admesh/stl.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "bench/common/child_process.h"
#include "core/base/parallel.h"
#include "core/io/model_convert.h"
#include "core/io/surface_mesh.h"
#include "tools/model_ops/mesh/face_crossings.h"
#include "tools/model_ops/repair/repair_model.h"
#include "tools/model_ops/repair/shell_info.h"
#include "tools/model_ops/repair/shell_parts.h"
#include "tools/model_ops/repair/shell_report.h"
#include "tools/model_ops/files/surface_mesh_loader.h"

namespace {

namespace PMP = CGAL::Polygon_mesh_processing;

// admesh reports on the C standard output, which would break the benchmark's
// own (JSON) output: the descriptor is pointed at /dev/null for the peer's
// call and restored after it.
class SilencedStdout {
 public:
  SilencedStdout() {
    if (getenv("REPAIR_BENCH_VERBOSE") != nullptr) return;
    std::fflush(stdout);
    saved_ = dup(STDOUT_FILENO);
    const int null = open("/dev/null", O_WRONLY);
    if (saved_ >= 0 && null >= 0) dup2(null, STDOUT_FILENO);
    if (null >= 0) close(null);
  }
  ~SilencedStdout() {
    if (saved_ < 0) return;
    std::fflush(stdout);
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
  }
  SilencedStdout(const SilencedStdout&) = delete;
  SilencedStdout& operator=(const SilencedStdout&) = delete;

 private:
  int saved_ = -1;
};

using Mesh = ModelConvert::SurfaceMesh;
using Point = ModelConvert::Point;
using Tri = std::array<std::size_t, 3>;

struct Soup {
  std::vector<Point> points;
  std::vector<Tri> tris;
};

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Peak memory of one call, in bytes above the resident size before it: the
// kernel's high-water mark is reset first (Linux: clear_refs 5).
class PeakMemory {
 public:
  PeakMemory() {
    std::ofstream("/proc/self/clear_refs") << "5";
    before_ = Read("VmRSS:");
  }
  double Bytes() const { return std::max(0.0, Read("VmHWM:") - before_); }

 private:
  static double Read(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string word;
    while (in >> word) {
      if (word == key) {
        double kb = 0;
        in >> kb;
        return kb * 1024.0;
      }
    }
    return 0.0;
  }
  double before_ = 0.0;
};

// admesh's shell report of an STL file (its checks and volume), timed with
// its messages kept off standard output.
double AdmeshReportSeconds(const std::string& stl) {
  SilencedStdout quiet;
  const auto t = std::chrono::steady_clock::now();
  stl_file file;
  stl_open(&file, const_cast<char*>(stl.c_str()));
  stl_check_facets_exact(&file);
  stl_check_facets_nearby(&file, 0.0001f);
  stl_calculate_volume(&file);
  stl_close(&file);
  return Seconds(t);
}

// admesh's repair with every fix on, timed the same way.
double AdmeshRepairSeconds(const std::string& stl) {
  SilencedStdout quiet;
  const auto t = std::chrono::steady_clock::now();
  stl_file file;
  stl_open(&file, const_cast<char*>(stl.c_str()));
  stl_repair(&file, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
  stl_close(&file);
  return Seconds(t);
}

// A UV sphere of `stacks` x 2*stacks quads; `keep(stack, slice)` decides per quad.
template <typename Keep>
void AddSphere(Soup& soup, double cx, double r, int stacks, Keep keep) {
  const int slices = 2 * stacks;
  const std::size_t base = soup.points.size();
  for (int i = 0; i <= stacks; ++i) {
    const double phi = M_PI * i / stacks;
    for (int j = 0; j < slices; ++j) {
      const double theta = 2 * M_PI * (j + 0.37) / slices;  // off-axis so two spheres share no planes
      soup.points.emplace_back(cx + r * std::sin(phi) * std::cos(theta), r * std::sin(phi) * std::sin(theta),
                               r * std::cos(phi));
    }
  }
  auto at = [&](int i, int j) { return base + static_cast<std::size_t>(i) * slices + (j % slices); };
  for (int i = 0; i < stacks; ++i) {
    for (int j = 0; j < slices; ++j) {
      if (!keep(i, j)) continue;
      const std::size_t a = at(i, j), b = at(i + 1, j), c = at(i + 1, j + 1), d = at(i, j + 1);
      if (i != 0) soup.tris.push_back({a, d, b});
      if (i != stacks - 1) soup.tris.push_back({d, c, b});
      if (i == 0) soup.tris.push_back({a, c, b});
    }
  }
}

// The broken model at `scale` (1: 1M-face sphere; smaller for quick runs):
// 20 holes of about 10 to 2000 edges, 5,000 specks, two overlapping spheres of
// a fifth of the size, a flipped patch and duplicate faces.
Soup MakeBroken(double scale) {
  Soup soup;
  const int stacks = std::max(20, static_cast<int>(500 * std::sqrt(scale)));
  const int slices = 2 * stacks;
  // Holes: rectangles of the quad grid in 20 cells of a band; the last a long
  // strip along one ring.
  std::vector<std::array<int, 4>> holes;  // stack0, slice0, stacks, slices
  const int cell = slices / 20;
  for (int k = 0; k < 19; ++k) {
    const int side = std::max(1, std::min(cell - 2, 1 + k * (cell - 2) / 19));
    holes.push_back({stacks / 4, k * cell + 1, std::max(1, side / 2), side});
  }
  holes.push_back({3 * stacks / 4, 1, 1, slices - 2});
  AddSphere(soup, 0, 10, stacks, [&](int i, int j) {
    for (const auto& h : holes) {
      if (i >= h[0] && i < h[0] + h[2] && j >= h[1] && j < h[1] + h[3]) return false;
    }
    return true;
  });
  // A flipped patch and duplicate faces.
  for (std::size_t f = soup.tris.size() / 2; f < soup.tris.size() / 2 + 200; ++f) std::swap(soup.tris[f][1], soup.tris[f][2]);
  for (std::size_t f = 0; f < 100; ++f) soup.tris.push_back(soup.tris[f * 7]);
  // Two overlapping spheres.
  const int small = std::max(10, static_cast<int>(224 * std::sqrt(scale)));
  AddSphere(soup, 25, 5, small, [](int, int) { return true; });
  AddSphere(soup, 29, 5, small, [](int, int) { return true; });
  // Specks.
  std::mt19937 random(7);
  std::uniform_real_distribution<double> where(-40, 40);
  for (int s = 0; s < 5000; ++s) {
    const Point p(where(random), where(random), where(random) + 60);
    const std::size_t n = soup.points.size();
    soup.points.push_back(p);
    soup.points.emplace_back(p.x() + 0.01, p.y(), p.z());
    soup.points.emplace_back(p.x(), p.y() + 0.01, p.z());
    soup.tris.push_back({n, n + 1, n + 2});
  }
  return soup;
}

Mesh ToMesh(Soup soup) {
  std::vector<std::vector<std::size_t>> polygons;
  for (const Tri& t : soup.tris) polygons.push_back({t[0], t[1], t[2]});
  PMP::repair_polygon_soup(soup.points, polygons);
  PMP::orient_polygon_soup(soup.points, polygons);
  Mesh mesh;
  PMP::polygon_soup_to_polygon_mesh(soup.points, polygons, mesh);
  return mesh;
}

std::string WriteStl(const Soup& soup) {
  char name[] = "/tmp/repair_bench_XXXXXX.stl";  // the extension picks the reader
  const int fd = mkstemps(name, 4);
  close(fd);
  std::ofstream out(name, std::ios::binary);
  char header[80] = {};
  out.write(header, 80);
  const uint32_t n = static_cast<uint32_t>(soup.tris.size());
  out.write(reinterpret_cast<const char*>(&n), 4);
  for (const Tri& t : soup.tris) {
    float v[12] = {};
    for (int k = 0; k < 3; ++k) {
      for (int a = 0; a < 3; ++a) v[3 + 3 * k + a] = static_cast<float>(soup.points[t[k]][a]);
    }
    out.write(reinterpret_cast<const char*>(v), sizeof(v));
    const uint16_t attribute = 0;
    out.write(reinterpret_cast<const char*>(&attribute), 2);
  }
  return name;
}

struct Leftovers {
  double holes = 0, borderEdges = 0, intersectingShells = 0;
};

Leftovers Inspect(Mesh mesh) {
  Leftovers out;
  std::vector<Mesh::Halfedge_index> cycles;
  PMP::extract_boundary_cycles(mesh, std::back_inserter(cycles));
  out.holes = static_cast<double>(cycles.size());
  for (auto h : mesh.halfedges()) out.borderEdges += mesh.is_border(h) ? 1 : 0;
  model_ops::ShellInfo info;
  std::streambuf* old = std::cout.rdbuf(nullptr);
  model_ops::shellInfo(mesh, info, model_ops::ShellParseConfig{false, true, false, false, false, false});
  std::cout.rdbuf(old);
  out.intersectingShells = static_cast<double>(info.intersectShells.size());
  return out;
}

void BM_ShellAnalysis(benchmark::State& state) {
  const Mesh base = ToMesh(MakeBroken(state.range(0) / 100.0));
  const std::string stl = WriteStl(MakeBroken(state.range(0) / 100.0));
  double ours = 0, cgal = 0, admesh = 0;
  std::streambuf* old = std::cout.rdbuf(getenv("REPAIR_BENCH_VERBOSE") ? std::cout.rdbuf() : nullptr);
  for (auto _ : state) {
    Mesh a = base, b = base;
    auto t = std::chrono::steady_clock::now();
    model_ops::ShellInfo info;
    model_ops::shellInfo(a, info, model_ops::ShellParseConfig{true, true, false, true, false, false});
    ours += Seconds(t);

    t = std::chrono::steady_clock::now();
    auto cc = b.add_property_map<Mesh::Face_index, std::size_t>("f:cc", 0).first;
    const std::size_t n = PMP::connected_components(b, cc);
    std::vector<std::pair<Mesh::Face_index, Mesh::Face_index>> pairs;
    PMP::self_intersections<CGAL::Parallel_if_available_tag>(b, std::back_inserter(pairs));
    std::vector<Mesh> pieces;
    PMP::split_connected_components(b, pieces);
    double volume = 0;
    for (const Mesh& p : pieces) {
      if (CGAL::is_closed(p)) volume += PMP::volume(p);
    }
    benchmark::DoNotOptimize(volume + static_cast<double>(n));
    cgal += Seconds(t);

    admesh += AdmeshReportSeconds(stl);
  }
  std::cout.rdbuf(old);
  std::remove(stl.c_str());
  const double k = static_cast<double>(state.iterations());
  state.counters["faces"] = static_cast<double>(base.number_of_faces());
  state.counters["ours_s"] = ours / k;
  state.counters["cgal_s"] = cgal / k;
  state.counters["admesh_s"] = admesh / k;
  state.counters["speedup_vs_cgal"] = cgal / ours;
  state.counters["speedup_vs_admesh"] = admesh / ours;
}

void BM_RepairModel(benchmark::State& state) {
  const Mesh base = ToMesh(MakeBroken(state.range(0) / 100.0));
  const std::string stl = WriteStl(MakeBroken(state.range(0) / 100.0));
  double ours = 0, cgal = 0, admesh = 0, cgalFailures = 0;
  Leftovers oursLeft, cgalLeft;
  std::streambuf* old = std::cout.rdbuf(getenv("REPAIR_BENCH_VERBOSE") ? std::cout.rdbuf() : nullptr);
  for (auto _ : state) {
    Mesh a = base, b = base;
    auto t = std::chrono::steady_clock::now();
    model_ops::RepairTask task;
    task.mesh = &a;
    task.fixHoles = task.removeNoiseShells = task.removeSmallShells = task.removeIntersectShells =
        task.reorientNormal = true;
    const auto result = model_ops::RepairModel(task);
    ours += Seconds(t);
    state.counters["ours_status"] = static_cast<int>(result.status);

    t = std::chrono::steady_clock::now();
    PMP::stitch_borders(b);
    std::vector<Mesh::Halfedge_index> cycles;
    PMP::extract_boundary_cycles(b, std::back_inserter(cycles));
    for (auto h : cycles) {
      std::vector<Mesh::Face_index> patch;
      PMP::triangulate_hole(b, h, std::back_inserter(patch));
    }
    try {
      PMP::experimental::autorefine_and_remove_self_intersections(b);
    } catch (const std::exception&) {
      ++cgalFailures;  // e.g. a triple intersection it does not handle
    }
    if (CGAL::is_closed(b)) PMP::orient_to_bound_a_volume(b);
    cgal += Seconds(t);

    admesh += AdmeshRepairSeconds(stl);
    oursLeft = Inspect(a);
    cgalLeft = Inspect(b);
  }
  std::cout.rdbuf(old);
  std::remove(stl.c_str());
  const double k = static_cast<double>(state.iterations());
  state.counters["faces"] = static_cast<double>(base.number_of_faces());
  state.counters["ours_s"] = ours / k;
  state.counters["cgal_s"] = cgal / k;
  state.counters["admesh_s"] = admesh / k;
  state.counters["speedup_vs_cgal"] = cgal / ours;
  state.counters["cgal_failures"] = cgalFailures;
  state.counters["ours_holes"] = oursLeft.holes;
  state.counters["cgal_holes"] = cgalLeft.holes;
  state.counters["ours_border_edges"] = oursLeft.borderEdges;
  state.counters["cgal_border_edges"] = cgalLeft.borderEdges;
  state.counters["ours_intersecting_shells"] = oursLeft.intersectingShells;
  state.counters["cgal_intersecting_shells"] = cgalLeft.intersectingShells;
}

// A sound closed sphere of `stacks` x 2*stacks quads, faces outward, with the
// quads `keep` refuses left open.
template <typename Keep>
Soup SoundSphere(int stacks, Keep keep) {
  Soup soup;
  AddSphere(soup, 0, 10, stacks, keep);
  // Exact poles (sin(pi) is not 0) and outward faces: a sound closed part.
  for (Point& p : soup.points) {
    if (std::abs(p.x()) < 1e-9 && std::abs(p.y()) < 1e-9) p = Point(0, 0, p.z());
  }
  for (Tri& t : soup.tris) std::swap(t[1], t[2]);
  // The generator's top cap repeats its triangles once the pole is one point.
  std::set<std::array<std::array<double, 3>, 3>> seen;
  std::vector<Tri> unique;
  for (const Tri& t : soup.tris) {
    std::array<std::array<double, 3>, 3> key;
    for (int k = 0; k < 3; ++k) key[k] = {soup.points[t[k]].x(), soup.points[t[k]].y(), soup.points[t[k]].z()};
    std::sort(key.begin(), key.end());
    if (seen.insert(key).second) unique.push_back(t);
  }
  soup.tris = unique;
  return soup;
}

// Argument: size in per cent of the full fixture (100: a 1M-face sphere).
// The report of a clean closed mesh (what repairinfo does for a sound part):
// reading the STL and analysing it, against admesh's reading and checks.
void BM_RepairInfoClean(benchmark::State& state) {
  const Soup soup = SoundSphere(static_cast<int>(state.range(0)), [](int, int) { return true; });
  const std::string stl = WriteStl(soup);
  double ours = 0, admesh = 0;
  std::streambuf* old = std::cout.rdbuf(getenv("REPAIR_BENCH_VERBOSE") ? std::cout.rdbuf() : nullptr);
  std::string report;
  for (auto _ : state) {
    auto t = std::chrono::steady_clock::now();
    report = model_ops::LoadMeshAndParseShells(stl, model_ops::ShellParseConfig{true, true, false, true, false, false});
    ours += Seconds(t);
    admesh += AdmeshReportSeconds(stl);
  }
  std::cout.rdbuf(old);
  std::remove(stl.c_str());
  const double k = static_cast<double>(state.iterations());
  state.counters["faces"] = static_cast<double>(soup.tris.size());
  state.counters["ours_s"] = ours / k;
  state.counters["admesh_s"] = admesh / k;
  state.counters["ours_over_admesh"] = ours / admesh;
  state.SetLabel(report);
}

// Building a sound closed sphere (224 stacks: about 200k faces; 500: 1M)
// into the surface mesh as the reading does, in flat passes, against CGAL's
// face by face insertion that gives the same mesh; ours also on one thread.
void BM_ClosedMeshBuild(benchmark::State& state) {
  Soup soup = SoundSphere(static_cast<int>(state.range(0)), [](int, int) { return true; });
  // Equal points merged, as the reading merges them (the generator repeats
  // the poles), in their order.
  std::map<std::array<double, 3>, uint32_t> number;
  std::vector<uint32_t> merged(soup.points.size());
  std::vector<Point> points;
  for (std::size_t i = 0; i < soup.points.size(); ++i) {
    const Point& p = soup.points[i];
    const auto [it, added] = number.try_emplace({p.x(), p.y(), p.z()}, static_cast<uint32_t>(points.size()));
    if (added) points.push_back(p);
    merged[i] = it->second;
  }
  soup.points = std::move(points);
  std::vector<std::array<uint32_t, 3>> tris(soup.tris.size());
  for (std::size_t f = 0; f < tris.size(); ++f) {
    for (int k = 0; k < 3; ++k) tris[f][k] = merged[soup.tris[f][k]];
  }
  double ours = 0, oneCpu = 0, faceByFace = 0;
  for (auto _ : state) {
    {
      Mesh mesh;
      auto t = std::chrono::steady_clock::now();
      if (!model_ops::BuildClosedTriangleMesh(soup.points, tris, mesh)) state.SkipWithError("refused");
      ours += Seconds(t);
    }
    {
      core::ParallelScope one(1);
      Mesh mesh;
      auto t = std::chrono::steady_clock::now();
      model_ops::BuildClosedTriangleMesh(soup.points, tris, mesh);
      oneCpu += Seconds(t);
    }
    {
      Mesh mesh;
      auto t = std::chrono::steady_clock::now();
      mesh.reserve(static_cast<Mesh::size_type>(soup.points.size()), static_cast<Mesh::size_type>(tris.size() * 3 / 2),
                   static_cast<Mesh::size_type>(tris.size()));
      for (const Point& p : soup.points) mesh.add_vertex(p);
      for (const auto& tri : tris)
        mesh.add_face(Mesh::Vertex_index(tri[0]), Mesh::Vertex_index(tri[1]), Mesh::Vertex_index(tri[2]));
      faceByFace += Seconds(t);
    }
  }
  const double k = static_cast<double>(state.iterations());
  state.counters["faces"] = static_cast<double>(tris.size());
  state.counters["ours_s"] = ours / k;
  state.counters["ours_1cpu_s"] = oneCpu / k;
  state.counters["face_by_face_s"] = faceByFace / k;
  state.counters["face_by_face_over_ours"] = ours > 0 ? faceByFace / ours : 0.0;
}

// One flat polygon of `corners` corners fanned about its first corner, as the
// readers turn an OBJ or PLY face into triangles: that corner is in every
// triangle. The reading's build must stay near linear in the corners (a
// search over each point's whole fan made it quadratic: minutes at 65,536);
// CGAL's face by face insertion on the same fan is the peer. The run fails
// when ours takes more than a second at any size.
void BM_PolygonFanBuild(benchmark::State& state) {
  const auto corners = static_cast<uint32_t>(state.range(0));
  std::vector<Point> points;
  for (uint32_t i = 0; i < corners; ++i) {
    const double a = 2 * M_PI * i / corners;
    points.emplace_back(10 * std::cos(a), 10 * std::sin(a), 0);
  }
  std::vector<std::array<uint32_t, 3>> tris;
  for (uint32_t i = 1; i + 1 < corners; ++i) tris.push_back({0, i, i + 1});
  double ours = 0, faceByFace = 0;
  for (auto _ : state) {
    {
      Mesh mesh;
      auto t = std::chrono::steady_clock::now();
      if (!model_ops::BuildClosedTriangleMesh(points, tris, mesh, true)) state.SkipWithError("refused");
      ours += Seconds(t);
    }
    {
      Mesh mesh;
      auto t = std::chrono::steady_clock::now();
      for (const Point& p : points) mesh.add_vertex(p);
      for (const auto& tri : tris)
        mesh.add_face(Mesh::Vertex_index(tri[0]), Mesh::Vertex_index(tri[1]), Mesh::Vertex_index(tri[2]));
      faceByFace += Seconds(t);
    }
  }
  const double k = static_cast<double>(state.iterations());
  if (ours / k > 1.0) state.SkipWithError("the fan took more than a second to build");
  state.counters["faces"] = static_cast<double>(tris.size());
  state.counters["ours_s"] = ours / k;
  state.counters["faces_per_s"] = ours > 0 ? tris.size() * k / ours : 0.0;
  state.counters["face_by_face_s"] = faceByFace / k;
  state.counters["face_by_face_over_ours"] = ours > 0 ? faceByFace / ours : 0.0;
}

// A sound sphere of `stacks` (224: about 200k faces; 500: 1M) broken the way
// the repair benchmarks need it. `holes`: twenty holes of 3 to 200 edges.
// Otherwise the part turned inside out with ten patches of 100 faces turned
// back (reversed patches).
Soup BrokenSphere(bool holes, int stacks) {
  Soup soup;
  if (holes) {
    // Rectangles of quads around the equator band; a w x h rectangle leaves a
    // hole of 2(w + h) edges, from 4 to 200.
    std::vector<std::array<int, 4>> rects;  // stack0, slice0, stacks, slices
    for (int k = 0; k < 19; ++k) {
      const int side = 1 + k * 74 / 18;  // 1 .. 75
      rects.push_back({20 + (k % 4) * 45, (k / 4) * 90 + 1, std::max(1, side / 3), side});  // apart
    }
    soup = SoundSphere(stacks, [&](int i, int j) {
      for (const auto& r : rects) {
        if (i >= r[0] && i < r[0] + r[2] && j >= r[1] && j < r[1] + r[3]) return false;
      }
      return true;
    });
    soup.tris.erase(soup.tris.begin() + static_cast<std::ptrdiff_t>(soup.tris.size() / 3));  // a 3-edge hole
  } else {
    soup = SoundSphere(stacks, [](int, int) { return true; });
    for (Tri& t : soup.tris) std::swap(t[1], t[2]);
    for (int p = 0; p < 10; ++p) {
      const std::size_t first = soup.tris.size() * static_cast<std::size_t>(p + 1) / 12;
      for (std::size_t f = first; f < first + 100; ++f) std::swap(soup.tris[f][1], soup.tris[f][2]);
    }
  }
  return soup;
}

// A crown-sized part (224 stacks: about 200k faces): the sphere of r 5 with
// four cusps on top and a flat base below z = -1.5. `damaged`: twenty holes
// in ten pairs that meet at a corner (rectangles of quads diagonal to each
// other, so that the corner joins two separate fans) and ten patches of 100
// faces turned, as a scan with holes and flipped patches arrives.
Soup Crown(int stacks, bool damaged) {
  std::vector<std::array<int, 4>> rects;  // stack0, slice0, stacks, slices
  if (damaged) {
    for (int k = 0; k < 10; ++k) {
      const int i0 = stacks / 8 + (k % 5) * (stacks / 10), j0 = 1 + k * (stacks / 5);
      const int h = 2 + k % 3, w = 3 + k % 4;
      rects.push_back({i0, j0, h, w});
      rects.push_back({i0 + h, j0 + w, h, w});  // meets the first at its corner (i0 + h, j0 + w)
    }
  }
  Soup soup = SoundSphere(stacks, [&](int i, int j) {
    for (const auto& r : rects) {
      if (i >= r[0] && i < r[0] + r[2] && j >= r[1] && j < r[1] + r[3]) return false;
    }
    return true;
  });
  for (Point& p : soup.points) {
    const double x = p.x() / 10, y = p.y() / 10, z = p.z() / 10;
    const double cusp = 1 + 0.12 * std::cos(4 * std::atan2(y, x)) * (x * x + y * y) * std::max(z, 0.0);
    p = Point(5 * cusp * x, 5 * cusp * y, std::max(5 * cusp * z, -1.5));
  }
  if (damaged) {
    for (int k = 0; k < 10; ++k) {
      const std::size_t first = soup.tris.size() * static_cast<std::size_t>(2 * k + 1) / 20;
      for (std::size_t f = first; f < first + 100; ++f) std::swap(soup.tris[f][1], soup.tris[f][2]);
    }
  }
  return soup;
}

// The repair tool's work on a tooth-sized part (about 200k faces), from the
// STL file to the repaired mesh, against admesh's full repair of the same file.
// Argument 0: the holes of BrokenSphere; argument 1: its reversed patches.
// Second argument: the sphere's stacks (224: about 200k faces; 500: 1M).
void BM_RepairAgainstAdmesh(benchmark::State& state) {
  const bool holes = state.range(0) == 0;
  const Soup soup = BrokenSphere(holes, static_cast<int>(state.range(1)));
  const std::string stl = WriteStl(soup);
  double ours = 0, admesh = 0, oursPeak = 0, admeshPeak = 0;
  Leftovers left;
  std::streambuf* old = std::cout.rdbuf(getenv("REPAIR_BENCH_VERBOSE") ? std::cout.rdbuf() : nullptr);
  for (auto _ : state) {
    {
      const PeakMemory peak;
      admesh += AdmeshRepairSeconds(stl);
      admeshPeak = std::max(admeshPeak, peak.Bytes());
    }
    const PeakMemory peak;
    auto t = std::chrono::steady_clock::now();
    Mesh mesh;
    model_ops::SoupLoadCounts counts;
    const int read = model_ops::ReadSurfaceMeshCounted(stl, mesh, counts);
    model_ops::RepairTask task;
    task.mesh = &mesh;
    task.readerReversed = &counts.reversedFaces;
    task.fixHoles = task.removeNoiseShells = task.removeSmallShells = task.removeIntersectShells =
        task.reorientNormal = true;
    const auto result = model_ops::RepairModel(task);
    ours += Seconds(t);
    state.counters["ours_status"] = read != 0 ? read : static_cast<int>(result.status);
    state.counters["ours_holes_filled"] = result.fixHolesNum;
    state.counters["ours_reoriented"] = result.reorientNormalNum;
    oursPeak = std::max(oursPeak, peak.Bytes());
    left = Inspect(mesh);
  }
  std::cout.rdbuf(old);
  std::remove(stl.c_str());
  const double k = static_cast<double>(state.iterations());
  state.counters["faces"] = static_cast<double>(soup.tris.size());
  state.counters["ours_s"] = ours / k;
  state.counters["admesh_s"] = admesh / k;
  state.counters["ours_over_admesh"] = ours / admesh;
  state.counters["ours_border_edges_left"] = left.borderEdges;
  state.counters["ours_peak_MB"] = oursPeak / 1e6;
  state.counters["admesh_peak_MB"] = admeshPeak / 1e6;
  state.counters["ours_over_admesh_peak"] = admeshPeak > 0 ? oursPeak / admeshPeak : 0.0;
  state.SetLabel(holes ? "holes" : "orientation");
}

// A closed cylinder of `sides` x `rings` quads with fan caps, outward, along
// the direction d (unit) from a to a + length d.
void AddCylinder(Soup& soup, const Point& a, const std::array<double, 3>& d, double length, double r, int sides,
                 int rings) {
  // Two unit vectors across the axis.
  std::array<double, 3> u = std::abs(d[0]) < 0.9 ? std::array<double, 3>{1, 0, 0} : std::array<double, 3>{0, 1, 0};
  const double dot = u[0] * d[0] + u[1] * d[1] + u[2] * d[2];
  for (int k = 0; k < 3; ++k) u[k] -= dot * d[k];
  const double n = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
  for (double& x : u) x /= n;
  const std::array<double, 3> v = {d[1] * u[2] - d[2] * u[1], d[2] * u[0] - d[0] * u[2], d[0] * u[1] - d[1] * u[0]};
  const std::size_t base = soup.points.size();
  for (int i = 0; i <= rings; ++i) {
    const double t = length * i / rings;
    for (int j = 0; j < sides; ++j) {
      const double phi = 2 * M_PI * j / sides;
      const double c = r * std::cos(phi), s = r * std::sin(phi);
      soup.points.emplace_back(a.x() + t * d[0] + c * u[0] + s * v[0], a.y() + t * d[1] + c * u[1] + s * v[1],
                               a.z() + t * d[2] + c * u[2] + s * v[2]);
    }
  }
  const std::size_t bottom = soup.points.size(), top = bottom + 1;
  soup.points.push_back(a);
  soup.points.emplace_back(a.x() + length * d[0], a.y() + length * d[1], a.z() + length * d[2]);
  auto at = [&](int i, int j) { return base + static_cast<std::size_t>(i) * sides + (j % sides); };
  for (int i = 0; i < rings; ++i) {
    for (int j = 0; j < sides; ++j) {
      soup.tris.push_back({at(i, j), at(i, j + 1), at(i + 1, j + 1)});
      soup.tris.push_back({at(i, j), at(i + 1, j + 1), at(i + 1, j)});
    }
  }
  for (int j = 0; j < sides; ++j) {
    soup.tris.push_back({bottom, at(0, j + 1), at(0, j)});
    soup.tris.push_back({top, at(rings, j), at(rings, j + 1)});
  }
}

// An icosahedron subdivided `level` times (20 * 4^level faces) on the sphere
// of radius r about (cx, 0, 0), outward.
void AddIcosphere(Soup& soup, int level, double cx, double r) {
  const double t = (1.0 + std::sqrt(5.0)) / 2.0;
  std::vector<std::array<double, 3>> p = {{-1, t, 0}, {1, t, 0}, {-1, -t, 0}, {1, -t, 0}, {0, -1, t}, {0, 1, t},
                                          {0, -1, -t}, {0, 1, -t}, {t, 0, -1}, {t, 0, 1}, {-t, 0, -1}, {-t, 0, 1}};
  std::vector<Tri> f = {{0, 11, 5}, {0, 5, 1},  {0, 1, 7},   {0, 7, 10}, {0, 10, 11}, {1, 5, 9},  {5, 11, 4},
                        {11, 10, 2}, {10, 7, 6}, {7, 1, 8},  {3, 9, 4},  {3, 4, 2},   {3, 2, 6},  {3, 6, 8},
                        {3, 8, 9},  {4, 9, 5},  {2, 4, 11}, {6, 2, 10}, {8, 6, 7},   {9, 8, 1}};
  for (int l = 0; l < level; ++l) {
    std::map<std::pair<std::size_t, std::size_t>, std::size_t> mid;
    auto middle = [&](std::size_t a, std::size_t b) {
      const auto key = std::minmax(a, b);
      auto it = mid.find(key);
      if (it != mid.end()) return it->second;
      p.push_back({(p[a][0] + p[b][0]) / 2, (p[a][1] + p[b][1]) / 2, (p[a][2] + p[b][2]) / 2});
      return mid[key] = p.size() - 1;
    };
    std::vector<Tri> next;
    for (const Tri& tri : f) {
      const std::size_t ab = middle(tri[0], tri[1]), bc = middle(tri[1], tri[2]), ca = middle(tri[2], tri[0]);
      next.insert(next.end(), {{tri[0], ab, ca}, {tri[1], bc, ab}, {tri[2], ca, bc}, {ab, bc, ca}});
    }
    f.swap(next);
  }
  const std::size_t base = soup.points.size();
  for (const auto& q : p) {
    const double s = r / std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2]);
    soup.points.emplace_back(cx + s * q[0], s * q[1], s * q[2]);
  }
  for (const Tri& tri : f) soup.tris.push_back({base + tri[0], base + tri[1], base + tri[2]});
}

// A 1M-face sphere r 10 with a 64-sided cylinder r 1.5 crossing it off every
// axis: a pin through a part, about 1M faces.
Soup PinThroughPart() {
  Soup soup = SoundSphere(500, [](int, int) { return true; });
  const double n = std::sqrt(1.0 + 0.04 + 0.0009);
  AddCylinder(soup, Point(-15, -0.3, 0.45), {1 / n, 0.2 / n, 0.03 / n}, 30, 1.5, 64, 40);
  return soup;
}

// The repair tool's work on crossing closed shells, from the STL file to the
// repaired mesh, against admesh's full repair of the same file (admesh does
// not unite shells; it is the peer's time for the same input). Argument 0: a
// pin through a part, about 1M faces (a 1M-face sphere r 10 and a 64-sided
// cylinder r 1.5 crossing it off every axis). Argument 1: two axis-aligned
// spheres of 327,680 faces each, r 5, centres 6 apart. ours_closed: 1 when the
// result is closed by directed half-edges; ours_shells: its shell count.
void BM_UnionAgainstAdmesh(benchmark::State& state) {
  Soup soup;
  if (state.range(0) == 0) {
    soup = PinThroughPart();
  } else {
    AddIcosphere(soup, 7, 0, 5);
    AddIcosphere(soup, 7, 6, 5);
  }
  const std::string stl = WriteStl(soup);
  double ours = 0, admesh = 0;
  std::streambuf* old = std::cout.rdbuf(getenv("REPAIR_BENCH_VERBOSE") ? std::cout.rdbuf() : nullptr);
  std::streambuf* oldErr = std::cerr.rdbuf(getenv("REPAIR_BENCH_VERBOSE") ? std::cerr.rdbuf() : nullptr);
  for (auto _ : state) {
    auto t = std::chrono::steady_clock::now();
    Mesh mesh;
    model_ops::SoupLoadCounts counts;
    const int read = model_ops::ReadSurfaceMeshCounted(stl, mesh, counts);
    model_ops::RepairTask task;
    task.mesh = &mesh;
    task.readerReversed = &counts.reversedFaces;
    task.fixHoles = task.removeNoiseShells = task.removeSmallShells = task.removeIntersectShells =
        task.reorientNormal = true;
    const auto result = model_ops::RepairModel(task);
    ours += Seconds(t);
    state.counters["ours_status"] = read != 0 ? read : static_cast<int>(result.status);
    state.counters["ours_united"] = result.removedInstersectShellsNum;
    std::vector<Mesh::Halfedge_index> cycles;
    PMP::extract_boundary_cycles(mesh, std::back_inserter(cycles));
    state.counters["ours_closed"] = cycles.empty() && CGAL::is_closed(mesh) ? 1 : 0;
    state.counters["ours_shells"] =
        static_cast<double>(PMP::connected_components(mesh, mesh.add_property_map<Mesh::Face_index, std::size_t>("f:bench").first));
    state.counters["ours_volume"] = mesh.is_empty() ? 0.0 : CGAL::to_double(PMP::volume(mesh));
    admesh += AdmeshRepairSeconds(stl);
  }
  std::cout.rdbuf(old);
  std::cerr.rdbuf(oldErr);
  std::remove(stl.c_str());
  const double k = static_cast<double>(state.iterations());
  state.counters["faces"] = static_cast<double>(soup.tris.size());
  state.counters["ours_s"] = ours / k;
  state.counters["admesh_s"] = admesh / k;
  state.counters["ours_over_admesh"] = ours / admesh;
  state.SetLabel(state.range(0) == 0 ? "pin through a part" : "two 327k spheres");
}

// The `code` of a tool's result line; -1 when there is none.
int ResultCode(const std::string& line) {
  const nlohmann::json parsed = nlohmann::json::parse(line, nullptr, false);
  return parsed.is_object() && parsed.contains("code") && parsed["code"].is_number_integer()
             ? parsed["code"].get<int>()
             : -1;
}

// The crossing-face search the writer runs on every closed part it writes,
// on the crown's rows (argument 0 the sound crown, 1 the crown with a patch
// of its flat base folded over its neighbours in the base's plane; second
// argument the stacks: 224 about 200k faces, 500 1M), against CGAL's
// self-intersection test of the same mesh; ours also on one thread. The pair
// counts must agree.
void BM_CrossingSearchAgainstCgal(benchmark::State& state) {
  const bool folded = state.range(0) == 1;
  Soup soup = Crown(static_cast<int>(state.range(1)), false);
  const Mesh mesh = ToMesh(soup);
  Eigen::MatrixXd P(static_cast<Eigen::Index>(mesh.number_of_vertices()), 3);
  Eigen::MatrixXi G(static_cast<Eigen::Index>(mesh.number_of_faces()), 3);
  std::vector<Point> points(mesh.number_of_vertices());
  for (const auto v : mesh.vertices()) points[v.idx()] = mesh.point(v);
  if (folded) {
    // Base points (z = -1.5) near the axis pushed across their neighbours,
    // staying in the plane.
    for (Point& p : points) {
      if (p.z() == -1.5 && p.x() * p.x() + p.y() * p.y() < 0.5) p = Point(-1.7 * p.x(), p.y() + 0.05, p.z());
    }
  }
  Mesh searched = mesh;
  for (const auto v : searched.vertices()) searched.point(v) = points[v.idx()];
  for (std::size_t v = 0; v < points.size(); ++v)
    P.row(static_cast<Eigen::Index>(v)) << points[v].x(), points[v].y(), points[v].z();
  for (const auto f : searched.faces()) {
    int k = 0;
    for (const auto v : CGAL::vertices_around_face(searched.halfedge(f), searched))
      G(static_cast<Eigen::Index>(f.idx()), k++) = static_cast<int>(v.idx());
  }
  double ours = 0, oneCpu = 0, cgal = 0;
  std::size_t oursPairs = 0, cgalPairs = 0;
  for (auto _ : state) {
    bool manifold = false;
    auto t = std::chrono::steady_clock::now();
    oursPairs = model_ops::CrossingFacesOfRows(P, G, manifold).size();
    ours += Seconds(t);
    if (!manifold) state.SkipWithError("the crown's rows are not a closed manifold");
    {
      core::ParallelScope one(1);
      t = std::chrono::steady_clock::now();
      model_ops::CrossingFacesOfRows(P, G, manifold);
      oneCpu += Seconds(t);
    }
    std::vector<std::pair<Mesh::Face_index, Mesh::Face_index>> pairs;
    t = std::chrono::steady_clock::now();
    PMP::self_intersections<CGAL::Sequential_tag>(searched, std::back_inserter(pairs));
    cgal += Seconds(t);
    cgalPairs = pairs.size();
  }
  if (oursPairs != cgalPairs) state.SkipWithError("the pair counts differ from CGAL's");
  const double k = static_cast<double>(state.iterations());
  state.counters["faces"] = static_cast<double>(G.rows());
  state.counters["pairs"] = static_cast<double>(oursPairs);
  state.counters["ours_s"] = ours / k;
  state.counters["ours_1cpu_s"] = oneCpu / k;
  state.counters["cgal_1cpu_s"] = cgal / k;
  state.counters["cgal_over_ours_1cpu"] = oneCpu > 0 ? cgal / oneCpu : 0.0;
}

// The repair and repairinfo tools as a host runs them (a tool process per
// request, "--args" with the request a host writes), against the admesh
// program on the same mesh, interleaved. Arguments: the tool (0 repair, 1
// repairinfo with every check on), the part (0 BrokenSphere's holes, 1 its
// reversed patches, 2 the pin through a part, 3 the damaged crown, 4 the
// sound crown) and the sphere's stacks (224: about 200k faces; 500: 1M). The repair tool reads the part's "slm" file,
// admesh and repairinfo the STL of the same triangles. admesh's repair runs
// with its default fixes (all of them) and writes a binary STL; as the peer
// of repairinfo it runs its default checks without writing. Each iteration
// also runs our tool pinned to one CPU (ours_1cpu_s, speedup_16_over_1).
// load1 is the one-minute load average when the benchmark starts.
void BM_ToolProcessAgainstAdmesh(benchmark::State& state) {
  const bool info = state.range(0) == 1;
  const int part = static_cast<int>(state.range(1));
  const int stacks = static_cast<int>(state.range(2));
  const Soup soup = part == 2   ? PinThroughPart()
                    : part >= 3 ? Crown(stacks, part == 3)
                                : BrokenSphere(part == 0, stacks);
  const std::filesystem::path bin = std::filesystem::read_symlink("/proc/self/exe").parent_path();
  const std::string tool = (bin / (info ? "repairinfo" : "repair")).string();
  if (access(tool.c_str(), X_OK) != 0 || access("/usr/bin/admesh", X_OK) != 0 || access("/usr/bin/time", X_OK) != 0) {
    state.SkipWithError("the tool, /usr/bin/admesh (scripts/install-bench-peers.sh) or /usr/bin/time is missing");
    return;
  }
  double load[3] = {0, 0, 0};
  getloadavg(load, 3);
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("repair_process_bench_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir / "out");
  const std::string stlName = WriteStl(soup);
  const std::string stl = (dir / "part.stl").string();
  std::filesystem::rename(stlName, stl);
  {
    ModelConvert::VertexMatrix V(static_cast<Eigen::Index>(soup.points.size()), 3);
    ModelConvert::FaceMatrix F(static_cast<Eigen::Index>(soup.tris.size()), 3);
    for (std::size_t i = 0; i < soup.points.size(); ++i) {
      V.row(static_cast<Eigen::Index>(i)) << soup.points[i].x(), soup.points[i].y(), soup.points[i].z();
    }
    for (std::size_t i = 0; i < soup.tris.size(); ++i) {
      F.row(static_cast<Eigen::Index>(i)) << static_cast<int>(soup.tris[i][0]), static_cast<int>(soup.tris[i][1]),
          static_cast<int>(soup.tris[i][2]);
    }
    if (ModelConvert::WriteModel((dir / "part.slm").string(), V, F, "", true, 6, 22, true) != 0) {
      state.SkipWithError("the part's slm file could not be written");
      return;
    }
  }
  nlohmann::json params;
  if (info) {
    params = {{"partInfo", {{"partName", "part"}, {"inFilePath", stl}}},
              {"fastParse", false},
              {"checkSelfIntersectShell", true},
              {"checkIntersectionShip", true}};
  } else {
    params = {{"partInfo", {{"partName", "part"}, {"inFilePath", stl}}},
              {"fixHoles", true},
              {"removeIntersectShells", true},
              {"removeNoiseShells", true},
              {"removeSmallShells", true},
              {"reorientNormal", true},
              {"repairNonConnected", false},
              {"repairSmoothing", false},
              {"smoothingTime", 0.5},
              {"smoothingNbIterations", 2.9},
              {"nonConnectedFacesThreshold", true}};
  }
  const nlohmann::json request = {{"stepId", "1"},       {"processCode", "B"}, {"path", (dir / "out").string()},
                                  {"configPath", ""},    {"logPath", (dir / "tool.log").string()},
                                  {"params", params}};
  const std::string requestFile = (dir / "request.json").string();
  std::ofstream(requestFile) << request.dump();
  const std::vector<std::string> ours = {tool, "--args", requestFile};
  const std::vector<std::string> peer =
      info ? std::vector<std::string>{"/usr/bin/admesh", stl}
           : std::vector<std::string>{"/usr/bin/admesh", "-b", (dir / "admesh.stl").string(), stl};
  const std::string outFile = (dir / "stdout.txt").string();
  double oursS = 0, oneCpuS = 0, peerS = 0, oursMB = 0, peerMB = 0;
  int code = 0;
  for (auto _ : state) {
    // The one-CPU run is pinned before it starts, so its thread pool sizes
    // itself to one thread.
    const bench::ChildProcess a = bench::RunTimedChild(ours, outFile, "", true);
    code = a.Succeeded() ? ResultCode(a.lastLine) : -1;
    const bench::ChildProcess b = bench::RunTimedChild(peer, outFile, "", true);
    const bench::ChildProcess c = bench::RunTimedChild(ours, outFile, bench::FirstCpu(), true);
    if (code != 0 || !b.Succeeded() || !c.Succeeded()) {
      state.SkipWithError(("a run failed: " + a.lastLine).c_str());
      break;
    }
    oursS += a.seconds;
    peerS += b.seconds;
    oneCpuS += c.seconds;
    oursMB = std::max(oursMB, a.peakMiB);
    peerMB = std::max(peerMB, b.peakMiB);
  }
  std::error_code ec;
  if (getenv("REPAIR_BENCH_KEEP") == nullptr) std::filesystem::remove_all(dir, ec);  // kept for profiling
  const double k = static_cast<double>(state.iterations());
  state.counters["faces"] = static_cast<double>(soup.tris.size());
  state.counters["load1"] = load[0];
  state.counters["ours_s"] = oursS / k;
  state.counters["admesh_s"] = peerS / k;
  state.counters["ours_over_admesh"] = peerS > 0 ? oursS / peerS : 0.0;
  state.counters["ours_1cpu_s"] = oneCpuS / k;
  state.counters["speedup_16_over_1"] = oursS > 0 ? oneCpuS / oursS : 0.0;
  state.counters["ours_peak_MB"] = oursMB;
  state.counters["admesh_peak_MB"] = peerMB;
  state.counters["ours_over_admesh_peak"] = peerMB > 0 ? oursMB / peerMB : 0.0;
  static const char* const kParts[] = {"holes", "orientation", "pin through a part", "damaged crown", "crown"};
  state.SetLabel(std::string(info ? "repairinfo " : "repair ") + kParts[part]);
}

BENCHMARK(BM_ClosedMeshBuild)->Arg(224)->Arg(500)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PolygonFanBuild)->Arg(4096)->Arg(16384)->Arg(65536)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_RepairInfoClean)->Arg(224)->Arg(500)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ShellAnalysis)->Arg(5)->Arg(25)->Arg(100)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_RepairModel)->Arg(5)->Arg(25)->Arg(100)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_RepairAgainstAdmesh)
    ->Args({0, 224})
    ->Args({1, 224})
    ->Args({0, 500})
    ->Args({1, 500})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK(BM_UnionAgainstAdmesh)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_CrossingSearchAgainstCgal)->Args({0, 224})->Args({1, 224})->Args({0, 500})->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_ToolProcessAgainstAdmesh)
    ->Args({0, 0, 224})
    ->Args({0, 1, 224})
    ->Args({0, 0, 500})
    ->Args({0, 1, 500})
    ->Args({0, 2, 500})
    ->Args({1, 0, 224})
    ->Args({1, 1, 224})
    ->Args({1, 0, 500})
    ->Args({0, 3, 224})
    ->Args({1, 3, 224})
    ->Args({0, 4, 224})
    ->Args({0, 4, 500})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);

}  // namespace
