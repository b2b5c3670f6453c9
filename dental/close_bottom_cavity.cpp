/*
 * Finds a cavity open at the underside of a model, cuts its lining away and caps the openings this
 * leaves. After the label removal the work runs on output: faces are judged by normal and by
 * height above the lowest point, and floods lead from the rim to the walls, the ceiling and the
 * floor strip, filling one removal list. The state of a face steers this; a flood takes up
 * unvisited faces or waiting seeds, so none is collected twice. b is the height of the bottom
 * band, a the height a wall must exceed.
 */
#include "dental/close_bottom_cavity.h"

#include <cfloat>
#include <cmath>
#include <deque>
#include <utility>

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

#include "core/mesh/mesh.h"
#include "core/repair/face_region_plane.h"
#include "core/repair/face_regions.h"
#include "core/repair/face_selection.h"
#include "dental/base_label_removal.h"
#include "dental/base_turning.h"

namespace {

// Face states; kept wall group i is kGroup + i (an int, so any number of groups fits).
enum : int { kUnvisited = 0, kRim = 1, kWallSeed = 2, kGrouped = 4, kRemove = 8, kGroup = 16 };

using EdgeList = std::vector<std::pair<int, int>>;

// Keeps the direction: 3 to 7 and 7 to 3 give different keys. The casts through uint32_t stop a
// negative index from spreading its sign into the other half.
std::uint64_t DirectedKey(int a, int b) {
  return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(a)) << 32) | static_cast<std::uint32_t>(b);
}

// Caps whose faces run the same way as the faces they meet along the loop
// are turned over, so the closed model keeps one orientation.
void CapAgainstNeighbours(core::Mesh& mesh, const EdgeList& loop, std::vector<bool>& marks, int projectionMode) {
  if (loop.size() < 3) return;
  absl::flat_hash_set<std::uint64_t> loopEdges;
  for (const auto& [a, b] : loop) {
    loopEdges.insert(DirectedKey(a, b));
    loopEdges.insert(DirectedKey(b, a));
  }
  const std::size_t before = mesh.GetFaceCount();
  absl::flat_hash_set<std::uint64_t> existing;
  {
    const auto& f = mesh.GetFaces();
    for (std::size_t i = 0; i + 2 < f.size(); i += 3) {
      for (int k = 0; k < 3; ++k) {
        const std::uint64_t key = DirectedKey(f[i + k], f[i + (k + 1) % 3]);
        if (loopEdges.contains(key)) existing.insert(key);
      }
    }
  }
  ScrewUpBase2(mesh, loop, marks, projectionMode);
  auto& f = mesh.GetFaces();
  int agree = 0, clash = 0;
  for (std::size_t i = before * 3; i + 2 < f.size(); i += 3) {
    for (int k = 0; k < 3; ++k) {
      const int a = f[i + k], b = f[i + (k + 1) % 3];
      // Two faces sharing an edge agree when they pass it in opposite directions: where an old
      // face runs 3 to 7, the cap should run 7 to 3. The majority decides for the whole cap, and a
      // tie leaves it as it is.
      if (existing.contains(DirectedKey(a, b))) ++clash;
      else if (existing.contains(DirectedKey(b, a))) ++agree;
    }
  }
  if (clash > agree) {
    for (std::size_t i = before * 3; i + 2 < f.size(); i += 3) std::swap(f[i + 1], f[i + 2]);
    mesh.InvalidateTopology();
  }
}

}  // namespace

