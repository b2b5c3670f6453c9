/*
 * Turns a tag picture into a flat, evenly meshed triangle surface. ImageToTagOutline thresholds
 * the picture, traces its borders and keeps the bright regions of a constrained triangulation;
 * TriangulateTagOutline remeshes them to even edge lengths with the corners held;
 * MakeTagMeshManifold then separates fans of faces that meet in one point. CreateTagMesh calls
 * them in this order on one mesh, which each changes in place. A picture without bright regions is
 * no error here: the mesh stays empty, and PunchTag refuses it.
 */
#include <CGAL/Constrained_Delaunay_triangulation_2.h>
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Polygon_mesh_processing/connected_components.h>
#include <CGAL/Polygon_mesh_processing/remesh.h>
#include <CGAL/Polygon_mesh_processing/repair_polygon_soup.h>
#include <CGAL/Polygon_mesh_processing/repair.h>
#include <CGAL/Triangulation_face_base_with_info_2.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <list>
#include <map>
#include <queue>

#include <opencv2/imgproc.hpp>

#include "core/base/parallel.h"
#include "framework/tool_logger.h"
#include "tools/settag/ops/tag_ops.h"

namespace {

using K = CGAL::Epick;
using Vb = CGAL::Triangulation_vertex_base_2<K>;
using Fbb = CGAL::Triangulation_face_base_with_info_2<MeshingTool::FaceInfo2, K>;
using Fb = CGAL::Constrained_triangulation_face_base_2<K, Fbb>;
using Tds = CGAL::Triangulation_data_structure_2<Vb, Fb>;
using CDT = CGAL::Constrained_Delaunay_triangulation_2<K, Tds, CGAL::Exact_predicates_tag>;
namespace PMP = CGAL::Polygon_mesh_processing;

// Floods one region with `level`, stopping at constrained edges. Those with an unmarked far side
// go to `border`, stored from the marked side, so that the caller can read the level from the
// edge's own face and step across to the neighbour.
void MarkDomain(CDT& cdt, CDT::Face_handle start, int level, std::list<CDT::Edge>& border) {
  if (start->info().nesting_level != -1) return;
  std::queue<CDT::Face_handle> queue;
  queue.push(start);
  while (!queue.empty()) {
    CDT::Face_handle f = queue.front();
    queue.pop();
    // Several neighbours may queue the same face before it is marked.
    if (f->info().nesting_level != -1) continue;
    f->info().nesting_level = level;
    for (int i = 0; i < 3; ++i) {
      CDT::Face_handle n = f->neighbor(i);
      if (n->info().nesting_level != -1) continue;
      if (cdt.is_constrained(CDT::Edge(f, i))) {
        border.push_back(CDT::Edge(f, i));
      } else {
        queue.push(n);
      }
    }
  }
}

// Grey level of any picture as 8-bit, one channel. A transparent pixel is
// black: grey is weighted by alpha.
cv::Mat GreyOf(const cv::Mat& image) {
  cv::Mat grey;
  if (image.channels() == 4) {
    std::vector<cv::Mat> planes;
    cv::split(image, planes);
    cv::Mat colour;
    cv::merge(std::vector<cv::Mat>{planes[0], planes[1], planes[2]}, colour);
    cv::cvtColor(colour, grey, cv::COLOR_BGR2GRAY);
    cv::Mat g, a;
    grey.convertTo(g, CV_64F);
    planes[3].convertTo(a, CV_64F);
    double maxAlpha = 255.0;
    if (image.depth() == CV_16U) maxAlpha = 65535.0;
    if (image.depth() == CV_32F || image.depth() == CV_64F) maxAlpha = 1.0;
    // An 8-bit grey of 200 under alpha 128 becomes about 100. The product is 64-bit float, so a
    // picture with alpha always goes through the stretch to 0..255 below as well.
    grey = g.mul(a) / maxAlpha;
  } else if (image.channels() == 3) {
    cv::cvtColor(image, grey, cv::COLOR_BGR2GRAY);
  } else {
    // A copy, because the normalisation below works in place and would otherwise overwrite the
    // caller's pixels.
    grey = image.clone();
  }
  if (grey.type() != CV_8UC1) {
    // The picture's own range is stretched, not its type's: 16-bit greys from 1000 to 5000 turn
    // 2000 into 64.
    cv::normalize(grey, grey, 0, 255, cv::NORM_MINMAX);
    cv::Mat b;
    grey.convertTo(b, CV_8U, 1, 0);
    grey = b;
  }
  return grey;
}

}  // namespace

