// Top-down scan of the surface voxels of an LDNI solid, one layer at a time.
//
// A voxel is a surface voxel when it is solid and its top, bottom or one of its
// four side faces touches empty space (the grid's border counts as empty; a
// voxel whose only empty neighbours are diagonal is not on the surface). Each
// layer's surface voxels reach the callback as one VoxelSet of packed voxels,
// layers strictly from the top layer down to layer 0; empty layers give an
// empty set. The sphere-union offset relies on that order.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include <absl/container/flat_hash_set.h>

#include "ldni/ldni.h"

namespace core {

// Packed voxel: x in bits 0-15, y in 16-31, z in 32-47 (signed 16-bit values in
// the consumer's grid), the in-layer surface-neighbour mask in bits 48-55.
using PackedVoxel = std::uint64_t;

inline PackedVoxel PackVoxel(int x, int y, int z, unsigned mask) {
  return (static_cast<std::uint64_t>(static_cast<std::uint16_t>(x))) |
         (static_cast<std::uint64_t>(static_cast<std::uint16_t>(y)) << 16) |
         (static_cast<std::uint64_t>(static_cast<std::uint16_t>(z)) << 32) |
         (static_cast<std::uint64_t>(mask & 0xFFu) << 48);
}
inline int PackedVoxelX(PackedVoxel v) { return static_cast<std::int16_t>(v & 0xFFFFu); }
inline int PackedVoxelY(PackedVoxel v) { return static_cast<std::int16_t>((v >> 16) & 0xFFFFu); }
inline int PackedVoxelZ(PackedVoxel v) { return static_cast<std::int16_t>((v >> 32) & 0xFFFFu); }
inline unsigned PackedVoxelMask(PackedVoxel v) { return static_cast<unsigned>((v >> 48) & 0xFFu); }

// In-layer neighbour of mask bit b: (x + dx, y + dy).
constexpr int kVoxelNeighbourDx[8] = {-1, 0, 1, -1, 1, -1, 0, 1};
constexpr int kVoxelNeighbourDy[8] = {-1, -1, -1, 0, 0, 1, 1, 1};

// The surface voxels of one layer. A consumer may take the list out; the set
// frees whatever it still owns.
class VoxelSet {
 public:
  explicit VoxelSet(std::vector<PackedVoxel> voxels) : voxels_(std::move(voxels)) {}
  std::vector<PackedVoxel>& Voxels() { return voxels_; }
  std::vector<PackedVoxel> Take() { return std::move(voxels_); }

 private:
  std::vector<PackedVoxel> voxels_;
};

// Every surface voxel of the source at once, moved by the pads, in scan order
// (layers from the top down, rows in y, then x), with the same masks as the
// layer scan. Each pixel's column is read on its own, in parallel. False
// (nothing written) when the padded grid would not fit the 16-bit fields.
bool CollectSurfaceVoxels(const LDNI& source, int xPad, int yPad, int zPad, std::vector<PackedVoxel>& voxels);

class LdniSurfaceScanner {
 public:
  using Callback = std::function<void(VoxelSet&)>;

  // Builds the per-layer start and end pixel lists of the source, which the
  // scan walks. The source itself is only read (its own layer lists are left
  // as they are), so one solid may be scanned from several threads.
  LdniSurfaceScanner(const LDNI* source, Callback callback);

  // Scans every layer from sizeZ - 1 down to 0, handing each layer's surface
  // voxels, moved by the pads into the consumer's grid, to the callback. False
  // (nothing scanned, logged) when the padded grid would not fit the 16-bit
  // voxel fields.
  bool Scan(int xPad, int yPad, int zPad);

  // Largest padded grid extent that packed voxels can address.
  static constexpr int kMaxPackedExtent = 32767;

 private:
  using PixelSet = absl::flat_hash_set<std::pair<int, int>>;

  void ScanLayer();
  void CollectLayerSurface(PixelSet& surface);
  std::vector<std::pair<int, int>> GetInsideNeighbours(int x, int y) const;
  bool HasOutsideSideNeighbour(int x, int y) const;
  void MarkPixels(const std::vector<LDNI::PixelPos>& pixels, bool inside);
  std::uint8_t& Cell(int x, int y) {
    return grid_[static_cast<std::size_t>(x + kPad) + static_cast<std::size_t>(y + kPad) * stride_];
  }
  std::uint8_t CellValue(int x, int y) const {
    return grid_[static_cast<std::size_t>(x + kPad) + static_cast<std::size_t>(y + kPad) * stride_];
  }

  static constexpr int kPad = 1;
  static constexpr std::uint8_t kInside = 2;
  static constexpr std::uint8_t kOutside = 1;

  int stride_ = 0;
  int rows_ = 0;
  std::vector<std::uint8_t> grid_;  // state at the current layer, border ring always outside
  PixelSet carried_;                // side-exposed in the layer above
  PixelSet next_;                   // side-exposed in the current layer
  Callback callback_;
  std::vector<LDNI::PixelPos> previousStarts_;  // pixels whose runs start in the layer above
  const LDNI* source_ = nullptr;
  LDNI::LayerPixels layerStarts_;  // pixels whose runs start at each layer
  LDNI::LayerPixels layerEnds_;    // pixels whose runs end at each layer
  int z_ = 0;
  int sizeX_ = 0, sizeY_ = 0;
  int xPad_ = 0, yPad_ = 0, zPad_ = 0;
};

}  // namespace core
