#include "tools/model_ops/repair/hole_filling.h"

#include <CGAL/Polygon_mesh_processing/bbox.h>
#include <CGAL/Polygon_mesh_processing/merge_border_vertices.h>
#include <CGAL/Polygon_mesh_processing/stitch_borders.h>
#include <CGAL/Polygon_mesh_processing/triangulate_hole.h>
#include <CGAL/boost/graph/Euler_operations.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <vector>

#include "core/base/parallel.h"
#include "core/base/parallel_buckets.h"
#include "tools/model_ops/mesh/box_grid.h"
#include "tools/model_ops/mesh/face_crossings.h"
#include "tools/model_ops/repair/shell_parts.h"

namespace model_ops {
namespace {

namespace PMP = CGAL::Polygon_mesh_processing;
using Halfedge = SurfaceMesh::Halfedge_index;
using Face = SurfaceMesh::Face_index;
using Vertex = SurfaceMesh::Vertex_index;

size_t HoleLength(const SurfaceMesh& mesh, Halfedge h) {
  size_t n = 0;
  Halfedge current = h;
  do {
    if (mesh.is_border(current)) ++n;
    current = mesh.next(current);
  } while (current != h);
  return n;
}

void ProgressStep(uint64_t& done, uint64_t& nextReport, uint64_t steps) {
  const bool due = done == nextReport;
  ++done;
  if (!due) return;
  nextReport += steps / 10;
}

// The shells of a face, by face index: faces joined across edges share one.
// Faces added later read as kUnknownShell until they are given one.
constexpr uint32_t kUnknownShell = UINT32_MAX;

struct FaceShells {
  std::vector<uint32_t> of;

  explicit FaceShells(const SurfaceMesh& mesh) : of(mesh.number_of_faces() + mesh.number_of_removed_faces(), kUnknownShell) {
    uint32_t next = 0;
    std::vector<Face> stack;
    for (Face seed : mesh.faces()) {
      if (of[seed.idx()] != kUnknownShell) continue;
      of[seed.idx()] = next;
      stack.assign(1, seed);
      while (!stack.empty()) {
        const Face f = stack.back();
        stack.pop_back();
        for (Halfedge h : CGAL::halfedges_around_face(mesh.halfedge(f), mesh)) {
          const Face g = mesh.face(mesh.opposite(h));
          if (g == SurfaceMesh::null_face() || of[g.idx()] != kUnknownShell) continue;
          of[g.idx()] = next;
          stack.push_back(g);
        }
      }
      ++next;
    }
  }
  uint32_t Of(Face f) const { return f.idx() < of.size() ? of[f.idx()] : kUnknownShell; }
  void Assign(const std::vector<Face>& faces, uint32_t shell) {
    for (Face f : faces) {
      if (f.idx() >= of.size()) of.resize(f.idx() + 1, kUnknownShell);
      of[f.idx()] = shell;
    }
  }
};

// Boxes of the faces a hole-filling pass starts with, in single precision
// rounded outward (so a miss between them is a miss between the exact boxes),
// for the patches' quick scan over millions of faces. A slot that a patch has
// used since (kept, or removed and perhaps recycled) is marked changed and
// always takes the exact path; so does a face that is no triangle.
struct StartBoxes {
  struct Box {
    float lo[3], hi[3];
  };
  std::vector<Box> box;
  std::vector<char> changed;
  // The slots marked changed, in the order they were marked.
  std::vector<uint32_t> changedSlots;
  // A uniform grid of the boxes, so that a patch looks at the faces near it
  // only: cell `key` lists the slots whose box meets it. A box wider than
  // kGridReach cells on an axis (a coarse triangle beside fine ones) is not
  // filed there but in `wideSlots`, looked at by every patch, so that the
  // grid holds at most kGridReach^3 entries a face. Without a grid (not yet
  // built, no box, or no extent) every slot is looked at. A few patches (a
  // scan's holes) scan the boxes for less than filing them costs, so the
  // grid is built once the patches have scanned kScansBeforeGrid times as
  // many boxes as there are; the slots a query gives are the same either way.
  static constexpr std::size_t kGridReach = 3;
  static constexpr std::size_t kScansBeforeGrid = 32;
  BoxGrid grid;
  std::vector<uint32_t> cellStart, cellSlots, wideSlots;
  std::size_t scans = 0;
  bool gridTried = false;

