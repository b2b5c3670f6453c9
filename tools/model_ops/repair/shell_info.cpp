#include "tools/model_ops/repair/shell_info.h"

#include <CGAL/Polygon_mesh_processing/connected_components.h>
#include <CGAL/Polygon_mesh_processing/bbox.h>
#include <CGAL/Polygon_mesh_processing/measure.h>
#include <CGAL/optimal_bounding_box.h>
#include <CGAL/intersections.h>

#include <signal.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>
#include <mutex>
#include <utility>

#include "core/base/disjoint_sets.h"
#include "core/base/parallel.h"
#include "core/io/model_parameter.h"
#include "framework/signal_jump_guard.h"
#include "tools/model_ops/mesh/face_crossings.h"

namespace model_ops {
namespace {

// Face lists longer than this are summed and tested in chunks of this many
// faces, in parallel.
constexpr size_t kShellChunk = size_t(1) << 16;

// The sum of value(f) over a face list: face by face, or for a long list in
// fixed chunks whose sums are added in order, the same at any thread count.
template <typename Value>
double SumOverFaces(const FaceIndex* begin, const FaceIndex* end, const Value& value) {
  return core::ParallelReduce(
      static_cast<size_t>(end - begin), kShellChunk, 0.0,
      [&](size_t from, size_t to, double sum) {
        for (size_t i = from; i < to; ++i) sum += value(begin[i]);
        return sum;
      },
      [](double a, double b) { return a + b; });
}

namespace PMP = CGAL::Polygon_mesh_processing;
using Point = ModelConvert::Point;
constexpr double kNoiseArea = kNoiseShellArea;
constexpr double kSmallVolume = kSmallShellVolume;
constexpr double kThinSideSquared = 0.0025;  // box side below 0.05
constexpr size_t kSmallMaxFaces = 49;

struct ShellMeasure {
  uint64_t faces = 0;
  double area = 0.0;
  bool closed = false;
  double volume = 0.0;
};

// The distinct vertex points of a face list, in first-use order.
std::vector<Point> ShellPoints(const SurfaceMesh& mesh, const FaceIndex* begin, const FaceIndex* end,
                               std::vector<uint32_t>& stamp, uint32_t tag) {
  std::vector<Point> points;
  for (const FaceIndex* f = begin; f != end; ++f) {
    for (auto v : CGAL::vertices_around_face(mesh.halfedge(*f), mesh)) {
      if (stamp[v.idx()] == tag) continue;
      stamp[v.idx()] = tag;
      points.push_back(mesh.point(v));
    }
  }
  return points;
}

bool IsFlat(const std::vector<Point>& points) {
  if (points.size() < 4) return true;
  const Point& a = points[0];
  size_t i = 1;
  while (i < points.size() && points[i] == a) ++i;
  if (i == points.size()) return true;
  const Point& b = points[i];
  size_t j = i + 1;
  while (j < points.size() && CGAL::collinear(a, b, points[j])) ++j;
  if (j == points.size()) return true;
  const Point& c = points[j];
  for (size_t k = j + 1; k < points.size(); ++k) {
    if (CGAL::orientation(a, b, c, points[k]) != CGAL::COPLANAR) return false;
  }
  return true;
}

double ClosedVolume(const SurfaceMesh& mesh, const FaceIndex* begin, const FaceIndex* end) {
  return std::abs(SignedClosedVolume(mesh, begin, end));
}

// True when a shell's faces point into the solid it bounds: it is closed and
// its signed volume is negative. An open shell bounds nothing and is taken
// as its faces point.
bool FacesInward(const SurfaceMesh& mesh, const FaceIndex* begin, const FaceIndex* end) {
  return FacesClosed(mesh, begin, end) && SignedClosedVolume(mesh, begin, end) < 0.0;
}

// The corner points of a triangle face in its winding order.
std::array<Point, 3> Corners(const SurfaceMesh& mesh, FaceIndex face) {
  std::array<Point, 3> out;
  auto h = mesh.halfedge(face);
  for (int k = 0; k < 3; ++k, h = mesh.next(h)) out[k] = mesh.point(mesh.source(h));
  return out;
}

// True when two faces of different shells lie in one plane and face opposite
// ways once each is taken with its shell's outward side (`turnedApart`: one
// of the two shells faces inward, the other not). Where they meet, the two
// solids lie on either side of the plane: they touch across a shared side
// without overlapping (two boxes on one face, split on the same or on
// different diagonals). Faces that face the same way mark solids that
// overlap there. Exact predicates: the in-plane orientation is coherent for
// any three points of one plane.
bool FaceEachOtherInOnePlane(const SurfaceMesh& mesh, FaceIndex f, FaceIndex g, bool turnedApart) {
  const std::array<Point, 3> p = Corners(mesh, f), q = Corners(mesh, g);
  for (const Point& c : q) {
    if (!CGAL::coplanar(p[0], p[1], p[2], c)) return false;
  }
  const CGAL::Orientation op = CGAL::coplanar_orientation(p[0], p[1], p[2]);
  const CGAL::Orientation oq = CGAL::coplanar_orientation(q[0], q[1], q[2]);
  if (op == CGAL::COLLINEAR || oq == CGAL::COLLINEAR) return false;
  return (op != oq) != turnedApart;
}

bool IsThin(const std::vector<Point>& points) {
  if (points.size() < 2) return true;
  // A shell already thin along an axis (a flat part, one polygon) is thin
  // whatever its best box: the optimal box's search costs tens of passes over
  // the hull, seconds for a polygon of 65,536 corners.
  const CGAL::Bbox_3 aligned = CGAL::bbox_3(points.begin(), points.end());
  for (int axis = 0; axis < 3; ++axis) {
    const double side = aligned.max(axis) - aligned.min(axis);
    if (side * side < kThinSideSquared) return true;
  }
  std::array<Point, 8> box;
  CGAL::oriented_bounding_box(points, box, CGAL::parameters::use_convex_hull(true));
  // Corners 1, 3 and 5 are the neighbours of corner 0.
  for (int k : {1, 3, 5}) {
    if (CGAL::squared_distance(box[0], box[k]) < kThinSideSquared) return true;
  }
  return false;
}

// True when two faces that the intersection test reports meet only where
// they share corner points: along one common edge without overlapping (not
// coplanar, or coplanar on either side of it), or at one common corner that
// neither far edge reaches past. Shells that only touch like this (two boxes
// on one edge, fans that meet at a point) bound solids that do not overlap,
// so they do not cross. Exact predicates throughout.
bool OnlyTouch(const SurfaceMesh& mesh, FaceIndex f, FaceIndex g) {
  const std::array<Point, 3> p = Corners(mesh, f), q = Corners(mesh, g);
  int sharedP[3], sharedQ[3], shared = 0;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      if (p[i] != q[j]) continue;
      sharedP[shared] = i;
      sharedQ[shared] = j;
      ++shared;
      break;
    }
  }
  auto other = [](const int* used, int count) {
    for (int k = 0; k < 3; ++k) {
      if (std::find(used, used + count, k) == used + count) return k;
    }
    return 0;
  };
  if (shared == 2) {
    const Point& u = p[sharedP[0]];
    const Point& v = p[sharedP[1]];
    const Point& a = p[other(sharedP, 2)];
    const Point& c = q[other(sharedQ, 2)];
    if (!CGAL::coplanar(u, v, a, c)) return true;
    return CGAL::coplanar_orientation(u, v, a, c) == CGAL::NEGATIVE;
  }
  if (shared == 1) {
    const int i = sharedP[0], j = sharedQ[0];
    const CGAL::Epick::Segment_3 farP(p[(i + 1) % 3], p[(i + 2) % 3]), farQ(q[(j + 1) % 3], q[(j + 2) % 3]);
    const CGAL::Epick::Triangle_3 tp(p[0], p[1], p[2]), tq(q[0], q[1], q[2]);
    if (tp.is_degenerate() || tq.is_degenerate()) return false;
    return !CGAL::do_intersect(farP, tq) && !CGAL::do_intersect(farQ, tp);
  }
  return false;
}

}  // namespace

