/*
 * Finds the flat bottom of a base by growing near-planar regions over face adjacency, and turns
 * and shifts a mesh so that this region faces down. LargestNearPlanarRegion does the growth for
 * both FindBaseBottomFaces and LevelMeshOnBase, with GrowthRules selecting the variant. The first
 * then adds downward patches at a similar height; the second derives a base normal from the region
 * and transforms the mesh. The growth step also prepares the normals, areas and adjacency that the
 * later steps read, so it has to run first.
 */
#include "dental/base_bottom.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <deque>

#include "core/base/matrix4.h"
#include "core/mesh/mesh.h"
#include "core/math/dense_solver.h"
#include "core/math/geometry_helpers.h"

namespace {

using core::Vector3d;

constexpr double kDegenerate = 2.220446049250313e-16;  // 2^-52
constexpr double kLevelZTolerance = 1e-4;
// Normals within about 8 degrees of straight down count as downward.
constexpr double kDownNormalZ = -0.99;

double Dot(const Vector3d& a, const Vector3d& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

double MeanFaceZ(const core::Mesh& mesh, int face) {
  const auto& v = mesh.GetVertices();
  const auto& f = mesh.GetFaces();
  const std::size_t i = static_cast<std::size_t>(face) * 3;
  return (v[f[i]].z + v[f[i + 1]].z + v[f[i + 2]].z) / 3.0;
}

// The two flavours of region growth: the bottom finder's and the levelling's.
struct GrowthRules {
  bool largeLevelFacesBridge;  // a large level face with a long XY edge may start a bridge
  bool bridgeHeightTest;       // a face reached across a bridge must lie near the bridge's start
  bool appendAllBridgeFaces;   // all bridge faces join (else only level ones with an edge > 1)
};

// The largest near-planar region by area (first of equal ones wins).
std::vector<int> LargestNearPlanarRegion(core::Mesh& mesh, double cosTolerance, double areaFraction,
                                         const GrowthRules& rules) {
  mesh.ComputeFaceNormals(false, true);
  mesh.BuildAdjacency(false, false);
  const int faceCount = static_cast<int>(mesh.GetFaceCount());
  std::vector<int> best;
  if (faceCount == 0) return best;
  const auto& normals = mesh.GetFaceNormals();
  const auto& areas = mesh.GetFaceAreas();
  double total = 0;
  for (int i = 0; i < faceCount; ++i) total += areas[static_cast<std::size_t>(i)];
  // The threshold is a fraction of the mean face area: 1000 faces with a total area of 500 and a
  // fraction of 0.001 give 0.0005. Faces below it are too small for their normals to matter and
  // may be bridged; faces above it may seed a region.
  const double threshold = total / faceCount * areaFraction;
  auto small = [&](int f) { return areas[static_cast<std::size_t>(f)] < threshold; };

  std::vector<bool> visited(static_cast<std::size_t>(faceCount), false);
  double bestArea = -1;
  std::vector<int> neighbours, bridgeNeighbours;
  for (int seed = 0; seed < faceCount; ++seed) {
    // With a total area of 0 the threshold is 0 too, no face exceeds it, and the result stays
    // empty.
    if (visited[static_cast<std::size_t>(seed)] || !(areas[static_cast<std::size_t>(seed)] > threshold)) continue;
    std::vector<int> region{seed};
    std::deque<int> queue{seed};
    visited[static_cast<std::size_t>(seed)] = true;
    double area = areas[static_cast<std::size_t>(seed)];
    const Vector3d nSeed = normals[static_cast<std::size_t>(seed)];
    // Faces are compared with the seed's normal and not with their neighbour's, so a gently
    // curving surface cannot drift away from the seed direction step by step. A cosine of 0.94
    // allows about 20 degrees, 0.9995 about 1.8.
    auto matches = [&](int f) { return Dot(nSeed, normals[static_cast<std::size_t>(f)]) > cosTolerance; };
    while (!queue.empty()) {
      const int face = queue.front();
      queue.pop_front();
      mesh.GetFaceNeighbours(face, neighbours);
      for (int d : neighbours) {
        if (visited[static_cast<std::size_t>(d)]) continue;
        if (matches(d)) {
          visited[static_cast<std::size_t>(d)] = true;
          region.push_back(d);
          queue.push_back(d);
          area += areas[static_cast<std::size_t>(d)];
          continue;
        }
        if (!small(d) && !(rules.largeLevelFacesBridge && IsLevelFaceWithLongEdge(mesh, d, kLevelZTolerance, 4))) {
          continue;
        }
        // Bridge across small (or long level) faces to matching faces beyond.
        double zRef = 0;
        int zCount = 0;
        std::vector<int> dNeighbours;
        mesh.GetFaceNeighbours(d, dNeighbours);
        // The mean height of the visited faces around d is the reference for the bridge height
        // test.
        for (int g : dNeighbours) {
          if (!visited[static_cast<std::size_t>(g)]) continue;
          zRef += MeanFaceZ(mesh, g);
          ++zCount;
        }
        if (zCount) zRef /= zCount;
        std::vector<int> bridge{d};
        std::deque<int> bridgeQueue{d};
        visited[static_cast<std::size_t>(d)] = true;
        bool found = false;
        while (!bridgeQueue.empty()) {
          const int f = bridgeQueue.front();
          bridgeQueue.pop_front();
          mesh.GetFaceNeighbours(f, bridgeNeighbours);
          for (int g : bridgeNeighbours) {
            if (visited[static_cast<std::size_t>(g)]) continue;
            // Small faces extend the bridge whatever their direction. A larger matching face goes
            // to the region's own queue instead, so ordinary growth resumes from it.
            if (small(g)) {
              visited[static_cast<std::size_t>(g)] = true;
              bridge.push_back(g);
              bridgeQueue.push_back(g);
            } else if (matches(g) && (!rules.bridgeHeightTest || std::fabs(MeanFaceZ(mesh, g) - zRef) < 0.5)) {
              visited[static_cast<std::size_t>(g)] = true;
              region.push_back(g);
              queue.push_back(g);
              area += areas[static_cast<std::size_t>(g)];
              found = true;
            }
          }
        }
        // A successful bridge counts with its full area, even where the rules keep some of its
        // faces out of the list.
        if (found) {
          for (int b : bridge) {
            if (rules.appendAllBridgeFaces || IsLevelFaceWithLongEdge(mesh, b, kLevelZTolerance, 1)) region.push_back(b);
            area += areas[static_cast<std::size_t>(b)];
          }
        } else {
          // A bridge that led nowhere is released, so that growth from another side or a later
          // seed can still use its faces.
          for (int b : bridge) visited[static_cast<std::size_t>(b)] = false;
        }
      }
    }
    if (area > bestArea) {
      bestArea = area;
      best = std::move(region);
    }
  }
  return best;
}

}  // namespace

bool IsLevelFaceWithLongEdge(const core::Mesh& mesh, int face, double zTolerance, double minLength) {
  const auto& v = mesh.GetVertices();
  const auto& f = mesh.GetFaces();
  const std::size_t i = static_cast<std::size_t>(face) * 3;
  const Vector3d& a = v[f[i]];
  const Vector3d& b = v[f[i + 1]];
  const Vector3d& c = v[f[i + 2]];
  const double dz = std::max({std::fabs(a.z - b.z), std::fabs(b.z - c.z), std::fabs(c.z - a.z)});
  if (dz > zTolerance) return false;
  // Lengths stay squared to avoid square roots. For the level triangle (0,0), (3,0), (0,3) the
  // largest value is 18, which passes a minLength of 4 (16) although both legs are only 3 long.
  auto xy2 = [](const Vector3d& p, const Vector3d& q) {
    return (p.x - q.x) * (p.x - q.x) + (p.y - q.y) * (p.y - q.y);
  };
  return std::max({xy2(a, b), xy2(b, c), xy2(c, a)}) > minLength * minLength;
}

// Faces without an entry in the normal array are skipped, so face normals must have been computed;
// otherwise the range comes back empty, with minZ above maxZ.
void DownFacingZRange(const core::Mesh& mesh, const std::vector<int>& faces, double& minZ, double& maxZ) {
  minZ = DBL_MAX;
  maxZ = -DBL_MAX;
  const auto& normals = mesh.GetFaceNormals();
  const auto& v = mesh.GetVertices();
  const auto& f = mesh.GetFaces();
  for (int face : faces) {
    if (static_cast<std::size_t>(face) >= normals.size() || normals[static_cast<std::size_t>(face)].z > kDownNormalZ) continue;
    for (int k = 0; k < 3; ++k) {
      const double z = v[f[static_cast<std::size_t>(face) * 3 + k]].z;
      minZ = std::min(minZ, z);
      maxZ = std::max(maxZ, z);
    }
  }
}

void FindBaseBottomFaces(core::Mesh& mesh, std::vector<int>& out, double cosTolerance, double areaFraction) {
  out = LargestNearPlanarRegion(mesh, cosTolerance, areaFraction, GrowthRules{true, true, false});
  const int faceCount = static_cast<int>(mesh.GetFaceCount());
  if (faceCount == 0) return;
  std::vector<bool> taken(static_cast<std::size_t>(faceCount), false);
  for (int f : out) taken[static_cast<std::size_t>(f)] = true;

  const auto& v = mesh.GetVertices();
  const auto& faces = mesh.GetFaces();
  double minZ = DBL_MAX, maxZ = -DBL_MAX;
  for (int face : out) {
    for (int k = 0; k < 3; ++k) {
      const double z = v[faces[static_cast<std::size_t>(face) * 3 + k]].z;
      minZ = std::min(minZ, z);
      maxZ = std::max(maxZ, z);
    }
  }
  // A spread above 0.9 means the region took in faces at clearly different heights, so the range
  // is measured again from its downward faces alone. If there are none, the range is inverted, no
  // patch mean can fall inside it and nothing is added below.
  if (maxZ - minZ > 0.9) DownFacingZRange(mesh, out, minZ, maxZ);
  // The test on patch means is strict, so a perfectly flat region would accept nothing. A region
  // lying entirely at z = 0 gets the range -0.01 to 0.01, and a patch at 0 then fits.
  if (maxZ - minZ < 0.02) {
    minZ -= 0.01;
    maxZ += 0.01;
  }

  const auto& normals = mesh.GetFaceNormals();
  std::vector<int> neighbours;
  for (int i = 0; i < faceCount; ++i) {
    if (taken[static_cast<std::size_t>(i)]) continue;
    // Marked before the normal test: a rejected face can be dropped for good, because patch growth
    // refuses non-downward faces as well.
    taken[static_cast<std::size_t>(i)] = true;
    if (!(normals[static_cast<std::size_t>(i)].z < kDownNormalZ)) continue;
    std::vector<int> patch, stack{i};
    while (!stack.empty()) {
      const int f = stack.back();
      stack.pop_back();
      patch.push_back(f);
      mesh.GetFaceNeighbours(f, neighbours);
      for (int g : neighbours) {
        if (taken[static_cast<std::size_t>(g)] || normals[static_cast<std::size_t>(g)].z > kDownNormalZ) continue;
        taken[static_cast<std::size_t>(g)] = true;
        stack.push_back(g);
      }
    }
    double sum = 0;
    for (int f : patch) sum += MeanFaceZ(mesh, f) * 3.0;
    // The mean runs over face corners without area weights, so a tiny face counts as much as a
    // large one. The patch is then taken or left as a whole.
    const double mean = sum / (3.0 * static_cast<double>(patch.size()));
    if (minZ < mean && mean < maxZ) out.insert(out.end(), patch.begin(), patch.end());
  }
}

// Uses a much tighter normal tolerance than the bottom search usually gets, and keeps all bridge
// faces so that the plane fit sees the whole region.
bool LevelMeshOnBase(core::Mesh& mesh, std::vector<int>* out) {
  const std::vector<int> region = LargestNearPlanarRegion(mesh, 0.9995, 0.001, GrowthRules{false, false, true});
  if (region.empty()) return false;
  const auto& normals = mesh.GetFaceNormals();
  const auto& areas = mesh.GetFaceAreas();
  const auto& v = mesh.GetVertices();
  const auto& f = mesh.GetFaces();
  auto centroid = [&](int face) {
    const std::size_t i = static_cast<std::size_t>(face) * 3;
    return (v[f[i]] + v[f[i + 1]] + v[f[i + 2]]) / 3.0;
  };

  // m adds up the face normals without weights, while c is the area-weighted centroid, so many
  // small faces cannot pull the reference point towards themselves.
  Vector3d m(0, 0, 0), c(0, 0, 0);
  double areaSum = 0;
  for (int face : region) {
    m += normals[static_cast<std::size_t>(face)];
    c += centroid(face) * areas[static_cast<std::size_t>(face)];
    areaSum += areas[static_cast<std::size_t>(face)];
  }
  const double mLen = std::sqrt(Dot(m, m));
  // A region whose normals cancel out gives no direction to level along.
  if (!(mLen >= kDegenerate) || !(areaSum > 0)) return false;
  m = m / mLen;
  c = c / areaSum;

  Vector3d baseNormal = m;
  // From five faces on, a plane is also fitted to the face centroids. Each of these rows holds one
  // centroid's plane equation in the three normal components and the offset.
  if (region.size() >= 5) {
    const int rows = static_cast<int>(region.size()) + 1;
    Solver::DenseMatrix a(rows, 4);
    Solver::DenseVector b(rows);
    for (int r = 0; r + 1 < rows; ++r) {
      const Vector3d q = centroid(region[static_cast<std::size_t>(r)]);
      a(r, 0) = q.x;
      a(r, 1) = q.y;
      a(r, 2) = q.z;
      a(r, 3) = 1;
    }
    // This last row fixes the normal's component along m to 1, which rules out the useless
    // all-zero solution.
    a(rows - 1, 0) = m.x;
    a(rows - 1, 1) = m.y;
    a(rows - 1, 2) = m.z;
    b[rows - 1] = 1;
    // Solve leaves its solution in b: the unscaled plane normal in b[0] to b[2] and the offset in
    // b[3].
    if (Solver::Solve(a, b)) {
      Vector3d u(b[0], b[1], b[2]);
      const double uLen = std::sqrt(Dot(u, u));
      if (uLen >= kDegenerate) u = u / uLen;
      const Vector3d p0 = c - u * core::PointPlaneDistance(c, b[0], b[1], b[2], b[3]);
      double devFit = 0, devMean = 0;
      for (int face : region) {
        const Vector3d q = centroid(face);
        devFit = std::max(devFit, std::fabs(Dot(u, q) - Dot(u, p0)));
        devMean = std::max(devMean, std::fabs(Dot(m, q) - Dot(m, c)));
      }
      // The fitted normal replaces the mean normal only when its worst centroid deviation is
      // smaller. It is flipped to agree with m where needed, since the opposite sign would turn
      // the base upwards.
      if (devMean > devFit && uLen >= kDegenerate) baseNormal = Dot(m, u) < 0 ? -u : u;
    }
  }
  if (out) *out = region;
  mesh.Transform(RotationBetweenVectors(baseNormal, Vector3d(0, 0, -1)));
  // The box must be refreshed after the rotation, because the shift is taken from the turned mesh.
  // A minimum of (-3, 2, -7) gives a move of (3, -2, 7).
  mesh.UpdateBoundingBox(true);
  const auto box = mesh.GetBoundingBox();
  core::Matrix4d move;
  move.m[12] = -box.min.x;
  move.m[13] = -box.min.y;
  move.m[14] = -box.min.z;
  mesh.Transform(move);
  return true;
}
