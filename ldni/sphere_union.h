// The sphere-union kernel of the LDNI offset: the union of equal spheres
// centred on every surface voxel of a source solid, written into a target LDNI
// on the same lattice. Runs carry the default attributes (normals 0, faces -1,
// grays 255) and always lie within the target's layers.
#pragma once

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "ldni/ldni.h"
#include "ldni/ldni_offset.h"
#include "ldni/ldni_surface_scanner.h"

namespace core {

class Mesh;

// One column of a sphere: offset (dx, dy) from the centre, covering layers
// z - h .. z + h.
struct StencilColumn {
  std::int16_t dx = 0, dy = 0, h = 0;
};

// The voxel footprint of one sphere. lists[0] holds every column; lists[m]
// only the columns that the spheres of the in-layer neighbours named by mask m
// (centred in the same layer) do not already cover.
struct SphereStencil {
  // A radius that is not finite, a voxel edge that is not finite and
  // positive, or more than kMaxRadiusCells cells on an axis leaves the
  // stencil empty and not valid, before anything is allocated.
  SphereStencil(const Vector3d& voxelSize, double radius);
  std::int32_t rx = 0, ry = 0, rz = 0;  // radius in voxels per axis, truncated
  bool valid = false;
  std::array<std::vector<StencilColumn>, 256> lists;

  // The 256 lists together hold many times the pi r^2 columns of one sphere
  // (about 60 MB at 256 cells): this bound keeps them to a few hundred MB.
  static constexpr std::int32_t kMaxRadiusCells = 512;
};

// Merges [start, end] into a pixel's ascending run list; overlapping or
// touching runs become one run.
void UnionSphereRun(LDNI::RangeElement*& head, std::int16_t start, std::int16_t end);

// One sphere to write into the target's run lists.
struct SphereTask {
  std::int16_t x = 0, y = 0, z = 0;  // centre in the target grid
  const std::vector<StencilColumn>* columns = nullptr;
  std::vector<LDNI::RangeElement*>* elements = nullptr;
  std::int32_t sizeX = 0, sizeY = 0, sizeZ = 0;

  // Large spheres fan out over their columns, which address distinct pixels.
  void Do();
  void DoSerial();
  void DoParallel();
  void WriteColumn(const StencilColumn& column);
};

// All runs of the sphere set in two flat arrays, turned into LDNI runs once at
// the end. Node 0 is the "none" link. The node array grows when a sphere does
// not fit, so no sphere is ever left out.
class SphereRunPool {
 public:
  struct Node {
    std::int16_t start = 0, end = 0;
    std::int32_t next = 0;  // next higher node of the same pixel; 0 for none
  };

  // The pool covers pixel rows firstRow .. firstRow + sizeY - 1 of the target.
  void Init(int sizeX, int sizeY, int sizeZ, int runsPerPixel, int columns, int firstRow = 0);
  // Writes the columns (dx bits 0-15, dy 16-31, h 32-47) of a sphere centred
  // on `voxel` that fall in the pool's rows. False only when the pool cannot
  // hold the runs (more nodes than 32-bit links address).
  bool Insert(PackedVoxel voxel, const std::vector<std::uint64_t>& columns);
  bool Insert(PackedVoxel voxel, const std::uint64_t* begin, const std::uint64_t* end);
  // Empties the target at the pool's sizes and appends every pixel's runs.
  void WriteTo(LDNI& target) const;
  // Appends the runs of the pool's rows to a target already sized.
  void WriteRowsInto(LDNI& target) const;
  // Nodes left before the array must grow (node 0, the "none" link, is never handed out).
  std::int64_t FreeRoom() const { return static_cast<std::int64_t>(nodes_.size()) - count_; }
  void Release();

 private:
  bool Reserve(std::int64_t needed);

  static constexpr Node kEmpty{1, 0, 0};  // start above end: no run
  std::vector<Node> nodes_;  // further runs; node 0 unused
  std::vector<Node> heads_;  // lowest run of each pixel (x + y * sizeX), or kEmpty
  std::int64_t count_ = 1;
  std::int32_t sizeX_ = 0, sizeY_ = 0, sizeZ_ = 0, firstRow_ = 0;
};

class TaskDispatcher {
 public:
  virtual ~TaskDispatcher() = default;
  virtual void Init(LDNI* target, const SphereStencil* stencil);
  virtual bool Finish() { return true; }
  virtual void Dispatch(const std::vector<PackedVoxel>& voxels) = 0;

 protected:
  LDNI* target_ = nullptr;
  const SphereStencil* stencil_ = nullptr;
};

// Writes every sphere straight into the target's run lists.
class TaskDispatcherNorm : public TaskDispatcher {
 public:
  void Dispatch(const std::vector<PackedVoxel>& voxels) override;
};

// Collects the sphere centres and writes the target once, at Finish: the
// target's rows are cut into bands, each filled by its own SphereRunPool from
// the centres within reach. A pixel's runs are the union of the intervals
// that reach it, which does not depend on the banding or the insertion order.
class TaskDispatcherIspc : public TaskDispatcher {
 public:
  void Init(LDNI* target, const SphereStencil* stencil) override;
  bool Finish() override;
  void Dispatch(const std::vector<PackedVoxel>& voxels) override;

 private:
  // Columns of each mask's list sorted by dy; rowStart_[m][dy + ry] is the
  // first column with that dy.
  std::array<std::vector<std::uint64_t>, 256> packedLists_;
  std::array<std::vector<std::uint32_t>, 256> rowStart_;
  std::vector<PackedVoxel> centres_;
};

class SphereUnion {
 public:
  SphereUnion(const LDNI* source, const LDNIOffsetParams& params);
  ~SphereUnion() = default;

  // Writes the spheres of every surface voxel of the source into the target,
  // which is rebuilt (sizes, offsets, origin) around the source plus the pads.
  bool Gen(LDNI& target);
  // The spheres of the first `budget` surface voxels in scan order (top layer
  // first, rows in y then x); a non-zero override replaces every voxel's mask.
  bool GenPart(LDNI& target, int budget, std::uint8_t maskOverride);

  int XPad() const { return padX_ ? marginX_ + stencil_.rx : 0; }
  int YPad() const { return padY_ ? marginY_ + stencil_.ry : 0; }
  int ZBottomPad() const { return padZBottom_ ? stencil_.rz : 0; }
  int ZTopPad() const { return padZTop_ ? stencil_.rz : 0; }
  // False when the radius or voxel size cannot make a stencil; Gen and
  // GenPart then fail without allocating.
  bool IsUsable() const { return stencil_.valid; }

 private:
  // allAtOnce: every surface voxel in one parallel pass; otherwise layer by
  // layer through the filter.
  template <typename Filter>
  bool Run(LDNI& target, bool allAtOnce, Filter&& filter);
  void PrepareTarget(LDNI& target) const;

  const LDNI* source_;
  SphereStencil stencil_;
  double stencilRadius_;
  Vector3d voxelSize_;
  std::int32_t mode_;
  std::int32_t marginX_, marginY_;
  bool padX_, padY_, padZTop_, padZBottom_;
};

// Averages the z coordinates of the corners of the listed faces: (3 * face
// count, mean z). An empty list gives (0, NaN).
std::pair<int, double> MeanFaceVertexZ(const Mesh& mesh, const std::vector<int>& faces);

}  // namespace core
