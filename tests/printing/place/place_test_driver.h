// A lean copy of the placer loop for the platform tests: footprints of every
// object in two orientations (0 and 90 degrees about z), then per object
// InitialScore and InvalidateLimit on every platform, PlaceObject per orientation
// and platform, CompareScore between platforms, and Occupy of the winner.
#pragma once

#include <memory>
#include <vector>

#include "core/mesh/mesh.h"
#include "printing/place/rasterized_platform.h"

namespace place_test {

struct PlacedObject {
  bool placed = false;
  int platform = -1;
  const printing::IRasterizedMesh* footprint = nullptr;
  printing::GridPosition position;
};

struct PlacementRun {
  // orientations[object][k]: the footprint of orientation k.
  std::vector<std::vector<std::unique_ptr<printing::IRasterizedMesh>>> orientations;
  std::vector<PlacedObject> result;

  int PlacedCount() const {
    int n = 0;
    for (const PlacedObject& o : result) n += o.placed;
    return n;
  }
};

// Footprints of `mesh` in the given orientation, built by the platform's own
// footprint kind; null when the build fails.
inline std::unique_ptr<printing::IRasterizedMesh> BuildFootprint(const printing::IRasterizedPlatform& platform,
                                                                 const core::Mesh& mesh, bool rotate,
                                                                 double cell, double spacing, bool round) {
  core::_Matrix4<double> t;
  if (rotate) {
    t.m[0] = 0;
    t.m[1] = 1;
    t.m[4] = -1;
    t.m[5] = 0;
  }
  const core::BoundingBox b = mesh.GetBoundingBox(t);
  t.m[12] = -b.min.x;
  t.m[13] = -b.min.y;
  t.m[14] = -b.min.z;
  const double lo[3] = {0, 0, 0};
  const double hi[3] = {b.max.x - b.min.x, b.max.y - b.min.y, b.max.z - b.min.z};
  const double cells[3] = {cell, cell, cell};
  std::unique_ptr<printing::IRasterizedMesh> fp(platform.CreateRasterizedMesh());
  if (!fp->Rasterize(mesh, t, lo, hi, cells, spacing * 0.5, 0, round, nullptr, true)) return nullptr;
  return fp;
}

inline PlacementRun PlaceAll(const std::vector<printing::IRasterizedPlatform*>& platforms,
                             const std::vector<core::Mesh>& meshes, double cell, double spacing, bool round) {
  PlacementRun run;
  const double cells[3] = {cell, cell, cell};
  for (const core::Mesh& mesh : meshes) {
    run.orientations.emplace_back();
    for (bool rotate : {false, true}) {
      auto fp = BuildFootprint(*platforms.front(), mesh, rotate, cell, spacing, round);
      if (fp) run.orientations.back().push_back(std::move(fp));
    }
  }
  for (size_t i = 0; i < meshes.size(); ++i) {
    std::vector<printing::PlacementScore> scores;
    for (printing::IRasterizedPlatform* p : platforms) {
      scores.push_back(p->InitialScore());
      p->InvalidateLimit();
    }
    PlacedObject win;
    for (const auto& fp : run.orientations[i]) {
      for (size_t p = 0; p < platforms.size(); ++p) {
        printing::IRasterizedPlatform* platform = platforms[p];
        if (!platform->HasPriority() || !platform->AcceptsMeshKind(fp->MeshKind())) continue;
        printing::GridPosition pos;
        if (!platform->PlaceObject(fp.get(), cells, &pos, &scores[p], 0)) continue;
        const bool replace =
            !win.placed || win.platform == static_cast<int>(p) ||
            (platform->Priority() == platforms[win.platform]->Priority() &&
             platform->IsSameStrategy(platforms[win.platform]) && platform->CompareScore(scores[p], scores[win.platform]));
        if (replace) {
          win.placed = true;
          win.platform = static_cast<int>(p);
          win.footprint = fp.get();
          win.position = pos;
        } else if (platform->Priority() != platforms[win.platform]->Priority()) {
          break;
        }
      }
    }
    if (win.placed)
      platforms[win.platform]->Occupy(win.footprint, win.position.x, win.position.y, win.position.z, false,
                                      static_cast<int>(i));
    run.result.push_back(win);
  }
  return run;
}

}  // namespace place_test
