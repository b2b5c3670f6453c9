#include "core/geometry/quality_triangulator_2d.h"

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
// Exact predicates with constructed intersection points: crossing segments are
// split at a new vertex, as the library of the original design did.
using Cdt = CGAL::Constrained_Delaunay_triangulation_2<Kernel, Tds, CGAL::Exact_predicates_tag>;
using CgalPoint = Kernel::Point_2;

constexpr double kSnapScale = 1e10;

int64_t Quantise(double v) {
  double c = std::ceil(v * kSnapScale);
  // Beyond +-2^62 (about 4.6e8 world units) every value shares one key slot.
  if (!(c > -4.6e18)) return -4600000000000000000LL;
  if (c > 4.6e18) return 4600000000000000000LL;
  return static_cast<int64_t>(c);
}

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
  const uint64_t key = static_cast<uint64_t>(qx) ^ (static_cast<uint64_t>(qy) << 1);
  auto& list = registry[key];
  for (int32_t other : list) {
    int64_t ox, oy;
    SnapXY(points, other, transform, ox, oy);
    if (ox == qx && oy == qy) return other;
  }
  list.push_back(index);
  return index;
}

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

struct QualityTriangulator2D::Output {
  Cdt cdt;
  std::vector<Cdt::Face_handle> faces;        // output triangles, library order
  std::vector<_Vector2<double>> points;        // output points, library order
  std::vector<uint8_t> addedPoint;             // per output point: inserted at a crossing
};

QualityTriangulator2D::~QualityTriangulator2D() = default;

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

void QualityTriangulator2D::BuildInput(const std::vector<_Vector3<double>>& points,
                                       const IndexPairList& segments, const _Matrix4<double>* transform) {
  SnapRegistry registry;
  absl::flat_hash_map<int32_t, int32_t> snappedToInput;
  inputPoints_.reserve(2 * segments.size());
  double zSum = 0.0;
  const int32_t n = static_cast<int32_t>(points.size());
  for (const auto& s : segments) {
    if (s.first < 0 || s.second < 0 || s.first >= n || s.second >= n)
      throw std::runtime_error("QualityTriangulator2D: segment index out of range");
    int32_t ends[2] = {s.first, s.second};
    int32_t inputIndex[2];
    for (int k = 0; k < 2; ++k) {
      _Vector2<double> p;
      int32_t snapped = SnapPointIndex(points, ends[k], registry, p, transform);
      auto it = snappedToInput.find(snapped);
      if (it == snappedToInput.end()) {
        int32_t id = static_cast<int32_t>(inputPoints_.size());
        inputPoints_.push_back(p);
        snappedToInput.emplace(snapped, id);
        libraryToCaller_.push_back(snapped);
        zSum += points[snapped].z;
        inputIndex[k] = id;
      } else {
        inputIndex[k] = it->second;
      }
    }
    if (inputIndex[0] != inputIndex[1]) inputSegments_.emplace_back(inputIndex[0], inputIndex[1]);
  }
  meanZ_ = inputPoints_.empty() ? std::numeric_limits<double>::quiet_NaN()
                                : zSum / static_cast<double>(inputPoints_.size());
}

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
    auto out = std::make_unique<Output>();
    Cdt& cdt = out->cdt;
    std::vector<std::pair<CgalPoint, VertexInfo>> pts;
    pts.reserve(inputPoints_.size());
    for (size_t i = 0; i < inputPoints_.size(); ++i)
      pts.emplace_back(CgalPoint(inputPoints_[i].x, inputPoints_[i].y), VertexInfo{static_cast<int32_t>(i)});
    cdt.insert(pts.begin(), pts.end());
    std::vector<Cdt::Vertex_handle> handles(inputPoints_.size());
    for (auto v = cdt.finite_vertices_begin(); v != cdt.finite_vertices_end(); ++v)
      if (v->info().id >= 0) handles[v->info().id] = v;
    for (size_t i = 0; i < handles.size(); ++i)
      if (handles[i] == Cdt::Vertex_handle()) handles[i] = cdt.insert(pts[i].first);
    for (const auto& s : inputSegments_) {
      if (handles[s.first] != handles[s.second]) cdt.insert_constraint(handles[s.first], handles[s.second]);
    }

    // Number the output points: inputs keep their index, crossing points follow.
    out->points = inputPoints_;
    out->addedPoint.assign(inputPoints_.size(), 0);
    for (auto v = cdt.finite_vertices_begin(); v != cdt.finite_vertices_end(); ++v) {
      if (v->info().id >= 0) continue;
      v->info().id = static_cast<int32_t>(out->points.size());
      out->points.emplace_back(v->point().x(), v->point().y());
      out->addedPoint.push_back(1);
    }
    for (auto f = cdt.all_faces_begin(); f != cdt.all_faces_end(); ++f) f->info().id = -1;
    if (cdt.dimension() == 2) {
      const bool keepHull = mask_ && frame_;
      if (keepHull) {
        for (auto f = cdt.finite_faces_begin(); f != cdt.finite_faces_end(); ++f) {
          f->info().id = static_cast<int32_t>(out->faces.size());
          out->faces.push_back(f);
        }
      } else {
        // Without the convex hull switch the triangles between the hull and the
        // outer outlines are removed: everything reached from outside without
        // crossing a constraint.
        std::vector<Cdt::Face_handle> stack;
        constexpr int32_t kOutside = -2;
        stack.push_back(cdt.infinite_face());
        cdt.infinite_face()->info().id = kOutside;
        while (!stack.empty()) {
          Cdt::Face_handle f = stack.back();
          stack.pop_back();
          for (int k = 0; k < 3; ++k) {
            Cdt::Face_handle g = f->neighbor(k);
            if (f->is_constrained(k) || g->info().id == kOutside) continue;
            g->info().id = kOutside;
            stack.push_back(g);
          }
        }
        for (auto f = cdt.finite_faces_begin(); f != cdt.finite_faces_end(); ++f) {
          if (f->info().id == kOutside) continue;
          f->info().id = static_cast<int32_t>(out->faces.size());
          out->faces.push_back(f);
        }
      }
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
  for (size_t k = inputCount; k < output_->points.size(); ++k) {
    points.emplace_back(output_->points[k].x, output_->points[k].y, meanZ_);
    libraryToCaller_.push_back(callerPointCount_ + appended);
    ++appended;
  }
}

