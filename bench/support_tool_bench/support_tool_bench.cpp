// The whole support tool run as a child process on seven parts, each lifted
// 5 mm and stored as "slm": a 200,000-face tooth-like crown, a 100,000-face
// sphere, a torus lying flat, an organic bunny-like part (a lumpy body with a
// head and two ears, made here and scaled 0.4), a threaded rod lying on its
// side, a 60 x 50 dental arch tilted 30 degrees and a 20 mm cube standing on
// its corner; each at 16, 4 and 1 threads (the tool's meshAreaParallelTimes and
// the CPUs the child may use, by taskset).
// Counters: wall seconds and faces/s of the run, the child's peak RSS (GNU time),
// its result code, the anchor points it wrote (supported and failed) and the
// share of the downward surface within 3 mm of a support tip. Peer, when
// `prusa-slicer` is on the PATH (installed only by the benchmark peer setup):
// PrusaSlicer's SLA supports and pad on the same mesh as STL, on the same
// CPUs, timed from its log line "10% Slicing model" to "30% Slicing supports",
// with that line's peak memory; the ratios ours / peer are counters, and the
// peer's coverage comes from the same checker, its tips read back from the
// layer images it exports. The tool's own stage times (points, structure and
// base, whole run) come from its log.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <unordered_map>
#include <vector>

#include <archive.h>
#include <archive_entry.h>
#include <benchmark/benchmark.h>
#include <opencv2/imgcodecs.hpp>

#include "bench/common/child_process.h"
#include "bench/common/prusa_sla_peer.h"
#include "bench/common/test_parts.h"
#include <nlohmann/json.hpp>

#include "core/io/glb_file_handler.h"
#include "core/io/stl_file_handler.h"
#include "core/io/wide_path.h"
#include "core/mesh/mesh.h"
#include "core/mesh/primitive_shapes.h"
#include "tests/tools/support/support_settings.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using bench_parts::BunnyMesh;
using bench_parts::Finished;
using bench_parts::Grid;
using bench_parts::kPi;
using bench_parts::ScrewMesh;
using bench_parts::V3;

core::Mesh SphereMesh() {
  // 2 * 250 * 200 = 100,000 faces.
  core::Mesh m;
  core::MakeSphereMesh(V3(60, 34, 15.0), 10.0, m, 250, 201);
  return Finished(std::move(m));
}

core::Mesh ToothMesh() {
  // A crown-like lumpy solid 10 mm tall: 2 * 400 * 250 = 200,000 faces.
  core::Mesh m;
  core::MakeSphereMesh(V3(0, 0, 0), 1.0, m, 400, 251);
  for (auto& v : m.GetVertices()) {
    const double a = std::atan2(v.y, v.x);
    const double cusp = 1.0 + 0.12 * std::cos(4 * a) * std::max(0.0, v.z);
    v = V3(60 + 4.5 * v.x * cusp, 34 + 4.0 * v.y * cusp, 10.0 + 5.0 * v.z);
  }
  return Finished(std::move(m));
}

core::Mesh TorusMesh() {
  // Lying flat, radii 12 and 4: 2 * 400 * 125 = 100,000 faces.
  return Grid(400, 125, true, [](double u, double w) {
    const double a = 2 * kPi * u, b = 2 * kPi * w, r = 12 + 4 * std::cos(b);
    return V3(60 + r * std::cos(a), 34 + r * std::sin(a), 4 * std::sin(b));
  });
}

core::Mesh TiltedArchMesh() {
  // A horseshoe arch 60 mm wide and 50 deep, its section 8 mm across and 10
  // high with cusps on top, tilted 30 degrees about x: 2 * 160 * 600 faces.
  const double tilt = 30 * kPi / 180;
  return Grid(160, 600, false, [&](double u, double w) {
    const double a = 2 * kPi * u, t = kPi * (0.02 + 0.96 * w);
    const V3 c(30 * std::cos(t), 50 * std::sin(t) - 25, 0);
    const V3 tangent(-30 * std::sin(t), 50 * std::cos(t), 0);
    const V3 out = V3(tangent.y, -tangent.x, 0) / tangent.Length();
    const double cusp = 1 + 0.15 * std::max(0.0, std::sin(a)) * std::cos(16 * t);
    const V3 p = c + out * (4 * std::cos(a)) + V3(0, 0, 5 * std::sin(a) * cusp);
    return V3(60 + p.x, 34 + p.y * std::cos(tilt) - p.z * std::sin(tilt), p.y * std::sin(tilt) + p.z * std::cos(tilt));
  });
}

