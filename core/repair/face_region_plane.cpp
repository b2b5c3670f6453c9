/*
 * Finds the largest region of nearly parallel faces in a mesh and measures its plane. The search
 * limits itself to one component, grows a region from each face that may seed one, keeps the
 * region of largest area and passes its faces to FaceSetMeanNormalAndCentre. One visited array
 * carries the component choice, the exclusions and the faces already used.
 */
#include "core/repair/face_region_plane.h"

#include <cmath>

#include "core/numerics/fitting.h"
#include "core/repair/face_regions.h"

namespace core {
namespace {
using V3 = _Vector3<double>;
constexpr double kUnitFloor = 2.220446049250313e-16;
}  // namespace

void AllFaceIndices(const Mesh& mesh, std::vector<int>& faces) {
  faces.resize(mesh.GetFaceCount());
  for (std::size_t i = 0; i < faces.size(); ++i) faces[i] = static_cast<int>(i);
}

void FaceSetMeanNormalAndCentre(Mesh& mesh, const std::vector<int>& faces, V3& normal, V3& centre) {
  if (faces.size() > 4) {
    Fitter::FitPlane(mesh, faces, normal, centre);
    return;
  }
  mesh.ComputeFaceNormals(false, true);
  const auto& areas = mesh.GetFaceAreas();
  const auto& normals = mesh.GetFaceNormals();
  normal = V3();
  centre = V3();
  V3 plain;
  double total = 0;
  for (int f : faces) {
    // Normals count equally whatever the face size, while centroids are weighted by area. Opposing
    // normals can cancel; the near-zero sum is then returned undivided.
    normal += normals[f];
    const V3 c = (mesh.GetCorner(f, 0) + mesh.GetCorner(f, 1) + mesh.GetCorner(f, 2)) / 3.0;
    centre += c * areas[f];
    plain += c;
    total += areas[f];
  }
  if (total > 0) centre /= total;
  else if (!faces.empty()) centre = plain / static_cast<double>(faces.size());
  const double len = normal.Length();
  if (len >= kUnitFloor) normal /= len;
}

bool FaceRegionPipelineForHollowing(Mesh& mesh, V3& normal, V3& centre, std::vector<int>* faces, const V3* direction,
                                    const std::vector<int>* excluded, double minNormalDot, double minDirectionDot) {
  mesh.ComputeFaceNormals(false, true);
  mesh.BuildAdjacency(false, false);
  const std::size_t nf = mesh.GetFaceCount();
  const auto& areas = mesh.GetFaceAreas();
  const auto& normals = mesh.GetFaceNormals();
  std::vector<std::vector<int>> comps;
  mesh.GetConnectedComponents(comps);
  std::vector<char> visited(nf, 0);
  double areaSum = 0;
  std::size_t count = 0;
  if (comps.size() < 2) {
    for (double a : areas) areaSum += a;
    count = nf;
  } else {
    std::size_t best = 0;
    double bestVolume = -1.0;
    for (std::size_t i = 0; i < comps.size(); ++i) {
      const double v = mesh.GetVolumeOfFaces(comps[i], false);
      if (v > bestVolume) {
        bestVolume = v;
        best = i;
      }
    }
    // Faces outside the chosen component start as visited, so they can neither seed nor join a
    // region. Excluded faces are marked likewise below, but still count in the mean area.
    visited.assign(nf, 1);
    for (int f : comps[best]) {
      visited[f] = 0;
      areaSum += areas[f];
    }
    count = comps[best].size();
  }
  if (excluded)
    for (int f : *excluded)
      if (f >= 0 && static_cast<std::size_t>(f) < nf) visited[f] = 1;
  const double minArea = count > 0 ? areaSum / static_cast<double>(count) * 0.001 : 0;
  std::vector<int> best, region;
  double bestArea = -1.0;
  for (std::size_t s = 0; s < nf; ++s) {
    // The strict comparison also keeps out zero-area seeds when the mean area is 0. A mean of 2
    // gives a minimum of 0.002.
    if (visited[s] || !(areas[s] > minArea)) continue;
    // The absolute value admits seeds facing either way along `direction`; faces that join later
    // are not tested against it.
    if (direction && std::fabs(normals[s].Dot(*direction)) < minDirectionDot) continue;
    GrowFaceRegionAcrossSmallFaces(mesh, static_cast<int>(s), minNormalDot, minArea, visited, region);
    double area = 0;
    for (int f : region) area += areas[f];
    if (area > bestArea) {
      bestArea = area;
      best = region;
    }
  }
  if (faces) *faces = best;
  if (best.empty()) {
    normal = V3();
    centre = V3();
    return false;
  }
  FaceSetMeanNormalAndCentre(mesh, best, normal, centre);
  return true;
}

}  // namespace core
