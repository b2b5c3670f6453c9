#include "core/io/model_parameter.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "core/io/matrix_mesh_ops.h"
#include "core/io/model_convert.h"
#include "core/io/qhull_run.h"
#include "core/io/tool_log.h"

namespace mp2 {

namespace {

using ModelConvert::FaceMatrix;
using ModelConvert::VertexMatrix;
using core_io::ToolLogError;
using core_io::ToolLogInfo;

long long ElapsedMs(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count();
}

void compute_bbox_dims(const VertexMatrix& W, result& out) {
  double lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};
  if (W.rows() > 0) {
    for (int c = 0; c < 3; ++c) {
      lo[c] = W.col(c).minCoeff();
      hi[c] = W.col(c).maxCoeff();
    }
  }
  out.length = hi[0] - lo[0];
  out.width = hi[1] - lo[1];
  out.height = hi[2] - lo[2];
  for (int c = 0; c < 3; ++c) {
    out.min[c] = lo[c];
    out.max[c] = hi[c];
  }
  ToolLogInfo(fmt::format("length: {}, width: {}, height: {}", out.length, out.width, out.height));
  ToolLogInfo(fmt::format("min: {}, {}, {}, max: {}, {}, {}", lo[0], lo[1], lo[2], hi[0], hi[1], hi[2]));
}

// Sum of the signed tetrahedra spanned by the origin and each face, each term
// divided by 6 before it is added; the absolute value does not depend on a
// consistent inward or outward winding.
double calculate_mesh_volume(const VertexMatrix& W, const FaceMatrix& F) {
  ToolLogInfo("calculate_mesh_volume: algorithm begins");
  double sum = 0.0;
  for (Eigen::Index f = 0; f < F.rows(); ++f) {
    const Eigen::Vector3d p0 = W.row(F(f, 0)).transpose();
    const Eigen::Vector3d p1 = W.row(F(f, 1)).transpose();
    const Eigen::Vector3d p2 = W.row(F(f, 2)).transpose();
    sum += p0.dot(p1.cross(p2)) / 6.0;
  }
  ToolLogInfo("calculate_mesh_volume: algorithm ends");
  return std::abs(sum);
}

// Rows of W that are not exact repeats of an earlier row, in row order (at
// most `limit` of them: only small counts are asked about).
std::vector<Eigen::Index> DistinctRows(const VertexMatrix& W, size_t limit) {
  std::vector<Eigen::Index> rows;
  for (Eigen::Index i = 0; i < W.rows() && rows.size() < limit; ++i) {
    bool repeat = false;
    for (Eigen::Index r : rows) repeat |= W.row(r) == W.row(i);
    if (!repeat) rows.push_back(i);
  }
  return rows;
}

// mp2::ConvexHull.
void compute_convex_hull(const VertexMatrix& W, VertexMatrix& HV, FaceMatrix& HF) {
  HV.resize(0, 3);
  HF.resize(0, 3);
  const auto n = static_cast<int>(W.rows());
  if (W.cols() != 3) return;
  const std::vector<Eigen::Index> distinct = DistinctRows(W, 4);
  if (distinct.size() < 3) return;
  if (distinct.size() == 3) {
    const Eigen::Vector3d a = W.row(distinct[0]).transpose(), b = W.row(distinct[1]).transpose(),
                          c = W.row(distinct[2]).transpose();
    if ((b - a).cross(c - a).squaredNorm() == 0.0) return;
    HV.resize(3, 3);
    for (int k = 0; k < 3; ++k) HV.row(k) = W.row(distinct[static_cast<size_t>(k)]);
    HF.resize(2, 3);
    HF << 0, 1, 2, 0, 2, 1;
    return;
  }
  std::vector<coordT> coords(3 * static_cast<size_t>(n));
  for (int i = 0; i < n; ++i)
    for (int c = 0; c < 3; ++c) coords[3 * static_cast<size_t>(i) + c] = W(i, c);

  // qhull works on a copy of the coordinates (its joggle option moves them).
  // Q5 skips the final scan of every point against its best facet for the
  // maximum outer plane: the facets are already final, and on inputs where
  // every point is a hull vertex (scans of round parts) the scan costs about
  // a third of the run.
  std::vector<coordT> work = coords;
  auto run = std::make_unique<core_io::QhullRun>();
  bool ok = run->Build(3, n, work.data(), "qhull Qt Q5");
  if (!ok) {
    run = std::make_unique<core_io::QhullRun>();
    work = coords;
    ok = run->Build(3, n, work.data(), "qhull QJ");
  }
  if (!ok) {
    const std::string text = run->ErrorText();
    if (!text.empty()) ToolLogError("output_convex_hull_model: qhull failed: " + text);
    return;
  }
  qhT* qh = run->Get();
  qhT* q = qh;
  std::vector<int> row(static_cast<size_t>(n), -1);
  std::vector<int> order;
  vertexT* vertex;
  FORALLvertices {
    const int id = qh_pointid(q, vertex->point);
    if (id >= 0 && id < n && row[static_cast<size_t>(id)] < 0) {
      row[static_cast<size_t>(id)] = static_cast<int>(order.size());
      order.push_back(id);
    }
  }
  std::vector<std::array<int, 3>> faces;
  facetT* facet;
  FORALLfacets {
    if (facet->upperdelaunay || qh_setsize(q, facet->vertices) != 3) continue;
    int ids[3];
    int k = 0;
    vertexT** vertexp;
    FOREACHvertex_(facet->vertices) ids[k++] = qh_pointid(q, vertex->point);
    // Wind outward: the corner order agrees with qhull's outer normal.
    const Eigen::Vector3d a = W.row(ids[0]).transpose(), b = W.row(ids[1]).transpose(),
                          c = W.row(ids[2]).transpose();
    const Eigen::Vector3d normal((b - a).cross(c - a));
    const Eigen::Vector3d outer(facet->normal[0], facet->normal[1], facet->normal[2]);
    if (normal.dot(outer) < 0) std::swap(ids[1], ids[2]);
    faces.push_back({row[static_cast<size_t>(ids[0])], row[static_cast<size_t>(ids[1])],
                     row[static_cast<size_t>(ids[2])]});
  }
  HV.resize(static_cast<Eigen::Index>(order.size()), 3);
  for (size_t k = 0; k < order.size(); ++k) HV.row(static_cast<Eigen::Index>(k)) = W.row(order[k]);
  HF.resize(static_cast<Eigen::Index>(faces.size()), 3);
  for (size_t f = 0; f < faces.size(); ++f)
    for (int c = 0; c < 3; ++c) HF(static_cast<Eigen::Index>(f), c) = faces[f][c];
}

int output_convex_hull_model(const std::string& path, const VertexMatrix& W) {
  ToolLogInfo("output_convex_hull_model: algorithm begins");
  VertexMatrix HV;
  FaceMatrix HF;
  compute_convex_hull(W, HV, HF);
  if (HF.rows() == 0) {
    // Fewer than three distinct points, or all on a line: the hull has no
    // face, and the mesh containers cannot hold an empty mesh.
    ToolLogInfo("output_convex_hull_model: the hull has no face, no hull file is written");
    return 0;
  }
  const int code = ModelConvert::WriteModel(path, HV, HF, std::string(), true, 6, 22, true);
  if (code != 0) {
    ToolLogError("output_convex_hull_model: failed to save convex hull model");
  } else {
    ToolLogInfo("output_convex_hull_model: algorithm ends");
  }
  return code;
}

bool AnyOutput(const param_config& config) {
  return config.enable_volume || config.enable_convex_hull || config.enable_bbox_dims;
}

}  // namespace