TagError ImageToTagOutline(TagMesh& mesh, const cv::Mat& image, const float& s, float density, float k, float offset) {
  if (image.empty()) {
    vx_logger::LogError("SetTag: empty image");
    return TagError::kBadPicture;
  }
  mesh.clear();
  cv::Mat b = GreyOf(image);
  // The black rim closes regions that touch the picture's edge. It also moves each pixel by one,
  // which the centring at the end takes back.
  cv::copyMakeBorder(b, b, 1, 1, 1, 1, cv::BORDER_CONSTANT, cv::Scalar(0));
  // Opening removes bright spots and strokes that cannot hold the 3 x 3 cross, such as lines one
  // or two pixels wide.
  cv::morphologyEx(b, b, cv::MORPH_OPEN, cv::getStructuringElement(cv::MORPH_CROSS, cv::Size(3, 3)),
                   cv::Point(-1, -1), 1, cv::BORDER_CONSTANT);
  cv::Mat scratch;
  // The first pass only finds the triangle threshold; the second applies it shifted by `offset`.
  // With t = 100 and offset 48, pixels above 148 stay bright.
  const double t = cv::threshold(b, scratch, 0, 255, cv::THRESH_TRIANGLE);
  cv::threshold(b, b, static_cast<float>(t + offset), 255, cv::THRESH_BINARY);
  // Picture rows run downwards and y upwards; without the flip the tag would be mirrored.
  cv::flip(b, b, 0);
  std::vector<std::vector<cv::Point>> contours;
  // Outer borders and holes come as one plain list; which side is solid is settled by the nesting
  // levels below.
  cv::findContours(b, contours, cv::RETR_LIST, cv::CHAIN_APPROX_SIMPLE, cv::Point(0, 0));

  // The outline keeps the points more than 1.1 - density pixels off its
  // simplified edges, but never asks for detail finer than
  // kTagOutlineDeviation in model units: the glyphs are rendered at one size,
  // so a small text would otherwise carry its pixel staircase into the part.
  const double epsilon =
      std::max(1.1 - static_cast<double>(density), s > 0.0f ? kTagOutlineDeviation / static_cast<double>(s) : 0.0);
  CDT cdt;
  for (const auto& contour : contours) {
    std::vector<cv::Point> polygon;
    // The tolerance is in pixels, as the points are scaled only afterwards. Density 0.5 asks for
    // 0.6; at s = 0.01 the model-unit floor gives 1.0 and wins, at s = 0.05 it gives 0.2 and the
    // density decides.
    cv::approxPolyDP(contour, polygon, epsilon, true);
    std::vector<K::Point_2> points;
    for (const cv::Point& p : polygon) {
      const K::Point_2 q(static_cast<double>(static_cast<float>(p.x) * s),
                         static_cast<double>(static_cast<float>(p.y) * s));
      if (points.empty() || points.back() != q) points.push_back(q);
    }
    while (points.size() > 1 && points.front() == points.back()) points.pop_back();
    if (points.size() < 2) continue;
    // `true` closes the polygon. Simplified outlines may cross each other; the triangulation's
    // intersection tag lets it add a vertex at the crossing.
    cdt.insert_constraint(points.begin(), points.end(), true);
  }
  // Fewer than three independent points give no faces to mark or keep.
  std::list<CDT::Edge> border;
  if (cdt.dimension() == 2) {
  for (auto f = cdt.all_faces_begin(); f != cdt.all_faces_end(); ++f) f->info().nesting_level = -1;
  // The infinite face lies outside all outlines, so level 0 is the background.
  MarkDomain(cdt, cdt.infinite_face(), 0, border);
  // Edges are taken first in, first out, so a region gets the fewest outlines that must be crossed
  // to reach it. For an O the background is 0, the ring 1 and the counter 2.
  while (!border.empty()) {
    const CDT::Edge e = border.front();
    border.pop_front();
    CDT::Face_handle n = e.first->neighbor(e.second);
    if (n->info().nesting_level == -1) MarkDomain(cdt, n, e.first->info().nesting_level + 1, border);
  }
  }

  // Triangle soup with exactly equal points merged, in face order.
  std::map<std::pair<double, double>, int> index;
  std::vector<K::Point_2> points;
  std::vector<std::array<int, 3>> faces;
  for (auto f = cdt.finite_faces_begin(); cdt.dimension() == 2 && f != cdt.finite_faces_end(); ++f) {
    // Odd levels are bright: the ring of an O stays, its counter is left out.
    if (f->info().nesting_level % 2 != 1) continue;
    std::array<int, 3> face{};
    // CGAL keeps a face's corners counter-clockwise, which gives the orientation seen from +z.
    for (int i = 0; i < 3; ++i) {
      const K::Point_2& p = f->vertex(i)->point();
      auto [it, added] = index.emplace(std::make_pair(p.x(), p.y()), static_cast<int>(points.size()));
      if (added) points.push_back(p);
      face[static_cast<size_t>(i)] = it->second;
    }
    faces.push_back(face);
  }
  ModelConvert::VertexMatrix V(static_cast<Eigen::Index>(points.size()), 3);
  ModelConvert::FaceMatrix F(static_cast<Eigen::Index>(faces.size()), 3);
  for (size_t i = 0; i < points.size(); ++i) V.row(static_cast<Eigen::Index>(i)) << points[i].x(), points[i].y(), 0.0;
  for (size_t i = 0; i < faces.size(); ++i) {
    F.row(static_cast<Eigen::Index>(i)) << faces[i][0], faces[i][1], faces[i][2];
  }
  ModelConvert::CheckModel(V, F, mesh);  // empty mesh when nothing is bright

  // `b` includes the rim: in a picture 100 pixels wide, column 0 sits at 1 and half the width is
  // 51, so it lands at -50 pixels.
  const double a = static_cast<float>(b.cols * 0.5 * s);
  const double bb = static_cast<float>(b.rows * 0.5 * s);
  for (auto v : mesh.vertices()) {
    const K::Point_3& p = mesh.point(v);
    mesh.point(v) = K::Point_3((p.x() - a) * k, (p.y() - bb) * k, p.z());
  }
  return TagError::kOk;
}

