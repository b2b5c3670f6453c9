#include "tools/printability/checks/thickness.h"

#include <CGAL/AABB_face_graph_triangle_primitive.h>
#include <CGAL/AABB_traits.h>
#include <CGAL/AABB_tree.h>
#include <CGAL/Kd_tree.h>
#include <CGAL/Orthogonal_k_neighbor_search.h>
#include <CGAL/Search_traits_3.h>
#include <CGAL/boost/graph/helpers.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <iomanip>
#include <limits>
#include <mutex>
#include <optional>
#include <nlohmann/json.hpp>
#include <sstream>

#include "core/base/parallel.h"
#include "framework/tool_logger.h"
#include "tools/model_ops/status.h"
#include "tools/printability/checks/placement.h"
#include "tools/model_ops/mesh/source_face_map.h"

namespace printability {
namespace {

using Mesh = ModelConvert::SurfaceMesh;
using Point = ModelConvert::Point;
using Kernel = CGAL::Epick;
using Vector = Kernel::Vector_3;
using Face = Mesh::Face_index;

constexpr int kNeighbourCount = 100;
constexpr double kConeCosine = 0.9659258;  // cos 15°, seven decimals
constexpr double kMinSampleDistance = 1e-4;
constexpr size_t kMinSampleCount = 99999;
constexpr double kMinSpacing = 1e-4;

std::string NumberText(double v) {
  std::ostringstream s;
  s << v;
  return s.str();
}

// ---- Surface sampling ----

double EdgeLength(const Mesh& mesh, Mesh::Edge_index e) {
  return std::sqrt(CGAL::squared_distance(mesh.point(mesh.vertex(e, 0)), mesh.point(mesh.vertex(e, 1))));
}

struct FaceFrame {
  Point origin;  // start of the longest edge
  Vector along;  // unit vector along the longest edge
  Vector up;     // unit vector in the face plane, towards the opposite corner
  double length; // of the longest edge
  double apexX;  // the opposite corner, in (along, up) coordinates
  double height;
};

// A frame on the face's longest edge, so that the opposite corner projects
// onto the edge and every row of the grid is one interval. False for a
// degenerate face, which gets no interior samples.
bool MakeFaceFrame(const Point& a, const Point& b, const Point& c, FaceFrame& frame) {
  const Point* p[3] = {&a, &b, &c};
  const double l[3] = {CGAL::squared_distance(a, b), CGAL::squared_distance(b, c), CGAL::squared_distance(c, a)};
  const int i = l[0] >= l[1] && l[0] >= l[2] ? 0 : (l[1] >= l[2] ? 1 : 2);
  const Point& p0 = *p[i];
  const Point& p1 = *p[(i + 1) % 3];
  const Point& p2 = *p[(i + 2) % 3];
  frame.length = std::sqrt(l[i]);
  if (!(frame.length > 0) || !std::isfinite(frame.length)) return false;
  frame.origin = p0;
  frame.along = (p1 - p0) / frame.length;
  const Vector w = p2 - p0;
  frame.apexX = w * frame.along;
  const Vector h = w - frame.apexX * frame.along;
  frame.height = std::sqrt(h.squared_length());
  if (!(frame.height > 0)) return false;
  frame.up = h / frame.height;
  return true;
}

// Visits the interior grid points of a face at `spacing`: rows every
// `spacing` above the longest edge, columns on multiples of `spacing` along it,
// strictly inside the triangle.
template <typename Visit>
void VisitFaceGrid(const FaceFrame& f, double spacing, Visit&& visit) {
  for (double y = spacing; y < f.height; y += spacing) {
    const double t = y / f.height;
    const double left = t * f.apexX;
    const double right = f.length + t * (f.apexX - f.length);
    for (double x = (std::floor(left / spacing) + 1) * spacing; x < right; x += spacing) {
      visit(f.origin + x * f.along + y * f.up);
    }
  }
}

// Upper estimate of the samples one round at `spacing` makes.
double EstimateSampleCount(const Mesh& mesh, double spacing) {
  double count = double(mesh.number_of_vertices());
  for (auto e : mesh.edges()) {
    count += EdgeLength(mesh, e) / spacing;
  }
  for (auto f : mesh.faces()) {
    const auto h = mesh.halfedge(f);
    const Point& a = mesh.point(mesh.source(h));
    const Point& b = mesh.point(mesh.target(h));
    const Point& c = mesh.point(mesh.target(mesh.next(h)));
    const double area2 = std::sqrt(CGAL::cross_product(b - a, c - a).squared_length());
    const double longest = std::sqrt(std::max({CGAL::squared_distance(a, b), CGAL::squared_distance(b, c),
                                               CGAL::squared_distance(c, a)}));
    count += 0.5 * area2 / (spacing * spacing) + longest / spacing + 1.0;
  }
  return count;
}

void SampleAtSpacing(const Mesh& mesh, double spacing, std::vector<Point>& samples) {
  samples.clear();
  for (auto v : mesh.vertices()) samples.push_back(mesh.point(v));
  for (auto e : mesh.edges()) {
    const Point& p = mesh.point(mesh.vertex(e, 0));
    const Point& q = mesh.point(mesh.vertex(e, 1));
    const double length = std::sqrt(CGAL::squared_distance(p, q));
    const double steps = std::ceil(length / spacing);
    for (double i = 1; i < steps; ++i) samples.push_back(p + (q - p) * (i / steps));
  }
  // Faces in parallel: count, then fill each face's own slice in face order.
  std::vector<Face> faces(mesh.faces().begin(), mesh.faces().end());
  std::vector<FaceFrame> frames(faces.size());
  std::vector<uint8_t> valid(faces.size(), 0);
  std::vector<size_t> offset(faces.size() + 1, 0);
  core::ParallelFor(faces.size(), 256, [&](size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i) {
      const auto h = mesh.halfedge(faces[i]);
      valid[i] = MakeFaceFrame(mesh.point(mesh.source(h)), mesh.point(mesh.target(h)),
                               mesh.point(mesh.target(mesh.next(h))), frames[i]);
      size_t n = 0;
      if (valid[i]) VisitFaceGrid(frames[i], spacing, [&](const Point&) { ++n; });
      offset[i + 1] = n;
    }
  }, 1024);
  for (size_t i = 0; i < faces.size(); ++i) offset[i + 1] += offset[i];
  const size_t base = samples.size();
  samples.resize(base + offset.back(), Point(0, 0, 0));
  core::ParallelFor(faces.size(), 256, [&](size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i) {
      if (!valid[i]) continue;
      size_t at = base + offset[i];
      VisitFaceGrid(frames[i], spacing, [&](const Point& p) { samples[at++] = p; });
    }
  }, 1024);
}

