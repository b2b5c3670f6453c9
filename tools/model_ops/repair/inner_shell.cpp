#include "tools/model_ops/repair/inner_shell.h"

#include <CGAL/Polygon_mesh_processing/orientation.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>
#include <memory>
#include <mutex>
#include <random>
#include <set>

#include "core/base/parallel.h"

namespace model_ops {
namespace {

namespace PMP = CGAL::Polygon_mesh_processing;
using Point = ModelConvert::Point;
using Vector = CGAL::Epick::Vector_3;
using Vertex = SurfaceMesh::Vertex_index;

Vector FaceNormal(const SurfaceMesh& mesh, FaceIndex f) {
  auto h = mesh.halfedge(f);
  const Point& a = mesh.point(mesh.source(h));
  const Point& b = mesh.point(mesh.target(h));
  const Point& c = mesh.point(mesh.target(mesh.next(h)));
  return CGAL::cross_product(b - a, c - a);
}

bool ZYXLess(const Point& p, const Point& q) {
  if (p.z() != q.z()) return p.z() < q.z();
  if (p.y() != q.y()) return p.y() < q.y();
  return p.x() < q.x();
}

}  // namespace

bool IsShellOutward(const SurfaceMesh& mesh, const FaceIndex* begin, const FaceIndex* end) {
  if (begin == end) return true;
  // A closed shell: the sign of its enclosed volume.
  const size_t faces = static_cast<size_t>(end - begin);
  if (FacesClosed(mesh, begin, end)) {
    const double volume = SignedClosedVolume(mesh, begin, end);
    if (volume != 0.0) return volume > 0.0;
  }
  // An open shell: the summed normal of the faces at its topmost vertex must
  // point up. That vertex is the first topmost corner in face order, found
  // as each chunk's first and of those the first (a later chunk's only where
  // strictly higher).
  auto higher = [&](Vertex top, Vertex v) { return ZYXLess(mesh.point(top), mesh.point(v)) ? v : top; };
  constexpr size_t kChunk = size_t(1) << 16;
  const Vertex top = core::ParallelReduce(
      faces, kChunk, mesh.target(mesh.halfedge(*begin)),
      [&](size_t from, size_t to, Vertex top) {
        for (size_t i = from; i < to; ++i) {
          for (Vertex v : CGAL::vertices_around_face(mesh.halfedge(begin[i]), mesh)) top = higher(top, v);
        }
        return top;
      },
      higher);
  Vector sum(0, 0, 0);
  for (FaceIndex f : CGAL::faces_around_target(mesh.halfedge(top), mesh)) {
    if (f == SurfaceMesh::null_face()) continue;
    Vector n = FaceNormal(mesh, f);
    const double length = std::sqrt(n.squared_length());
    if (length > 0.0) sum = sum + n / length;
  }
  if (sum.z() != 0.0) return sum.z() > 0.0;
  if (sum.y() != 0.0) return sum.y() > 0.0;
  return sum.x() >= 0.0;
}

namespace {

// The rays of the nesting test of one shell: from up to 30 sample faces, a
// hair (0.001) off the face along its normal (against it with `reverse`),
// and the number of odd rays a containment needs to exceed.
struct ShellRays {
  std::vector<CGAL::Epick::Ray_3> rays;
  double threshold = 0.0;
};

ShellRays SampleRays(const SurfaceMesh& mesh, const FaceIndex* begin, const FaceIndex* end, uint64_t shellIndex,
                     bool reverse) {
  // Candidate faces: those with a usable normal, in index order.
  std::vector<std::pair<FaceIndex, Vector>> usable;
  for (const FaceIndex* f = begin; f != end; ++f) {
    const Vector n = FaceNormal(mesh, *f);
    const double length = std::sqrt(n.squared_length());
    if (length > 0.0 && std::isfinite(length)) usable.emplace_back(*f, n / length);
  }
  const size_t g = usable.size();
  std::vector<size_t> samples;
  ShellRays out;
  out.threshold = 18.0;
  if (g < 30) {
    for (size_t i = 0; i < g; ++i) samples.push_back(i);
    out.threshold = 0.6 * static_cast<double>(g);
  } else if (g <= 60) {
    for (size_t i = 0; i < 30; ++i) samples.push_back(i);
  } else {
    std::mt19937 generator(static_cast<uint32_t>(shellIndex));
    std::uniform_int_distribution<size_t> draw(0, g - 1);
    std::set<size_t> chosen;
    while (chosen.size() < 30) chosen.insert(draw(generator));
    samples.assign(chosen.begin(), chosen.end());
  }
  const double s = reverse ? -1.0 : 1.0;
  for (size_t i : samples) {
    const FaceIndex f = usable[i].first;
    auto h = mesh.halfedge(f);
    const Point& a = mesh.point(mesh.target(h));
    const Point& b = mesh.point(mesh.target(mesh.next(h)));
    const Point& c = mesh.point(mesh.target(mesh.prev(h)));
    const Point centre = CGAL::centroid(a, b, c);
    const Vector d = usable[i].second * s;
    const Point origin = centre + d * 0.001;
    out.rays.emplace_back(origin, origin + d);
  }
  return out;
}

// Rays up to which OrientShellsByNesting tests every container face against
// every ray instead of building a tree of the faces (on one thread) for them.
constexpr size_t kRaysScanned = 64;

bool ShellClosed(const SurfaceMesh& mesh, const FaceIndex* begin, const FaceIndex* end) {
  return std::all_of(begin, end, [&](FaceIndex f) {
    for (auto h : CGAL::halfedges_around_face(mesh.halfedge(f), mesh)) {
      if (mesh.is_border(mesh.opposite(h))) return false;
    }
    return true;
  });
}

}  // namespace

std::vector<char> SeamedShells(const SurfaceMesh& mesh) {
  auto found = mesh.property_map<FaceIndex, uint32_t>(kShellLabels);
  if (!found.second) return {};
  const auto labels = found.first;
  uint32_t shells = 0;
  for (FaceIndex f : mesh.faces()) shells = std::max(shells, labels[f] + 1);
  std::vector<char> seamed(shells, 0);
  // Border edges by their two end points, in their direction.
  using Key = std::array<double, 6>;
  std::vector<std::pair<Key, uint32_t>> border;
  for (auto h : mesh.halfedges()) {
    if (!mesh.is_border(h)) continue;
    const FaceIndex f = mesh.face(mesh.opposite(h));
    if (f == SurfaceMesh::null_face()) continue;
    const Point& a = mesh.point(mesh.source(h));
    const Point& b = mesh.point(mesh.target(h));
    border.push_back({Key{a.x(), a.y(), a.z(), b.x(), b.y(), b.z()}, labels[f]});
  }
  std::sort(border.begin(), border.end());
  for (size_t i = 1; i < border.size(); ++i) {
    if (border[i].first != border[i - 1].first) continue;
    seamed[border[i].second] = seamed[border[i - 1].second] = 1;
  }
  return seamed;
}

void FacesMetByRays(const SurfaceMesh& mesh, const std::vector<FaceIndex>& faces,
                    const std::vector<CGAL::Epick::Ray_3>& rays, std::vector<std::vector<FaceIndex>>& met,
                    std::vector<char>& failed) {
  using Triangle = CGAL::Epick::Triangle_3;
  met.assign(rays.size(), {});
  failed.assign(rays.size(), 0);
  std::mutex mutex;
  std::vector<std::pair<uint32_t, FaceIndex>> hits;
  core::ParallelFor(faces.size(), 4096, [&](size_t begin, size_t end) {
    std::vector<std::pair<uint32_t, FaceIndex>> found;
    std::vector<uint32_t> thrown;
    for (size_t i = begin; i < end; ++i) {
      const FaceIndex f = faces[i];
      const auto h = mesh.halfedge(f);
      const Triangle t(mesh.point(mesh.source(h)), mesh.point(mesh.target(h)), mesh.point(mesh.target(mesh.next(h))));
      const CGAL::Bbox_3 box = t.bbox();
      for (size_t r = 0; r < rays.size(); ++r) {
        try {
          if (CGAL::do_intersect(rays[r], box) && CGAL::do_intersect(rays[r], t))
            found.emplace_back(static_cast<uint32_t>(r), f);
        } catch (const std::exception&) {
          thrown.push_back(static_cast<uint32_t>(r));
        }
      }
    }
    if (found.empty() && thrown.empty()) return;
    const std::lock_guard<std::mutex> lock(mutex);
    hits.insert(hits.end(), found.begin(), found.end());
    for (const uint32_t r : thrown) failed[r] = 1;
  });
  std::sort(hits.begin(), hits.end());
  for (const auto& [r, f] : hits) met[r].push_back(f);
}

bool IsInnerShell(const SurfaceMesh& mesh, const std::vector<FaceIndex>& shellFaces, uint64_t shellIndex,
                  const FaceTree& tree, bool reverse, const std::function<bool(FaceIndex)>& counts) {
  const ShellRays sampled =
      SampleRays(mesh, shellFaces.data(), shellFaces.data() + shellFaces.size(), shellIndex, reverse);
  int hits = 0;
  for (const auto& ray : sampled.rays) {
    try {
      size_t crossings = 0;
      if (counts) {
        std::vector<FaceIndex> met;
        tree.all_intersected_primitives(ray, std::back_inserter(met));
        crossings = static_cast<size_t>(std::count_if(met.begin(), met.end(), counts));
      } else {
        crossings = tree.number_of_intersected_primitives(ray);
      }
      if (crossings % 2 == 1) ++hits;
    } catch (const std::exception&) {
    }
  }
  return static_cast<double>(hits) > sampled.threshold;
}

size_t OrientShellsByNesting(SurfaceMesh& mesh, const std::vector<std::set<int32_t>>& partners, bool dryRun,
                             std::vector<FaceIndex>* reversed, const std::vector<char>* leaveAlone,
                             std::vector<ShellTurnedInward>* cavities) {
  const ShellFaces shells = LabelShells(mesh);
  const size_t n = shells.count();
  if (n == 0) return 0;
  // A shell without an orientation faces neither way, and a face with no
  // neighbour has nothing to be consistent with: it keeps the orientation it
  // was given (the side its topmost corner sees is no evidence).
  const std::vector<char> seamed = SeamedShells(mesh);
  auto first = [&](size_t k) { return shells.faces.data() + shells.offsets[k]; };
  auto last = [&](size_t k) { return shells.faces.data() + shells.offsets[k + 1]; };
  auto alone = [&](size_t k) {
    return (leaveAlone != nullptr && k < leaveAlone->size() && (*leaveAlone)[k] != 0) ||
           (k < seamed.size() && seamed[k] != 0) || last(k) - first(k) == 1;
  };
  std::vector<char> outward(n), closed(n), want(n, 1);
  // Per shell, how many shells hold it, and (for `cavities`) which.
  std::vector<uint32_t> depthOf(n, 0);
  std::vector<std::vector<uint32_t>> holders(cavities != nullptr ? n : 0);
  core::ParallelFor(n, 1, [&](size_t b, size_t e) {
    for (size_t k = b; k < e; ++k) {
      outward[k] = IsShellOutward(mesh, first(k), last(k));
      closed[k] = ShellClosed(mesh, first(k), last(k));
    }
  }, 64);
  // Only a closed shell has an inside; the tree holds the faces of those
  // that may contain others.
  std::vector<FaceIndex> containerFaces;
  if (n > 1) {
    for (size_t k = 0; k < n; ++k) {
      if (closed[k] && !alone(k)) containerFaces.insert(containerFaces.end(), first(k), last(k));
    }
  }
  if (!containerFaces.empty()) {
    const auto labels = mesh.property_map<FaceIndex, uint32_t>(kShellLabels).first;
    // Rays leave each shell on its outer side.
    std::vector<ShellRays> sampled(n);
    core::ParallelFor(n, 1, [&](size_t b, size_t e) {
      for (size_t k = b; k < e; ++k)
        if (!alone(k)) sampled[k] = SampleRays(mesh, first(k), last(k), k, outward[k] == 0);
    }, 8);
    std::vector<size_t> firstRay(n + 1, 0);
    for (size_t k = 0; k < n; ++k) firstRay[k + 1] = firstRay[k] + sampled[k].rays.size();
    // A few rays (two or three shells) test every face in parallel; more
    // rays query a tree of the faces. Both find the same faces.
    std::unique_ptr<FaceTree> tree;
    std::vector<std::vector<FaceIndex>> scanned;
    std::vector<char> scanFailed;
    if (firstRay[n] <= kRaysScanned) {
      std::vector<CGAL::Epick::Ray_3> rays;
      rays.reserve(firstRay[n]);
      for (const ShellRays& shell : sampled) rays.insert(rays.end(), shell.rays.begin(), shell.rays.end());
      FacesMetByRays(mesh, containerFaces, rays, scanned, scanFailed);
    } else {
      tree = std::make_unique<FaceTree>(containerFaces.begin(), containerFaces.end(), mesh);
      tree->build();
    }
    core::ParallelFor(n, 1, [&](size_t b, size_t e) {
      std::vector<FaceIndex> hit;
      std::vector<uint32_t> met, odd;
      for (size_t k = b; k < e; ++k) {
        if (alone(k)) continue;
        // A shell that crosses this one has no inside or outside for it and
        // is not counted.
        const std::set<int32_t>* crossing = k < partners.size() ? &partners[k] : nullptr;
        odd.clear();
        for (size_t r = 0; r < sampled[k].rays.size(); ++r) {
          hit.clear();
          if (tree == nullptr) {
            if (scanFailed[firstRay[k] + r] != 0) continue;
            hit = scanned[firstRay[k] + r];
          } else {
            try {
              tree->all_intersected_primitives(sampled[k].rays[r], std::back_inserter(hit));
            } catch (const std::exception&) {
              continue;
            }
          }
          met.clear();
          for (FaceIndex f : hit) {
            const uint32_t j = labels[f];
            if (j == k || (crossing != nullptr && crossing->count(static_cast<int32_t>(j)) != 0)) continue;
            met.push_back(j);
          }
          // The shells this ray crosses an odd number of times.
          std::sort(met.begin(), met.end());
          for (size_t i = 0; i < met.size();) {
            size_t r = i;
            while (r < met.size() && met[r] == met[i]) ++r;
            if ((r - i) % 2 == 1) odd.push_back(met[i]);
            i = r;
          }
        }
        // Every shell that holds this one for most of its rays is one level
        // of nesting.
        std::sort(odd.begin(), odd.end());
        size_t depth = 0;
        for (size_t i = 0; i < odd.size();) {
          size_t r = i;
          while (r < odd.size() && odd[r] == odd[i]) ++r;
          if (static_cast<double>(r - i) > sampled[k].threshold) {
            ++depth;
            if (cavities != nullptr) holders[k].push_back(odd[i]);
          }
          i = r;
        }
        depthOf[k] = static_cast<uint32_t>(depth);
        if (depth % 2 == 0) continue;  // a body (or a body in a cavity): outward
        // Inside a body: a cavity; but a shell that crosses another one inside
        // a body (a strut through a cavity wall, a cavity that a pin enters)
        // may be either, and keeps the orientation it came with.
        want[k] = crossing != nullptr && !crossing->empty() ? outward[k] : 0;
      }
    }, 8);
  }
  size_t count = 0;
  for (size_t k = 0; k < n; ++k) {
    if (alone(k) || outward[k] == want[k]) continue;
    if (cavities != nullptr && want[k] == 0) {
      // The innermost holder is the one that is itself held most.
      uint32_t holder = UINT32_MAX;
      for (uint32_t j : holders[k]) {
        if (holder == UINT32_MAX || depthOf[j] > depthOf[holder]) holder = j;
      }
      cavities->push_back({static_cast<uint32_t>(k), holder});
    }
    const std::vector<FaceIndex> faces(first(k), last(k));
    count += faces.size();
    if (reversed != nullptr) reversed->insert(reversed->end(), faces.begin(), faces.end());
    if (!dryRun) PMP::reverse_face_orientations(faces, mesh);
  }
  return count;
}

void process_inner_shell(SurfaceMesh& mesh, bool reorientAll, std::vector<FaceIndex>* reversed) {
  const ShellFaces shells = LabelShells(mesh);
  const size_t n = shells.count();
  auto faces_of = [&](size_t k) {
    return std::vector<FaceIndex>(shells.faces.begin() + static_cast<std::ptrdiff_t>(shells.offsets[k]),
                                  shells.faces.begin() + static_cast<std::ptrdiff_t>(shells.offsets[k + 1]));
  };
  auto outward = [&](size_t k) {
    return IsShellOutward(mesh, shells.faces.data() + shells.offsets[k], shells.faces.data() + shells.offsets[k + 1]);
  };
  auto reverse_shell = [&](size_t k) {
    const std::vector<FaceIndex> faces = faces_of(k);
    PMP::reverse_face_orientations(faces, mesh);
    if (reversed != nullptr) reversed->insert(reversed->end(), faces.begin(), faces.end());
  };
  if (n == 1) {
    if (!outward(0)) reverse_shell(0);
    return;
  }
  if (n == 0) return;
  std::vector<size_t> outwardList, inwardList;
  for (size_t k = 0; k < n; ++k) (outward(k) ? outwardList : inwardList).push_back(k);
  if (reorientAll) {
    for (size_t k : inwardList) reverse_shell(k);
    return;
  }
  if (outwardList.empty()) return;
  // Built before any reversal; reversing faces does not move them.
  FaceTree tree(faces(mesh).first, faces(mesh).second, mesh);
  std::vector<size_t> inner;
  for (size_t k : outwardList) {
    if (IsInnerShell(mesh, faces_of(k), k, tree, false)) inner.push_back(k);
  }
  for (size_t k : inner) reverse_shell(k);
}

}  // namespace model_ops