namespace {

// Isotropic remeshing at edge length L, each piece of the tag (a glyph, or a
// part of one: faces joined by edges) on its own and the pieces side by side.
// Remeshing changes a piece only through its own edges and faces, so the
// pieces take the shape one run over the whole tag would give them; they are
// joined again in the order of their first faces, each with its vertices in
// the order its faces first name them, so the mesh is the same at any thread
// count.
void RemeshPiecesSideBySide(TagMesh& mesh, double L, TagMesh::Property_map<TagMesh::Vertex_index, bool> constrained) {
  using Face = TagMesh::Face_index;
  using Vertex = TagMesh::Vertex_index;
  // The labels serve only to sort the faces and are removed before any remeshing changes the mesh.
  auto piece_of = mesh.add_property_map<Face, std::size_t>("f:tag_piece", 0).first;
  const std::size_t count = PMP::connected_components(mesh, piece_of);
  if (count <= 1) {
    mesh.remove_property_map(piece_of);
    PMP::isotropic_remeshing(faces(mesh), L, mesh, CGAL::parameters::vertex_is_constrained_map(constrained));
    return;
  }
  std::vector<TagMesh> pieces(count);
  std::vector<std::vector<std::array<Vertex, 3>>> corners(count);
  for (Face f : mesh.faces()) {
    std::array<Vertex, 3> c{};
    std::size_t k = 0;
    for (Vertex v : CGAL::vertices_around_face(mesh.halfedge(f), mesh))
      if (k < 3) c[k++] = v;
    if (k == 3) corners[piece_of[f]].push_back(c);
  }
  mesh.remove_property_map(piece_of);
  // Each task writes only its own pieces[p] and corners[p] and merely reads `mesh` and
  // `constrained`, so no lock is needed.
  core::ParallelFor(count, 1, [&](std::size_t first, std::size_t last) {
    for (std::size_t p = first; p < last; ++p) {
      TagMesh& piece = pieces[p];
      auto fixed = piece.add_property_map<Vertex, bool>("v:is_constrained", false).first;
      std::map<Vertex, Vertex> local;
      for (const auto& c : corners[p]) {
        std::array<Vertex, 3> mapped{};
        for (std::size_t k = 0; k < 3; ++k) {
          // Numbering is per piece: a vertex where two pieces touch is copied into both and stays
          // double in the joined mesh.
          auto [it, added] = local.emplace(c[k], Vertex());
          if (added) {
            it->second = piece.add_vertex(mesh.point(c[k]));
            fixed[it->second] = constrained[c[k]];
          }
          mapped[k] = it->second;
        }
        piece.add_face(mapped[0], mapped[1], mapped[2]);
      }
      // Swapping with an empty vector releases the memory, which clear() would keep.
      std::vector<std::array<Vertex, 3>>().swap(corners[p]);
      PMP::isotropic_remeshing(faces(piece), L, piece, CGAL::parameters::vertex_is_constrained_map(fixed));
      piece.collect_garbage();
    }
  }, 1);
  TagMesh joined;
  for (TagMesh& piece : pieces) {
    // Indexed by vertex number, so removed slots have to be counted too.
    std::vector<Vertex> to(piece.number_of_vertices() + piece.number_of_removed_vertices());
    for (Vertex v : piece.vertices()) to[v] = joined.add_vertex(piece.point(v));
    for (Face f : piece.faces()) {
      std::array<Vertex, 3> c{};
      std::size_t k = 0;
      for (Vertex v : CGAL::vertices_around_face(piece.halfedge(f), piece))
        if (k < 3) c[k++] = to[v];
      if (k == 3) joined.add_face(c[0], c[1], c[2]);
    }
    piece = TagMesh();
  }
  // The caller's `constrained` map belongs to the replaced mesh and must not be read after this.
  mesh = std::move(joined);
}

}  // namespace