core::Mesh CubeOnCornerMesh() {
  // A 20 mm cube, each face split into 60 x 60 squares (43,200 faces), turned
  // so that its long diagonal stands upright over (60, 34).
  constexpr int n = 60;
  constexpr double side = 20;
  core::Mesh m;
  auto& v = m.GetVertices();
  auto& f = m.GetFaces();
  for (int axis = 0; axis < 3; ++axis)
    for (int sign = 0; sign < 2; ++sign) {
      const int32_t first = static_cast<int32_t>(v.size());
      for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i) {
          double p[3];
          p[axis] = sign ? side / 2 : -side / 2;
          p[(axis + 1) % 3] = side * (double(i) / n - 0.5);
          p[(axis + 2) % 3] = side * (double(j) / n - 0.5);
          v.emplace_back(p[0], p[1], p[2]);
        }
      for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
          const int32_t a = first + j * (n + 1) + i, b = a + 1, c = a + n + 1, d = c + 1;
          if (sign)
            f.insert(f.end(), {a, b, d, a, d, c});
          else
            f.insert(f.end(), {a, d, b, a, c, d});
        }
    }
  // The diagonal (1, 1, 1) onto +z: about (1, -1, 0) by acos(1 / sqrt(3)).
  const double angle = std::acos(1 / std::sqrt(3.0));
  const V3 axis = V3(1, -1, 0) / std::sqrt(2.0);
  for (V3& p : v) {
    const V3 r = p * std::cos(angle) + axis.Cross(p) * std::sin(angle) + axis * (axis.Dot(p) * (1 - std::cos(angle)));
    p = V3(60 + r.x, 34 + r.y, r.z);
  }
  return Finished(std::move(m));
}

std::string BinDir() {
  return fs::read_symlink("/proc/self/exe").parent_path().string();
}

json Settings() { return support_settings::Standard(); }

struct ChildRun {
  double seconds = 0;
  double peakMiB = 0;
  int code = -1;
  double anchors = 0;
  double failed = 0;
  std::vector<V3> supported;  // positions of the anchor points that got a support
  // Stage milliseconds from the tool log: points, structure and base, whole run,
  // and the writing of the support mesh (encoding, read-back check, file).
  double pointsMs = 0, structureMs = 0, runMs = 0, writeMs = 0;
  double supportFaces = 0;  // faces of the written support mesh
};

// The number after `label` on the first tool log line that holds it; 0 when none.
double LoggedMilliseconds(const std::string& log, const std::string& label) {
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) {
    const auto at = line.find(label);
    if (at != std::string::npos) return std::atof(line.c_str() + at + label.size());
  }
  return 0;
}

// Milliseconds between the first tool log lines that hold `from` and `to`,
// from the time stamp each line starts with; 0 when either is missing.
double LoggedInterval(const std::string& log, const std::string& from, const std::string& to) {
  double start = -1, end = -1;
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) {
    if (start < 0 && line.find(from) != std::string::npos) start = std::atof(line.c_str());
    if (start >= 0 && end < 0 && line.find(to) != std::string::npos) end = std::atof(line.c_str());
  }
  return start >= 0 && end >= start ? end - start : 0;
}

// The CPUs a run with `threads` threads may use.
std::string CpuList(int threads) { return "0-" + std::to_string(threads - 1); }

