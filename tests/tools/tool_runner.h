#pragma once
// Helpers for end-to-end tool tests: run a tool binary as a subprocess and
// capture its standard output and exit status, and write "--p" (Base64 of a
// serialised PreCommon) and "--args" (JSON) request files.

#include "tests/common/test_paths.h"
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <google/protobuf/any.pb.h>
#include <google/protobuf/message.h>
#include <nlohmann/json.hpp>

#include "tests/common/temp_dir.h"

#include "preCommon.pb.h"

extern char** environ;

namespace tool_runner {

struct ToolResult {
  int exitStatus = -1;  // the process status, or -1 when it did not exit normally
  std::string out;      // everything written to standard output
  std::string err;      // everything written to standard error
  // Lines the tool's fatal-signal guard recorded ("signal 11"): a crash hidden
  // behind a failure line. Empty for a sound run.
  std::string caughtSignals;
  // The run outlived the caller's time limit and was killed.
  bool timedOut = false;
  // Standard output split into lines (without line breaks).
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
};

// Path of a tool binary in the build's bin folder.
inline std::string ToolPath(const std::string& name) { return std::string(RESIN_BIN_DIR) + "/" + name; }

// Runs `binary` with `args` (argv[1..]) and waits for it; with a positive
// `timeoutSeconds` a run that takes longer is killed (timedOut).
inline ToolResult RunTool(const std::string& binary, const std::vector<std::string>& args,
                          int timeoutSeconds = 0) {
  ToolResult result;
  int outPipe[2], errPipe[2];
  if (pipe(outPipe) != 0 || pipe(errPipe) != 0) return result;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);
  posix_spawn_file_actions_addclose(&actions, outPipe[0]);
  posix_spawn_file_actions_addclose(&actions, errPipe[0]);
  std::vector<std::string> all = {binary};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  // Every run records the signals its guard catches in a file of its own.
  static int run_counter = 0;
  const std::string record = (std::filesystem::temp_directory_path() /
                              ("resin-signals-" + std::to_string(getpid()) + "-" + std::to_string(++run_counter)))
                                 .string();
  std::filesystem::remove(record);
  std::vector<std::string> environment = {"RESIN_SIGNAL_RECORD=" + record};
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::string(*e).rfind("RESIN_SIGNAL_RECORD=", 0) != 0) environment.emplace_back(*e);
  }
  std::vector<char*> envp;
  for (auto& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(outPipe[1]);
  close(errPipe[1]);
  if (spawned != 0) {
    close(outPipe[0]);
    close(errPipe[0]);
    return result;
  }
  // Drain both pipes together so that neither can fill up and block the tool.
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open = 2;
  char buffer[4096];
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  while (open > 0) {
    int wait = -1;
    if (timeoutSeconds > 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        kill(pid, SIGKILL);
        result.timedOut = true;
        timeoutSeconds = 0;  // drain what is left without a limit
        continue;
      }
      wait = static_cast<int>(left.count());
    }
    const int ready = poll(fds, 2, wait);
    if (ready < 0) break;
    if (ready == 0) continue;
    for (int k = 0; k < 2; ++k) {
      if (fds[k].fd < 0 || !(fds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t n = read(fds[k].fd, buffer, sizeof(buffer));
      if (n > 0) {
        sinks[k]->append(buffer, static_cast<size_t>(n));
      } else {
        close(fds[k].fd);
        fds[k].fd = -1;
        --open;
      }
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  {
    std::ifstream in(record, std::ios::binary);
    result.caughtSignals.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::filesystem::remove(record);
  return result;
}

inline std::string Base64Encode(const std::string& bytes) {
  static const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const uint32_t v = (static_cast<uint8_t>(bytes[i]) << 16) | (static_cast<uint8_t>(bytes[i + 1]) << 8) |
                       static_cast<uint8_t>(bytes[i + 2]);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  if (i + 1 == bytes.size()) {
    const uint32_t v = static_cast<uint8_t>(bytes[i]) << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == bytes.size()) {
    const uint32_t v = (static_cast<uint8_t>(bytes[i]) << 16) | (static_cast<uint8_t>(bytes[i + 1]) << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

// The request fields shared by both forms.
struct RequestFields {
  std::string stepId = "7";
  std::string processCode = "P";
  std::string path;        // the tool's working directory
  std::string configPath;
  std::string logPath;     // "--p": the log directory; "--args": the log file
};

// A PreCommon with the tool's parameter message packed in `params`.
inline PreCommon MakePreCommon(const RequestFields& fields, const google::protobuf::Message& params) {
  PreCommon request;
  request.set_stepid(fields.stepId);
  request.set_processcode(fields.processCode);
  request.set_path(fields.path);
  request.set_configpath(fields.configPath);
  request.set_logpath(fields.logPath);
  request.mutable_params()->PackFrom(params);
  return request;
}

// Writes the "--p" request file: Base64 text of the serialised message, no
// line break.
inline void WritePRequest(const std::string& file, const PreCommon& request) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << Base64Encode(request.SerializeAsString());
}

// Writes the "--args" request file.
inline void WriteArgsRequest(const std::string& file, const RequestFields& fields, const nlohmann::json& params) {
  nlohmann::json request = {{"stepId", fields.stepId},         {"processCode", fields.processCode},
                            {"path", fields.path},             {"configPath", fields.configPath},
                            {"logPath", fields.logPath},       {"params", params}};
  std::ofstream out(file, std::ios::trunc);
  out << request.dump();
}

using TempDir = test_common::TempDir;

// A plain GLB of one JSON chunk (padded with spaces) and one BIN chunk.
inline void WritePlainGlb(const std::string& path, std::string document, const std::string& bin) {
  document.resize((document.size() + 3) / 4 * 4, ' ');
  std::ofstream out(path, std::ios::binary);
  auto put = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  put(0x46546C67);  // "glTF"
  put(2);
  put(static_cast<uint32_t>(12 + 8 + document.size() + 8 + bin.size()));
  put(static_cast<uint32_t>(document.size()));
  put(0x4E4F534A);  // "JSON"
  out << document;
  put(static_cast<uint32_t>(bin.size()));
  put(0x004E4942);  // "BIN\0"
  out << bin;
}

// A tetrahedron as a plain GLB whose first point has x = `first_x`.
// The glTF document and binary chunk of a tetrahedron (corner 0 at
// (first_x, 0, 0), the others on the axes 10 from the origin), for tests that
// write it as it is or break it.
struct GlbParts {
  nlohmann::json document;
  std::string bin;
};
inline GlbParts TetrahedronGlbParts(float first_x) {
  const float xyz[12] = {first_x, 0, 0, 10, 0, 0, 0, 10, 0, 0, 0, 10};
  const uint32_t corners[12] = {0, 2, 1, 0, 1, 3, 0, 3, 2, 1, 2, 3};
  GlbParts parts;
  parts.bin.assign(reinterpret_cast<const char*>(xyz), sizeof(xyz));
  parts.bin.append(reinterpret_cast<const char*>(corners), sizeof(corners));
  parts.document = {
      {"asset", {{"version", "2.0"}}},
      {"scene", 0},
      {"scenes", {{{"nodes", {0}}}}},
      {"nodes", {{{"mesh", 0}}}},
      {"meshes", {{{"primitives", {{{"attributes", {{"POSITION", 0}}}, {"indices", 1}, {"mode", 4}}}}}}},
      {"accessors",
       {{{"bufferView", 0}, {"componentType", 5126}, {"count", 4}, {"type", "VEC3"}},
        {{"bufferView", 1}, {"componentType", 5125}, {"count", 12}, {"type", "SCALAR"}}}},
      {"bufferViews",
       {{{"buffer", 0}, {"byteOffset", 0}, {"byteLength", 48}}, {{"buffer", 0}, {"byteOffset", 48}, {"byteLength", 48}}}},
      {"buffers", {{{"byteLength", 96}}}}};
  return parts;
}

inline void WriteTetrahedronGlb(const std::string& path, float first_x) {
  const GlbParts parts = TetrahedronGlbParts(first_x);
  WritePlainGlb(path, parts.document.dump(), parts.bin);
}

// File names in a folder, sorted.
inline std::vector<std::string> ListFiles(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Symbolic links to `victim` under the temporary names a writer that made its
// names from its process id and a counter would use for the outputs `names`
// (file names) in `folder`: ".<stem>.tmp<pid>_<n><ext>" and the codec's
// temporary of that, "..<stem>.tmp<pid>_<a>.tmp<pid>_<b><ext>", for the next
// `pids` process ids and counters below 4. A writer that opens one of them
// writes to `victim`. Returns the number of links made.
inline std::size_t PlantTemporaryLinks(const std::string& folder, const std::vector<std::string>& names,
                                       const std::string& victim, int pids = 2000) {
  long last = 0;
  std::ifstream("/proc/sys/kernel/ns_last_pid") >> last;
  long most = 4194304;
  std::ifstream("/proc/sys/kernel/pid_max") >> most;
  std::size_t made = 0;
  for (const std::string& name : names) {
    const std::string::size_type dot = name.find_last_of('.');
    const std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
    const std::string ext = dot == std::string::npos ? std::string() : name.substr(dot);
    for (long i = 1; i <= pids; ++i) {
      const std::string pid = std::to_string((last + i) % most);
      for (int a = 0; a < 4; ++a) {
        const std::string first = "." + stem + ".tmp" + pid + "_" + std::to_string(a);
        made += ::symlink(victim.c_str(), (folder + "/" + first + ext).c_str()) == 0;
        for (int b = 0; b < 4; ++b) {
          const std::string second = "." + first + ".tmp" + pid + "_" + std::to_string(b) + ext;
          made += ::symlink(victim.c_str(), (folder + "/" + second).c_str()) == 0;
        }
      }
    }
  }
  return made;
}

// The names in `folder` that are no symbolic link, sorted.
inline std::vector<std::string> ListNonLinks(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    if (!entry.is_symlink()) names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Holds the job lock a tool run takes in its output folder (the hidden file
// ".<processCode>-<stepId>.lock"), as a concurrent run of the same job would.
class HeldJobLock {
 public:
  HeldJobLock(const std::string& folder, const std::string& job)
      : fd_(::open((folder + "/." + job + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
    if (fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~HeldJobLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  HeldJobLock(const HeldJobLock&) = delete;
  HeldJobLock& operator=(const HeldJobLock&) = delete;
  bool held() const { return fd_ >= 0; }

 private:
  int fd_;
};

}  // namespace tool_runner