  explicit StartBoxes(const SurfaceMesh& mesh)
      : box(mesh.num_faces()), changed(mesh.num_faces(), 0) {
    core::ParallelFor(box.size(), 4096, [&](std::size_t begin, std::size_t end) {
      for (std::size_t i = begin; i < end; ++i) {
        const Face f(static_cast<SurfaceMesh::size_type>(i));
        const Halfedge h = mesh.halfedge(f);
        if (mesh.is_removed(f) || mesh.next(mesh.next(mesh.next(h))) != h) {
          changed[i] = 1;
          continue;
        }
        const Halfedge g = mesh.next(h), k = mesh.next(g);
        const auto &a = mesh.point(mesh.target(h)), &b = mesh.point(mesh.target(g)), &c = mesh.point(mesh.target(k));
        for (int axis = 0; axis < 3; ++axis) {
          box[i].lo[axis] = Below(std::min({a[axis], b[axis], c[axis]}));
          box[i].hi[axis] = Above(std::max({a[axis], b[axis], c[axis]}));
        }
      }
    });
    for (std::size_t i = 0; i < changed.size(); ++i)
      if (changed[i]) changedSlots.push_back(static_cast<uint32_t>(i));
  }
  // False only when face slot i is known and its box misses [lo, hi].
  bool MayMeet(std::size_t i, const Box& query) const {
    if (i >= box.size() || changed[i]) return true;
    const Box& b = box[i];
    for (int axis = 0; axis < 3; ++axis) {
      if (b.lo[axis] > query.hi[axis] || b.hi[axis] < query.lo[axis]) return false;
    }
    return true;
  }
  void Changed(const std::vector<Face>& faces) {
    for (Face f : faces) {
      if (f.idx() < changed.size() && !changed[f.idx()]) {
        changed[f.idx()] = 1;
        changedSlots.push_back(static_cast<uint32_t>(f.idx()));
      }
    }
  }
  // Every slot below `slots` for which MayMeet(i, query) holds, in
  // increasing order.
  std::vector<uint32_t> MayMeetAll(const Box& query, std::size_t slots) {
    if (!gridTried && ++scans > kScansBeforeGrid) {
      gridTried = true;
      BuildGrid();
    }
    std::vector<uint32_t> out;
    if (cellStart.empty()) {
      // In fixed blocks side by side, each in slot order, joined in order.
      const std::size_t known = std::min(slots, box.size());
      constexpr std::size_t kBlock = 16384;
      std::vector<std::vector<uint32_t>> met((known + kBlock - 1) / kBlock);
      core::ParallelFor(met.size(), 1, [&](std::size_t first, std::size_t last) {
        for (std::size_t block = first; block < last; ++block) {
          for (std::size_t i = block * kBlock; i < std::min(known, (block + 1) * kBlock); ++i)
            if (MayMeet(i, query)) met[block].push_back(static_cast<uint32_t>(i));
        }
      });
      for (const std::vector<uint32_t>& part : met) out.insert(out.end(), part.begin(), part.end());
    } else {
      for (const uint32_t i : wideSlots)
        if (i < slots && MayMeet(i, query)) out.push_back(i);
      grid.ForEachCell(query, [&](std::size_t key) {
        for (uint32_t k = cellStart[key]; k < cellStart[key + 1]; ++k) {
          const uint32_t i = cellSlots[k];
          if (i < slots && MayMeet(i, query)) out.push_back(i);
        }
      });
    }
    for (const uint32_t i : changedSlots)
      if (i < slots) out.push_back(i);
    for (std::size_t i = box.size(); i < slots; ++i) out.push_back(static_cast<uint32_t>(i));
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
  }

