#include "tools/model_ops/mesh_solid_check.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <iterator>
#include <set>
#include <utility>
#include <vector>


#include "core/base/parallel.h"
#include "core/io/mesh_convert.h"
#include "core/io/positions_as_written.h"
#include "core/mesh/mesh.h"
#include "core/mesh/solid_check.h"
#include "tools/model_ops/face_crossings.h"
#include "tools/model_ops/merge_duplicate_vertices.h"

namespace model_ops {

bool IsSolidMesh(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F) {
  if (!V.allFinite()) return false;
  if (F.rows() == 0) return true;
  if (F.cols() != 3) return false;
  // Dense results repeat a vertex wherever two source faces meet it, so the
  // check runs on the exactly welded copy.
  Eigen::MatrixXd W = V;
  Eigen::MatrixXi G = F;
  MergeDuplicateVertices(W, G, 0.0);
  if ((G.array() < 0).any() || (G.array() >= W.rows()).any()) return false;
  core::Mesh mesh;
  ModelConvert::AppendVFToMesh(W, G, mesh);
  return core::CheckSolid(mesh).IsSolid();
}

SurfaceSolidCheck CheckSurfaceSolid(const ModelConvert::SurfaceMesh& mesh,
                                    const std::function<bool(ModelConvert::SurfaceMesh::Face_index)>& leaveOut) {
  using Point = ModelConvert::Point;
  SurfaceSolidCheck check;
  check.faceCount = mesh.number_of_faces();
  if (leaveOut) {
    for (auto f : mesh.faces()) check.faceCount -= leaveOut(f) ? 1 : 0;
  }
  // Welded ids: vertices with exactly equal points share one.
  std::vector<uint32_t> order;
  order.reserve(mesh.number_of_vertices());
  for (auto v : mesh.vertices()) {
    const Point& p = mesh.point(v);
    if (!std::isfinite(p.x()) || !std::isfinite(p.y()) || !std::isfinite(p.z())) check.finite = false;
    order.push_back(static_cast<uint32_t>(v.idx()));
  }
  if (!check.finite) return check;
  auto point = [&](uint32_t i) -> const Point& { return mesh.point(ModelConvert::SurfaceMesh::Vertex_index(i)); };
  // Both sorts order fully (ties broken by index, equal pairs are equal), so
  // the parallel sort gives the same order at any thread count.
  core::ParallelSort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
    const Point &p = point(a), &q = point(b);
    if (p.x() != q.x()) return p.x() < q.x();
    if (p.y() != q.y()) return p.y() < q.y();
    if (p.z() != q.z()) return p.z() < q.z();
    return a < b;
  });
  std::vector<uint32_t> weld(mesh.num_vertices(), 0);
  for (size_t i = 0; i < order.size(); ++i) {
    weld[order[i]] = (i > 0 && point(order[i]) == point(order[i - 1])) ? weld[order[i - 1]] : order[i];
  }
  // Directed edges as (from << 32 | to).
  std::vector<uint64_t> forward, backward;
  forward.reserve(3 * check.faceCount);
  backward.reserve(3 * check.faceCount);
  bool haveOrigin = false;
  Point origin;
  double volume = 0.0;
  for (auto f : mesh.faces()) {
    if (leaveOut && leaveOut(f)) continue;
    auto h = mesh.halfedge(f);
    for (auto g : CGAL::halfedges_around_face(h, mesh)) {
      if (mesh.is_border(mesh.opposite(g))) check.closed = false;
      const uint32_t a = weld[mesh.source(g).idx()], b = weld[mesh.target(g).idx()];
      if (a == b) {
        check.balanced = false;  // an edge collapsed to a point
        continue;
      }
      forward.push_back(static_cast<uint64_t>(a) << 32 | b);
      backward.push_back(static_cast<uint64_t>(b) << 32 | a);
    }
    const Point& p = mesh.point(mesh.source(h));
    if (!haveOrigin) {
      origin = p;
      haveOrigin = true;
    }
    volume += CGAL::volume(origin, p, mesh.point(mesh.target(h)), mesh.point(mesh.target(mesh.next(h))));
  }
  check.signedVolume = volume;
  core::ParallelSort(forward.begin(), forward.end());
  core::ParallelSort(backward.begin(), backward.end());
  if (forward != backward) check.balanced = false;
  return check;
}

