#include "tools/split/ops/component_check.h"

#include <CGAL/Polygon_mesh_processing/connected_components.h>
#include <CGAL/Polygon_mesh_processing/orientation.h>
#include <CGAL/Polygon_mesh_processing/transform.h>
#include <CGAL/Aff_transformation_3.h>
#include <CGAL/Side_of_triangle_mesh.h>
#include <CGAL/box_intersection_d.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <tuple>
#include <unordered_map>

#include "core/base/parallel.h"
#include "core/io/model_convert.h"
#include "tools/model_ops/files/cgal_mesh_loader.h"
#include "tools/model_ops/files/model_file_writer.h"
#include "tools/model_ops/status.h"

namespace split_ops {
namespace {

namespace PMP = CGAL::Polygon_mesh_processing;
using Face = SurfaceMesh::Face_index;
using Vertex = SurfaceMesh::Vertex_index;

SurfaceMesh::Property_map<Face, std::size_t> LabelComponents(SurfaceMesh& mesh, std::size_t& n) {
  auto fcc = mesh.add_property_map<Face, std::size_t>("f:CC", 0).first;
  n = PMP::connected_components(mesh, fcc);
  return fcc;
}

// Six times the signed volume of every component, from one pass over the
// faces; a negative value marks a component whose faces point inwards.
std::vector<double> SignedVolumes(const SurfaceMesh& mesh, const SurfaceMesh::Property_map<Face, std::size_t>& fcc,
                                  std::size_t n) {
  std::vector<double> volume(n, 0.0);
  for (Face f : mesh.faces()) {
    auto h = mesh.halfedge(f);
    const auto& a = mesh.point(mesh.source(h));
    const auto& b = mesh.point(mesh.target(h));
    const auto& c = mesh.point(mesh.target(mesh.next(h)));
    volume[fcc[f]] += CGAL::scalar_product(a - CGAL::ORIGIN, CGAL::cross_product(b - CGAL::ORIGIN, c - CGAL::ORIGIN));
  }
  return volume;
}

// The direct encloser of every component (or `kNone`), found as the
// library's volume grouping finds it: components are taken level by level in
// descending order of their highest vertex (ties: lower index first), and
// each component not yet claimed at a level claims every later one whose
// highest vertex lies on its bounded side. Taking the components once in that
// order gives the same tree: a component's claimers all come before it, so
// walking the earlier components whose box holds its highest vertex, and
// descending into each one that claims it, reaches its final encloser. Only
// box candidates are tested, each with one point query, instead of every pair.
constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

std::vector<std::size_t> NestingParents(const SurfaceMesh& mesh,
                                        const SurfaceMesh::Property_map<Face, std::size_t>& fcc, std::size_t n) {
  std::vector<std::size_t> parent(n, kNone);
  std::vector<Vertex> top(n, Vertex());
  for (Vertex v : mesh.vertices()) {
    auto h = mesh.halfedge(v);
    if (h == SurfaceMesh::null_halfedge()) continue;
    if (mesh.is_border(h)) h = mesh.opposite(h);
    const std::size_t c = fcc[mesh.face(h)];
    if (top[c] == Vertex() || mesh.point(v).z() > mesh.point(top[c]).z()) top[c] = v;
  }
  std::vector<std::vector<Face>> facesOf(n);
  std::vector<CGAL::Bbox_3> box(n);
  for (Face f : mesh.faces()) {
    const std::size_t c = fcc[f];
    facesOf[c].push_back(f);
    for (Vertex v : mesh.vertices_around_face(mesh.halfedge(f))) box[c] += mesh.point(v).bbox();
  }
  std::vector<std::size_t> order;
  order.reserve(n);
  for (std::size_t c = 0; c < n; ++c) {
    if (top[c] != Vertex()) order.push_back(c);
  }
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return mesh.point(top[a]).z() > mesh.point(top[b]).z();
  });
  std::vector<std::size_t> rank(n, kNone);
  for (std::size_t i = 0; i < order.size(); ++i) rank[order[i]] = i;

