// Runs a third-party mesh reader (OpenCASCADE, Assimp) in a child process, so
// that its crashes, endless recursion, runaway memory or leaks can never end or
// bloat the calling process. The mesh comes back through a pipe.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "libs/meshcodec/codec_types.h"

// libmeshcodec is compiled with hidden visibility: what follows is its exported API.
#pragma GCC visibility push(default)

namespace draco_sl {

struct ReaderSandboxLimits {
  // Wall-clock time of the whole read, measured by the parent; also applied as
  // the child's CPU-time limit. Large STEP assemblies can take minutes to
  // tessellate.
  uint32_t seconds = 1200;
  // Address-space limit of the child in bytes; 0 chooses three quarters of the
  // physical memory (at least 4 GiB). Not applied under AddressSanitizer,
  // which reserves terabytes of address space up front.
  uint64_t memory_bytes = 0;
};

// Limits used by the readers from now on (the previous ones are returned).
ReaderSandboxLimits SetReaderSandboxLimits(const ReaderSandboxLimits &limits);

// Runs `reader_fn` in a forked child under the current limits and returns its mesh
// (positions and faces; every point keeps its own position) or its failure
// status. A child that crashes, is killed, runs out of time or sends a broken
// reply gives status -2 (IO_ERROR) with `failure_message`, and the reason is
// reported through the message hook. Sandboxed reads of the process run one at
// a time.
StatusOr<std::unique_ptr<Mesh>> ReadInSandbox(
    const std::function<StatusOr<std::unique_ptr<Mesh>>()> &reader_fn,
    const std::string &failure_message);

}  // namespace draco_sl

#pragma GCC visibility pop
