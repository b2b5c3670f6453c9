/*
 * Puts figures on memory: what the process may use, what a file takes once decoded, and how many
 * threads fit under the address-space limit. BudgetBytes and EstimatedBytes keep no state and read
 * the environment, the system or the file afresh at each call. LimitThreadsToAddressSpace takes
 * such an estimate as input and leaves a thread cap behind for the whole process. Figures that
 * depend on input stop at the 64-bit maximum instead of wrapping, so a huge request compares as
 * too large, not as small.
 */
#include "framework/memory_budget.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include <nlohmann/json.hpp>
#include <tbb/global_control.h>
#include <tbb/info.h>

namespace memory_budget {

namespace {

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

// 0 means no usable setting, and BudgetBytes then goes by the machine. The digits-only test comes
// first because strtoull would accept leading blanks and a sign and turn "-1" into a huge number.
// "2048" gives 2048 * 2^20 = 2147483648 bytes.
std::uint64_t SettingBytes() {
  const char* text = std::getenv("RESIN_MAX_MEMORY_MB");
  if (text == nullptr || *text == '\0' || std::string(text).find_first_not_of("0123456789") != std::string::npos) {
    return 0;
  }
  errno = 0;
  const unsigned long long value = std::strtoull(text, nullptr, 10);
  if (errno != 0 || value == 0) return 0;
  return value > std::numeric_limits<std::uint64_t>::max() / kMiB ? std::numeric_limits<std::uint64_t>::max()
                                                                    : value * kMiB;
}

std::string LowerExtension(const std::string& path) {
  const std::string::size_type dot = path.find_last_of('.');
  const std::string::size_type slash = path.find_last_of('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  std::string extension = path.substr(dot + 1);
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return extension;
}


// Counts of the accessors of a glTF document, read event by event: the
// document's extras (a face order can hold one number per face) never become
// a tree.
class AccessorCounts {
 public:
  std::uint64_t points = 0;   // VEC3 entries
  std::uint64_t indices = 0;  // SCALAR entries

  bool null() { return true; }
  bool boolean(bool) { return true; }
  bool number_integer(std::int64_t v) { return Number(v < 0 ? 0 : static_cast<std::uint64_t>(v)); }
  bool number_unsigned(std::uint64_t v) { return Number(v); }
  bool number_float(double, const std::string&) { return true; }
  bool string(std::string& v) {
    if (InAccessor() && key_ == "type") type_ = v;
    return true;
  }
  bool binary(nlohmann::json::binary_t&) { return true; }
  bool start_object(std::size_t) { return Open(true); }
  bool start_array(std::size_t) { return Open(false); }
  // The sums are taken at the end of the accessor because "type" and "count" may come in either
  // order, and before Close lowers the depth that InAccessor tests.
  bool end_object() {
    if (InAccessor()) {
      if (type_ == "VEC3") points = Sum(points, count_);
      if (type_ == "SCALAR") indices = Sum(indices, count_);
    }
    return Close();
  }
  bool end_array() { return Close(); }
  // Only a key of the root object (depth 1) switches in_accessors_, so an "accessors" key deeper
  // down, in extras for example, changes nothing.
  bool key(std::string& k) {
    key_ = k;
    if (depth_ == 1) in_accessors_ = k == "accessors";
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

 private:
  // An accessor is an object directly inside the top-level "accessors" array.
  bool InAccessor() const { return depth_ == 3 && in_accessors_ && in_array_of_accessors_; }
  bool Number(std::uint64_t v) {
    if (InAccessor() && key_ == "count") count_ = v;
    return true;
  }
  // Depth 1 is the root object, 2 the accessors array and 3 one accessor. A "count" inside a
  // nested object such as "sparse" lies at depth 4 and is ignored. The reset of count_ and type_
  // keeps an accessor without a count from adding its predecessor's.
  bool Open(bool object) {
    ++depth_;
    if (depth_ == 2) in_array_of_accessors_ = in_accessors_ && !object;
    if (depth_ == 3 && object) {
      count_ = 0;
      type_.clear();
    }
    key_.clear();
    return true;
  }
  bool Close() {
    --depth_;
    return true;
  }
  static std::uint64_t Sum(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
  }

  int depth_ = 0;
  bool in_accessors_ = false;
  bool in_array_of_accessors_ = false;
  std::string key_, type_;
  std::uint64_t count_ = 0;
};

// The estimate of a binary glTF file from its accessor counts, or 0 when its
// header or JSON chunk cannot be read.
std::uint64_t GlbEstimate(const std::string& path, std::uint64_t file_bytes) {
  // Without O_NONBLOCK, opening a FIFO would wait for a writer; the fstat below then turns away
  // anything but a regular file.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return 0;
  struct stat info {};
  std::uint32_t header[5] = {};
  std::string json;
  // The 20 bytes are the 12-byte file header and the 8-byte header of the first chunk, so
  // header[3] is the length of the JSON. It must fit in the rest of the file before it sizes a
  // buffer; the min keeps the subtraction from wrapping for a file under 20 bytes.
  bool read = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && ::pread(fd, header, sizeof(header), 0) == 20 &&
              std::memcmp(&header[0], "glTF", 4) == 0 && std::memcmp(&header[4], "JSON", 4) == 0 &&
              header[3] <= file_bytes - std::min<std::uint64_t>(file_bytes, 20);
  if (read) {
    json.resize(header[3]);
    read = ::pread(fd, json.data(), json.size(), 20) == static_cast<ssize_t>(json.size());
  }
  ::close(fd);
  if (!read) return 0;
  AccessorCounts counts;
  if (!nlohmann::json::sax_parse(json, &counts)) return 0;
  // Three indices make a triangle: 8 VEC3 entries and 36 SCALAR entries give 12 faces and 8 * 48 +
  // 12 * 64 = 1152 bytes.
  const std::uint64_t faces = counts.indices / 3;
  // Each product is held to half the 64-bit range, so their sum below cannot wrap.
  if (counts.points > std::numeric_limits<std::uint64_t>::max() / 2 / kBytesPerPoint ||
      faces > std::numeric_limits<std::uint64_t>::max() / 2 / kBytesPerFace) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  // At least the file itself, which is read whole.
  return std::max(file_bytes, counts.points * kBytesPerPoint + faces * kBytesPerFace);
}

// The process's mapped address space (what RLIMIT_AS counts), or 0 when it
// cannot be read.
std::uint64_t AddressSpaceInUse() {
  const int fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char text[128] = {};
  const ssize_t got = ::read(fd, text, sizeof(text) - 1);
  ::close(fd);
  if (got <= 0) return 0;
  const unsigned long long pages = std::strtoull(text, nullptr, 10);
  const long page_size = ::sysconf(_SC_PAGESIZE);
  return page_size > 0 ? static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size) : 0;
}

// The stack size of a thread started without attributes (std::thread).
std::uint64_t DefaultThreadStackBytes() {
  pthread_attr_t attributes;
  std::size_t bytes = 8 * kMiB;
  if (::pthread_getattr_default_np(&attributes) == 0) {
    if (::pthread_attr_getstacksize(&attributes, &bytes) != 0) bytes = 8 * kMiB;
    ::pthread_attr_destroy(&attributes);
  }
  return bytes;
}

std::uint64_t SaturatingSum(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

}  // namespace

// Under a limit of 2048 MiB with 300 in use and an estimate of 1300, the base and two helpers with
// 8 MiB stacks take another 64 + 144, which leaves 240. With 8 MiB pool stacks a worker costs 72
// and a page, so 3 fit and the plan has 4 threads. Calls must not overlap, as the static cap is
// replaced without a lock.
ThreadPlan LimitThreadsToAddressSpace(std::uint64_t estimated_bytes) {
  ThreadPlan plan;
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return plan;
  plan.limited = true;
  plan.limitBytes = static_cast<std::uint64_t>(limit.rlim_cur);
  plan.defaultThreads = std::max(1, tbb::info::default_concurrency());
  plan.inUseBytes = AddressSpaceInUse();
  const std::uint64_t stack = tbb::global_control::active_value(tbb::global_control::thread_stack_size);
  // One page more for the guard page below each stack.
  const std::uint64_t page = static_cast<std::uint64_t>(std::max(4096L, ::sysconf(_SC_PAGESIZE)));
  plan.perWorkerBytes = stack + page + kThreadHeapBytes;
  plan.reservedBytes = SaturatingSum(SaturatingSum(estimated_bytes, kBaseBytes),
                                     kHelperThreads * (DefaultThreadStackBytes() + page + kThreadHeapBytes));
  const std::uint64_t taken = SaturatingSum(plan.inUseBytes, plan.reservedBytes);
  // The values are unsigned, so an overdrawn limit must become 0 here; a wrapped difference would
  // allow the full default count.
  const std::uint64_t left = plan.limitBytes > taken ? plan.limitBytes - taken : 0;
  // The calling thread works in the loops too and has its stack already, hence the default less
  // one here and the 1 added below.
  const std::uint64_t workers =
      std::min<std::uint64_t>(left / plan.perWorkerBytes, static_cast<std::uint64_t>(plan.defaultThreads - 1));
  plan.threads = 1 + static_cast<int>(workers);
  // Held until the process ends (never destroyed: the pool may outlive static
  // destructors; kept reachable for leak checkers). The pool takes the
  // smallest count of all controls alive, so no loop's own control can raise
  // it. A later plan replaces an earlier one.
  static tbb::global_control* cap = nullptr;
  // The old control goes first: left alive, a cap of 2 would hold a new plan for 6 down to 2.
  delete cap;
  cap = new tbb::global_control(tbb::global_control::max_allowed_parallelism, static_cast<std::size_t>(plan.threads));
  return plan;
}

// The setting is returned as it stands, held neither to physical memory nor to RLIMIT_AS. Without
// it, 16 GiB of memory under an 8 GiB limit gives min(8, 6) = 6 GiB.
std::uint64_t BudgetBytes() {
  if (const std::uint64_t setting = SettingBytes(); setting > 0) return setting;
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page_size = ::sysconf(_SC_PAGESIZE);
  std::uint64_t budget = pages > 0 && page_size > 0
                             ? static_cast<std::uint64_t>(pages) / 2 * static_cast<std::uint64_t>(page_size)
                             : std::uint64_t{4096} * kMiB;
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    budget = std::min<std::uint64_t>(budget, static_cast<std::uint64_t>(limit.rlim_cur) / 4 * 3);
  }
  return budget;
}

// A 0 from GlbEstimate falls through to the factor, so a 10 MiB glb with unreadable counts is put
// at 400 MiB. Other extensions are judged by name and size without opening the file.
std::uint64_t EstimatedBytes(const std::string& path, std::uint64_t file_bytes) {
  const std::string extension = LowerExtension(path);
  if (extension == "slm" || extension == "glb") {
    if (const std::uint64_t estimate = GlbEstimate(path, file_bytes); estimate > 0) return estimate;
  }
  std::uint64_t factor = 2;
  if (extension == "slm" || extension == "glb" || extension == "gltf" || extension == "drc") {
    factor = 40;
  } else if (extension == "stl") {
    factor = 6;
  } else if (extension == "obj" || extension == "ply" || extension == "off") {
    factor = 8;
  } else if (extension == "step" || extension == "stp" || extension == "iges" || extension == "igs" ||
             extension == "fbx") {
    factor = 16;
  }
  return file_bytes > std::numeric_limits<std::uint64_t>::max() / factor ? std::numeric_limits<std::uint64_t>::max()
                                                                          : file_bytes * factor;
}

}  // namespace memory_budget