bool FacesClosed(const SurfaceMesh& mesh, const FaceIndex* begin, const FaceIndex* end) {
  auto closed = [&](const FaceIndex* from, const FaceIndex* to) {
    for (const FaceIndex* f = from; f != to; ++f) {
      for (auto h : CGAL::halfedges_around_face(mesh.halfedge(*f), mesh)) {
        if (mesh.is_border(mesh.opposite(h))) return false;
      }
    }
    return true;
  };
  return core::ParallelReduce(
      static_cast<size_t>(end - begin), kShellChunk, true,
      [&](size_t from, size_t to, bool) { return closed(begin + from, begin + to); },
      [](bool a, bool b) { return a && b; });
}

double SignedClosedVolume(const SurfaceMesh& mesh, const FaceIndex* begin, const FaceIndex* end) {
  if (begin == end) return 0.0;
  const Point o = mesh.point(mesh.target(mesh.halfedge(*begin)));
  return SumOverFaces(begin, end, [&](FaceIndex f) {
    auto h = mesh.halfedge(f);
    return CGAL::volume(o, mesh.point(mesh.source(h)), mesh.point(mesh.target(h)),
                        mesh.point(mesh.target(mesh.next(h))));
  });
}

void ShellInfo::clear() {
  noiseShells.clear();
  intersectShells.clear();
  selfIntersectShells.clear();
  smallShells.clear();
  shells.clear();
  intersectionShip.clear();
  convexHullFailed = false;
}

