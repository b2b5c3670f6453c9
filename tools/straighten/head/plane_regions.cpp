#include "tools/straighten/head/plane_regions.h"

#include <CGAL/Eigen_diagonalize_traits.h>
#include <CGAL/linear_least_squares_fitting_3.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <utility>

namespace straighten_head {
namespace {

using Plane = Kernel::Plane_3;
using Diagonalize = CGAL::Eigen_diagonalize_traits<double, 3>;

constexpr uint32_t kNoFace = UINT32_MAX;

// Faces as flat arrays: corner points and the face across each edge, both in
// the halfedge order starting at the face's halfedge.
struct FlatFaces {
  std::vector<uint32_t> start;  // per face, first corner; one more entry at the end
  std::vector<Point> corners;
  std::vector<uint32_t> across;  // kNoFace on a border
  std::vector<Vector> normals;   // unit, or the raw cross product when it has no length

  std::size_t Size() const { return start.size() - 1; }
  const Point* Begin(std::size_t f) const { return corners.data() + start[f]; }
  const Point* End(std::size_t f) const { return corners.data() + start[f + 1]; }
};

FlatFaces Flatten(const HeadMesh& mesh) {
  FlatFaces flat;
  // Face slots may hold removed faces: number the live ones densely, as the range does.
  std::vector<uint32_t> position(mesh.number_of_faces() + mesh.number_of_removed_faces(), kNoFace);
  uint32_t next = 0;
  for (auto f : mesh.faces()) position[f.idx()] = next++;
  flat.start.reserve(mesh.number_of_faces() + 1);
  flat.corners.reserve(3 * mesh.number_of_faces());
  flat.across.reserve(3 * mesh.number_of_faces());
  flat.normals.reserve(mesh.number_of_faces());
  for (auto f : mesh.faces()) {
    flat.start.push_back(static_cast<uint32_t>(flat.corners.size()));
    const auto h0 = mesh.halfedge(f);
    auto h = h0;
    do {
      flat.corners.push_back(mesh.point(mesh.target(h)));
      const auto g = mesh.face(mesh.opposite(h));
      flat.across.push_back(g == HeadMesh::null_face() ? kNoFace : position[g.idx()]);
      h = mesh.next(h);
    } while (h != h0);
    const Point* p = flat.corners.data() + flat.start.back();
    Vector n = CGAL::cross_product(p[1] - p[0], p[2] - p[0]);
    const double squared = n.squared_length();
    if (squared != 0) n /= std::sqrt(squared);
    flat.normals.push_back(n);
  }
  flat.start.push_back(static_cast<uint32_t>(flat.corners.size()));
  return flat;
}

// How well a plane fits each face with its edge neighbours (their corners, the
// neighbours first): larger is flatter.
std::vector<double> SeedScores(const FlatFaces& flat) {
  std::vector<double> scores(flat.Size());
  std::vector<Point> points;
  for (std::size_t f = 0; f < flat.Size(); ++f) {
    points.clear();
    for (uint32_t k = flat.start[f]; k < flat.start[f + 1]; ++k)
      if (flat.across[k] != kNoFace) points.insert(points.end(), flat.Begin(flat.across[k]), flat.End(flat.across[k]));
    points.insert(points.end(), flat.Begin(f), flat.End(f));
    Plane plane;
    Point centroid;
    scores[f] = CGAL::linear_least_squares_fitting_3(points.begin(), points.end(), plane, centroid,
                                                      CGAL::Dimension_tag<0>(), Kernel(), Diagonalize());
  }
  return scores;
}

// The plane a region grows against.
class RegionPlane {
 public:
  RegionPlane(const FlatFaces& flat, const PlaneRegionLimits& limits)
      : flat_(flat),
        maxDistance_(limits.maxDistance),
        minCos_(std::cos((limits.maxAngle * static_cast<double>(CGAL_PI)) / 180.0)) {}

  // One face: the plane through its corner mean, along its normal.
  void Start(std::size_t f) {
    double x = 0, y = 0, z = 0, count = 0;
    for (const Point* p = flat_.Begin(f); p != flat_.End(f); ++p) {
      x += p->x();
      y += p->y();
      z += p->z();
      count += 1;
    }
    normal_ = flat_.normals[f];
    plane_ = Plane(Point(x / count, y / count, z / count), normal_);
  }