void QualityTriangulator2D::CollectMaskedTriangles(std::vector<int32_t>& faces) {
  const int w = mask_->GetWidth(), h = mask_->GetHeight();
  for (const auto& f : output_->faces) {
    int32_t c[3];
    _Vector2<double> centroid;
    for (int k = 0; k < 3; ++k) {
      c[k] = f->vertex(k)->info().id;
      centroid += output_->points[c[k]];
    }
    centroid /= 3.0;
    _Vector2<int32_t> cell = frame_->CellOf(centroid);
    if (cell.x < 0 || cell.y < 0 || cell.x >= w || cell.y >= h || mask_->GetData() == nullptr) continue;
    if (*mask_->At(cell.x, cell.y) == 0) continue;
    faces.push_back(libraryToCaller_[c[2]]);
    faces.push_back(libraryToCaller_[c[1]]);
    faces.push_back(libraryToCaller_[c[0]]);
  }
}

void QualityTriangulator2D::BuildTopology(std::vector<int32_t>& neighbours) {
  neighbours.assign(3 * output_->faces.size(), -1);
  for (size_t i = 0; i < output_->faces.size(); ++i)
    for (int k = 0; k < 3; ++k) neighbours[3 * i + k] = output_->faces[i]->neighbor(k)->info().id;
}

void QualityTriangulator2D::CollectBarrierEdges(std::vector<uint8_t>& barriers) {
  // Constrained edges (input segments and the pieces they were split into,
  // also at input points lying on them), and every edge touching a crossing
  // point.
  barriers.assign(3 * output_->faces.size(), 0);
  for (size_t i = 0; i < output_->faces.size(); ++i) {
    const auto& f = output_->faces[i];
    for (int k = 0; k < 3; ++k) {
      int32_t a = f->vertex(Cdt::ccw(k))->info().id, b = f->vertex(Cdt::cw(k))->info().id;
      barriers[3 * i + k] = f->is_constrained(k) || output_->addedPoint[a] || output_->addedPoint[b];
    }
  }
}

void QualityTriangulator2D::CollectSeedFaces(const std::vector<int32_t>& neighbours,
                                             std::vector<int32_t>& seeds) {
  // Faces with a corner on the boundary of the kept triangulation, that is on
  // an outer outline.
  std::vector<uint8_t> onBoundary(output_->points.size(), 0);
  for (size_t i = 0; i < output_->faces.size(); ++i)
    for (int k = 0; k < 3; ++k)
      if (neighbours[3 * i + k] < 0) {
        onBoundary[output_->faces[i]->vertex(Cdt::ccw(k))->info().id] = 1;
        onBoundary[output_->faces[i]->vertex(Cdt::cw(k))->info().id] = 1;
      }
  for (size_t i = 0; i < output_->faces.size(); ++i) {
    const auto& f = output_->faces[i];
    if (onBoundary[f->vertex(0)->info().id] || onBoundary[f->vertex(1)->info().id] ||
        onBoundary[f->vertex(2)->info().id])
      seeds.push_back(static_cast<int32_t>(i));
  }
}

void QualityTriangulator2D::CollectTriangles(std::vector<int32_t>& faces) {
  std::vector<int32_t> neighbours, seeds, kept;
  std::vector<uint8_t> barriers;
  BuildTopology(neighbours);
  CollectBarrierEdges(barriers);
  CollectSeedFaces(neighbours, seeds);
  FloodByParity(neighbours, barriers, seeds, kept);
  faces.reserve(faces.size() + 3 * kept.size());
  for (int32_t i : kept) {
    const auto& f = output_->faces[i];
    faces.push_back(libraryToCaller_[f->vertex(2)->info().id]);
    faces.push_back(libraryToCaller_[f->vertex(1)->info().id]);
    faces.push_back(libraryToCaller_[f->vertex(0)->info().id]);
  }
}

}  // namespace core
