#include "tools/model_ops/boolean/sl_boolean.h"

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>

#include <Eigen/Geometry>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "core/base/disjoint_sets.h"
#include "core/base/parallel.h"
#include "core/io/model_convert.h"
#include "framework/tool_logger.h"
#include "tools/model_ops/mesh/box_grid.h"
#include "tools/model_ops/mesh/face_crossings.h"
#include "tools/model_ops/mesh/merge_duplicate_vertices.h"
#include "tools/model_ops/files/model_file_writer.h"
#include "tools/model_ops/mesh/mesh_solid_check.h"
#include "tools/model_ops/boolean/remesh_crossing_faces.h"
#include "tools/model_ops/status.h"

namespace model_ops {
namespace {

constexpr float kAccuracy = 2.0f;

bool MeshUsable(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F) {
  if (F.rows() == 0 || V.rows() == 0 || F.cols() != 3 || V.cols() != 3) return false;
  if (!V.allFinite()) return false;
  return (F.array() >= 0).all() && (F.array() < V.rows()).all();
}

bool PlacementUsable(const std::vector<double>& M) {
  if (M.size() < 16) return false;
  return std::all_of(M.begin(), M.begin() + 16, [](double x) { return std::isfinite(x); });
}

void Place(Eigen::MatrixXd& V, const std::vector<double>& M) {
  Eigen::Matrix3d R;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) R(i, j) = M[4 * j + i];
  const Eigen::RowVector3d t(M[12], M[13], M[14]);
  V = (V * R.transpose()).rowwise() + t;
}

// The rows of F selected by keep == 1 over V, with only the vertices they use
// (in their order): Count finds them, Write puts them at the given rows of
// the result (faces reversed swap their second and third corner).
struct Piece {
  std::vector<int> remap;  // per row of V: its row in the piece, -1 when unused
  Eigen::Index vertices = 0, faces = 0;

  void Count(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F, const std::vector<int>& keep) {
    remap.assign(static_cast<std::size_t>(V.rows()), -1);
    for (Eigen::Index f = 0; f < F.rows(); ++f)
      if (keep[f] == 1) {
        ++faces;
        for (int k = 0; k < 3; ++k) remap[F(f, k)] = 0;
      }
    for (int& r : remap)
      if (r == 0) r = static_cast<int>(vertices++);
  }

