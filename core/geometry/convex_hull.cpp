#include "core/geometry/convex_hull.h"

#include <array>
#include <set>

#include <string>

#include "core/base/logger.h"
#include "core/base/singleton.h"
#include "core/io/convex_hull_3d.h"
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

// Builds, logging a failure under `what`.
bool Build(core_io::QhullRun& run, int dim, int count, const double* coords, const char* command,
           const char* what) {
  if (!run.Build(dim, count, const_cast<double*>(coords), command)) {
    LogFailure(run, what);
    return false;
  }
  return true;
}

void Hull3D(const std::vector<_Vector3<double>>& pts, std::vector<int32_t>& triangles,
            std::vector<_Vector3<double>>* normals) {
  triangles.clear();
  if (normals) normals->clear();
  std::vector<std::array<int32_t, 3>> faces;
  if (!core_io::ConvexHull3D(pts.empty() ? nullptr : pts.front().Data(), pts.size(), faces)) {
    Singleton<Logger>::Instance().Logf(
        "[ConvexHull3D] no hull: %d points span no volume (fewer than four distinct, or flat)",
        static_cast<int>(pts.size()));
    return;
  }
  triangles.reserve(faces.size() * 3);
  if (normals) normals->reserve(faces.size());
  double volume6 = 0.0;
  for (const auto& f : faces) {
    const _Vector3<double>& p0 = pts[static_cast<size_t>(f[0])];
    const _Vector3<double> n = (pts[static_cast<size_t>(f[1])] - p0).Cross(pts[static_cast<size_t>(f[2])] - p0);
    volume6 += (p0 - pts[0]).Dot(n);
    triangles.insert(triangles.end(), f.begin(), f.end());
    if (normals) normals->push_back(n / n.Length());
  }
  // A hull of nearly coplanar points is a sliver no caller can use: reported
  // like exactly flat input.
  BoundingBox box;
  for (int32_t t : triangles) box.Grow(pts[static_cast<size_t>(t)]);
  const double d = box.IsValid() ? box.Size().Length() : 0.0;
  if (!(volume6 > 1e-9 * d * d * d)) {
    triangles.clear();
    if (normals) normals->clear();
    Singleton<Logger>::Instance().Logf("[ConvexHull3D] no hull: the points span no volume (nearly flat input)");
  }
}

}  // namespace

void ConvexHull3D(const std::vector<_Vector3<double>>& points, std::vector<int32_t>& triangles,
                  std::vector<_Vector3<double>>* normals) {
  Hull3D(points, triangles, normals);
}

void ConvexHull3D(const Mesh& mesh, std::vector<int32_t>& triangles, std::vector<_Vector3<double>>* normals) {
  ConvexHull3D(mesh.GetVertices(), triangles, normals);
}

void QhullConvexHull2D(const std::vector<_Vector2<double>>& points, std::vector<int32_t>& hull) {
  hull.clear();
  if (points.size() < 3) {
    Singleton<Logger>::Instance().Logf("[QhullConvexHull2D] Qhull failed: %d points, at least 3 needed",
                                       static_cast<int>(points.size()));
    return;
  }
  core_io::QhullRun run;
  if (!Build(run, 2, static_cast<int>(points.size()), points.empty() ? nullptr : &points.front().x, "qhull",
             "QhullConvexHull2D"))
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
  ConvexHull3D(copy, target.GetFaces(), &target.GetFaceNormals());
  // A failed hull leaves the target empty rather than a cloud of unused points.
  if (target.GetFaces().empty()) return;
  target.GetVertices().swap(copy);
  target.InvalidateTopology();
  target.RemoveUnreferencedVertices();
  target.UpdateBoundingBox(true);
}

void ConvexHullMesh(const Mesh& source, Mesh& target) { ConvexHullMesh(source.GetVertices(), target); }

}  // namespace core