ShellFaces LabelShells(SurfaceMesh& mesh) {
  auto labels = mesh.add_property_map<FaceIndex, uint32_t>(kShellLabels, 0u).first;
  // Faces joined across their edges; each shell is numbered in the order of
  // its lowest face (the root of its set), as a search from each face not yet
  // reached, in face order, numbers them.
  const size_t slots = mesh.num_faces();
  core::DisjointSets sets(slots);
  for (auto e : mesh.edges()) {
    const auto h = mesh.halfedge(e);
    const FaceIndex f = mesh.face(h), g = mesh.face(mesh.opposite(h));
    if (f != SurfaceMesh::null_face() && g != SurfaceMesh::null_face()) sets.Join(f.idx(), g.idx());
  }
  constexpr size_t kGrain = 1 << 14;
  constexpr uint32_t kNone = UINT32_MAX;
  std::vector<uint32_t> root(slots, kNone);
  core::ParallelFor(slots, kGrain, [&](size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i) {
      if (!mesh.is_removed(FaceIndex(static_cast<SurfaceMesh::size_type>(i)))) root[i] = sets.Root(i);
    }
  });
  // Shell numbers: the roots counted in face order, by fixed chunks.
  auto isRoot = [&](size_t i) { return root[i] == i; };
  const std::vector<size_t> before = core::CountBeforeChunks(slots, kGrain, isRoot);
  const size_t n = before.back();
  std::vector<uint32_t> number(slots, kNone);
  core::ForEachChunk(slots, kGrain, [&](size_t first, size_t last, size_t k) {
    auto next = static_cast<uint32_t>(before[k]);
    for (size_t i = first; i < last; ++i)
      if (isRoot(i)) number[i] = next++;
  });
  core::ParallelFor(slots, kGrain, [&](size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i)
      if (root[i] != kNone) labels[FaceIndex(static_cast<SurfaceMesh::size_type>(i))] = number[root[i]];
  });
  ShellFaces out;
  out.offsets.assign(n + 1, 0);
  for (FaceIndex f : mesh.faces()) ++out.offsets[labels[f] + 1];
  for (size_t k = 0; k < n; ++k) out.offsets[k + 1] += out.offsets[k];
  out.faces.resize(out.offsets[n]);
  std::vector<size_t> fill(out.offsets.begin(), out.offsets.end() - 1);
  for (FaceIndex f : mesh.faces()) out.faces[fill[labels[f]]++] = f;
  return out;
}