 private:
  // Whether box i meets at most kGridReach cells on every axis.
  bool Narrow(std::size_t i) const {
    for (int axis = 0; axis < 3; ++axis)
      if (grid.Cell(axis, box[i].hi[axis]) - grid.Cell(axis, box[i].lo[axis]) >= kGridReach) return false;
    return true;
  }
  // Cells as wide as the mean box, coarser where there would be more cells
  // than boxes.
  void BuildGrid() {
    if (box.size() > std::numeric_limits<uint32_t>::max() / (kGridReach * kGridReach * kGridReach)) return;
    double lo[3], hi[3], extent = 0;
    std::size_t counted = 0;
    for (int axis = 0; axis < 3; ++axis) {
      lo[axis] = std::numeric_limits<double>::infinity();
      hi[axis] = -std::numeric_limits<double>::infinity();
    }
    for (std::size_t i = 0; i < box.size(); ++i) {
      if (changed[i]) continue;
      double side = 0;
      for (int axis = 0; axis < 3; ++axis) {
        lo[axis] = std::min(lo[axis], static_cast<double>(box[i].lo[axis]));
        hi[axis] = std::max(hi[axis], static_cast<double>(box[i].hi[axis]));
        side = std::max(side, static_cast<double>(box[i].hi[axis]) - box[i].lo[axis]);
      }
      extent += side;
      ++counted;
    }
    double span = 0;
    for (int axis = 0; axis < 3; ++axis) span = std::max(span, hi[axis] - lo[axis]);
    if (counted == 0 || !std::isfinite(span) || !(span > 0)) return;
    grid = MakeBoxGrid(lo, hi,
                       SideForCells(lo, hi, std::max(extent / static_cast<double>(counted), span * 1e-6),
                                    static_cast<double>(counted) + 64.0));
    for (std::size_t i = 0; i < box.size(); ++i)
      if (!changed[i] && !Narrow(i)) wideSlots.push_back(static_cast<uint32_t>(i));
    core::BucketInParallel(box.size(), grid.Keys(), 4096,
                           [&](std::size_t i, auto&& emit) {
                             if (changed[i] || !Narrow(i)) return;
                             grid.ForEachCell(box[i], [&](std::size_t key) { emit(key, static_cast<uint32_t>(i)); });
                           },
                           cellStart, cellSlots);
  }
};

// The border cycles, each as its halfedges in walking order, from the lowest
// halfedge index of each. A walk that meets a halfedge of an earlier cycle
// (links that are not cycles) is left out.
std::vector<std::vector<Halfedge>> WalkBorderCycles(const SurfaceMesh& mesh) {
  std::vector<std::vector<Halfedge>> cycles;
  std::vector<char> seen;
  for (Halfedge start : mesh.halfedges()) {
    if (!mesh.is_border(start)) continue;
    if (seen.empty()) seen.assign(mesh.num_halfedges(), 0);
    if (seen[start.idx()] != 0) continue;
    std::vector<Halfedge> cycle;
    Halfedge h = start;
    do {
      seen[h.idx()] = 1;
      cycle.push_back(h);
      h = mesh.next(h);
    } while (seen[h.idx()] == 0);
    if (h == start) cycles.push_back(std::move(cycle));
  }
  return cycles;
}

// Coincident vertices of one border cycle merged into the lowest of them: the
// reading gives a point where two fans of one surface meet a vertex per fan,
// and the hole around it is one hole only when they are one vertex. A merge
// that would join two vertices joined by an edge (a null edge) or sharing a
// neighbour (two edges on one pair) is left out. Every link stays valid: a
// border halfedge into the merged vertex is still followed by one out of it.
void MergeCoincidentCycleVertices(SurfaceMesh& mesh, const std::vector<std::vector<Halfedge>>& cycles) {
  std::vector<std::vector<Vertex>> groups;
  for (const std::vector<Halfedge>& cycle : cycles) {
    std::vector<Vertex> at;
    at.reserve(cycle.size());
    for (Halfedge h : cycle) at.push_back(mesh.target(h));
    std::sort(at.begin(), at.end(), [&](Vertex a, Vertex b) {
      const auto &p = mesh.point(a), &q = mesh.point(b);
      return p < q || (p == q && a < b);
    });
    at.erase(std::unique(at.begin(), at.end()), at.end());
    for (size_t i = 0; i < at.size();) {
      size_t j = i + 1;
      while (j < at.size() && mesh.point(at[j]) == mesh.point(at[i])) ++j;
      if (j - i > 1) groups.emplace_back(at.begin() + static_cast<std::ptrdiff_t>(i), at.begin() + static_cast<std::ptrdiff_t>(j));
      i = j;
    }
  }
  if (groups.empty()) return;
  // The halfedges into each vertex concerned, all fans of it, in one pass.
  constexpr uint32_t kNone = UINT32_MAX;
  std::vector<uint32_t> slot(mesh.num_vertices(), kNone);
  std::vector<std::vector<Halfedge>> incoming;
  for (const std::vector<Vertex>& group : groups) {
    for (Vertex v : group) {
      if (slot[v.idx()] != kNone) continue;
      slot[v.idx()] = static_cast<uint32_t>(incoming.size());
      incoming.emplace_back();
    }
  }
  for (Halfedge h : mesh.halfedges()) {
    const uint32_t k = slot[mesh.target(h).idx()];
    if (k != kNone) incoming[k].push_back(h);
  }
  // Vertices merged so far point at the vertex they went into.
  std::vector<uint32_t> into(mesh.num_vertices(), kNone);
  auto find = [&](Vertex v) {
    while (into[v.idx()] != kNone) v = Vertex(into[v.idx()]);
    return v;
  };
  auto neighbours = [&](Vertex v) {
    std::vector<Vertex> around;
    for (Halfedge h : incoming[slot[v.idx()]]) around.push_back(find(mesh.source(h)));
    std::sort(around.begin(), around.end());
    around.erase(std::unique(around.begin(), around.end()), around.end());
    return around;
  };
  for (const std::vector<Vertex>& group : groups) {
    for (size_t i = 1; i < group.size(); ++i) {
      const Vertex keep = find(group[0]), drop = find(group[i]);
      if (keep == drop) continue;
      const std::vector<Vertex> a = neighbours(keep), b = neighbours(drop);
      std::vector<Vertex> shared;
      std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(shared));
      if (!shared.empty() || std::binary_search(a.begin(), a.end(), drop)) continue;
      for (Halfedge h : incoming[slot[drop.idx()]]) mesh.set_target(h, keep);
      std::vector<Halfedge>& kept = incoming[slot[keep.idx()]];
      const std::vector<Halfedge>& moved = incoming[slot[drop.idx()]];
      kept.insert(kept.end(), moved.begin(), moved.end());
      into[drop.idx()] = keep.idx();
      mesh.remove_vertex(drop);
    }
  }
}

// Every border cycle cut into loops that pass a vertex once: walking a
// cycle, a return to a vertex already on the walk closes the loop from its
// first visit, and the walk goes on from that vertex.
size_t CutCyclesAtRepeatedVertices(SurfaceMesh& mesh) {
  const std::vector<std::vector<Halfedge>> cycles = WalkBorderCycles(mesh);
  constexpr uint32_t kNone = UINT32_MAX;
  std::vector<uint32_t> at;  // index on the walk of the halfedge out of each vertex
  size_t loops = 0;
  auto close = [&](const Halfedge* first, const Halfedge* last) {
    for (const Halfedge* h = first; h + 1 != last; ++h) mesh.set_next(*h, *(h + 1));
    mesh.set_next(*(last - 1), *first);
    ++loops;
  };
  for (const std::vector<Halfedge>& cycle : cycles) {
    if (at.empty()) at.assign(mesh.num_vertices(), kNone);
    std::vector<Halfedge> walk;
    for (Halfedge h : cycle) {
      const Vertex s = mesh.source(h);
      if (const uint32_t j = at[s.idx()]; j != kNone) {
        close(walk.data() + j, walk.data() + walk.size());
        for (size_t i = j; i < walk.size(); ++i) at[mesh.source(walk[i]).idx()] = kNone;
        walk.resize(j);
      }
      at[s.idx()] = static_cast<uint32_t>(walk.size());
      walk.push_back(h);
    }
    if (!walk.empty()) close(walk.data(), walk.data() + walk.size());
    for (Halfedge h : walk) at[mesh.source(h).idx()] = kNone;
  }
  return loops;
}

// True when a face of the patch crosses a face of the mesh (faces that only
// share corners or edges do not count). Only faces whose boxes meet the
// patch's box are tested. With `shells`, only faces of the patch's own shell
// (`own`; faces of no known shell count as its own) are obstacles: a patch
// that crosses another body closes its shell all the same, and the union
// settles the crossing.
bool PatchCrossesMesh(const SurfaceMesh& mesh, const std::vector<Face>& patch, const FaceShells* shells,
                      uint32_t own, StartBoxes* start) {
  CGAL::Bbox_3 box;
  for (Face f : patch) box += PMP::face_bbox(f, mesh);
  StartBoxes::Box query;
  for (int axis = 0; axis < 3; ++axis) {
    query.lo[axis] = Below(box.min(axis));
    query.hi[axis] = Above(box.max(axis));
  }
  // A patch has a few faces; the mesh may have millions. With the start
  // boxes only the slots near the patch are looked at; otherwise every face
  // is, in blocks side by side. Either way each block keeps its faces in
  // index order, so the range is the same at any thread count.
  std::vector<Face> sortedPatch(patch.begin(), patch.end());
  std::sort(sortedPatch.begin(), sortedPatch.end());
  auto inPatch = [&](Face f) { return std::binary_search(sortedPatch.begin(), sortedPatch.end(), f); };
  // The box test of every face; a triangle's on its three corners directly.
  const double lo[3] = {box.xmin(), box.ymin(), box.zmin()}, hi[3] = {box.xmax(), box.ymax(), box.zmax()};
  const std::size_t faces = mesh.num_faces();  // slots, removed ones included
  const std::vector<uint32_t> slots = start != nullptr ? start->MayMeetAll(query, faces) : std::vector<uint32_t>();
  const std::size_t candidates = start != nullptr ? slots.size() : faces;
  constexpr std::size_t kBlock = 65536;
  std::vector<std::vector<Face>> near((candidates + kBlock - 1) / kBlock);
  core::ParallelFor(near.size(), 1, [&](std::size_t first, std::size_t last) {
    for (std::size_t block = first; block < last; ++block) {
      const std::size_t end = std::min(candidates, (block + 1) * kBlock);
      for (std::size_t c = block * kBlock; c < end; ++c) {
        const std::size_t i = start != nullptr ? slots[c] : c;
        const Face f(static_cast<SurfaceMesh::size_type>(i));
        if (mesh.is_removed(f) || inPatch(f)) continue;
        if (shells != nullptr && own != kUnknownShell) {
          const uint32_t s = shells->Of(f);
          if (s != own && s != kUnknownShell) continue;
        }
        const Halfedge h = mesh.halfedge(f), g = mesh.next(h), k = mesh.next(g);
        bool overlap = true;
        if (mesh.next(k) != h) {
          overlap = CGAL::do_overlap(box, PMP::face_bbox(f, mesh));
        } else {
          const auto &a = mesh.point(mesh.target(h)), &b = mesh.point(mesh.target(g)),
                     &c = mesh.point(mesh.target(k));
          for (int axis = 0; overlap && axis < 3; ++axis) {
            overlap = std::max({a[axis], b[axis], c[axis]}) >= lo[axis] &&
                      std::min({a[axis], b[axis], c[axis]}) <= hi[axis];
          }
        }
        if (overlap) near[block].push_back(f);
      }
    }
  }, 2);
  std::vector<Face> range(patch.begin(), patch.end());
  for (const std::vector<Face>& block : near) range.insert(range.end(), block.begin(), block.end());
  const std::vector<FacePair> pairs = CrossingFaces(mesh, range);
  return std::any_of(pairs.begin(), pairs.end(),
                     [&](const std::pair<Face, Face>& p) {
                       // A face paired with itself is degenerate, not crossing.
                       return p.first != p.second && (inPatch(p.first) || inPatch(p.second));
                     });
}

// One triangulation attempt; true when it added at least one face. A patch
// that cuts through its own surface (a twisted border, a non-orientable
// strip) closes nothing that bounds a solid: it is taken out again and the
// hole stays. With `shells` the patch's faces join the hole's shell.
template <typename Options>
bool Attempt(SurfaceMesh& mesh, Halfedge h, const Options& options, FaceShells* shells = nullptr,
             StartBoxes* start = nullptr) {
  const Face beside = mesh.face(mesh.opposite(h));
  const uint32_t own = shells != nullptr && beside != SurfaceMesh::null_face() ? shells->Of(beside) : kUnknownShell;
  std::vector<Face> patch;
  try {
    PMP::triangulate_hole(mesh, h, std::back_inserter(patch), options);
  } catch (const Stop&) {
    throw;  // the visitor's time limit is reported by the caller
  } catch (const std::exception&) {
    if (start != nullptr) start->Changed(patch);
    for (Face f : patch) CGAL::Euler::remove_face(mesh.halfedge(f), mesh);
    return false;
  }
  if (patch.empty()) return false;
  if (start != nullptr) start->Changed(patch);
  if (PatchCrossesMesh(mesh, patch, shells, own, start)) {
    for (Face f : patch) CGAL::Euler::remove_face(mesh.halfedge(f), mesh);
    return false;
  }
  if (shells != nullptr) shells->Assign(patch, own);
  return true;
}

// A crack whose border runs along one long edge and back through points on
// that edge (a T-junction) encloses no area: no triangulation exists, so the
// long edge is split at those points, the face behind it fanned out, and the
// coincident border edges left for stitching. False (mesh unchanged) when the
// hole is not such a sliver.
bool SplitSliverHole(SurfaceMesh& mesh, Halfedge h) {
  using Point = ModelConvert::Point;
  std::vector<Halfedge> cycle;
  Halfedge current = h;
  do {
    cycle.push_back(current);
    current = mesh.next(current);
    if (cycle.size() > kExhaustiveMaxEdges) return false;
  } while (current != h);
  const size_t k = cycle.size();
  if (k < 3) return false;
  size_t longest = 0;
  double longestLength = -1.0;
  for (size_t i = 0; i < k; ++i) {
    const double l = CGAL::squared_distance(mesh.point(mesh.source(cycle[i])), mesh.point(mesh.target(cycle[i])));
    if (l > longestLength) {
      longestLength = l;
      longest = i;
    }
  }
  const Halfedge border = cycle[longest];
  const Point a = mesh.point(mesh.source(border)), b = mesh.point(mesh.target(border));
  const CGAL::Epick::Vector_3 ab = b - a;
  const double length2 = ab.squared_length();
  if (!(length2 > 0.0) || !std::isfinite(length2)) return false;
  // Relative tolerance well above single-precision rounding of a point
  // computed on the edge, far below any real gap.
  const double tolerance2 = 1e-10 * length2;
  std::vector<Point> inner;  // from b back to a
  double lastT = 1.0;
  for (size_t j = 1; j + 1 < k; ++j) {
    const Point& m = mesh.point(mesh.target(cycle[(longest + j) % k]));
    const double t = ((m - a) * ab) / length2;
    if (!(t > 0.0 && t < lastT)) return false;
    if (CGAL::squared_distance(m, a + t * ab) > tolerance2) return false;
    lastT = t;
    inner.push_back(m);
  }
  const Halfedge opp = mesh.opposite(border);
  const Face face = mesh.face(opp);
  if (face == SurfaceMesh::null_face() || mesh.next(mesh.next(mesh.next(opp))) != opp) return false;
  const Halfedge toApex = mesh.next(opp);  // a -> apex
  if (std::find(inner.begin(), inner.end(), mesh.point(mesh.target(toApex))) != inner.end()) return false;
  std::vector<Halfedge> into;  // halfedges of the face into each new vertex, from b towards a
  for (const Point& m : inner) {
    const Halfedge added = CGAL::Euler::split_edge(opp, mesh);  // b' -> new, then new -> a
    mesh.point(mesh.target(added)) = m;
    into.push_back(added);
  }
  for (Halfedge in : into) CGAL::Euler::split_face(in, toApex, mesh);
  return true;
}

}  // namespace

