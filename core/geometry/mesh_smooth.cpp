#include "core/geometry/mesh_smooth.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "core/base/logger.h"
#include "core/base/singleton.h"
#include "core/geometry/cotangent_laplacian.h"

namespace {

double RegionVolume(const core::Mesh& mesh, const std::vector<int32_t>& faces) {
  return faces.empty() ? mesh.GetVolume() : mesh.GetVolumeOfFaces(faces, false);
}

template <typename Fn>
void ForEachVertex(const std::vector<int32_t>* list, int32_t count, Fn fn) {
  if (list) {
    for (int32_t v : *list)
      if (v >= 0 && v < count) fn(v);
  } else {
    for (int32_t v = 0; v < count; ++v) fn(v);
  }
}

}  // namespace

MeshSmooth::SmoothingContext::SmoothingContext(const core::Mesh& mesh, const std::vector<int32_t>* list)
    : vertices(list) {
  work.CopyGeometry(mesh);
  work.BuildAdjacency(false, false);
  work.ComputeFaceNormals(false, true);
  if (list) {
    std::vector<bool> seen(work.GetFaceCount(), false);
    std::vector<int32_t> incident;
    for (int32_t v : *list) {
      if (v < 0 || v >= work.GetVertexCount()) continue;
      incident.clear();
      work.GetVertexFaces(v, incident);
      for (int32_t f : incident)
        if (f >= 0 && !seen[f]) {
          seen[f] = true;
          faces.push_back(f);
        }
    }
  }
}

void MeshSmooth::AddVertexWeights(SmoothingContext& ctx, const std::vector<double>& cot, int32_t v) const {
  auto& w = ctx.weights;
  w.ranges[v].first = static_cast<int32_t>(w.entries.size());
  double sum = 0.0;
  const auto& edges = ctx.work.GetEdges();
  for (int32_t e : ctx.work.GetVertexEdges()[v]) {
    const int32_t other = edges[e].first == v ? edges[e].second : (edges[e].second == v ? edges[e].first : -1);
    const double weight = useCotangentWeights ? cot[e] : 1.0;
    w.entries.emplace_back(other, weight);
    sum -= weight;
  }
  w.entries.emplace_back(v, sum);
  w.ranges[v].second = static_cast<int32_t>(w.entries.size());
}

void MeshSmooth::BuildNeighbourWeights(SmoothingContext& ctx, const std::vector<int32_t>* vertices) const {
  std::vector<double> cot;
  if (useCotangentWeights) ComputeCotangentWeights(ctx.work, cot);
  ctx.weights.entries.clear();
  ctx.weights.ranges.assign(ctx.work.GetVertexCount(), {0, 0});
  ForEachVertex(vertices, ctx.work.GetVertexCount(), [&](int32_t v) { AddVertexWeights(ctx, cot, v); });
}

void MeshSmooth::SmoothStep(SmoothingContext& ctx) const {
  const auto& src = *ctx.source;
  auto& dst = *ctx.target;
  ForEachVertex(ctx.vertices, ctx.work.GetVertexCount(), [&](int32_t i) {
    if (ctx.fixed[i]) return;
    const auto range = ctx.weights.ranges[i];
    if (range.second <= range.first) return;
    core::_Vector3<double> s;
    for (int32_t k = range.first; k < range.second; ++k) {
      const auto& entry = ctx.weights.entries[k];
      if (entry.first >= 0) s += src[entry.first] * entry.second;
    }
    const double d = ctx.weights.entries[range.second - 1].second;
    if (d == 0.0) return;
    dst[i] = src[i] + s * (ctx.lambda / std::fabs(d));
  });
}

void MeshSmooth::CommitStep(SmoothingContext& ctx) const {
  ForEachVertex(ctx.vertices, ctx.work.GetVertexCount(), [&](int32_t i) {
    if (!ctx.fixed[i]) (*ctx.source)[i] = (*ctx.target)[i];
  });
}

bool MeshSmooth::RestoreVolume(SmoothingContext& ctx, bool x, bool y, bool z) const {
  auto& log = core::Singleton<core::Logger>::Instance();
  log.Logf("Scale Point: (%d,%d,%d)", x ? 1 : 0, y ? 1 : 0, z ? 1 : 0);
  // The scaling centre is the box the input carried when smoothing began: the
  // work mesh's stored box, which the iterations did not touch.
  const core::_Vector3<double> c = ctx.work.GetBoundingBox().Center();
  ctx.work.InvalidateGeometry();
  const double volume = RegionVolume(ctx.work, ctx.faces);
  const double f = std::cbrt(ctx.startVolume / volume);
  // A zero volume before or after smoothing gives no usable factor; scaling by
  // it would collapse the mesh or make its vertices infinite.
  if (!std::isfinite(f) || !(f > 0.0)) {
    log.Logf("[MeshSmooth::Smooth] Volume not restored: start volume %g, smoothed volume %g",
             ctx.startVolume, volume);
    return false;
  }
  const core::_Vector3<double> scale(x ? f : 1.0, y ? f : 1.0, z ? f : 1.0);
  auto& dst = *ctx.target;
  ForEachVertex(ctx.vertices, ctx.work.GetVertexCount(), [&](int32_t i) {
    const core::_Vector3<double> d = dst[i] - c;
    dst[i] = c + core::_Vector3<double>(d.x * scale.x, d.y * scale.y, d.z * scale.z);
  });
  return true;
}

