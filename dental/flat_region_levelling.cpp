/*
 * Finds the flat face regions near the top or bottom of a mesh and moves those of several meshes
 * to one shared height. Regions are grown over face neighbours from a seed face, and a region is
 * kept when its mean height lies close to the mesh's extreme vertex. The two align functions run
 * this on copies, pick the overall extreme, flatten the regions of the other meshes to it and
 * write the copies back only when all of them succeeded.
 */
#include "dental/flat_region_levelling.h"

#include <cmath>
#include <deque>

#include "core/base/logger.h"
#include "core/base/singleton.h"
#include "core/mesh/mesh.h"

namespace {

// Running maxima start below every finite height: a part lying wholly below
// z = 0 still has a highest point (a start at the smallest positive double
// would leave it none).
constexpr double kLowest = -1.7976931348623157e308;
constexpr double kLargest = 1.7976931348623157e308;

core::Logger& Log() { return core::Singleton<core::Logger>::Instance(); }

// Moves every corner of every region to `height`; false at the first vertex
// beyond it (above for tops, below for bottoms).
bool Flatten(core::Mesh& mesh, const std::vector<std::vector<int>>& regions, double height, bool upward) {
  auto& vertices = mesh.GetVertices();
  const auto& faces = mesh.GetFaces();
  for (const auto& region : regions) {
    for (const int f : region) {
      for (int k = 0; k < 3; ++k) {
        auto& v = vertices[static_cast<std::size_t>(faces[static_cast<std::size_t>(f) * 3 + k])];
        // A vertex shared by several faces comes by more than once; it then equals `height`
        // exactly and passes. On failure the vertices already moved stay moved, which is why
        // callers pass copies.
        if (upward ? v.z > height : v.z < height) {
          Log().Log(upward ? "Error: z greater than maxZ!" : "Error: z less than minZ!");
          return false;
        }
        // Only z changes and the vertices are shared, so faces next to the region stretch along
        // with it and the mesh stays connected.
        v.z = height;
      }
    }
  }
  mesh.UpdateBoundingBox(true);
  return true;
}

// A running extreme and the mesh that holds it; index -1 means that no mesh has supplied one yet.
struct Extreme {
  double value;
  int index = -1;
};

}  // namespace

void FindExtremeFlatRegions(core::Mesh& mesh, std::vector<std::vector<int>>& regions, double& highest,
                            double& lowest, bool upward) {
  regions.clear();
  mesh.ComputeFaceNormals(false, true);
  mesh.BuildAdjacency(false, false);
  const int faceCount = mesh.GetFaceCount();
  const auto& normals = mesh.GetFaceNormals();
  const auto& areas = mesh.GetFaceAreas();
  const auto& vertices = mesh.GetVertices();
  const auto& faces = mesh.GetFaces();
  const double g = upward ? 1.0 : -1.0;
  std::vector<bool> marked(static_cast<std::size_t>(faceCount), false);
  double total = 0.0;
  for (int f = 0; f < faceCount; ++f) {
    total += areas[static_cast<std::size_t>(f)];
    // About 27 degrees of tilt is the limit. Marked faces are barred from seeding or joining, and
    // the negated test also bars a face whose normal is NaN.
    if (!(normals[static_cast<std::size_t>(f)].z * g >= 0.89)) marked[static_cast<std::size_t>(f)] = true;
  }
  // 1000 faces with a total area of 2000 average 2, so faces below 0.002 count as slivers.
  const double threshold = faceCount > 0 ? 0.001 * total / faceCount : 0.0;
  highest = kLowest;
  lowest = kLargest;
  // All vertices are read here, not just those of flat faces, so a mesh without a flat region
  // still reports its extremes.
  for (const auto& v : vertices) {
    highest = std::max(highest, v.z);
    lowest = std::min(lowest, v.z);
  }
  const double reference = upward ? highest : lowest;
  const auto cornerSum = [&](int f) {
    double s = 0.0;
    for (int k = 0; k < 3; ++k) s += vertices[static_cast<std::size_t>(faces[static_cast<std::size_t>(f) * 3 + k])].z;
    return s;
  };
  // Two buffers are needed: the sliver flood asks for neighbours while the loop over the first
  // list is still running.
  std::vector<int> neighbours, sliverNeighbours;
  for (int seed = 0; seed < faceCount; ++seed) {
    // Slivers do not seed, because a tiny face gives an unreliable normal and the whole region is
    // compared with that of its seed.
    if (marked[static_cast<std::size_t>(seed)] || !(areas[static_cast<std::size_t>(seed)] > threshold)) continue;
    const auto& n0 = normals[static_cast<std::size_t>(seed)];
    std::vector<int> region;
    double heightSum = 0.0;
    std::deque<int> queue;
    const auto join = [&](int f) {
      marked[static_cast<std::size_t>(f)] = true;
      region.push_back(f);
      heightSum += cornerSum(f);
      queue.push_back(f);
    };
    join(seed);
    while (!queue.empty()) {
      const int f = queue.front();
      queue.pop_front();
      mesh.GetFaceNeighbours(f, neighbours);
      for (const int n : neighbours) {
        if (marked[static_cast<std::size_t>(n)]) continue;
        // The comparison is with the seed, within about 0.8 degrees, and not with the adjacent
        // face. Otherwise a region could creep around a gentle curve one small step at a time.
        if (normals[static_cast<std::size_t>(n)].Dot(n0) > 0.9999) {
          join(n);
        } else if (areas[static_cast<std::size_t>(n)] < threshold) {
          // A sliver flood: the slivers join only when they lead to a co-normal face.
          std::vector<int> slivers{n};
          marked[static_cast<std::size_t>(n)] = true;
          bool reached = false;
          // The list grows while it is walked, so it is indexed afresh on each pass; push_back may
          // move its storage.
          for (std::size_t i = 0; i < slivers.size(); ++i) {
            mesh.GetFaceNeighbours(slivers[i], sliverNeighbours);
            for (const int s : sliverNeighbours) {
              if (marked[static_cast<std::size_t>(s)]) continue;
              if (normals[static_cast<std::size_t>(s)].Dot(n0) > 0.9999) {
                join(s);
                reached = true;
              } else if (areas[static_cast<std::size_t>(s)] < threshold) {
                marked[static_cast<std::size_t>(s)] = true;
                slivers.push_back(s);
              }
            }
          }
          for (const int s : slivers) {
            // Slivers that led somewhere join without being queued, since the flood has already
            // looked at their neighbours. The others are unmarked again, so that a later region
            // may still claim them.
            if (reached) {
              region.push_back(s);
              heightSum += cornerSum(s);
            } else {
              marked[static_cast<std::size_t>(s)] = false;
            }
          }
        }
      }
    }
    const double mean = heightSum / (3.0 * static_cast<double>(region.size()));
    // With the highest vertex at 10, a region averaging 9.9 is kept and one averaging 9.8 is
    // dropped. Faces of a dropped region stay marked and are not tried again.
    if (std::fabs(mean - reference) < 0.15) regions.push_back(std::move(region));
  }
}