bool CloseBottomCavity(const core::Mesh& input, core::Mesh& output, std::vector<int>* baseFaces, double a, double b) {
  core::Mesh work(input);
  RemoveBaseLabelOptions options;
  options.baseFaces = baseFaces;
  if (!RemoveMeshBaseLabel2(work, output, options)) return false;

  std::vector<int> rim;
  core::Vector3d normal(0, 0, 0), centre(0, 0, 0);
  core::FaceRegionPipelineForHollowing(output, normal, centre, &rim, nullptr, nullptr, 0.99, 0.8);
  output.UpdateBoundingBox(true);
  const double minZ = output.GetBoundingBox().min.z;
  output.ComputeFaceNormals(false, false);
  output.BuildAdjacency(false, false);
  const auto& v = output.GetVertices();
  const auto& faces = output.GetFaces();
  const auto& normals = output.GetFaceNormals();
  const int faceCount = static_cast<int>(output.GetFaceCount());
  auto height = [&](int vertex) { return std::fabs(v[static_cast<std::size_t>(vertex)].z - minZ); };
  auto corner = [&](int f, int k) { return faces[static_cast<std::size_t>(f) * 3 + k]; };
  auto anyHeight = [&](int f, auto pred) {
    for (int k = 0; k < 3; ++k)
      if (pred(height(corner(f, k)))) return true;
    return false;
  };
  // Vertical means within about 0.6 degrees of upright, downFacing within about 8 degrees of
  // straight down.
  auto vertical = [&](int f) { return std::fabs(normals[static_cast<std::size_t>(f)].z) < 0.01; };
  auto downFacing = [&](int f) { return std::fabs(normals[static_cast<std::size_t>(f)].z + 1) < 0.01; };
  // One corner is enough for these height tests, so a wall triangle can touch the bottom and be
  // tall at once, as the seeds below must.
  auto onBottom = [&](int f) { return anyHeight(f, [](double h) { return h < 0.01; }); };
  auto inBand = [&](int f) { return anyHeight(f, [b](double h) { return h < b; }); };
  auto tall = [&](int f) { return anyHeight(f, [a](double h) { return h > a; }); };
  // Measured above the model's lowest point, like every other height here.
  auto firstAboveBand = [&](int f) { return height(corner(f, 0)) > b; };

  std::vector<int> state(static_cast<std::size_t>(faceCount), kUnvisited);
  auto st = [&](int f) -> int& { return state[static_cast<std::size_t>(f)]; };
  std::vector<int> neighbours, walls, removal;
  for (int f : rim) {
    st(f) = kRim;
    output.GetFaceNeighbours(f, neighbours);
    for (int g : neighbours) {
      if (g >= 0 && st(g) == kUnvisited && vertical(g) && onBottom(g) && tall(g)) {
        st(g) = kWallSeed;
        walls.push_back(g);
      }
    }
  }
  std::vector<std::vector<int>> groups;
  for (int w : walls) {
    if (st(w) != kWallSeed) continue;
    std::vector<int> group{w};
    std::deque<int> queue{w};
    st(w) = kGrouped;
    while (!queue.empty()) {
      const int f = queue.front();
      queue.pop_front();
      output.GetFaceNeighbours(f, neighbours);
      for (int g : neighbours) {
        if (g < 0) continue;
        if (st(g) == kWallSeed || (st(g) == kUnvisited && vertical(g) && inBand(g) && tall(g))) {
          st(g) = kGrouped;
          queue.push_back(g);
          group.push_back(g);
        }
      }
    }
    // A dropped group keeps kGrouped, so the later floods pass it by.
    if (group.size() <= 4) continue;
    for (int f : group) {
      output.GetFaceNeighbours(f, neighbours);
      for (int g : neighbours) {
        if (g >= 0 && st(g) == kUnvisited && downFacing(g) && firstAboveBand(g)) {
          st(g) = kRemove;
          removal.push_back(g);
        }
      }
    }
    groups.push_back(std::move(group));
  }
  // Without a wall group and a ceiling there is no cavity to close; output keeps the result of the
  // label removal and the call succeeds.
  if (groups.empty() || removal.empty()) return true;

  // The ceiling.
  std::deque<int> queue(removal.begin(), removal.end());
  while (!queue.empty()) {
    const int f = queue.front();
    queue.pop_front();
    output.GetFaceNeighbours(f, neighbours);
    for (int g : neighbours) {
      if (g >= 0 && st(g) == kUnvisited && downFacing(g) && firstAboveBand(g)) {
        st(g) = kRemove;
        queue.push_back(g);
        removal.push_back(g);
      }
    }
  }
  for (std::size_t i = 0; i < groups.size(); ++i)
    for (int f : groups[i]) st(f) = kGroup + static_cast<int>(i);
  // A group may also be an outer wall of the model, since that can border the rim as well. Only
  // groups that meet the ceiling are flagged and removed. The state yields the group number: 18
  // means group 2.
  std::vector<bool> used(groups.size(), false);
  // Kept apart from removal because the loop below iterates that vector, and appending to it could
  // invalidate the iterators.
  std::vector<int> reached;
  for (int f : removal) {
    output.GetFaceNeighbours(f, neighbours);
    for (int g : neighbours) {
      if (g < 0) continue;
      if (st(g) >= kGroup) {
        used[static_cast<std::size_t>(st(g) - kGroup)] = true;
      } else if (st(g) == kUnvisited && vertical(g) && inBand(g) && tall(g)) {
        st(g) = kRemove;
        queue.push_back(g);
        reached.push_back(g);
      }
    }
  }
  removal.insert(removal.end(), reached.begin(), reached.end());
  for (std::size_t i = 0; i < groups.size(); ++i)
    if (used[i]) removal.insert(removal.end(), groups[i].begin(), groups[i].end());
  // The floor strip.
  while (!queue.empty()) {
    const int f = queue.front();
    queue.pop_front();
    output.GetFaceNeighbours(f, neighbours);
    for (int g : neighbours) {
      // Starts from the ungrouped walls reached from the ceiling. Rim faces are kept out by their
      // state, and a face has to touch the bottom to be taken.
      if (g >= 0 && st(g) == kUnvisited && (downFacing(g) || vertical(g)) && onBottom(g)) {
        st(g) = kRemove;
        queue.push_back(g);
        removal.push_back(g);
      }
    }
  }
  // Loose pieces attached to what goes.
  std::vector<int> rest;
  for (int f = 0; f < faceCount; ++f)
    if (st(f) == kUnvisited) rest.push_back(f);
  std::vector<std::vector<int>> components;
  core::FaceSubsetComponents(output, rest, components);
  // The piece with the most faces counts as the body and stays, the first one winning a tie.
  if (components.size() >= 2) {
    std::size_t largest = 0;
    for (std::size_t i = 1; i < components.size(); ++i)
      if (components[i].size() > components[largest].size()) largest = i;
    for (std::size_t i = 0; i < components.size(); ++i) {
      if (i == largest) continue;
      for (int f : components[i]) {
        // A face whose first corner lies in the bottom band ends the scan, so its piece stays
        // unless a face before it already touched.
        if (height(corner(f, 0)) < b) break;
        output.GetFaceNeighbours(f, neighbours);
        bool touches = false;
        for (int g : neighbours) touches = touches || (g >= 0 && st(g) > kRim);
        if (touches) {
          removal.insert(removal.end(), components[i].begin(), components[i].end());
          break;
        }
      }
    }
  }

  std::vector<std::vector<int>> loops;
  core::FaceSetBorderLoops(output, removal, loops);
  // Heights of the loop vertices, read before the faces go.
  absl::flat_hash_map<int, double> heights;
  for (const auto& loop : loops)
    for (int u : loop) heights[u] = height(u);
  output.RemoveFaces(removal, true);

  std::vector<bool> marks(output.GetVertexCount(), false);
  for (const auto& loop : loops) {
    if (loop.size() < 2) continue;
    EdgeList bottom, upper;
    std::vector<int> transitions;
    for (std::size_t i = 0; i + 1 < loop.size(); ++i) {
      const int u = loop[i], w = loop[i + 1];
      const bool lowU = heights[u] < b, lowW = heights[w] < b;
      if (lowU && lowW) {
        bottom.emplace_back(u, w);
      } else {
        upper.emplace_back(u, w);
        // The low end of a mixed edge is where the bottom part meets the upper part. Heights 0, 0,
        // 0, 5, 5 and back to the first vertex, with b = 1, give two bottom edges, three upper
        // edges and two transitions; the chord between those closes a triangle below and a
        // four-sided polygon above.
        if (lowU != lowW) transitions.push_back(lowU ? u : w);
      }
    }
    const auto& pv = output.GetVertices();
    while (transitions.size() > 2) {
      double best = DBL_MAX;
      std::size_t bi = 0, bj = 1;
      for (std::size_t i = 0; i < transitions.size(); ++i) {
        for (std::size_t j = i + 1; j < transitions.size(); ++j) {
          const auto d = pv[static_cast<std::size_t>(transitions[i])] - pv[static_cast<std::size_t>(transitions[j])];
          const double d2 = d.x * d.x + d.y * d.y + d.z * d.z;
          if (d2 < best) {
            best = d2;
            bi = i;
            bj = j;
          }
        }
      }
      // Equal ends mean a single low vertex between two high ones, listed twice; a chord there
      // would be a point.
      if (transitions[bi] != transitions[bj]) {
        // The chord closes both caps it separates.
        bottom.emplace_back(transitions[bi], transitions[bj]);
        upper.emplace_back(transitions[bi], transitions[bj]);
      }
      // bj is the larger index and goes first; erasing bi before it would shift it.
      transitions.erase(transitions.begin() + static_cast<std::ptrdiff_t>(bj));
      transitions.erase(transitions.begin() + static_cast<std::ptrdiff_t>(bi));
    }
    if (transitions.size() == 2) {
      bottom.emplace_back(transitions[0], transitions[1]);
      upper.emplace_back(transitions[0], transitions[1]);
    }
    // The bottom part is nearly level and is triangulated as it stands, while the upper part may
    // be upright and is laid flat first. The second call scans the mesh afresh, so the upper cap
    // is also matched to the bottom cap along their chord.
    CapAgainstNeighbours(output, bottom, marks, 0);
    CapAgainstNeighbours(output, upper, marks, 1);
  }
  output.ClearDerivedData();
  // Left until after the last cap, because loops, heights and marks address vertices by index.
  output.RemoveUnreferencedVertices();
  output.ComputeFaceNormals(true, false);
  return true;
}