bool MeshSmooth::Smooth(core::Mesh& mesh, const std::vector<int32_t>* vertices) const {
  SmoothingContext ctx(mesh, vertices);
  ctx.fixed.assign(ctx.work.GetVertexCount(), false);
  const auto& edges = ctx.work.GetEdges();
  const auto& edgeFaces = ctx.work.GetEdgeFaces();
  for (size_t e = 0; e < edges.size(); ++e)
    if (edgeFaces[e].size() <= 1) {
      ctx.fixed[edges[e].first] = true;
      ctx.fixed[edges[e].second] = true;
    }
  BuildNeighbourWeights(ctx, vertices);
  ctx.lambda = std::clamp(lambda, 1e-5, 1.0);
  if (std::isnan(lambda)) ctx.lambda = 1e-5;
  ctx.source = &ctx.work.GetVertices();
  ctx.target = &mesh.GetVertices();
  const bool restore = preserveVolume || preserveVolumeZ;
  if (restore) ctx.startVolume = RegionVolume(ctx.work, ctx.faces);
  const double count = std::trunc(iterations);
  const int64_t steps = count > 0 ? (count > 1e9 ? 1000000000 : static_cast<int64_t>(count)) : 0;
  for (int64_t it = 0; it < steps; ++it) {
    SmoothStep(ctx);
    CommitStep(ctx);
  }
  bool ok = true;
  if (restore) {
    ok = RestoreVolume(ctx, preserveVolume, preserveVolume, preserveVolume || preserveVolumeZ);
  }
  mesh.ClearDerivedData();
  mesh.InvalidateGeometry();
  mesh.UpdateBoundingBox(true);
  mesh.ComputeFaceNormals(true, false);
  return ok;
}

void MeshSmooth::SetVertexPositions(core::Mesh& mesh, const std::vector<int32_t>& vertices,
                                    const Eigen::MatrixXd& positions) {
  auto& v = mesh.GetVertices();
  for (size_t i = 0; i < vertices.size() && static_cast<Eigen::Index>(i) < positions.rows(); ++i)
    v[vertices[i]] = core::_Vector3<double>(positions(i, 0), positions(i, 1), positions(i, 2));
  mesh.ClearDerivedData();
  mesh.InvalidateGeometry();
  mesh.UpdateBoundingBox(true);
  mesh.ComputeFaceNormals(true, false);
}

bool MeshSmooth::Fair(core::Mesh& mesh, const std::vector<int32_t>& vertices) const {
  mesh.BuildAdjacency(false, false);
  mesh.ComputeFaceNormals(false, true);
  const int32_t n = mesh.GetVertexCount();
  std::vector<int32_t> index(n, -1);
  std::vector<int32_t> freeList;
  std::vector<int32_t> neighbours;
  if (fixBorderRings) {
    for (int32_t v : vertices)
      if (v >= 0 && v < n) index[v] = 0;
    std::vector<int32_t> border;
    for (int32_t v : vertices) {
      if (v < 0 || v >= n) continue;
      neighbours.clear();
      mesh.GetVertexNeighbours(v, neighbours);
      for (int32_t u : neighbours)
        if (u >= 0 && index[u] < 0) {
          border.push_back(v);
          break;
        }
    }
    for (int32_t v : border) {
      index[v] = -1;
      neighbours.clear();
      mesh.GetVertexNeighbours(v, neighbours);
      for (int32_t u : neighbours)
        if (u >= 0) index[u] = -1;
    }
    for (int32_t v : vertices)
      if (v >= 0 && v < n && index[v] >= 0) {
        index[v] = static_cast<int32_t>(freeList.size());
        freeList.push_back(v);
      }
  } else {
    for (int32_t v : vertices)
      if (v >= 0 && v < n && index[v] < 0) {
        index[v] = static_cast<int32_t>(freeList.size());
        freeList.push_back(v);
      }
  }
  if (freeList.empty()) {
    core::Singleton<core::Logger>::Instance().Logf("[MeshSmooth::Fair] Not enough free vertex to fair");
    return true;
  }
  const int32_t k = std::clamp(order, 1, 4);
  CotangentLaplacian laplacian(mesh);
  const Eigen::Index rows = static_cast<Eigen::Index>(freeList.size());
  Eigen::MatrixXd B = Eigen::MatrixXd::Zero(rows, 3);
  std::vector<Eigen::Triplet<double, int32_t>> triplets;
  std::map<int32_t, double> row;
  const auto& p = mesh.GetVertices();
  for (Eigen::Index r = 0; r < rows; ++r) {
    laplacian.ExpandRow(freeList[r], k, row, 1.0);
    Eigen::RowVector3d b = Eigen::RowVector3d::Zero();
    for (const auto& [u, coefficient] : row) {
      const double w = (k % 2) ? -coefficient : coefficient;
      if (u < 0 || u >= n) continue;
      if (index[u] < 0)
        b -= w * Eigen::RowVector3d(p[u].x, p[u].y, p[u].z);
      else
        triplets.emplace_back(static_cast<int32_t>(r), index[u], w);
    }
    B.row(r) = b;
  }
  SparseMatrixD A(static_cast<int32_t>(rows), static_cast<int32_t>(rows));
  A.setFromTriplets(triplets.begin(), triplets.end());
  Eigen::MatrixXd X;
  if (!SolveSparseSPD(A, B, X)) return false;
  SetVertexPositions(mesh, freeList, X);
  return true;
}