  void Write(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F, const std::vector<int>& keep, bool reversed,
             Eigen::Index ov, Eigen::Index of, Eigen::MatrixXd& OV, Eigen::MatrixXi& OF) {
    for (Eigen::Index v = 0; v < V.rows(); ++v)
      if (remap[v] >= 0) OV.row(ov + remap[v]) = V.row(v);
    const int base = static_cast<int>(ov);
    Eigen::Index row = of;
    for (Eigen::Index f = 0; f < F.rows(); ++f)
      if (keep[f] == 1) {
        OF.row(row) << remap[F(f, 0)] + base, remap[F(f, reversed ? 2 : 1)] + base, remap[F(f, reversed ? 1 : 2)] + base;
        ++row;
      }
    std::vector<int>().swap(remap);
  }
};

// Centroid classification of a cut piece against the other mesh. A piece
// that lies on the other surface (coplanar contact) has a winding number near
// one half at its centroid; it is told apart by sampling just off both of its
// sides, and decided by the rule that keeps exactly one copy of a shared face
// region: A's copy is the one kept, where the operation keeps one at all.
struct PieceClass {
  bool inside = false;    // |w| > 0.5 at the centroid
  bool on_other = false;  // coplanar with the other surface
  bool same_side = false; // on_other: the other mesh's material lies on the piece's inner side too
};

PieceClass ClassifyPiece(const FastWindingNumberBVH& other, const Eigen::MatrixXd& V, const Eigen::MatrixXi& F,
                         Eigen::Index f) {
  const Eigen::Vector3d a = V.row(F(f, 0)), b = V.row(F(f, 1)), c = V.row(F(f, 2));
  const Eigen::Vector3d centroid = (a + b + c) / 3.0;
  PieceClass out;
  const double w = FastWindingNumber(other, static_cast<double>(kAccuracy), centroid.data());
  out.inside = std::abs(w) > 0.5;
  if (std::abs(w) < 0.25 || std::abs(w) > 0.75) return out;
  const Eigen::Vector3d n2 = (b - a).cross(c - a);
  const double len = n2.norm();
  if (!(len > 0)) return out;
  const double perimeter = (b - a).norm() + (c - b).norm() + (a - c).norm();
  const double eps = 1e-3 * len / perimeter;  // a thousandth of the inradius
  const Eigen::Vector3d n = n2 / len;
  const Eigen::Vector3d outer = centroid + eps * n, inner = centroid - eps * n;
  const bool outer_in = std::abs(FastWindingNumber(other, static_cast<double>(kAccuracy), outer.data())) > 0.5;
  const bool inner_in = std::abs(FastWindingNumber(other, static_cast<double>(kAccuracy), inner.data())) > 0.5;
  if (outer_in != inner_in) {
    out.on_other = true;
    out.same_side = inner_in;
  }
  return out;
}

// Winding numbers of the rows of Q with respect to the closed mesh of tree.
// Seen from a point outside the box of the tree's own corners (a filled tree
// may describe other coordinates than the placed mesh) that mesh lies in a
// half-space, so |w| <= 1/2 there and the point classifies as outside: such
// points get 0 without a tree walk. Only points in the closed box are
// evaluated.
void WindingNumbersInBox(const FastWindingNumberBVH& tree, const Eigen::MatrixXd& Q, Eigen::VectorXd& W) {
  Eigen::Array3d lo = Eigen::Array3d::Constant(std::numeric_limits<double>::infinity()), hi = -lo;
  for (std::size_t i = 0; i + 2 < tree.points.size(); i += 3)
    for (int c = 0; c < 3; ++c) {
      lo(c) = std::min(lo(c), static_cast<double>(tree.points[i + c]));
      hi(c) = std::max(hi(c), static_cast<double>(tree.points[i + c]));
    }
  std::vector<Eigen::Index> inside;
  inside.reserve(static_cast<std::size_t>(Q.rows()));
  for (Eigen::Index i = 0; i < Q.rows(); ++i)
    if ((Q.row(i).transpose().array() >= lo).all() && (Q.row(i).transpose().array() <= hi).all()) inside.push_back(i);
  W = Eigen::VectorXd::Zero(Q.rows());
  if (inside.empty()) return;
  if (static_cast<Eigen::Index>(inside.size()) == Q.rows()) {
    FastWindingNumber(tree, kAccuracy, Q, W);
    return;
  }
  Eigen::MatrixXd S(static_cast<Eigen::Index>(inside.size()), 3);
  for (std::size_t k = 0; k < inside.size(); ++k) S.row(static_cast<Eigen::Index>(k)) = Q.row(inside[k]);
  Eigen::VectorXd WS;
  FastWindingNumber(tree, kAccuracy, S, WS);
  for (std::size_t k = 0; k < inside.size(); ++k) W(inside[k]) = WS(static_cast<Eigen::Index>(k));
}

// True when every edge of F is used as often in one direction as in the
// other (by vertex rows): the winding number of such a mesh is an integer.
bool ClosedByRows(const Eigen::MatrixXi& F) {
  std::vector<std::pair<std::int64_t, int>> edges(static_cast<std::size_t>(3 * F.rows()));
  core::ParallelFor(static_cast<std::size_t>(F.rows()), 4096, [&](std::size_t first, std::size_t last) {
    for (std::size_t f = first; f < last; ++f)
      for (int k = 0; k < 3; ++k) {
        const std::int64_t u = F(f, k), v = F(f, (k + 1) % 3);
        edges[3 * f + k] = {(std::min(u, v) << 32) | std::max(u, v), u < v ? 1 : -1};
      }
  });
  {
    core::ParallelSort(edges.begin(), edges.end());
  }
  for (std::size_t i = 0; i < edges.size();) {
    int sum = 0;
    std::size_t j = i;
    for (; j < edges.size() && edges[j].first == edges[i].first; ++j) sum += edges[j].second;
    if (sum != 0) return false;
    i = j;
  }
  return true;
}

// True when the tree was built from exactly these corners and faces.
bool TreeHoldsMesh(const FastWindingNumberBVH& tree, const Eigen::MatrixXd& V, const Eigen::MatrixXi& F) {
  if (tree.points.size() != static_cast<std::size_t>(3 * V.rows()) ||
      tree.triangles.size() != static_cast<std::size_t>(3 * F.rows()))
    return false;
  for (Eigen::Index v = 0; v < V.rows(); ++v)
    for (int c = 0; c < 3; ++c)
      if (tree.points[static_cast<std::size_t>(3 * v + c)] != static_cast<float>(V(v, c))) return false;
  for (Eigen::Index f = 0; f < F.rows(); ++f)
    for (int k = 0; k < 3; ++k)
      if (tree.triangles[static_cast<std::size_t>(3 * f + k)] != F(f, k)) return false;
  return true;
}

// Whole faces of F (flags not 0) against the closed mesh of `tree`, built
// here from that mesh: its winding number is one integer on every piece of
// F's surface joined by corners through faces that meet none of its faces
// (the crossing faces carry flag 0), so each piece is decided by up to three
// of its vertices (first, middle and last by row). A piece whose samples
// disagree (only rounding near the other surface can do that) is decided
// vertex by vertex, as faces are otherwise: inside when any corner is.
void ClassifyWholeByPieces(const FastWindingNumberBVH& tree, const Eigen::MatrixXd& V, const Eigen::MatrixXi& F,
                           std::vector<int>& flags) {
  const Eigen::Index nv = V.rows();
  core::DisjointSets sets(static_cast<std::size_t>(nv));
  auto find = [&](int x) { return static_cast<int>(sets.Find(static_cast<std::size_t>(x))); };
  std::vector<char> used(static_cast<std::size_t>(nv), 0);
  for (Eigen::Index f = 0; f < F.rows(); ++f) {
    if (flags[f] == 0) continue;
    for (int k = 0; k < 3; ++k) used[F(f, k)] = 1;
    for (int k = 1; k < 3; ++k) sets.Join(static_cast<std::size_t>(F(f, 0)), static_cast<std::size_t>(F(f, k)));
  }
  std::vector<int> count(static_cast<std::size_t>(nv), 0), first(static_cast<std::size_t>(nv), -1),
      middle(static_cast<std::size_t>(nv), -1), last(static_cast<std::size_t>(nv), -1);
  for (Eigen::Index v = 0; v < nv; ++v)
    if (used[v]) {
      const int r = find(static_cast<int>(v));
      if (first[r] < 0) first[r] = static_cast<int>(v);
      last[r] = static_cast<int>(v);
      ++count[r];
    }
  std::vector<int> seen(static_cast<std::size_t>(nv), 0);
  std::vector<int> samples;
  for (Eigen::Index v = 0; v < nv; ++v)
    if (used[v]) {
      const int r = find(static_cast<int>(v));
      if (seen[r]++ == count[r] / 2) middle[r] = static_cast<int>(v);
      if (static_cast<int>(v) == first[r] || static_cast<int>(v) == middle[r] || static_cast<int>(v) == last[r])
        samples.push_back(static_cast<int>(v));
    }
  auto evaluate = [&](const std::vector<int>& rows, std::vector<signed char>& inside) {
    Eigen::MatrixXd Q(static_cast<Eigen::Index>(rows.size()), 3);
    for (std::size_t i = 0; i < rows.size(); ++i) Q.row(static_cast<Eigen::Index>(i)) = V.row(rows[i]);
    Eigen::VectorXd W;
    WindingNumbersInBox(tree, Q, W);
    for (std::size_t i = 0; i < rows.size(); ++i) inside[rows[i]] = std::abs(W(static_cast<Eigen::Index>(i))) > 0.5;
  };
  // Per vertex: -1 not evaluated, else 0 / 1. Per piece: -1 undecided, 0 / 1.
  std::vector<signed char> inside(static_cast<std::size_t>(nv), -1), piece(static_cast<std::size_t>(nv), -1);
  evaluate(samples, inside);
  std::vector<char> mixed(static_cast<std::size_t>(nv), 0);
  for (int v : samples) {
    const int r = find(v);
    if (piece[r] < 0) piece[r] = inside[v];
    else if (piece[r] != inside[v]) mixed[r] = 1;
  }
  std::vector<int> rest;
  for (Eigen::Index v = 0; v < nv; ++v)
    if (used[v] && mixed[find(static_cast<int>(v))] && inside[v] < 0) rest.push_back(static_cast<int>(v));
  if (!rest.empty()) evaluate(rest, inside);
  for (Eigen::Index f = 0; f < F.rows(); ++f) {
    if (flags[f] == 0) continue;
    const int r = find(F(f, 0));
    bool in = piece[r] == 1;
    if (mixed[r]) {
      in = false;
      for (int k = 0; k < 3; ++k) in = in || inside[F(f, k)] == 1;
    }
    flags[f] = in ? 1 : -1;
  }
}

// Cut pieces of one mesh that meet along an edge the other mesh's pieces do
// not use lie on the same side of the other surface, so each such patch takes
// the class of its roundest piece (largest inradius: the centroid farthest
// from the patch rim). A sliver between the cut line and a nearly collinear
// neighbouring cut point has its centroid almost on the other surface, where
// its own winding number cannot be trusted. Returns, for every row of RF, the
// row of its patch's representative (pieces from A are the rows whose J is
// below na); only representatives need classifying.
std::vector<int> PatchRepresentatives(const Eigen::MatrixXd& RV, const Eigen::MatrixXi& RF, const Eigen::VectorXi& J,
                                      Eigen::Index na) {
  const Eigen::Index m = RF.rows();
  core::DisjointSets sets(static_cast<std::size_t>(m));
  auto find = [&](int x) { return static_cast<int>(sets.Find(static_cast<std::size_t>(x))); };
  struct EdgeUse {
    int u, v, piece;
    bool operator<(const EdgeUse& o) const {
      return u != o.u ? u < o.u : v != o.v ? v < o.v : piece < o.piece;
    }
  };
  std::vector<EdgeUse> uses(static_cast<std::size_t>(3 * m));
  core::ParallelFor(static_cast<std::size_t>(m), 4096, [&](std::size_t first, std::size_t last) {
    for (std::size_t k = first; k < last; ++k)
      for (int c = 0; c < 3; ++c) {
        const int a = RF(k, c), b = RF(k, (c + 1) % 3);
        uses[3 * k + c] = {std::min(a, b), std::max(a, b), static_cast<int>(k)};
      }
  });
  {
    core::ParallelSort(uses.begin(), uses.end());
  }
  for (std::size_t i = 0; i < uses.size();) {
    std::size_t j = i + 1;
    while (j < uses.size() && uses[j].u == uses[i].u && uses[j].v == uses[i].v) ++j;
    bool mixed = false;
    const bool first_a = J(uses[i].piece) < na;
    for (std::size_t x = i + 1; x < j; ++x) mixed = mixed || (J(uses[x].piece) < na) != first_a;
    if (!mixed)
      for (std::size_t x = i + 1; x < j; ++x) {
        sets.Join(static_cast<std::size_t>(uses[i].piece), static_cast<std::size_t>(uses[x].piece));
      }
    i = j;
  }
  std::vector<EdgeUse>().swap(uses);
  // Representative of every patch: the piece of largest inradius, the first
  // in row order among equals.
  std::vector<int> best(static_cast<std::size_t>(m), -1);
  std::vector<double> best_r(static_cast<std::size_t>(m), -1.0), inradius(static_cast<std::size_t>(m));
  core::ParallelFor(static_cast<std::size_t>(m), 4096, [&](std::size_t first, std::size_t last) {
    for (std::size_t k = first; k < last; ++k) {
      const Eigen::Vector3d a = RV.row(RF(k, 0)), b = RV.row(RF(k, 1)), c = RV.row(RF(k, 2));
      const double perimeter = (b - a).norm() + (c - b).norm() + (a - c).norm();
      inradius[k] = perimeter > 0 ? (b - a).cross(c - a).norm() / perimeter : 0.0;
    }
  });
  for (Eigen::Index k = 0; k < m; ++k) {
    const double r = inradius[k];
    const int root = find(static_cast<int>(k));
    if (r > best_r[root]) {
      best_r[root] = r;
      best[root] = static_cast<int>(k);
    }
  }
  std::vector<int> rep(static_cast<std::size_t>(m));
  for (Eigen::Index k = 0; k < m; ++k) rep[k] = best[find(static_cast<int>(k))];
  return rep;
}

// Gives every fan of faces round a vertex but the first a row of its own (at
// the same position), so that a closed, oriented mesh whose shells touch in
// single points becomes a 2-manifold. Faces go round v across the edge that
// leaves v: the face that runs it back meets v in the next corner of the fan.
// origin: for every row after the split, the row of W it copies.
void SplitFans(Eigen::MatrixXd& W, Eigen::MatrixXi& G, std::vector<int>& origin) {
  const std::size_t m = static_cast<std::size_t>(G.rows());
  auto at = [&](std::size_t c) { return G(static_cast<Eigen::Index>(c / 3), static_cast<int>(c % 3)); };
  auto after = [](std::size_t c) { return 3 * (c / 3) + (c % 3 + 1) % 3; };
  // Directed edges by (from, to), each with its starting corner.
  std::vector<std::pair<std::uint64_t, std::size_t>> edges(3 * m);
  for (std::size_t c = 0; c < 3 * m; ++c)
    edges[c] = {(static_cast<std::uint64_t>(at(c)) << 32) | static_cast<std::uint32_t>(at(after(c))), c};
  std::sort(edges.begin(), edges.end());
  core::DisjointSets fans(3 * m);
  for (std::size_t c = 0; c < 3 * m; ++c) {
    const std::uint64_t back = (static_cast<std::uint64_t>(at(after(c))) << 32) | static_cast<std::uint32_t>(at(c));
    const auto it = std::lower_bound(edges.begin(), edges.end(), std::make_pair(back, std::size_t{0}));
    if (it != edges.end() && it->first == back) fans.Join(c, after(it->second));
  }
  origin.resize(static_cast<std::size_t>(W.rows()));
  for (std::size_t v = 0; v < origin.size(); ++v) origin[v] = static_cast<int>(v);
  std::vector<int> row(3 * m, -1);
  std::vector<char> taken(static_cast<std::size_t>(W.rows()), 0);
  for (std::size_t c = 0; c < 3 * m; ++c) {
    const std::size_t fan = fans.Find(c);
    const int v = at(c);
    if (row[fan] < 0) {
      if (!taken[v]) {
        taken[v] = 1;
        row[fan] = v;
      } else {
        row[fan] = static_cast<int>(origin.size());
        origin.push_back(v);
      }
    }
    G(static_cast<Eigen::Index>(c / 3), static_cast<int>(c % 3)) = row[fan];
  }
  const Eigen::Index rows = W.rows();
  W.conservativeResize(static_cast<Eigen::Index>(origin.size()), 3);
  for (Eigen::Index r = rows; r < W.rows(); ++r) W.row(r) = W.row(origin[static_cast<std::size_t>(r)]);
}

// Whether faces f and g, which meet at the one point where they have corners
// that are different rows, meet nowhere else: neither's edge off that point
// reaches the other triangle.
bool TouchOnlyAt(const Eigen::MatrixXd& W, const Eigen::MatrixXi& G, int f, int g, int fk, int gk) {
  using Kernel = CGAL::Exact_predicates_inexact_constructions_kernel;
  auto point = [&](int face, int k) {
    const Eigen::Index r = G(face, k % 3);
    return Kernel::Point_3(W(r, 0), W(r, 1), W(r, 2));
  };
  const Kernel::Triangle_3 tf(point(f, 0), point(f, 1), point(f, 2)), tg(point(g, 0), point(g, 1), point(g, 2));
  return !CGAL::do_intersect(tf, Kernel::Segment_3(point(g, gk + 1), point(g, gk + 2))) &&
         !CGAL::do_intersect(tg, Kernel::Segment_3(point(f, fk + 1), point(f, fk + 2)));
}

// The crossing pairs of (W, G) with a wanted face (all faces when `wanted`
// is null), and `origin` empty; a mesh whose shells touch in points is
// searched with a row per fan, `origin` then naming the row of W each row of
// the split mesh copies (W and G are split). False when even the split mesh
// is no 2-manifold.
bool SearchCrossings(Eigen::MatrixXd& W, Eigen::MatrixXi& G, const std::vector<std::uint8_t>* wanted,
                     std::vector<std::pair<int, int>>& pairs, std::vector<int>& origin) {
  bool manifold = false;
  pairs = CrossingFacesOfRows(W, G, manifold, wanted);
  origin.clear();
  if (manifold) return true;
  SplitFans(W, G, origin);
  pairs = CrossingFacesOfRows(W, G, manifold, wanted);
  return manifold;
}

// Per face of G: whether its box meets a cell that the box of a wanted face
// meets (the wanted ones included), so that only these can make a crossing
// pair with one: boxes are closed, and two that meet have a cell in common.
// Cells of a quarter of a wanted face's mean box side keep the faces beside
// the cut that are taken few.
std::vector<std::uint8_t> NearWanted(const Eigen::MatrixXd& W, const Eigen::MatrixXi& G,
                                     const std::vector<std::uint8_t>& wanted) {
  struct Box {
    double lo[3], hi[3];
  };
  const std::size_t m = static_cast<std::size_t>(G.rows());
  auto boxOf = [&](std::size_t f) {
    Box b;
    for (int c = 0; c < 3; ++c) {
      const Eigen::Index i = static_cast<Eigen::Index>(f);
      b.lo[c] = std::min({W(G(i, 0), c), W(G(i, 1), c), W(G(i, 2), c)});
      b.hi[c] = std::max({W(G(i, 0), c), W(G(i, 1), c), W(G(i, 2), c)});
    }
    return b;
  };
  double lo[3], hi[3], extent = 0;
  std::size_t count = 0;
  for (int c = 0; c < 3; ++c) {
    lo[c] = std::numeric_limits<double>::infinity();
    hi[c] = -lo[c];
  }
  for (std::size_t f = 0; f < m; ++f) {
    if (!wanted[f]) continue;
    const Box b = boxOf(f);
    for (int c = 0; c < 3; ++c) {
      lo[c] = std::min(lo[c], b.lo[c]);
      hi[c] = std::max(hi[c], b.hi[c]);
      extent += b.hi[c] - b.lo[c];
    }
    ++count;
  }
  std::vector<std::uint8_t> near(m, 0);
  if (count == 0) return near;
  const double mean = extent / (3.0 * static_cast<double>(count));
  const double side = SideForCells(lo, hi, mean > 0 ? mean / 4 : 1.0, 64.0 * static_cast<double>(count) + 64.0);
  const BoxGrid grid = MakeBoxGrid(lo, hi, side);
  std::vector<std::uint8_t> marked(grid.Keys(), 0);
  for (std::size_t f = 0; f < m; ++f)
    if (wanted[f]) grid.ForEachCell(boxOf(f), [&](std::size_t key) { marked[key] = 1; });
  core::ParallelFor(m, 4096, [&](std::size_t first, std::size_t last) {
    for (std::size_t f = first; f < last; ++f) {
      if (wanted[f]) {
        near[f] = 1;
        continue;
      }
      const Box b = boxOf(f);
      bool inside = true;
      for (int c = 0; c < 3; ++c) inside = inside && b.lo[c] <= hi[c] && b.hi[c] >= lo[c];
      if (!inside) continue;
      bool hit = false;
      grid.ForEachCell(b, [&](std::size_t key) { hit = hit || marked[key] != 0; });
      near[f] = hit ? 1 : 0;
    }
  });
  return near;
}

// Where a result face comes from: its operand (0 for A, 1 for B) and the
// face of that operand it is or was cut from.
struct SourceFace {
  int operand, face;
};

// Whether the result (a solid by IsSolidMesh) has crossing faces that the
// operands do not have, on its exactly welded rows. Its first `wholeA` faces
// are whole faces of A, which are not searched against each other: they keep
// their corners, and welding shares corners, never unshares them, so two of
// them cross only where they cross in A. Every other face is: a cut piece
// meets the other operand, and the rounding of its new points can fold it
// through its neighbours; a whole face of B meets no whole face of A but
// where A's corners round near it. A pair of faces from one operand is the
// operand's own when their source faces cross in that operand.
bool HasNewCrossings(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F, Eigen::Index wholeA,
                     const std::vector<SourceFace>& source, const Eigen::MatrixXd* operandV[2],
                     const Eigen::MatrixXi* operandF[2]) {
  if (F.rows() == wholeA) return false;
  Eigen::MatrixXd W = V;
  Eigen::MatrixXi G = F;
  MergeDuplicateVertices(W, G, 0.0);
  std::vector<std::uint8_t> wanted(static_cast<std::size_t>(G.rows()), 1);
  std::fill(wanted.begin(), wanted.begin() + wholeA, std::uint8_t{0});
  std::vector<std::pair<int, int>> pairs;
  std::vector<int> origin;
  // rows[i]: the row of G that row i of the searched faces is (none: all).
  std::vector<int> rows;
  const std::vector<std::uint8_t> near = NearWanted(W, G, wanted);
  for (std::size_t f = 0; f < near.size(); ++f)
    if (near[f]) rows.push_back(static_cast<int>(f));
  if (2 * rows.size() < near.size()) {
    // Only the faces near the cut: an open patch, searched as a half-edge
    // mesh with a row per fan (the patch may take part of a fan only).
    std::vector<int> to(static_cast<std::size_t>(W.rows()), -1);
    std::vector<int> used;
    Eigen::MatrixXi GC(static_cast<Eigen::Index>(rows.size()), 3);
    for (std::size_t i = 0; i < rows.size(); ++i)
      for (int k = 0; k < 3; ++k) {
        int& r = to[static_cast<std::size_t>(G(rows[i], k))];
        if (r < 0) {
          r = static_cast<int>(used.size());
          used.push_back(G(rows[i], k));
        }
        GC(static_cast<Eigen::Index>(i), k) = r;
      }
    Eigen::MatrixXd WC(static_cast<Eigen::Index>(used.size()), 3);
    for (std::size_t v = 0; v < used.size(); ++v) WC.row(static_cast<Eigen::Index>(v)) = W.row(used[v]);
    SplitFans(WC, GC, origin);
    ModelConvert::SurfaceMesh patch;
    if (ModelConvert::CheckModel(WC, GC, patch) == 0 && patch.number_of_faces() == rows.size()) {
      for (const auto& [f, g] : CrossingFaces(patch)) {
        const int a = static_cast<int>(f.idx()), b = static_cast<int>(g.idx());
        if (wanted[static_cast<std::size_t>(rows[static_cast<std::size_t>(a)])] ||
            wanted[static_cast<std::size_t>(rows[static_cast<std::size_t>(b)])])
          pairs.emplace_back(a, b);
      }
      W.swap(WC);
      G.swap(GC);
    } else {
      rows.clear();
    }
  } else {
    rows.clear();
  }
  if (rows.empty() && !SearchCrossings(W, G, &wanted, pairs, origin)) return true;
  auto resultRow = [&](int f) { return rows.empty() ? f : rows[static_cast<std::size_t>(f)]; };
  // Pairs within one operand, as pairs of its faces, lower first.
  std::vector<std::pair<int, int>> own[2];
  for (const auto& [f, g] : pairs) {
    if (f != g && !origin.empty()) {
      // Faces of two fans at one point cross only when they meet beyond it.
      int shared = 0, fk = 0, gk = 0;
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
          if (origin[static_cast<std::size_t>(G(f, i))] == origin[static_cast<std::size_t>(G(g, j))]) {
            shared += G(f, i) == G(g, j) ? 2 : 1;
            fk = i;
            gk = j;
          }
      if (shared == 1 && TouchOnlyAt(W, G, f, g, fk, gk)) continue;
    }
    const SourceFace a = source[static_cast<std::size_t>(resultRow(f))];
    const SourceFace b = source[static_cast<std::size_t>(resultRow(g))];
    if (a.operand != b.operand) return true;
    own[a.operand].emplace_back(std::min(a.face, b.face), std::max(a.face, b.face));
  }
  for (int o = 0; o < 2; ++o) {
    if (own[o].empty()) continue;
    std::sort(own[o].begin(), own[o].end());
    std::vector<std::uint8_t> named(static_cast<std::size_t>(operandF[o]->rows()), 0);
    for (const auto& [s, t] : own[o]) named[static_cast<std::size_t>(s)] = named[static_cast<std::size_t>(t)] = 1;
    Eigen::MatrixXd P = *operandV[o];
    Eigen::MatrixXi Q = *operandF[o];
    std::vector<std::pair<int, int>> given;
    // An operand that is no 2-manifold even by fans cannot say: its pairs
    // are taken as its own.
    if (!SearchCrossings(P, Q, &named, given, origin)) continue;
    for (const std::pair<int, int>& pair : own[o])
      if (!std::binary_search(given.begin(), given.end(), pair)) return true;
  }
  return false;
}

}  // namespace

