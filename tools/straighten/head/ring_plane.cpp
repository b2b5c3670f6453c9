#include "tools/straighten/head/ring_plane.h"

#include <CGAL/Polygon_mesh_processing/compute_normal.h>
#include <CGAL/Polygon_mesh_processing/orient_polygon_soup.h>
#include <CGAL/Polygon_mesh_processing/polygon_soup_to_polygon_mesh.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <numeric>
#include <vector>

#include "tools/straighten/head/plane_regions.h"
#include "tools/straighten/octree/octree_repair.h"

namespace straighten_head {
namespace {

namespace PMP = CGAL::Polygon_mesh_processing;

constexpr double kRegionMaxDistance = 0.2;  // model units
constexpr double kRegionMaxAngle = 45.0;    // degrees
constexpr std::size_t kRegionMinFaces = 5;

struct RegionRecord {
  double area;
  Vector normal;
  Transform transform;
  bool ring;  // no sample point in the middle cell
};

// Whether the truncated grid cell coordinate of q is 5; a quotient that is not
// finite (a region without extent along that axis) never is.
bool IsMiddleCell(double q) { return std::isfinite(q) && static_cast<int32_t>(q) == 5; }

}  // namespace

bool SplitFanVertices(std::vector<Point>& points, std::vector<std::vector<std::size_t>>& faces) {
  const std::size_t n = points.size();
  if (n >= (std::size_t(1) << 32) || faces.size() >= (std::size_t(1) << 30)) return false;
  for (const auto& t : faces) {
    if (t.size() != 3 || t[0] == t[1] || t[1] == t[2] || t[0] == t[2]) return false;
    if (t[0] >= n || t[1] >= n || t[2] >= n) return false;
  }
  // Each vertex's faces, ascending (a face lists a vertex once).
  std::vector<uint32_t> first(n + 1, 0);
  for (const auto& t : faces)
    for (std::size_t v : t) ++first[v + 1];
  for (std::size_t v = 0; v < n; ++v) first[v + 1] += first[v];
  std::vector<uint32_t> incident(first[n]);
  {
    std::vector<uint32_t> fill(first.begin(), first.end() - 1);
    for (std::size_t f = 0; f < faces.size(); ++f)
      for (std::size_t v : faces[f]) incident[fill[v]++] = static_cast<uint32_t>(f);
  }
  // Each undirected edge under its lower vertex, with the higher vertex, the
  // face and whether the face runs from the lower vertex to the higher.
  struct Side {
    uint32_t other;
    uint32_t face;  // high bit: runs forward
  };
  std::vector<uint32_t> edgeFirst(n + 1, 0);
  for (const auto& t : faces)
    for (int j = 0; j < 3; ++j) ++edgeFirst[std::min(t[j], t[(j + 1) % 3]) + 1];
  for (std::size_t v = 0; v < n; ++v) edgeFirst[v + 1] += edgeFirst[v];
  std::vector<Side> sides(edgeFirst[n]);
  {
    std::vector<uint32_t> fill(edgeFirst.begin(), edgeFirst.end() - 1);
    for (std::size_t f = 0; f < faces.size(); ++f)
      for (int j = 0; j < 3; ++j) {
        const std::size_t u = faces[f][j], v = faces[f][(j + 1) % 3];
        sides[fill[std::min(u, v)]++] = {static_cast<uint32_t>(std::max(u, v)),
                                         static_cast<uint32_t>(f) | (u < v ? 0x80000000u : 0u)};
      }
  }
  // Per vertex, a union-find over the slots of its faces: faces joined across
  // an edge of exactly two faces running against each other share a fan.
  std::vector<uint32_t> root(incident.size());
  for (std::size_t v = 0; v < n; ++v)
    for (uint32_t k = first[v]; k < first[v + 1]; ++k) root[k] = k - first[v];
  auto slot = [&](std::size_t v, uint32_t f) {
    return static_cast<uint32_t>(std::lower_bound(incident.begin() + first[v], incident.begin() + first[v + 1], f) -
                                 (incident.begin() + first[v]));
  };
  auto find = [&](std::size_t v, uint32_t x) {
    uint32_t* r = root.data() + first[v];
    while (r[x] != x) x = r[x] = r[r[x]];
    return x;
  };
  auto join = [&](std::size_t v, uint32_t f, uint32_t g) {
    const uint32_t x = find(v, slot(v, f)), y = find(v, slot(v, g));
    if (x != y) root[first[v] + std::max(x, y)] = std::min(x, y);
  };
  for (std::size_t lo = 0; lo < n; ++lo) {
    Side* b = sides.data() + edgeFirst[lo];
    Side* e = sides.data() + edgeFirst[lo + 1];
    std::sort(b, e, [](const Side& x, const Side& y) {
      return x.other != y.other ? x.other < y.other : (x.face & 0x7fffffffu) < (y.face & 0x7fffffffu);
    });
    for (Side* i = b; i != e;) {
      Side* j = i;
      while (j != e && j->other == i->other) ++j;
      if (j - i == 2) {
        if ((i[0].face >> 31) == (i[1].face >> 31)) return false;  // would be turned
        const uint32_t f = i[0].face & 0x7fffffffu, g = i[1].face & 0x7fffffffu;
        join(lo, f, g);
        join(i->other, f, g);
      }
      i = j;
    }
  }
  // Fans in the order of their lowest face; the first keeps the vertex.
  std::vector<int32_t> fanOf;
  std::vector<std::size_t> copyOf;
  for (std::size_t v = 0; v < n; ++v) {
    const uint32_t count = first[v + 1] - first[v];
    if (count < 2) continue;
    fanOf.assign(count, -1);
    copyOf.clear();
    for (uint32_t k = 0; k < count; ++k) {
      const uint32_t r = find(v, k);
      if (r == 0) continue;
      if (fanOf[r] < 0) {
        fanOf[r] = static_cast<int32_t>(copyOf.size());
        copyOf.push_back(points.size());
        const Point p = points[v];
        points.push_back(p);
      }
      for (std::size_t& corner : faces[incident[first[v] + k]])
        if (corner == v) corner = copyOf[static_cast<std::size_t>(fanOf[r])];
    }
  }
  return true;
}

octree_repair::RepairStatus OctreeRepairSurfaceMesh(const HeadMesh& head, HeadMesh& repaired, int32_t depth) {
  repaired.clear();
  std::vector<octree_repair::RepairPoint> points;
  std::vector<octree_repair::RepairFace> faces;
  // Vertex slots may hold removed vertices: number the live ones densely.
  std::vector<int32_t> index(head.number_of_vertices() + head.number_of_removed_vertices(), -1);
  points.reserve(head.number_of_vertices());
  for (auto v : head.vertices()) {
    index[v.idx()] = static_cast<int32_t>(points.size());
    const Point& p = head.point(v);
    points.push_back({p.x(), p.y(), p.z()});
  }
  faces.reserve(head.number_of_faces());
  for (auto f : head.faces()) {
    const auto h = head.halfedge(f);
    faces.push_back({index[head.target(h).idx()], index[head.target(head.next(h)).idx()],
                     index[head.target(head.prev(h)).idx()]});
  }
  std::vector<octree_repair::RepairPoint> outPoints;
  std::vector<octree_repair::RepairFace> outFaces;
  const octree_repair::RepairStatus status =
      octree_repair::OctreeRepair(points, faces, outPoints, outFaces, depth, 1.0f);
  if (status != octree_repair::RepairStatus::kOk) return status;

  std::vector<Point> soupPoints;
  soupPoints.reserve(outPoints.size());
  for (const auto& p : outPoints) soupPoints.emplace_back(p[0], p[1], p[2]);
  std::vector<std::vector<std::size_t>> soupFaces;
  soupFaces.reserve(outFaces.size());
  for (const auto& f : outFaces)
    soupFaces.push_back({static_cast<std::size_t>(f[0]), static_cast<std::size_t>(f[1]), static_cast<std::size_t>(f[2])});
  // The repair's output is closed and oriented by its edges, but a contoured
  // cell may still meet another at a single vertex: such vertices are split.
  if (!SplitFanVertices(soupPoints, soupFaces) && !PMP::is_polygon_soup_a_polygon_mesh(soupFaces))
    PMP::orient_polygon_soup(soupPoints, soupFaces);
  PMP::polygon_soup_to_polygon_mesh(soupPoints, soupFaces, repaired);
  return octree_repair::RepairStatus::kOk;
}

Transform RingRotation(const Vector& n) {
  const double ax = std::fabs(n.x()), ay = std::fabs(n.y()), az = std::fabs(n.z());
  const Vector h = (ax >= ay && ax >= az) ? Vector(0, 1, 0) : Vector(1, 0, 0);
  Vector b1 = h - (h * n) * n;
  b1 = b1 / std::sqrt(b1.squared_length());
  const Vector b2 = CGAL::cross_product(n, b1);
  return RotationFromRows(b1, b2, n);
}

RingPlane FindRingRegion(HeadMesh& copy, Transform& ringTransform) {
  RingPlane result;
  if (copy.has_garbage()) copy.collect_garbage();
  auto normals = copy.add_property_map<FaceIndex, Vector>("f:normals", Vector(0, 0, 0)).first;
  if (copy.number_of_faces() == 0) return result;
  PMP::compute_face_normals(copy, normals);

  PlaneRegionLimits limits;
  limits.maxDistance = kRegionMaxDistance;
  limits.maxAngle = kRegionMaxAngle;
  limits.minFaces = kRegionMinFaces;
  const std::vector<std::vector<std::size_t>> regions = GrowPlaneRegions(copy, limits);

  std::vector<RegionRecord> records;
  std::vector<Point> samples;
  for (const auto& region : regions) {
    Vector normalSum(0, 0, 0);
    double area = 0;
    double px = 0, py = 0, pz = 0;
    samples.clear();
    for (std::size_t i : region) {
      const FaceIndex f(static_cast<HeadMesh::size_type>(i));
      normalSum = normalSum + normals[f];
      const auto h = copy.halfedge(f);
      const Point& a = copy.point(copy.target(h));
      const Point& b = copy.point(copy.target(copy.next(h)));
      const Point& c = copy.point(copy.target(copy.prev(h)));
      area += 0.5 * std::sqrt(CGAL::cross_product(b - a, c - a).squared_length());
      samples.push_back(a);
      px += a.x();
      py += a.y();
      pz += a.z();
    }
    const double count = static_cast<double>(samples.size());
    const Vector mean(px / count, py / count, pz / count);
    const double length = std::sqrt(normalSum.squared_length());
    // Opposed normals cancelling exactly leave no direction to lay flat.
    if (!(length > 0) || !std::isfinite(length)) continue;
    const Vector n = normalSum / length;
    const Transform t = RingRotation(n) * Transform(CGAL::TRANSLATION, -mean);

    double minX = DBL_MAX, minY = DBL_MAX, maxX = -DBL_MAX, maxY = -DBL_MAX;
    std::vector<std::array<double, 2>> projected;
    projected.reserve(samples.size());
    for (const Point& s : samples) {
      const Point q = t.transform(s);
      projected.push_back({q.x(), q.y()});
      minX = std::min(minX, q.x());
      minY = std::min(minY, q.y());
      maxX = std::max(maxX, q.x());
      maxY = std::max(maxY, q.y());
    }
    bool ring = true;
    for (const auto& q : projected) {
      if (IsMiddleCell((q[0] - minX) * 10 / (maxX - minX)) && IsMiddleCell((q[1] - minY) * 10 / (maxY - minY))) {
        area = 0;
        ring = false;
        break;
      }
    }
    // Larger areas first; an equal area goes after the earlier record.
    auto at = std::upper_bound(records.begin(), records.end(), area,
                               [](double a, const RegionRecord& r) { return a > r.area; });
    records.insert(at, RegionRecord{area, n, t, ring});
  }
  // A region with its middle covered (a disc, not a cut through a shell) counts
  // with area 0, so any ring comes first; with no ring the first such region,
  // in detection order, still gives the plane.
  if (records.empty()) return result;
  const auto chosen = records.begin();
  result.normal = chosen->normal / std::sqrt(chosen->normal.squared_length());
  result.found = true;
  ringTransform = chosen->transform;
  return result;
}

RingPlane DetectRingPlane(const HeadMesh& head, HeadMesh& repaired, Transform& ringTransform) {
  OctreeRepairSurfaceMesh(head, repaired, 7);
  return FindRingRegion(repaired, ringTransform);
}

}  // namespace straighten_head
