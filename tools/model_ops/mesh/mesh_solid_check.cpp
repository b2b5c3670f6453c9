#include "tools/model_ops/mesh/mesh_solid_check.h"

#include <algorithm>
#include <optional>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <iterator>
#include <set>
#include <utility>
#include <vector>


#include "core/base/parallel.h"
#include "core/base/parallel_buckets.h"
#include "core/base/uninitialised_allocator.h"
#include "core/io/matrix_mesh_ops.h"
#include "core/io/model_convert.h"
#include "core/io/mesh_weld.h"
#include "core/io/positions_as_written.h"
#include "core/mesh/mesh.h"
#include "core/mesh/solid_check.h"
#include "libs/meshcodec/first_of_equal.h"
#include "tools/model_ops/mesh/face_crossings.h"

namespace model_ops {

namespace {

using Position = core::Mesh::Vector3;

// Blocks of a fixed size for the parallel loops below, each block's verdict
// or count in a slot of its own, so that no result depends on how a loop is
// split among threads.
constexpr std::size_t kBlock = 4096;

std::size_t Blocks(std::size_t n) { return (n + kBlock - 1) / kBlock; }

// For every position the first one exactly equal to it (-0 meeting +0, a NaN
// meeting nothing): core::WeldRepresentatives' grouping, with the first of
// each group standing for itself. Empty when there are too many positions
// to number (2^31 or more).
std::vector<std::uint32_t> FirstOfEqualPositions(const std::vector<Position>& points) {
  const std::vector<int64_t> rep =
      core::WeldRepresentatives(points, core::WeldOptions(core::WeldMode::kExactPosition, 0.0));
  if (rep.size() != points.size()) return {};
  std::vector<std::uint32_t> first(points.size());
  core::ForEachChunk(points.size(), kBlock, [&](std::size_t b, std::size_t e, std::size_t) {
    for (std::size_t i = b; i < e; ++i) first[i] = static_cast<std::uint32_t>(rep[i] < 0 ? static_cast<int64_t>(i) : rep[i]);
  });
  return first;
}

// The rows of V as positions.
std::vector<Position> PositionsOfRows(const Eigen::MatrixXd& V) {
  std::vector<Position> points(static_cast<std::size_t>(V.rows()));
  core::ForEachChunk(points.size(), kBlock, [&](std::size_t b, std::size_t e, std::size_t) {
    for (std::size_t i = b; i < e; ++i) {
      const auto r = static_cast<Eigen::Index>(i);
      points[i] = Position(V(r, 0), V(r, 1), V(r, 2));
    }
  });
  return points;
}

// core::CheckSolid on the rows of V (finite, three columns or more) and the
// faces F (three columns), every corner taken to the first row exactly equal
// to its own when `weld` is set. Renumbering the corners onto rows of equal
// positions checks the same surface as the welded copy of the rows would (the
// verdicts depend only on which corners are the same vertex, and the volume
// on the positions, face by face in order), without making that copy. False
// when a corner is not a row of V.
bool CheckRowsSolid(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F, bool weld) {
  core::Mesh mesh;
  mesh.GetVertices() = PositionsOfRows(V);
  const std::vector<Position>& points = mesh.GetVertices();
  const std::vector<std::uint32_t> first = weld ? FirstOfEqualPositions(points) : std::vector<std::uint32_t>();
  const auto n = static_cast<std::int64_t>(points.size());
  const auto m = static_cast<std::size_t>(F.rows());
  std::vector<std::int32_t>& faces = mesh.GetFaces();
  faces.resize(3 * m);
  std::vector<std::uint8_t> outside(Blocks(m), 0);
  core::ForEachChunk(m, kBlock, [&](std::size_t b, std::size_t e, std::size_t block) {
    for (std::size_t f = b; f < e; ++f)
      for (int k = 0; k < 3; ++k) {
        const int v = F(static_cast<Eigen::Index>(f), k);
        if (v < 0 || v >= n) {
          outside[block] = 1;
          continue;
        }
        faces[3 * f + static_cast<std::size_t>(k)] =
            first.empty() ? v : static_cast<std::int32_t>(first[static_cast<std::size_t>(v)]);
      }
  });
  if (std::find(outside.begin(), outside.end(), 1) != outside.end()) return false;
  mesh.InvalidateTopology();
  return core::CheckSolid(mesh).IsSolid();
}

// IsSolidMesh on rows where no two rows that faces use are equal (the
// clean-up pass has just found nothing to weld): no weld to search.
bool IsSolidMeshOfDistinctRows(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F) {
  return F.rows() == 0 || CheckRowsSolid(V, F, false);
}

}  // namespace

bool IsSolidMesh(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F) {
  if (!V.allFinite()) return false;
  if (F.rows() == 0) return true;
  if (F.cols() != 3 || V.cols() < 3) return false;
  // Dense results repeat a vertex wherever two source faces meet it, so the
  // check welds exactly equal rows.
  return CheckRowsSolid(V, F, true);
}

bool HasCoincidentCorners(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F) {
  const std::vector<std::uint8_t> used = core_io::UsedRows(V, F);
  const std::vector<std::uint32_t> first = FirstOfEqualPositions(PositionsOfRows(V));
  if (first.size() != used.size()) return false;
  for (std::size_t v = 0; v < used.size(); ++v) {
    if (used[v] && first[v] != v && used[first[v]]) return true;
  }
  return false;
}

SurfaceSolidCheck CheckSurfaceSolid(const ModelConvert::SurfaceMesh& mesh,
                                    const std::function<bool(ModelConvert::SurfaceMesh::Face_index)>& leaveOut) {
  using SurfaceMesh = ModelConvert::SurfaceMesh;
  using Point = ModelConvert::Point;
  SurfaceSolidCheck check;
  // Slots, removed elements included: the indices run over them.
  const std::size_t vertexSlots = mesh.num_vertices(), faceSlots = mesh.num_faces();
  const bool garbage = mesh.has_garbage();
  auto faceAt = [](std::size_t f) { return SurfaceMesh::Face_index(static_cast<SurfaceMesh::size_type>(f)); };
  auto vertexAt = [](std::size_t v) { return SurfaceMesh::Vertex_index(static_cast<SurfaceMesh::size_type>(v)); };
  auto taken = [&](std::size_t f) { return !(garbage && mesh.is_removed(faceAt(f))) && !(leaveOut && leaveOut(faceAt(f))); };
  std::vector<std::uint8_t> notFinite(Blocks(vertexSlots), 0);
  core::ForEachChunk(vertexSlots, kBlock, [&](std::size_t b, std::size_t e, std::size_t block) {
    for (std::size_t v = b; v < e && !notFinite[block]; ++v) {
      if (garbage && mesh.is_removed(vertexAt(v))) continue;
      const Point& p = mesh.point(vertexAt(v));
      notFinite[block] = !std::isfinite(p.x()) || !std::isfinite(p.y()) || !std::isfinite(p.z());
    }
  });
  check.finite = std::find(notFinite.begin(), notFinite.end(), 1) == notFinite.end();
  std::vector<std::uint32_t> faceCounts(Blocks(faceSlots), 0);
  if (!check.finite) {
    core::ForEachChunk(faceSlots, kBlock, [&](std::size_t b, std::size_t e, std::size_t block) {
      for (std::size_t f = b; f < e; ++f) faceCounts[block] += taken(f) ? 1 : 0;
    });
    for (std::uint32_t count : faceCounts) check.faceCount += count;
    return check;
  }

  // One pass over the faces: whether each halfedge has a face taken across
  // it, whether an edge joins two equal points, and the volume: tetrahedra
  // against the first corner of the first face taken, one term per face,
  // summed in face order.
  std::vector<double, core::UninitialisedAllocator<double>> terms(faceSlots);
  std::vector<std::uint8_t> inSum(faceSlots, 0);
  std::size_t firstTaken = 0;
  while (firstTaken < faceSlots && !taken(firstTaken)) ++firstTaken;
  const Point origin =
      firstTaken < faceSlots ? mesh.point(mesh.source(mesh.halfedge(faceAt(firstTaken)))) : Point(0, 0, 0);
  enum : std::uint8_t { kOpen = 1, kBesideLeftOut = 2, kCollapsed = 4 };
  std::vector<std::uint8_t> faceFlags(Blocks(faceSlots), 0);
  core::ForEachChunk(faceSlots, kBlock, [&](std::size_t b, std::size_t e, std::size_t block) {
    std::uint8_t flags = 0;
    std::uint32_t count = 0;
    for (std::size_t f = b; f < e; ++f) {
      if (!taken(f)) continue;
      ++count;
      inSum[f] = 1;
      const auto h = mesh.halfedge(faceAt(f));
      for (auto g : CGAL::halfedges_around_face(h, mesh)) {
        const auto across = mesh.opposite(g);
        if (mesh.is_border(across)) {
          flags |= kOpen;
        } else if (leaveOut && leaveOut(mesh.face(across))) {
          flags |= kBesideLeftOut;
        }
        // Exactly equal points are one welded vertex: the edge collapses.
        if (mesh.point(mesh.source(g)) == mesh.point(mesh.target(g))) flags |= kCollapsed;
      }
      terms[f] = CGAL::volume(origin, mesh.point(mesh.source(h)), mesh.point(mesh.target(h)),
                              mesh.point(mesh.target(mesh.next(h))));
    }
    faceFlags[block] = flags;
    faceCounts[block] = count;
  });
  std::uint8_t flags = 0;
  for (std::size_t block = 0; block < faceFlags.size(); ++block) {
    flags |= faceFlags[block];
    check.faceCount += faceCounts[block];
  }
  check.closed = !(flags & kOpen);
  double volume = 0.0;
  for (std::size_t f = 0; f < faceSlots; ++f)
    if (inSum[f]) volume += terms[f];
  check.signedVolume = volume;
  if (flags & kCollapsed) {
    check.balanced = false;
    return check;
  }
  // Every halfedge of a face taken has a face taken across it: the halfedges
  // pair with their opposites, each pair an edge one way and its reverse, so
  // the surface is balanced whatever the points that coincide.
  if (!(flags & (kOpen | kBesideLeftOut))) return check;

  // Else the edges are counted between welded vertices (the first vertex at
  // each exactly equal point; removed vertices take part in no group).
  std::vector<Position> points(vertexSlots);
  core::ForEachChunk(vertexSlots, kBlock, [&](std::size_t b, std::size_t e, std::size_t) {
    for (std::size_t v = b; v < e; ++v) {
      const double nan = std::numeric_limits<double>::quiet_NaN();
      const Point& p = mesh.point(vertexAt(v));
      points[v] = garbage && mesh.is_removed(vertexAt(v)) ? Position(nan, nan, nan) : Position(p.x(), p.y(), p.z());
    }
  });
  const std::vector<std::uint32_t> weld = FirstOfEqualPositions(points);
  std::vector<Position>().swap(points);
  // Too many vertices to number: no verdict on the edges, so none is given.
  if (weld.size() != vertexSlots) {
    check.balanced = false;
    return check;
  }
  // Every directed edge a->b between welded ids (none collapsed, by the pass
  // above) is filed as (lo << 32 | hi << 1 | a > b), lo and hi its smaller
  // and larger end (ids are below 2^31), in the slots 3f, 3f + 1, 3f + 2 of
  // its triangle; a face of more corners files the rest aside. Empty slots
  // hold kNone, which is no edge.
  constexpr std::uint64_t kNone = ~std::uint64_t{0};
  std::vector<std::uint64_t, core::UninitialisedAllocator<std::uint64_t>> edges(3 * faceSlots);
  std::vector<std::vector<std::uint64_t>> aside(Blocks(faceSlots));
  core::ForEachChunk(faceSlots, kBlock, [&](std::size_t b, std::size_t e, std::size_t block) {
    for (std::size_t f = b; f < e; ++f) {
      std::uint64_t* slot = &edges[3 * f];
      slot[0] = slot[1] = slot[2] = kNone;
      if (!inSum[f]) continue;
      int corner = 0;
      for (auto g : CGAL::halfedges_around_face(mesh.halfedge(faceAt(f)), mesh)) {
        const std::uint32_t a = weld[mesh.source(g).idx()], c = weld[mesh.target(g).idx()];
        const std::uint64_t edge =
            std::uint64_t{std::min(a, c)} << 32 | std::uint64_t{std::max(a, c)} << 1 | (a > c ? 1u : 0u);
        (corner < 3 ? slot[corner] : aside[block].emplace_back()) = edge;
        ++corner;
      }
    }
  });
  // Balanced: every undirected edge runs as often one way as the other. The
  // edges go to the lists of their smaller ends (in no particular order),
  // each list is sorted, and each edge's run counts its two directions.
  std::vector<std::uint64_t> extra;
  for (const auto& list : aside) extra.insert(extra.end(), list.begin(), list.end());
  const std::size_t items = edges.size() + extra.size();
  if (items >= 0xFFFFFFFFull) {
    check.balanced = false;  // beyond the 32-bit filing: no verdict
    return check;
  }
  auto edgeAt = [&](std::size_t i) { return i < edges.size() ? edges[i] : extra[i - edges.size()]; };
  std::vector<std::uint32_t> start, filed;
  core::BucketInParallel<std::uint32_t>(
      items, vertexSlots, kBlock,
      [&](std::size_t i, const auto& emit) {
        const std::uint64_t edge = edgeAt(i);
        if (edge != kNone) emit(static_cast<std::size_t>(edge >> 32), static_cast<std::uint32_t>(edge));
      },
      start, filed);
  std::vector<std::uint8_t> unbalanced(Blocks(vertexSlots), 0);
  core::ForEachChunk(vertexSlots, kBlock, [&](std::size_t b, std::size_t e, std::size_t block) {
    for (std::size_t v = b; v < e && !unbalanced[block]; ++v) {
      const auto first = filed.begin() + start[v], last = filed.begin() + start[v + 1];
      std::sort(first, last);
      for (auto it = first; it != last;) {
        const std::uint32_t other = *it >> 1;
        std::ptrdiff_t forward = 0, backward = 0;
        for (; it != last && (*it >> 1) == other; ++it) ++((*it & 1u) ? backward : forward);
        if (forward != backward) unbalanced[block] = 1;
      }
    }
  });
  check.balanced = std::find(unbalanced.begin(), unbalanced.end(), 1) == unbalanced.end();
  return check;
}

namespace {

// A hash of a face's sorted corners; it only sorts faces into buckets.
std::uint64_t CornersHash(const std::array<int, 3>& k) {
  std::uint64_t h = 0x9E3779B97F4A7C15ull;
  for (const int c : k) {
    h = (h ^ static_cast<std::uint32_t>(c)) * 0xBF58476D1CE4E5B9ull;
    h ^= h >> 31;
  }
  return h;
}

// One pass of the clean-up on the quantised positions Q: every vertex mapped
// to the first vertex at its quantised point, faces with two equal corners
// dropped, coincident faces of opposite orientation cancelled in pairs (the
// others keep their order). Returns whether anything changed. When nothing
// changed, no two rows that faces use are equal on Q (a later one would have
// been mapped to the first) and no face has two equal corners. The faces
// after the pass go to `into` when it changed something and `into` is given.
bool CollapseQuantised(const Eigen::MatrixXd& Q, const Eigen::MatrixXi& F, Eigen::MatrixXi* into) {
  const auto n = static_cast<std::size_t>(Q.rows());
  const std::vector<std::uint32_t> first = FirstOfEqualPositions(PositionsOfRows(Q));
  const auto m = static_cast<std::size_t>(F.rows());
  if (first.size() != n) {
    // Too many rows to number: every face is dropped, which no caller
    // takes for a solid.
    const bool changed = m > 0;
    if (into != nullptr) into->resize(0, 3);
    return changed;
  }
  // The faces on the first vertices, those left with two equal corners
  // marked; kept faces are numbered per block, in order.
  std::vector<std::array<int, 3>, core::UninitialisedAllocator<std::array<int, 3>>> mapped(m);
  std::vector<std::uint8_t> kept(m), blockChanged(Blocks(m), 0);
  std::vector<std::size_t> blockKept(Blocks(m) + 1, 0);
  core::ForEachChunk(m, kBlock, [&](std::size_t b, std::size_t e, std::size_t block) {
    std::uint8_t changed = 0;
    std::size_t count = 0;
    for (std::size_t f = b; f < e; ++f) {
      std::array<int, 3>& t = mapped[f];
      for (int k = 0; k < 3; ++k) {
        const int v = F(static_cast<Eigen::Index>(f), k);
        t[k] = (v >= 0 && static_cast<std::size_t>(v) < n) ? static_cast<int>(first[static_cast<std::size_t>(v)]) : v;
        changed |= t[k] != v ? 1 : 0;
      }
      kept[f] = !(t[0] == t[1] || t[1] == t[2] || t[0] == t[2]);
      changed |= kept[f] ? 0 : 1;
      count += kept[f];
    }
    blockChanged[block] = changed;
    blockKept[block + 1] = count;
  });
  bool changed = std::find(blockChanged.begin(), blockChanged.end(), 1) != blockChanged.end();
  for (std::size_t block = 0; block + 1 < blockKept.size(); ++block) blockKept[block + 1] += blockKept[block];
  const std::size_t faceCount = blockKept.back();
  std::vector<std::array<int, 3>, core::UninitialisedAllocator<std::array<int, 3>>> faces(faceCount);
  core::ForEachChunk(m, kBlock, [&](std::size_t b, std::size_t e, std::size_t block) {
    std::size_t next = blockKept[block];
    for (std::size_t f = b; f < e; ++f)
      if (kept[f]) faces[next++] = mapped[f];
  });
  decltype(mapped)().swap(mapped);
  std::vector<std::uint8_t>().swap(kept);
  // Faces on the same three vertices: by their sorted corners, each matched
  // to the first face of equal corners.
  auto key = [&](std::uint32_t f) {
    std::array<int, 3> k = faces[f];
    if (k[0] > k[1]) std::swap(k[0], k[1]);
    if (k[1] > k[2]) std::swap(k[1], k[2]);
    if (k[0] > k[1]) std::swap(k[0], k[1]);
    return k;
  };
  std::vector<std::uint64_t> hash(faceCount);
  core::ForEachChunk(faceCount, kBlock, [&](std::size_t b, std::size_t e, std::size_t) {
    for (std::size_t f = b; f < e; ++f) hash[f] = CornersHash(key(static_cast<std::uint32_t>(f)));
  });
  std::vector<std::uint32_t> firstOfKey;
  {
    core::ParallelScope scope;
    firstOfKey = draco_sl::FirstOfEqual(hash, [&](std::uint32_t a, std::uint32_t b) { return key(a) == key(b); });
  }
  std::vector<std::uint64_t>().swap(hash);
  // The groups of more than one face, as (first face, face), first faces
  // included, sorted: each group's faces in order.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> groups;
  for (std::size_t f = 0; f < faceCount; ++f)
    if (firstOfKey[f] != f) groups.emplace_back(firstOfKey[f], static_cast<std::uint32_t>(f));
  const std::size_t repeats = groups.size();
  for (std::size_t i = 0; i < repeats; ++i) groups.emplace_back(groups[i].first, groups[i].first);
  std::sort(groups.begin(), groups.end());
  groups.erase(std::unique(groups.begin(), groups.end()), groups.end());
  std::vector<std::uint8_t> drop(faceCount, 0);
  // An even permutation of the sorted corners keeps the winding.
  auto winding = [&](std::uint32_t f) {
    const auto& t = faces[f];
    const std::array<int, 3> k = key(f);
    return (t[0] == k[0] && t[1] == k[1]) || (t[0] == k[1] && t[1] == k[2]) || (t[0] == k[2] && t[1] == k[0]);
  };
  for (std::size_t i = 0; i < groups.size();) {
    std::size_t j = i + 1;
    while (j < groups.size() && groups[j].first == groups[i].first) ++j;
    // Pair the faces of one winding with those of the other, first with first.
    std::vector<std::uint32_t> forward, backward;
    for (std::size_t g = i; g < j; ++g) (winding(groups[g].second) ? forward : backward).push_back(groups[g].second);
    for (std::size_t p = 0; p < std::min(forward.size(), backward.size()); ++p) {
      drop[forward[p]] = drop[backward[p]] = 1;
      changed = true;
    }
    i = j;
  }
  if (!changed || into == nullptr) return changed;
  const std::vector<std::size_t> blockOut =
      core::CountBeforeChunks(faceCount, kBlock, [&](std::size_t f) { return drop[f] == 0; });
  Eigen::MatrixXi out(static_cast<Eigen::Index>(blockOut.back()), 3);
  core::ForEachChunk(faceCount, kBlock, [&](std::size_t b, std::size_t e, std::size_t block) {
    auto next = static_cast<Eigen::Index>(blockOut[block]);
    for (std::size_t f = b; f < e; ++f)
      if (!drop[f]) out.row(next++) << faces[f][0], faces[f][1], faces[f][2];
  });
  *into = std::move(out);
  return true;
}

// The pass on F itself.
bool CollapseQuantised(const Eigen::MatrixXd& Q, Eigen::MatrixXi& F) {
  Eigen::MatrixXi collapsed;
  if (!CollapseQuantised(Q, F, &collapsed)) return false;
  F = std::move(collapsed);
  return true;
}

// Drops the rows no face uses; the others keep their order.
void DropUnusedRows(Eigen::MatrixXd& V, Eigen::MatrixXi& F) {
  const std::vector<std::uint8_t> used = core_io::UsedRows(V, F);
  std::vector<int> index(used.size(), -1);
  int next = 0;
  for (std::size_t v = 0; v < used.size(); ++v)
    if (used[v]) index[v] = next++;
  if (next == V.rows()) return;
  Eigen::MatrixXd kept(next, 3);
  for (std::size_t v = 0; v < used.size(); ++v)
    if (used[v]) kept.row(index[v]) = V.row(static_cast<Eigen::Index>(v));
  for (Eigen::Index i = 0; i < F.size(); ++i) F.data()[i] = index[static_cast<std::size_t>(F.data()[i])];
  V = std::move(kept);
}

// A face no higher over its longest edge than this many quantisation steps
// is thin: the rounding of its corners can fold it over its neighbours.
constexpr double kThinSteps = 8.0;

// The crossing pairs (lower face first, sorted; a face with collinear
// corners as a pair with itself) of the faces G on the positions P. G's rows
// are distinct points of P and make a closed manifold (the collapse pass and
// the solid check have run), so face f of the surface mesh is row f.
// `wanted` (a flag per face) limits a search on the rows to the pairs with a
// wanted face; the half-edge mesh is searched whole.
// `onRows`, when given, tells whether the search ran on the rows.
std::vector<std::pair<int, int>> CrossingRows(const Eigen::MatrixXd& P, const Eigen::MatrixXi& G, bool& ok,
                                              const std::vector<std::uint8_t>* wanted = nullptr,
                                              bool* onRows = nullptr) {
  // A 2-manifold is searched on its rows, without a second half-edge mesh
  // beside the caller's; anything else as the half-edge mesh takes it.
  bool manifold = false;
  std::vector<std::pair<int, int>> pairs = CrossingFacesOfRows(P, G, manifold, wanted);
  ok = true;
  if (onRows != nullptr) *onRows = manifold;
  if (manifold) return pairs;
  ModelConvert::SurfaceMesh mesh;
  ok = ModelConvert::CheckModel(P, G, mesh) == 0 && mesh.number_of_faces() == static_cast<std::size_t>(G.rows());
  if (!ok) return pairs;
  for (const auto& [f, g] : CrossingFaces(mesh)) pairs.emplace_back(static_cast<int>(f.idx()), static_cast<int>(g.idx()));
  return pairs;
}

// A flag per face of G: a corner of it is not at the same position in W and
// Q. A part read from a model file and written on the same box keeps most of
// its corners on the grid they came from, so that few faces move.
std::vector<std::uint8_t> MovedFaces(const Eigen::MatrixXd& W, const Eigen::MatrixXd& Q, const Eigen::MatrixXi& G) {
  std::vector<std::uint8_t> moved(static_cast<std::size_t>(G.rows()), 1);
  if (Q.rows() != W.rows() || Q.cols() != 3 || W.cols() != 3) return moved;
  core::ParallelFor(moved.size(), 8192, [&](std::size_t begin, std::size_t end) {
    for (std::size_t f = begin; f < end; ++f) {
      bool still = true;
      for (int k = 0; k < 3; ++k) {
        const Eigen::Index r = G(static_cast<Eigen::Index>(f), k);
        still = still && Q(r, 0) == W(r, 0) && Q(r, 1) == W(r, 1) && Q(r, 2) == W(r, 2);
      }
      moved[f] = still ? 0 : 1;
    }
  });
  return moved;
}

// The crossing pairs that the quantisation makes: those of (Q, G) that the
// mesh at its own positions (W, G) does not have. A part that crossed itself
// before it came to the writer is not refused for it; every fold the file's
// rounding adds is. The second search runs only when the first finds any;
// `givenCrosses`, when given, then tells whether (W, G) has any pair itself.
// `moved`, when given (a flag per face: a corner of it is not where the
// rounding puts it), spares the first search the pairs of faces that stay
// where they are: their triangles are the same at both positions, so they
// cross at one exactly when they cross at the other and are never new.
// `onRows`, when given, tells whether the search of (Q, G) ran on the rows.
std::vector<std::pair<int, int>> QuantisedCrossings(const Eigen::MatrixXd& W, const Eigen::MatrixXd& Q,
                                                    const Eigen::MatrixXi& G, bool& ok,
                                                    bool* givenCrosses = nullptr,
                                                    const std::vector<std::uint8_t>* moved = nullptr,
                                                    bool* onRows = nullptr) {
  std::vector<std::pair<int, int>> quantised = CrossingRows(Q, G, ok, moved, onRows);
  if (!ok || quantised.empty()) return quantised;
  const std::vector<std::pair<int, int>> given = CrossingRows(W, G, ok);
  if (!ok) return {};
  if (givenCrosses != nullptr) *givenCrosses = !given.empty();
  std::vector<std::pair<int, int>> made;
  std::set_difference(quantised.begin(), quantised.end(), given.begin(), given.end(), std::back_inserter(made));
  return made;
}

// CrossingRows(Q, G) beside an earlier mesh (R, H) whose rows that faces
// use are distinct points (see CrossingFacesOfRowsBeside).
std::vector<std::pair<int, int>> CrossingRowsBeside(const Eigen::MatrixXd& R, const Eigen::MatrixXi& H,
                                                    const KnownRowPairs& knownPairs, const Eigen::MatrixXd& Q,
                                                    const Eigen::MatrixXi& G, bool& ok, bool& onRows) {
  if (std::optional<std::vector<std::pair<int, int>>> pairs = CrossingFacesOfRowsBeside(R, H, knownPairs, Q, G)) {
    ok = onRows = true;
    return std::move(*pairs);
  }
  return CrossingRows(Q, G, ok, nullptr, &onRows);
}

// One snap pass on the faces of crossing pairs and the thin faces that share
// a corner with them: a thin face whose shortest edge quantises within a step
// (on every axis) has that edge's higher row moved onto its lower one, for
// the next collapse pass to weld; any other thin face (a corner within kThinSteps
// steps of its longest edge) trades that edge with the face across it, so
// that the corner becomes a corner of that face too. Returns whether anything
// changed.
bool SnapCrossings(const Eigen::MatrixXd& Q, Eigen::MatrixXi& G, double step,
                   const std::vector<std::pair<int, int>>& crossing, Eigen::MatrixXd& W,
                   std::set<std::pair<int, int>>& traded) {
  if (!(step > 0.0)) return false;
  const auto m = static_cast<std::size_t>(G.rows());
  std::vector<std::uint8_t> corner(static_cast<std::size_t>(Q.rows()), 0);
  for (const auto& [a, b] : crossing)
    for (const int f : {a, b})
      for (int k = 0; k < 3; ++k) corner[static_cast<std::size_t>(G(f, k))] = 1;
  // Directed edges (from << 32 | to) and their faces, sorted.
  std::vector<std::pair<std::uint64_t, int>> directed;
  directed.reserve(3 * m);
  for (std::size_t f = 0; f < m; ++f)
    for (int k = 0; k < 3; ++k)
      directed.emplace_back(static_cast<std::uint64_t>(G(f, k)) << 32 | static_cast<std::uint32_t>(G(f, (k + 1) % 3)),
                            static_cast<int>(f));
  core::ParallelSort(directed.begin(), directed.end());
  auto face_of = [&](int from, int to) {
    const std::uint64_t key = static_cast<std::uint64_t>(from) << 32 | static_cast<std::uint32_t>(to);
    const auto it = std::lower_bound(directed.begin(), directed.end(), std::make_pair(key, -1));
    return it != directed.end() && it->first == key ? it->second : -1;
  };
  const double reach = kThinSteps * step;
  std::vector<std::uint8_t> role(static_cast<std::size_t>(Q.rows()), 0), busy(m, 0);
  bool changed = false;
  for (std::size_t f = 0; f < m; ++f) {
    if (!(corner[G(f, 0)] || corner[G(f, 1)] || corner[G(f, 2)]) || busy[f]) continue;
    const Eigen::Vector3d p[3] = {Q.row(G(f, 0)), Q.row(G(f, 1)), Q.row(G(f, 2))};
    double length[3];
    for (int k = 0; k < 3; ++k) length[k] = (p[(k + 1) % 3] - p[k]).norm();  // edge k: corner k to k+1
    const int longest = static_cast<int>(std::max_element(length, length + 3) - length);
    const int shortest = static_cast<int>(std::min_element(length, length + 3) - length);
    if ((p[1] - p[0]).cross(p[2] - p[0]).norm() > kThinSteps * step * length[longest]) continue;
    const int u = G(f, shortest), v = G(f, (shortest + 1) % 3);
    if ((p[(shortest + 1) % 3] - p[shortest]).norm() <= reach) {
      const int keep = std::min(u, v), move = std::max(u, v);
      if (role[move] != 0 || role[keep] == 1) continue;
      role[move] = 1;
      role[keep] = 2;
      W.row(move) = W.row(keep);
      changed = true;
      continue;
    }
    // The cap (a, b, c) over its longest edge a-b and the face (b, a, d)
    // across it become (c, a, d) and (c, d, b).
    const int a = G(f, longest), b = G(f, (longest + 1) % 3), c = G(f, (longest + 2) % 3);
    const int g = face_of(b, a);
    // An edge a trade made is never traded back.
    if (g < 0 || busy[static_cast<std::size_t>(g)] || traded.count(std::minmax(a, b))) continue;
    int d = -1;
    for (int k = 0; k < 3; ++k)
      if (G(g, k) != a && G(g, k) != b) d = G(g, k);
    if (d < 0 || d == c || face_of(c, d) >= 0 || face_of(d, c) >= 0) continue;
    // Two slivers traded give two slivers again: a cap waits until the face
    // across its long edge is a wide one.
    {
      const Eigen::Vector3d pd = Q.row(d);
      const Eigen::Vector3d pa = Q.row(a), pb = Q.row(b);
      if (!((pb - pa).cross(pd - pa).norm() > kThinSteps * step * std::max({(pb - pa).norm(), (pd - pb).norm(), (pa - pd).norm()})))
        continue;
    }
    traded.insert(std::minmax(c, d));
    G.row(static_cast<Eigen::Index>(f)) << c, a, d;
    G.row(g) << c, d, b;
    busy[f] = busy[static_cast<std::size_t>(g)] = 1;
    changed = true;
  }
  return changed;
}

// Where no sliver is to blame, a corner of one face of a crossing pair has
// come to lie within a step or two of the other face (a lattice bar's end at
// an inner wall, a cut's corner at the part's surface): it is moved off that
// face's plane to kPushSteps steps, on the side it lay on before the
// quantisation, each vertex once per pass. Returns whether anything moved.
constexpr double kPushSteps = 3.0;

bool PushApart(const Eigen::MatrixXd& Q, const Eigen::MatrixXi& G, double step,
               const std::vector<std::pair<int, int>>& crossing, Eigen::MatrixXd& W) {
  if (!(step > 0.0)) return false;
  std::vector<std::uint8_t> moved(static_cast<std::size_t>(W.rows()), 0);
  bool changed = false;
  auto push = [&](int f, int g) {
    const Eigen::Vector3d a = Q.row(G(g, 0)), b = Q.row(G(g, 1)), c = Q.row(G(g, 2));
    Eigen::Vector3d n = (b - a).cross(c - a);
    if (!(n.norm() > 0.0)) return;
    n.normalize();
    const Eigen::Vector3d wa = W.row(G(g, 0));
    for (int k = 0; k < 3; ++k) {
      const int v = G(f, k);
      if (v == G(g, 0) || v == G(g, 1) || v == G(g, 2) || moved[static_cast<std::size_t>(v)]) continue;
      const Eigen::Vector3d q = Q.row(v);
      if (std::abs(n.dot(q - a)) > kPushSteps * step) continue;
      const Eigen::Vector3d w = W.row(v);
      const double given = n.dot(w - wa);
      const double side = given < 0.0 ? -1.0 : 1.0;
      W.row(v) = (w + n * (side * kPushSteps * step - given)).transpose();
      moved[static_cast<std::size_t>(v)] = 1;
      changed = true;
    }
  };
  for (const auto& [f, g] : crossing) {
    if (f == g) continue;
    push(f, g);
    push(g, f);
  }
  return changed;
}

}  // namespace

Eigen::MatrixXd PositionsAsWritten(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F, int position_bits) {
  return core_io::PositionsAsWritten(V, F, position_bits);
}

namespace {

bool UsableRows(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F) {
  if (V.cols() != 3 || (F.rows() > 0 && F.cols() != 3) || !V.allFinite()) return false;
  return !((F.array() < 0).any() || (F.array() >= V.rows()).any());
}

// The passes of MakeSolidAsWritten on W and G themselves; with `write`, the
// first crossing search goes through it (see MakeSolidAsWrittenBeside).
bool SettleAsWritten(Eigen::MatrixXd& W, Eigen::MatrixXi& G, int position_bits,
                     const WriteBesideCheck* write = nullptr, bool* written = nullptr) {
  if (written != nullptr) *written = false;
  // Each pass only merges and drops, so a few passes settle; the box can only
  // shrink when a pass drops the last user of an extreme vertex.
  // A snap pass moves vertices onto neighbours, and the collapse passes after
  // it settle as before.
  constexpr int kPasses = 4, kSnaps = 32;
  std::set<std::pair<int, int>> traded;
  // Rows that crossed nothing where they stood when the first quantised
  // crossing turned up are excused nothing once a snap or a push has moved
  // them: a crossing the moves make at the rows' own positions is in the
  // file all the same.
  // A weld changes the mesh at the rows' own positions too (a face welded to
  // a row that lies elsewhere may cross its neighbours there): whether the
  // part crossed itself is then asked of the rows and faces as they came
  // (rows at one point taken as one), kept from the first weld on.
  bool givenCrosses = true;
  std::optional<Eigen::MatrixXi> given;
  Eigen::MatrixXd givenRows;
  // The last search that found every crossing pair of the mesh on its rows:
  // where the faces stood and the pairs. A search after a snap tests only
  // the pairs with a face that is not where one of these stood.
  struct KnownCrossings {
    Eigen::MatrixXd rows;
    Eigen::MatrixXi faces;
    std::vector<std::pair<int, int>> pairs;
  };
  std::optional<KnownCrossings> known;
  for (int pass = 0, snaps = 0;; ++pass) {
    const Eigen::MatrixXd Q = PositionsAsWritten(W, G, position_bits);
    Eigen::MatrixXi welded;
    if (!CollapseQuantised(Q, G, &welded)) {
      // Nothing to weld on Q: the check needs no weld of its own.
      if (G.rows() == 0 || !IsSolidMeshOfDistinctRows(Q, G)) return false;
      const double step = core_io::QuantisationStep(W, G, position_bits);
      bool ok = true, keep = false;
      std::vector<std::pair<int, int>> crossing;
      auto search = [&] {
        // Whether `crossing` is every pair of (Q, G), found on its rows.
        bool whole = false, onRows = false;
        if (snaps > 0 && !givenCrosses) {
          if (known) {
            crossing = CrossingRowsBeside(
                known->rows, known->faces,
                [&]() -> std::optional<std::vector<std::pair<int, int>>> { return known->pairs; }, Q, G, ok, onRows);
          } else {
            crossing = CrossingRows(Q, G, ok, nullptr, &onRows);
          }
          whole = true;
        } else if (snaps == 0 && given) {
          std::optional<std::vector<std::pair<int, int>>> givenPairs;
          auto givenOnRows = [&]() -> std::optional<std::vector<std::pair<int, int>>> {
            bool manifold = false;
            std::vector<std::pair<int, int>> pairs = CrossingFacesOfRows(givenRows, *given, manifold);
            if (manifold) givenPairs = std::move(pairs);
            return givenPairs;
          };
          // A face has a twin as it came almost only where the rounding left
          // its corners in place: where it moved them all, none is sought.
          const std::vector<std::uint8_t> moved = MovedFaces(W, Q, G);
          if (std::find(moved.begin(), moved.end(), 0) != moved.end()) {
            crossing = CrossingRowsBeside(givenRows, *given, givenOnRows, Q, G, ok, onRows);
          } else {
            crossing = CrossingRows(Q, G, ok, nullptr, &onRows);
          }
          whole = true;
          if (ok && !crossing.empty()) {
            if (!givenPairs) givenPairs = CrossingRows(givenRows, *given, ok);
            givenCrosses = !givenPairs->empty();
            if (ok && givenCrosses) {
              crossing = QuantisedCrossings(W, Q, G, ok);
              whole = false;
            }
          }
        } else {
          const std::vector<std::uint8_t> moved = MovedFaces(W, Q, G);
          crossing = QuantisedCrossings(W, Q, G, ok, snaps == 0 ? &givenCrosses : nullptr, &moved, &onRows);
          // Where nothing crosses at the rows' own positions, no pair of faces
          // the rounding leaves in place crosses: the pairs found are all.
          whole = !givenCrosses;
        }
        keep = ok && whole && onRows;
        return ok && crossing.empty();
      };
      // The first search finds nothing for most meshes: the rows are then
      // final, and their encode beside the search is the file.
      if (snaps == 0 && write != nullptr) {
        const bool kept = (*write)(W, G, search);
        if (written != nullptr) *written = kept;
      } else {
        search();
      }
      if (!ok) return false;
      if (crossing.empty()) break;
      if (snaps++ == kSnaps) return false;
      // Kept for the search after the snap, once the encode beside the first
      // search has let its buffers go.
      if (keep) known = KnownCrossings{Q, G, crossing};
      if (!SnapCrossings(Q, G, step, crossing, W, traded) && !PushApart(Q, G, step, crossing, W)) return false;
      pass = -1;
      continue;
    }
    if (!given && snaps == 0) {
      given = G;
      givenRows = W;
      core_io::MergeEqualRows(givenRows, *given);
    }
    G = std::move(welded);
    DropUnusedRows(W, G);
    if (pass + 1 == kPasses) return false;
  }
  return true;
}

}  // namespace

bool MakeSolidAsWritten(Eigen::MatrixXd& V, Eigen::MatrixXi& F, int position_bits) {
  if (!UsableRows(V, F)) return false;
  Eigen::MatrixXd W = V;
  Eigen::MatrixXi G = F;
  if (!SettleAsWritten(W, G, position_bits)) return false;
  V = std::move(W);
  F = std::move(G);
  return true;
}

bool MakeSolidAsWrittenInPlace(Eigen::MatrixXd& V, Eigen::MatrixXi& F, int position_bits) {
  return UsableRows(V, F) && SettleAsWritten(V, F, position_bits);
}

bool MakeSolidAsWrittenBeside(Eigen::MatrixXd& V, Eigen::MatrixXi& F, int position_bits,
                              const WriteBesideCheck& write, bool& written) {
  written = false;
  if (!UsableRows(V, F)) return false;
  Eigen::MatrixXd W = V;
  Eigen::MatrixXi G = F;
  if (!SettleAsWritten(W, G, position_bits, &write, &written)) {
    written = false;
    return false;
  }
  V = std::move(W);
  F = std::move(G);
  return true;
}

bool SolidWithoutWeldAsWritten(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F, int position_bits,
                               Eigen::MatrixXd& Q) {
  if (!UsableRows(V, F) || F.rows() == 0) return false;
  Q = PositionsAsWritten(V, F, position_bits);
  return !CollapseQuantised(Q, F, nullptr) && IsSolidMeshOfDistinctRows(Q, F);
}

bool NoNewCrossingsAsWritten(const Eigen::MatrixXd& V, const Eigen::MatrixXd& Q, const Eigen::MatrixXi& F) {
  const std::vector<std::uint8_t> moved = MovedFaces(V, Q, F);
  bool ok = true;
  return QuantisedCrossings(V, Q, F, ok, nullptr, &moved).empty() && ok;
}

namespace {

// One part's faces on its own vertices: `used` the global rows in increasing
// order, the faces renumbered into them. `index` (one entry per row of V, all
// -1) is scratch shared by the parts and left all -1, so that a part costs its
// own size only.
void LocalPart(const Eigen::MatrixXi& faces, std::vector<int>& index, std::vector<int>& used, Eigen::MatrixXi& local) {
  used.clear();
  for (Eigen::Index i = 0; i < faces.size(); ++i) {
    int& slot = index[static_cast<std::size_t>(faces.data()[i])];
    if (slot < 0) {
      slot = 0;
      used.push_back(faces.data()[i]);
    }
  }
  std::sort(used.begin(), used.end());
  for (std::size_t u = 0; u < used.size(); ++u) index[static_cast<std::size_t>(used[u])] = static_cast<int>(u);
  local.resize(faces.rows(), 3);
  for (Eigen::Index i = 0; i < faces.size(); ++i) local.data()[i] = index[static_cast<std::size_t>(faces.data()[i])];
  for (int v : used) index[static_cast<std::size_t>(v)] = -1;
}

Eigen::MatrixXd RowsOf(const Eigen::MatrixXd& Q, const std::vector<int>& used) {
  Eigen::MatrixXd out(static_cast<Eigen::Index>(used.size()), 3);
  for (std::size_t i = 0; i < used.size(); ++i) out.row(static_cast<Eigen::Index>(i)) = Q.row(used[i]);
  return out;
}

}  // namespace

bool MakePartsSolidAsWritten(Eigen::MatrixXd& V, Eigen::MatrixXi& F, std::vector<std::int32_t>& start_faces,
                             int position_bits) {
  if (V.cols() != 3 || (F.rows() > 0 && F.cols() != 3) || !V.allFinite()) return false;
  if ((F.array() < 0).any() || (F.array() >= V.rows()).any()) return false;
  const std::size_t parts = start_faces.size();
  if (parts == 0) return F.rows() == 0;
  if (start_faces.front() != 0 || !std::is_sorted(start_faces.begin(), start_faces.end()) ||
      start_faces.back() > F.rows())
    return false;
  auto range = [&](const std::vector<std::int32_t>& starts, Eigen::Index rows, std::size_t p) {
    const Eigen::Index end = p + 1 < parts ? starts[p + 1] : rows;
    return std::make_pair(static_cast<Eigen::Index>(starts[p]), end - starts[p]);
  };
  // Only a part that is a solid as given promises one; the others are written
  // as they are.
  std::vector<std::uint8_t> promise(parts, 0);
  std::vector<int> used, index(static_cast<std::size_t>(V.rows()), -1);
  Eigen::MatrixXi local;
  for (std::size_t p = 0; p < parts; ++p) {
    const auto [begin, count] = range(start_faces, F.rows(), p);
    if (count == 0) continue;
    LocalPart(F.middleRows(begin, count), index, used, local);
    promise[p] = IsSolidMesh(RowsOf(V, used), local) ? 1 : 0;
  }
  Eigen::MatrixXd W = V;
  Eigen::MatrixXi G = F;
  std::vector<std::int32_t> S = start_faces;
  constexpr int kPasses = 4;
  for (int pass = 0;; ++pass) {
    // The file quantises against the box of the whole group.
    const Eigen::MatrixXd Q = PositionsAsWritten(W, G, position_bits);
    bool changed = false;
    index.assign(static_cast<std::size_t>(W.rows()), -1);
    std::vector<Eigen::MatrixXi> pieces(parts);
    for (std::size_t p = 0; p < parts; ++p) {
      const auto [begin, count] = range(S, G.rows(), p);
      pieces[p] = G.middleRows(begin, count);
      if (!promise[p]) continue;
      LocalPart(pieces[p], index, used, local);
      const Eigen::MatrixXd Qp = RowsOf(Q, used);
      if (CollapseQuantised(Qp, local)) {
        changed = true;
        pieces[p].resize(local.rows(), 3);
        for (Eigen::Index i = 0; i < local.size(); ++i) pieces[p].data()[i] = used[static_cast<std::size_t>(local.data()[i])];
      } else if (local.rows() == 0 || !IsSolidMeshOfDistinctRows(Qp, local)) {
        return false;
      }
    }
    if (!changed) {
      // Settled: each promised part must not fold through itself where the
      // given part did not (parts may touch or cross each other).
      for (std::size_t p = 0; p < parts; ++p) {
        if (!promise[p] || pieces[p].rows() == 0) continue;
        LocalPart(pieces[p], index, used, local);
        bool ok = true;
        const Eigen::MatrixXd Wp = RowsOf(W, used), Qp = RowsOf(Q, used);
        const std::vector<std::uint8_t> moved = MovedFaces(Wp, Qp, local);
        if (!QuantisedCrossings(Wp, Qp, local, ok, nullptr, &moved).empty() || !ok) return false;
      }
      break;
    }
    Eigen::Index total = 0;
    for (std::size_t p = 0; p < parts; ++p) {
      S[p] = static_cast<std::int32_t>(total);
      total += pieces[p].rows();
    }
    G.resize(total, 3);
    for (std::size_t p = 0; p < parts; ++p)
      if (pieces[p].rows() > 0) G.middleRows(S[p], pieces[p].rows()) = pieces[p];
    DropUnusedRows(W, G);
    if (pass + 1 == kPasses) return false;
  }
  V = std::move(W);
  F = std::move(G);
  start_faces = std::move(S);
  return true;
}

}  // namespace model_ops