// ---- Search structures ----

using SearchTraits = CGAL::Search_traits_3<Kernel>;
using KnnSearch = CGAL::Orthogonal_k_neighbor_search<SearchTraits>;
using SampleTree = KnnSearch::Tree;
using Primitive = CGAL::AABB_face_graph_triangle_primitive<Mesh>;
using RayTree = CGAL::AABB_tree<CGAL::AABB_traits<Kernel, Primitive>>;

// The ray tree is built by the first face that needs a ray, once.
class LazyRayTree {
 public:
  explicit LazyRayTree(const Mesh& mesh) : mesh_(mesh) {}
  const RayTree& Get() {
    std::call_once(once_, [this] {
      tree_.insert(faces(mesh_).first, faces(mesh_).second, mesh_);
      tree_.build();
    });
    return tree_;
  }

 private:
  const Mesh& mesh_;
  std::once_flag once_;
  RayTree tree_;
};

enum class FaceOutcome : uint8_t { kNotThin, kThin, kUnsure, kFailed };

// The first hit of a ray that meets a face in a segment rather than a point.
constexpr double kNoPointHit = -2.0;

// Faces one ray may test before its answer is given up as unknown. A sound
// part's ray meets a few dozen face boxes; the sliver triangles of a polygon
// fanned about one corner all overlap, so that a ray would test nearly every
// face of the fan (minutes for tens of thousands of corners). A face whose
// ray is stopped is reported as not measured (unsure), never as thin or not.
constexpr size_t kMaxFacesPerRay = 1024;

struct RayBudgetSpent {};