void HoleFillingVisitor::start_planar_phase() const {}

void HoleFillingVisitor::end_planar_phase(bool /*success*/) const {}

void HoleFillingVisitor::start_quadratic_phase(std::size_t n) const {
  if (!timer.is_running()) timer.start();
  quadraticDone = 0;
  quadraticSteps = n;
  quadraticNextReport = n / 10;
}

void HoleFillingVisitor::quadratic_step() const { ProgressStep(quadraticDone, quadraticNextReport, quadraticSteps); }

void HoleFillingVisitor::end_quadratic_phase(bool /*success*/) const {
  if (timer.is_running()) timer.stop();  // a phase may end that never started
  timer.reset();
}

void HoleFillingVisitor::start_cubic_phase(int n) const {
  if (!timer.is_running()) timer.start();
  cubicSteps = static_cast<uint64_t>(n);
  cubicNextReport = cubicSteps / 10;
}

void HoleFillingVisitor::cubic_step() const {
  if (timer.time() > timeLimit) throw Stop();
  ProgressStep(cubicDone, cubicNextReport, cubicSteps);
}

void HoleFillingVisitor::end_cubic_phase() const {}

namespace {

HoleFillResult FillComplexHoleOf(SurfaceMesh& mesh, Halfedge h, double timeLimitSeconds, FaceShells* shells,
                                 StartBoxes* start = nullptr) {
  HoleFillingVisitor visitor(timeLimitSeconds);
  try {
    return Attempt(mesh, h,
                   CGAL::parameters::use_delaunay_triangulation(true)
                       .use_2d_constrained_delaunay_triangulation(false)
                       .do_not_use_cubic_algorithm(false)
                       .visitor(visitor),
                   shells, start)
               ? HoleFillResult::kFilled
               : HoleFillResult::kNotFilled;
  } catch (const Stop&) {
    return HoleFillResult::kTimedOut;
  }
}

}  // namespace

