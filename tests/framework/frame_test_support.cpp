/*
 * Helpers for tests that prepare files and requests, run a program and look at what it prints.
 * MakeRequest packs a part into a request and EncodeRequest turns that into Base64 text, which can
 * travel as a program argument. RunProcess and CaptureStdout both return output as one string,
 * from a child process or from a function in this process, and Lines and SplitFields cut such text
 * up.
 */
#include "frame_test_support.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace frame_test {

ScratchDir::ScratchDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "fwtest-XXXXXX").string();
  // mkdtemp writes the chosen name over the X characters, so it needs the string's own writable
  // buffer, and path_ is taken only afterwards.
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  // The overload with an error code reports failure without throwing, as an exception leaving a
  // destructor would end the test program.
  std::filesystem::remove_all(path_, ec);
}

std::string Base64Encode(const std::string& bytes) {
  static const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  // Full groups of three bytes become four characters, so "Man" gives "TWFu". Writing i + 2 < size
  // avoids the unsigned wrap that size - 2 would have for short input.
  for (; i + 2 < bytes.size(); i += 3) {
    // Without the casts, bytes from 0x80 up could be negative chars and their sign bits would
    // spoil the upper part of v.
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                       (static_cast<unsigned char>(bytes[i + 1]) << 8) | static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  // One byte left over gives two characters and "==", so "M" becomes "TQ=="; two give three and
  // "=", so "Ma" becomes "TWE=". With none left, as for empty input, no padding is added.
  const std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (rest == 2) {
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << content;
}

std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream buffer;
  buffer << file.rdbuf();
  return buffer.str();
}

bool Exists(const std::string& path) { return std::filesystem::exists(path); }

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  // A final newline adds no empty line, but empty lines in between are kept: "a\n\nb\n" gives "a",
  // "" and "b".
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> SplitFields(const std::string& line) {
  std::vector<std::string> fields;
  std::string::size_type start = 0;
  for (;;) {
    // Empty fields are kept so that positions stay fixed: "a||b" gives three fields, and an empty
    // line gives one empty field.
    const auto bar = line.find('|', start);
    fields.push_back(line.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  return fields;
}

PreCommon MakeRequest(const std::string& step_id, const std::string& process_code,
                      const std::string& path, const std::string& log_dir,
                      const protobuf::pre::common::PartInfo& part) {
  PreCommon request;
  request.set_stepid(step_id);
  request.set_processcode(process_code);
  request.set_path(path);
  request.set_configpath("config");
  request.set_logpath(log_dir);
  request.mutable_params()->PackFrom(part);
  return request;
}

std::string EncodeRequest(const PreCommon& request) { return Base64Encode(request.SerializeAsString()); }

ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                         const std::map<std::string, std::string>& env) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) throw std::runtime_error("pipe failed");
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    ::dup2(pipe_fds[1], STDOUT_FILENO);
    const int null_fd = ::open("/dev/null", O_WRONLY);
    ::dup2(null_fd, STDERR_FILENO);
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    // Set after the fork, so the variables reach only the child and the test's own environment
    // stays as it was.
    for (const auto& [key, value] : env) ::setenv(key.c_str(), value.c_str(), 1);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(pipe_fds[1]);
  // The parent has closed its write end by now, otherwise read would never see the end of the
  // output. Reading runs to the end before waitpid, because a child blocked on a full pipe would
  // never exit.
  ProcessResult result;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    result.out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(pipe_fds[0]);
  int wstatus = 0;
  ::waitpid(pid, &wstatus, 0);
  // A child ended by a signal has no exit code and is reported as -1; 127 means that execv failed
  // or that the program itself returned it.
  result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  return result;
}

}  // namespace frame_test

namespace frame_test {

std::string CaptureStdout(const std::function<void()>& body) {
  // Text already buffered must reach the real stdout before the descriptor is switched, or it
  // would end up in the capture.
  std::fflush(stdout);
  FILE* capture = std::tmpfile();
  const int saved = ::dup(STDOUT_FILENO);
  ::dup2(::fileno(capture), STDOUT_FILENO);
  try {
    body();
  } catch (...) {
    // Restores stdout before passing the exception on, so that later output, such as the test's
    // own report, is visible again.
    std::fflush(stdout);
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    std::fclose(capture);
    throw;
  }
  // Pushes the body's buffered text into the temporary file while the descriptor still points
  // there.
  std::fflush(stdout);
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  std::string text;
  // The redirected descriptor shares its file position with `capture`, which therefore stands at
  // the end of the written text.
  std::rewind(capture);
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, capture)) > 0;) text.append(buffer, n);
  std::fclose(capture);
  return text;
}

}  // namespace frame_test