// Distance from `c` on face `f` along -n to the first other face; -1 when the
// ray meets nothing (or the search fails, or is stopped, which counts in
// `stopped`), kNoPointHit when it first meets a face edge-on.
double InwardHitDistance(LazyRayTree& rayTree, Face f, const Point& c, const Vector& n,
                         std::atomic<int32_t>& stopped) {
  try {
    const CGAL::Epick::Ray_3 ray(c, c - n);
    size_t tested = 0;
    const auto first = rayTree.Get().first_intersection(ray, [f, &tested](Face g) {
      if (++tested > kMaxFacesPerRay) throw RayBudgetSpent();
      return g == f;
    });
    if (!first) return -1.0;
    if (const Point* p = boost::get<Point>(&first->first)) return std::sqrt(CGAL::squared_distance(*p, c));
    return kNoPointHit;
  } catch (const RayBudgetSpent&) {
    ++stopped;
    return -1.0;
  } catch (...) {
    vx_logger::LogWarn("a error happen while ray intersects");
    return -1.0;
  }
}

struct FaceResult {
  FaceOutcome outcome = FaceOutcome::kNotThin;
  double thickness = -1.0;
};

}  // namespace

void SampleSurfacePoints(const Mesh& mesh, std::vector<Point>& samples) {
  samples.clear();
  double total = 0;
  for (auto e : mesh.edges()) {
    total += EdgeLength(mesh, e);
  }
  double spacing = mesh.number_of_edges() ? total / double(mesh.number_of_edges()) : 0.0;
  if (!(spacing > 0) || !std::isfinite(spacing)) {
    for (auto v : mesh.vertices()) samples.push_back(mesh.point(v));
    return;
  }
  bool first = true;
  do {
    const double estimate = EstimateSampleCount(mesh, spacing);
    if (!(estimate <= double(kMaxSurfaceSamples))) {
      if (!first) break;  // keep the last round that fitted
      spacing *= std::isfinite(estimate) ? std::sqrt(estimate / double(kMaxSurfaceSamples)) * 1.05 : 2.0;
      continue;
    }
    first = false;
    SampleAtSpacing(mesh, spacing, samples);
    spacing *= 0.5;
  } while (first || (samples.size() <= kMinSampleCount && spacing > kMinSpacing));
}

