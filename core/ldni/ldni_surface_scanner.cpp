#include "core/ldni/ldni_surface_scanner.h"

#include <algorithm>

#include "core/logger.h"
#include "core/singleton.h"

namespace core {

LdniSurfaceScanner::LdniSurfaceScanner(const LDNI* source, Callback callback)
    : callback_(std::move(callback)), source_(source) {
  sizeX_ = std::max(0, source->sizeX);
  sizeY_ = std::max(0, source->sizeY);
  stride_ = sizeX_ + 2 * kPad;
  rows_ = sizeY_ + 2 * kPad;
  grid_.assign(static_cast<std::size_t>(stride_) * static_cast<std::size_t>(rows_), kOutside);
  const std::size_t layers = source->sizeZ > 0 ? static_cast<std::size_t>(source->sizeZ) : 0;
  layerStarts_.resize(layers);
  layerEnds_.resize(layers);
  for (int x = 0; x < sizeX_; ++x) {
    for (int y = 0; y < sizeY_; ++y) {
      const std::size_t pixel = static_cast<std::size_t>(x) + static_cast<std::size_t>(y) * sizeX_;
      if (pixel >= source->elements.size()) continue;
      for (const LDNI::RangeElement* r = source->elements[pixel]; r; r = r->next) {
        if (r->start >= 0 && r->start < source->sizeZ) layerStarts_[static_cast<std::size_t>(r->start)].emplace_back(x, y);
        if (r->end >= 0 && r->end < source->sizeZ) layerEnds_[static_cast<std::size_t>(r->end)].emplace_back(x, y);
      }
    }
  }
}

bool LdniSurfaceScanner::Scan(int xPad, int yPad, int zPad) {
  const long long extentX = static_cast<long long>(sizeX_) + 2LL * xPad;
  const long long extentY = static_cast<long long>(sizeY_) + 2LL * yPad;
  const long long extentZ = static_cast<long long>(source_->sizeZ) + 2LL * zPad;
  if (extentX > kMaxPackedExtent || extentY > kMaxPackedExtent || extentZ > kMaxPackedExtent ||
      xPad < 0 || yPad < 0 || zPad < 0) {
    Singleton<Logger>::Instance().Logf("LdniSurfaceScanner::Scan: grid %lld x %lld x %lld exceeds %d voxels",
                                       extentX, extentY, extentZ, kMaxPackedExtent);
    return false;
  }
  xPad_ = xPad;
  yPad_ = yPad;
  zPad_ = zPad;
  previousStarts_.clear();
  for (z_ = source_->sizeZ - 1; z_ >= 0; --z_) {
    ScanLayer();
    carried_.swap(next_);
    next_.clear();
    next_.reserve(carried_.size());
  }
  return true;
}

bool LdniSurfaceScanner::HasOutsideSideNeighbour(int x, int y) const {
  return CellValue(x - 1, y) == kOutside || CellValue(x + 1, y) == kOutside ||
         CellValue(x, y - 1) == kOutside || CellValue(x, y + 1) == kOutside;
}

std::vector<std::pair<int, int>> LdniSurfaceScanner::GetInsideNeighbours(int x, int y) const {
  std::vector<std::pair<int, int>> inside;
  const int offsets[4][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}};
  for (const auto& o : offsets) {
    const int nx = x + o[0], ny = y + o[1];
    if (CellValue(nx, ny) == kInside) inside.emplace_back(nx, ny);
  }
  return inside;
}

void LdniSurfaceScanner::MarkPixels(const std::vector<LDNI::PixelPos>& pixels, bool inside) {
  for (const auto& p : pixels) Cell(p.first, p.second) = inside ? kInside : kOutside;
}

void LdniSurfaceScanner::CollectLayerSurface(PixelSet& surface) {
  // Walking down, pixels whose runs end here become solid at this layer.
  const std::vector<LDNI::PixelPos>& ends = layerEnds_[static_cast<std::size_t>(z_)];
  MarkPixels(ends, true);
  for (const auto& p : ends) {
    surface.insert(p);  // top face exposed
    if (CellValue(p.first, p.second) == kInside && HasOutsideSideNeighbour(p.first, p.second)) next_.insert(p);
  }
  // Solid above and still solid, with an empty side neighbour that was empty above too.
  for (const auto& p : carried_) {
    if (CellValue(p.first, p.second) == kInside && HasOutsideSideNeighbour(p.first, p.second)) {
      next_.insert(p);
      surface.insert(p);
    }
  }
  // Neighbours of pixels that became empty at this layer.
  for (const auto& p : previousStarts_) {
    for (const auto& n : GetInsideNeighbours(p.first, p.second)) {
      next_.insert(n);
      surface.insert(n);
    }
  }
  // Runs starting here: empty below, bottom face exposed.
  const std::vector<LDNI::PixelPos>& starts = layerStarts_[static_cast<std::size_t>(z_)];
  MarkPixels(starts, false);
  for (const auto& p : starts) surface.insert(p);
  previousStarts_ = starts;
}

void LdniSurfaceScanner::ScanLayer() {
  PixelSet surface;
  CollectLayerSurface(surface);

  std::vector<PackedVoxel> voxels;
  voxels.reserve(surface.size());
  // The layer's surface pixels with a one-pixel ring, so neighbour reads never leave it.
  const int maskStride = stride_ + 2;
  std::vector<std::uint8_t> maskGrid(static_cast<std::size_t>(maskStride) * static_cast<std::size_t>(rows_ + 2),
                                     kOutside);
  auto maskCell = [&](int x, int y) -> std::uint8_t& {
    return maskGrid[static_cast<std::size_t>(x + 2) + static_cast<std::size_t>(y + 2) * maskStride];
  };
  for (const auto& p : surface) maskCell(p.first, p.second) = kInside;
  for (const auto& p : surface) {
    unsigned mask = 0;
    for (int b = 0; b < 8; ++b) {
      if (maskCell(p.first + kVoxelNeighbourDx[b], p.second + kVoxelNeighbourDy[b]) == kInside) mask |= 1u << b;
    }
    voxels.push_back(PackVoxel(p.first + xPad_, p.second + yPad_, z_ + zPad_, mask));
  }
  std::sort(voxels.begin(), voxels.end(), [](PackedVoxel a, PackedVoxel b) {
    const int za = PackedVoxelZ(a), zb = PackedVoxelZ(b);
    if (za != zb) return za < zb;
    const int ya = PackedVoxelY(a), yb = PackedVoxelY(b);
    if (ya != yb) return ya < yb;
    return PackedVoxelX(a) < PackedVoxelX(b);
  });
  VoxelSet set(std::move(voxels));
  callback_(set);
}

}  // namespace core
