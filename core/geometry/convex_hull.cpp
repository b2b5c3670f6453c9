#include "core/geometry/convex_hull.h"

#include <array>
#include <set>

#include <absl/container/flat_hash_map.h>
#include <absl/hash/hash.h>
#include <string>

#include "core/base/logger.h"
#include "core/base/singleton.h"
#include "core/io/qhull_run.h"

namespace core {
namespace {

// Logs a failed run: the first line of Qhull's report names the error.
void LogFailure(core_io::QhullRun& run, const char* what) {
  std::string text = run.ErrorText();
  const size_t eol = text.find('\n');
  if (eol != std::string::npos) text.resize(eol);
  Singleton<Logger>::Instance().Logf("[%s] Qhull failed (%d): %s", what, run.Code(), text.c_str());
}

// Builds and triangulates, logging a failure under `what`.
bool BuildTriangulated(core_io::QhullRun& run, int dim, int count, const double* coords, const char* command,
                       const char* what, bool triangulate) {
  if (!run.Build(dim, count, const_cast<double*>(coords), command) || (triangulate && !run.Triangulate())) {
    LogFailure(run, what);
    return false;
  }
  return true;
}

void Hull3D(const double* coords, int count, const std::vector<_Vector3<double>>& pts,
            std::vector<int32_t>& triangles, std::vector<_Vector3<double>>* normals) {
  triangles.clear();
  if (normals) normals->clear();
  if (count < 4) {
    Singleton<Logger>::Instance().Logf("[QhullConvexHull3D] Qhull failed: %d points, at least 4 needed", count);
    return;
  }
  // Each repeated point takes part once, under the index seen first (Qhull
  // would pick any of the copies).
  std::vector<double> unique;
  std::vector<int32_t> uniqueToInput;
  {
    absl::flat_hash_map<std::array<double, 3>, int32_t, absl::Hash<std::array<double, 3>>> seen;
    seen.reserve(static_cast<size_t>(count));
    bool repeats = false;
    for (int i = 0; i < count; ++i)
      if (!seen.emplace(std::array<double, 3>{pts[i].x, pts[i].y, pts[i].z}, i).second) {
        repeats = true;
        break;
      }
    if (repeats) {
      seen.clear();
      for (int i = 0; i < count; ++i)
        if (seen.emplace(std::array<double, 3>{pts[i].x, pts[i].y, pts[i].z}, i).second) {
          unique.insert(unique.end(), {pts[i].x, pts[i].y, pts[i].z});
          uniqueToInput.push_back(i);
        }
      coords = unique.data();
      count = static_cast<int>(uniqueToInput.size());
      if (count < 4) {
        Singleton<Logger>::Instance().Logf("[QhullConvexHull3D] Qhull failed: %d distinct points, at least 4 needed",
                                           count);
        return;
      }
    }
  }
  // Triangulated output ("Qt") rather than joggled input: on cospherical
  // points (any finely tessellated round part) joggling hits precision errors
  // and restarts the build several times, which grows faster than the input.
  core_io::QhullRun run;
  if (!BuildTriangulated(run, 3, count, coords, "qhull Qt", "QhullConvexHull3D", true)) return;
  qhT* qh = run.Get();
  triangles.reserve(static_cast<size_t>(qh->num_facets) * 3);
  if (normals) normals->reserve(qh->num_facets);
  double volume6 = 0.0;
  facetT* facet;
  FORALLfacets {
    if (!facet->simplicial || qh_setsize(qh, facet->vertices) != 3) continue;
    // Qhull's own orientation: a facet with the top flag lists its vertices
    // clockwise seen from outside, one without it counter-clockwise. A triangle of a merged coplanar
    // facet may have (nearly) zero area, where the sign of a cross product
    // would be noise.
    vertexT* const* v = reinterpret_cast<vertexT* const*>(SETaddr_(facet->vertices, vertexT));
    const bool top = facet->toporient;
    const int order[3] = {top ? 1 : 0, top ? 0 : 1, 2};
    int32_t idx[3];
    for (int k = 0; k < 3; ++k) {
      const int32_t id = qh_pointid(qh, v[order[k]]->point);
      idx[k] = uniqueToInput.empty() ? id : uniqueToInput[id];
    }
    const _Vector3<double>& p0 = pts[idx[0]];
    const _Vector3<double> n = (pts[idx[1]] - p0).Cross(pts[idx[2]] - p0);
    volume6 += (p0 - pts[0]).Dot(n);
    triangles.insert(triangles.end(), idx, idx + 3);
    if (normals) normals->emplace_back(facet->normal[0], facet->normal[1], facet->normal[2]);
  }
  // A hull of (nearly) coplanar points has no volume: reported as the failure
  // Qhull itself reports for exactly flat input.
  BoundingBox box;
  for (int32_t t : triangles) box.Grow(pts[t]);
  const double d = box.IsValid() ? box.Size().Length() : 0.0;
  if (!(volume6 > 1e-9 * d * d * d)) {
    triangles.clear();
    if (normals) normals->clear();
    Singleton<Logger>::Instance().Logf("[QhullConvexHull3D] Qhull failed: the points span no volume (flat input)");
  }
}

}  // namespace

void QhullConvexHull3D(const std::vector<_Vector3<double>>& points, std::vector<int32_t>& triangles,
                       std::vector<_Vector3<double>>* normals) {
  Hull3D(points.empty() ? nullptr : points.front().Data(), static_cast<int>(points.size()), points, triangles,
         normals);
}

void QhullConvexHull3D(const Mesh& mesh, std::vector<int32_t>& triangles, std::vector<_Vector3<double>>* normals) {
  QhullConvexHull3D(mesh.GetVertices(), triangles, normals);
}

void QhullConvexHull2D(const std::vector<_Vector2<double>>& points, std::vector<int32_t>& hull) {
  hull.clear();
  if (points.size() < 3) {
    Singleton<Logger>::Instance().Logf("[QhullConvexHull2D] Qhull failed: %d points, at least 3 needed",
                                       static_cast<int>(points.size()));
    return;
  }
  core_io::QhullRun run;
  if (!BuildTriangulated(run, 2, static_cast<int>(points.size()), points.empty() ? nullptr : &points.front().x,
                         "qhull", "QhullConvexHull2D", false))
    return;
  qhT* qh = run.Get();
  facetT* facet = qh->facet_list;
  if (!facet || !facet->next || !facet->vertices) return;
  std::set<unsigned> visited{facet->id};
  vertexT* current = static_cast<vertexT*>(SETfirst_(facet->vertices));
  while (true) {
    hull.push_back(qh_pointid(qh, current->point));
    facetT *neighbor, **neighborp;
    facetT* nextFacet = nullptr;
    FOREACHneighbor_(facet) {
      if (visited.count(neighbor->id)) continue;
      if (qh_setin(neighbor->vertices, current)) {
        nextFacet = neighbor;
        break;
      }
    }
    if (!nextFacet) break;
    visited.insert(nextFacet->id);
    facet = nextFacet;
    vertexT* a = static_cast<vertexT*>(SETfirst_(facet->vertices));
    vertexT* b = static_cast<vertexT*>(SETsecond_(facet->vertices));
    current = (a == current) ? b : a;
  }
}

void ConvexHullMesh(const std::vector<_Vector3<double>>& points, Mesh& target) {
  std::vector<_Vector3<double>> copy(points);
  target.Clear();
  QhullConvexHull3D(copy, target.GetFaces(), &target.GetFaceNormals());
  // A failed hull leaves the target empty rather than a cloud of unused points.
  if (target.GetFaces().empty()) return;
  target.GetVertices().swap(copy);
  target.InvalidateTopology();
  target.RemoveUnreferencedVertices();
  target.UpdateBoundingBox(true);
}

void ConvexHullMesh(const Mesh& source, Mesh& target) { ConvexHullMesh(source.GetVertices(), target); }

}  // namespace core
