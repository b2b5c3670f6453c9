#include "framework/fatal_signal_guard.h"

#include <csignal>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/output_mute.h"
#include "framework/result_writer.h"
#include "framework/status.h"
#include "framework/vtx_error.h"

namespace fatal_signal_guard {
namespace {

constexpr size_t kLineCapacity = 8192;

// Two line buffers: SetLine fills the one not in use and then publishes it, so
// the handler always sees a complete line.
struct PreparedLine {
  char text[kLineCapacity];
  size_t size = 0;
};
PreparedLine lines[2];
std::atomic<int> current{-1};
std::atomic<int> exit_status{0};
std::atomic<bool> result_printed{false};
std::mutex set_mutex;

// File named by RESIN_SIGNAL_RECORD at installation: every caught signal
// appends a line "signal <number>" to it, so that test runs can tell a masked
// crash from an ordinary failure line.
char record_path[4096] = {0};

void RecordSignal(int signal) {
  if (record_path[0] == '\0') return;
  const int fd = open(record_path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  char text[32] = "signal ";
  size_t size = 7;
  char digits[12];
  size_t count = 0;
  unsigned value = signal < 0 ? 0u : static_cast<unsigned>(signal);
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0 && count < sizeof(digits));
  while (count > 0) text[size++] = digits[--count];
  text[size++] = '\n';
  const ssize_t written = write(fd, text, size);
  (void)written;
  close(fd);
}

extern "C" void OnFatalSignal(int signal) {
  RecordSignal(signal);
  if (!result_printed.exchange(true)) {
    const int index = current.load();
    if (index >= 0) {
      const int fd = output_mute::RealStdoutFd();
      const char* data = lines[index].text;
      size_t left = lines[index].size;
      while (left > 0) {
        const ssize_t n = write(fd, data, left);
        if (n <= 0) break;
        data += n;
        left -= size_t(n);
      }
    }
  }
  _exit(exit_status.load());
}

}  // namespace

std::string FailureLineText(const std::string& step_id, bool with_log_path,
                            const std::string& log_file_name) {
  // Looked up without vtx::EncapsulateError, which logs its steps: the line is
  // prepared ahead and may never be printed.
  const auto mapped = FrontEndCodeMap().find(vtx::kGotException);
  nlohmann::json out;
  out["code"] = mapped != FrontEndCodeMap().end() ? mapped->second : kUnmappedFrontEndCode;
  out["message"] = vtx::DescriptionOf(vtx::kGotException);
  if (!step_id.empty()) out["stepId"] = step_id;
  if (with_log_path) out["data"] = nlohmann::json{{"logPath", log_file_name}};
  return ResultLineText(out);
}

void SetLine(const std::string& line) {
  std::lock_guard<std::mutex> lock(set_mutex);
  const int next = current.load() == 0 ? 1 : 0;
  // A line too long for the buffer (a very long step id) falls back to the
  // bare -201 line, which always fits.
  const std::string text = line.size() + 1 <= kLineCapacity ? line : FailureLineText("", false, "");
  std::memcpy(lines[next].text, text.data(), text.size());
  lines[next].text[text.size()] = '\n';
  lines[next].size = text.size() + 1;
  current.store(next);
}

namespace {

// The calling thread's alternate signal stack, unregistered and freed when the
// thread ends.
class AltStack {
 public:
  AltStack() : memory_(new char[kSize]) {
    stack_t stack{};
    stack.ss_sp = memory_.get();
    stack.ss_size = kSize;
    sigaltstack(&stack, nullptr);
  }
  ~AltStack() {
    stack_t stack{};
    stack.ss_flags = SS_DISABLE;
    sigaltstack(&stack, nullptr);
  }
  AltStack(const AltStack&) = delete;
  AltStack& operator=(const AltStack&) = delete;

 private:
  static constexpr size_t kSize = 64 * 1024;
  std::unique_ptr<char[]> memory_;
};

}  // namespace

void PrepareThread() {
  thread_local std::unique_ptr<AltStack> stack;
  if (!stack) stack = std::make_unique<AltStack>();
}

void Install(int status) {
  exit_status.store(status);
  static std::once_flag once;
  std::call_once(once, [] {
    if (current.load() < 0) SetLine(FailureLineText("", false, ""));
    if (const char* path = std::getenv("RESIN_SIGNAL_RECORD"); path != nullptr && std::strlen(path) < sizeof(record_path)) {
      std::strcpy(record_path, path);
    }
    PrepareThread();
    struct sigaction action {};
    action.sa_handler = OnFatalSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_ONSTACK | SA_RESETHAND;
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) sigaction(sig, &action, nullptr);
    // A write past the process's file-size limit then fails with EFBIG like a
    // full disk, and takes the same failure paths, instead of ending the run
    // without a line.
    std::signal(SIGXFSZ, SIG_IGN);
  });
}

void MarkResultPrinted() { result_printed.store(true); }

bool ResultPrinted() { return result_printed.load(); }

void HandleSignal(int signal) { OnFatalSignal(signal); }

bool LinePrepared() { return current.load() >= 0; }

}  // namespace fatal_signal_guard
