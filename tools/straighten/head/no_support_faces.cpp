/*
 * Moves a head into its upright frame and collects the faces to be kept free of supports.
 * SelectNoSupportFaces runs four stages in a fixed order: the facing patch, the regions around its
 * side holes, the lower region and the pockets. They share the "f:cc" labels, where 0 means
 * unclaimed, so an earlier stage limits what later ones can take, while "f:cctemp" is scratch
 * space for finding connected sets. AddSideHole, ChooseSideHoles and ChooseLowerRegion hold the
 * geometric decisions and work on plain records without touching the mesh.
 */
#include "tools/straighten/head/no_support_faces.h"

#include <CGAL/boost/graph/Face_filtered_graph.h>
#include <CGAL/Polygon_mesh_processing/border.h>
#include <CGAL/Polygon_mesh_processing/compute_normal.h>
#include <CGAL/Polygon_mesh_processing/transform.h>
#include <CGAL/boost/graph/copy_face_graph.h>
#include <CGAL/optimal_bounding_box.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "tools/straighten/head/face_patches.h"

namespace straighten_head {
namespace {

namespace PMP = CGAL::Polygon_mesh_processing;
using FilteredHead = CGAL::Face_filtered_graph<HeadMesh>;
using Box6 = std::array<double, 6>;

constexpr uint64_t kPatchMark = 10000;
constexpr uint64_t kLowerMark = 40001;
// Compared with an integer quotient: a region behind a loop of 10 edges is given up when it
// reaches 3010 faces, not at 3001.
constexpr size_t kPocketFacesPerBorderEdge = 300;
// Fixed so that the same head always gives the same records.
constexpr unsigned int kBoxSeed = 0;

// The ends are inverted so that the first point given to Extend sets both bounds of every axis.
Box6 EmptyBox() {
  const double inf = std::numeric_limits<double>::infinity();
  return {inf, -inf, inf, -inf, inf, -inf};
}

void Extend(Box6& b, const Point& p) {
  b[0] = std::min(b[0], p.x());
  b[1] = std::max(b[1], p.x());
  b[2] = std::min(b[2], p.y());
  b[3] = std::max(b[3], p.y());
  b[4] = std::min(b[4], p.z());
  b[5] = std::max(b[5], p.z());
}

double Volume(const Box6& b) { return (b[1] - b[0]) * (b[3] - b[2]) * (b[5] - b[4]); }

// Staying squared saves a root, but ratios of the results are squared too: a limit of 0.95 here
// means about 0.975 in plain area.
double SquaredArea(const Point& a, const Point& b, const Point& c) {
  return CGAL::cross_product(b - a, c - a).squared_length() / 4;
}

// Border loops of a face graph, one halfedge each, longest first (equal lengths
// keep their order), with their lengths.
template <class Graph>
std::vector<std::pair<typename boost::graph_traits<Graph>::halfedge_descriptor, size_t>> SortedBorderLoops(
    const Graph& g) {
  using Halfedge = typename boost::graph_traits<Graph>::halfedge_descriptor;
  std::vector<Halfedge> cycles;
  PMP::extract_boundary_cycles(g, std::back_inserter(cycles));
  std::vector<std::pair<Halfedge, size_t>> loops;
  for (Halfedge h : cycles) {
    size_t n = 0;
    for (Halfedge e : CGAL::halfedges_around_face(h, g)) {
      (void)e;
      ++n;
    }
    loops.emplace_back(h, n);
  }
  // Callers take entry 0 as the outer border and start at 1, so they depend on this order.
  std::stable_sort(loops.begin(), loops.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  return loops;
}

double SquaredLength(const Vector& v) { return v.squared_length(); }

// Faces of C carrying `label` in "f:cctemp", in C's order.
std::vector<FaceIndex> FacesWithLabel(const std::vector<FaceIndex>& C,
                                      const HeadMesh::Property_map<FaceIndex, uint64_t>& temp, uint64_t label) {
  std::vector<FaceIndex> out;
  for (FaceIndex f : C)
    if (temp[f] == label) out.push_back(f);
  return out;
}

void AppendFaces(const std::vector<FaceIndex>& faces, std::vector<uint32_t>& L) {
  for (FaceIndex f : faces) L.push_back(static_cast<uint32_t>(f.idx()));
}

}  // namespace

void AddSideHole(const std::vector<Point>& loop, SideHoles& holes) {
  const double inf = std::numeric_limits<double>::infinity();
  double maxX = -inf, minX = inf, minY = inf;
  for (const Point& p : loop) {
    maxX = std::max(maxX, p.x());
    minX = std::min(minX, p.x());
    minY = std::min(minY, p.y());
  }
  const size_t k = loop.size();
  std::vector<SideHole>* side = nullptr;
  // The size test also rejects an empty loop, whose infinite starting bounds would pass the
  // others. The comparisons are strict, so a loop touching x = 0 or y = 0 belongs to no side.
  // Loops arrive longest first, so each side keeps its two longest that qualify.
  if (holes.left.size() < 2 && maxX < 0 && minY > 0 && k > 4)
    side = &holes.left;
  else if (holes.right.size() < 2 && minX > 0 && minY > 0 && k > 4)
    side = &holes.right;
  if (side == nullptr) return;

  std::array<Point, 8> corners;
  CGAL::oriented_bounding_box(loop, corners, CGAL::parameters::random_seed(kBoxSeed));
  double cx = 0, cy = 0, cz = 0;
  for (const Point& c : corners) {
    cx += c.x();
    cy += c.y();
    cz += c.z();
  }
  // Corners 1, 3 and 5 are the ones that share an edge with corner 0 in CGAL's box numbering. The
  // length stays squared because it later serves as a squared search radius.
  const double size = std::max({SquaredLength(corners[1] - corners[0]), SquaredLength(corners[3] - corners[0]),
                                SquaredLength(corners[5] - corners[0])});
  side->push_back(SideHole{Point(cx / 8, cy / 8, cz / 8), size});
}

// The pointers refer to elements of `holes`, which must outlive them and not be changed while they
// are in use.
std::array<const SideHole*, 2> ChooseSideHoles(const SideHoles& holes) {
  if (holes.left.empty() || holes.right.empty())
    return {holes.left.empty() ? nullptr : &holes.left.back(), holes.right.empty() ? nullptr : &holes.right.back()};
  struct Pair {
    const SideHole* a;
    const SideHole* b;
    double score;
  };
  std::vector<Pair> pairs;
  for (const SideHole& a : holes.left) {
    for (const SideHole& b : holes.right) {
      const Point& p = a.centre;
      const Point& q = b.centre;
      const double lp = std::sqrt(p.x() * p.x() + p.y() * p.y() + p.z() * p.z());
      const double lq = std::sqrt(q.x() * q.x() + q.y() * q.y() + q.z() * q.z());
      // Mirrored in x: a left hole and its right twin point the same way.
      const double cosine = (lp == 0 || lq == 0)
                                ? 0
                                : (std::fabs(p.x()) * std::fabs(q.x()) + p.y() * q.y() + p.z() * q.z()) / (lp * lq);
      const double ratio = (a.size == 0 || b.size == 0) ? 0 : std::min(a.size, b.size) / std::max(a.size, b.size);
      // Direction and size count equally. Centres (-3, 4, 0) and (3, 4, 0) give cosine 1, and
      // sizes 9 and 10 give ratio 0.9, so the pair scores 0.95.
      pairs.push_back({&a, &b, (cosine + ratio) / 2});
    }
  }
  std::stable_sort(pairs.begin(), pairs.end(), [](const Pair& x, const Pair& y) { return x.score > y.score; });
  const Pair* best = &pairs[0];
  // A runner-up that also scores well wins if its left hole is larger: with scores 0.97 and 0.93
  // and left sizes 4 and 9, the second pair is taken. Pairs sharing a left hole keep the first.
  if (pairs.size() > 1 && pairs[1].score > 0.9 && pairs[1].a->size > pairs[0].a->size) best = &pairs[1];
  return {best->a, best->b};
}

std::array<int, 2> ChooseLowerRegion(const std::vector<LowerRegion>& regions) {
  // Mirroring swaps and negates the x bounds, so 1 to 3 becomes -3 to -1. Scaling to unit length
  // makes the later dot product a cosine.
  auto normalised = [](const Box6& b, bool mirror) {
    Box6 v = mirror ? Box6{-b[1], -b[0], b[2], b[3], b[4], b[5]} : b;
    double len = 0;
    for (double x : v) len += x * x;
    len = std::sqrt(len);
    for (double& x : v) x = len > 0 ? x / len : 0;
    return v;
  };
  for (size_t r = 0; r < regions.size(); ++r) {
    const Box6& b = regions[r].box;
    const bool straddlesX = b[0] < 0 && 0 < b[1];
    const bool straddlesY = b[2] < 0 && 0 < b[3];
    if (straddlesX && straddlesY) {
      // The divisor is negative here, never zero. An x range of -10 to 9.5 gives 0.95 and passes;
      // -10 to 11 gives 1.1 and goes on to the partner search.
      const double ratio = -b[1] / b[0];
      if (ratio > 0.92 && ratio < 1.08) return {static_cast<int>(r), -1};
    }
    const Box6 nr = normalised(b, false);
    for (size_t t = 0; t < regions.size(); ++t) {
      if (t == r) continue;
      const Box6 nt = normalised(regions[t].box, true);
      double similarity = 0;
      for (int k = 0; k < 6; ++k) similarity += nr[k] * nt[k];
      if (similarity > 0.98) {
        // Only the first similar partner matters: the y condition concerns region r alone, so
        // another partner could not change the outcome.
        if (straddlesY) return {static_cast<int>(r), static_cast<int>(t)};
        break;
      }
    }
  }
  return {-1, -1};
}

void SelectNoSupportFaces(HeadMesh& head, const Transform& F, std::vector<uint32_t>& L) {
  // The normals and all the tests on signs of x, y and z below refer to the upright frame, so the
  // points must move first.
  PMP::transform(F, head);
  auto fnormals = FaceNormals(head);
  auto vnormals = head.add_property_map<HeadMesh::Vertex_index, Vector>("v:normals", Vector(0, 0, 0)).first;
  PMP::compute_face_normals(head, fnormals);
  PMP::compute_vertex_normals(head, vnormals);
  auto temp = FaceLabels(head, "f:cctemp");
  auto cc = FaceLabels(head, "f:cc");
  auto visited = VisitedFaces(head);
  auto corner = [&](FaceIndex f, int k) {
    auto h = head.halfedge(f);
    if (k == 1) h = head.next(h);
    if (k == 2) h = head.prev(h);
    return head.target(h);
  };

  // Upward patch P: the largest connected set of faces facing up or forward.
  std::vector<FaceIndex> C;
  for (FaceIndex f : head.faces()) {
    temp[f] = 0;
    const Vector& n = fnormals[f];
    // True for normals less than a quarter turn from the direction (0, 1, 1), so a face leaning
    // slightly back or down can still belong.
    if (n.y() + n.z() > 0) {
      temp[f] = kPatchMark;
      C.push_back(f);
    }
  }
  ComponentSizes sizes;
  uint64_t label = kPatchMark;
  LabelConnectedFaces(head, C, sizes, label);
  std::vector<FaceIndex> P;
  if (!sizes.empty()) P = FacesWithLabel(C, temp, sizes.front().second);
  for (FaceIndex f : P) cc[f] = 1;

  // Side holes: border loops of P other than its outer one.
  SideHoles holes;
  if (!P.empty()) {
    // Copying just the patch turns each edge between it and the rest of the head into a border,
    // which makes its holes show up as loops.
    const FilteredHead view(head, P);
    HeadMesh Q;
    CGAL::copy_face_graph(view, Q);
    const auto loops = SortedBorderLoops(Q);
    for (size_t i = 1; i < loops.size(); ++i) {
      if (holes.left.size() >= 2 && holes.right.size() >= 2) break;
      std::vector<Point> points;
      for (auto h : CGAL::halfedges_around_face(loops[i].first, Q)) points.push_back(Q.point(Q.target(h)));
      AddSideHole(points, holes);
    }
  }
  const auto chosen = ChooseSideHoles(holes);
  std::vector<FaceIndex> SL, SR;
  for (FaceIndex f : head.faces()) {
    // One corner stands for the whole face. The hole's size is a squared length, so the reach is a
    // ball whose radius is the longest box edge: size 16 takes corners less than 4 units from the
    // centre.
    const Point& p = head.point(corner(f, 0));
    if (!(p.y() > 0) || cc[f] == 1) continue;
    if (p.x() < 0 && chosen[0] != nullptr && SquaredLength(p - chosen[0]->centre) < chosen[0]->size)
      SL.push_back(f);
    else if (p.x() > 0 && chosen[1] != nullptr && SquaredLength(p - chosen[1]->centre) < chosen[1]->size)
      SR.push_back(f);
  }
  for (FaceIndex f : SL) cc[f] = 2;
  for (FaceIndex f : SR) cc[f] = 3;
  AppendFaces(P, L);
  AppendFaces(SL, L);
  AppendFaces(SR, L);

  // Lower region candidates: faces below the view point where the surface
  // curves towards its normals (moving the corners along them shrinks the face).
  C.clear();
  for (FaceIndex f : head.faces()) {
    // The scratch label still holds results of the patch search and must be cleared before it is
    // used again.
    temp[f] = 0;
    visited[f] = false;
    const uint64_t l = cc[f];
    if (l == 1 || l == 2 || l == 3) continue;
    const auto v0 = corner(f, 0), v1 = corner(f, 1), v2 = corner(f, 2);
    const Point& a = head.point(v0);
    if (!(a.z() < 0)) continue;
    const Point& b = head.point(v1);
    const Point& c = head.point(v2);
    const double area2 = SquaredArea(a, b, c);
    if (!(area2 > 0)) continue;
    // Vertex normals have unit length, so the corners move by one model unit. On a flat area they
    // move in parallel and the area stays the same; in a hollow the normals converge and it
    // shrinks.
    if (SquaredArea(a + vnormals[v0], b + vnormals[v1], c + vnormals[v2]) < 0.95 * area2) {
      temp[f] = kLowerMark;
      C.push_back(f);
    }
  }
  sizes.clear();
  label = kLowerMark;
  LabelConnectedFaces(head, C, sizes, label);
  std::vector<LowerRegion> regions;
  for (size_t i = 0; i < sizes.size() && i < 5; ++i) {
    Box6 box = EmptyBox();
    for (FaceIndex f : FacesWithLabel(C, temp, sizes[i].second))
      for (int k = 0; k < 3; ++k) Extend(box, head.point(corner(f, k)));
    regions.push_back(LowerRegion{sizes[i].second, box, (box[4] + box[5]) / 2});
  }
  // ChooseLowerRegion returns the first match, so this order makes it prefer the lowest region.
  std::stable_sort(regions.begin(), regions.end(),
                   [](const LowerRegion& a, const LowerRegion& b) { return a.zmid < b.zmid; });
  const auto lower = ChooseLowerRegion(regions);
  if (lower[0] >= 0) {
    std::vector<FaceIndex> N = FacesWithLabel(C, temp, regions[static_cast<size_t>(lower[0])].label);
    if (lower[1] >= 0) {
      const auto partner = FacesWithLabel(C, temp, regions[static_cast<size_t>(lower[1])].label);
      N.insert(N.end(), partner.begin(), partner.end());
    }
    for (FaceIndex f : N) cc[f] = 4;
    for (int pass = 0; pass < 2; ++pass) {
      // Fixing the count before the loop makes each pass add one ring of faces that touch the
      // region at a vertex; faces added now spread only in the next pass.
      const size_t held = N.size();
      for (size_t i = 0; i < held; ++i) {
        const FaceIndex f = N[i];
        for (int k = 0; k < 3; ++k) {
          for (FaceIndex g : CGAL::faces_around_target(head.halfedge(corner(f, k)), head)) {
            // Circling a border vertex can yield the null face, which must be ruled out before its
            // label is read.
            if (g == HeadMesh::null_face() || cc[g] != 0) continue;
            cc[g] = 4;
            N.push_back(g);
          }
        }
      }
    }
    AppendFaces(N, L);
  }

  // Pockets: small regions enclosed by inner border loops of P.
  if (P.empty()) return;
  Box6 patchBox = EmptyBox();
  for (FaceIndex f : P)
    for (int k = 0; k < 3; ++k) Extend(patchBox, head.point(corner(f, k)));
  const double patchVolume = Volume(patchBox);
  if (!(patchVolume > 0)) return;
  // This view is on the head itself, not on a copy, so a border halfedge of the patch still leads
  // to the face beyond it, where the search for a pocket starts.
  const FilteredHead view(head, P);
  const auto loops = SortedBorderLoops(view);
  // Face indices can run past the live count while removed faces keep their slots.
  std::vector<bool> taken(head.number_of_faces() + head.number_of_removed_faces(), false);
  std::vector<FaceIndex> R;
  for (size_t i = 1; i < loops.size(); ++i) {
    const FaceIndex start = head.face(loops[i].first);
    if (start == HeadMesh::null_face()) continue;
    const size_t loopLength = loops[i].second;
    R.assign(1, start);
    taken[start.idx()] = true;
    bool dropped = false;
    for (size_t q = 0; q < R.size() && !dropped; ++q) {
      for (auto h : CGAL::halfedges_around_face(head.halfedge(R[q]), head)) {
        const FaceIndex g = head.face(head.opposite(h));
        // Labelled faces act as walls, which keeps the search from crossing the patch. Marks in
        // `taken` last across loops, so a later search does not spread through faces already
        // visited.
        if (g == HeadMesh::null_face() || cc[g] != 0 || taken[g.idx()]) continue;
        taken[g.idx()] = true;
        R.push_back(g);
      }
      dropped = R.size() / loopLength > kPocketFacesPerBorderEdge;
    }
    if (dropped) continue;
    Box6 box = EmptyBox();
    for (FaceIndex f : R)
      for (int k = 0; k < 3; ++k) Extend(box, head.point(corner(f, k)));
    // With a patch box of 1000 cubic units, a region whose box holds 64 is accepted and one of 125
    // is not.
    if (Volume(box) / patchVolume < 0.1) {
      for (FaceIndex f : R) cc[f] = 1;
      AppendFaces(R, L);
    }
  }
}

}  // namespace straighten_head
