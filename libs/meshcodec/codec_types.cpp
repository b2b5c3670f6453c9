/*
 * Gates untrusted or extreme mesh input before the codec works on it, and carries the library's
 * diagnostics. Reading a file, budgeting its decoded size and testing its coordinates are
 * independent steps, each answering by return value. The coordinate checks scan whole arrays
 * quickly and search for the culprit only after a failure, which they pass to `ReportMessage`
 * before returning an error status. The message hook is the state shared here: a mutex-guarded
 * handler, bypassed once a capture sink is set.
 */
#include "libs/meshcodec/codec_types.h"

#include "libs/meshcodec/reader_limits.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <string>
#include <utility>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

namespace draco_sl {

// Works in double so that a single-precision overflow is detected instead of happening. For
// example, bounds of -2e38 and 2e38 each fit a float, but their extent of 4e38 exceeds the float
// maximum of about 3.4e38 and is refused.
bool QuantisableExtent(const double low[3], const double high[3], int bits) {
  const double float_max = std::numeric_limits<float>::max();
  const double scale = std::ldexp(1.0, std::max(bits, 0));
  for (int c = 0; c < 3; ++c) {
    if (!std::isfinite(low[c]) || !std::isfinite(high[c])) return false;
    if (std::fabs(low[c]) > float_max || std::fabs(high[c]) > float_max) return false;
    const double extent = high[c] - low[c];
    if (!(extent >= 0.0) || extent > float_max || extent * scale > float_max) return false;
  }
  return true;
}

uint64_t DecodedSizeBudget(uint64_t input_bytes) {
  uint64_t factor = kDefaultDecodeFactor;
  if (const char *text = std::getenv("RESIN_MAX_DECODE_FACTOR"); text != nullptr && *text != '\0') {
    const std::string value(text);
    // Digits only and at most nine of them, so `stoull` can neither throw nor overflow. Text such
    // as "-5" or "1e3" leaves the default in place, as does a parsed 0, which would otherwise be a
    // divisor below.
    if (value.find_first_not_of("0123456789") == std::string::npos && value.size() <= 9) {
      const uint64_t parsed = std::stoull(value);
      if (parsed > 0) factor = parsed;
    }
  }
  // Tests by division before multiplying, so a huge input saturates instead of wrapping. With a
  // factor of 16, 1 MiB gives 16 MiB and is raised to the 64 MiB floor, while 10 MiB gives 160
  // MiB.
  const uint64_t limit = std::numeric_limits<uint64_t>::max() / factor;
  const uint64_t budget = input_bytes > limit ? std::numeric_limits<uint64_t>::max() : input_bytes * factor;
  return std::max(budget, kMinDecodeBudget);
}

bool AllFinite(const float *values, size_t count) {
  auto finite = [values](size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i) {
      if (!std::isfinite(values[i])) return false;
    }
    return true;
  };
  constexpr size_t kSerialBelow = size_t(1) << 16;
  if (count < kSerialBelow) return finite(0, count);
  // The flag only ever goes from true to false, so relaxed accesses are enough; `parallel_for`
  // returns after its tasks have finished. Blocks starting after a failure is seen skip their
  // scan.
  std::atomic<bool> all{true};
  tbb::parallel_for(tbb::blocked_range<size_t>(0, count, kSerialBelow), [&](const tbb::blocked_range<size_t> &r) {
    if (all.load(std::memory_order_relaxed) && !finite(r.begin(), r.end())) all.store(false, std::memory_order_relaxed);
  });
  return all.load();
}

bool AllWithinCoordinateBound(const float *values, size_t count, double scale) {
  // Scaling the bound once replaces a multiplication per value: a scale of 1000 lowers the bound
  // to a thousandth. The sign of the scale has no effect.
  const double bound = kMaxCoordinate / std::fabs(scale);
  // NaN fails the comparison as well.
  auto within = [values, bound](size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i) {
      if (!(std::fabs(static_cast<double>(values[i])) <= bound)) return false;
    }
    return true;
  };
  constexpr size_t kSerialBelow = size_t(1) << 16;
  if (count < kSerialBelow) return within(0, count);
  std::atomic<bool> all{true};
  tbb::parallel_for(tbb::blocked_range<size_t>(0, count, kSerialBelow), [&](const tbb::blocked_range<size_t> &r) {
    if (all.load(std::memory_order_relaxed) && !within(r.begin(), r.end())) all.store(false, std::memory_order_relaxed);
  });
  return all.load();
}

namespace {

// Expects a point that already failed the bound check; it only chooses between the two reasons, so
// a finite value is always described as too far out.
Status UnusablePoint(size_t point, const float value[3]) {
  if (!AllFinite(value, 3)) {
    ReportMessage("MeshReader: point " + std::to_string(point) +
                  " has a coordinate that is not finite; the file is not read");
    return Status(static_cast<Status::Code>(kEmptyModelCode), "Mesh has a non-finite coordinate.");
  }
  char text[160];
  std::snprintf(text, sizeof text, "(%g, %g, %g)", value[0], value[1], value[2]);
  ReportMessage("MeshReader: point " + std::to_string(point) + " at " + text + " lies beyond " +
                std::to_string(static_cast<long long>(kMaxCoordinate)) +
                " (the bound on every reader's placed coordinates); the file is not read");
  return Status(static_cast<Status::Code>(kEmptyModelCode), "Mesh has a coordinate beyond the readers' bound.");
}

}  // namespace