void get_convex_hull_wrapper(const std::vector<Point>& points, ShellInfo& info, bool& failed, double& volume) {
  volume = 0.0;
  const bool finite = std::all_of(points.begin(), points.end(), [](const Point& p) {
    return std::isfinite(p.x()) && std::isfinite(p.y()) && std::isfinite(p.z());
  });
  std::vector<Point> corners;
  std::vector<std::array<size_t, 3>> triangles;
  // The volume is only ever compared with kSmallVolume: when the hull of the
  // extreme points in 26 directions (inside the full hull) already reaches
  // it, the full hull of a large shell is not needed.
  auto hull = [&](const std::vector<Point>& input) {
    corners.clear();
    triangles.clear();
    return SignalJumpGuard::Run([&]() {
      Eigen::MatrixXd W(static_cast<Eigen::Index>(input.size()), 3), HV;
      Eigen::MatrixXi HF;
      for (size_t i = 0; i < input.size(); ++i) W.row(static_cast<Eigen::Index>(i)) << input[i].x(), input[i].y(), input[i].z();
      mp2::ConvexHull(W, HV, HF);
      for (Eigen::Index v = 0; v < HV.rows(); ++v) corners.emplace_back(HV(v, 0), HV(v, 1), HV(v, 2));
      for (Eigen::Index f = 0; f < HF.rows(); ++f)
        triangles.push_back({static_cast<size_t>(HF(f, 0)), static_cast<size_t>(HF(f, 1)), static_cast<size_t>(HF(f, 2))});
      return true;
    });
  };
  const bool flat = finite && IsFlat(points);
  bool computed = flat;
  if (finite && !flat && points.size() > 64) {
    // The first point furthest along each direction, found in one parallel
    // pass: within a chunk and from chunk to chunk in order a later point
    // wins only when strictly further, as in one scan of all points.
    constexpr int kDirections = 26;
    std::array<std::array<int, 3>, kDirections> direction{};
    {
      int d = 0;
      for (int dx = -1; dx <= 1; ++dx)
        for (int dy = -1; dy <= 1; ++dy)
          for (int dz = -1; dz <= 1; ++dz)
            if (dx != 0 || dy != 0 || dz != 0) direction[static_cast<size_t>(d++)] = {dx, dy, dz};
    }
    auto along = [&](int d, const Point& p) {
      const auto& [dx, dy, dz] = direction[static_cast<size_t>(d)];
      return dx * p.x() + dy * p.y() + dz * p.z();
    };
    using Best = std::array<size_t, kDirections>;
    constexpr size_t kNoPoint = SIZE_MAX;
    Best none;
    none.fill(kNoPoint);
    const Best best = core::ParallelReduce(
        points.size(), 1 << 14, none,
        [&](size_t begin, size_t end, Best found) {
          for (int d = 0; d < kDirections; ++d) {
            size_t& b = found[static_cast<size_t>(d)];
            double far = b == kNoPoint ? 0.0 : along(d, points[b]);
            for (size_t i = begin; i < end; ++i) {
              const double x = along(d, points[i]);
              if (b == kNoPoint || far < x) {
                b = i;
                far = x;
              }
            }
          }
          return found;
        },
        [&](Best earlier, const Best& later) {
          for (int d = 0; d < kDirections; ++d) {
            const size_t a = earlier[static_cast<size_t>(d)], b = later[static_cast<size_t>(d)];
            if (a == kNoPoint || (b != kNoPoint && along(d, points[a]) < along(d, points[b])))
              earlier[static_cast<size_t>(d)] = b;
          }
          return earlier;
        });
    std::vector<Point> extremes;
    for (const size_t b : best) extremes.push_back(points[b]);
    if (!IsFlat(extremes) && hull(extremes)) {
      double sum = 0.0;
      for (const auto& t : triangles) {
        sum += CGAL::volume(corners[triangles.front()[0]], corners[t[0]], corners[t[1]], corners[t[2]]);
      }
      if (std::abs(sum) >= kSmallVolume) {
        volume = std::abs(sum);
        return;
      }
    }
  }
  if (finite && !computed) computed = hull(points);
  if (!computed) {
    info.convexHullFailed = true;
    failed = true;
    return;
  }
  if (flat || triangles.empty()) return;
  // The hull is closed and outward: tetrahedra from one of its corners.
  const Point& o = corners[triangles.front()[0]];
  double sum = 0.0;
  for (const auto& t : triangles) sum += CGAL::volume(o, corners[t[0]], corners[t[1]], corners[t[2]]);
  volume = std::abs(sum);
}

