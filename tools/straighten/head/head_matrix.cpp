/*
 * Computes the placement matrix of a head model and, when a source path is given, the list of
 * source faces that must carry no supports. A first frame comes from a planar ring if one is
 * found, otherwise from the oriented bounding box; the opening search then refines it on a plain
 * copy of the vertices. The result chains first frame, search turns and opening frame, with a half
 * turn where needed. Face selection depends on that result, so it comes after the search.
 */
#include "tools/straighten/head/head_matrix.h"

#include <CGAL/Polygon_mesh_processing/compute_normal.h>
#include <CGAL/Polygon_mesh_processing/measure.h>
#include <CGAL/optimal_bounding_box.h>

#include <cmath>
#include <vector>

#include "core/io/model_convert.h"
#include "core/io/tool_log.h"
#include "tools/straighten/head/color_segments.h"
#include "tools/straighten/head/face_patches.h"
#include "tools/straighten/head/head_frame.h"
#include "tools/straighten/head/head_panorama.h"
#include "tools/straighten/head/no_support_faces.h"
#include "tools/straighten/head/ring_plane.h"

namespace straighten_head {
namespace {

namespace PMP = CGAL::Polygon_mesh_processing;

// The view point sits this far above the centroid along the ring normal.
constexpr double kViewAboveRing = 0.2;
// Fixed so that the same head always gives the same frame.
constexpr unsigned int kBoxSeed = 0;

bool IsFinite(const Point& p) { return std::isfinite(p.x()) && std::isfinite(p.y()) && std::isfinite(p.z()); }

// The volume centroid; an open or flat head may enclose no volume, and then
// the mean of its vertices stands in.
Point HeadCentroid(const HeadMesh& head) {
  const Point c = PMP::centroid(head);
  if (IsFinite(c)) return c;
  double x = 0, y = 0, z = 0;
  for (auto v : head.vertices()) {
    x += head.point(v).x();
    y += head.point(v).y();
    z += head.point(v).z();
  }
  // The count is not zero, because the caller turns away a head without faces.
  const double n = static_cast<double>(head.number_of_vertices());
  return Point(x / n, y / n, z / n);
}

// Initial frame from the oriented bounding box: its longest edge becomes y.
// Fewer than four points, or a box without extent along the chosen edges,
// give the translation alone.
Transform BoxFrame(const std::vector<Point>& points, const Point& c) {
  const Transform toCentre(CGAL::TRANSLATION, Point(0, 0, 0) - c);
  if (points.size() < 4) return toCentre;
  std::array<Point, 8> corners;
  CGAL::oriented_bounding_box(points, corners, CGAL::parameters::random_seed(kBoxSeed));
  // In CGAL's corner order 1, 3 and 5 are the neighbours of corner 0, so these are the three edge
  // directions of the box.
  const Vector d1 = corners[1] - corners[0], d3 = corners[3] - corners[0], d5 = corners[5] - corners[0];
  const double l1 = d1.squared_length(), l3 = d3.squared_length(), l5 = d5.squared_length();
  Vector a, b;
  // Squared lengths 4, 9 and 1 take the second branch: d3 becomes b, the y row, and d1 becomes a.
  // When all are equal, d1 becomes b.
  if (l1 >= l3 && l1 >= l5) {
    a = d3;
    b = d1;
  } else if (l3 >= l5 && l3 >= l1) {
    a = d1;
    b = d3;
  } else {
    a = d1;
    b = d5;
  }
  const double la = a.squared_length(), lb = b.squared_length();
  // Written as a negation, the test also catches NaN; dividing by a zero length would spoil the
  // whole frame.
  if (!(la > 0) || !(lb > 0) || !std::isfinite(la) || !std::isfinite(lb)) return toCentre;
  a = a / std::sqrt(la);
  b = b / std::sqrt(lb);
  // The translation acts first, so the rotation turns about the centroid. Box edges are
  // perpendicular, so the cross product completes a right-handed set.
  return RotationFromRows(a, b, CGAL::cross_product(a, b)) * toCentre;
}

}  // namespace

// The matrix and the face text are written only towards the end, so an error return leaves the
// caller's matrix unchanged. The head must be a triangle mesh, since three corners are read per
// face.
HeadError getBjdHeadMatrix(HeadMesh* head, std::array<double, 16>& matrix, const std::string& sourcePath,
                           std::string& faceListText, bool debugOutput) {
  if (head == nullptr || head->number_of_faces() == 0) return HeadError::kNoInput;
  for (auto v : head->vertices())
    if (!IsFinite(head->point(v))) return HeadError::kNoInput;

  const Point c = HeadCentroid(*head);
  auto normals = FaceNormals(*head);
  FaceLabels(*head, "f:cctemp");
  FaceLabels(*head, "f:cc");
  // The facing patch is chosen by these normals, so they must be filled before the ring branch
  // runs.
  PMP::compute_face_normals(*head, normals);

  cv::Mat depth = MakePanoramaImage();
  // Removed elements leave gaps in the index range. Compacting first makes a vertex's index equal
  // to its row in V, which the corner numbers in F rely on.
  head->collect_garbage();
  HeadVertices V;
  V.reserve(head->number_of_vertices());
  for (auto v : head->vertices()) V.push_back({head->point(v).x(), head->point(v).y(), head->point(v).z()});
  HeadFaces F;
  F.reserve(head->number_of_faces());
  for (auto f : head->faces()) {
    const auto h = head->halfedge(f);
    F.push_back({static_cast<int32_t>(head->target(h).idx()), static_cast<int32_t>(head->target(head->next(h)).idx()),
                 static_cast<int32_t>(head->target(head->prev(h)).idx())});
  }

  HeadMesh repaired;
  Transform ringTransform(CGAL::IDENTITY);
  const RingPlane ring = DetectRingPlane(*head, repaired, ringTransform);

  std::vector<uint32_t> L;
  Transform initial;
  if (ring.found) {
    // The patch serves the face list alone, so it is skipped when no list is wanted.
    if (!sourcePath.empty()) SelectFacingPatch(*head, ring.normal, ringTransform, L);
    // The view point is moved to the origin, from where the panorama looks out, and the ring
    // normal is then turned.
    const Point view = c + kViewAboveRing * ring.normal;
    initial = RingRotation(ring.normal) * Transform(CGAL::TRANSLATION, Point(0, 0, 0) - view);
  } else {
    // A failed repair leaves the copy empty: the head's own vertices stand in.
    const HeadMesh& source = repaired.number_of_vertices() >= 4 ? repaired : *head;
    std::vector<Point> points;
    points.reserve(source.number_of_vertices());
    for (auto v : source.vertices()) points.push_back(source.point(v));
    initial = BoxFrame(points, c);
  }

  // The search expects V in the first frame already and does not include that frame in its
  // product.
  TransformRows(initial, V);
  HeadFrame frame;
  const HeadError code = FindHeadFrame(ring.found ? HeadBranch::kRing : HeadBranch::kBox, V, F, depth, frame);
  if (code != HeadError::kOk) return code;
  // Read from right to left: first frame, search turns, opening frame. Another order would not
  // match the poses the search looked at.
  Transform result = frame.frame * frame.loop * initial;
  // The half turn maps (1, -2, 3) to (-1, 2, 3): the pair changes to +y while the down opening
  // stays at -z.
  if (frame.halfTurn) result = Transform(-1, 0, 0, 0, -1, 0, 0, 0, 1) * result;

  if (!sourcePath.empty()) {
    SelectNoSupportFaces(*head, result, L);
    // The picture is drawn after the selection so that it shows the final labels; a failed write
    // is logged and does not affect the outcome.
    if (debugOutput && !WriteColorSegments(*head)) core_io::ToolLogWarn("head orientation: color_segments.off not written");
    std::vector<ModelConvert::Point> points;
    std::vector<std::vector<int>> polygons;
    std::string extras;
    // The file is read again as a polygon soup because the list must use the source's own face
    // numbers, which the mesh need not share.
    if (ModelConvert::ReadPolygonSoup(sourcePath, points, polygons, extras, false, false, false) < 0)
      return HeadError::kNoInput;
    // Matching is by exact position, so the source points have to go through the same transform.
    for (auto& p : points) p = result.transform(p);
    MapFacesToSourceIndices(*head, points, polygons, L, faceListText);
  }

  // Column 3 is the translation: its y part lands in element 4 * 1 + 3 = 7.
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 4; ++j) matrix[static_cast<size_t>(4 * i + j)] = result.m(i, j);
  // The transform supplies three rows, so the constant bottom row is filled in by hand.
  matrix[12] = matrix[13] = matrix[14] = 0;
  matrix[15] = 1;
  return HeadError::kOk;
}

// The search failures share one status, so only the number in the caller's log tells them apart.
model_ops::Status ToStatus(HeadError error) {
  switch (error) {
    case HeadError::kOk: return model_ops::kOk;
    case HeadError::kNoInput: return model_ops::kStraightenHeadFailed;
    case HeadError::kNoOpening:
    case HeadError::kBadCount:
    case HeadError::kNoPair:
    case HeadError::kSearchEnded:
    case HeadError::kPanoramaFailed: return model_ops::kStraightenHeadNotFound;
  }
  // Reached only by a value outside the enumeration, which is reported as a general failure.
  return model_ops::kStraightenHeadFailed;
}

}  // namespace straighten_head
