// Platforms: the occupancy of one rectangular placement area on a cell grid
// together with one placement strategy. The placer configures a platform, marks
// fixed obstacles, then for each movable object asks every platform for the best
// position of each orientation's footprint and commits the winner with Occupy.
//
// A platform owns the run nodes of its own lists but never the footprints: the
// placer owns them and keeps them alive while the platform's item list points at
// them. One thread uses a platform at a time.
#pragma once

#include <cstdint>
#include <vector>

#include "core/base/vector.h"
#include "printing/place/rasterized_mesh.h"

namespace printing {

// A cell position on the platform grid.
struct GridPosition {
  int32_t x = 0;
  int32_t y = 0;
  int32_t z = 0;
};

// The running best of one object on one platform: three 64-bit words that only
// the strategy that wrote them interprets. Many strategies read the key as
// primary (bits 0-31), tieA (bits 32-47) and tieB (bits 48-63). The highest byte
// of the second word is the rated flag: 1 marks a key written by a first-object
// rating.
struct PlacementScore {
  uint64_t key = 0;
  uint64_t word2 = 0;
  uint64_t word3 = 0;

  uint32_t Primary() const { return static_cast<uint32_t>(key); }
  uint16_t TieA() const { return static_cast<uint16_t>(key >> 32); }
  uint16_t TieB() const { return static_cast<uint16_t>(key >> 48); }
  uint32_t Upper() const { return static_cast<uint32_t>(key >> 32); }
  int64_t SignedKey() const { return static_cast<int64_t>(key); }
  uint8_t RatedFlag() const { return static_cast<uint8_t>(word2 >> 56); }
  void SetRatedFlag(uint8_t flag) {
    word2 = (word2 & 0x00FFFFFFFFFFFFFFull) | (static_cast<uint64_t>(flag) << 56);
  }
};

// One Occupy call that reached the grid.
struct PlacedItem {
  const IRasterizedMesh* footprint = nullptr;  // not owned
  int32_t x = 0;
  int32_t y = 0;
  int32_t z = 0;
  int32_t id = 0;
  bool fixed = false;
};

class IRasterizedPlatform {
 public:
  virtual ~IRasterizedPlatform() = default;

