// Helpers of the framework tests: a scratch directory, request files and a
// subprocess runner that captures standard output and the exit status.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "partInfo.pb.h"
#include "preCommon.pb.h"

namespace frame_test {

// A fresh directory under the system temp directory, removed at destruction.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::string Base64Encode(const std::string& bytes);
void WriteFile(const std::string& path, const std::string& content);
std::string ReadFile(const std::string& path);
bool Exists(const std::string& path);
std::vector<std::string> Lines(const std::string& text);
std::vector<std::string> SplitFields(const std::string& line);

// A PreCommon with the part message packed in `params`.
PreCommon MakeRequest(const std::string& step_id, const std::string& process_code,
                      const std::string& path, const std::string& log_dir,
                      const protobuf::pre::common::PartInfo& part);
std::string EncodeRequest(const PreCommon& request);

struct ProcessResult {
  int status = -1;  // exit status (0-255), or -1 when the process did not exit normally
  std::string out;  // everything written to standard output
};

// Runs `program` with `args` (argv[1..]) and the extra environment variables.
ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                         const std::map<std::string, std::string>& env = {});

}  // namespace frame_test

namespace frame_test {

// Runs `body` with descriptor 1 pointed at a temporary file and returns what
// was written there.
std::string CaptureStdout(const std::function<void()>& body);

}  // namespace frame_test
