// Throughput of the framework's per-run and per-line work: request decoding,
// tool log lines and the result line.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "framework/request_reader.h"
#include "framework/result_writer.h"
#include "framework/tool_logger.h"

namespace {

std::string Base64Of(std::size_t bytes) {
  static const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text(bytes / 3 * 4, 'A');
  for (std::size_t i = 0; i < text.size(); ++i) text[i] = kAlphabet[(i * 7) % 64];
  return text;
}

void BM_Base64Decode(benchmark::State& state) {
  const std::string text = Base64Of(static_cast<std::size_t>(state.range(0)));
  std::string out;
  for (auto _ : state) {
    out.clear();
    Base64Decode(text, out);
    benchmark::DoNotOptimize(out.data());
  }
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
  static const bool created = [] {
    const auto path = std::filesystem::temp_directory_path() / "framework_bench_tool.log";
    vx_logger::InitFileLoggerOnce(path.string(), "ALG", "stepid");
    return true;
  }();
  benchmark::DoNotOptimize(created);
  for (auto _ : state) vx_logger::LogInfo("SetTag: placing the tag on face 1234");
  state.counters["lines/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ToolLogLines)->Threads(1)->Threads(4);

void BM_ResultLineText(benchmark::State& state) {
  nlohmann::json out = {{"code", 0}, {"message", "success"}, {"stepId", "S1"}};
  nlohmann::json points = nlohmann::json::array();
  for (int i = 0; i < state.range(0); ++i) points.push_back({{"x", i * 0.5}, {"y", -i * 0.25}, {"z", 3.0}});
  out["data"] = {{"logPath", "P1_S1.log"}, {"points", points}};
  for (auto _ : state) benchmark::DoNotOptimize(ResultLineText(out));
  state.counters["points/s"] = benchmark::Counter(static_cast<double>(state.iterations() * state.range(0)),
                                                  benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ResultLineText)->Arg(1000);

}  // namespace
