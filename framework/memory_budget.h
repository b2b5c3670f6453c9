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

}  // namespace memory_budget