HoleFillResult FillComplexHole(SurfaceMesh& mesh, Halfedge h, double timeLimitSeconds) {
  return FillComplexHoleOf(mesh, h, timeLimitSeconds, nullptr);
}

long FillHoles(SurfaceMesh& mesh, int32_t& filled, bool preprocess,
               const std::function<bool(SurfaceMesh::Halfedge_index)>& skip) {
  filled = 0;
  if (preprocess) {
    // Every border at once, as in CountBorderCycles: stitching chosen cycles
    // can walk a cycle through coincident points for ever.
    if (!BorderCycles(mesh).empty()) PMP::stitch_borders(mesh);
    for (Halfedge h : BorderCycles(mesh)) PMP::merge_duplicated_vertices_in_boundary_cycle(h, mesh);
  }
  std::vector<Halfedge> holes = BorderCycles(mesh);
  if (skip) holes.erase(std::remove_if(holes.begin(), holes.end(), skip), holes.end());
  std::vector<Halfedge> slivers;
  holes.erase(std::remove_if(holes.begin(), holes.end(),
                             [&](Halfedge h) {
                               // h stays a border halfedge of the crack.
                               if (!SplitSliverHole(mesh, h)) return false;
                               slivers.push_back(h);
                               return true;
                             }),
              holes.end());
  if (!slivers.empty()) {
    // Each split crack pairs up within its own cycle: stitching cycle by cycle
    // is all it needs. (stitch_borders over a range also runs a pass over the
    // cycles left partly open, and asserts that one exists; a crack closes
    // whole.)
    PMP::stitch_boundary_cycles(slivers, mesh);
    filled += static_cast<int32_t>(slivers.size());
  }
  if (holes.empty()) return 0;
  FaceShells shells(mesh);
  StartBoxes start(mesh);
  std::vector<Halfedge> deferred;
  for (Halfedge h : holes) {
    const bool ok =
        HoleLength(mesh, h) <= kLargeHoleEdges
            ? Attempt(mesh, h,
                      CGAL::parameters::use_delaunay_triangulation(true)
                          .use_2d_constrained_delaunay_triangulation(false)
                          .do_not_use_cubic_algorithm(true),
                      &shells, &start)
            : Attempt(mesh, h,
                      CGAL::parameters::use_delaunay_triangulation(false)
                          .use_2d_constrained_delaunay_triangulation(true)
                          .do_not_use_cubic_algorithm(true),
                      &shells, &start);
    if (ok) {
      ++filled;
    } else {
      deferred.push_back(h);
    }
  }
  long open = 0;
  for (Halfedge h : deferred) {
    // The exhaustive search costs the cube of the hole length.
    const bool ok = HoleLength(mesh, h) <= kExhaustiveMaxEdges &&
                    FillComplexHoleOf(mesh, h, kExhaustiveTimeLimit, &shells, &start) == HoleFillResult::kFilled;
    if (ok) {
      ++filled;
    } else {
      ++open;
    }
  }
  return open;
}

bool HoleWithinLimits(Halfedge h, const SurfaceMesh& mesh, double maxDiameter, int maxEdges) {
  double lo[3], hi[3];
  for (int k = 0; k < 3; ++k) {
    lo[k] = std::numeric_limits<double>::infinity();
    hi[k] = -std::numeric_limits<double>::infinity();
  }
  int i = 0;
  Halfedge current = h;
  do {
    if (i >= maxEdges) return false;
    const auto& p = mesh.point(mesh.target(current));
    for (int k = 0; k < 3; ++k) {
      lo[k] = std::min(lo[k], p[k]);
      hi[k] = std::max(hi[k], p[k]);
      if (hi[k] - lo[k] > maxDiameter) return false;
    }
    ++i;
    current = mesh.next(current);
  } while (current != h);
  return true;
}

size_t SplitPinchedBorders(SurfaceMesh& mesh) {
  const std::vector<std::vector<Halfedge>> cycles = WalkBorderCycles(mesh);
  if (cycles.empty()) return 0;
  MergeCoincidentCycleVertices(mesh, cycles);
  return CutCyclesAtRepeatedVertices(mesh);
}

}  // namespace model_ops
