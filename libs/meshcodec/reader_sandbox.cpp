#include "libs/meshcodec/reader_sandbox.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define RESIN_SANDBOX_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define RESIN_SANDBOX_ASAN 1
#endif
#endif

namespace draco_sl {

namespace {

std::mutex &LimitsMutex() {
  static std::mutex mutex;
  return mutex;
}

ReaderSandboxLimits &Limits() {
  static ReaderSandboxLimits limits;
  return limits;
}

uint64_t DefaultMemoryBytes() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page_size = sysconf(_SC_PAGESIZE);
  const uint64_t physical = pages > 0 && page_size > 0 ? uint64_t(pages) * uint64_t(page_size) : 0;
  return std::max<uint64_t>(physical / 4 * 3, uint64_t(4) << 30);
}

double Now() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// Reply of the child: uint32 message count and the messages (uint32 length,
// bytes), int32 status code, uint32 message length, message bytes,
// then on success uint32 point count, uint32 face count, 3 floats per point and
// 3 uint32 per face. Host byte order (parent and child are the same program).
void Append(std::vector<char> *out, const void *data, size_t size) {
  const char *bytes = static_cast<const char *>(data);
  out->insert(out->end(), bytes, bytes + size);
}

std::vector<char> EncodeReply(const StatusOr<std::unique_ptr<Mesh>> &result,
                              const std::vector<std::string> &messages) {
  std::vector<char> out;
  const uint32_t num_messages = static_cast<uint32_t>(messages.size());
  Append(&out, &num_messages, sizeof(num_messages));
  for (const std::string &text : messages) {
    const uint32_t size = static_cast<uint32_t>(text.size());
    Append(&out, &size, sizeof(size));
    Append(&out, text.data(), text.size());
  }
  const Status &status = result.status();
  int32_t code = status.code();
  std::string message = status.error_msg_string();
  const Mesh *mesh = result.ok() ? result.value().get() : nullptr;
  const PointAttribute *position =
      mesh != nullptr ? mesh->GetNamedAttribute(GeometryAttribute::POSITION) : nullptr;
  if (result.ok() && (mesh == nullptr || position == nullptr)) {
    code = Status::DRACO_ERROR;
    message = "Reader returned no positions.";
  }
  Append(&out, &code, sizeof(code));
  const uint32_t length = static_cast<uint32_t>(message.size());
  Append(&out, &length, sizeof(length));
  Append(&out, message.data(), message.size());
  if (code != Status::OK) return out;
  const uint32_t num_points = mesh->num_points();
  const uint32_t num_faces = mesh->num_faces();
  Append(&out, &num_points, sizeof(num_points));
  Append(&out, &num_faces, sizeof(num_faces));
  for (uint32_t p = 0; p < num_points; ++p) {
    float xyz[3] = {0.f, 0.f, 0.f};
    position->GetMappedValue(PointIndex(p), xyz);
    Append(&out, xyz, sizeof(xyz));
  }
  for (uint32_t f = 0; f < num_faces; ++f) {
    const Mesh::Face &face = mesh->face(FaceIndex(f));
    const uint32_t corners[3] = {face[0].value(), face[1].value(), face[2].value()};
    Append(&out, corners, sizeof(corners));
  }
  return out;
}

class ReplyReader {
 public:
  explicit ReplyReader(const std::vector<char> &data) : data_(data) {}
  bool Read(void *out, size_t size) {
    if (data_.size() - pos_ < size) return false;
    // An empty mesh has empty arrays, whose data() may be null: copying nothing
    // from or to null is still undefined for memcpy.
    if (size == 0) return true;
    std::memcpy(out, data_.data() + pos_, size);
    pos_ += size;
    return true;
  }
  size_t remaining() const { return data_.size() - pos_; }

