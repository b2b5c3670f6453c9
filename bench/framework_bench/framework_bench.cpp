// Throughput of the framework's per-run and per-line work: request decoding,
// tool log lines and the result line; and what starting a tool costs.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "framework/request_reader.h"
#include "framework/result_writer.h"
#include "framework/tool_logger.h"

namespace {

std::string Base64Of(std::size_t bytes) {
  static const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // Whole groups only, so no padding is needed: 1024 bytes give 341 * 4 = 1364 characters, which
  // decode to 1023 bytes.
  std::string text(bytes / 3 * 4, 'A');
  // 7 and 64 share no factor, so the text runs through all 64 letters before it repeats.
  for (std::size_t i = 0; i < text.size(); ++i) text[i] = kAlphabet[(i * 7) % 64];
  return text;
}

void BM_Base64Decode(benchmark::State& state) {
  const std::string text = Base64Of(static_cast<std::size_t>(state.range(0)));
  std::string out;
  for (auto _ : state) {
    // Reusing one string lets its storage survive between iterations, so that the loop mostly
    // times decoding and not allocation.
    out.clear();
    Base64Decode(text, out);
    benchmark::DoNotOptimize(out.data());
  }
  // Counts the Base64 characters read, not the decoded bytes.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_Base64Decode)->Arg(1 << 10)->Arg(1 << 20);

void BM_FormatLogLine(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(FormatLogLine(2, "ALG", "[Support] Ready to add support for model", "S1", ""));
  }
  state.counters["lines/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FormatLogLine);

// Lines written through the tool log, flushed one by one as in a tool run.
void BM_ToolLogLines(benchmark::State& state) {
  // With four threads, each runs this function; a local static is initialised exactly once and the
  // other threads wait for it, so the log is open before any of them writes.
  static const bool created = [] {
    const auto path = std::filesystem::temp_directory_path() / "framework_bench_tool.log";
    vx_logger::InitFileLoggerOnce(path.string(), "ALG", "stepid");
    return true;
  }();
  benchmark::DoNotOptimize(created);
  for (auto _ : state) vx_logger::LogInfo("SetTag: placing the tag on face 1234");
  // The library adds up the counters of all threads, so the four-thread figure is the combined
  // rate.
  state.counters["lines/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ToolLogLines)->Threads(1)->Threads(4);

void BM_ResultLineText(benchmark::State& state) {
  nlohmann::json out = {{"code", 0}, {"message", "success"}, {"stepId", "S1"}};
  nlohmann::json points = nlohmann::json::array();
  // Each point becomes an object with three keys; i = 2 gives x 1.0, y -0.5, z 3.0. All of it is
  // built before the loop, so only making the text is timed.
  for (int i = 0; i < state.range(0); ++i) points.push_back({{"x", i * 0.5}, {"y", -i * 0.25}, {"z", 3.0}});
  out["data"] = {{"logPath", "P1_S1.log"}, {"points", points}};
  for (auto _ : state) benchmark::DoNotOptimize(ResultLineText(out));
  state.counters["points/s"] = benchmark::Counter(static_cast<double>(state.iterations() * state.range(0)),
                                                  benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ResultLineText)->Arg(1000);

}  // namespace

// A tool run that fails at once (its request file does not exist), from spawn
// to exit: loading the program and its libraries, static set-up, the result
// line. Counters: milliseconds per run and the run's peak resident memory.
void BM_ToolStartUp(benchmark::State& state) {
  // Indexed by range(0), so the DenseRange at the registration must end at the last entry, 13; a
  // new tool needs both changed.
  static const char* const kTools[] = {"support", "place",  "slice",      "straighten", "repair",
                                       "repairinfo", "hollow", "punchhole", "settag", "printability",
                                       "split", "group", "mirrorcopy", "convert"};
  const std::string tool = kTools[state.range(0)];
  // Tools are looked up beside the running benchmark, whatever the working directory is.
  const std::string binary =
      (std::filesystem::read_symlink("/proc/self/exe").parent_path() / tool).string();
  state.SetLabel(tool);
  if (access(binary.c_str(), X_OK) != 0) {
    state.SkipWithError((binary + " is not built").c_str());
    return;
  }
  std::vector<std::string> args = {binary, "--args", "/nonexistent/request.json"};
  // Holds pointers into the strings of args, which must stay alive and unchanged until the last
  // spawn. The closing null is required by posix_spawn.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Keeps the tools' result lines out of the benchmark's report; stderr is still inherited.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  double seconds = 0, peakKiB = 0;
  int failures = 0;
  for (auto _ : state) {
    // The child's peak would otherwise start at this process's high-water mark.
    std::ofstream("/proc/self/clear_refs") << "5";
    const auto t0 = std::chrono::steady_clock::now();
    pid_t pid = 0;
    int status = 0;
    rusage usage{};
    // The wait is reached only if the spawn succeeded. Any normal exit counts, whatever its code,
    // because the tool is meant to fail; death by a signal does not.
    if (posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv.data(), environ) != 0 ||
        wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status)) {
      ++failures;
      continue;
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // wait4 reports this child alone, in KiB on Linux. The largest value over all iterations is
    // kept, not the mean.
    peakKiB = std::max(peakKiB, static_cast<double>(usage.ru_maxrss));
  }
  posix_spawn_file_actions_destroy(&actions);
  // One failed run discards the whole result: its time is absent from seconds, yet the mean
  // divides by every iteration.
  if (failures > 0) {
    state.SkipWithError((tool + " could not be run").c_str());
    return;
  }
  const double runs = static_cast<double>(state.iterations());
  // For example, 0.5 s over 20 runs is 25 ms. Unlike runs/s, this leaves out the clear_refs write
  // made before t0.
  state.counters["ms"] = 1000.0 * seconds / runs;
  state.counters["peak_MiB"] = peakKiB / 1024.0;
  state.counters["runs/s"] = benchmark::Counter(runs, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ToolStartUp)->DenseRange(0, 13)->Unit(benchmark::kMillisecond)->UseRealTime();