  // Several faces: the least-squares plane of all their corners, turned
  // towards the side most of the faces face. `sum` is the corners' running
  // sum, added in list order from the null vector, so the centroid needs no
  // pass of its own. The plane's normal is the eigenvector of the smallest
  // eigenvalue of the corners' scatter about the centroid (upper triangle,
  // row by row); when all three eigenvalues are equal there is no preferred
  // direction and the plane is horizontal.
  void Refit(const std::vector<std::size_t>& region, const std::vector<Point>& points, const Vector& sum) {
    const Point centroid = CGAL::ORIGIN + sum / static_cast<double>(static_cast<unsigned int>(points.size()));
    Diagonalize::Covariance_matrix covariance = {{0., 0., 0., 0., 0., 0.}};
    for (const Point& p : points) {
      const Vector d = p - centroid;
      covariance[0] += d.x() * d.x();
      covariance[1] += d.x() * d.y();
      covariance[2] += d.x() * d.z();
      covariance[3] += d.y() * d.y();
      covariance[4] += d.y() * d.z();
      covariance[5] += d.z() * d.z();
    }
    Diagonalize::Vector values = {{0., 0., 0.}};
    Diagonalize::Matrix vectors = {{0., 0., 0., 0., 0., 0., 0., 0., 0.}};
    Diagonalize::diagonalize_selfadjoint_covariance_matrix(covariance, values, vectors);
    const bool isotropic = values[0] == values[1] && values[1] == values[2];
    const Plane fitted(centroid, isotropic ? Vector(0, 0, 1) : Vector(vectors[0], vectors[1], vectors[2]));
    const Plane unoriented(fitted.a(), fitted.b(), fitted.c(), fitted.d());
    Vector n = unoriented.orthogonal_vector();
    const double squared = n.squared_length();
    if (squared != 0) n /= std::sqrt(squared);
    long votes = 0;
    for (std::size_t f : region) votes += flat_.normals[f] * n > 0 ? 1 : -1;
    const bool flip = votes < 0;
    plane_ = flip ? unoriented.opposite() : unoriented;
    normal_ = flip ? (-1 * n) : n;
  }

  bool Accepts(std::size_t f) const {
    if (plane_.a() == 0 && plane_.b() == 0 && plane_.c() == 0 && plane_.d() == 0) return false;
    double furthest = -1;
    for (const Point* p = flat_.Begin(f); p != flat_.End(f); ++p)
      furthest = (CGAL::max)(std::sqrt(CGAL::squared_distance(*p, plane_)), furthest);
    if (furthest < 0) return false;
    return furthest <= maxDistance_ && flat_.normals[f] * normal_ >= minCos_;
  }

 private:
  const FlatFaces& flat_;
  const double maxDistance_;
  const double minCos_;
  Plane plane_;
  Vector normal_;
};

}  // namespace

std::vector<std::vector<std::size_t>> GrowPlaneRegions(const HeadMesh& mesh, const PlaneRegionLimits& limits) {
  std::vector<std::vector<std::size_t>> regions;
  if (mesh.number_of_faces() == 0) return regions;
  const FlatFaces flat = Flatten(mesh);
  const std::size_t n = flat.Size();

  const std::vector<double> scores = SeedScores(flat);
  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), std::size_t(0));
  std::sort(order.begin(), order.end(), [&](std::size_t i, std::size_t j) { return scores[i] > scores[j]; });

  RegionPlane plane(flat, limits);
  std::vector<uint8_t> visited(n, 0);
  std::vector<std::size_t> region, ring, nextRing;
  std::vector<Point> points;
  Vector sum = CGAL::NULL_VECTOR;
  auto take = [&](std::size_t f) {
    visited[f] = 1;
    region.push_back(f);
    for (const Point* p = flat.Begin(f); p != flat.End(f); ++p) {
      points.push_back(*p);
      sum = sum + (*p - CGAL::ORIGIN);
    }
  };
  for (std::size_t seed : order) {
    if (visited[seed]) continue;
    region.clear();
    points.clear();
    sum = CGAL::NULL_VECTOR;
    ring.clear();
    nextRing.clear();
    take(seed);
    ring.push_back(seed);
    plane.Start(seed);
    // A refit of an unchanged region gives the same plane: it is skipped.
    std::size_t fitted = 1;
    for (std::size_t head = 0; head < ring.size();) {
      const std::size_t f = ring[head++];
      for (uint32_t k = flat.start[f]; k < flat.start[f + 1]; ++k) {
        const uint32_t g = flat.across[k];
        if (g == kNoFace || visited[g] || !plane.Accepts(g)) continue;
        take(g);
        nextRing.push_back(g);
      }
      if (head == ring.size()) {
        if (region.size() != fitted) {
          plane.Refit(region, points, sum);
          fitted = region.size();
        }
        std::swap(ring, nextRing);
        nextRing.clear();
        head = 0;
      }
    }
    if (region.size() >= limits.minFaces) {
      regions.push_back(region);
    } else {
      for (std::size_t f : region) visited[f] = 0;
    }
  }
  return regions;
}

}  // namespace straighten_head
