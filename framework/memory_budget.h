// The memory a run may use and an estimate of what a request's files need, so
// that a request too large for the machine is refused at intake instead of
// running out of memory half-way.
#pragma once

#include <cstdint>
#include <string>

namespace memory_budget {

// The setting RESIN_MAX_MEMORY_MB (a positive decimal number of MiB) when it is
// set; otherwise half of the physical memory, and never more than three
// quarters of the process's address-space limit when one is set.
std::uint64_t BudgetBytes();

// Memory a tool needs to hold what a file of `file_bytes` bytes at `path`
// decodes to. A binary glTF file (slm, glb) states its counts in its JSON
// chunk: kBytesPerPoint for every VEC3 entry and kBytesPerFace for every three
// SCALAR entries of its accessors (only the file's header and JSON chunk are
// read). Other files, and one whose counts cannot be read, by their extension:
// compressed meshes (slm, glb, gltf, drc) about forty-fold, STL six-fold,
// other text meshes eight-fold, CAD and FBX files sixteen-fold, anything else
// two-fold. An estimate, not a bound.
std::uint64_t EstimatedBytes(const std::string& path, std::uint64_t file_bytes);

// A point and a face of a decoded mesh with the derived data the tools keep
// (coordinates in double, face normals, adjacency, the decoder's own copy).
inline constexpr std::uint64_t kBytesPerPoint = 48;
inline constexpr std::uint64_t kBytesPerFace = 64;

// Working memory of a run besides its files (libraries, threads, buffers).
inline constexpr std::uint64_t kBaseBytes = std::uint64_t{64} << 20;

// Address space a thread takes besides its stack once it allocates: glibc
// reserves a heap (its arena) of 64 MiB for it on a 64-bit system.
inline constexpr std::uint64_t kThreadHeapBytes = std::uint64_t{64} << 20;
// Threads the tools start besides the parallel loops' workers (a tool's
// concurrent read and write tasks), counted with the default thread stack.
inline constexpr int kHelperThreads = 2;

// The threads a run may use under the process's address-space limit.
struct ThreadPlan {
  bool limited = false;              // RLIMIT_AS is finite
  int threads = 0;                   // including the calling thread; 0 when not limited
  int defaultThreads = 0;            // what the parallel loops would use unlimited
  std::uint64_t limitBytes = 0;      // the soft limit
  std::uint64_t inUseBytes = 0;      // address space mapped when the plan was made
  std::uint64_t reservedBytes = 0;   // the estimate, kBaseBytes and the helper threads
  std::uint64_t perWorkerBytes = 0;  // a worker's stack and heap
};

// Under a finite address-space limit a thread that cannot be created ends the
// process inside the thread pool, so the worker count of every parallel loop
// of the process is capped here, for the rest of the process: the workers'
// stacks (the pool's stack size) and heaps must fit in what the limit
// leaves beside the address space in use, `estimated_bytes` (the request's
// files), kBaseBytes and kHelperThreads helper threads. The count is at least 1
// (no worker thread at all) and at most the pool's default. Without a limit
// nothing changes. Results never depend on the count.
ThreadPlan LimitThreadsToAddressSpace(std::uint64_t estimated_bytes);

}  // namespace memory_budget