 private:
  const std::vector<char> &data_;
  size_t pos_ = 0;
};

// False when the reply is cut or inconsistent.
bool DecodeReply(const std::vector<char> &data, Status *status, std::unique_ptr<Mesh> *result) {
  ReplyReader reader(data);
  uint32_t num_messages = 0;
  if (!reader.Read(&num_messages, sizeof(num_messages))) return false;
  for (uint32_t m = 0; m < num_messages; ++m) {
    uint32_t size = 0;
    if (!reader.Read(&size, sizeof(size)) || size > reader.remaining()) return false;
    std::string text(size, '\0');
    reader.Read(text.data(), size);
    ReportMessage(text);
  }
  int32_t code = 0;
  uint32_t length = 0;
  if (!reader.Read(&code, sizeof(code)) || !reader.Read(&length, sizeof(length)) ||
      length > reader.remaining()) {
    return false;
  }
  std::string message(length, '\0');
  reader.Read(message.data(), length);
  if (code != Status::OK) {
    *status = Status(static_cast<Status::Code>(code), message);
    return true;
  }
  uint32_t num_points = 0, num_faces = 0;
  if (!reader.Read(&num_points, sizeof(num_points)) || !reader.Read(&num_faces, sizeof(num_faces)) ||
      reader.remaining() != uint64_t(num_points) * 12 + uint64_t(num_faces) * 12) {
    return false;
  }
  auto mesh = std::make_unique<Mesh>();
  mesh->set_num_points(num_points);
  GeometryAttribute attribute;
  attribute.Init(GeometryAttribute::POSITION, nullptr, 3, DT_FLOAT32, false, 12, 0);
  PointAttribute *position = mesh->attribute(mesh->AddAttribute(attribute, true, num_points));
  std::vector<float> positions(size_t(num_points) * 3);
  reader.Read(positions.data(), positions.size() * sizeof(float));
  if (num_points > 0) position->buffer()->Write(0, positions.data(), positions.size() * sizeof(float));
  mesh->SetNumFaces(num_faces);
  for (uint32_t f = 0; f < num_faces; ++f) {
    uint32_t corners[3];
    reader.Read(corners, sizeof(corners));
    for (uint32_t corner : corners) {
      if (corner >= num_points) return false;
    }
    mesh->SetFace(FaceIndex(f), {PointIndex(corners[0]), PointIndex(corners[1]), PointIndex(corners[2])});
  }
  *result = std::move(mesh);
  *status = draco::OkStatus();
  return true;
}

bool WriteAll(int fd, const char *data, size_t size) {
  while (size > 0) {
    const ssize_t written = write(fd, data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    data += written;
    size -= size_t(written);
  }
  return true;
}

[[noreturn]] void RunChild(int fd, const ReaderSandboxLimits &limits,
                           const std::function<StatusOr<std::unique_ptr<Mesh>>()> &reader_fn) {
  // The parent's fatal-signal guard prints the tool's result line; a dying
  // child must not, and nothing it prints may reach the parent's output.
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGPIPE}) signal(sig, SIG_DFL);
  const int null_fd = open("/dev/null", O_WRONLY);
  if (null_fd >= 0) {
    dup2(null_fd, STDOUT_FILENO);
    close(null_fd);
  }
  rlimit cpu{limits.seconds, limits.seconds + 1};
  setrlimit(RLIMIT_CPU, &cpu);
#ifndef RESIN_SANDBOX_ASAN
  const uint64_t bytes = limits.memory_bytes > 0 ? limits.memory_bytes : DefaultMemoryBytes();
  rlimit memory{bytes, bytes};
  setrlimit(RLIMIT_AS, &memory);
#endif
  // Other threads of the parent may have held the message hook's lock (or the
  // tool log's) at the fork; the child keeps its messages and sends them back.
  std::vector<std::string> messages;
  codec_detail::CaptureMessages(&messages);
  std::vector<char> reply;
  try {
    reply = EncodeReply(reader_fn(), messages);
  } catch (...) {
    _exit(3);
  }
  _exit(WriteAll(fd, reply.data(), reply.size()) ? 0 : 2);
}

std::string DescribeEnd(int wait_status) {
  if (WIFSIGNALED(wait_status)) {
    return "ended by signal " + std::to_string(WTERMSIG(wait_status));
  }
  if (WIFEXITED(wait_status)) return "exited with status " + std::to_string(WEXITSTATUS(wait_status));
  return "ended abnormally";
}

}  // namespace

ReaderSandboxLimits SetReaderSandboxLimits(const ReaderSandboxLimits &limits) {
  std::lock_guard<std::mutex> lock(LimitsMutex());
  const ReaderSandboxLimits previous = Limits();
  Limits() = limits;
  return previous;
}

StatusOr<std::unique_ptr<Mesh>> ReadInSandbox(
    const std::function<StatusOr<std::unique_ptr<Mesh>>()> &reader_fn,
    const std::string &failure_message) {
  ReaderSandboxLimits limits;
  {
    std::lock_guard<std::mutex> lock(LimitsMutex());
    limits = Limits();
  }
  // One sandboxed read at a time in the process: a fork while another thread
  // of ours is inside the allocator can leave the child with a lock that
  // nobody will release (seen with AddressSanitizer's allocator).
  static std::mutex fork_mutex;
  std::lock_guard<std::mutex> fork_lock(fork_mutex);
  const auto failure = [&](const std::string &reason) {
    ReportMessage("Mesh reader child process " + reason + "; the file is not read.");
    return Status(Status::IO_ERROR, failure_message);
  };
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return failure("could not be started (no pipe)");
  const pid_t child = fork();
  if (child < 0) {
    close(fds[0]);
    close(fds[1]);
    return failure("could not be started (fork failed)");
  }
  if (child == 0) {
    close(fds[0]);
    RunChild(fds[1], limits, reader_fn);
  }
  close(fds[1]);

  // The reply is drained while the child runs, so that a large mesh never
  // blocks the child on a full pipe.
  std::vector<char> reply;
  const double deadline = Now() + double(limits.seconds);
  bool timed_out = false;
  char chunk[1 << 16];
  while (true) {
    const double left = deadline - Now();
    if (left <= 0) {
      timed_out = true;
      break;
    }
    pollfd poll_fd{fds[0], POLLIN, 0};
    const int ready = poll(&poll_fd, 1, int(std::min(left * 1000.0 + 1.0, 60000.0)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) continue;
    const ssize_t got = read(fds[0], chunk, sizeof(chunk));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;  // end of file: the child closed its end (it ended)
    reply.insert(reply.end(), chunk, chunk + got);
  }
  close(fds[0]);
  if (timed_out) kill(child, SIGKILL);
  int wait_status = 0;
  while (waitpid(child, &wait_status, 0) < 0 && errno == EINTR) {
  }
  if (timed_out) return failure("ran out of time (" + std::to_string(limits.seconds) + " s)");
  if (!WIFEXITED(wait_status) || WEXITSTATUS(wait_status) != 0) return failure(DescribeEnd(wait_status));
  Status status;
  std::unique_ptr<Mesh> mesh;
  if (!DecodeReply(reply, &status, &mesh)) return failure("sent a broken reply");
  if (!status.ok()) return status;
  return mesh;
}

}  // namespace draco_sl