  // Candidate enclosers: earlier components whose closed box holds the
  // highest vertex.
  using Box = CGAL::Box_intersection_d::Box_with_info_d<double, 3, std::size_t,
                                                        CGAL::Box_intersection_d::ID_FROM_BOX_ADDRESS>;
  std::vector<Box> shells, points;
  shells.reserve(order.size());
  points.reserve(order.size());
  for (std::size_t c : order) {
    shells.emplace_back(box[c], c);
    points.emplace_back(mesh.point(top[c]).bbox(), c);
  }
  std::vector<std::vector<std::size_t>> candidates(n);
  CGAL::box_intersection_d(
      shells.begin(), shells.end(), points.begin(), points.end(),
      [&](const Box& shell, const Box& point) {
        if (rank[shell.info()] < rank[point.info()]) candidates[point.info()].push_back(shell.info());
      },
      std::ptrdiff_t(10), CGAL::Box_intersection_d::CLOSED, CGAL::Box_intersection_d::BIPARTITE);

  using Vpm = boost::property_map<SurfaceMesh, CGAL::vertex_point_t>::const_type;
  using Side = CGAL::Side_of_triangle_mesh<SurfaceMesh, CGAL::Epick, Vpm>;
  struct Tester {
    std::unique_ptr<Side::AABB_tree> tree;
    std::unique_ptr<Side> side;
  };
  std::vector<Tester> testers(n);
  const Vpm vpm = get(CGAL::vertex_point, mesh);
  for (std::size_t c : order) {
    std::vector<std::size_t>& list = candidates[c];
    std::sort(list.begin(), list.end(), [&](std::size_t a, std::size_t b) { return rank[a] < rank[b]; });
    std::size_t owner = kNone;
    for (std::size_t q : list) {
      if (parent[q] != owner) continue;
      Tester& t = testers[q];
      if (!t.side) {
        t.tree = std::make_unique<Side::AABB_tree>(facesOf[q].begin(), facesOf[q].end(), mesh, vpm);
        t.side = std::make_unique<Side>(*t.tree);
      }
      if ((*t.side)(mesh.point(top[c])) == CGAL::ON_BOUNDED_SIDE) owner = q;
    }
    parent[c] = owner;
    std::vector<std::size_t>().swap(list);
  }
  return parent;
}

struct Piece {
  double volume;
  int32_t ordinal;
};

// The grouping of components already labelled in `fcc`.
void GroupLabelledComponents(const SurfaceMesh& mesh, const SurfaceMesh::Property_map<Face, std::size_t>& fcc,
                             std::size_t n, std::vector<std::set<uint32_t>>& slots) {
  slots.clear();
  const std::vector<double> volume = SignedVolumes(mesh, fcc, n);
  std::vector<bool> inward(n, false);
  bool anyInward = false;
  for (std::size_t c = 0; c < n; ++c) {
    inward[c] = volume[c] < 0.0;
    anyInward = anyInward || inward[c];
  }
  slots.resize(n);
  if (!anyInward) {
    for (std::size_t c = 0; c < n; ++c) slots[c].insert(static_cast<uint32_t>(c));
    return;
  }
  const std::vector<std::size_t> encloser = NestingParents(mesh, fcc, n);
  for (std::size_t c = 0; c < n; ++c) {
    const std::size_t q = encloser[c];
    if (q == kNone || !inward[c]) {
      slots[c].insert(static_cast<uint32_t>(c));
      continue;
    }
    slots[q].insert(static_cast<uint32_t>(c));
    if (!slots[c].empty()) {
      slots[q].insert(slots[c].begin(), slots[c].end());
      slots[c].clear();
    }
  }
}

}  // namespace

void GroupConnectedComponents(SurfaceMesh& mesh, std::vector<std::set<uint32_t>>& slots) {
  std::size_t n = 0;
  const auto fcc = LabelComponents(mesh, n);
  GroupLabelledComponents(mesh, fcc, n, slots);
}

