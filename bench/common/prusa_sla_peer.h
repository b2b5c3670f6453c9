// PrusaSlicer as the peer of the support benchmarks: its SLA export on an STL,
// timed between two of its log lines. Installed only by
// scripts/install-bench-peers.sh; without it the result says it did not run.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>

namespace bench_peer {

struct PeerResult {
  bool ran = false;
  double seconds = 0.0;
  double peakMiB = 0.0;
};

// Seconds of the day from a log line's "[YYYY-MM-DD HH:MM:SS.ffffff]" stamp; the
// arrival time on the pipe (which the peer may buffer) when there is none.
inline double StampSeconds(const std::string& line, std::chrono::steady_clock::time_point arrival) {
  static const std::regex stamp(R"(\[\d{4}-\d\d-\d\d (\d\d):(\d\d):(\d\d(?:\.\d+)?)\])");
  std::smatch m;
  if (std::regex_search(line, m, stamp)) return std::stod(m[1]) * 3600 + std::stod(m[2]) * 60 + std::stod(m[3]);
  return std::chrono::duration<double>(arrival.time_since_epoch()).count();
}

// Runs the SLA export with supports and pad on `stl`, writing `output`; the time
// between the first info line holding `startMarker` and the next holding
// `endMarker`, and the peak memory printed on the latter. `cpus` (a taskset
// list such as "0-3") pins the peer to those CPUs; `options` are added to its
// command line.
inline PeerResult RunPrusaSla(const std::string& stl, const std::string& output, const std::string& startMarker,
                              const std::string& endMarker, const std::string& cpus = "",
                              const std::string& options = "") {
  PeerResult r;
  if (std::system("command -v prusa-slicer > /dev/null 2>&1") != 0) return r;
  const std::string pin = cpus.empty() ? "" : "taskset -c " + cpus + " ";
  const std::string cmd = pin + "prusa-slicer --loglevel 5 --export-sla --printer-technology SLA --supports-enable "
                          "--pad-enable " + options + " --output '" + output + "' '" + stl + "' 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return r;
  char buf[8192];
  double start = 0.0;
  bool started = false;
  static const std::regex mem(R"(Peak memory usage[^0-9]*([0-9.]+)\s*([KMG]i?B))");
  while (fgets(buf, sizeof buf, p)) {
    const std::string line(buf);
    const auto now = std::chrono::steady_clock::now();
    if (line.find("[info]") == std::string::npos) continue;
    if (!started && line.find(startMarker) != std::string::npos) {
      start = StampSeconds(line, now);
      started = true;
    } else if (started && !r.ran && line.find(endMarker) != std::string::npos) {
      r.ran = true;
      r.seconds = StampSeconds(line, now) - start;
      if (r.seconds < 0) r.seconds += 86400.0;  // across midnight
      std::smatch m;
      if (std::regex_search(line, m, mem)) {
        double v = std::stod(m[1]);
        const std::string unit = m[2];
        if (unit[0] == 'K') v /= 1024.0;
        if (unit[0] == 'G') v *= 1024.0;
        r.peakMiB = v;
      }
    }
  }
  pclose(p);
  return r;
}

}  // namespace bench_peer