ChildRun RunSupport(const fs::path& dir, const std::string& part, int threads) {
  ChildRun run;
  fs::remove_all(dir / "out");
  fs::create_directories(dir / "out");
  json params = Settings();
  params["meshAreaParallelTimes"] = threads;
  params["partInfoList"] = json::array({{{"partName", "part"}, {"inFilePath", part},
                                         {"adaptMatrix4", {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}}}});
  const json request = {{"stepId", "1"}, {"processCode", "B"}, {"path", (dir / "out").string()},
                        {"configPath", ""}, {"logPath", (dir / "support.log").string()}, {"params", params}};
  const std::string requestPath = (dir / "request.json").string();
  std::ofstream(requestPath) << request.dump();
  const std::string outPath = (dir / "line.txt").string();

  const bench::ChildProcess child =
      bench::RunTimedChild({BinDir() + "/support", "--args", requestPath}, outPath, CpuList(threads));
  if (!child.started) return run;
  run.seconds = child.seconds;
  run.peakMiB = child.peakMiB;
  try {
    run.code = json::parse(child.firstLine).at("code").get<int>();
  } catch (const std::exception&) {
    run.code = -1;
  }
  const std::string log = (dir / "support.log").string();
  run.pointsMs = LoggedMilliseconds(log, "anchor pts_points cost: ");
  run.structureMs = LoggedMilliseconds(log, "Generate pwf support cost: ");
  run.runMs = LoggedMilliseconds(log, "add support use: ");
  run.writeMs = LoggedInterval(log, "begin write support slm", "GenerateSupport auto end");
  core::Mesh support;
  FileOptions asWritten;
  asWritten.weldVertices = false;
  if (core::GLBFileHandler().Read(::Utf8ToWidePath((dir / "out/B-1.slm").string().c_str()), support, asWritten))
    run.supportFaces = static_cast<double>(support.GetFaceCount());
  std::ifstream full((dir / "out/B-1-full.json").string());
  if (full) {
    try {
      const json points = json::parse(full);
      run.anchors = static_cast<double>(points.size());
      for (const json& p : points) run.supported.emplace_back(p[0].get<double>(), p[1].get<double>(), p[2].get<double>());
    } catch (const std::exception&) {
    }
  }
  std::ifstream failed((dir / "out/B-1-failed.json").string());
  if (failed) {
    try {
      run.failed = static_cast<double>(json::parse(failed).size());
    } catch (const std::exception&) {
    }
  }
  return run;
}

// Share of the downward surface (normal z below -0.5) whose face centroids
// lie within 3 mm of a support tip, weighted by face area (the parts are
// finely meshed, so centroids sample them well). The one checker for our
// tips and the peer's.
double Coverage(const core::Mesh& mesh, const std::vector<V3>& tips) {
  constexpr double kReach = 3.0;
  auto key = [](int64_t x, int64_t y, int64_t z) { return (x * 73856093) ^ (y * 19349663) ^ (z * 83492791); };
  auto cell = [&](double c) { return static_cast<int64_t>(std::floor(c / kReach)); };
  std::unordered_map<int64_t, std::vector<V3>> grid;
  for (const V3& t : tips) grid[key(cell(t.x), cell(t.y), cell(t.z))].push_back(t);
  auto near = [&](const V3& p) {
    const int64_t cx = cell(p.x), cy = cell(p.y), cz = cell(p.z);
    for (int64_t x = cx - 1; x <= cx + 1; ++x)
      for (int64_t y = cy - 1; y <= cy + 1; ++y)
        for (int64_t z = cz - 1; z <= cz + 1; ++z) {
          const auto it = grid.find(key(x, y, z));
          if (it == grid.end()) continue;
          for (const V3& t : it->second)
            if ((t - p).SquaredLength() <= kReach * kReach) return true;
        }
    return false;
  };
  const auto& v = mesh.GetVertices();
  const auto& f = mesh.GetFaces();
  double total = 0, covered = 0;
  for (std::size_t i = 0; i + 2 < f.size(); i += 3) {
    const V3 a = v[f[i]], b = v[f[i + 1]], c = v[f[i + 2]];
    const V3 n = (b - a).Cross(c - a);
    const double area = 0.5 * n.Length();
    if (area <= 0 || n.z / (2 * area) >= -0.5) continue;
    total += area;
    if (near((a + b + c) / 3.0)) covered += area;
  }
  return total > 0 ? covered / total : 1.0;
}

