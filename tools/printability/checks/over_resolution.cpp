#include "tools/printability/checks/over_resolution.h"

#include <CGAL/Polygon_mesh_processing/detect_features.h>
#include <CGAL/boost/graph/helpers.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <sstream>
#include <utility>
#include <vector>

#include "framework/tool_logger.h"
#include "tools/model_ops/status.h"
#include "tools/printability/checks/placement.h"
#include "tools/model_ops/files/cgal_mesh_loader.h"

namespace printability {
namespace {

constexpr double kPi = 3.141592653589793;

std::string PointText(const ModelConvert::Point& p) {
  std::ostringstream s;
  s << p;
  return s.str();
}

using Mesh = ModelConvert::SurfaceMesh;
using EdgeFlags = Mesh::Property_map<Mesh::Edge_index, bool>;

// Sine of the largest turn between two pieces still taken as one straight
// line: far below any drawn corner, far above the rounding of split points.
constexpr double kStraightSine = 1e-7;

// The marked edges at each vertex, up to two of them, and how many there are
// (counted up to three): found in one pass over the edges, as a vertex shared
// by a whole fan would otherwise be walked round once per marked edge.
struct MarkedAtVertex {
  Mesh::Edge_index edges[2];
  uint8_t count = 0;
};

std::vector<MarkedAtVertex> MarkedEdgesAtVertices(const Mesh& mesh, const EdgeFlags& feature) {
  std::vector<MarkedAtVertex> at(mesh.number_of_vertices() + mesh.number_of_removed_vertices());
  for (Mesh::Edge_index e : mesh.edges()) {
    if (!feature[e]) continue;
    for (int k = 0; k < 2; ++k) {
      MarkedAtVertex& m = at[mesh.vertex(e, k).idx()];
      if (m.count < 2) m.edges[m.count] = e;
      if (m.count < 3) ++m.count;
    }
  }
  return at;
}

// The other marked edge at `v` when exactly two meet there and they continue
// each other in a straight line (turning angle 0), else a null edge.
Mesh::Edge_index StraightContinuation(const Mesh& mesh, const std::vector<MarkedAtVertex>& marked,
                                      Mesh::Vertex_index v, Mesh::Edge_index from) {
  const MarkedAtVertex& m = marked[v.idx()];
  if (m.count != 2) return Mesh::null_edge();
  const Mesh::Edge_index other = m.edges[0] == from ? m.edges[1] : m.edges[0];
  if (other == from) return Mesh::null_edge();
  const auto& c = mesh.point(v);
  const auto far = [&](Mesh::Edge_index e) {
    const auto h = mesh.halfedge(e);
    return mesh.target(h) == v ? mesh.point(mesh.source(h)) : mesh.point(mesh.target(h));
  };
  const auto u = c - far(from), w = far(other) - c;
  const double lu = std::sqrt(u.squared_length()), lw = std::sqrt(w.squared_length());
  if (!(lu > 0.0) || !(lw > 0.0)) return Mesh::null_edge();
  const double sine = std::sqrt(CGAL::cross_product(u, w).squared_length()) / (lu * lw);
  return u * w > 0.0 && sine <= kStraightSine ? other : Mesh::null_edge();
}

// Marked edges in visiting order, each run of straight pieces joined into one
// edge (listed at its first piece): a rim edge that a punch or a Boolean cut
// into short pieces is still one printable line. Ends as P (from the first
// piece's target side) and Q (from its source side).
std::vector<std::pair<ModelConvert::Point, ModelConvert::Point>> StraightFeatureEdges(const Mesh& mesh,
                                                                                    const EdgeFlags& feature) {
  std::vector<std::pair<ModelConvert::Point, ModelConvert::Point>> out;
  std::vector<bool> used(mesh.number_of_edges() + mesh.number_of_removed_edges(), false);
  const std::vector<MarkedAtVertex> marked = MarkedEdgesAtVertices(mesh, feature);
  // Walks from edge `e` through its end `v` while the line runs straight on.
  const auto walk = [&](Mesh::Edge_index e, Mesh::Vertex_index v) {
    for (;;) {
      const Mesh::Edge_index next = StraightContinuation(mesh, marked, v, e);
      if (next == Mesh::null_edge() || used[next]) return v;
      used[next] = true;
      const auto h = mesh.halfedge(next);
      v = mesh.target(h) == v ? mesh.source(h) : mesh.target(h);
      e = next;
    }
  };
  for (Mesh::Edge_index e : mesh.edges()) {
    if (!feature[e] || used[e]) continue;
    used[e] = true;
    const auto h = mesh.halfedge(e);
    const Mesh::Vertex_index p = walk(e, mesh.target(h));
    const Mesh::Vertex_index q = walk(e, mesh.source(h));
    out.emplace_back(mesh.point(p), mesh.point(q));
  }
  return out;
}

}  // namespace

std::string FormatEdgeText(const ModelConvert::Point& p, const ModelConvert::Point& q, char separator) {
  const char format[] = {'%', 'f', ' ', '%', 'f', ' ', '%', 'f', separator, '%', 'f', ' ', '%', 'f', ' ', '%', 'f', '\0'};
  const int n = std::snprintf(nullptr, 0, format, p.x(), p.y(), p.z(), q.x(), q.y(), q.z());
  std::string text(static_cast<size_t>(n) + 1, '\0');
  std::snprintf(text.data(), text.size(), format, p.x(), p.y(), p.z(), q.x(), q.y(), q.z());
  text.resize(static_cast<size_t>(n));
  return text;
}

int FindOverResolutionEdges(ModelConvert::SurfaceMesh& mesh, int32_t& overResCount, int32_t& tiltCount,
                            std::string& edgeList, double angleThPlane, double angleThTilt, double printerRes) {
  using Edge = ModelConvert::SurfaceMesh::Edge_index;
  if (mesh.number_of_vertices() == 0 || !CGAL::is_triangle_mesh(mesh)) {
    vx_logger::LogError("detectOverResolution: mesh is empty or not triangle mesh");
    return 1;
  }
  // A bound that is not a number would pass every comparison as "not found".
  const std::pair<const char*, double> bounds[] = {{"detectOverResolutionAngleThPlane", angleThPlane},
                                                   {"detectOverResolutionAngleThTilt", angleThTilt},
                                                   {"detectOverResolutionPrinterRes", printerRes}};
  for (const auto& [name, value] : bounds) {
    if (!std::isfinite(value)) {
      vx_logger::LogError(std::string("detectOverResolution: ") + name + " is not a finite number");
      return 2;
    }
  }
  auto feature = mesh.add_property_map<Edge, bool>("e:printability_overres_feature", false).first;
  CGAL::Polygon_mesh_processing::detect_sharp_edges(mesh, angleThPlane, feature);

  const double t1 = angleThTilt * kPi / 180.0;
  const double t2 = (90.0 - angleThTilt) * kPi / 180.0;
  const double t3 = (90.0 + angleThTilt) * kPi / 180.0;
  const double t4 = (180.0 - angleThTilt) * kPi / 180.0;

  struct Marked {
    ModelConvert::Point p, q;
    bool overRes;
    bool tilt;
  };
  std::vector<Marked> marked;
  int32_t overRes = 0, tilts = 0;
  for (const auto& [p, q] : StraightFeatureEdges(mesh, feature)) {
    const double dx = q.x() - p.x(), dy = q.y() - p.y(), dz = q.z() - p.z();
    const double h2 = dx * dx + dy * dy;
    const double length = std::sqrt(dz * dz + h2);
    const bool isOverRes = printerRes > length;
    const double phi = std::fabs(std::atan2(std::sqrt(h2), dz));
    const bool isTilt = (t1 < phi && phi < t2) || (t3 < phi && phi < t4);
    if (isOverRes) {
      ++overRes;
      vx_logger::LogInfo("found over resolution at edge: " + PointText(p) + " to " + PointText(q));
    }
    if (isTilt) {
      ++tilts;
      vx_logger::LogInfo("found tilt edge: from " + PointText(p) + " to " + PointText(q));
    }
    marked.push_back({p, q, isOverRes, isTilt});
  }
  if (overRes == 0) {
    vx_logger::LogInfo("No over resolution found!");
    if (tilts == 0) vx_logger::LogInfo("No tilt edge found!");
  }

  nlohmann::json list;  // null until the first entry
  int i = 0, j = 0;
  for (const Marked& m : marked) {
    if (m.overRes) list["overres_" + std::to_string(i++)] = FormatEdgeText(m.p, m.q, '_');
    if (m.tilt) list["tilt_" + std::to_string(j++)] = FormatEdgeText(m.p, m.q, ',');
  }
  vx_logger::LogInfo("detectOverResolution: algorithm ends");
  overResCount = overRes;
  tiltCount = tilts;
  edgeList = list.dump();
  mesh.remove_property_map(feature);
  return 0;
}

int detectOverResolution(const std::string& path, const AffineMatrix12& matrix, int32_t& overResCount,
                         int32_t& tiltCount, std::string& edgeList, double angleThPlane, double angleThTilt,
                         double printerRes) {
  vx_logger::LogInfo("detectOverResolution: algorithm begins");
  ModelConvert::SurfaceMesh mesh;
  if (!IsPlacementMatrix(matrix) || model_ops::LoadCgalMesh(path, mesh) < 0) {
    vx_logger::LogError("detectOverResolution: load mesh failed");
    return model_ops::kFailed;
  }
  PlaceMesh(matrix, mesh);
  std::string text = "detectOverResolution: transform mesh with matrix:";
  for (double v : matrix) {
    char buffer[400];
    std::snprintf(buffer, sizeof buffer, " %f", v);
    text += buffer;
  }
  vx_logger::LogInfo(text);
  return FindOverResolutionEdges(mesh, overResCount, tiltCount, edgeList, angleThPlane, angleThTilt, printerRes);
}

}  // namespace printability
