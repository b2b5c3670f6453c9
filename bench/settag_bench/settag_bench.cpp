// The tag step on a 200,000-face part: an engraved 20-character text tag; and
// the longest text on that part and on a 12-face cube.
// The whole step (render, outline, projection, extrusion, Boolean) and its
// Boolean stage alone are timed against CGAL's corefinement difference of the
// same part and tag solid in the same program.
#include <benchmark/benchmark.h>

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Polygon_mesh_processing/corefinement.h>
#include <CGAL/Polygon_mesh_processing/measure.h>
#include <CGAL/Surface_mesh.h>

#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdint>

#include "core/mesh/mesh.h"
#include "core/mesh/primitive_shapes.h"
#include "tests/tools/model_ops/fixtures.h"
#include "tools/settag/ops/tag_ops.h"
#include "tools/model_ops/mesh/mesh_solid_check.h"
#include "tools/model_ops/boolean/sl_boolean.h"
#include "bench/common/child_process.h"
#include "bench/common/result_hash.h"
#include "core/io/model_convert.h"
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

namespace {

using Kernel = CGAL::Exact_predicates_inexact_constructions_kernel;
using SurfaceMesh = CGAL::Surface_mesh<Kernel::Point_3>;
namespace PMP = CGAL::Polygon_mesh_processing;

const char* kFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

struct Part {
  Eigen::MatrixXd V;
  Eigen::MatrixXi F;
};

// A crown-like solid of radius 10 mm: four cusps on top, a flat base at
// z = -3; 199,808 faces by default (2 slices (stacks - 1)).
Part ToothLike(int slices = 448, int stacks = 224) {
  core::Mesh sphere;
  core::MakeSphereMesh(core::Vector3d(0, 0, 0), 1.0, sphere, slices, stacks);
  const auto& vs = sphere.GetVertices();
  const auto& fs = sphere.GetFaces();
  Part m;
  m.V.resize(static_cast<Eigen::Index>(vs.size()), 3);
  for (size_t i = 0; i < vs.size(); ++i) {
    Eigen::RowVector3d p(vs[i].x, vs[i].y, vs[i].z);
    const double phi = std::atan2(p.y(), p.x()), s2 = p.x() * p.x() + p.y() * p.y();
    p *= 1 + 0.12 * std::cos(4 * phi) * s2 * std::max(p.z(), 0.0);
    if (p.z() < -0.3) p.z() = -0.3;
    m.V.row(static_cast<Eigen::Index>(i)) = 10.0 * p;
  }
  m.F.resize(static_cast<Eigen::Index>(fs.size() / 3), 3);
  for (Eigen::Index f = 0; f < m.F.rows(); ++f)
    for (int k = 0; k < 3; ++k) m.F(f, k) = fs[static_cast<size_t>(3 * f + k)];
  return m;
}

SurfaceMesh ToSurfaceMesh(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F) {
  SurfaceMesh out;
  std::vector<SurfaceMesh::Vertex_index> vs;
  for (Eigen::Index i = 0; i < V.rows(); ++i) vs.push_back(out.add_vertex(Kernel::Point_3(V(i, 0), V(i, 1), V(i, 2))));
  for (Eigen::Index f = 0; f < F.rows(); ++f) out.add_face(vs[F(f, 0)], vs[F(f, 1)], vs[F(f, 2)]);
  return out;
}

using model_ops_test::SignedVolume;

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

using bench_common::ResultHash;

void BM_EngravedTextTag(benchmark::State& state, const std::wstring& text) {
  const Part part = ToothLike();
  const std::vector<float> tm = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  // Text along +y, upright along +z, facing +x: 1 mm high, in front of the
  // crown's side at x = 12 mm, about 2 mm above the base (off the sphere's
  // symmetry planes, as a hand-placed tag would be).
  const float h = 1.0f;
  const std::vector<float> tt = {0, 1, 0, 0, 0, 0, h, 0, 1, 0, 0, 0, 12, 0.0123f, -1.0049f, 1};

  const float thickness = 0.3f;

  // The tag solid alone, for the Boolean stage of both sides.
  Eigen::MatrixXd Vsolid, Vp = part.V;
  Eigen::MatrixXi Fsolid, Fp = part.F;
  std::vector<float> outMatrix;
  int status = static_cast<int>(
      SetTagText(Vp, Fp, Vsolid, Fsolid, tm, tt, thickness, 0.5f, outMatrix, text, kFont, false, false, false));
  const SurfaceMesh partMesh = ToSurfaceMesh(part.V, part.F), tagMesh = ToSurfaceMesh(Vsolid, Fsolid);


  double whole = 0, boolean = 0, cgal = 0, oursVolume = 0, cgalVolume = 0, booleanVolume = 0;
  bool oursClosed = true, cgalClosed = true;
  for (auto _ : state) {
    Eigen::MatrixXd V = part.V, VR;
    Eigen::MatrixXi F = part.F, FR;
    auto t0 = std::chrono::steady_clock::now();
    status = status != 0 ? status
                         : static_cast<int>(SetTagText(V, F, VR, FR, tm, tt, thickness, 0.5f, outMatrix, text, kFont,
                                                       false, true, false));
    auto t1 = std::chrono::steady_clock::now();
    Eigen::MatrixXd VA = part.V, VB = Vsolid, VC;
    Eigen::MatrixXi FC;
    model_ops::FastWindingNumberBVH ta, tb;
    const model_ops::BooleanError b =
        model_ops::SlBooleanNoMatrix(VA, part.F, VB, Fsolid, model_ops::Difference, VC, FC, ta, tb);
    auto t2 = std::chrono::steady_clock::now();
    SurfaceMesh a = partMesh, t = tagMesh, out;
    const bool ok = PMP::corefine_and_compute_difference(a, t, out);
    auto t3 = std::chrono::steady_clock::now();
    whole += Seconds(t1 - t0);
    boolean += Seconds(t2 - t1);
    cgal += Seconds(t3 - t2);
    oursClosed = oursClosed && status == 0 && b == model_ops::BooleanError::kOk && model_ops::IsSolidMesh(VR, FR);
    cgalClosed = cgalClosed && ok && CGAL::is_closed(out);
    oursVolume = SignedVolume(VR, FR);
    booleanVolume = SignedVolume(VC, FC);
    cgalVolume = ok ? PMP::volume(out) : 0.0;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["part_faces"] = static_cast<double>(part.F.rows());
  state.counters["tag_faces"] = static_cast<double>(Fsolid.rows());
  state.counters["whole_step_ms"] = 1e3 * whole / n;
  state.counters["boolean_ms"] = 1e3 * boolean / n;
  state.counters["cgal_difference_ms"] = 1e3 * cgal / n;
  state.counters["boolean_speedup_vs_cgal"] = cgal / boolean;
  state.counters["whole_step_speedup_vs_cgal"] = cgal / whole;
  state.counters["ours_closed"] = oursClosed;
  state.counters["cgal_closed"] = cgalClosed;
  state.counters["volume_relative_difference"] = std::abs(oursVolume - cgalVolume) / std::abs(cgalVolume);
  state.counters["status"] = status;
  state.counters["ours_volume"] = oursVolume;
  state.counters["boolean_volume"] = booleanVolume;
  state.counters["tag_volume"] = SignedVolume(Vsolid, Fsolid);
  state.counters["cgal_volume"] = cgalVolume;
  state.counters["part_volume"] = SignedVolume(part.V, part.F);
}
// Two 20-character labels in the same place; the second is one on which the
// winding-number Boolean has been seen to refuse its own result (status -10).
BENCHMARK_CAPTURE(BM_EngravedTextTag, dental_label, std::wstring(L"DENTAL LAB 12345 ABC"))
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);
BENCHMARK_CAPTURE(BM_EngravedTextTag, patient_label, std::wstring(L"Patient 0042 Crown 7"))
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

// The longest text the step takes, placed where it runs far off the crown:
// the answer "outside the part" must come without tracing the text.
void BM_LongestTextBesideThePart(benchmark::State& state) {
  const Part part = ToothLike();
  const std::vector<float> tm = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  const std::vector<float> tt = {0, 1, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 12, 0.0123f, -1.0049f, 1};
  const std::wstring text(kMaxTagTextLength, L'A');
  int status = 0;
  for (auto _ : state) {
    Eigen::MatrixXd V = part.V, VR;
    Eigen::MatrixXi F = part.F, FR;
    std::vector<float> outMatrix;
    status = static_cast<int>(SetTagText(V, F, VR, FR, tm, tt, 0.3f, 0.5f, outMatrix, text, kFont, false, true, false));
  }
  state.counters["status"] = status;
  state.counters["characters"] = static_cast<double>(text.size());
}
BENCHMARK(BM_LongestTextBesideThePart)->Unit(benchmark::kMillisecond)->Iterations(2);

// The longest text the step takes, 27 lines of 36 characters (999 with the
// line feeds and one more on the first line), on the side of a crown scaled
// to radius 40, with its placement matrices.
struct LongestTag {
  Part part;
  std::vector<float> tm, tt;
  std::wstring text;
};

LongestTag MakeLongestTag() {
  LongestTag tag{ToothLike(), {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1},
                 {0, 1, 0, 0, 0, 0, 27, 0, 1, 0, 0, 0, 48, 0.0123f, 2.01f, 1}, std::wstring()};
  tag.part.V *= 4.0;
  const std::wstring line = L"Patient 0042 Crown 7 DENTAL LAB 1234";
  for (int i = 0; i < 27; ++i) tag.text += (i > 0 ? L"\n" : L"") + line + (i == 0 ? L"X" : L"");
  return tag;
}

// The longest tag, raised or engraved: the whole step, with the process's
// peak resident memory after it; then, untimed by the loop, the tag solid's
// size and the time of the join alone.
void BM_LongestTextOnThePart(benchmark::State& state, bool raised) {
  const LongestTag tag = MakeLongestTag();
  const Part& part = tag.part;
  const std::vector<float>& tm = tag.tm;
  const std::vector<float>& tt = tag.tt;
  const std::wstring& text = tag.text;
  int status = 0;
  double faces = 0;
  std::uint64_t hash = 0;
  for (auto _ : state) {
    Eigen::MatrixXd V = part.V, VR;
    Eigen::MatrixXi F = part.F, FR;
    std::vector<float> outMatrix;
    status =
        static_cast<int>(SetTagText(V, F, VR, FR, tm, tt, 0.3f, 0.5f, outMatrix, text, kFont, raised, true, false));
    faces = static_cast<double>(FR.rows());
    hash = ResultHash(VR, FR);
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_rss_mb"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
  // The join alone, on the tag solid the step builds (outside the timed loop).
  Eigen::MatrixXd V = part.V, Vsolid;
  Eigen::MatrixXi F = part.F, Fsolid;
  std::vector<float> outMatrix;
  if (static_cast<int>(
          SetTagText(V, F, Vsolid, Fsolid, tm, tt, 0.3f, 0.5f, outMatrix, text, kFont, raised, false, false)) == 0 &&
      !raised) {
    Eigen::MatrixXd VA = part.V, VC;
    Eigen::MatrixXi FC;
    model_ops::FastWindingNumberBVH ta, tb;
    const auto t0 = std::chrono::steady_clock::now();
    model_ops::SlBooleanNoMatrix(VA, part.F, Vsolid, Fsolid, model_ops::Difference, VC, FC, ta, tb);
    state.counters["boolean_ms"] = 1e3 * Seconds(std::chrono::steady_clock::now() - t0);
  }
  state.counters["tag_solid_faces"] = static_cast<double>(Fsolid.rows());
  state.counters["status"] = status;
  state.counters["characters"] = static_cast<double>(text.size());
  state.counters["result_faces"] = faces;
  state.counters["result_hash"] = static_cast<double>(hash % 1000000u);  // six digits print whole
}
BENCHMARK_CAPTURE(BM_LongestTextOnThePart, raised, true)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_LongestTextOnThePart, engraved, false)->Unit(benchmark::kMillisecond)->Iterations(1);

// The engraved longest text against CGAL's corefinement difference of the same
// part and tag solid: the volumes must agree (CGAL alone takes many seconds,
// so this is its own benchmark).
void BM_LongestTextAgainstCorefinement(benchmark::State& state) {
  const LongestTag tag = MakeLongestTag();
  const Part& part = tag.part;
  const std::vector<float>& tm = tag.tm;
  const std::vector<float>& tt = tag.tt;
  const std::wstring& text = tag.text;
  Eigen::MatrixXd V = part.V, Vsolid, VR;
  Eigen::MatrixXi F = part.F, Fsolid, FR;
  std::vector<float> outMatrix;
  int status = static_cast<int>(
      SetTagText(V, F, Vsolid, Fsolid, tm, tt, 0.3f, 0.5f, outMatrix, text, kFont, false, false, false));
  double oursVolume = 0, cgalVolume = 0;
  bool cgalOk = false;
  for (auto _ : state) {
    V = part.V;
    F = part.F;
    status = status != 0 ? status
                         : static_cast<int>(SetTagText(V, F, VR, FR, tm, tt, 0.3f, 0.5f, outMatrix, text, kFont, false,
                                                       true, false));
    oursVolume = SignedVolume(VR, FR);
    SurfaceMesh a = ToSurfaceMesh(part.V, part.F), t = ToSurfaceMesh(Vsolid, Fsolid), out;
    cgalOk = PMP::corefine_and_compute_difference(a, t, out) && CGAL::is_closed(out);
    cgalVolume = cgalOk ? PMP::volume(out) : 0.0;
  }
  state.counters["status"] = status;
  state.counters["cgal_closed"] = cgalOk;
  state.counters["ours_volume"] = oursVolume;
  state.counters["cgal_volume"] = cgalVolume;
  state.counters["volume_relative_difference"] = std::abs(oursVolume - cgalVolume) / std::abs(cgalVolume);
}
BENCHMARK(BM_LongestTextAgainstCorefinement)->Unit(benchmark::kMillisecond)->Iterations(1);

// The longest text engraved in the top face of a 20 mm cube of 12 faces at
// full density, 18 mm high: the whole step with the process's peak resident
// memory, its join alone and CGAL's corefinement difference of the same cube
// and tag solid (the peer), with the volumes of both.
void BM_LongestTextOnACube(benchmark::State& state) {
  Part cube;
  cube.V.resize(8, 3);
  for (int i = 0; i < 8; ++i) cube.V.row(i) << (i & 1) * 20.0, ((i >> 1) & 1) * 20.0, ((i >> 2) & 1) * 20.0;
  cube.F.resize(12, 3);
  cube.F << 0, 2, 1, 1, 2, 3, 4, 5, 6, 5, 7, 6, 0, 1, 4, 1, 5, 4, 2, 6, 3, 3, 6, 7, 0, 4, 2, 2, 4, 6, 1, 3, 5, 3, 7, 5;
  const std::vector<float> tm = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  const std::vector<float> tt = {1, 0, 0, 0, 0, 18, 0, 0, 0, 0, 1, 0, 10, 10, 20, 1};
  const std::wstring text = MakeLongestTag().text;
  const float density = 1.0f, thickness = 0.3f;
  int status = 0;
  double faces = 0, whole = 0, oursVolume = 0;
  std::uint64_t hash = 0;
  for (auto _ : state) {
    Eigen::MatrixXd V = cube.V, VR;
    Eigen::MatrixXi F = cube.F, FR;
    std::vector<float> outMatrix;
    const auto t0 = std::chrono::steady_clock::now();
    status = static_cast<int>(
        SetTagText(V, F, VR, FR, tm, tt, thickness, density, outMatrix, text, kFont, false, true, false));
    whole += Seconds(std::chrono::steady_clock::now() - t0);
    faces = static_cast<double>(FR.rows());
    hash = ResultHash(VR, FR);
    oursVolume = SignedVolume(VR, FR);
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_rss_mb"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
  Eigen::MatrixXd V = cube.V, Vsolid;
  Eigen::MatrixXi F = cube.F, Fsolid;
  std::vector<float> outMatrix;
  double boolean = 0, cgal = 0, cgalVolume = 0;
  if (static_cast<int>(SetTagText(V, F, Vsolid, Fsolid, tm, tt, thickness, density, outMatrix, text, kFont, false,
                                  false, false)) == 0) {
    Eigen::MatrixXd VA = cube.V, VC;
    Eigen::MatrixXi FC;
    model_ops::FastWindingNumberBVH ta, tb;
    const auto t0 = std::chrono::steady_clock::now();
    model_ops::SlBooleanNoMatrix(VA, cube.F, Vsolid, Fsolid, model_ops::Difference, VC, FC, ta, tb);
    const auto t1 = std::chrono::steady_clock::now();
    SurfaceMesh a = ToSurfaceMesh(cube.V, cube.F), t = ToSurfaceMesh(Vsolid, Fsolid), out;
    const bool ok = PMP::corefine_and_compute_difference(a, t, out);
    const auto t2 = std::chrono::steady_clock::now();
    boolean = Seconds(t1 - t0);
    cgal = Seconds(t2 - t1);
    cgalVolume = ok ? PMP::volume(out) : 0.0;
  }
  state.counters["whole_step_ms"] = 1e3 * whole / static_cast<double>(state.iterations());
  state.counters["boolean_ms"] = 1e3 * boolean;
  state.counters["cgal_difference_ms"] = 1e3 * cgal;
  state.counters["tag_solid_faces"] = static_cast<double>(Fsolid.rows());
  state.counters["result_faces"] = faces;
  state.counters["status"] = status;
  state.counters["volume_relative_difference"] = std::abs(oursVolume - cgalVolume) / std::abs(cgalVolume);
  state.counters["result_hash"] = static_cast<double>(hash % 1000000u);
}
BENCHMARK(BM_LongestTextOnACube)->Unit(benchmark::kMillisecond)->Iterations(1);

// The folder of this program, where the tools are built beside it.
std::string ProgramFolder() {
  return std::filesystem::canonical("/proc/self/exe").parent_path().string();
}

// The settag program run as the host runs it (a child process on 16 CPUs,
// "--args" request, the part read from and the result written to files):
// the longest text engraved at full density on the 12-face cube's top face,
// and on the side of a crown-like part of 501,264 faces scaled to radius 40.
// Seconds from spawn to exit and the child's peak resident memory.
void BM_LongestTextProcess(benchmark::State& state, bool crown) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("settag_bench_" + std::to_string(::getpid()));
  fs::create_directories(dir / "out");
  fs::create_directories(dir / "config");
  fs::copy_file(kFont, dir / "config/sourceHanSans-regular.ttc", fs::copy_options::overwrite_existing);
  Part part;
  std::vector<float> tt;
  if (crown) {
    part = ToothLike(708, 355);
    part.V *= 4.0;
    tt = {0, 1, 0, 0, 0, 0, 27, 0, 1, 0, 0, 0, 48, 0.0123f, 2.01f, 1};
  } else {
    part.V.resize(8, 3);
    for (int i = 0; i < 8; ++i) part.V.row(i) << (i & 1) * 20.0, ((i >> 1) & 1) * 20.0, ((i >> 2) & 1) * 20.0;
    part.F.resize(12, 3);
    part.F << 0, 2, 1, 1, 2, 3, 4, 5, 6, 5, 7, 6, 0, 1, 4, 1, 5, 4, 2, 6, 3, 3, 6, 7, 0, 4, 2, 2, 4, 6, 1, 3, 5, 3, 7,
        5;
    tt = {1, 0, 0, 0, 0, 18, 0, 0, 0, 0, 1, 0, 10, 10, 20, 1};
  }
  const std::string input = (dir / "part.slm").string();
  if (ModelConvert::WriteModel(input, part.V, part.F, "", false, 6, 22, true) != 0) {
    state.SkipWithError("part not written");
    return;
  }
  std::string text;
  const std::string line = "Patient 0042 Crown 7 DENTAL LAB 1234";
  for (int i = 0; i < 27; ++i) text += (i > 0 ? "\n" : "") + line + (i == 0 ? "X" : "");
  const std::vector<double> identity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  const nlohmann::json request = {
      {"stepId", "7"}, {"processCode", "P"}, {"path", (dir / "out").string()},
      {"configPath", (dir / "config").string()}, {"logPath", (dir / "settag.log").string()},
      {"params",
       {{"partInfo", {{"partName", "part"}, {"inFilePath", input}, {"adaptMatrix4", identity}}},
        {"tag_type", 0},
        {"tmMatrix", identity},
        {"ttMatrix", std::vector<double>(tt.begin(), tt.end())},
        {"TextTag",
         {{"convex", false}, {"density", crown ? 0.5 : 1.0}, {"fontHeight", 10}, {"text", text},
          {"thickness", 0.3}}}}}};
  std::ofstream(dir / "request.json") << request.dump();
  bench::ChildProcess run;
  double seconds = 0;
  for (auto _ : state) {
    run = bench::RunTimedChild({ProgramFolder() + "/settag", "--args", (dir / "request.json").string()},
                               (dir / "stdout.txt").string(), "0-15", true);
    seconds += run.seconds;
  }
  int code = -1;
  try {
    code = nlohmann::json::parse(run.firstLine).at("code").get<int>();
  } catch (const std::exception&) {
  }
  state.counters["process_s"] = seconds / static_cast<double>(state.iterations());
  state.counters["peak_mib"] = run.peakMiB;
  state.counters["code"] = code;
  state.counters["part_faces"] = static_cast<double>(part.F.rows());
  fs::remove_all(dir);
}
BENCHMARK_CAPTURE(BM_LongestTextProcess, cube_12, false)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_LongestTextProcess, crown_500k, true)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