// Closest point to `p` on triangle abc.
V3 ClosestOnTriangle(const V3& p, const V3& a, const V3& b, const V3& c) {
  const V3 ab = b - a, ac = c - a, ap = p - a;
  const double d1 = ab.Dot(ap), d2 = ac.Dot(ap);
  if (d1 <= 0 && d2 <= 0) return a;
  const V3 bp = p - b;
  const double d3 = ab.Dot(bp), d4 = ac.Dot(bp);
  if (d3 >= 0 && d4 <= d3) return b;
  const double vc = d1 * d4 - d3 * d2;
  if (vc <= 0 && d1 >= 0 && d3 <= 0) return a + ab * (d1 / (d1 - d3));
  const V3 cp = p - c;
  const double d5 = ab.Dot(cp), d6 = ac.Dot(cp);
  if (d6 >= 0 && d5 <= d6) return c;
  const double vb = d5 * d2 - d1 * d6;
  if (vb <= 0 && d2 >= 0 && d6 <= 0) return a + ac * (d2 / (d2 - d6));
  const double va = d3 * d6 - d5 * d4;
  if (va <= 0 && (d4 - d3) >= 0 && (d5 - d6) >= 0) return b + (c - b) * ((d4 - d3) / ((d4 - d3) + (d5 - d6)));
  const double denom = 1.0 / (va + vb + vc);
  return a + ab * (vb * denom) + ac * (vc * denom);
}

// The peer's support tips, read back from its SL1 archive: the peer writes
// no support mesh from the command line, only layer images. A lit voxel is
// support where it lies outside the part; a tip is support material between
// 0.45 and 1 mm from the part's surface: the peer's heads are 0.4 mm wide at
// the contact and widen below it, so every head shows in that band, while
// the band stays clear of the part's own voxels that the layer height and
// the raster edge may shift by up to a few tenths of a millimetre (points
// closer than 0.45 mm are not told apart from the part). Each such voxel
// stands for a contact at its nearest point of the part. Layout of the
// peer's default portrait raster, measured on boxes placed with
// --dont-arrange: image rows run along -x at 68/1440 mm from x = 2560 rows,
// columns along +y at 120/2560 mm. The layers are registered in z by the
// part's top: the last lit layer holds the part's highest point. Every
// second row and column is read (about 0.1 mm apart).
std::vector<V3> PeerTips(const std::string& sl1, const core::Mesh& part) {
  std::vector<V3> tips;
  archive* a = archive_read_new();
  archive_read_support_format_zip(a);
  if (archive_read_open_filename(a, sl1.c_str(), 1 << 16) != ARCHIVE_OK) {
    archive_read_free(a);
    return tips;
  }
  double layerHeight = 0;
  std::map<std::string, std::vector<uchar>> layers;
  archive_entry* entry = nullptr;
  while (archive_read_next_header(a, &entry) == ARCHIVE_OK) {
    const std::string name = archive_entry_pathname(entry);
    std::vector<uchar> data(static_cast<std::size_t>(std::max<la_int64_t>(0, archive_entry_size(entry))));
    if (!data.empty() && archive_read_data(a, data.data(), data.size()) != static_cast<la_ssize_t>(data.size())) break;
    if (name == "config.ini") {
      const std::string text(data.begin(), data.end());
      const auto at = text.find("layerHeight = ");
      if (at != std::string::npos) layerHeight = std::atof(text.c_str() + at + 14);
    } else if (name.size() > 4 && name.compare(name.size() - 4, 4, ".png") == 0) {
      layers.emplace(name, std::move(data));  // names are numbered with leading zeros
    }
  }
  archive_read_free(a);
  if (layers.empty() || layerHeight <= 0) return tips;

  // Faces of the part in a grid of 1 mm cells, each under every cell its box
  // (widened by the 1 mm band) meets.
  const auto& v = part.GetVertices();
  const auto& f = part.GetFaces();
  constexpr double kBand = 1.0, kCell = 1.0;
  auto key = [](int64_t x, int64_t y, int64_t z) { return (x * 73856093) ^ (y * 19349663) ^ (z * 83492791); };
  auto cell = [](double c) { return static_cast<int64_t>(std::floor(c / kCell)); };
  std::unordered_map<int64_t, std::vector<std::size_t>> faceGrid;
  double top = -1e300;
  for (std::size_t i = 0; i + 2 < f.size(); i += 3) {
    const V3 &p = v[f[i]], &q = v[f[i + 1]], &r = v[f[i + 2]];
    top = std::max({top, p.z, q.z, r.z});
    for (int64_t x = cell(std::min({p.x, q.x, r.x}) - kBand); x <= cell(std::max({p.x, q.x, r.x}) + kBand); ++x)
      for (int64_t y = cell(std::min({p.y, q.y, r.y}) - kBand); y <= cell(std::max({p.y, q.y, r.y}) + kBand); ++y)
        for (int64_t z = cell(std::min({p.z, q.z, r.z}) - kBand); z <= cell(std::max({p.z, q.z, r.z}) + kBand); ++z)
          faceGrid[key(x, y, z)].push_back(i);
  }

  // One decoded layer at a time: the whole stack would take hundreds of MiB.
  std::vector<const std::vector<uchar>*> stack;
  for (const auto& [name, data] : layers) stack.push_back(&data);
  auto decode = [&](int i) { return cv::imdecode(*stack[static_cast<std::size_t>(i)], cv::IMREAD_GRAYSCALE); };
  int last = static_cast<int>(stack.size()) - 1;
  for (cv::Mat img; last >= 0; --last) {
    img = decode(last);
    if (!img.empty() && cv::countNonZero(img > 127) > 0) break;
  }
  const double rowPitch = 68.0 / 1440.0, colPitch = 120.0 / 2560.0;
  for (int i = 0; i <= last; ++i) {
    const cv::Mat img = decode(i);
    if (img.empty()) continue;
    const double z = top - (last - i + 0.5) * layerHeight;
    for (int row = 0; row < img.rows; row += 2) {
      const uchar* line = img.ptr<uchar>(row);
      for (int col = 0; col < img.cols; col += 2) {
        if (line[col] <= 127) continue;
        const V3 p((img.rows - row - 0.5) * rowPitch, (col + 0.5) * colPitch, z);
        const auto it = faceGrid.find(key(cell(p.x), cell(p.y), cell(p.z)));
        if (it == faceGrid.end()) continue;
        double best = kBand * kBand;
        V3 nearest;
        std::size_t nearestFace = SIZE_MAX;
        for (std::size_t fi : it->second) {
          const V3 q = ClosestOnTriangle(p, v[f[fi]], v[f[fi + 1]], v[f[fi + 2]]);
          const double d2 = (q - p).SquaredLength();
          if (d2 < best) best = d2, nearest = q, nearestFace = fi;
        }
        if (nearestFace == SIZE_MAX || best < 0.45 * 0.45) continue;
        const V3 n = (v[f[nearestFace + 1]] - v[f[nearestFace]]).Cross(v[f[nearestFace + 2]] - v[f[nearestFace]]);
        // Outside the part: the head's contact is taken as the nearest point
        // of the part, so that both tools' tips lie on the surface.
        if ((p - nearest).Dot(n) > 0) tips.push_back(nearest);
      }
    }
  }
  return tips;
}