Status CheckFinitePositions(const float *xyz, size_t num_points) {
  if (AllWithinCoordinateBound(xyz, 3 * num_points)) return draco::OkStatus();
  size_t point = 0;
  while (point < num_points && AllWithinCoordinateBound(xyz + 3 * point, 3)) ++point;
  // `point` is below `num_points` here, because the check of the whole array failed and so some
  // triple must fail. A bad float at index 7 gives point 2.
  return UnusablePoint(point, xyz + 3 * point);
}

Status CheckFinitePositions(const Mesh &mesh) {
  const PointAttribute *position = mesh.GetNamedAttribute(GeometryAttribute::POSITION);
  if (position == nullptr) return draco::OkStatus();
  const int components = std::min<int>(position->num_components(), 3);
  // Packed float triples, what every reader stores, are checked where they
  // lie; the entries are looked at one by one only to name a bad one.
  if (position->data_type() == draco::DT_FLOAT32 && position->num_components() == 3 &&
      position->byte_stride() == 12 && position->size() > 0 &&
      AllWithinCoordinateBound(reinterpret_cast<const float *>(position->GetAddress(AttributeValueIndex(0))),
                               3 * position->size())) {
    return draco::OkStatus();
  }
  // Walks the attribute's stored values, not the mesh's points, so the number reported is a value
  // index. Components past the third are ignored, and missing ones stay 0.
  for (uint32_t v = 0; v < position->size(); ++v) {
    float value[3] = {0, 0, 0};
    if (!position->ConvertValue<float>(AttributeValueIndex(v), static_cast<int8_t>(components), value)) {
      // NaN sends an entry that cannot be converted down the non-finite branch of `UnusablePoint`.
      const float unknown[3] = {NAN, NAN, NAN};
      return UnusablePoint(v, unknown);
    }
    if (!AllWithinCoordinateBound(value, 3)) return UnusablePoint(v, value);
  }
  return draco::OkStatus();
}

bool IsRegularFile(const std::string &path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool ReadFileToBuffer(const std::string &file_name, std::vector<char> *buffer) {
  if (buffer == nullptr || !IsRegularFile(file_name)) return false;
  // O_NONBLOCK and the check on the descriptor refuse a FIFO that replaced the
  // file after the check above, instead of blocking on it.
  const int fd = ::open(file_name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info {};
  bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  std::vector<char> data;
  if (ok) {
    // The size is only a hint for the allocation; the loop reads until end of file, so a file that
    // changes length meanwhile is still read to its end.
    data.reserve(static_cast<size_t>(info.st_size));
    char chunk[65536];
    for (;;) {
      const ssize_t n = ::read(fd, chunk, sizeof chunk);
      if (n == 0) break;
      if (n < 0) {
        if (errno == EINTR) continue;
        ok = false;
        break;
      }
      data.insert(data.end(), chunk, chunk + n);
    }
  }
  ::close(fd);
  // Swapped in only on success, so a failed read leaves the caller's buffer as it was.
  if (ok) buffer->swap(data);
  return ok;
}

namespace {

// Function-local statics are built on first use, so the hook also works when called during another
// file's static initialisation.
std::mutex &HandlerMutex() {
  static std::mutex mutex;
  return mutex;
}

MessageHandler &Handler() {
  static MessageHandler handler;
  return handler;
}

// Not owned, and read without a lock; the sink must outlive every later message.
std::vector<std::string> *captured = nullptr;

}  // namespace

void codec_detail::CaptureMessages(std::vector<std::string> *sink) { captured = sink; }

MessageHandler SetMessageHandler(MessageHandler handler) {
  std::lock_guard<std::mutex> lock(HandlerMutex());
  // After the swap the parameter holds the previous handler, which is what gets returned.
  std::swap(Handler(), handler);
  return handler;
}

void ReportMessage(const std::string &message) {
  // Tested before the mutex is touched: a lock held by another thread at the time of a fork would
  // stay locked in the child for ever.
  if (captured != nullptr) {
    captured->push_back(message);
    return;
  }
  // Copied under the lock so that a handler swapped concurrently stays alive
  // while it runs; the call itself is outside the lock.
  MessageHandler handler;
  {
    std::lock_guard<std::mutex> lock(HandlerMutex());
    handler = Handler();
  }
  // Calling an empty `std::function` would throw. With the lock released, a handler may itself
  // call `SetMessageHandler`, but a replaced handler can still be running after that call returns.
  if (handler) handler(message);
}

}  // namespace draco_sl
