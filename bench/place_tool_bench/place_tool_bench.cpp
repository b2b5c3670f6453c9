// The whole place tool run against PrusaSlicer's arrange on the same generated
// parts (boxes and L prisms of mixed sizes). Counters: time ratio
// (PrusaSlicer / place), density of each (part silhouettes / enclosing
// rectangle) and their ratio, and the parts placed by the tool; arguments: the
// part count, whether the platform is crowded and whether place may turn the
// parts (zRotation).

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/io/model_convert.h"

namespace {

namespace fs = std::filesystem;

// One generated part as axis-aligned boxes that share only faces, so the silhouette area is the
// plain sum of their footprints and no polygon union is needed for the densities.
struct Part {
  std::vector<std::array<double, 6>> boxes;  // x0 y0 z0 x1 y1 z1
  double area = 0;                           // silhouette, mm^2
};

// The seed is fixed, so every case gets repeatable parts, and both sizes are drawn before the
// shape is chosen: the 100-part list begins with the same parts as the 50-part one.
std::vector<Part> MakeParts(int n) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> size(6, 18);
  std::vector<Part> parts;
  for (int i = 0; i < n; ++i) {
    Part p;
    const double a = size(rng), b = size(rng);
    // Every third part is an L. With a = 10 and b = 12, t is 4: a 10 x 4 foot plus a 4 x 8 upright
    // starting at y = 4, area 40 + 32 = 72.
    if (i % 3 == 2) {
      const double t = a * 0.4;
      p.boxes = {{0, 0, 0, a, t, 5}, {0, t, 0, t, b, 5}};
      p.area = a * t + t * (b - t);
    } else {
      p.boxes = {{0, 0, 0, a, b, 5}};
      p.area = a * b;
    }
    parts.push_back(p);
  }
  return parts;
}

// Each box becomes its own closed shell of 8 vertices and 12 triangles; an L is two shells
// touching at y = t, with no vertices shared between them.
void Mesh(const Part& p, ModelConvert::VertexMatrix& V, ModelConvert::FaceMatrix& F) {
  // Corner numbers are bit patterns (bit 0 is x, bit 1 is y, bit 2 is z), and each triangle is
  // wound counter-clockwise seen from outside. Changing the corner numbering below means rewriting
  // this table.
  const int faces[12][3] = {{0, 2, 1}, {1, 2, 3}, {4, 5, 6}, {5, 7, 6}, {0, 1, 4}, {1, 5, 4},
                            {2, 6, 3}, {3, 6, 7}, {0, 4, 2}, {2, 4, 6}, {1, 3, 5}, {3, 7, 5}};
  V.resize(8 * static_cast<int>(p.boxes.size()), 3);
  F.resize(12 * static_cast<int>(p.boxes.size()), 3);
  for (size_t k = 0; k < p.boxes.size(); ++k) {
    // A set bit takes the box's upper bound on that axis: corner 5 (binary 101) is x1, y0, z1.
    for (int i = 0; i < 8; ++i)
      for (int a = 0; a < 3; ++a) V(8 * k + i, a) = (i >> a) & 1 ? p.boxes[k][3 + a] : p.boxes[k][a];
    for (int f = 0; f < 12; ++f)
      for (int c = 0; c < 3; ++c) F(12 * k + f, c) = 8 * static_cast<int>(k) + faces[f][c];
  }
}

// Writes ASCII STL with zero normals, so the outward side is carried by the corner order alone.
// The stream's default precision keeps six significant digits.
void WriteStl(const std::string& path, const ModelConvert::VertexMatrix& V, const ModelConvert::FaceMatrix& F) {
  std::ofstream out(path);
  out << "solid p\n";
  for (int f = 0; f < F.rows(); ++f) {
    out << "facet normal 0 0 0\nouter loop\n";
    for (int c = 0; c < 3; ++c) out << "vertex " << V(F(f, c), 0) << " " << V(F(f, c), 1) << " " << V(F(f, c), 2) << "\n";
    out << "endloop\nendfacet\n";
  }
  out << "endsolid p\n";
}

// x-y extent of a binary or ASCII STL written by PrusaSlicer.
bool StlExtent(const std::string& path, double& w, double& h) {
  ModelConvert::VertexMatrix V;
  ModelConvert::FaceMatrix F;
  std::string extras;
  // The row check keeps maxCoeff and minCoeff off an empty matrix. On false, w and h are left as
  // the caller set them.
  if (ModelConvert::ReadModel(path, V, F, extras, false, false, false) != 0 || V.rows() == 0) return false;
  w = V.col(0).maxCoeff() - V.col(0).minCoeff();
  h = V.col(1).maxCoeff() - V.col(1).minCoeff();
  return true;
}

// Resolves the running executable through Linux's /proc, so the place binary is found beside it
// whatever the working directory.
std::string SelfDir() { return fs::read_symlink("/proc/self/exe").parent_path().string(); }