using bench_peer::PeerResult;

// PrusaSlicer's supports and pad: from "10% Slicing model" to "30% Slicing
// supports", with the peak memory printed on the second line, on the CPUs of
// our run; the part keeps its place on the platform (--dont-arrange).
PeerResult RunPeer(const fs::path& dir, const std::string& stl, const std::string& tag, int threads) {
  return bench_peer::RunPrusaSla(stl, (dir / (tag + ".sl1")).string(), "10% Slicing model", "30% Slicing supports",
                                 CpuList(threads), "--dont-arrange");
}

void SupportRun(benchmark::State& state, core::Mesh (*make)(), const char* tag) {
  const int threads = static_cast<int>(state.range(0));
  const fs::path dir = fs::temp_directory_path() / ("support_tool_bench_" + std::to_string(::getpid()) + "_" + tag);
  fs::create_directories(dir);
  const core::Mesh mesh = make();
  const std::string slm = (dir / (std::string(tag) + ".slm")).string();
  const std::string stl = (dir / (std::string(tag) + ".stl")).string();
  core::GLBFileHandler().Write(::Utf8ToWidePath(slm.c_str()), mesh);
  core::STLFileHandler().Write(::Utf8ToWidePath(stl.c_str()), mesh);

  double seconds = 0, peak = 0;
  ChildRun last;
  for (auto _ : state) {
    last = RunSupport(dir, slm, threads);
    seconds += last.seconds;
    peak = std::max(peak, last.peakMiB);
  }
  const double iterations = static_cast<double>(state.iterations());
  state.counters["faces"] = static_cast<double>(mesh.GetFaceCount());
  state.counters["run_s"] = seconds / iterations;
  state.counters["faces/s"] =
      benchmark::Counter(static_cast<double>(mesh.GetFaceCount()) * iterations, benchmark::Counter::kIsRate);
  state.counters["child_peak_MiB"] = peak;
  state.counters["result_code"] = last.code;
  state.counters["anchor_points"] = last.anchors;
  state.counters["failed_points"] = last.failed;
  state.counters["coverage_3mm"] = Coverage(mesh, last.supported);
  state.counters["points_s"] = last.pointsMs / 1000.0;
  state.counters["structure_base_s"] = last.structureMs / 1000.0;
  state.counters["tool_run_s"] = last.runMs / 1000.0;
  // Our generation stages (points, structure and base; not the writing of
  // the support mesh), the figure set beside the peer's interval.
  state.counters["generation_s"] = (last.pointsMs + last.structureMs) / 1000.0;
  state.counters["write_support_s"] = last.writeMs / 1000.0;
  state.counters["support_faces"] = last.supportFaces;
  const PeerResult peer = RunPeer(dir, stl, tag, threads);
  if (peer.ran && peer.seconds > 0) {
    state.counters["peer_supports_s"] = peer.seconds;
    state.counters["time_ratio_vs_peer"] = seconds / iterations / peer.seconds;
    // The peer's interval holds no file input or output: our points, structure
    // and base stages against it.
    state.counters["generation_ratio_vs_peer"] = (last.pointsMs + last.structureMs) / 1000.0 / peer.seconds;
    if (peer.peakMiB > 0) {
      state.counters["peer_peak_MiB"] = peer.peakMiB;
      state.counters["rss_ratio_vs_peer"] = peak / peer.peakMiB;
    }
    const std::vector<V3> peerTips = PeerTips((dir / (std::string(tag) + ".sl1")).string(), mesh);
    state.counters["peer_tip_voxels"] = static_cast<double>(peerTips.size());
    state.counters["peer_coverage_3mm"] = Coverage(mesh, peerTips);
  }
  // SUPPORT_BENCH_KEEP names a folder that keeps each run's folder (the part,
  // the request and the written files in out/) as <tag>-<threads>, to compare
  // the files across builds byte for byte and to rerun the tool by hand.
  if (const char* keep = std::getenv("SUPPORT_BENCH_KEEP")) {
    const fs::path to = fs::path(keep) / (std::string(tag) + "-" + std::to_string(threads));
    fs::remove_all(to);
    fs::create_directories(to);
    fs::copy(dir, to, fs::copy_options::recursive);
  }
  fs::remove_all(dir);
}

