/*
 * Labels, selects and translates sets of head faces, keeping the working state in named property
 * maps on the mesh, so it outlives each call. Patch selection marks its candidates in "f:cctemp",
 * has them split into components by breadth-first search, and appends the winning component to L.
 * The mapping step then finds each listed face among the source polygons by its corner points.
 */
#include "tools/straighten/head/face_patches.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cfloat>
#include <deque>

#include "tools/model_ops/mesh/source_face_map.h"

namespace straighten_head {

// When the mesh already has a map of this name, that map comes back with its values untouched; the
// default fills only a new one.
HeadMesh::Property_map<FaceIndex, uint64_t> FaceLabels(HeadMesh& head, const char* name) {
  return head.add_property_map<FaceIndex, uint64_t>(name, 0).first;
}

HeadMesh::Property_map<FaceIndex, bool> VisitedFaces(HeadMesh& head) {
  return head.add_property_map<FaceIndex, bool>("f:visited", false).first;
}

HeadMesh::Property_map<FaceIndex, Vector> FaceNormals(HeadMesh& head) {
  return head.add_property_map<FaceIndex, Vector>("f:normals", Vector(0, 0, 0)).first;
}

void LabelConnectedFaces(HeadMesh& head, const std::vector<FaceIndex>& C, ComponentSizes& sizes, uint64_t& label) {
  if (C.empty()) return;
  auto temp = FaceLabels(head, "f:cctemp");
  auto visited = VisitedFaces(head);
  // The entry value is kept apart because label grows with each component. A face outside C must
  // not carry this mark, or the fill would run into it.
  const uint64_t mark = label;
  // Flags from an earlier call are cleared for C alone; other faces are held back by their mark.
  for (FaceIndex f : C) visited[f] = false;

  ComponentSizes found;
  std::vector<FaceIndex> queue;
  size_t next = 0;  // first face of C that may still be unvisited
  FaceIndex seed = C.front();
  for (;;) {
    temp[seed] = label;
    visited[seed] = true;
    queue.assign(1, seed);
    // The queue grows while it is read, hence the index. At the end it holds the whole component,
    // so its size is the face count.
    for (size_t q = 0; q < queue.size(); ++q) {
      for (auto h : CGAL::halfedges_around_face(head.halfedge(queue[q]), head)) {
        const FaceIndex g = head.face(head.opposite(h));
        // The null test comes first: across a border edge there is no face whose flag could be
        // read.
        if (g == HeadMesh::null_face() || visited[g] || temp[g] != mark) continue;
        temp[g] = label;
        visited[g] = true;
        queue.push_back(g);
      }
    }
    found.emplace_back(queue.size(), label);
    while (next < C.size() && visited[C[next]]) ++next;
    // Entered with label 1 and three components, the loop leaves here with label 3, as the last
    // component adds no increment.
    if (next == C.size()) break;
    ++label;
    seed = C[next];
  }
  std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  // Merge with what the caller already holds, keeping larger counts first.
  ComponentSizes merged;
  merged.reserve(sizes.size() + found.size());
  // Merging needs both lists in descending order of count, so sizes must arrive sorted that way.
  std::merge(sizes.begin(), sizes.end(), found.begin(), found.end(), std::back_inserter(merged),
             [](const auto& a, const auto& b) { return a.first > b.first; });
  sizes.swap(merged);
}

void SelectFacingPatch(HeadMesh& head, const Vector& n, const Transform& T, std::vector<uint32_t>& L) {
  auto normals = FaceNormals(head);
  auto temp = FaceLabels(head, "f:cctemp");
  auto cc = FaceLabels(head, "f:cc");
  std::vector<FaceIndex> C;
  for (FaceIndex f : head.faces()) {
    temp[f] = 0;
    // The threshold is a cosine only if n and the stored normals have unit length.
    if (normals[f] * n > 0.9) {
      C.push_back(f);
      temp[f] = 1;
    }
  }
  if (C.empty()) return;
  ComponentSizes sizes;
  uint64_t label = 1;
  LabelConnectedFaces(head, C, sizes, label);
  // Labels start at 1, so the last one is also the number of components; slot 0 of the boxes stays
  // unused.
  const size_t components = static_cast<size_t>(label);

  // Bounding rectangle per component of the laid-flat sample points.
  std::vector<std::array<double, 4>> box(components + 1, {DBL_MAX, DBL_MAX, -DBL_MAX, -DBL_MAX});
  for (FaceIndex f : C) {
    // One corner stands for each face, so the rectangle spans these samples and not the full
    // outline of the patch.
    const Point p = T.transform(head.point(head.target(head.halfedge(f))));
    auto& b = box[static_cast<size_t>(temp[f])];
    b[0] = std::min(b[0], p.x());
    b[1] = std::min(b[1], p.y());
    b[2] = std::max(b[2], p.x());
    b[3] = std::max(b[3], p.y());
  }
  uint64_t chosen = 0;
  // DBL_MIN is the smallest positive normal double, so a component of one face, whose rectangle
  // has area 0, is never chosen. If no component has more, L stays as it was.
  double largest = DBL_MIN;
  for (size_t k = 1; k <= components; ++k) {
    const double area = (box[k][2] - box[k][0]) * (box[k][3] - box[k][1]);
    // The strict comparison gives a tie to the lower label.
    if (area > largest) {
      largest = area;
      chosen = k;
    }
  }
  if (chosen == 0) return;
  for (FaceIndex f : C) {
    if (temp[f] != chosen) continue;
    L.push_back(static_cast<uint32_t>(f.idx()));
    cc[f] = 5;
  }
}

void MapFacesToSourceIndices(const HeadMesh& head, const std::vector<ModelConvert::Point>& sourcePoints,
                             const std::vector<std::vector<int>>& sourcePolygons, const std::vector<uint32_t>& L,
                             std::string& text) {
  const model_ops::SourceFaceMap map(sourcePoints, sourcePolygons);
  nlohmann::json faces = nlohmann::json::array();
  for (uint32_t index : L) {
    const FaceIndex f(index);
    const auto h = head.halfedge(f);
    // The corners are passed in the face's own cyclic order: target of h, of its successor, of its
    // predecessor.
    const int polygon = map.Find(head.point(head.target(h)), head.point(head.target(head.next(h))),
                                 head.point(head.target(head.prev(h))));
    if (polygon >= 0) faces.push_back(polygon);
  }
  nlohmann::json out;
  out["faces"] = faces.empty() ? nlohmann::json(nullptr) : faces;
  text = out.dump();
}

}  // namespace straighten_head