void ConvexHull(const Eigen::MatrixXd& W, Eigen::MatrixXd& HV, Eigen::MatrixXi& HF) { compute_convex_hull(W, HV, HF); }

int model_parameter_2(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F, const param_config& config,
                      result& out) {
  if (!AnyOutput(config)) {
    ToolLogError("model_parameter_2: no output is enabled");
    return -1;
  }
  ToolLogInfo(fmt::format(
      "model_parameter_2: enable_volume: {}, enable_convex_hull: {}, enable_bbox_dims: {},center_mesh: {},"
      "enable_v_and_f: {}",
      config.enable_volume, config.enable_convex_hull, config.enable_bbox_dims, config.center_mesh,
      config.enable_v_and_f));
  if ((V.rows() > 0 && V.cols() != 3) || (config.enable_volume && !core_io::FaceIndicesValid(V, F))) {
    ToolLogError("model_parameter_2: bad model, a face refers to a missing vertex");
    return -7;
  }
  VertexMatrix W = V;
  if (config.center_mesh) {
    ToolLogInfo("mp2: centering mesh");
    core_io::CenterColumns(W);
  }
  if (config.enable_bbox_dims) {
    const auto start = std::chrono::steady_clock::now();
    result box = out;
    compute_bbox_dims(W, box);
    core_io::ToolLogInfo("Time elapsed: " + std::to_string(ElapsedMs(start)) + " ms", "bb time");
    out.length = box.length;
    out.width = box.width;
    out.height = box.height;
    for (int c = 0; c < 3; ++c) {
      out.min[c] = box.min[c];
      out.max[c] = box.max[c];
    }
  }
  if (config.enable_volume) out.volume = calculate_mesh_volume(W, F);
  if (config.enable_v_and_f) {
    out.num_vertices = static_cast<int>(W.rows());
    out.num_faces = static_cast<int>(F.rows());
    ToolLogInfo(fmt::format("v: {}, f: {}", out.num_vertices, out.num_faces));
  }
  if (!config.enable_convex_hull) {
    ToolLogInfo("mp2: algorithm ends, no convex hull.");
    return 0;
  }
  if (config.convex_hull_path.empty()) {
    ToolLogError("mp2: no convex hull output file is specified");
    return -1;
  }
  if (const int code = output_convex_hull_model(config.convex_hull_path, W)) return code;
  ToolLogInfo("mp2: algorithm ends");
  return 0;
}

int model_parameter_2(const std::string& path, const param_config& config, result& out) {
  if (!AnyOutput(config)) {
    ToolLogError("model_parameter_2: no output is enabled");
    return -1;
  }
  ToolLogInfo("model_parameter_2: algorithm begins");
  VertexMatrix V;
  FaceMatrix F;
  std::string extras;
  const auto start = std::chrono::steady_clock::now();
  const int code = ModelConvert::ReadModel(path, V, F, extras, true, false, true);
  core_io::ToolLogInfo("Time elapsed: " + std::to_string(ElapsedMs(start)) + " ms", "IO time");
  if (code != 0) return code;
  ToolLogInfo("mp2: read file done");
  return model_parameter_2(V, F, config, out);
}

}  // namespace mp2