void BM_SupportToolTooth200k(benchmark::State& state) { SupportRun(state, ToothMesh, "tooth"); }
void BM_SupportToolSphere100k(benchmark::State& state) { SupportRun(state, SphereMesh, "sphere"); }
void BM_SupportToolTorus100k(benchmark::State& state) { SupportRun(state, TorusMesh, "torus"); }
void BM_SupportToolBunnyLike(benchmark::State& state) { SupportRun(state, BunnyMesh, "bunny"); }
void BM_SupportToolScrew(benchmark::State& state) { SupportRun(state, ScrewMesh, "screw"); }
void BM_SupportToolTiltedArch(benchmark::State& state) { SupportRun(state, TiltedArchMesh, "arch"); }
void BM_SupportToolCubeOnCorner(benchmark::State& state) { SupportRun(state, CubeOnCornerMesh, "cube"); }

// The argument is the thread count.
BENCHMARK(BM_SupportToolTooth200k)->Arg(16)->Arg(4)->Arg(1)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_SupportToolSphere100k)->Arg(16)->Arg(4)->Arg(1)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_SupportToolTorus100k)->Arg(16)->Arg(4)->Arg(1)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_SupportToolBunnyLike)->Arg(16)->Arg(4)->Arg(1)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_SupportToolScrew)->Arg(16)->Arg(4)->Arg(1)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_SupportToolTiltedArch)->Arg(16)->Arg(4)->Arg(1)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_SupportToolCubeOnCorner)->Arg(16)->Arg(4)->Arg(1)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace
