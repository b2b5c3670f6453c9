/*
 * Runs a fixed sequence of optional measurements over one triangle mesh and collects them in a
 * JSON object that is dumped to the caller's text at the end. The file entry point loads and
 * checks a mesh, then hands it to the in-memory one. Faces are labelled by connected component
 * first, because area and volume are summed per component and the volume rule depends on which
 * components are open. The bounding box and the convex hull can each be needed by two steps, so
 * flags carry them forward. The projected area has to stay last, since HiddenWindowPool empties
 * the mesh.
 */
#include "tools/split/ops/model_parameter.h"

#include <CGAL/Polygon_mesh_processing/bbox.h>
#include <CGAL/Polygon_mesh_processing/border.h>
#include <CGAL/Polygon_mesh_processing/connected_components.h>
#include <CGAL/boost/graph/helpers.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/io/mesh_convert.h"
#include "core/io/model_parameter.h"
#include "framework/tool_logger.h"
#include "tools/model_ops/files/cgal_mesh_loader.h"
#include "tools/model_ops/files/model_file_writer.h"
#include "tools/model_ops/status.h"
#include "tools/split/ops/hidden_window_pool.h"

namespace split_ops {
namespace {

using SurfaceMesh = ModelConvert::SurfaceMesh;
using Point = ModelConvert::Point;
using Face = SurfaceMesh::Face_index;
using Vector = CGAL::Epick::Vector_3;

// The corners come in the order of the face's halfedges, so they keep its orientation. Det relies
// on that for the sign of each tetrahedron.
std::array<Point, 3> Corners(const SurfaceMesh& mesh, Face f) {
  const auto h = mesh.halfedge(f);
  return {mesh.point(mesh.target(h)), mesh.point(mesh.target(mesh.next(h))), mesh.point(mesh.target(mesh.prev(h)))};
}

// Half the length of the cross product of two edges, with the half taken under the root. A right
// triangle with legs 3 and 4 has a squared length of 144, then 144 / 4 = 36, and the area is 6.
double FaceArea(const std::array<Point, 3>& c) {
  return std::sqrt(CGAL::cross_product(c[1] - c[0], c[2] - c[0]).squared_length() / 4.0);
}

// Six times the signed volume of the tetrahedron a, b, c, o, hence the division by 6 at the
// callers. Swapping two corners flips the sign.
double Det(const Point& a, const Point& b, const Point& c, const Point& o) {
  const Vector u = a - o, v = b - o, w = c - o;
  return CGAL::scalar_product(u, CGAL::cross_product(v, w));
}

// Reference point above the box corner; the X extent sets the offset.
Point ReferencePoint(const CGAL::Bbox_3& box) {
  // An X range of 0 to 20 puts the point 2 units past the maximum on all three axes. On a closed,
  // consistently oriented surface its position changes the sum only by rounding; on an open one it
  // changes the result itself.
  const double d = (box.xmax() - box.xmin()) / 10.0;
  return Point(box.xmax() + d, box.ymax() + d, box.zmax() + d);
}

// Sum of the signed tetrahedra of every face of `mesh`; 0 for a hull that
// is flat (not a closed surface), whose face sum would be rounding noise.
double SurfaceVolume(const SurfaceMesh& mesh) {
  if (mesh.number_of_faces() == 0 || !CGAL::is_closed(mesh)) return 0.0;
  const Point o = ReferencePoint(CGAL::Polygon_mesh_processing::bbox(mesh));
  double volume = 0.0;
  for (Face f : mesh.faces()) {
    const auto c = Corners(mesh, f);
    volume += Det(c[0], c[1], c[2], o) / 6.0;
  }
  return volume;
}

// The model parameters' hull of the mesh's points, the one convert writes.
SurfaceMesh ConvexHull(const SurfaceMesh& mesh) {
  Eigen::MatrixXd W(static_cast<Eigen::Index>(mesh.number_of_vertices()), 3), HV;
  Eigen::MatrixXi HF;
  Eigen::Index row = 0;
  for (const auto v : mesh.vertices()) {
    const Point& p = mesh.point(v);
    W.row(row++) << p.x(), p.y(), p.z();
  }
  W.conservativeResize(row, 3);
  mp2::ConvexHull(W, HV, HF);
  SurfaceMesh hull;
  std::size_t refused = 0;
  ModelConvert::AddVFToSurfaceMesh(HV, HF, hull, refused);
  return hull;
}

// Elapsed wall time since start, read from the steady clock so that a change of the system time
// cannot distort it.
double Seconds(std::chrono::steady_clock::time_point start) {
  return static_cast<double>(
             std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count()) /
         1e9;
}

}  // namespace

SplitError modelParameter(SurfaceMesh& mesh, std::string& json, const ModelParameterOptions& options) {
  namespace PMP = CGAL::Polygon_mesh_processing;
  vx_logger::LogInfo("modelParameter: algorithm begins");
  // Corners reads exactly three corners per face, so a polygon with more would be measured
  // wrongly; every step below depends on this check.
  if (mesh.number_of_vertices() == 0 || !CGAL::is_triangle_mesh(mesh)) {
    vx_logger::LogError("modelParameter error: mesh is invalid");
    return SplitError::kBadMesh;
  }
  // Removes deleted elements and renumbers the rest, so indices the caller took before this call
  // no longer hold.
  mesh.collect_garbage();
  nlohmann::json result;
  SplitError status = SplitError::kOk;

  vx_logger::LogInfo("FEV starts");
  if (options.enableCounts) {
    result["numFaces"] = mesh.number_of_faces();
    result["numEdges"] = mesh.number_of_edges();
    result["numVertexes"] = mesh.number_of_vertices();
  }
  vx_logger::LogInfo("FEV ends");

  CGAL::Bbox_3 box;
  bool haveBox = false;
  vx_logger::LogInfo("bb starts");
  if (options.enableBoundingBox) {
    box = PMP::bbox(mesh);
    haveBox = true;
    char text[256];
    // The text interleaves minimum and maximum per axis: xmin xmax ymin ymax zmin zmax. It has six
    // decimals, while the three extents below keep full double precision.
    std::snprintf(text, sizeof(text), "%f %f %f %f %f %f", box.xmin(), box.xmax(), box.ymin(), box.ymax(),
                  box.zmin(), box.zmax());
    result["boundingBox"] = text;
    result["length"] = box.xmax() - box.xmin();
    result["width"] = box.ymax() - box.ymin();
    result["height"] = box.zmax() - box.zmin();
  }
  vx_logger::LogInfo("bb ends");

  bool hullWritten = false;
  if (options.enableComponents || options.enableArea || options.enableVolume) {
    auto fcc = mesh.add_property_map<Face, std::size_t>("", 0).first;
    // Faces belong together when they share an edge; touching at a single vertex does not join
    // them. The labels run from 0 to n - 1, which lets area and open be plain vectors indexed by
    // label.
    const std::size_t n = PMP::connected_components(mesh, fcc);
    if (options.enableComponents) result["numOfComponents"] = n;
    if (options.enableArea || options.enableVolume) {
      std::vector<double> area(n, 0.0);
      double totalArea = 0.0;
      for (Face f : mesh.faces()) {
        const double a = FaceArea(Corners(mesh, f));
        area[fcc[f]] += a;
        totalArea += a;
      }
      if (options.enableArea) result["totalArea"] = totalArea;
      if (options.enableVolume) {
        std::vector<bool> open(n, false);
        for (auto h : mesh.halfedges()) {
          // A border halfedge has no face of its own, so the component is found through the
          // opposite one. A single border edge marks its whole component as open.
          if (mesh.is_border(h)) open[fcc[mesh.face(mesh.opposite(h))]] = true;
        }
        double openArea = 0.0, bestArea = 0.0;
        // The value n means that no open component was picked. The comparison below is strict, so
        // components of zero area are passed over and the first of two equal ones wins.
        std::size_t openCount = 0, best = n;
        for (std::size_t c = 0; c < n; ++c) {
          if (!open[c]) continue;
          ++openCount;
          openArea += area[c];
          if (area[c] > bestArea) {
            bestArea = area[c];
            best = c;
          }
        }
        if (options.enableComponents) result["unClosedComponent"] = openCount;
        if (!haveBox) {
          box = PMP::bbox(mesh);
          haveBox = true;
        }
        // One reference point serves all closed components, because each closed sum is independent
        // of it. A shell oriented inwards, such as a cavity, contributes a negative amount.
        const Point o = ReferencePoint(box);
        double volume = 0.0;
        for (Face f : mesh.faces()) {
          if (open[fcc[f]]) continue;
          const auto c = Corners(mesh, f);
          volume += Det(c[0], c[1], c[2], o) / 6.0;
        }
        // The sum over closed components stands while open surfaces make up at most half the area.
        // With open areas 60 and 25 and a closed 15, the open share is 0.85 and the largest has
        // 0.60, so that one is measured alone. With open 40 and 35 and closed 25, the share is
        // 0.75 but the largest has only 0.40, so the hull of the whole mesh is used. The first
        // test avoids dividing by zero when all faces are degenerate.
        if (totalArea != 0.0 && openArea / totalArea > 0.5) {
          SurfaceMesh substitute;
          if (best < n && bestArea / totalArea > 0.5) {
            // The largest open surface alone: its faces with their vertices.
            std::vector<SurfaceMesh::Vertex_index> map(mesh.num_vertices());
            // Ensures that a vertex used by several faces is added once, so the faces of the copy
            // stay connected.
            std::vector<bool> mapped(mesh.num_vertices(), false);
            for (Face f : mesh.faces()) {
              if (fcc[f] != best) continue;
              std::array<SurfaceMesh::Vertex_index, 3> v;
              int i = 0;
              for (auto u : mesh.vertices_around_face(mesh.halfedge(f))) {
                if (!mapped[u]) {
                  mapped[u] = true;
                  map[u] = substitute.add_vertex(mesh.point(u));
                }
                v[i++] = map[u];
              }
              substitute.add_face(v[0], v[1], v[2]);
            }
            volume = 0.0;
            // The piece is open, so its result depends on the reference point; this one comes from
            // the piece's own box, not from that of the whole mesh.
            const Point o2 = ReferencePoint(PMP::bbox(substitute));
            for (Face f : substitute.faces()) {
              const auto c = Corners(substitute, f);
              volume += Det(c[0], c[1], c[2], o2) / 6.0;
            }
          } else {
            const auto start = std::chrono::steady_clock::now();
            substitute = ConvexHull(mesh);
            if (options.enableHull) {
              vx_logger::LogInfo("gen hull @" + options.hullPath);
              const int written = model_ops::WriteSolidModelFile(options.hullPath, substitute, 1, 6, 22);
              result["convexHullCostTime"] = Seconds(start);
              status = written < 0 ? SplitError::kHullWriteFailed : SplitError::kOk;
              // Set after a failed write too, so the hull step below does not try again. The
              // reported time covers both building and writing the hull.
              hullWritten = true;
            }
            volume = SurfaceVolume(substitute);
          }
        }
        result["totalVolume"] = volume;
      }
    }
  }

  vx_logger::LogInfo("holes started");
  if (options.enableHoles) {
    // Receives one halfedge per boundary loop, so its size is the number of loops: a tube open at
    // both ends gives 2.
    std::vector<SurfaceMesh::Halfedge_index> cycles;
    PMP::extract_boundary_cycles(mesh, std::back_inserter(cycles));
    result["nbHoles"] = static_cast<uint64_t>(cycles.size());
  }
  vx_logger::LogInfo("holes finished");

  vx_logger::LogInfo("hull started");
  if (options.enableHull && !hullWritten) {
    const auto start = std::chrono::steady_clock::now();
    const SurfaceMesh hull = ConvexHull(mesh);
    const int written = model_ops::WriteSolidModelFile(options.hullPath, hull, 1, 6, 22);
    result["convexHullCostTime"] = Seconds(start);
    if (written < 0) status = SplitError::kHullWriteFailed;
  }
  vx_logger::LogInfo("hull finished");

  vx_logger::LogInfo("proj ar starts");
  if (options.enableProjectionArea) {
    if (!haveBox) box = PMP::bbox(mesh);
    result["totalProjectionArea"] = HiddenWindowPool(mesh, box);
  }
  vx_logger::LogInfo("proj ar ends");

  json = result.dump();
  vx_logger::LogInfo("modelParameter: algorithm ends");
  return status;
}

SplitError modelParameterFromFile(const std::string& path, std::string& json, const ModelParameterOptions& options) {
  if (path.empty()) {
    vx_logger::LogError("Model parameter: file name is empty");
    return SplitError::kNoPath;
  }
  SurfaceMesh mesh;
  // Any nonzero load result is a failure here, not just a negative one.
  if (model_ops::LoadCgalMesh(path, mesh) != 0 || mesh.number_of_vertices() == 0 ||
      !CGAL::is_triangle_mesh(mesh)) {
    vx_logger::LogError("Invalid input.");
    return SplitError::kBadMesh;
  }
  return modelParameter(mesh, json, options);
}

}  // namespace split_ops