SplitError CheckModelSplittingCore(SurfaceMesh& mesh, uint32_t maxcc, const std::string& outputPath, std::string& json,
                                   int32_t& count) {
  std::size_t n = 0;
  const auto fcc = LabelComponents(mesh, n);
  if (n > maxcc) return SplitError::kShellLimit;
  std::vector<std::set<uint32_t>> slots;
  GroupLabelledComponents(mesh, fcc, n, slots);

  // Faces bucketed by slot once: the piece of component c is the slot that
  // holds it.
  std::vector<int32_t> pieceOfComponent(n, -1);
  int32_t pieces = 0;
  std::vector<std::size_t> slotOfPiece;
  for (std::size_t s = 0; s < slots.size(); ++s) {
    if (slots[s].empty()) continue;
    for (uint32_t c : slots[s]) pieceOfComponent[c] = pieces;
    slotOfPiece.push_back(s);
    ++pieces;
  }
  std::vector<std::vector<Face>> faces(pieces);
  for (Face f : mesh.faces()) faces[pieceOfComponent[fcc[f]]].push_back(f);

  // Pieces are copied out independently, each with its own vertex map (a
  // vertex met again in a later piece is copied there too).
  std::vector<SurfaceMesh> meshes(pieces);
  std::vector<nlohmann::json> elements(pieces);
  std::vector<Piece> records(pieces);
  core::ParallelScope scope;
  core::ParallelForEach(pieces, [&](int32_t k) {
    double lo[3], hi[3];
    for (int a = 0; a < 3; ++a) {
      lo[a] = std::numeric_limits<double>::max();
      hi[a] = std::numeric_limits<double>::lowest();
    }
    SurfaceMesh& piece = meshes[k];
    std::unordered_map<Vertex, Vertex> copied;
    copied.reserve(faces[k].size());
    for (Face f : faces[k]) {
      std::array<Vertex, 3> corner;
      int i = 0;
      for (Vertex v : mesh.vertices_around_face(mesh.halfedge(f))) {
        auto found = copied.find(v);
        if (found == copied.end()) {
          const auto& p = mesh.point(v);
          found = copied.emplace(v, piece.add_vertex(p)).first;
          for (int a = 0; a < 3; ++a) {
            lo[a] = std::min(lo[a], p[a]);
            hi[a] = std::max(hi[a], p[a]);
          }
        }
        if (i < 3) corner[i] = found->second;
        ++i;
      }
      if (i == 3) piece.add_face(corner[0], corner[1], corner[2]);
    }
    elements[k] = nlohmann::json{{"max", {hi[0], hi[1], hi[2]}}, {"min", {lo[0], lo[1], lo[2]}}};
    records[k] = {((hi[0] - lo[0]) * (hi[1] - lo[1])) * (hi[2] - lo[2]), k};
  });
  std::sort(records.begin(), records.end(), [](const Piece& a, const Piece& b) {
    return a.volume != b.volume ? a.volume > b.volume : a.ordinal > b.ordinal;
  });
  nlohmann::json partInfo;  // null without a piece
  std::vector<SurfaceMesh> sorted;
  sorted.reserve(records.size());
  for (const Piece& r : records) {
    partInfo.push_back(std::move(elements[r.ordinal]));
    sorted.push_back(std::move(meshes[r.ordinal]));
  }
  nlohmann::json document;
  document["partInfo"] = std::move(partInfo);
  json = document.dump();
  const int written = model_ops::WriteSolidScene(outputPath, sorted, json, 1, 6, 22);
  // Thousands of small meshes are released in parallel as well.
  core::ParallelForEach(sorted.size(), [&](std::size_t k) { sorted[k] = SurfaceMesh(); });
  if (written < 0) return SplitError::kSceneWriteFailed;
  count = pieces;
  return SplitError::kOk;
}

SplitError CheckModelSplitting(const std::string& inputPath, uint32_t maxcc, const std::string& outputPath,
                               std::string& json, int32_t& count) {
  SurfaceMesh mesh;
  if (model_ops::LoadCgalMesh(inputPath, mesh) < 0) return SplitError::kUnreadable;
  return CheckModelSplittingCore(mesh, maxcc, outputPath, json, count);
}

ModelConvert::Point ComputeMeshCenter(const SurfaceMesh& mesh) {
  double sum[3] = {0, 0, 0};
  std::size_t n = 0;
  for (Vertex v : mesh.vertices()) {
    const auto& p = mesh.point(v);
    for (int a = 0; a < 3; ++a) sum[a] += p[a];
    ++n;
  }
  if (n == 0) return ModelConvert::Point(0, 0, 0);
  return ModelConvert::Point(sum[0] / n, sum[1] / n, sum[2] / n);
}

std::array<double, 16> MoveMeshToCenter(SurfaceMesh& mesh) {
  const ModelConvert::Point c = ComputeMeshCenter(mesh);
  PMP::transform(CGAL::Aff_transformation_3<CGAL::Epick>(CGAL::TRANSLATION, CGAL::ORIGIN - c), mesh);
  return {1, 0, 0, c.x(), 0, 1, 0, c.y(), 0, 0, 1, c.z(), 0, 0, 0, 1};
}

nlohmann::json MatrixToJson(const std::array<double, 16>& matrix) {
  nlohmann::json rows = nlohmann::json::array();
  for (int r = 0; r < 4; ++r) {
    rows.push_back({matrix[4 * r], matrix[4 * r + 1], matrix[4 * r + 2], matrix[4 * r + 3]});
  }
  return rows;
}

}  // namespace split_ops
