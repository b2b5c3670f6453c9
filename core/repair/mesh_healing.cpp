/*
 * Removes unwanted parts of a mesh and judges whether it looks like a plausible closed body.
 * Island removal works on connected components ranked by size, while patch removal grows its own
 * face groups, bounded by edges that three or more faces share, and uses marks on given faces to
 * choose what goes. Both write the surviving faces back into the same mesh and then recompute what
 * depended on the old ones.
 */
#include "core/repair/mesh_healing.h"

#include <cmath>

#include "core/base/logger.h"
#include "core/repair/face_group_mesh.h"

namespace core {
namespace {

using V3 = _Vector3<double>;

Logger& CoreLog() { return Singleton<Logger>::Instance(); }

}  // namespace

bool MeshHealing::RemoveSmallerIslands(Mesh& mesh, bool keepSameOrientation, int measure, double ratio) {
  std::vector<std::vector<int>> comps;
  mesh.GetConnectedComponents(comps);
  if (comps.size() < 2) return true;
  std::vector<double> value(comps.size(), 0);
  std::size_t largest = 0;
  if (measure == 0) {
    for (std::size_t i = 0; i < comps.size(); ++i) {
      value[i] = static_cast<double>(comps[i].size());
      if (comps[i].size() > comps[largest].size()) largest = i;
    }
    if (comps[largest].empty()) return false;
  } else if (measure == 1) {
    for (std::size_t i = 0; i < comps.size(); ++i) {
      value[i] = mesh.GetVolumeOfFaces(comps[i], true);
      // Size is compared without sign, so an inverted component can be the largest. With volumes
      // -50, 20 and -3 and `keepSameOrientation` set, -50 and -3 stay and 20 goes, whatever the
      // ratio.
      if (std::fabs(value[i]) > std::fabs(value[largest])) largest = i;
    }
  }
  std::vector<char> keep(comps.size(), 0);
  keep[largest] = 1;
  if (measure == 1 && keepSameOrientation) {
    const bool positive = value[largest] > 0;
    for (std::size_t i = 0; i < comps.size(); ++i)
      if (positive ? value[i] > 0 : value[i] < 0) keep[i] = 1;
  } else if (ratio > 0 && ratio < 1 && (measure == 0 || measure == 1)) {
    // Components reaching the threshold are kept; the smaller ones go.
    const double threshold = measure == 0 ? std::floor(ratio * value[largest]) : ratio * std::fabs(value[largest]);
    // Face counts use a floored threshold: a ratio of 0.1 on 1005 faces gives 100, so a component
    // of exactly 100 faces stays.
    for (std::size_t i = 0; i < comps.size(); ++i)
      if (std::fabs(value[i]) >= threshold) keep[i] = 1;
  }
  bool all = true;
  for (char k : keep) all = all && k;
  if (all) return true;
  std::vector<int> kept = comps[largest];
  for (std::size_t i = 0; i < comps.size(); ++i)
    if (i != largest && keep[i]) kept.insert(kept.end(), comps[i].begin(), comps[i].end());
  std::vector<int32_t> faces;
  mesh.GetFacesVertexIndices(kept, faces);
  mesh.GetFaces().swap(faces);
  mesh.InvalidateTopology();
  mesh.ComputeFaceNormals(true, false);
  mesh.RemoveUnreferencedVertices();
  mesh.ClearDerivedData();
  return true;
}

// `checks` is a bit mask: 1 tests open-edge length, 2 the balance of the normals, 4 the filling of
// the bounding box. Tests run in that order and the first failure ends the call, so at most one
// warning is logged.
bool CheckMeshQuality(Mesh& mesh, int checks) {
  if (checks & 1) {
    mesh.BuildAdjacency(false, false);
    mesh.ComputeEdgeLengths(false);
    const auto& lengths = mesh.GetEdgeLengths();
    const auto& edgeFaces = mesh.GetEdgeFaces();
    double open = 0, total = 0;
    for (std::size_t e = 0; e < lengths.size(); ++e) {
      total += lengths[e];
      if (edgeFaces[e].size() < 2) open += lengths[e];
    }
    const double rate = total > 0 ? open / total : 0;
    if (rate > 0.01) {
      CoreLog().Logf("[WARNNING] CheckMeshIntegrity fail : calcRate=%e | dstRate=%e", rate, 0.01);
      return false;
    }
  }
  if (checks & 2) {
    mesh.ComputeFaceNormals(false, true);
    const auto& areas = mesh.GetFaceAreas();
    const auto& normals = mesh.GetFaceNormals();
    double A = 0;
    V3 S;
    for (std::size_t f = 0; f < areas.size() && f < normals.size(); ++f) {
      A += areas[f];
      S += normals[f] * areas[f];
    }
    // On a closed surface the area-weighted normals cancel to zero. A unit cube lacking one side
    // leaves a sum of length 1 over an area of 5, a rate of 0.2, which fails.
    const double rate = A > 0 ? (S / A).Length() : 0;
    if (rate > 0.05) {
      CoreLog().Logf("[WARNNING] CheckNormalUniform fail : calcRate=%e | dstRate=%e", rate, 0.05);
      return false;
    }
  }
  if (checks & 4) {
    const BoundingBox& b = mesh.GetBoundingBox();
    const V3 s = b.Size();
    // A box aligned with the axes gives 1 and a sphere about 0.52; a value near zero means the
    // surface encloses almost nothing of its box.
    const double rate = mesh.GetVolume() / (s.x * s.y * s.z);
    if (rate < 0.01) {
      CoreLog().Logf("[WARNNING] CheckDensity fail : calcRate=%e | dstRate=%e", rate, 0.01);
      return false;
    }
  }
  return true;
}

bool FaceGroupTouchesMarkedFaces(const Mesh& mesh, const std::vector<int>& faces, const std::vector<char>& marks) {
  std::vector<int> nb;
  for (int f : faces) {
    if (marks[f]) return true;
    mesh.GetFaceNeighbours(f, nb);
    for (int g : nb)
      if (marks[g]) return true;
  }
  return false;
}

void AppendUnmarkedFaces(const std::vector<int>& faces, const std::vector<char>& marks, std::vector<int>& out) {
  for (int f : faces)
    if (!marks[f]) out.push_back(f);
}

void RemoveSmallPatchesNearFaces(Mesh& mesh, const std::vector<int>* addedFaces, double areaLimit) {
  const std::size_t nf = mesh.GetFaceCount();
  if (nf == 0) return;
  mesh.BuildAdjacency(false, false);
  mesh.ComputeFaceNormals(false, true);
  const auto& edgeFaces = mesh.GetEdgeFaces();
  const auto& faceEdges = mesh.GetFaceEdges();
  std::vector<char> separating(edgeFaces.size(), 0);
  // A patch attached to the body along an edge with three or more faces can thus become a group of
  // its own, although the two touch.
  for (std::size_t e = 0; e < edgeFaces.size(); ++e) separating[e] = edgeFaces[e].size() >= 3;
  std::vector<char> grouped(nf, 0);
  std::vector<std::vector<int>> groups;
  std::vector<int> stack;
  for (std::size_t f0 = 0; f0 < nf; ++f0) {
    if (grouped[f0]) continue;
    std::vector<int> group{static_cast<int>(f0)};
    grouped[f0] = 1;
    stack.assign(1, static_cast<int>(f0));
    while (!stack.empty()) {
      const int f = stack.back();
      stack.pop_back();
      for (int e : faceEdges[f]) {
        if (separating[e]) continue;
        const int g = mesh.GetOtherFaceOfEdge(f, e);
        if (g < 0 || grouped[g]) continue;
        grouped[g] = 1;
        group.push_back(g);
        stack.push_back(g);
      }
    }
    groups.push_back(std::move(group));
  }
  const long main = LargestVolumeFaceGroup(mesh, groups);
  std::vector<int> trimmed;
  // Pointers into `groups` are stored, so that vector must not grow from here on. `trimmed` is
  // still empty and is filled in the loop below. Without `addedFaces` the main group alone
  // survives.
  std::vector<const std::vector<int>*> keptLists{&groups[main], &trimmed};
  if (addedFaces) {
    std::vector<char> marks(nf, 0);
    for (int f : *addedFaces)
      if (f >= 0 && static_cast<std::size_t>(f) < nf) marks[f] = 1;
    const auto& areas = mesh.GetFaceAreas();
    for (std::size_t g = 0; g < groups.size(); ++g) {
      if (static_cast<long>(g) == main) continue;
      if (!FaceGroupTouchesMarkedFaces(mesh, groups[g], marks)) {
        keptLists.push_back(&groups[g]);
        continue;
      }
      double area = 0;
      for (int f : groups[g]) area += areas[f];
      // With a limit of 5, a touching group of area 3 keeps just its unmarked faces and one of
      // area 8 stays whole. A limit of zero or less trims touching groups of whatever area.
      if (areaLimit <= 0 || area < areaLimit) AppendUnmarkedFaces(groups[g], marks, trimmed);
      else keptLists.push_back(&groups[g]);
    }
  }
  Mesh rebuilt;
  BuildMeshFromFaceGroups(mesh, rebuilt, keptLists);
  mesh.CopyGeometry(rebuilt);
  mesh.UpdateBoundingBox(true);
  mesh.ComputeFaceNormals(true, false);
}

}  // namespace core