bool AlignUpperAndLowerFlatRegions(core::Mesh& upper1, core::Mesh& lower1, core::Mesh& upper2, core::Mesh& lower2,
                                   core::Mesh& upper3, core::Mesh& lower3) {
  // The upper meshes come first, so i < 3 tells the direction, and i - 3 is the place of a lower
  // mesh within its own group.
  core::Mesh* originals[6] = {&upper1, &upper2, &upper3, &lower1, &lower2, &lower3};
  std::vector<core::Mesh> copies;
  for (core::Mesh* m : originals) copies.push_back(*m);
  std::vector<std::vector<int>> regions[6];
  Extreme top{kLowest}, bottom{kLargest};
  for (int i = 0; i < 6; ++i) {
    double high = 0, low = 0;
    FindExtremeFlatRegions(copies[static_cast<std::size_t>(i)], regions[i], high, low, i < 3);
    // The comparison is strict, so on a tie the earlier mesh stays the reference. Tops of 10.0,
    // 10.4 and 10.2 give height 10.4 and index 1, and meshes 0 and 2 are then raised.
    if (i < 3 && high > top.value) top = {high, i};
    if (i >= 3 && low < bottom.value) bottom = {low, i - 3};
  }
  Log().Logf("maxZ=%lf, minZ=%lf, maxFlag=%d, minFlag=%d", top.value, bottom.value, top.index, bottom.index);
  for (int i = 0; i < 6; ++i) {
    const bool upward = i < 3;
    // The mesh that supplied the common height is not flattened. One without any flat region goes
    // through Flatten with no vertex moved.
    if ((upward ? top.index : bottom.index) == (upward ? i : i - 3)) continue;
    if (!Flatten(copies[static_cast<std::size_t>(i)], regions[i], upward ? top.value : bottom.value, upward)) {
      return false;
    }
  }
  // Reached only when every Flatten succeeded, so the callers' meshes change all together or not
  // at all.
  for (int i = 0; i < 6; ++i) *originals[i] = std::move(copies[static_cast<std::size_t>(i)]);
  return true;
}

bool AlignFlatRegionHeights(core::Mesh& mesh1, core::Mesh& mesh2, core::Mesh& mesh3, bool upward) {
  core::Mesh* originals[3] = {&mesh1, &mesh2, &mesh3};
  std::vector<core::Mesh> copies;
  for (core::Mesh* m : originals) copies.push_back(*m);
  std::vector<std::vector<int>> regions[3];
  Extreme top{kLowest}, bottom{kLargest};
  for (int i = 0; i < 3; ++i) {
    double high = 0, low = 0;
    FindExtremeFlatRegions(copies[static_cast<std::size_t>(i)], regions[i], high, low, upward);
    if (upward && high > top.value) top = {high, i};
    if (!upward && low < bottom.value) bottom = {low, i};
  }
  // Only the extreme for the requested direction was filled in; the other is logged with its start
  // value and index -1.
  Log().Logf("maxZ=%lf, minZ=%lf, maxFlag=%d, minFlag=%d", top.value, bottom.value, top.index, bottom.index);
  const Extreme& common = upward ? top : bottom;
  for (int i = 0; i < 3; ++i) {
    if (i == common.index) continue;
    if (!Flatten(copies[static_cast<std::size_t>(i)], regions[i], common.value, upward)) return false;
  }
  for (int i = 0; i < 3; ++i) *originals[i] = std::move(copies[static_cast<std::size_t>(i)]);
  return true;
}