ThicknessResult ThicknessByRays(const Mesh& mesh, std::string& out, const std::vector<Point>& points,
                                const std::vector<std::vector<int>>& polygons, double threshold) {
  if (!CGAL::is_triangle_mesh(mesh)) return ThicknessResult::kFailed;
  std::vector<Point> samples;
  SampleSurfacePoints(mesh, samples);
  SampleTree tree(samples.begin(), samples.end());
  if (!samples.empty()) tree.build();
  LazyRayTree rayTree(mesh);

  std::vector<Face> faces(mesh.faces().begin(), mesh.faces().end());
  std::vector<FaceResult> results(faces.size());
  std::atomic<int32_t> unsureCount{0};
  std::atomic<int32_t> stoppedRays{0};
  double lowestEstimate = std::numeric_limits<double>::max();
  double lowestUnsureReach = std::numeric_limits<double>::max();
  std::mutex minimaLock;

  core::ParallelFor(faces.size(), 64, [&](size_t begin, size_t end) {
    double chunkEstimate = std::numeric_limits<double>::max();
    double chunkUnsureReach = std::numeric_limits<double>::max();
    for (size_t i = begin; i < end; ++i) {
      const Face f = faces[i];
      FaceResult& r = results[i];
      const auto h = mesh.halfedge(f);
      const Point& a = mesh.point(mesh.source(h));
      const Point& b = mesh.point(mesh.target(h));
      const Point& c3 = mesh.point(mesh.target(mesh.next(h)));
      const Point c = CGAL::centroid(a, b, c3);
      Vector n = CGAL::cross_product(b - a, c3 - a);
      const double nl = std::sqrt(n.squared_length());
      if (nl > 0) n = n / nl;

      double reach = -1.0, coneSum = 0.0;
      int coneCount = 0, neighbours = 0;
      if (!samples.empty()) {
        KnnSearch search(tree, c, kNeighbourCount);
        for (const auto& hit : search) {
          const double d = std::sqrt(hit.second);
          ++neighbours;
          reach = std::max(reach, d);
          if (d > kMinSampleDistance) {
            const double cosine = -(n * (hit.first - c)) / d;
            if (kConeCosine <= cosine && cosine <= 1.0) {
              coneSum += d;
              ++coneCount;
            }
          }
        }
      }
      if (neighbours == 0) {
        r.outcome = FaceOutcome::kFailed;
        continue;
      }
      if (coneCount > 0) {
        const double estimate = coneSum / coneCount;
        chunkEstimate = std::min(chunkEstimate, estimate);
        if (estimate > threshold) continue;
        // The cone also takes in samples of other surfaces that no inward
        // line through the face meets (the wall of a hole beside a rim face):
        // the material along the inward normal must be thin too.
        const double along = nl > 0 ? InwardHitDistance(rayTree, f, c, n, stoppedRays) : -1.0;
        if (along < 0.0) {
          r.outcome = FaceOutcome::kUnsure;
          ++unsureCount;
          chunkUnsureReach = std::min(chunkUnsureReach, reach);
        } else if (along <= threshold) {
          r.outcome = FaceOutcome::kThin;
          r.thickness = std::max(estimate, along);
        }
        continue;
      }
      if (!(reach > 0)) {
        r.outcome = FaceOutcome::kFailed;
        continue;
      }
      if (reach > threshold) continue;
      // Every neighbour within the threshold, none in the cone: ask a ray.
      const double along = nl > 0 ? InwardHitDistance(rayTree, f, c, n, stoppedRays) : -1.0;
      const bool hit = along >= 0.0 || along == kNoPointHit;
      if (along >= 0.0 && along <= threshold) {
        r.outcome = FaceOutcome::kThin;
        r.thickness = along;
      }
      if (!hit) {
        r.outcome = FaceOutcome::kUnsure;
        ++unsureCount;
        chunkUnsureReach = std::min(chunkUnsureReach, reach);
      }
    }
    std::lock_guard<std::mutex> lock(minimaLock);
    lowestEstimate = std::min(lowestEstimate, chunkEstimate);
    lowestUnsureReach = std::min(lowestUnsureReach, chunkUnsureReach);
  }, 512);

  bool found = false;
  for (const FaceResult& r : results) {
    if (r.outcome == FaceOutcome::kFailed) {
      vx_logger::LogError("a error happened: a face has no measurable neighbourhood");
      return ThicknessResult::kFailed;
    }
    found = found || r.outcome == FaceOutcome::kThin;
  }
  if (found) {
    // The mesh and the file's points may have gone through different
    // precisions (single or double, placed before or after narrowing): match
    // within a few single-precision steps of the part's coordinates.
    double largest = 1.0;
    for (const Point& p : points) {
      for (double v : {p.x(), p.y(), p.z()})
        if (std::isfinite(v)) largest = std::max(largest, std::abs(v));
    }
    const double tolerance = 8.0 * std::numeric_limits<float>::epsilon() * largest;
    const model_ops::SourceFaceMap map(points, polygons, tolerance);
    std::vector<std::pair<double, int>> records;
    for (size_t i = 0; i < faces.size(); ++i) {
      if (!(results[i].thickness > 0)) continue;
      const auto h = mesh.halfedge(faces[i]);
      const int polygon = map.Find(mesh.point(mesh.source(h)), mesh.point(mesh.target(h)),
                                   mesh.point(mesh.target(mesh.next(h))));
      if (polygon >= 0) records.emplace_back(results[i].thickness, polygon);
    }
    std::stable_sort(records.begin(), records.end(),
                     [](const auto& x, const auto& y) { return x.first < y.first; });
    nlohmann::json list;  // null when no thin face maps to a polygon
    for (const auto& [thickness, polygon] : records) {
      list.push_back(nlohmann::json::object({{std::to_string(polygon), thickness}}));
    }
    out = list.dump();
  } else if (lowestUnsureReach < threshold && threshold < lowestEstimate) {
    vx_logger::LogInfo("I'm not sure that is there has any thickness below " + NumberText(threshold));
  } else if (lowestUnsureReach >= threshold) {
    vx_logger::LogInfo("I'm sure that there are no thickness below " + NumberText(threshold));
  }
  if (stoppedRays.load() > 0) {
    vx_logger::LogInfo("thickness: " + std::to_string(stoppedRays.load()) + " rays stopped after " +
                       std::to_string(kMaxFacesPerRay) + " faces each, their faces counted as unsure");
  }
  vx_logger::LogInfo("unSure number is: " + std::to_string(unsureCount.load()));
  return found ? ThicknessResult::kThinFaces : ThicknessResult::kNoThinFaces;
}

model_ops::Status ToStatus(ThicknessResult result) {
  switch (result) {
    case ThicknessResult::kNoThinFaces:
    case ThicknessResult::kThinFaces: return model_ops::kOk;
    case ThicknessResult::kFailed: return model_ops::kFailed;
    case ThicknessResult::kBadParams: return model_ops::kThicknessParamsIllegal;
  }
  return model_ops::kFailed;
}