namespace {

// One pass of the clean-up on the quantised positions Q: every vertex mapped
// to the first vertex at its quantised point, faces with two equal corners
// dropped, coincident faces of opposite orientation cancelled in pairs (the
// others keep their order). Returns whether anything changed.
bool CollapseQuantised(const Eigen::MatrixXd& Q, Eigen::MatrixXi& F) {
  const auto n = static_cast<std::size_t>(Q.rows());
  std::vector<std::uint32_t> order(n);
  std::iota(order.begin(), order.end(), 0u);
  auto row = [&](std::uint32_t i) { return std::array<double, 3>{Q(i, 0), Q(i, 1), Q(i, 2)}; };
  core::ParallelSort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    const auto p = row(a), q = row(b);
    return p < q || (p == q && a < b);
  });
  std::vector<int> first(n);
  for (std::size_t i = 0; i < n; ++i) {
    first[order[i]] = (i > 0 && row(order[i]) == row(order[i - 1])) ? first[order[i - 1]] : int(order[i]);
  }
  bool changed = false;
  std::vector<std::array<int, 3>> faces;
  faces.reserve(static_cast<std::size_t>(F.rows()));
  for (Eigen::Index f = 0; f < F.rows(); ++f) {
    std::array<int, 3> t;
    for (int k = 0; k < 3; ++k) {
      const int v = F(f, k);
      t[k] = (v >= 0 && v < Q.rows()) ? first[static_cast<std::size_t>(v)] : v;
      changed = changed || t[k] != v;
    }
    if (t[0] == t[1] || t[1] == t[2] || t[0] == t[2]) {
      changed = true;
      continue;
    }
    faces.push_back(t);
  }
  // Faces on the same three vertices, by their sorted corners.
  const std::size_t m = faces.size();
  std::vector<std::array<int, 3>> key(m);
  for (std::size_t f = 0; f < m; ++f) {
    key[f] = faces[f];
    std::sort(key[f].begin(), key[f].end());
  }
  std::vector<std::uint32_t> by_key(m);
  std::iota(by_key.begin(), by_key.end(), 0u);
  core::ParallelSort(by_key.begin(), by_key.end(), [&](std::uint32_t a, std::uint32_t b) {
    return key[a] < key[b] || (key[a] == key[b] && a < b);
  });
  std::vector<std::uint8_t> drop(m, 0);
  // An even permutation of the sorted corners keeps the winding.
  auto winding = [&](std::uint32_t f) {
    const auto& t = faces[f];
    const auto& k = key[f];
    return (t[0] == k[0] && t[1] == k[1]) || (t[0] == k[1] && t[1] == k[2]) || (t[0] == k[2] && t[1] == k[0]);
  };
  for (std::size_t i = 0; i < m;) {
    std::size_t j = i + 1;
    while (j < m && key[by_key[j]] == key[by_key[i]]) ++j;
    if (j - i > 1) {
      // Pair the faces of one winding with those of the other, first with first.
      std::vector<std::uint32_t> forward, backward;
      for (std::size_t g = i; g < j; ++g) (winding(by_key[g]) ? forward : backward).push_back(by_key[g]);
      for (std::size_t p = 0; p < std::min(forward.size(), backward.size()); ++p) {
        drop[forward[p]] = drop[backward[p]] = 1;
        changed = true;
      }
    }
    i = j;
  }
  Eigen::MatrixXi out(static_cast<Eigen::Index>(m - static_cast<std::size_t>(std::count(drop.begin(), drop.end(), 1))),
                      3);
  Eigen::Index next = 0;
  for (std::size_t f = 0; f < m; ++f)
    if (!drop[f]) out.row(next++) << faces[f][0], faces[f][1], faces[f][2];
  if (changed) F = std::move(out);
  return changed;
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
std::vector<std::pair<int, int>> CrossingRows(const Eigen::MatrixXd& P, const Eigen::MatrixXi& G, bool& ok) {
  // A 2-manifold is searched on its rows, without a second half-edge mesh
  // beside the caller's; anything else as the half-edge mesh takes it.
  bool manifold = false;
  std::vector<std::pair<int, int>> pairs = CrossingFacesOfRows(P, G, manifold);
  ok = true;
  if (manifold) return pairs;
  ModelConvert::SurfaceMesh mesh;
  ok = ModelConvert::CheckModel(P, G, mesh) == 0 && mesh.number_of_faces() == static_cast<std::size_t>(G.rows());
  if (!ok) return pairs;
  for (const auto& [f, g] : CrossingFaces(mesh)) pairs.emplace_back(static_cast<int>(f.idx()), static_cast<int>(g.idx()));
  return pairs;
}

// The crossing pairs that the quantisation makes: those of (Q, G) that the
// mesh at its own positions (W, G) does not have. A part that crossed itself
// before it came to the writer is not refused for it; every fold the file's
// rounding adds is. The second search runs only when the first finds any.
std::vector<std::pair<int, int>> QuantisedCrossings(const Eigen::MatrixXd& W, const Eigen::MatrixXd& Q,
                                                    const Eigen::MatrixXi& G, bool& ok) {
  std::vector<std::pair<int, int>> quantised = CrossingRows(Q, G, ok);
  if (!ok || quantised.empty()) return quantised;
  const std::vector<std::pair<int, int>> given = CrossingRows(W, G, ok);
  if (!ok) return {};
  std::vector<std::pair<int, int>> made;
  std::set_difference(quantised.begin(), quantised.end(), given.begin(), given.end(), std::back_inserter(made));
  return made;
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

// The passes of MakeSolidAsWritten on W and G themselves.
bool SettleAsWritten(Eigen::MatrixXd& W, Eigen::MatrixXi& G, int position_bits) {
  // Each pass only merges and drops, so a few passes settle; the box can only
  // shrink when a pass drops the last user of an extreme vertex.
  // A snap pass moves vertices onto neighbours, and the collapse passes after
  // it settle as before.
  constexpr int kPasses = 4, kSnaps = 32;
  std::set<std::pair<int, int>> traded;
  for (int pass = 0, snaps = 0;; ++pass) {
    const Eigen::MatrixXd Q = PositionsAsWritten(W, G, position_bits);
    if (!CollapseQuantised(Q, G)) {
      if (G.rows() == 0 || !IsSolidMesh(Q, G)) return false;
      const double step = core_io::QuantisationStep(W, G, position_bits);
      bool ok = true;
      const std::vector<std::pair<int, int>> crossing = QuantisedCrossings(W, Q, G, ok);
      if (!ok) return false;
      if (crossing.empty()) break;
      if (snaps++ == kSnaps) return false;
      if (!SnapCrossings(Q, G, step, crossing, W, traded) && !PushApart(Q, G, step, crossing, W)) return false;
      pass = -1;
      continue;
    }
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
      } else if (local.rows() == 0 || !IsSolidMesh(Qp, local)) {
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
        if (!QuantisedCrossings(RowsOf(W, used), RowsOf(Q, used), local, ok).empty() || !ok) return false;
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
