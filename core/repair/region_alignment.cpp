/*
 * Aligns a source mesh to a target in two passes. Each mesh is first reduced to the area-weighted
 * centroids of its smooth regions and the two small point sets are matched by ICP; the source
 * vertices, moved by that first transform, are then matched to the target vertices. If either side
 * yields fewer than four centroids, one ICP run over the meshes replaces both passes.
 */
#include "core/repair/region_alignment.h"

#include "core/numerics/rigid_alignment.h"
#include "core/repair/face_region_plane.h"
#include "core/repair/face_regions.h"

namespace core {

void CollectRegionCentroids(Mesh& mesh, std::vector<_Vector3<double>>& points, double leastArea) {
  points.clear();
  std::vector<int> faces;
  AllFaceIndices(mesh, faces);
  std::vector<std::vector<int>> regions;
  GrowSmoothFaceRegions(mesh, faces, regions, 0.95);
  // Has to run before the area table is read below, which is indexed by face number without a size
  // check.
  mesh.ComputeFaceNormals(false, true);
  const auto& areas = mesh.GetFaceAreas();
  const auto& v = mesh.GetVertices();
  const auto& f = mesh.GetFaces();
  for (const auto& region : regions) {
    double a = 0, zc = 0, xc = 0, yc = 0;
    for (int face : region) {
      const double area = areas[static_cast<std::size_t>(face)];
      const auto& p0 = v[static_cast<std::size_t>(f[static_cast<std::size_t>(face) * 3])];
      const auto& p1 = v[static_cast<std::size_t>(f[static_cast<std::size_t>(face) * 3 + 1])];
      const auto& p2 = v[static_cast<std::size_t>(f[static_cast<std::size_t>(face) * 3 + 2])];
      a += area;
      zc += area * ((p0.z + p1.z + p2.z) / 3.0);
      xc += area * (p0.x + p1.x + p2.x) * 0.3333333333333333;
      yc += area * (p0.y + p1.y + p2.y) * 0.3333333333333333;
    }
    // The sums are divided by the total area only here: faces of area 1 and 3 with centroid x 0
    // and 4 give xc = 12, a = 4 and x = 3. With leastArea at 0 the strict test also drops regions
    // of zero area, which would divide by zero.
    if (a > leastArea) points.emplace_back(xc / a, yc / a, zc / a);
  }
}

_Matrix4<double> AlignMeshByRegions(_Matrix4<double>& result, Mesh& target, Mesh& source, bool planar,
                                    double* finalError, double leastArea, double threshold) {
  std::vector<_Vector3<double>> ft, fs;
  CollectRegionCentroids(target, ft, leastArea);
  CollectRegionCentroids(source, fs, leastArea);
  if (ft.size() >= 4 && fs.size() >= 4) {
    _Matrix4<double> m1, m2;
    AlignPointsICP(m1, ft, fs, planar, finalError, threshold);
    std::vector<_Vector3<double>> placed;
    placed.reserve(source.GetVertexCount());
    for (const auto& p : source.GetVertices()) placed.push_back(TransformPoint(m1, p));
    AlignPointsICP(m2, target.GetVertices(), placed, planar, finalError, threshold);
    // m2 was fitted to points already moved by m1, so the product must keep this order.
    result = m2 * m1;
    return result;
  }
  return AlignMeshICP(result, target, source, planar, finalError, true, threshold);
}

}  // namespace core