ThicknessResult detectThickness(const std::string& path, std::string& out, double threshold, const Mesh& placedMesh,
                                const AffineMatrix12& matrix) {
  if (!(threshold > 0) || !std::isfinite(threshold) || path.empty() || !IsPlacementMatrix(matrix)) {
    vx_logger::LogError("thickness, input params is not illegle");
    return ThicknessResult::kBadParams;
  }
  std::vector<Point> points;
  std::vector<std::vector<int>> polygons;
  std::string extras;
  if (ModelConvert::ReadPolygonSoup(path, points, polygons, extras, false, false, false) < 0) {
    return ThicknessResult::kFailed;
  }
  for (Point& p : points) p = PlacePoint(matrix, p);
  std::string text;
  const ThicknessResult result = ThicknessByRays(placedMesh, text, points, polygons, threshold);
  if (result == ThicknessResult::kThinFaces) out = text;
  return result;
}

namespace {

// A face without a value (-1) takes the mean of its neighbours that have one;
// a face with no such neighbour takes the smallest value of the mesh. When no
// face has a value there is no smallest one and every face stays at -1.
template <class ValueMap>
void FillMissingValues(const Mesh& mesh, ValueMap values) {
  std::vector<Face> stillMissing;
  double smallest = std::numeric_limits<double>::infinity();
  for (Face f : mesh.faces()) {
    if (values[f] != -1.0) {
      smallest = std::min(smallest, values[f]);
      continue;
    }
    double sum = 0;
    int count = 0;
    for (auto h : CGAL::halfedges_around_face(mesh.halfedge(f), mesh)) {
      const Face g = mesh.face(mesh.opposite(h));
      if (g == Mesh::null_face() || values[g] == -1.0) continue;
      sum += values[g];
      ++count;
    }
    if (count == 0) {
      stillMissing.push_back(f);
    } else {
      values[f] = sum / count;
    }
  }
  if (!std::isfinite(smallest)) return;
  for (Face f : stillMissing) values[f] = smallest;
}

void LogStageTime(const char* stage, std::chrono::steady_clock::duration took) {
  std::ostringstream line;
  line << "thickness " << stage << " for cost: " << std::setw(9) << std::chrono::duration<double>(took).count()
       << "s";
  vx_logger::LogInfo(line.str());
}

// ---- Shape diameter ----

using SdfPrimitive = CGAL::AABB_face_graph_triangle_primitive<Mesh>;
using SdfTree = CGAL::AABB_tree<CGAL::AABB_traits<Kernel, SdfPrimitive>>;
using SdfSegment = Kernel::Segment_3;

// Ray offsets on the unit disk in Vogel's spiral, biased to the centre
// (radius i / count at turn i of the golden angle), all of weight 1.
struct DiskSample {
  double x, y, weight;
};

std::vector<DiskSample> VogelDisk(std::size_t count) {
  const double goldenRatio = 3.0 - std::sqrt(5.0);
  std::vector<DiskSample> disk;
  disk.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const double q = i * goldenRatio * CGAL_PI;
    const double r = static_cast<double>(i) / count;
    disk.push_back({r * std::cos(q), r * std::sin(q), 1.0});
  }
  return disk;
}

// The distance from the segment's source to the nearest face it crosses other
// than `skip`, if the segment leaves through that face's back (an acute angle
// with its inward normal).
std::optional<double> NearestWallHit(const Mesh& mesh, const SdfTree& tree, const SdfSegment& segment, Face skip) {
  using Hit = SdfTree::Intersection_and_primitive_id<SdfSegment>::Type;
  std::vector<Hit> hits;
  tree.all_intersections(segment, std::back_inserter(hits));
  bool found = false;
  double nearest = 0;
  Face nearestFace;
  Vector nearestRay = CGAL::NULL_VECTOR;
  for (const Hit& hit : hits) {
    if (hit.second == skip) continue;
    const Point* point = boost::get<Point>(&hit.first);
    if (point == nullptr) continue;  // the segment lies in the face
    const Vector ray = segment.source() - *point;
    const double squared = ray.squared_length();
    if (!found || squared < nearest) {
      found = true;
      nearest = squared;
      nearestFace = hit.second;
      nearestRay = ray;
    }
  }
  if (!found) return std::nullopt;
  const auto h = mesh.halfedge(nearestFace);
  const Point& a = mesh.point(mesh.target(h));
  const Point& b = mesh.point(mesh.target(mesh.next(h)));
  const Point& c = mesh.point(mesh.target(mesh.prev(h)));
  const Vector inward = CGAL::cross_product(b - a, c - a) * -1.0;
  if (CGAL::angle(CGAL::ORIGIN + nearestRay, Point(CGAL::ORIGIN), CGAL::ORIGIN + inward) != CGAL::ACUTE)
    return std::nullopt;
  return std::sqrt(nearest);
}

