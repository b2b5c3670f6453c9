#include "tools/shared/inner_shell.h"

#include <CGAL/Polygon_mesh_processing/orientation.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <iterator>
#include <memory>
#include <random>
#include <set>

namespace model_ops {
namespace {

namespace PMP = CGAL::Polygon_mesh_processing;
using Point = ModelConvert::Point;
using Vector = CGAL::Epick::Vector_3;
using Vertex = SurfaceMesh::Vertex_index;

Vector FaceNormal(const SurfaceMesh& mesh, FaceIndex f) {
  auto h = mesh.halfedge(f);
  const Point& a = mesh.point(mesh.source(h));
  const Point& b = mesh.point(mesh.target(h));
  const Point& c = mesh.point(mesh.target(mesh.next(h)));
  return CGAL::cross_product(b - a, c - a);
}

bool ZYXLess(const Point& p, const Point& q) {
  if (p.z() != q.z()) return p.z() < q.z();
  if (p.y() != q.y()) return p.y() < q.y();
  return p.x() < q.x();
}

}  // namespace

bool IsShellOutward(const SurfaceMesh& mesh, const FaceIndex* begin, const FaceIndex* end) {
  if (begin == end) return true;
  // A closed shell: the sign of its enclosed volume.
  const bool closed = std::all_of(begin, end, [&](FaceIndex f) {
    for (auto h : CGAL::halfedges_around_face(mesh.halfedge(f), mesh)) {
      if (mesh.is_border(mesh.opposite(h))) return false;
    }
    return true;
  });
  if (closed) {
    const Point o = mesh.point(mesh.target(mesh.halfedge(*begin)));
    double volume = 0.0;
    for (const FaceIndex* f = begin; f != end; ++f) {
      auto h = mesh.halfedge(*f);
      volume += CGAL::volume(o, mesh.point(mesh.source(h)), mesh.point(mesh.target(h)),
                             mesh.point(mesh.target(mesh.next(h))));
    }
    if (volume != 0.0) return volume > 0.0;
  }
  // An open shell: the summed normal of the faces at its topmost vertex must
  // point up.
  Vertex top = mesh.target(mesh.halfedge(*begin));
  for (const FaceIndex* f = begin; f != end; ++f) {
    for (Vertex v : CGAL::vertices_around_face(mesh.halfedge(*f), mesh)) {
      if (ZYXLess(mesh.point(top), mesh.point(v))) top = v;
    }
  }
  Vector sum(0, 0, 0);
  for (FaceIndex f : CGAL::faces_around_target(mesh.halfedge(top), mesh)) {
    if (f == SurfaceMesh::null_face()) continue;
    Vector n = FaceNormal(mesh, f);
    const double length = std::sqrt(n.squared_length());
    if (length > 0.0) sum = sum + n / length;
  }
  if (sum.z() != 0.0) return sum.z() > 0.0;
  if (sum.y() != 0.0) return sum.y() > 0.0;
  return sum.x() >= 0.0;
}

bool IsInnerShell(const SurfaceMesh& mesh, const std::vector<FaceIndex>& shellFaces, uint64_t shellIndex,
                  const FaceTree& tree, bool reverse, const std::function<bool(FaceIndex)>& counts) {
  // Candidate faces: those with a usable normal, in index order.
  std::vector<std::pair<FaceIndex, Vector>> usable;
  for (FaceIndex f : shellFaces) {
    const Vector n = FaceNormal(mesh, f);
    const double length = std::sqrt(n.squared_length());
    if (length > 0.0 && std::isfinite(length)) usable.emplace_back(f, n / length);
  }
  const size_t g = usable.size();
  std::vector<size_t> samples;
  double threshold = 18.0;
  if (g < 30) {
    for (size_t i = 0; i < g; ++i) samples.push_back(i);
    threshold = 0.6 * static_cast<double>(g);
  } else if (g <= 60) {
    for (size_t i = 0; i < 30; ++i) samples.push_back(i);
  } else {
    std::mt19937 generator(static_cast<uint32_t>(shellIndex));
    std::uniform_int_distribution<size_t> draw(0, g - 1);
    std::set<size_t> chosen;
    while (chosen.size() < 30) chosen.insert(draw(generator));
    samples.assign(chosen.begin(), chosen.end());
  }
  const double s = reverse ? -1.0 : 1.0;
  int hits = 0;
  for (size_t i : samples) {
    const FaceIndex f = usable[i].first;
    auto h = mesh.halfedge(f);
    const Point& a = mesh.point(mesh.target(h));
    const Point& b = mesh.point(mesh.target(mesh.next(h)));
    const Point& c = mesh.point(mesh.target(mesh.prev(h)));
    const Point centre = CGAL::centroid(a, b, c);
    const Vector d = usable[i].second * s;
    const Point origin = centre + d * 0.001;
    try {
      const CGAL::Epick::Ray_3 ray(origin, origin + d);
      size_t crossings = 0;
      if (counts) {
        std::vector<FaceIndex> met;
        tree.all_intersected_primitives(ray, std::back_inserter(met));
        crossings = static_cast<size_t>(std::count_if(met.begin(), met.end(), counts));
      } else {
        crossings = tree.number_of_intersected_primitives(ray);
      }
      if (crossings % 2 == 1) ++hits;
    } catch (const std::exception&) {
      std::cout << "a error happen while ray intersects\n";
    }
  }
  return static_cast<double>(hits) > threshold;
}

size_t OrientShellsByNesting(SurfaceMesh& mesh, const std::vector<uint32_t>& group, bool dryRun,
                             std::vector<FaceIndex>* reversed, const std::vector<char>* leaveAlone) {
  const ShellFaces shells = LabelShells(mesh);
  const size_t n = shells.count();
  if (n == 0) return 0;
  std::vector<uint32_t> groupOf(n);
  for (size_t k = 0; k < n; ++k) groupOf[k] = group.size() == n ? group[k] : static_cast<uint32_t>(k);
  std::vector<char> outward(n), want(n);
  std::vector<size_t> members(n, 0);
  for (size_t k = 0; k < n; ++k) {
    outward[k] = IsShellOutward(mesh, shells.faces.data() + shells.offsets[k],
                                shells.faces.data() + shells.offsets[k + 1]);
    want[k] = 1;
    ++members[groupOf[k]];
  }
  if (n > 1) {
    const auto labels = mesh.property_map<FaceIndex, uint32_t>(kShellLabels).first;
    std::unique_ptr<FaceTree> tree;
    std::vector<int> judged(n, -1);  // per group: -1 not yet, 0 outer, 1 inner
    for (size_t k = 0; k < n; ++k) {
      if (leaveAlone != nullptr && k < leaveAlone->size() && (*leaveAlone)[k] != 0) continue;
      const uint32_t g = groupOf[k];
      if (judged[g] < 0) {
        if (!tree) tree = std::make_unique<FaceTree>(faces(mesh).first, faces(mesh).second, mesh);
        const std::vector<FaceIndex> faces(shells.faces.begin() + static_cast<std::ptrdiff_t>(shells.offsets[k]),
                                           shells.faces.begin() + static_cast<std::ptrdiff_t>(shells.offsets[k + 1]));
        // Rays leave the shell on its outer side; only shells outside the
        // group count.
        judged[g] = IsInnerShell(mesh, faces, k, *tree, outward[k] == 0,
                                 [&](FaceIndex f) { return groupOf[labels[f]] != g; })
                        ? 1
                        : 0;
      }
      if (judged[g] == 1) want[k] = members[g] > 1 ? outward[k] : 0;
    }
  }
  size_t count = 0;
  for (size_t k = 0; k < n; ++k) {
    if (leaveAlone != nullptr && k < leaveAlone->size() && (*leaveAlone)[k] != 0) continue;
    if (outward[k] == want[k]) continue;
    const std::vector<FaceIndex> faces(shells.faces.begin() + static_cast<std::ptrdiff_t>(shells.offsets[k]),
                                       shells.faces.begin() + static_cast<std::ptrdiff_t>(shells.offsets[k + 1]));
    count += faces.size();
    if (reversed != nullptr) reversed->insert(reversed->end(), faces.begin(), faces.end());
    if (!dryRun) PMP::reverse_face_orientations(faces, mesh);
  }
  return count;
}

void process_inner_shell(SurfaceMesh& mesh, bool reorientAll, std::vector<FaceIndex>* reversed) {
  const ShellFaces shells = LabelShells(mesh);
  const size_t n = shells.count();
  auto faces_of = [&](size_t k) {
    return std::vector<FaceIndex>(shells.faces.begin() + static_cast<std::ptrdiff_t>(shells.offsets[k]),
                                  shells.faces.begin() + static_cast<std::ptrdiff_t>(shells.offsets[k + 1]));
  };
  auto outward = [&](size_t k) {
    return IsShellOutward(mesh, shells.faces.data() + shells.offsets[k], shells.faces.data() + shells.offsets[k + 1]);
  };
  auto reverse_shell = [&](size_t k) {
    const std::vector<FaceIndex> faces = faces_of(k);
    PMP::reverse_face_orientations(faces, mesh);
    if (reversed != nullptr) reversed->insert(reversed->end(), faces.begin(), faces.end());
  };
  if (n == 1) {
    if (!outward(0)) reverse_shell(0);
    return;
  }
  std::cout << "process_inner_shell num_cc: " << n << std::endl;
  if (n == 0) return;
  std::vector<size_t> outwardList, inwardList;
  for (size_t k = 0; k < n; ++k) (outward(k) ? outwardList : inwardList).push_back(k);
  if (reorientAll) {
    for (size_t k : inwardList) reverse_shell(k);
    return;
  }
  if (outwardList.empty()) return;
  // Built before any reversal; reversing faces does not move them.
  FaceTree tree(faces(mesh).first, faces(mesh).second, mesh);
  std::vector<size_t> inner;
  for (size_t k : outwardList) {
    if (IsInnerShell(mesh, faces_of(k), k, tree, false)) inner.push_back(k);
  }
  for (size_t k : inner) reverse_shell(k);
}

}  // namespace model_ops