void shellInfo(SurfaceMesh& mesh, ShellInfo& info, const ShellParseConfig& config) {
  SignalJumpGuard::InstallHandler(SIGFPE);
  info.clear();
  const ShellFaces buckets = LabelShells(mesh);
  const size_t n = buckets.count();
  info.shells.assign(n, 0u);
  std::vector<ShellMeasure> measure(n);
  std::mutex append_mutex;
  auto faces_of = [&](size_t k) {
    return std::make_pair(buckets.faces.data() + buckets.offsets[k], buckets.faces.data() + buckets.offsets[k + 1]);
  };
  auto mark_noise = [&](size_t k) {
    std::lock_guard<std::mutex> lock(append_mutex);
    info.noiseShells.push_back(k);
    info.shells[k] |= kNoiseShell;
  };
  auto mark_small = [&](size_t k) {
    std::lock_guard<std::mutex> lock(append_mutex);
    info.smallShells.push_back(k);
    info.shells[k] |= kSmallShell;
  };

  std::vector<uint32_t> stamp(mesh.num_vertices(), 0u);
  uint32_t tag = 0;
  if (config.checkNoiseShell || config.checkSmallShell) {
    bool stop = false;
    for (size_t k = 0; k < n && !stop; ++k) {
      const auto [begin, end] = faces_of(k);
      ShellMeasure& m = measure[k];
      m.faces = static_cast<uint64_t>(end - begin);
      if (m.faces <= 3) {
        if (config.fastParse) mark_noise(k);
        continue;
      }
      m.area = SumOverFaces(begin, end, [&](FaceIndex f) { return PMP::face_area(f, mesh); });
      if (m.area < kNoiseArea) {
        if (config.fastParse) mark_noise(k);
        continue;
      }
      m.closed = FacesClosed(mesh, begin, end);
      if (!m.closed) {
        bool failed = false;
        get_convex_hull_wrapper(ShellPoints(mesh, begin, end, stamp, ++tag), info, failed, m.volume);
        if (failed) {
          stop = true;
          continue;
        }
      } else {
        m.volume = ClosedVolume(mesh, begin, end);
      }
      if (!config.fastParse) continue;
      // Fast mode has no box test: a shell without volume is noise, and a
      // closed one of few faces is small as well; the scan ends at it.
      if (m.volume < kSmallVolume) {
        mark_noise(k);
        if (m.closed && m.faces <= kSmallMaxFaces) mark_small(k);
        stop = true;
      }
    }
  }
  if (info.convexHullFailed) return;

  if (config.checkNoiseShell && !config.fastParse && n != 0) {
    for (size_t k = 0; k < n; ++k) {
      const ShellMeasure& m = measure[k];
      bool noise = m.faces < 4 || m.area < kNoiseArea;
      if (!noise && m.volume < kSmallVolume) {
        const auto [begin, end] = faces_of(k);
        noise = IsThin(ShellPoints(mesh, begin, end, stamp, ++tag));
      }
      if (noise) mark_noise(k);
    }
  }

  if (config.checkIntersectShell || config.checkIntersectionShip || config.checkSelfIntersectShell) {
    // Without the search within shells, only shells whose boxes meet the
    // box of another candidate can cross anything: a single clean shell
    // costs no search at all.
    std::vector<char> searched(n, 0);
    std::vector<size_t> shellsToSearch;
    for (size_t k = 0; k < n; ++k) {
      if (info.shells[k] == 0) shellsToSearch.push_back(k);
    }
    // The pairwise box test is quadratic in the shells; with very many the
    // face search is cheaper.
    constexpr size_t kMaxBoxFilteredShells = 2000;
    std::vector<CGAL::Bbox_3> boxes;
    if (!config.checkSelfIntersectShell && shellsToSearch.size() <= kMaxBoxFilteredShells) {
      // A lone candidate (a sound part) has no other box to meet: its faces'
      // boxes are not even gathered.
      boxes.assign(shellsToSearch.size() < 2 ? 0 : n, CGAL::Bbox_3());
      for (size_t k : shellsToSearch) {
        if (boxes.empty()) break;
        const auto [begin, end] = faces_of(k);
        for (const FaceIndex* f = begin; f != end; ++f) boxes[k] += PMP::face_bbox(*f, mesh);
      }
      for (size_t i = 0; i < shellsToSearch.size(); ++i) {
        for (size_t j = i + 1; j < shellsToSearch.size(); ++j) {
          const size_t a = shellsToSearch[i], b = shellsToSearch[j];
          if (searched[a] && searched[b]) continue;
          if (CGAL::do_overlap(boxes[a], boxes[b])) searched[a] = searched[b] = 1;
        }
      }
    } else {
      for (size_t k : shellsToSearch) searched[k] = 1;
    }
    std::vector<size_t> searchedShells;
    for (size_t k = 0; k < n; ++k) {
      if (searched[k]) searchedShells.push_back(k);
    }
    // Not searched within itself, a shell can only cross another where its
    // faces' boxes meet that shell's box: with a few shells (a pin through a
    // part) only those faces are searched, which finds the same pairs between
    // shells. The search for the first pair takes every face.
    constexpr size_t kMaxFaceFilteredShells = 64;
    const bool onlyNearOthers = !config.checkSelfIntersectShell && !config.fastParse && !boxes.empty() &&
                                searchedShells.size() <= kMaxFaceFilteredShells;
    std::vector<FaceIndex> candidates;
    for (const size_t k : searchedShells) {
      const auto range = faces_of(k);
      const FaceIndex* begin = range.first;
      if (!onlyNearOthers) {
        candidates.insert(candidates.end(), begin, range.second);
        continue;
      }
      const auto count = static_cast<size_t>(range.second - begin);
      std::vector<char> near(count, 0);
      core::ParallelFor(count, 4096, [&](size_t b, size_t e) {
        for (size_t i = b; i < e; ++i) {
          const CGAL::Bbox_3 box = PMP::face_bbox(begin[i], mesh);
          for (const size_t j : searchedShells) {
            if (j != k && CGAL::do_overlap(box, boxes[j])) {
              near[i] = 1;
              break;
            }
          }
        }
      });
      for (size_t i = 0; i < count; ++i) {
        if (near[i] != 0) candidates.push_back(begin[i]);
      }
    }
    // Fast mode stops at the first crossing pair.
    const std::vector<FacePair> pairs = CrossingFaces(mesh, candidates, config.fastParse);
    if (config.checkIntersectionShip) info.intersectionShip.assign(n, {});
    auto labels = mesh.property_map<FaceIndex, uint32_t>(kShellLabels).first;
    auto insert_intersecting = [&](uint32_t s) {
      if (info.shells[s] & kNoiseShell) return;
      if (info.intersectShells.insert(static_cast<int32_t>(s)).second) info.shells[s] |= kIntersectShell;
    };
    // Per shell: 0 not yet known, 1 faces outward, 2 faces inward.
    std::vector<uint8_t> inward(n, 0);
    auto faces_inward = [&](uint32_t s) {
      if (inward[s] == 0) {
        const auto [begin, end] = faces_of(s);
        inward[s] = FacesInward(mesh, begin, end) ? 2 : 1;
      }
      return inward[s] == 2;
    };
    for (const auto& [f, g] : pairs) {
      if (f == g) continue;  // a degenerate face
      if (OnlyTouch(mesh, f, g)) continue;
      const uint32_t a = labels[f], b = labels[g];
      if (a != b && FaceEachOtherInOnePlane(mesh, f, g, faces_inward(a) != faces_inward(b))) continue;
      if (a == b) {
        if (!config.checkSelfIntersectShell) continue;
        insert_intersecting(a);
        info.selfIntersectShells.insert(static_cast<int32_t>(a));
        continue;
      }
      insert_intersecting(a);
      insert_intersecting(b);
      if (config.checkIntersectionShip) {
        info.intersectionShip[a].insert(static_cast<int32_t>(b));
        info.intersectionShip[b].insert(static_cast<int32_t>(a));
      }
    }
  }

  if (config.checkSmallShell && !config.fastParse && n != 0) {
    for (size_t k = 0; k < n; ++k) {
      const ShellMeasure& m = measure[k];
      if ((info.shells[k] & kNoiseShell) == 0 && m.closed && m.faces <= kSmallMaxFaces && m.volume < kSmallVolume) {
        mark_small(k);
      }
    }
  }
}

}  // namespace model_ops