TagError TriangulateTagOutline(TagMesh& mesh) {
  double area = 0.0;
  for (auto f : mesh.faces()) {
    auto h = mesh.halfedge(f);
    const K::Point_3& p0 = mesh.point(mesh.source(h));
    const K::Point_3& p1 = mesh.point(mesh.target(h));
    const K::Point_3& p2 = mesh.point(mesh.target(mesh.next(h)));
    area += 0.5 * std::sqrt(CGAL::cross_product(p1 - p0, p2 - p0).squared_length());
  }
  auto constrained = mesh.add_property_map<TagMesh::Vertex_index, bool>("v:is_constrained", false).first;
  for (auto v : mesh.vertices()) {
    // Removal only marks the vertex, so the loop stays valid; collect_garbage then renumbers.
    if (mesh.halfedge(v) == TagMesh::null_halfedge()) mesh.remove_vertex(v);
  }
  mesh.collect_garbage();
  // Also keeps the mean below from dividing by zero.
  if (mesh.number_of_faces() == 0) return TagError::kOk;
  // The target length is the root of the mean face area: 200 faces over 50 square units give 0.5.
  const double L = std::sqrt(area / static_cast<double>(mesh.number_of_faces()));
  for (auto h : mesh.halfedges()) {
    // The next halfedge of a border halfedge is again on the border, so a, v and b are consecutive
    // outline points.
    if (!mesh.is_border(h)) continue;
    const K::Point_3& v = mesh.point(mesh.target(h));
    const K::Point_3& a = mesh.point(mesh.source(h));
    const K::Point_3& b = mesh.point(mesh.target(mesh.next(h)));
    const double la = std::sqrt((v - a).squared_length()), lb = std::sqrt((b - v).squared_length());
    if (la * lb == 0.0) continue;
    // Rounding can push the cosine just past 1, where acos gives NaN.
    const double u = std::clamp(((v - a) * (b - v)) / (la * lb), -1.0, 1.0);
    const double theta = std::acos(u) * 180.0 / 3.141592653589793;
    // theta is the turn at v, 0 on a straight line. A square's corner (90) is held in place; a
    // 120-sided circle turns by 3 at each point and may be smoothed.
    if (theta >= 5.0 && theta <= 175.0) constrained[mesh.target(h)] = true;
  }
  if (L > 0.0 && std::isfinite(L)) RemeshPiecesSideBySide(mesh, L, constrained);
  mesh.collect_garbage();
  return TagError::kOk;
}

// PunchTag builds walls from one border halfedge per vertex. Where two fans share a vertex the
// second would get no wall and the solid would not close, so each fan gets its own copy.
TagError MakeTagMeshManifold(TagMesh& mesh) {
  std::vector<std::vector<TagMesh::Vertex_index>> groups;
  PMP::duplicate_non_manifold_vertices(mesh, CGAL::parameters::output_iterator(std::back_inserter(groups)));
  return TagError::kOk;
}
