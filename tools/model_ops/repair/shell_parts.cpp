#include "tools/model_ops/repair/shell_parts.h"

#include <CGAL/Polygon_mesh_processing/border.h>
#include <CGAL/Polygon_mesh_processing/stitch_borders.h>

#include <algorithm>
#include <iterator>
#include <unordered_set>

#include "core/base/parallel.h"

#include "tools/model_ops/repair/hole_filling.h"
#include "tools/model_ops/status.h"

namespace model_ops {
namespace {

namespace PMP = CGAL::Polygon_mesh_processing;
using Halfedge = SurfaceMesh::Halfedge_index;
using Vertex = SurfaceMesh::Vertex_index;

}  // namespace

std::vector<Halfedge> BorderCycles(const SurfaceMesh& mesh) {
  // The border half-edges in index order, found in parallel; each cycle is
  // named by the first of them it holds, as a scan of all half-edges in
  // index order names it.
  const size_t n = mesh.num_halfedges();
  constexpr size_t kChunk = size_t(1) << 16;
  auto isBorder = [&](size_t i) {
    const Halfedge h(static_cast<SurfaceMesh::size_type>(i));
    return !mesh.is_removed(h) && mesh.is_border(h);
  };
  const std::vector<size_t> before = core::CountBeforeChunks(n, kChunk, isBorder);
  std::vector<Halfedge> border(before.back());
  core::ForEachChunk(n, kChunk, [&](size_t begin, size_t end, size_t k) {
    size_t next = before[k];
    for (size_t i = begin; i < end; ++i) {
      if (isBorder(i)) border[next++] = Halfedge(static_cast<SurfaceMesh::size_type>(i));
    }
  });
  std::vector<Halfedge> cycles;
  std::unordered_set<Halfedge> handled;
  for (const Halfedge h : border) {
    if (handled.count(h) != 0) continue;
    cycles.push_back(h);
    for (const Halfedge g : CGAL::halfedges_around_face(h, mesh)) handled.insert(g);
  }
  return cycles;
}

std::vector<uint32_t> ShellGroups(const ShellInfo& info) {
  const size_t n = info.intersectionShip.size();
  // A breadth-first walk over the (symmetric) partner sets.
  constexpr uint32_t kNone = UINT32_MAX;
  std::vector<uint32_t> group(n, kNone);
  uint32_t groups = 0;
  std::vector<size_t> queue;
  for (size_t a = 0; a < n; ++a) {
    if (group[a] != kNone) continue;
    group[a] = groups;
    queue.assign(1, a);
    for (size_t i = 0; i < queue.size(); ++i) {
      for (int32_t b : info.intersectionShip[queue[i]]) {
        if (b < 0 || static_cast<size_t>(b) >= n || group[b] != kNone) continue;
        group[b] = groups;
        queue.push_back(static_cast<size_t>(b));
      }
    }
    ++groups;
  }
  return group;
}

Status saveShellsAsParts(SurfaceMesh& mesh, ShellInfo& info, std::vector<SurfaceMesh>& parts) {
  const size_t n = info.intersectionShip.size();
  if (n == 0) return kOk;
  auto labels_found = mesh.property_map<FaceIndex, uint32_t>(kShellLabels);
  if (!labels_found.second) return kOk;
  const auto labels = labels_found.first;

  const std::vector<uint32_t> group = ShellGroups(info);
  const uint32_t groups = group.empty() ? 0 : *std::max_element(group.begin(), group.end()) + 1;

  // Faces bucketed by group in one pass, then one copy per group.
  std::vector<std::vector<FaceIndex>> faces(groups);
  for (FaceIndex f : mesh.faces()) {
    const uint32_t label = labels[f];
    if (label < n) faces[group[label]].push_back(f);
  }
  std::vector<Vertex> copy_of(mesh.num_vertices(), SurfaceMesh::null_vertex());
  const size_t before = parts.size();
  for (uint32_t g = 0; g < groups; ++g) {
    if (faces[g].size() == mesh.number_of_faces() && CGAL::is_triangle_mesh(mesh)) {
      // One group holds every face (the common case of a model whose shells
      // all cross): the part is the mesh itself, copied whole.
      SurfaceMesh part = mesh;
      part.remove_all_property_maps();
      part.collect_garbage();
      parts.push_back(std::move(part));
      continue;
    }
    SurfaceMesh part;
    std::vector<Vertex> touched;
    for (FaceIndex f : faces[g]) {
      std::array<Vertex, 3> corners;
      size_t k = 0;
      for (Vertex v : CGAL::vertices_around_face(mesh.halfedge(f), mesh)) {
        if (k == 3) {
          ++k;  // not a triangle
          break;
        }
        if (copy_of[v.idx()] == SurfaceMesh::null_vertex()) {
          copy_of[v.idx()] = part.add_vertex(mesh.point(v));
          touched.push_back(v);
        }
        corners[k++] = copy_of[v.idx()];
      }
      // A face the copy cannot hold would vanish from the united model.
      if (k != 3 || part.add_face(corners[0], corners[1], corners[2]) == SurfaceMesh::null_face()) {
        parts.resize(before);
        return kFailed;
      }
    }
    for (Vertex v : touched) copy_of[v.idx()] = SurfaceMesh::null_vertex();
    parts.push_back(std::move(part));
  }
  return kOk;
}

uint64_t CountBorderCycles(SurfaceMesh& mesh, bool stitch) {
  if (stitch) {
    // Every border at once: CGAL's stitching of chosen cycles keeps their
    // representatives up to date by walking each cycle until it is back at a
    // point, and on cycles that never come back there (a border through
    // coincident points) that walk has no end.
    if (!BorderCycles(mesh).empty()) {
      PMP::stitch_borders(mesh);
      for (Halfedge h : BorderCycles(mesh)) PMP::stitch_boundary_cycle(h, mesh);
      // One hole is one loop, however the faces around a pinched point were
      // read.
      SplitPinchedBorders(mesh);
    }
  }
  return BorderCycles(mesh).size();
}

}  // namespace model_ops