// The median of `values` (the mean of the two middle ones for an even count),
// reordering them.
template <class T, class Key>
double MedianOf(std::vector<T>& values, Key key) {
  const std::size_t half = values.size() / 2;
  std::nth_element(values.begin(), values.begin() + half, values.end());
  double median = key(values[half]);
  if (values.size() % 2 == 0) {
    median += key(*std::max_element(values.begin(), values.begin() + half));
    median /= 2.0;
  }
  return median;
}

// The weighted mean of the ray lengths (length, weight) within 1.5 median
// absolute deviations of their median; the median when none contributes.
double RobustMeanLength(std::vector<std::pair<double, double>>& rays) {
  if (rays.size() == 1) return rays[0].first;
  const double median = MedianOf(rays, [](const std::pair<double, double>& r) { return r.first; });
  std::vector<double> deviations;
  deviations.reserve(rays.size());
  for (const auto& r : rays) deviations.push_back(std::abs(r.first - median));
  const double deviation = MedianOf(deviations, [](double d) { return d; });
  double totalWeight = 0.0, totalLength = 0.0;
  for (const auto& r : rays) {
    if (std::abs(r.first - median) > deviation * 1.5) continue;
    totalLength += r.first * r.second;
    totalWeight += r.second;
  }
  return totalLength == 0.0 ? median : totalLength / totalWeight;
}

// The shape diameter at `center` of a face along its unit inward `normal`:
// rays in a cone of `coneAngle` around it, one per disk sample, each a segment
// as long as the tree's box diagonal; the robust mean of the accepted hits.
std::optional<double> ShapeDiameterAt(const Mesh& mesh, const SdfTree& tree, double diagonal, const Point& center,
                                      const Vector& normal, Face skip, double coneAngle,
                                      const std::vector<DiskSample>& disk) {
  const Kernel::Plane_3 plane(center, normal);
  Vector v1 = plane.base1(), v2 = plane.base2();
  v1 = v1 * (1.0 / std::sqrt(v1.squared_length()));
  v2 = v2 * (1.0 / std::sqrt(v2.squared_length()));
  const double normalMultiplier = std::cos(coneAngle / 2.0);
  const double diskMultiplier = std::sin(coneAngle / 2.0);
  const Vector scaledNormal = normal * normalMultiplier;
  std::vector<std::pair<double, double>> rays;
  rays.reserve(disk.size());
  for (const DiskSample& sample : disk) {
    const Vector direction = scaledNormal + ((v1 * (diskMultiplier * sample.x)) + (v2 * (diskMultiplier * sample.y)));
    const Vector reach = direction * (diagonal / std::sqrt(direction.squared_length()));
    const Point target = CGAL::ORIGIN + ((center - CGAL::ORIGIN) + reach);
    if (const auto length = NearestWallHit(mesh, tree, SdfSegment(center, target), skip))
      rays.emplace_back(*length, sample.weight);
  }
  if (rays.empty()) return std::nullopt;
  return RobustMeanLength(rays);
}