Status ToStatus(BooleanError error) {
  switch (error) {
    case BooleanError::kOk:
      return kOk;
    case BooleanError::kBadMesh:
      return kBadModel;
    case BooleanError::kBadType:
      return kInvalidParameter;
    case BooleanError::kNotSolid:
      return kBooleanFailed;
    case BooleanError::kBadPlacement:
      return kBadModelMatrix;
  }
  return kFailed;
}

BooleanError SlBooleanCore(Eigen::MatrixXd& VA, const Eigen::MatrixXi& FA, const std::vector<double>& MA,
                           Eigen::MatrixXd& VB, const Eigen::MatrixXi& FB, const std::vector<double>& MB, int type,
                           Eigen::MatrixXd& VC, Eigen::MatrixXi& FC, std::vector<double>& MC,
                           FastWindingNumberBVH& treeA, FastWindingNumberBVH& treeB) {
  // Refused before anything is placed.
  if (!MeshUsable(VA, FA) || !MeshUsable(VB, FB)) {
    vx_logger::LogError("SlBoolean: empty or bad input mesh");
    return BooleanError::kBadMesh;
  }
  if (!PlacementUsable(MA) || !PlacementUsable(MB)) {
    vx_logger::LogError("SlBoolean: illegal placement matrix");
    return BooleanError::kBadPlacement;
  }
  const unsigned op = static_cast<unsigned>(type);

  // 1. Prepare.
  vx_logger::LogInfo("SlBoolean: prepare mesh");
  Eigen::MatrixXd A = VA, B = VB;
  Place(A, MA);
  Place(B, MB);
  const double mid[3] = {(MA[12] + MB[12]) / 2, (MA[13] + MB[13]) / 2, (MA[14] + MB[14]) / 2};
  if (!A.allFinite() || !B.allFinite()) {
    vx_logger::LogError("SlBoolean: empty or bad input mesh");
    return BooleanError::kBadMesh;
  }

  // 2. Trees. B's tree is only read for the winding numbers of A's points,
  // so it is built while B's corners and faces are tested against A's tree.
  vx_logger::LogInfo("SlBoolean: construct FWN_BVH");
  if (treeA.empty()) BuildWindingTree(A, FA, 2, treeA);
  // A's whole faces go by pieces when B's tree describes B and B is closed,
  // and A's tree describes A (it finds the crossing faces that bound them).
  const bool build_b = treeB.empty();
  const bool a_by_pieces = build_b && ClosedByRows(FB) && TreeHoldsMesh(treeA, A, FA);
  vx_logger::LogInfo("SlBoolean: compute FWN of all vertices");
  vx_logger::LogInfo("SlBoolean: find intersection");
  Eigen::VectorXd wB_at_A, wA_at_B;
  // Faces of A met by each face of B: B's faces in blocks, each block's hits
  // in one list (face after face), with a count per face.
  constexpr Eigen::Index kHitBlock = 64;
  std::vector<std::vector<int>> block_hits(static_cast<std::size_t>((FB.rows() + kHitBlock - 1) / kHitBlock));
  std::vector<int> hit_count(static_cast<std::size_t>(FB.rows()), 0);
  {
    core::ParallelInvoke(
        [&] {
          if (build_b) BuildWindingTree(B, FB, 2, treeB);
        },
        [&] {
          // 3. Vertex winding numbers of B. 4. Crossing faces: B's faces
          // against A's tree, with A's double corners.
          WindingNumbersInBox(treeA, B, wA_at_B);
          core::ParallelForRange<std::size_t>(0, block_hits.size(), 1,
                            [&](const core::IndexRange<std::size_t>& r) {
                              std::vector<int> hits;
                              for (std::size_t block = r.begin(); block < r.end(); ++block) {
                                std::vector<int>& out = block_hits[block];
                                const Eigen::Index first = static_cast<Eigen::Index>(block) * kHitBlock;
                                const Eigen::Index last = std::min(FB.rows(), first + kHitBlock);
                                for (Eigen::Index f = first; f < last; ++f) {
                                  hit_count[f] = WindingTreeTriangleHits(treeA, A, FA, B.row(FB(f, 0)), B.row(FB(f, 1)),
                                                                         B.row(FB(f, 2)), hits, false);
                                  out.insert(out.end(), hits.begin(), hits.end());
                                }
                              }
                            });
        });
  }
  if (!a_by_pieces) WindingNumbersInBox(treeB, A, wB_at_A);
  std::vector<int> flagA(static_cast<std::size_t>(FA.rows()), 1), flagB(static_cast<std::size_t>(FB.rows()), 1);
  std::vector<int> crossA, crossB;
  for (Eigen::Index f = 0; f < FB.rows(); ++f) {
    if (hit_count[f] == 0) continue;
    flagB[f] = 0;
    crossB.push_back(static_cast<int>(f));
  }
  std::vector<int>().swap(hit_count);
  for (std::vector<int>& hits : block_hits) {
    for (int f : hits)
      if (f >= 0 && f < FA.rows() && flagA[f] != 0) {
        flagA[f] = 0;
        crossA.push_back(f);
      }
    std::vector<int>().swap(hits);
  }
  std::vector<std::vector<int>>().swap(block_hits);
  vx_logger::LogInfo("SlBoolean: faces of a cross b = " + std::to_string(crossA.size()));
  vx_logger::LogInfo("SlBoolean: faces of b cross a = " + std::to_string(crossB.size()));

  // 5. Whole faces: inside when any corner is inside (exactly 0.5 is outside).
  vx_logger::LogInfo("SlBoolean: check inside/outside for non-intersection faces");
  auto classify_whole = [](const Eigen::MatrixXi& F, const Eigen::VectorXd& w, std::vector<int>& flags) {
    for (Eigen::Index f = 0; f < F.rows(); ++f) {
      if (flags[f] == 0) continue;
      bool inside = false;
      for (int k = 0; k < 3; ++k) inside = inside || std::abs(w(F(f, k))) > 0.5;
      flags[f] = inside ? 1 : -1;
    }
  };
  if (a_by_pieces) {
    ClassifyWholeByPieces(treeB, A, FA, flagA);
  } else {
    classify_whole(FA, wB_at_A, flagA);
  }
  classify_whole(FB, wA_at_B, flagB);

  // 6. Soup of the crossing faces, exact duplicates merged.
  vx_logger::LogInfo("SlBoolean: construct self-intersection mesh");
  const Eigen::Index na = static_cast<Eigen::Index>(crossA.size());
  const Eigen::Index n = na + static_cast<Eigen::Index>(crossB.size());
  Eigen::MatrixXd SV(3 * n, 3);
  Eigen::MatrixXi SF(n, 3);
  for (Eigen::Index i = 0; i < n; ++i) {
    const bool from_a = i < na;
    const Eigen::MatrixXd& P = from_a ? A : B;
    const Eigen::MatrixXi& Fm = from_a ? FA : FB;
    const int f = from_a ? crossA[i] : crossB[i - na];
    for (int k = 0; k < 3; ++k) {
      SV.row(3 * i + k) = P.row(Fm(f, k));
      SF(i, k) = static_cast<int>(3 * i + k);
    }
  }
  MergeDuplicateVertices(SV, SF, 0.0);

  // 7. Cut the crossing faces along their intersections.
  vx_logger::LogInfo("SlBoolean: remesh intersections");
  Eigen::MatrixXd RV;
  Eigen::MatrixXi RF;
  Eigen::VectorXi J;
  if (RemeshCrossingFaces(SV, SF, RV, RF, J) != 0) {
    vx_logger::LogError("SlBoolean: empty or bad input mesh");
    return BooleanError::kBadMesh;
  }
  SV.resize(0, 3);
  SF.resize(0, 3);

  // 8. Cut pieces, then the operation's negations; afterwards 1 means keep.
  vx_logger::LogInfo("SlBoolean: check inside/outside for remesh");
  const bool negate_a = op == Union || op == Difference || op == DifferenceUnflipped;
  const bool negate_b = op == Union;
  std::vector<int> remeshA(static_cast<std::size_t>(RF.rows()), 10), remeshB(static_cast<std::size_t>(RF.rows()), 10);
  std::vector<int> rep = PatchRepresentatives(RV, RF, J, na);
  std::vector<int> reps;
  for (Eigen::Index k = 0; k < RF.rows(); ++k)
    if (rep[k] == k) reps.push_back(static_cast<int>(k));
  core::ParallelForRange<std::size_t>(0, reps.size(), 16, [&](const core::IndexRange<std::size_t>& r) {
    for (std::size_t i = r.begin(); i < r.end(); ++i) {
      const Eigen::Index k = reps[i];
      const bool from_a = J(k) < na;
      if (!from_a && J(k) >= n) continue;
      const PieceClass pc = ClassifyPiece(from_a ? treeB : treeA, RV, RF, k);
      int flag = pc.inside ? 1 : -1;
      if (pc.on_other) {
        // Keep A's copy where a shared region bounds the result: same-side
        // contact for union and intersection, opposite-side for differences.
        const bool keep = from_a && (pc.same_side == (op == Union || op == Intersection));
        const bool negated = from_a ? negate_a : negate_b;
        flag = keep != negated ? 1 : -1;
      }
      (from_a ? remeshA : remeshB)[k] = flag;
    }
  });
  for (Eigen::Index k = 0; k < RF.rows(); ++k) {
    std::vector<int>& flags = J(k) < na ? remeshA : remeshB;
    flags[k] = flags[rep[k]];
  }
  std::vector<int>().swap(rep);
  std::vector<int>().swap(reps);
  auto negate = [](std::vector<int>& flags) {
    for (int& f : flags) f = -f;
  };
  if (negate_a) {
    negate(flagA);
    negate(remeshA);
  }
  if (negate_b) {
    negate(flagB);
    negate(remeshB);
  }

  // 9. Result pieces in order, written straight into the result; B's pieces
  // reversed for Difference.
  vx_logger::LogInfo("SlBoolean: construct reserved faces");
  Piece piece[4];
  piece[0].Count(A, FA, flagA);
  piece[1].Count(B, FB, flagB);
  piece[2].Count(RV, RF, remeshA);
  piece[3].Count(RV, RF, remeshB);
  Eigen::Index total_v = 0, total_f = 0;
  for (const Piece& p : piece) {
    total_v += p.vertices;
    total_f += p.faces;
  }
  // The source face of every result row, for the crossing check.
  std::vector<SourceFace> source;
  if (op != DifferenceUnflipped) {
    source.reserve(static_cast<std::size_t>(total_f));
    for (Eigen::Index f = 0; f < FA.rows(); ++f)
      if (flagA[f] == 1) source.push_back({0, static_cast<int>(f)});
    for (Eigen::Index f = 0; f < FB.rows(); ++f)
      if (flagB[f] == 1) source.push_back({1, static_cast<int>(f)});
    for (Eigen::Index k = 0; k < RF.rows(); ++k)
      if (remeshA[k] == 1) source.push_back({0, crossA[static_cast<std::size_t>(J(k))]});
    for (Eigen::Index k = 0; k < RF.rows(); ++k)
      if (remeshB[k] == 1) source.push_back({1, crossB[static_cast<std::size_t>(J(k) - na)]});
  }
  Eigen::MatrixXd OV(total_v, 3);
  Eigen::MatrixXi OF(total_f, 3);
  Eigen::Index ov = 0, of = 0;
  auto write = [&](int p, const Eigen::MatrixXd& V, const Eigen::MatrixXi& F, std::vector<int>& keep, bool reversed) {
    piece[p].Write(V, F, keep, reversed, ov, of, OV, OF);
    ov += piece[p].vertices;
    of += piece[p].faces;
    std::vector<int>().swap(keep);
  };
  write(0, A, FA, flagA, false);
  write(1, B, FB, flagB, op == Difference);
  write(2, RV, RF, remeshA, false);
  write(3, RV, RF, remeshB, op == Difference);
  // Only the result is needed from here on.
  RV.resize(0, 3);
  RF.resize(0, 3);
  J.resize(0);

  // 10. Into the result frame.
  OV.rowwise() -= Eigen::RowVector3d(mid[0], mid[1], mid[2]);
  const bool sound = op == DifferenceUnflipped ? OV.allFinite() : IsSolidMesh(OV, OF);
  if (!sound) {
    vx_logger::LogError("SlBoolean: result is not a closed solid");
    return BooleanError::kNotSolid;
  }
  // The cut points are rounded to doubles, which can fold the pieces beside
  // them through each other.
  const Eigen::MatrixXd* operandV[2] = {&A, &B};
  const Eigen::MatrixXi* operandF[2] = {&FA, &FB};
  if (op != DifferenceUnflipped && HasNewCrossings(OV, OF, piece[0].faces, source, operandV, operandF)) {
    vx_logger::LogError("SlBoolean: result has crossing faces");
    return BooleanError::kNotSolid;
  }
  VA.swap(A);
  VB.swap(B);
  VC.swap(OV);
  FC.swap(OF);
  MC = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, mid[0], mid[1], mid[2], 1};
  vx_logger::LogInfo("SlBoolean: end of algorithm");
  return BooleanError::kOk;
}

