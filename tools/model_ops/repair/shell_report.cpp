#include "tools/model_ops/repair/shell_report.h"

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstdint>

#include <nlohmann/json.hpp>

#include "core/base/disjoint_sets.h"
#include "core/base/parallel.h"
#include "core/base/parallel_buckets.h"

#include "tools/model_ops/repair/inner_shell.h"
#include "tools/model_ops/repair/second_skins.h"
#include "tools/model_ops/repair/shell_parts.h"
#include "tools/model_ops/files/surface_mesh_loader.h"

namespace model_ops {
namespace {

struct ShellCounts {
  uint64_t holes = 0;
  int64_t invertNormals = 0;
  uint64_t shells = 0;
  uint64_t noiseShells = 0;
  uint64_t intersectShells = 0;
  uint64_t selfIntersectShells = 0;
  uint64_t smallShells = 0;
};

// The report's text: the keys in the order the JSON object sorts them.
std::string ReportText(const ShellCounts& counts) {
  nlohmann::json report;
  report["holes"] = counts.holes;
  report["invertNormals"] = counts.invertNormals;
  report["shells"] = counts.shells;
  report["noiseShells"] = counts.noiseShells;
  report["intersectShells"] = counts.intersectShells;
  report["selfIntersectShells"] = counts.selfIntersectShells;
  report["smallShells"] = counts.smallShells;
  return report.dump();
}

constexpr size_t kGrain = size_t(1) << 14;

// Whether every row that faces use has its faces in one fan closing round it
// (each face across the edge before the row is found among the row's
// faces), and all faces are joined through their corners into one part. On
// a closed part every directed edge of which occurs once, with its reverse
// once, the faces round one fan are joined across edges, so one part here
// is one shell.
bool OneShellOfSingleFans(const Eigen::MatrixXi& F, size_t rows) {
  const auto m = static_cast<size_t>(F.rows());
  // Each corner as the rows after and before it in its face.
  struct Corner {
    uint32_t next, prev;
  };
  std::vector<uint32_t> start;
  std::vector<Corner> corners;
  core::BucketInParallel(
      m, rows, kGrain,
      [&](size_t f, auto&& emit) {
        const auto r = static_cast<Eigen::Index>(f);
        for (int k = 0; k < 3; ++k) {
          emit(static_cast<size_t>(F(r, k)),
               Corner{static_cast<uint32_t>(F(r, (k + 1) % 3)), static_cast<uint32_t>(F(r, (k + 2) % 3))});
        }
      },
      start, corners);
  auto byNext = [](const Corner& a, const Corner& b) { return a.next < b.next; };
  const bool fans = core::ParallelReduce(
      rows, kGrain, true,
      [&](size_t begin, size_t end, bool ok) {
        for (size_t v = begin; v < end && ok; ++v) {
          Corner* first = corners.data() + start[v];
          Corner* last = corners.data() + start[v + 1];
          const auto degree = static_cast<size_t>(last - first);
          if (degree == 0) continue;
          std::sort(first, last, byNext);
          // The face after a corner's face round the row runs from the row
          // to the row before it.
          const Corner* c = first;
          size_t steps = 0;
          do {
            const Corner key{c->prev, 0};
            const Corner* across = std::lower_bound(first, last, key, byNext);
            if (across == last || across->next != c->prev || (across + 1 != last && (across + 1)->next == c->prev)) {
              ok = false;
              break;
            }
            c = across;
            ++steps;
          } while (c != first && steps < degree);
          ok = ok && c == first && steps == degree;
        }
        return ok;
      },
      [](bool a, bool b) { return a && b; });
  if (!fans) return false;
  start = {};
  corners = {};
  core::DisjointSets sets(rows);
  for (Eigen::Index f = 0; f < F.rows(); ++f) {
    sets.Join(static_cast<size_t>(F(f, 0)), static_cast<size_t>(F(f, 1)));
    sets.Join(static_cast<size_t>(F(f, 0)), static_cast<size_t>(F(f, 2)));
  }
  // Finds that shorten the paths as they go: the joins leave long ones.
  const uint32_t root = sets.Find(static_cast<size_t>(F(0, 0)));
  for (Eigen::Index f = 1; f < F.rows(); ++f) {
    if (sets.Find(static_cast<size_t>(F(f, 0))) != root) return false;
  }
  return true;
}

// The sums the analysis of a shell compares with its thresholds, and what
// bounds their rounding: per face, its area, its longest edge squared, its
// signed volume against the first corner o of the first face, and the
// product of the 1-norms of its corners taken from o, each grown by the
// first face's longest 1-norm edge, so that it bounds the same product from
// any corner of the first face (and with it the rounding of the face's
// volume term against that corner).
struct ShellSums {
  double area = 0.0;
  double longestSquared = 0.0;
  double volume = 0.0;
  double spread = 0.0;
};

ShellSums SumShell(const Eigen::MatrixXd& Q, const Eigen::MatrixXi& F) {
  using Vector = Eigen::Vector3d;
  const Vector o = Q.row(F(0, 0)).transpose();
  const double reach = std::max((Q.row(F(0, 1)).transpose() - o).lpNorm<1>(), (Q.row(F(0, 2)).transpose() - o).lpNorm<1>());
  return core::ParallelReduce(
      static_cast<size_t>(F.rows()), kGrain, ShellSums{},
      [&](size_t begin, size_t end, ShellSums sums) {
        for (size_t i = begin; i < end; ++i) {
          const auto f = static_cast<Eigen::Index>(i);
          const Vector a = Q.row(F(f, 0)).transpose(), b = Q.row(F(f, 1)).transpose(), c = Q.row(F(f, 2)).transpose();
          // Edges from the corners themselves, as the area is measured.
          const Vector e1 = b - a, e2 = c - a, e3 = c - b;
          const Vector p = a - o, q = b - o, r = c - o;
          sums.area += 0.5 * e1.cross(e2).norm();
          sums.longestSquared += std::max({e1.squaredNorm(), e2.squaredNorm(), e3.squaredNorm()});
          sums.volume += p.dot(q.cross(r)) / 6.0;
          sums.spread += (p.lpNorm<1>() + reach) * (q.lpNorm<1>() + reach) * (r.lpNorm<1>() + reach);
        }
        return sums;
      },
      [](ShellSums a, const ShellSums& b) {
        a.area += b.area;
        a.longestSquared += b.longestSquared;
        a.volume += b.volume;
        a.spread += b.spread;
        return a;
      });
}

}  // namespace

std::string ShellInfoToJson(SurfaceMesh& mesh, int32_t reorientCount, const ShellParseConfig& config,
                            const std::vector<char>* readerReversed, const std::vector<char>* repeatedFaces) {
  if (mesh.number_of_faces() == 0 || !CGAL::is_triangle_mesh(mesh)) {
    return kEmptyShellReport;
  }
  ShellCounts counts;
  counts.holes = CountBorderCycles(mesh, true);
  ShellInfo info;
  // The partners of crossing shells let the orientation judge them together.
  ShellParseConfig withPartners = config;
  withPartners.checkIntersectionShip = config.checkIntersectionShip || config.checkIntersectShell;
  shellInfo(mesh, info, withPartners);
  // Faces the reader had to turn, and faces of shells that face the wrong
  // way for their nesting (an inside-out body, a cavity facing out).
  std::vector<FaceIndex> wrong;
  // A fragment's winding means nothing: noise shells are not judged.
  std::vector<char> noise(info.shells.size(), 0);
  for (uint64_t k : info.noiseShells) noise[k] = 1;
  // A surface without an orientation (a Moebius strip) has no face turned
  // the wrong way, whatever the reader had to do to build it.
  const std::vector<char> seamed = SeamedShells(mesh);
  const auto labels = mesh.property_map<FaceIndex, uint32_t>(kShellLabels).first;
  size_t misoriented = 0;
  if (info.shells.size() == 1 && noise[0] == 0) {
    // One shell, just labelled: it only has to face outward.
    std::vector<FaceIndex> all(mesh.faces().begin(), mesh.faces().end());
    if ((seamed.empty() || seamed[0] == 0) && !IsShellOutward(mesh, all.data(), all.data() + all.size())) {
      misoriented = all.size();
      wrong = std::move(all);
    }
  } else {
    // Nor is a second scan of another shell's surface: the two bound no
    // cavity, whichever way the second faces.
    std::vector<char> leave = noise;
    for (const SecondSkin& skin : FindSecondSkins(mesh, noise)) leave[skin.shell] = 1;
    misoriented = OrientShellsByNesting(mesh, info.intersectionShip, true, &wrong, &leave);
  }
  if (readerReversed != nullptr && readerReversed->size() == mesh.num_faces()) {
    std::vector<char> net = *readerReversed;
    for (FaceIndex f : wrong) net[f.idx()] ^= 1;
    for (FaceIndex f : mesh.faces()) {
      if (labels[f] < seamed.size() && seamed[labels[f]] != 0) net[f.idx()] = 0;
    }
    counts.invertNormals = static_cast<int64_t>(std::count(net.begin(), net.end(), 1));
  } else {
    counts.invertNormals = static_cast<int64_t>(reorientCount) + static_cast<int64_t>(misoriented);
  }
  if (repeatedFaces != nullptr && repeatedFaces->size() == mesh.num_faces()) {
    for (FaceIndex f : mesh.faces()) {
      const uint32_t k = labels[f];
      if ((*repeatedFaces)[f.idx()] == 0 || k >= noise.size() || noise[k] != 0) continue;
      info.intersectShells.insert(static_cast<int32_t>(k));
      if (config.checkSelfIntersectShell) info.selfIntersectShells.insert(static_cast<int32_t>(k));
    }
  }
  counts.shells = info.shells.size();
  counts.noiseShells = info.noiseShells.size();
  counts.intersectShells = info.intersectShells.size();
  counts.selfIntersectShells = info.selfIntersectShells.size();
  counts.smallShells = info.smallShells.size();
  return ReportText(counts);
}

bool ShellReportOfSolidAsWritten(const Eigen::MatrixXd& Q, const Eigen::MatrixXi& F, const ShellParseConfig& config,
                                 std::string& report) {
  // On the caller's promises the reader merges no point and drops no face;
  // a closed part each point of which has one fan of faces round it is then
  // built as it stands, in the file's face order, with nothing turned, split
  // or welded (ReadSurfaceMeshCounted's sound closed part). The codec may
  // start a face at another of its corners and number the points its own
  // way, which only the rounding of the analysis' sums can tell. So only a
  // part of one shell is taken, whose report is fixed once its area and its
  // volume clear the thresholds by more than any rounding of the two sums
  // (in any order, from any corner of a face, against any corner of the
  // first face) can move them: no hole, no noise or small shell, no other
  // shell to cross, and facing outward (volume positive), so no face wrong.
  // A search of the shell within itself, several shells and a part near the
  // thresholds are left to the read-back.
  if (config.checkSelfIntersectShell) return false;
  const auto rows = static_cast<size_t>(Q.rows());
  const auto m = static_cast<size_t>(F.rows());
  if (Q.cols() != 3 || F.cols() != 3 || m < 4 || rows >= UINT32_MAX || 3 * m >= UINT32_MAX) return false;
  if (F.minCoeff() < 0 || F.maxCoeff() >= Q.rows() || !Q.allFinite()) return false;
  if (!OneShellOfSingleFans(F, rows)) return false;
  const ShellSums sums = SumShell(Q, F);
  // Unit roundoff. A face's area is off by at most a few units of its
  // longest edge squared and of itself, a volume term by a few units of its
  // spread, a sum of m terms by m units of their magnitudes: twice that (the
  // reader's sums and these), twice again for margin.
  constexpr double u = DBL_EPSILON / 2;
  const double faces = static_cast<double>(m);
  const double areaSlack = 4.0 * (faces + 16.0) * u * (sums.area + sums.longestSquared);
  const double volumeSlack = 4.0 * (faces + 32.0) * u * sums.spread;
  if (!(sums.area - areaSlack > kNoiseShellArea) || !(sums.volume - volumeSlack > kSmallShellVolume)) return false;
  ShellCounts counts;
  counts.shells = 1;
  report = ReportText(counts);
  return true;
}

Status LoadMeshAndParseShells(const std::string& path, const ShellParseConfig& config, std::string& report,
                              FileDefects* defects) {
  SurfaceMesh mesh;
  SoupLoadCounts counts;
  const int code = ReadSurfaceMeshCounted(path, mesh, counts, false);
  if (code != 0) {
    report = kEmptyShellReport;
    return static_cast<Status>(code);
  }
  if (defects != nullptr) {
    defects->duplicateFaces = counts.duplicatesDropped;
    defects->nonManifoldEdges = counts.nonManifoldEdges;
    defects->zeroAreaFaces = counts.degenerateDropped;
    defects->zeroAreaFaces += core::ParallelReduce(
        mesh.num_faces(), size_t(1) << 15, uint64_t(0),
        [&](size_t begin, size_t end, uint64_t count) {
          for (size_t i = begin; i < end; ++i) {
            const FaceIndex f(static_cast<SurfaceMesh::size_type>(i));
            if (mesh.is_removed(f)) continue;
            const auto h = mesh.halfedge(f);
            if (CGAL::collinear(mesh.point(mesh.source(h)), mesh.point(mesh.target(h)),
                                mesh.point(mesh.target(mesh.next(h))))) {
              ++count;
            }
          }
          return count;
        },
        [](uint64_t a, uint64_t b) { return a + b; });
  }
  report = ShellInfoToJson(mesh, counts.reoriented, config, &counts.reversedFaces, &counts.repeatedFaces);
  return kOk;
}

std::string LoadMeshAndParseShells(const std::string& path, const ShellParseConfig& config) {
  std::string report;
  LoadMeshAndParseShells(path, config, report);
  return report;
}

bool IsEmptyShellReport(const std::string& report) {
  return report.empty() || report == "{}" || report == "null";
}

}  // namespace model_ops
