// Job resources library: the print time estimate of a 10,000-layer build script
// (motor peel mode with wait smoothing), and the extraction of a 200 MB job
// package through UArchive against the bsdtar program (libarchive's own front
// end) on the same archive, with the speed ratio as a counter.
#include <archive.h>
#include <archive_entry.h>
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "libs/jobres/console.h"
#include "libs/jobres/modelparse.h"
#include "libs/jobres/res_common.h"
#include "libs/jobres/techbag_decrypt.h"

// Times two library calls on inputs it generates itself. The layer script and the package are
// files in a shared temporary folder, and each path comes from a function-local static, so a
// process prepares that file once, on first use. The estimate benchmark feeds the script and an
// in-memory settings object to the library. The extraction benchmark unpacks one archive twice per
// iteration, first through the library and then in a child process, and reports both speeds.
extern char** environ;

namespace {

namespace fs = std::filesystem;

const fs::path& Folder() {
  static const fs::path folder = [] {
    auto dir = fs::temp_directory_path() / "jobres_bench";
    fs::create_directories(dir);
    // canonical() fails on a path that does not exist, so the folder is created first.
    return fs::canonical(dir);
  }();
  return folder;
}

// The console lines of the estimate and the library log are not what is measured.
struct Quiet {
  Quiet() {
    jobres::SetConsoleStreams(&sink, &sink);
  }
  // A stream with no buffer drops whatever is written to it. As a member it is built before the
  // constructor body hands out its address.
  std::ostream sink{nullptr};
};

// Plain text is passed through the library's decrypt routine, and the output fills the strategy
// fields of Techbag(); config is set as plain text.
std::string Stored(const std::string& plain) {
  std::string stored;
  vantorix::decryptContentOldVersion(plain, stored);
  return stored;
}

constexpr int kLayers = 10000;

const std::string& ScriptPath() {
  static const std::string path = [] {
    const fs::path dir = Folder() / "script";
    fs::create_directories(dir);
    std::ofstream out(dir / "buildscript.ini");
    for (int i = 1; i <= kLayers; ++i) {
      // q index varies over the motor groups; every fifth layer has supports.
      const int q = (i * 37) % 400;
      out << "0.05, 0, S" << i << "_P1, 8, " << (i % 5 == 0 ? "S" + std::to_string(i) + "_P2" : "")
          << ", 8, , , , 8, , " << q << "\n";
    }
    // The stream is closed, and so flushed, when the lambda's locals are destroyed, before a
    // caller gets the path.
    return (dir / "buildscript.ini").string();
  }();
  return path;
}

TechbagInfo Techbag() {
  TechbagInfo info;
  info.content.config = "[OperatingMode-1]\npeelMode=2\nnAdaptive=1\nnEdgeFlood=1\n";
  info.content.normalStrategy = Stored(
      R"({"BasicStrategy":{"Thickness":50,"BaseThickness":400,"FirstExposeTime":30000,
      "LedExposeTime":2000,"BaseStartExposeTime":20000,"BaseEndExposeTime":3000,"SupportExposeTime":2500}})");
  std::string entries;
  // Eight adjoining ranges of 50 cover 0 to 400, hence each q of the script. The wait grows with
  // the range: lo = 50 gives limits 50 and 100 and a wait of 500 + 40 * 50 = 2500.
  for (int lo = 0; lo < 400; lo += 50) {
    if (!entries.empty()) entries += ",";
    entries += R"({"MLowerLimit":)" + std::to_string(lo) + R"(,"MUpperLimit":)" + std::to_string(lo + 50) +
               R"(,"WaitTime":)" + std::to_string(500 + 40 * lo) +
               R"(,"Z_AxisUp":[{"v":300,"s":500},{"v":1500,"s":6000}],"Z_AxisDown":[{"v":2000,"s":6300}]})";
  }
  info.content.motorStrategy = Stored(R"({"MotorStrategy":{"MotorParameters_M":[)" + entries +
                                      R"(],"MotorParameters_MBase":[)" + entries + "]}}");
  info.content.edgefloodStrategy = Stored(
      R"({"EdgefloodStrategy":{"EdgefloodStrategy_1":{"ExposeParameters":{"50um":{"ContourExposeTime":800}}}}})");
  return info;
}

