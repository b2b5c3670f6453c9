// Height-aware test footprints built directly from column runs, and brute-force
// voxel views of footprints and platforms.
#pragma once

#include <algorithm>
#include <set>
#include <tuple>
#include <vector>

#include "printing/place/rasterized_mesh.h"
#include "printing/place/rasterized_mesh_3d.h"

namespace place_test {

using Voxel = std::tuple<int, int, int>;
using VoxelSet = std::set<Voxel>;

// A kind-1000 footprint with hand-made runs and layer areas.
class ColumnFootprint : public printing::RasterizedMeshBase {
 public:
  // A box of sx x sy x sz cells, every column one run [0, sz - 1], `area` per layer.
  ColumnFootprint(int sx, int sy, int sz, double area) { SetBox(sx, sy, sz, area); }
  ~ColumnFootprint() override {
    for (printing::GridRun*& r : runs) printing::FreeRunList(r);
  }
  ColumnFootprint(const ColumnFootprint&) = delete;
  ColumnFootprint& operator=(const ColumnFootprint&) = delete;

  void SetBox(int sx, int sy, int sz, double area) {
    for (printing::GridRun*& r : runs) printing::FreeRunList(r);
    sizeX = sx;
    sizeY = sy;
    sizeZ = sz;
    runs.assign(static_cast<size_t>(sx * sy), nullptr);
    for (auto& r : runs)
      if (sz > 0) r = new printing::GridRun{0, sz - 1, nullptr};
    areas.assign(static_cast<size_t>(std::max(sz, 0)), area);
  }
  // Replaces column (x, y) by the given runs (sorted, disjoint).
  void SetColumn(int x, int y, const std::vector<std::pair<int, int>>& list) {
    printing::GridRun*& head = runs[static_cast<size_t>(x + sizeX * y)];
    printing::FreeRunList(head);
    printing::GridRun* cursor = nullptr;
    for (const auto& r : list) printing::MergeRun(head, cursor, r.first, r.second);
  }
  void SetAreas(const std::vector<double>& values) { areas = values; }
  void SetStart(int x, int y, int z) {
    startX = x;
    startY = y;
    startZ = z;
  }
  void SetRest(double x, double y, double z) {
    restX = x;
    restY = y;
    restZ = z;
  }

  int MeshKind() const override { return printing::kMeshKind3D; }
  bool Rasterize(const core::Mesh&, const core::_Matrix4<double>&, const double[3], const double[3],
                 const double[3], double, double, bool, const double*, bool) override {
    return false;
  }
  bool RasterizeImageObject(const core::ImageObject*, const double[3], const double[3], const double[3], bool,
                            double, const double*, double = -1.0, bool = false) override {
    return false;
  }
  const std::vector<printing::GridRun*>& Runs() const override { return runs; }
  double LayerArea(int k) const override {
    return k >= 0 && static_cast<size_t>(k) < areas.size() ? areas[static_cast<size_t>(k)] : 0;
  }
  double MinLayerArea() const override {
    return areas.empty() ? -1 : *std::min_element(areas.begin(), areas.end());
  }
  double MaxLayerArea() const override {
    return areas.empty() ? -1 : *std::max_element(areas.begin(), areas.end());
  }
  printing::IRasterizedMesh* ConvertTo(int) const override { return nullptr; }

 private:
  std::vector<printing::GridRun*> runs;
  std::vector<double> areas;
};

// The same with the height-aware interface, for the per-layer clearance table.
class ColumnFootprint3D : public ColumnFootprint, public printing::IRasterizedMesh3D {
 public:
  using ColumnFootprint::ColumnFootprint;
  void SetLayerAreas(const std::vector<double>& values, int, int, int) override { SetAreas(values); }
  void SetLayerTable(const std::vector<int32_t>* t, int32_t o) override {
    table = t;
    offset = o;
  }
  const std::vector<int32_t>* LayerTable() const override { return table; }
  int32_t LayerTableOffset() const override { return offset; }
  bool IsEnclosed(const printing::IRasterizedMesh&) const override { return false; }

 private:
  const std::vector<int32_t>* table = nullptr;
  int32_t offset = 0;
};

// Voxels of column lists (sizeX columns per row), shifted by (dx, dy, dz).
inline VoxelSet VoxelsOf(const std::vector<printing::GridRun*>& columns, int sizeX, int dx = 0, int dy = 0,
                         int dz = 0) {
  VoxelSet v;
  if (sizeX <= 0) return v;
  for (size_t c = 0; c < columns.size(); ++c)
    for (const printing::GridRun* r = columns[c]; r; r = r->next)
      for (int k = r->start; k <= r->end; ++k)
        v.emplace(static_cast<int>(c % sizeX) + dx, static_cast<int>(c / sizeX) + dy, k + dz);
  return v;
}

// Column lists as plain intervals, for exact comparisons.
inline std::vector<std::vector<std::pair<int, int>>> ListsOf(const std::vector<printing::GridRun*>& columns) {
  std::vector<std::vector<std::pair<int, int>>> out(columns.size());
  for (size_t c = 0; c < columns.size(); ++c)
    for (const printing::GridRun* r = columns[c]; r; r = r->next) out[c].emplace_back(r->start, r->end);
  return out;
}

}  // namespace place_test
