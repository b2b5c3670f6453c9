/*
 * Turns outline segments over a caller's 3D points into triangles with CGAL's constrained Delaunay
 * triangulation. BuildInput merges points that snap together and numbers the used ones densely,
 * RunLibrary triangulates them into the plain arrays of Output, and the collectors translate the
 * result back to caller indices through libraryToCaller_. CollectPoints has to run before either
 * triangle collector, because it adds the map entries for crossing points. Without mask and frame,
 * triangles are chosen by a flood that starts at the outer outline and switches between keeping
 * and dropping at barrier edges.
 */
#include "core/geometry/quality_triangulator_2d.h"

#include <absl/container/flat_hash_map.h>

#include <cmath>
#include <exception>
#include <limits>
#include <stdexcept>

#include <CGAL/Constrained_Delaunay_triangulation_2.h>
#include <CGAL/Constrained_triangulation_face_base_2.h>
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Triangulation_face_base_with_info_2.h>
#include <CGAL/Triangulation_vertex_base_with_info_2.h>

#include "core/geometry/triangle_hooks.h"

namespace core {
namespace {

using Kernel = CGAL::Exact_predicates_inexact_constructions_kernel;
struct VertexInfo {
  int32_t id = -1;  // library point index; -1 until numbered
};
struct FaceInfo {
  int32_t id = -1;  // library triangle index; -1 for faces outside the output
};
using Vb = CGAL::Triangulation_vertex_base_with_info_2<VertexInfo, Kernel>;
using Fbi = CGAL::Triangulation_face_base_with_info_2<FaceInfo, Kernel>;
using Fb = CGAL::Constrained_triangulation_face_base_2<Kernel, Fbi>;
using Tds = CGAL::Triangulation_data_structure_2<Vb, Fb>;
// Outlines that do not cross (the usual case) run with the cheaper tag; when
// two segments cross, the run is repeated with exact predicates and
// constructed intersection points, which split both segments at a new vertex.
using CdtNoCrossing =
    CGAL::Constrained_Delaunay_triangulation_2<Kernel, Tds, CGAL::No_constraint_intersection_requiring_constructions_tag>;
using CdtCrossing = CGAL::Constrained_Delaunay_triangulation_2<Kernel, Tds, CGAL::Exact_predicates_tag>;
using CgalPoint = Kernel::Point_2;

constexpr double kSnapScale = 1e10;

// Rounds up to whole steps of 1 / kSnapScale: 0.12345678901 scales to 1234567890.1 and becomes
// 1234567891. The first range test is negated so that NaN also ends in the lower clamp instead of
// reaching the integer cast, where it would be undefined behaviour.
int64_t Quantise(double v) {
  double c = std::ceil(v * kSnapScale);
  // Beyond +-2^62 (about 4.6e8 world units) every value shares one key slot.
  if (!(c > -4.6e18)) return -4600000000000000000LL;
  if (c > 4.6e18) return 4600000000000000000LL;
  return static_cast<int64_t>(c);
}

// Height is dropped, so points above one another merge. Nothing is stored, which is why all calls
// that share a SnapRegistry must pass the same point list and transform.
void SnapXY(const std::vector<_Vector3<double>>& points, int32_t index, const _Matrix4<double>* transform,
            int64_t& qx, int64_t& qy) {
  _Vector3<double> p = transform ? TransformPoint(*transform, points[index]) : points[index];
  qx = Quantise(p.x);
  qy = Quantise(p.y);
}

}  // namespace

int32_t SnapPointIndex(const std::vector<_Vector3<double>>& points, int32_t index, SnapRegistry& registry,
                       _Vector2<double>& out, const _Matrix4<double>* transform) {
  int64_t qx, qy;
  SnapXY(points, index, transform, qx, qy);
  out = {static_cast<double>(qx) / kSnapScale, static_cast<double>(qy) / kSnapScale};
  // The key is only a hash of the snapped pair: (0, 1) and (2, 0) both give 2. Points under one
  // key can therefore lie apart, and the walk below compares the real coordinates before it
  // merges.
  const uint64_t key = static_cast<uint64_t>(qx) ^ (static_cast<uint64_t>(qy) << 1);
  if (registry.next.size() < points.size()) registry.next.resize(points.size(), -1);
  auto [it, inserted] = registry.first.try_emplace(key, index);
  if (inserted) return index;
  int32_t last = -1;
  for (int32_t other = it->second; other >= 0; other = registry.next[other]) {
    int64_t ox, oy;
    SnapXY(points, other, transform, ox, oy);
    if (ox == qx && oy == qy) return other;
    last = other;
  }
  // A key collision without an equal point: the index joins the end of the list. `last` is valid
  // because a list starts with a non-negative index, so the loop ran at least once.
  registry.next[last] = index;
  return index;
}

// Works in layers: `current` is emptied through open edges before any face behind a barrier is
// looked at, so the smallest number of barriers between a face and a seed decides. For a square
// with a hole and an island in the hole, the ring is layer 0 and kept, the hole layer 1 and
// dropped, the island layer 2 and kept.
void FloodByParity(const std::vector<int32_t>& neighbours, const std::vector<uint8_t>& barriers,
                   const std::vector<int32_t>& seeds, std::vector<int32_t>& result) {
  const size_t faceCount = neighbours.size() / 3;
  std::vector<uint8_t> visited(faceCount, 0);
  std::vector<int32_t> current(seeds), next;
  bool keep = true;
  while (!current.empty()) {
    while (!current.empty()) {
      int32_t f = current.back();
      current.pop_back();
      // A face can be queued several times, even in both lists; its first visit fixes the parity.
      if (f < 0 || static_cast<size_t>(f) >= faceCount || visited[f]) continue;
      visited[f] = 1;
      if (keep) result.push_back(f);
      for (int k = 0; k < 3; ++k) {
        int32_t g = neighbours[3 * f + k];
        if (g < 0 || visited[g]) continue;
        if (barriers[3 * f + k])
          next.push_back(g);
        else
          current.push_back(g);
      }
    }
    current.swap(next);
    next.clear();
    keep = !keep;
  }
}

// The library run's result as plain arrays. Face f has corners
// vertices[3f..3f+2] (counter-clockwise); edge k of a face is the one opposite
// corner k, with the face across it in neighbours (-1 for none or a removed
// face) and its constrained flag.
struct QualityTriangulator2D::Output {
  std::vector<_Vector2<double>> points;  // output points, library order
  std::vector<uint8_t> addedPoint;       // per output point: inserted at a crossing
  std::vector<int32_t> vertices;
  std::vector<int32_t> neighbours;
  std::vector<uint8_t> constrained;
};

namespace {

template <typename Cdt>
void RunCdt(const std::vector<_Vector2<double>>& inputPoints,
            const std::vector<std::pair<int32_t, int32_t>>& inputSegments, bool keepHull,
            QualityTriangulator2D::Output& out) {
  Cdt cdt;
  {
    // Points carry their input index through the (spatially sorted) insertion;
    // snapping made them distinct, so every input point becomes a vertex.
    std::vector<std::pair<CgalPoint, VertexInfo>> pts;
    pts.reserve(inputPoints.size());
    for (size_t i = 0; i < inputPoints.size(); ++i)
      pts.emplace_back(CgalPoint(inputPoints[i].x, inputPoints[i].y), VertexInfo{static_cast<int32_t>(i)});
    cdt.insert(pts.begin(), pts.end());
    std::vector<typename Cdt::Vertex_handle> handles(inputPoints.size());
    for (auto v = cdt.finite_vertices_begin(); v != cdt.finite_vertices_end(); ++v) handles[v->info().id] = v;
    // A point left without a vertex of its own, because its coordinates equal another's as
    // doubles, takes the existing vertex, which insert returns. A segment between two such points
    // is then skipped.
    for (size_t i = 0; i < handles.size(); ++i)
      if (handles[i] == typename Cdt::Vertex_handle()) handles[i] = cdt.insert(pts[i].first);
    for (const auto& s : inputSegments)
      if (handles[s.first] != handles[s.second]) cdt.insert_constraint(handles[s.first], handles[s.second]);
  }

  // Inputs keep their index; crossing points follow.
  out.points = inputPoints;
  out.addedPoint.assign(inputPoints.size(), 0);
  // Vertices made at crossings still have id -1 here. Each takes the next free place in
  // `out.points`: with four square corners joined by both diagonals, the centre becomes point 4.
  for (auto v = cdt.finite_vertices_begin(); v != cdt.finite_vertices_end(); ++v) {
    if (v->info().id >= 0) continue;
    v->info().id = static_cast<int32_t>(out.points.size());
    out.points.emplace_back(v->point().x(), v->point().y());
    out.addedPoint.push_back(1);
  }
  if (cdt.dimension() != 2) return;
  // New faces start with id -1 (FaceInfo's default).
  constexpr int32_t kOutside = -2;
  if (!keepHull) {
    // Without the convex hull switch the triangles between the hull and the
    // outer outlines are removed: everything reached from outside without
    // crossing a constraint.
    std::vector<typename Cdt::Face_handle> stack{cdt.infinite_face()};
    // A face is marked when pushed, not when popped, so it enters the stack once. The walk also
    // passes through the infinite faces, which carries it round the whole hull.
    cdt.infinite_face()->info().id = kOutside;
    while (!stack.empty()) {
      auto f = stack.back();
      stack.pop_back();
      for (int k = 0; k < 3; ++k) {
        auto g = f->neighbor(k);
        if (f->is_constrained(k) || g->info().id == kOutside) continue;
        g->info().id = kOutside;
        stack.push_back(g);
      }
    }
  }
  int32_t count = 0;
  // Numbering needs its own pass because a neighbour may come later in the iteration. The next
  // loop keeps the same order, so face id f matches entries 3f to 3f + 2.
  for (auto f = cdt.finite_faces_begin(); f != cdt.finite_faces_end(); ++f)
    if (f->info().id != kOutside) f->info().id = count++;
  out.vertices.reserve(3 * static_cast<size_t>(count));
  out.neighbours.reserve(3 * static_cast<size_t>(count));
  out.constrained.reserve(3 * static_cast<size_t>(count));
  for (auto f = cdt.finite_faces_begin(); f != cdt.finite_faces_end(); ++f) {
    if (f->info().id < 0) continue;
    for (int k = 0; k < 3; ++k) {
      out.vertices.push_back(f->vertex(k)->info().id);
      const int32_t g = f->neighbor(k)->info().id;
      out.neighbours.push_back(g >= 0 ? g : -1);
      out.constrained.push_back(f->is_constrained(k) ? 1 : 0);
    }
  }
}

}  // namespace

// Defined where Output is complete, as unique_ptr needs the full type to delete it.
QualityTriangulator2D::~QualityTriangulator2D() = default;

// The unique_ptr frees the object when BuildInput throws on a bad segment; after release the
// caller owns it and must hand it to Delete.
QualityTriangulator2D* QualityTriangulator2D::Create(const std::vector<_Vector3<double>>& points,
                                                     const IndexPairList& segments, const Image* mask,
                                                     const GridFrame* frame,
                                                     const _Matrix4<double>* transform) {
  std::unique_ptr<QualityTriangulator2D> t(new QualityTriangulator2D());
  t->mask_ = mask;
  t->frame_ = frame;
  t->callerPointCount_ = static_cast<int32_t>(points.size());
  t->BuildInput(points, segments, transform);
  return t.release();
}

void QualityTriangulator2D::Delete(QualityTriangulator2D* triangulator) { delete triangulator; }

// Numbers points in order of first use: segments (5,7), (7,9), (9,5) give inputs 0, 1, 2 and
// libraryToCaller_ {5, 7, 9}. Points that no segment names stay out of the triangulation and of
// the mean height. inputPoints_ and libraryToCaller_ grow together and must stay parallel.
void QualityTriangulator2D::BuildInput(const std::vector<_Vector3<double>>& points,
                                       const IndexPairList& segments, const _Matrix4<double>* transform) {
  SnapRegistry registry;
  registry.first.reserve(2 * segments.size());
  std::vector<int32_t> snappedToInput(points.size(), -1);
  // Loops use every point twice; the snap of a caller index never changes.
  std::vector<int32_t> snapOf(points.size(), -1);
  std::vector<_Vector2<double>> snapPoint(points.size());
  inputPoints_.reserve(2 * segments.size());
  double zSum = 0.0;
  const int32_t n = static_cast<int32_t>(points.size());
  for (const auto& s : segments) {
    if (s.first < 0 || s.second < 0 || s.first >= n || s.second >= n)
      throw std::runtime_error("QualityTriangulator2D: segment index out of range");
    int32_t ends[2] = {s.first, s.second};
    int32_t inputIndex[2];
    for (int k = 0; k < 2; ++k) {
      int32_t snapped = snapOf[ends[k]];
      if (snapped < 0) {
        snapped = SnapPointIndex(points, ends[k], registry, snapPoint[ends[k]], transform);
        snapOf[ends[k]] = snapped;
      }
      const _Vector2<double>& p = snapPoint[ends[k]];
      if (snappedToInput[snapped] < 0) {
        int32_t id = static_cast<int32_t>(inputPoints_.size());
        inputPoints_.push_back(p);
        snappedToInput[snapped] = id;
        libraryToCaller_.push_back(snapped);
        zSum += points[snapped].z;
        inputIndex[k] = id;
      } else {
        inputIndex[k] = snappedToInput[snapped];
      }
    }
    // Ends that snapped together leave a segment of no length, which is dropped; its point stays
    // in the input.
    if (inputIndex[0] != inputIndex[1]) inputSegments_.emplace_back(inputIndex[0], inputIndex[1]);
  }
  // NaN stands for no used point. RunLibrary rejects inputs below three points before
  // CollectPoints could pass it on.
  meanZ_ = inputPoints_.empty() ? std::numeric_limits<double>::quiet_NaN()
                                : zSum / static_cast<double>(inputPoints_.size());
}

// Cuts the map back to the input entries, so that added points of an earlier run do not shift
// those of the next.
void QualityTriangulator2D::FreeOutput() {
  output_.reset();
  libraryToCaller_.resize(inputPoints_.size());
}

void QualityTriangulator2D::RunLibrary() {
  if (inputPoints_.size() < 3) {
    TrianglePrintHook("Error:  Input must have at least three input vertices.\n");
    TriangleExitHook(1);
  }
  try {
    // Results go to a local first, so a failed run leaves output_ null, as FreeOutput made it.
    auto out = std::make_unique<Output>();
    const bool keepHull = mask_ && frame_;
    try {
      RunCdt<CdtNoCrossing>(inputPoints_, inputSegments_, keepHull, *out);
    } catch (const CdtNoCrossing::Intersection_of_constraints_exception&) {
      *out = Output();
      RunCdt<CdtCrossing>(inputPoints_, inputSegments_, keepHull, *out);
    }
    output_ = std::move(out);
  } catch (const std::exception& e) {
    TrianglePrintHook("Error:  %s\n", e.what());
    TriangleExitHook(1);
  }
}

bool QualityTriangulator2D::Triangulate(std::vector<int32_t>& faces, std::vector<_Vector3<double>>& points) {
  FreeOutput();
  RunLibrary();
  CollectPoints(points);
  if (mask_ && frame_)
    CollectMaskedTriangles(faces);
  else
    CollectTriangles(faces);
  return true;
}

void QualityTriangulator2D::CollectPoints(std::vector<_Vector3<double>>& points) {
  const size_t inputCount = inputPoints_.size();
  int32_t appended = 0;
  // `points` must still have the length it had at Create: with 10 caller points the first crossing
  // is given index 10, so it has to land in that place.
  for (size_t k = inputCount; k < output_->points.size(); ++k) {
    points.emplace_back(output_->points[k].x, output_->points[k].y, meanZ_);
    libraryToCaller_.push_back(callerPointCount_ + appended);
    ++appended;
  }
}

// A triangle is taken or left whole, even when it spans set and unset cells. A centroid outside
// the image, or an image without data, drops the triangle before At is called.
void QualityTriangulator2D::CollectMaskedTriangles(std::vector<int32_t>& faces) {
  const int w = mask_->GetWidth(), h = mask_->GetHeight();
  const auto& v = output_->vertices;
  for (size_t f = 0; f + 2 < v.size(); f += 3) {
    const _Vector2<double> centroid = (output_->points[v[f]] + output_->points[v[f + 1]] + output_->points[v[f + 2]]) / 3.0;
    _Vector2<int32_t> cell = frame_->CellOf(centroid);
    if (cell.x < 0 || cell.y < 0 || cell.x >= w || cell.y >= h || mask_->GetData() == nullptr) continue;
    if (*mask_->At(cell.x, cell.y) == 0) continue;
    // Output's corners run counter-clockwise; writing them backwards gives the clockwise order
    // callers get.
    faces.push_back(libraryToCaller_[v[f + 2]]);
    faces.push_back(libraryToCaller_[v[f + 1]]);
    faces.push_back(libraryToCaller_[v[f]]);
  }
}

void QualityTriangulator2D::BuildTopology(std::vector<int32_t>& neighbours) { neighbours = output_->neighbours; }

void QualityTriangulator2D::CollectBarrierEdges(std::vector<uint8_t>& barriers) {
  // Constrained edges (input segments and the pieces they were split into,
  // also at input points lying on them), and every edge touching a crossing
  // point.
  const auto& v = output_->vertices;
  barriers.assign(v.size(), 0);
  for (size_t f = 0; f + 2 < v.size(); f += 3)
    for (int k = 0; k < 3; ++k) {
      // Edge k lies opposite corner k: k = 0 joins corners 1 and 2, k = 1 joins 2 and 0, k = 2
      // joins 0 and 1.
      const int32_t a = v[f + (k + 1) % 3], b = v[f + (k + 2) % 3];
      barriers[f + k] = output_->constrained[f + k] || output_->addedPoint[a] || output_->addedPoint[b];
    }
}

void QualityTriangulator2D::CollectSeedFaces(const std::vector<int32_t>& neighbours, std::vector<int32_t>& seeds) {
  // Faces with a corner on the boundary of the kept triangulation, that is on
  // an outer outline.
  const auto& v = output_->vertices;
  std::vector<uint8_t> onBoundary(output_->points.size(), 0);
  for (size_t f = 0; f + 2 < v.size(); f += 3)
    for (int k = 0; k < 3; ++k)
      if (neighbours[f + k] < 0) {
        onBoundary[v[f + (k + 1) % 3]] = 1;
        onBoundary[v[f + (k + 2) % 3]] = 1;
      }
  // A second pass, once all boundary points are marked, also catches faces that touch the boundary
  // by a single corner. The flood treats seeds as layer 0, so they are kept.
  for (size_t f = 0; f + 2 < v.size(); f += 3)
    if (onBoundary[v[f]] || onBoundary[v[f + 1]] || onBoundary[v[f + 2]]) seeds.push_back(static_cast<int32_t>(f / 3));
}

void QualityTriangulator2D::CollectTriangles(std::vector<int32_t>& faces) {
  std::vector<int32_t> neighbours, seeds, kept;
  std::vector<uint8_t> barriers;
  BuildTopology(neighbours);
  CollectBarrierEdges(barriers);
  CollectSeedFaces(neighbours, seeds);
  FloodByParity(neighbours, barriers, seeds, kept);
  faces.reserve(faces.size() + 3 * kept.size());
  const auto& v = output_->vertices;
  for (int32_t i : kept) {
    faces.push_back(libraryToCaller_[v[3 * i + 2]]);
    faces.push_back(libraryToCaller_[v[3 * i + 1]]);
    faces.push_back(libraryToCaller_[v[3 * i]]);
  }
}

// Counts how many triangle sides run along each segment. A count of 0 is a gap and 2 an overlap,
// so both fail; an empty segment list gives true. Repeated segments share one entry and still need
// just one triangle.
bool TrianglesCloseSegments(const std::vector<int32_t>& triangles, const IndexPairList& segments) {
  auto key = [](int32_t a, int32_t b) {
    // Ordering the ends makes direction irrelevant: (7, 2) and (2, 7) both give 2 in the high half
    // and 7 in the low.
    if (a > b) std::swap(a, b);
    return (static_cast<uint64_t>(static_cast<uint32_t>(a)) << 32) | static_cast<uint32_t>(b);
  };
  absl::flat_hash_map<uint64_t, int> uses;
  for (const auto& [a, b] : segments) uses[key(a, b)] = 0;
  for (std::size_t i = 0; i + 2 < triangles.size(); i += 3) {
    for (int k = 0; k < 3; ++k) {
      const auto it = uses.find(key(triangles[i + k], triangles[i + (k + 1) % 3]));
      if (it != uses.end()) ++it->second;
    }
  }
  for (const auto& entry : uses) {
    if (entry.second != 1) return false;
  }
  return true;
}

}  // namespace core