void BM_PlaceTool(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::vector<Part> parts = MakeParts(n);
  double total = 0;
  for (const Part& p : parts) total += p.area;
  // Room for every part, or (second argument 1) a crowded platform that holds
  // about half of them, where the exact outline fit takes what the grid
  // leaves.
  const bool crowded = state.range(1) != 0;
  const bool rotation = state.range(2) != 0;
  // Side of the square platform. For a total area of 7500, the roomy case gives sqrt(22500) = 150
  // and the crowded one sqrt(4500), rounded up to 68.
  const double side = std::ceil(std::sqrt(total * (crowded ? 0.6 : 3.0)));
  // The process id keeps simultaneous runs apart. Cases in one process share the name, so the
  // removal at the end is what stops a case from reading the previous one's output.
  const fs::path dir = fs::temp_directory_path() / ("place_tool_bench_" + std::to_string(getpid()));
  fs::create_directories(dir);
  nlohmann::json list = nlohmann::json::array();
  std::string stlArgs;
  for (int i = 0; i < n; ++i) {
    ModelConvert::VertexMatrix V;
    ModelConvert::FaceMatrix F;
    Mesh(parts[static_cast<size_t>(i)], V, F);
    const std::string slm = (dir / ("p" + std::to_string(i) + ".slm")).string();
    const std::string stl = (dir / ("p" + std::to_string(i) + ".stl")).string();
    ModelConvert::WriteModel(slm, V, F, "", true, 6, 22, true);
    WriteStl(stl, V, F);
    stlArgs += " " + stl;
    // All parts have the same name; partId, equal to the index in parts, is what links a result
    // back to its area.
    list.push_back({{"partName", "p"}, {"inFilePath", slm}, {"partId", i},
                    {"adaptMatrix4", {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}}});
  }
  const double spacing = 6;  // PrusaSlicer's gap in SLA mode; used for both
  nlohmann::json request = {{"stepId", "1"}, {"processCode", "B"}, {"path", dir.string()}, {"configPath", ""},
                            {"logPath", (dir / "place.log").string()},
                            {"params", {{"partInfoList", list}, {"platformSizeX", side}, {"platformSizeY", side},
                                        {"platformSizeZ", 100}, {"edgeDistance", 0}, {"generateFile", false},
                                        {"partSpacing", spacing}, {"resolution", 0.5}, {"suspensionHeight", 0},
                                        {"zRotation", rotation}, {"enableQuickMode", false}}}};
  // The temporary stream is closed at the end of this statement, so the request is fully on disk
  // before place is started.
  std::ofstream(dir / "request.json") << request.dump();
  const std::string place = SelfDir() + "/place --args " + (dir / "request.json").string() + " > " +
                            (dir / "out.json").string();
  const std::string prusa = "prusa-slicer --printer-technology FFF --merge --export-stl --duplicate-distance " +
                            std::to_string(spacing) + stlArgs + " -o " + (dir / "out.stl").string() +
                            " > /dev/null 2>&1";
  double placeSeconds = 0, prusaSeconds = 0;
  int runs = 0;
  // Both times are wall clock around a whole child process, including shell start-up and file
  // reading, not the arranging alone.
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    if (std::system(place.c_str()) != 0) state.SkipWithError("place failed");
    auto t1 = std::chrono::steady_clock::now();
    const int prusaStatus = std::system(prusa.c_str());
    auto t2 = std::chrono::steady_clock::now();
    if (prusaStatus != 0) state.SkipWithError("prusa-slicer failed");
    placeSeconds += std::chrono::duration<double>(t1 - t0).count();
    prusaSeconds += std::chrono::duration<double>(t2 - t1).count();
    ++runs;
  }
  std::ifstream in(dir / "out.json");
  // Exceptions are turned off: empty or broken output gives a discarded value, which fails the
  // is_object test and leaves placed at 0.
  nlohmann::json line = nlohmann::json::parse(in, nullptr, false);
  double minX = 1e300, minY = 1e300, maxX = -1e300, maxY = -1e300, placedArea = 0;
  int placed = 0;
  if (line.is_object() && line["code"] == 0) {
    placed = static_cast<int>(line["data"]["successPlacePartId"].size());
    // Only the placed parts: the others stand beside the platform.
    for (const auto& id : line["data"]["successPlacePartId"]) {
      const size_t i = id.get<size_t>();
      placedArea += parts[i].area;
      const auto& e = line["data"]["aabbs"][i];
      minX = std::min(minX, e["minBound"][0].get<double>());
      minY = std::min(minY, e["minBound"][1].get<double>());
      maxX = std::max(maxX, e["maxBound"][0].get<double>());
      maxY = std::max(maxY, e["maxBound"][1].get<double>());
    }
  }
  // With nothing placed the bounds still hold their starting extremes, hence the guard.
  const double placeDensity = placed > 0 ? placedArea / ((maxX - minX) * (maxY - minY)) : 0;
  double w = 0, h = 0;
  // Counts the area of all n parts, while the place density counts only those it placed.
  const double prusaDensity = StlExtent((dir / "out.stl").string(), w, h) ? total / (w * h) : 0;
  state.counters["placed"] = placed;
  state.counters["time_ratio_prusa_over_place"] = runs ? prusaSeconds / placeSeconds : 0;
  state.counters["density_place"] = placeDensity;
  state.counters["density_prusa"] = prusaDensity;
  state.counters["density_ratio"] = prusaDensity > 0 ? placeDensity / prusaDensity : 0;
  fs::remove_all(dir);
}

// Twelve cases, each running both programs once. Real time is used because the work happens in
// child processes, which the benchmark's own CPU time does not include.
BENCHMARK(BM_PlaceTool)
    ->ArgsProduct({{50, 100, 200}, {0, 1}, {0, 1}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
