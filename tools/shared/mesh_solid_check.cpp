#include "tools/shared/mesh_solid_check.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include <tbb/parallel_sort.h>

#include "core/mesh/mesh.h"
#include "core/mesh/solid_check.h"
#include "tools/shared/merge_duplicate_vertices.h"

namespace model_ops {

bool IsSolidMesh(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F) {
  if (!V.allFinite()) return false;
  if (F.rows() == 0) return true;
  if (F.cols() != 3) return false;
  // Dense results repeat a vertex wherever two source faces meet it, so the
  // check runs on the exactly welded copy.
  Eigen::MatrixXd W = V;
  Eigen::MatrixXi G = F;
  MergeDuplicateVertices(W, G, 0.0);
  if ((G.array() < 0).any() || (G.array() >= W.rows()).any()) return false;
  core::Mesh mesh;
  mesh.ReserveVertices(static_cast<std::size_t>(W.rows()));
  mesh.ReserveFaces(static_cast<std::size_t>(G.rows()));
  for (Eigen::Index i = 0; i < W.rows(); ++i) mesh.AddVertex(W(i, 0), W(i, 1), W(i, 2));
  for (Eigen::Index f = 0; f < G.rows(); ++f) mesh.AddFace(G(f, 0), G(f, 1), G(f, 2));
  return core::CheckSolid(mesh).IsSolid();
}

SurfaceSolidCheck CheckSurfaceSolid(const ModelConvert::SurfaceMesh& mesh) {
  using Point = ModelConvert::Point;
  SurfaceSolidCheck check;
  check.faceCount = mesh.number_of_faces();
  // Welded ids: vertices with exactly equal points share one.
  std::vector<uint32_t> order;
  order.reserve(mesh.number_of_vertices());
  for (auto v : mesh.vertices()) {
    const Point& p = mesh.point(v);
    if (!std::isfinite(p.x()) || !std::isfinite(p.y()) || !std::isfinite(p.z())) check.finite = false;
    order.push_back(static_cast<uint32_t>(v.idx()));
  }
  if (!check.finite) return check;
  auto point = [&](uint32_t i) -> const Point& { return mesh.point(ModelConvert::SurfaceMesh::Vertex_index(i)); };
  // Both sorts order fully (ties broken by index, equal pairs are equal), so
  // the parallel sort gives the same order at any thread count.
  tbb::parallel_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
    const Point &p = point(a), &q = point(b);
    if (p.x() != q.x()) return p.x() < q.x();
    if (p.y() != q.y()) return p.y() < q.y();
    if (p.z() != q.z()) return p.z() < q.z();
    return a < b;
  });
  std::vector<uint32_t> weld(mesh.num_vertices(), 0);
  for (size_t i = 0; i < order.size(); ++i) {
    weld[order[i]] = (i > 0 && point(order[i]) == point(order[i - 1])) ? weld[order[i - 1]] : order[i];
  }
  // Directed edges as (from << 32 | to).
  std::vector<uint64_t> forward, backward;
  forward.reserve(3 * check.faceCount);
  backward.reserve(3 * check.faceCount);
  bool haveOrigin = false;
  Point origin;
  double volume = 0.0;
  for (auto f : mesh.faces()) {
    auto h = mesh.halfedge(f);
    for (auto g : CGAL::halfedges_around_face(h, mesh)) {
      if (mesh.is_border(mesh.opposite(g))) check.closed = false;
      const uint32_t a = weld[mesh.source(g).idx()], b = weld[mesh.target(g).idx()];
      if (a == b) {
        check.balanced = false;  // an edge collapsed to a point
        continue;
      }
      forward.push_back(static_cast<uint64_t>(a) << 32 | b);
      backward.push_back(static_cast<uint64_t>(b) << 32 | a);
    }
    const Point& p = mesh.point(mesh.source(h));
    if (!haveOrigin) {
      origin = p;
      haveOrigin = true;
    }
    volume += CGAL::volume(origin, p, mesh.point(mesh.target(h)), mesh.point(mesh.target(mesh.next(h))));
  }
  check.signedVolume = volume;
  tbb::parallel_sort(forward.begin(), forward.end());
  tbb::parallel_sort(backward.begin(), backward.end());
  if (forward != backward) check.balanced = false;
  return check;
}

}  // namespace model_ops
