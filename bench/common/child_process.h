// One child process as a user runs it, timed from spawn to exit, with its
// peak resident memory. The peak comes from GNU time, which starts the program
// from its own small process: a child forked straight from a benchmark
// inherits the benchmark's resident pages until exec and ru_maxrss keeps them,
// so a small program would report the benchmark's size.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace bench {

struct ChildProcess {
  bool started = false;
  int exitStatus = -1;  // the exit status; -1 when the child did not exit normally
  double seconds = 0;
  double peakMiB = 0;
  std::string firstLine, lastLine;  // of its standard output (the last non-empty one)
  bool Succeeded() const { return started && exitStatus == 0; }
};

// Runs `argv` (argv[0] a path) under /usr/bin/time, pinned by /usr/bin/taskset
// to `cpus` (a CPU list such as "0-15"; empty: this process's CPUs), with
// standard output into `outFile` and standard error discarded when asked.
inline ChildProcess RunTimedChild(const std::vector<std::string>& argv, const std::string& outFile,
                                  const std::string& cpus, bool discardStderr = false) {
  ChildProcess run;
  const std::string peakFile = outFile + ".peak";
  std::vector<std::string> all = {"/usr/bin/time", "-f", "%M", "-o", peakFile};
  if (!cpus.empty()) all.insert(all.end(), {"/usr/bin/taskset", "-c", cpus});
  all.insert(all.end(), argv.begin(), argv.end());
  std::vector<char*> args;
  for (std::string& a : all) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (discardStderr) posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::remove(peakFile.c_str());
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, all[0].c_str(), &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return run;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return run;
  run.started = true;
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  // The last line holds the peak in KiB (a line before it reports a failed child).
  std::ifstream peak(peakFile);
  for (std::string line; std::getline(peak, line);) {
    try {
      run.peakMiB = std::stod(line) / 1024.0;
    } catch (const std::exception&) {
    }
  }
  std::remove(peakFile.c_str());
  std::ifstream out(outFile);
  for (std::string line; std::getline(out, line);) {
    if (run.firstLine.empty() && !line.empty()) run.firstLine = line;
    if (!line.empty()) run.lastLine = line;
  }
  return run;
}

// The first CPU this process may run on, as a CPU list.
inline std::string FirstCpu() {
  cpu_set_t set;
  CPU_ZERO(&set);
  sched_getaffinity(0, sizeof(set), &set);
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &set)) return std::to_string(c);
  return "0";
}

}  // namespace bench