BooleanError SlBoolean(Eigen::MatrixXd& VA, const Eigen::MatrixXi& FA, const std::vector<double>& MA,
                       Eigen::MatrixXd& VB, const Eigen::MatrixXi& FB, const std::vector<double>& MB, int type,
                       Eigen::MatrixXd& VC, Eigen::MatrixXi& FC, std::vector<double>& MC, FastWindingNumberBVH& treeA,
                       FastWindingNumberBVH& treeB) {
  vx_logger::LogInfo("SlBoolean: algorithm begins");
  if (static_cast<unsigned>(type) >= 4u) {
    vx_logger::LogError("SlBoolean: invalid operation type");
    return BooleanError::kBadType;
  }
  return SlBooleanCore(VA, FA, MA, VB, FB, MB, type, VC, FC, MC, treeA, treeB);
}

Status SlBooleanFiles(const std::string& pathA, const std::vector<double>& MA, const std::string& pathB,
                      const std::vector<double>& MB, int type, const std::string& result_path,
                      std::vector<double>& MC, FastWindingNumberBVH& treeA, FastWindingNumberBVH& treeB) {
  vx_logger::LogInfo("SlBoolean: algorithm begins");
  if (static_cast<unsigned>(type) >= 4u) {
    vx_logger::LogError("SlBoolean: invalid operation type");
    return ToStatus(BooleanError::kBadType);
  }
  ModelConvert::VertexMatrix VA, VB;
  ModelConvert::FaceMatrix FA, FB;
  std::string extras;
  if (const int status = ModelConvert::ReadModel(pathA, VA, FA, extras, true, false, true)) return CoreStatus(status);
  if (const int status = ModelConvert::ReadModel(pathB, VB, FB, extras, true, false, true)) return CoreStatus(status);
  Eigen::MatrixXd VC;
  Eigen::MatrixXi FC;
  const BooleanError error = SlBooleanCore(VA, FA, MA, VB, FB, MB, type, VC, FC, MC, treeA, treeB);
  if (error != BooleanError::kOk) return ToStatus(error);
  return WriteModelFileKeepingSolid(result_path, VC, FC, "", 1, 6, 22);
}

BooleanError SlBooleanNoMatrix(Eigen::MatrixXd& VA, const Eigen::MatrixXi& FA, Eigen::MatrixXd& VB,
                               const Eigen::MatrixXi& FB, int type, Eigen::MatrixXd& VC, Eigen::MatrixXi& FC,
                               FastWindingNumberBVH& treeA, FastWindingNumberBVH& treeB) {
  const std::vector<double> identityA = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  const std::vector<double> identityB = identityA;
  std::vector<double> result_matrix;
  return SlBoolean(VA, FA, identityA, VB, FB, identityB, type, VC, FC, result_matrix, treeA, treeB);
}

}  // namespace model_ops