// Replaces every face's value by a weighted mean over the faces within
// `window` edge steps (including itself, in face order): a Gaussian of the
// step count (deviation window / 2) times a Gaussian of the value difference
// (deviation 1.5 times the window's RMS difference). A face whose window has
// no difference keeps its value.
template <class ValueMap>
void BilateralSmooth(const Mesh& mesh, std::size_t window, ValueMap values) {
  const double spatial = window / 2.0;
  auto gaussian = [](double value, double deviation) { return std::exp(-0.5 * CGAL::square(value / deviation)); };
  std::vector<int> level(mesh.number_of_faces() + mesh.number_of_removed_faces(), -1);
  std::vector<Face> inWindow;
  std::vector<double> smoothed;
  smoothed.reserve(mesh.number_of_faces());
  for (Face f : mesh.faces()) {
    inWindow.assign(1, f);
    level[f.idx()] = 0;
    for (std::size_t head = 0; head < inWindow.size() && window > 0; ++head) {
      const Face g = inWindow[head];
      if (static_cast<std::size_t>(level[g.idx()]) >= window) break;
      for (auto h : CGAL::halfedges_around_face(mesh.halfedge(g), mesh)) {
        const Face n = mesh.face(mesh.opposite(h));
        if (n == Mesh::null_face() || level[n.idx()] >= 0) continue;
        level[n.idx()] = level[g.idx()] + 1;
        inWindow.push_back(n);
      }
    }
    std::sort(inWindow.begin(), inWindow.end());
    const double current = values[f];
    double deviation = 0.0;
    for (Face g : inWindow) deviation += CGAL::square(values[g] - current);
    deviation = std::sqrt(deviation / inWindow.size());
    if (deviation == 0.0) {
      smoothed.push_back(current);
    } else {
      const double range = 1.5 * deviation;
      double total = 0.0, totalWeight = 0.0;
      for (Face g : inWindow) {
        const double weight =
            gaussian(static_cast<double>(level[g.idx()]), spatial) * gaussian(values[g] - current, range);
        total += values[g] * weight;
        totalWeight += weight;
      }
      smoothed.push_back(total / totalWeight);
    }
    for (Face g : inWindow) level[g.idx()] = -1;
  }
  auto next = smoothed.begin();
  for (Face f : mesh.faces()) values[f] = *next++;
}

}  // namespace

void ThicknessPipeline(Mesh& mesh) {
  using Clock = std::chrono::steady_clock;
  constexpr double kConeAngle = 1.5707963267948966;
  constexpr std::size_t kRayCount = 5;

  auto sdf = mesh.add_property_map<Face, double>("f:sdf", 0.0).first;
  const auto start = Clock::now();
  // Faces with collinear corners are no wall a ray can meet.
  std::vector<Face> walls;
  for (Face f : mesh.faces()) {
    const auto h = mesh.halfedge(f);
    if (!CGAL::collinear(mesh.point(mesh.target(h)), mesh.point(mesh.target(mesh.next(h))),
                         mesh.point(mesh.target(mesh.next(mesh.next(h))))))
      walls.push_back(f);
  }
  SdfTree tree;
  tree.insert(walls.begin(), walls.end(), mesh);
  tree.do_not_accelerate_distance_queries();
  tree.build();
  double diagonal = 0;
  if (!tree.empty()) {
    const CGAL::Bbox_3 box = tree.bbox();
    diagonal = std::sqrt(CGAL::square(box.xmin() - box.xmax()) + CGAL::square(box.ymin() - box.ymax()) +
                         CGAL::square(box.zmin() - box.zmax()));
  }
  const std::vector<DiskSample> disk = VogelDisk(kRayCount);
  for (Face f : mesh.faces()) {
    const auto h = mesh.halfedge(f);
    const Point& p1 = mesh.point(mesh.target(h));
    const Point& p2 = mesh.point(mesh.target(mesh.next(h)));
    const Point& p3 = mesh.point(mesh.target(mesh.prev(h)));
    sdf[f] = -1.0;
    if (tree.empty() || CGAL::collinear(p1, p2, p3)) continue;
    Vector normal = CGAL::cross_product(p1 - p2, p3 - p2);
    normal = normal / std::sqrt(normal.squared_length());
    if (std::isnan(normal.x()) || std::isnan(normal.y()) || std::isnan(normal.z())) continue;
    const auto value = ShapeDiameterAt(mesh, tree, diagonal, CGAL::centroid(p1, p2, p3), normal, f, kConeAngle, disk);
    if (value) sdf[f] = *value;
  }
  const auto measured = Clock::now();
  FillMissingValues(mesh, sdf);
  const auto filled = Clock::now();
  const std::size_t window = static_cast<std::size_t>(std::sqrt(mesh.number_of_faces() / 2000.0)) + 1;
  BilateralSmooth(mesh, window, sdf);
  const auto smoothed = Clock::now();
  LogStageTime("main", measured - start);
  LogStageTime("check_missing", filled - measured);
  LogStageTime("Bilateral_filtering", smoothed - filled);
}

}  // namespace printability