void BM_CalcPrintTime(benchmark::State& state) {
  Quiet quiet;
  const std::string script = ScriptPath();
  // Script and settings are built before the loop, which keeps their cost out of the measured
  // time.
  const TechbagInfo techbag = Techbag();
  int time = 0;
  for (auto _ : state) {
    if (ModelParse::CalcPrintTime(time, script, techbag, PrintTimeOffset::Standard()) != 0)
      state.SkipWithError("estimate failed");
    benchmark::DoNotOptimize(time);
  }
  state.counters["layers/s"] =
      benchmark::Counter(static_cast<double>(kLayers) * state.iterations(), benchmark::Counter::kIsRate);
  state.counters["print_time_ms"] = time;
}
BENCHMARK(BM_CalcPrintTime)->Unit(benchmark::kMillisecond);

constexpr int kFiles = 50;
constexpr std::size_t kFileBytes = 4 << 20;  // 50 x 4 MB: a 200 MB package

// Random bytes in stored entries: the layer images of a job package are PNG or
// WebP already, so extraction is bound by reading and writing, not inflating.
const std::string& PackagePath() {
  static const std::string path = [] {
    const std::string file = (Folder() / "package.sltx").string();
    // The test is by name only: a package left by an earlier run is used as it stands, whatever
    // kFiles and kFileBytes now say.
    if (fs::exists(file)) return file;
    archive* a = archive_write_new();
    archive_write_set_format_zip(a);
    archive_write_set_options(a, "zip:compression=store");
    archive_write_open_filename(a, file.c_str());
    // The fixed seed gives the same bytes whenever the package is built.
    std::mt19937 random(17);
    std::string data(kFileBytes, '\0');
    for (int f = 0; f < kFiles; ++f) {
      for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(random());
      archive_entry* entry = archive_entry_new();
      const std::string name = "S" + std::to_string(f + 1) + "_P1.png";
      archive_entry_set_pathname(entry, name.c_str());
      archive_entry_set_filetype(entry, AE_IFREG);
      archive_entry_set_perm(entry, 0644);
      // The size has to be in the entry before its header is written.
      archive_entry_set_size(entry, static_cast<la_int64_t>(data.size()));
      archive_write_header(a, entry);
      archive_write_data(a, data.data(), data.size());
      archive_entry_free(entry);
    }
    archive_write_close(a);
    archive_write_free(a);
    return file;
  }();
  return path;
}

// True only if the child starts and exits normally with status 0; death by a signal counts as
// failure. The target folder must already exist, since -C changes into it.
bool RunBsdtar(const std::string& archive, const std::string& target) {
  std::vector<std::string> args{"bsdtar", "-xf", archive, "-C", target};
  std::vector<char*> argv;
  // argv points into the strings of args, so args must stay unchanged until the spawn; the list
  // ends with a null pointer.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, "bsdtar", nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void BM_ExtractPackage(benchmark::State& state) {
  Quiet quiet;
  const std::string package = PackagePath();
  const double megabytes = static_cast<double>(fs::file_size(package)) / (1 << 20);
  double ours = 0, peer = 0;
  for (auto _ : state) {
    const fs::path a = Folder() / "out-ours", b = Folder() / "out-bsdtar";
    // Both targets are emptied and recreated before the first clock reading, so each extraction
    // starts with an empty folder and the clean-up is not timed.
    fs::remove_all(a);
    fs::remove_all(b);
    fs::create_directories(a);
    fs::create_directories(b);
    std::atomic<int> cancel{0};
    auto t0 = std::chrono::steady_clock::now();
    const bool ok = ResCommon::ExtractFileToDir(package, a.string(), cancel, "", {});
    // t1 ends our span and starts the peer's, which therefore includes starting the bsdtar
    // process.
    auto t1 = std::chrono::steady_clock::now();
    const bool peerOk = RunBsdtar(package, b.string());
    auto t2 = std::chrono::steady_clock::now();
    if (!ok || !peerOk) state.SkipWithError("extraction failed");
    const double oursSeconds = std::chrono::duration<double>(t1 - t0).count();
    ours += oursSeconds;
    peer += std::chrono::duration<double>(t2 - t1).count();
    // Manual timing reports just our span as the iteration time; the peer's shows up in the
    // counters alone.
    state.SetIterationTime(oursSeconds);
  }
  const double n = static_cast<double>(state.iterations());
  // Rates use time summed over all iterations: 200 MB three times in 1.5 s gives 400 MB/s, and if
  // bsdtar needs 3 s in total the ratio is 2.
  state.counters["MB/s"] = megabytes * n / ours;
  state.counters["bsdtar_MB/s"] = megabytes * n / peer;
  state.counters["ratio_vs_bsdtar"] = peer / ours;  // above 1: faster than bsdtar
  fs::remove_all(Folder() / "out-ours");
  fs::remove_all(Folder() / "out-bsdtar");
}
BENCHMARK(BM_ExtractPackage)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