  // Empties the platform (ClearGrid), sizes the line lists and stores the grid
  // size. False when a size is negative or too large to hold.
  virtual bool Init(int sizeX, int sizeY, int sizeZ) = 0;
  // Per-layer area limits of the height-aware platforms.
  virtual void SetLayerAreaLimits(double /*fillThreshold*/, double /*layerAreaLimit*/) {}
  virtual int GridSizeX() const = 0;
  virtual int GridSizeY() const = 0;
  virtual int GridSizeZ() const = 0;
  // Length in cells of the occupied part of the grid per axis.
  virtual int MaxX() const = 0;
  virtual int MaxY() const = 0;
  virtual int MaxZ() const = 0;
  // Centre of the occupied part in mm, relative to grid cell 0.
  virtual core::Vector3d OccupiedCentre(const double cellSize[3]) const = 0;
  // The worst score of the strategy.
  virtual PlacementScore InitialScore() const = 0;
  // True when a is strictly better than b.
  virtual bool CompareScore(const PlacementScore& a, const PlacementScore& b) const = 0;
  // Searches a position that beats *best; on success writes *out and *best.
  virtual bool PlaceObject(const IRasterizedMesh* footprint, const double cellSize[3], GridPosition* out,
                           PlacementScore* best, int option) = 0;
  // An alternative search; false in most strategies.
  virtual bool SearchPosition(const IRasterizedMesh* footprint, const double cellSize[3], GridPosition* out,
                              PlacementScore* best, int option) = 0;
  // The inverse of Occupy on the height-aware platforms.
  virtual void Remove(const IRasterizedMesh* /*footprint*/, const GridPosition& /*position*/) {}
  // Marks the footprint's cells at (x, y, z) and records the item; a footprint
  // wholly outside the grid changes nothing and is not recorded.
  virtual void Occupy(const IRasterizedMesh* footprint, int x, int y, int z, bool fixed, int id) = 0;
  virtual const std::vector<PlacedItem>& Items() const = 0;
  virtual bool Collides(const IRasterizedMesh* /*footprint*/, int /*x*/, int /*y*/, int /*z*/) const {
    return false;
  }
  virtual bool AcceptsMeshKind(int kind) const = 0;
  virtual int PreferredMeshKind() const = 0;
  // An empty footprint of the preferred kind, owned by the caller.
  virtual IRasterizedMesh* CreateRasterizedMesh() const = 0;
  virtual void SetGridOffset(int x, int y, int z) = 0;
  virtual int GridOffsetX() const = 0;
  virtual int GridOffsetY() const = 0;
  virtual int GridOffsetZ() const = 0;
  virtual void SetBaseGridOffset(int x, int y, int z) = 0;
  virtual int BaseGridOffsetX() const = 0;
  virtual int BaseGridOffsetY() const = 0;
  virtual int BaseGridOffsetZ() const = 0;
  virtual void SetOrigin(const double xyz[3]) = 0;
  virtual const double* Origin() const = 0;
  virtual void SetPriority(int priority) = 0;
  virtual int Priority() const = 0;
  virtual bool HasPriority() const = 0;
  // True when other is an instance of the same concrete class.
  virtual bool IsSameStrategy(const IRasterizedPlatform* other) const = 0;
  virtual void SetAreaRemainder(double x, double y, double z) = 0;
  virtual double AreaRemainderX() const = 0;
  virtual double AreaRemainderY() const = 0;
  virtual double AreaRemainderZ() const = 0;
  virtual double ExtentRemainderX() const = 0;
  virtual double ExtentRemainderY() const = 0;
  virtual double ExtentRemainderZ() const = 0;
  virtual void SetAcceptOversize(bool accept) = 0;
  virtual void InvalidateLimit() = 0;
  virtual void SetLimitFactor(double factor) = 0;
  virtual void SetRatingMode(int mode) = 0;
  // Back to the empty, unconfigured state (Init must follow).
  virtual void ClearGrid() = 0;
  // Forgets every placed item but keeps the configuration and grid size.
  virtual void ResetGrid() = 0;
};

class RasterizedPlatformBase : public virtual IRasterizedPlatform {
 public:
  int GridSizeX() const override { return gridSizeX; }
  int GridSizeY() const override { return gridSizeY; }
  int GridSizeZ() const override { return gridSizeZ; }
  // Records the item only; every strategy's Occupy marks its cells first.
  void Occupy(const IRasterizedMesh* footprint, int x, int y, int z, bool fixed, int id) override;
  const std::vector<PlacedItem>& Items() const override { return items; }
  void SetGridOffset(int x, int y, int z) override;
  int GridOffsetX() const override { return gridOffsetX; }
  int GridOffsetY() const override { return gridOffsetY; }
  int GridOffsetZ() const override { return gridOffsetZ; }
  void SetBaseGridOffset(int x, int y, int z) override;
  int BaseGridOffsetX() const override { return baseGridOffsetX; }
  int BaseGridOffsetY() const override { return baseGridOffsetY; }
  int BaseGridOffsetZ() const override { return baseGridOffsetZ; }
  void SetOrigin(const double xyz[3]) override;
  const double* Origin() const override { return origin; }
  void SetPriority(int value) override { priority = value; }
  int Priority() const override { return priority; }
  bool HasPriority() const override { return priority >= 0; }
  // Exact concrete-class comparison; false for null.
  bool IsSameStrategy(const IRasterizedPlatform* other) const override;
  void SetAreaRemainder(double x, double y, double z) override;
  double AreaRemainderX() const override { return areaRemainderX; }
  double AreaRemainderY() const override { return areaRemainderY; }
  double AreaRemainderZ() const override { return areaRemainderZ; }
  double ExtentRemainderX() const override { return extentRemainderX; }
  double ExtentRemainderY() const override { return extentRemainderY; }
  double ExtentRemainderZ() const override { return extentRemainderZ; }
  void SetAcceptOversize(bool accept) override { acceptOversize = accept; }
  void InvalidateLimit() override { limit = -1; }
  void SetLimitFactor(double factor) override { limitFactor = factor; }
  void SetRatingMode(int mode) override { ratingMode = mode; }
  // Zeroes offsets, priority, origin, grid size, remainders, acceptOversize and
  // limitFactor and empties the items; limit and ratingMode stay.
  void ClearGrid() override;
  // Zeroes the extent remainders and empties the items.
  void ResetGrid() override;
  // Has no caller; always 0.
  virtual int Reserved() const { return 0; }

 protected:
  void RecordItem(const IRasterizedMesh* footprint, int x, int y, int z, bool fixed, int id);
  // `limit`, computed as trunc(value * limitFactor) on the first call after
  // InvalidateLimit and kept until the next.
  int64_t CachedLimit(double value);

  int32_t gridOffsetX = 0, gridOffsetY = 0, gridOffsetZ = 0;
  int32_t baseGridOffsetX = 0, baseGridOffsetY = 0, baseGridOffsetZ = 0;
  int32_t priority = -1;
  double origin[3] = {0, 0, 0};
  int32_t gridSizeX = 0, gridSizeY = 0, gridSizeZ = 0;
  // Usable length minus whole cells times cell size (plus the placer's
  // tolerance), mm per axis; may be negative.
  double areaRemainderX = 0, areaRemainderY = 0, areaRemainderZ = 0;
  // RestX / RestY of the placed item that defines the occupied extent, mm.
  double extentRemainderX = 0, extentRemainderY = 0, extentRemainderZ = 0;
  bool acceptOversize = false;
  double limitFactor = 0;
  // Tolerance in cells, -1 = not computed since InvalidateLimit.
  int64_t limit = -1;
  int32_t ratingMode = 0;
  std::vector<PlacedItem> items;
};

// Largest number of lines (columns or rows) a platform allocates.
constexpr int32_t kMaxPlatformLines = 1 << 24;

}  // namespace printing
