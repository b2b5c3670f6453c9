#include "core/geometry/winding_tree.h"
#include "core/geometry/perturbed_side.h"
#include "core/base/parallel.h"
#include "core/base/uninitialised_allocator.h"

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/intersections.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <map>
#include <type_traits>

namespace model_ops {
namespace {

using K = CGAL::Exact_predicates_inexact_constructions_kernel;
constexpr double kPi = 3.14159265358979323846;
constexpr int kParallelGrain = 4096;

struct Vec {
  double x, y, z;
};
inline Vec Sub(const Vec& a, const Vec& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vec Add(const Vec& a, const Vec& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Vec Mul(const Vec& a, double s) { return {a.x * s, a.y * s, a.z * s}; }
inline double Dot(const Vec& a, const Vec& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Vec Cross(const Vec& a, const Vec& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline double Norm(const Vec& a) { return std::sqrt(Dot(a, a)); }

inline Vec TreeCorner(const FastWindingNumberBVH& tree, int face, int k) {
  const int v = tree.triangles[3 * face + k];
  return {tree.points[3 * v], tree.points[3 * v + 1], tree.points[3 * v + 2]};
}

// Depth-first walk: open(node) decides whether a node (the root included) is
// entered; leaf(face) visits one triangle and returns false to stop the walk.
// A leaf's faces are visited as soon as it is opened.
template <class Open, class Leaf>
void WalkTree(const FastWindingNumberBVH& tree, Open&& open, Leaf&& leaf) {
  if (tree.nodes.empty() || !open(0)) return;
  auto visit = [&](const FastWindingNumberBVH::Node& nd) {
    for (int i = nd.first; i < nd.first + nd.count; ++i)
      if (!leaf(tree.faces[i])) return false;
    return true;
  };
  if (tree.nodes[0].leaf()) {
    visit(tree.nodes[0]);
    return;
  }
  // At most three siblings wait on every level of a balanced tree.
  int stack[256];
  int top = 0;
  stack[top++] = 0;
  while (top > 0) {
    const int node = stack[--top];
    for (int c : tree.nodes[node].child) {
      if (c == -1) break;
      if (!open(c)) continue;
      const FastWindingNumberBVH::Node& cn = tree.nodes[c];
      if (!cn.leaf()) stack[top++] = c;
      else if (!visit(cn)) return;
    }
  }
}

// Solid angle of triangle (a, b, c) seen from the origin (Van Oosterom and
// Strackee); positive when the triangle turns counter-clockwise seen from it.
double TriangleSolidAngle(const Vec& a, const Vec& b, const Vec& c) {
  const double la = Norm(a), lb = Norm(b), lc = Norm(c);
  const double num = Dot(a, Cross(b, c));
  const double den = la * lb * lc + Dot(a, b) * lc + Dot(b, c) * la + Dot(c, a) * lb;
  if (num == 0.0 && den <= 0.0) return 0.0;  // the point lies on the triangle's plane, outside or on it
  return 2.0 * std::atan2(num, den);
}

// Index of (j, k) in the packed symmetric order xx, yy, zz, xy, xz, yz.
constexpr int kSym[3][3] = {{0, 3, 4}, {3, 1, 5}, {4, 5, 2}};

// Solid angle of a node's triangles seen from q through its expansion about
// the node centre p. With r = p - q, the integrand (x - q)/|x - q|^3 is
// expanded about r to second order in d = x - p.
double ExpansionSolidAngle(const FastWindingNumberBVH::Expansion& nd, int order, const double r[3]) {
  const double r2 = r[0] * r[0] + r[1] * r[1] + r[2] * r[2];
  const double inv_r = 1.0 / std::sqrt(r2);
  const double inv_r2 = inv_r * inv_r;
  const double inv_r3 = inv_r2 * inv_r;
  double omega = (nd.n[0] * r[0] + nd.n[1] * r[1] + nd.n[2] * r[2]) * inv_r3;
  if (order < 1) return omega;
  const double q[6] = {r[0] * r[0], r[1] * r[1], r[2] * r[2], r[0] * r[1], r[0] * r[2], r[1] * r[2]};
  const double inv_r5 = inv_r3 * inv_r2;
  double rmr = 0;
  for (int k = 0; k < 6; ++k) rmr += nd.mq[k] * q[k];
  omega += nd.trace * inv_r3 - 3.0 * rmr * inv_r5;
  if (order < 2) return omega;
  const double inv_r7 = inv_r5 * inv_r2;
  double cubic = 0;
  for (int i = 0; i < 3; ++i) {
    double w = 0;
    for (int k = 0; k < 6; ++k) w += nd.tq[6 * i + k] * q[k];
    cubic += w * r[i];
  }
  const double linear = 2.0 * (nd.u[0] * r[0] + nd.u[1] * r[1] + nd.u[2] * r[2]) +
                        (nd.v[0] * r[0] + nd.v[1] * r[1] + nd.v[2] * r[2]);
  return omega + 0.5 * (-3.0 * linear * inv_r5 + 15.0 * cubic * inv_r7);
}

// The raw moments of a node that only the build needs: m(i, j), the sum of
// area-weighted n_i times first moment d_j, and t(i, jk), the same with the
// symmetric second moment d_j d_k (jk in the order xx, yy, zz, xy, xz, yz).
struct Moments {
  double m[9];
  double t[18];
};

// While the tree is built, an inner node's raw moments are kept in the room
// of the fields they are finally contracted into (trace to v), so that no
// array of them is needed beside the expansions.
using Expansion = FastWindingNumberBVH::Expansion;
static_assert(std::is_standard_layout_v<Expansion>, "moments are stored in an expansion's own fields");
static_assert(offsetof(Expansion, v) + sizeof(Expansion::v) - offsetof(Expansion, trace) >= sizeof(Moments),
              "an expansion's contracted fields hold its raw moments");

Moments LoadMoments(const Expansion& nd) {
  Moments mo;
  std::memcpy(&mo, reinterpret_cast<const unsigned char*>(&nd) + offsetof(Expansion, trace), sizeof(Moments));
  return mo;
}

void StoreMoments(const Moments& mo, Expansion& nd) {
  std::memcpy(reinterpret_cast<unsigned char*>(&nd) + offsetof(Expansion, trace), &mo, sizeof(Moments));
}

// Fills the contractions of an inner node's moments (see Expansion), which
// the build left in the expansion itself.
void FinishExpansion(Expansion& nd) {
  const Moments mo = LoadMoments(nd);
  const double* m = mo.m;
  const double* t = mo.t;
  nd.trace = m[0] + m[4] + m[8];
  nd.mq[0] = m[0];
  nd.mq[1] = m[4];
  nd.mq[2] = m[8];
  nd.mq[3] = m[1] + m[3];
  nd.mq[4] = m[2] + m[6];
  nd.mq[5] = m[5] + m[7];
  for (int i = 0; i < 3; ++i) {
    for (int k = 0; k < 6; ++k) nd.tq[6 * i + k] = t[6 * i + k] * (k < 3 ? 1.0 : 2.0);
    nd.v[i] = t[6 * i + 0] + t[6 * i + 1] + t[6 * i + 2];
  }
  for (int k = 0; k < 3; ++k) {
    nd.u[k] = 0;
    for (int i = 0; i < 3; ++i) nd.u[k] += t[6 * i + kSym[i][k]];
  }
}

double SolidAngleAt(const FastWindingNumberBVH& tree, double accuracy_scale, const Vec& q) {
  const double acc2 = accuracy_scale * accuracy_scale;
  double omega = 0.0;
  // An inner node far enough from q adds its expansion instead of being
  // entered; leaves are always summed triangle by triangle.
  auto open = [&](int node) {
    const FastWindingNumberBVH::Node& nd = tree.nodes[node];
    if (nd.leaf()) return true;
    const auto& sp = tree.spheres[node];
    const double r[3] = {sp.centre[0] - q.x, sp.centre[1] - q.y, sp.centre[2] - q.z};
    const double d2 = r[0] * r[0] + r[1] * r[1] + r[2] * r[2];
    if (d2 > acc2 * sp.radius2 && d2 > 0.0) {
      omega += ExpansionSolidAngle(tree.expansions[nd.first], tree.order, r);
      return false;
    }
    return true;
  };
  auto leaf = [&](int f) {
    omega += TriangleSolidAngle(Sub(TreeCorner(tree, f, 0), q), Sub(TreeCorner(tree, f, 1), q),
                                Sub(TreeCorner(tree, f, 2), q));
    return true;
  };
  WalkTree(tree, open, leaf);
  return omega;
}

// ---- Build ----

struct TriangleInfo {
  Vec a, b, c;       // corners (double)
  Vec centroid;
  Vec area_vector;   // half the cross product
  double area;
};

// Adds one triangle's moments about p.
void AddTriangle(const TriangleInfo& t, const Vec& p, double (&n)[3], Moments& mo) {
  const Vec d[3] = {Sub(t.a, p), Sub(t.b, p), Sub(t.c, p)};
  const double nv[3] = {t.area_vector.x, t.area_vector.y, t.area_vector.z};
  const Vec dc = Sub(t.centroid, p);
  const double cd[3] = {dc.x, dc.y, dc.z};
  // Second moment over the triangle about p: (A/12)(sum d d^T + s s^T), s = sum d;
  // divided by A because nv already carries the area.
  const Vec s = Add(Add(d[0], d[1]), d[2]);
  const double sv[3] = {s.x, s.y, s.z};
  double sec[6];
  for (int j = 0; j < 3; ++j)
    for (int k = j; k < 3; ++k) {
      double acc = sv[j] * sv[k];
      for (const Vec& dk : d) {
        const double dv[3] = {dk.x, dk.y, dk.z};
        acc += dv[j] * dv[k];
      }
      sec[kSym[j][k]] = acc / 12.0;
    }
  for (int a = 0; a < 3; ++a) {
    n[a] += nv[a];
    for (int j = 0; j < 3; ++j) mo.m[3 * a + j] += nv[a] * cd[j];
    for (int jk = 0; jk < 6; ++jk) mo.t[6 * a + jk] += nv[a] * sec[jk];
  }
}

// A triangle's centroid beside its index, so that splitting moves compact
// records instead of chasing indices.
struct CentroidItem {
  double c[3];
  int id;
};

struct Builder {
  static constexpr int kLeaf = FastWindingNumberBVH::kLeafFaces;
  // Centroids a chunk of a split's box takes; a range within one chunk is
  // boxed on the calling thread.
  static constexpr std::size_t kWideSplit = std::size_t{1} << 16;
  struct Counts {
    int nodes, inner;
  };
  const std::vector<TriangleInfo, core::UninitialisedAllocator<TriangleInfo>>& info;
  std::vector<CentroidItem, core::UninitialisedAllocator<CentroidItem>>& order;  // triangle permutation, split in place
  FastWindingNumberBVH& tree;
  std::vector<double, core::UninitialisedAllocator<double>>& areas;  // total triangle area of every node
  double slack;                // widening of every sphere for the float corners
  std::map<int, Counts> count_memo;

  // Sizes of the four parts of a range of n > kLeaf triangles: the fewest
  // leaves the range needs, ceil(n / kLeaf), dealt out to the parts as evenly
  // as whole leaves go, and the triangles spread evenly over all of them, so
  // that every part fits its share of leaves and leaves are at least half
  // full. Empty parts come last.
  static std::array<int, 4> PartSizes(int n) {
    const long long leaves = (static_cast<long long>(n) + kLeaf - 1) / kLeaf;
    std::array<int, 4> sizes{};
    long long before = 0, taken = 0;
    for (int j = 0; j < 4; ++j) {
      before += leaves / 4 + (j < leaves % 4 ? 1 : 0);
      const long long upto = static_cast<long long>(n) * before / leaves;
      sizes[j] = static_cast<int>(upto - taken);
      taken = upto;
    }
    return sizes;
  }
  Counts CountsOf(int n) const {
    if (n <= kLeaf) return {1, 0};
    return count_memo.at(n);
  }
  void FillCounts(int n) {  // serial, so that the memo is read-only while building in parallel
    if (n <= kLeaf || count_memo.count(n)) return;
    Counts c{1, 1};
    for (int s : PartSizes(n)) {
      if (s == 0) continue;
      FillCounts(s);
      const Counts sc = CountsOf(s);
      c.nodes += sc.nodes;
      c.inner += sc.inner;
    }
    count_memo[n] = c;
  }

  void SplitLongest(int begin, int end, int mid) {
    struct Box {
      double lo[3], hi[3];
    };
    constexpr double kBig = std::numeric_limits<double>::max();
    auto grow = [&](std::size_t b, std::size_t e, Box box) {
      for (std::size_t i = b; i < e; ++i) {
        const double* v = order[i].c;
        for (int k = 0; k < 3; ++k) {
          box.lo[k] = std::min(box.lo[k], v[k]);
          box.hi[k] = std::max(box.hi[k], v[k]);
        }
      }
      return box;
    };
    // Minima and maxima, the same in any order: a wide range is spread over
    // the threads.
    const Box box = core::ParallelReduce(
        static_cast<std::size_t>(end - begin), kWideSplit, Box{{kBig, kBig, kBig}, {-kBig, -kBig, -kBig}},
        [&](std::size_t b, std::size_t e, Box acc) { return grow(begin + b, begin + e, acc); },
        [](Box x, const Box& y) {
          for (int k = 0; k < 3; ++k) {
            x.lo[k] = std::min(x.lo[k], y.lo[k]);
            x.hi[k] = std::max(x.hi[k], y.hi[k]);
          }
          return x;
        });
    const double* lo = box.lo;
    const double* hi = box.hi;
    int axis = 0;
    for (int k = 1; k < 3; ++k)
      if (hi[k] - lo[k] > hi[axis] - lo[axis]) axis = k;
    std::nth_element(order.begin() + begin, order.begin() + mid, order.begin() + end,
                     [axis](const CentroidItem& x, const CentroidItem& y) {
                       return x.c[axis] < y.c[axis] || (x.c[axis] == y.c[axis] && x.id < y.id);
                     });
  }

  // Builds the subtree of order[begin, end) at `node`, its inner nodes'
  // expansions from number `expansion` on (both numbered in preorder).
  void Build(int node, int expansion, int begin, int end) {
    const int n = end - begin;
    FastWindingNumberBVH::Node& nd = tree.nodes[node];
    if (n <= kLeaf) {
      nd.first = begin;
      nd.count = n;
      FinishLeaf(node);
      return;
    }
    nd.first = expansion;
    nd.count = 0;
    const auto sizes = PartSizes(n);
    const int mid = begin + sizes[0] + sizes[1];
    SplitLongest(begin, end, mid);
    const auto split_halves = [&](int b, int e, int m) {
      if (m > b && m < e) SplitLongest(b, e, m);
    };
    if (n > kParallelGrain) {
      core::ParallelInvoke([&] { split_halves(begin, mid, begin + sizes[0]); },
                           [&] { split_halves(mid, end, mid + sizes[2]); });
    } else {
      split_halves(begin, mid, begin + sizes[0]);
      split_halves(mid, end, mid + sizes[2]);
    }
    int next = node + 1, next_expansion = expansion + 1;
    int starts[4], child_expansions[4];
    int b = begin;
    for (int k = 0; k < 4; ++k) {
      starts[k] = b;
      if (sizes[k] > 0) {
        nd.child[k] = next;
        child_expansions[k] = next_expansion;
        const Counts c = CountsOf(sizes[k]);
        next += c.nodes;
        next_expansion += c.inner;
      }
      b += sizes[k];
    }
    auto build_child = [&](int k) {
      if (sizes[k] > 0) Build(nd.child[k], child_expansions[k], starts[k], starts[k] + sizes[k]);
    };
    if (n > kParallelGrain) {
      core::ParallelInvoke([&] { build_child(0); }, [&] { build_child(1); }, [&] { build_child(2); },
                           [&] { build_child(3); });
    } else {
      for (int k = 0; k < 4; ++k) build_child(k);
    }
    Combine(node);
  }

  // A leaf's sphere about the area-weighted average of its triangles'
  // centroids (their plain average when they have no area).
  void FinishLeaf(int node) {
    const FastWindingNumberBVH::Node& nd = tree.nodes[node];
    double area = 0;
    Vec weighted{0, 0, 0}, plain{0, 0, 0};
    for (int i = nd.first; i < nd.first + nd.count; ++i) {
      const TriangleInfo& t = info[order[i].id];
      area += t.area;
      weighted = Add(weighted, Mul(t.centroid, t.area));
      plain = Add(plain, t.centroid);
    }
    const Vec p = area > 0 ? Mul(weighted, 1.0 / area) : Mul(plain, 1.0 / nd.count);
    areas[node] = area;
    double reach = 0;
    for (int i = nd.first; i < nd.first + nd.count; ++i) {
      const TriangleInfo& t = info[order[i].id];
      for (const Vec& corner : {t.a, t.b, t.c}) reach = std::max(reach, Norm(Sub(corner, p)) + slack);
    }
    tree.spheres[node] = {{p.x, p.y, p.z}, reach * reach};
  }

  // An inner node's expansion from its children's: a leaf's triangles
  // directly, inner children by shifting their moments to the node's centre.
  void Combine(int node) {
    const FastWindingNumberBVH::Node& nd = tree.nodes[node];
    FastWindingNumberBVH::Expansion& ex = tree.expansions[nd.first];
    Moments mo;
    std::fill(std::begin(ex.n), std::end(ex.n), 0.0);
    std::fill(std::begin(mo.m), std::end(mo.m), 0.0);
    std::fill(std::begin(mo.t), std::end(mo.t), 0.0);
    double area = 0;
    Vec weighted{0, 0, 0}, plain{0, 0, 0};
    int count = 0;
    for (int c : nd.child) {
      if (c == -1) break;
      const auto& sp = tree.spheres[c];
      const Vec centre{sp.centre[0], sp.centre[1], sp.centre[2]};
      area += areas[c];
      weighted = Add(weighted, Mul(centre, areas[c]));
      plain = Add(plain, centre);
      ++count;
    }
    const Vec p = area > 0 ? Mul(weighted, 1.0 / area) : Mul(plain, 1.0 / count);
    areas[node] = area;
    double reach = 0;
    for (int c : nd.child) {
      if (c == -1) break;
      const FastWindingNumberBVH::Node& cn = tree.nodes[c];
      const auto& sp = tree.spheres[c];
      const double delta[3] = {sp.centre[0] - p.x, sp.centre[1] - p.y, sp.centre[2] - p.z};
      reach = std::max(reach, std::sqrt(delta[0] * delta[0] + delta[1] * delta[1] + delta[2] * delta[2]) +
                                  std::sqrt(sp.radius2));
      if (cn.leaf()) {
        for (int i = cn.first; i < cn.first + cn.count; ++i) AddTriangle(info[order[i].id], p, ex.n, mo);
        continue;
      }
      const auto& cd = tree.expansions[cn.first];
      const Moments cm = LoadMoments(cd);
      for (int a = 0; a < 3; ++a) {
        ex.n[a] += cd.n[a];
        for (int j = 0; j < 3; ++j) mo.m[3 * a + j] += cm.m[3 * a + j] + cd.n[a] * delta[j];
        for (int j = 0; j < 3; ++j)
          for (int k = j; k < 3; ++k)
            mo.t[6 * a + kSym[j][k]] += cm.t[6 * a + kSym[j][k]] + cm.m[3 * a + j] * delta[k] +
                                        cm.m[3 * a + k] * delta[j] + cd.n[a] * delta[j] * delta[k];
      }
    }
    tree.spheres[node] = {{p.x, p.y, p.z}, reach * reach};
    StoreMoments(mo, ex);
  }
};

// True when every undirected edge of the valid faces is used as often in one
// direction as in the other: then the faces bound a union of solids (possibly
// touching themselves) and the winding number is an integer off the surface.
// With weld, corners are compared by position, so that a mesh whose pieces
// meet at copies of the same points (a Boolean's unwelded result) counts as
// closed; without, by index.
bool EdgesCancel(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F, bool weld) {
  const Eigen::Index nv = V.rows();
  if (F.cols() < 3 || !V.allFinite()) return false;
  std::vector<int> same(static_cast<std::size_t>(nv));  // first row with the same position
  for (Eigen::Index v = 0; v < nv; ++v) same[v] = static_cast<int>(v);
  if (weld) {
    std::vector<int> by_position(same);
    std::sort(by_position.begin(), by_position.end(), [&](int a, int b) {
      for (int k = 0; k < 3; ++k)
        if (V(a, k) != V(b, k)) return V(a, k) < V(b, k);
      return a < b;
    });
    for (std::size_t i = 1; i < by_position.size(); ++i) {
      const int a = by_position[i - 1], b = by_position[i];
      if (V(a, 0) == V(b, 0) && V(a, 1) == V(b, 1) && V(a, 2) == V(b, 2)) same[b] = same[a];
    }
  }
  std::vector<int> start(static_cast<std::size_t>(nv) + 1, 0);
  auto valid = [&](Eigen::Index f) {
    for (int k = 0; k < 3; ++k)
      if (F(f, k) < 0 || F(f, k) >= nv) return false;
    return true;
  };
  auto corner = [&](Eigen::Index f, int k) { return same[F(f, k % 3)]; };
  for (Eigen::Index f = 0; f < F.rows(); ++f) {
    if (!valid(f)) continue;
    for (int k = 0; k < 3; ++k) {
      const int a = corner(f, k), b = corner(f, k + 1);
      if (a != b) ++start[std::min(a, b) + 1];
    }
  }
  for (Eigen::Index v = 0; v < nv; ++v) start[v + 1] += start[v];
  std::vector<std::pair<int, int>> ends(static_cast<std::size_t>(start[nv]));  // (larger end, +-1)
  std::vector<int> fill(start.begin(), start.end() - 1);
  for (Eigen::Index f = 0; f < F.rows(); ++f) {
    if (!valid(f)) continue;
    for (int k = 0; k < 3; ++k) {
      const int a = corner(f, k), b = corner(f, k + 1);
      if (a != b) ends[fill[std::min(a, b)]++] = {std::max(a, b), a < b ? 1 : -1};
    }
  }
  // Every vertex's edges are checked on their own; the answer is one flag.
  std::atomic<bool> open{false};
  core::ParallelForRange<Eigen::Index>(0, nv, kParallelGrain, [&](const core::IndexRange<Eigen::Index>& r) {
    for (Eigen::Index v = r.begin(); v < r.end() && !open.load(std::memory_order_relaxed); ++v) {
      const auto first = ends.begin() + start[v], last = ends.begin() + start[v + 1];
      std::sort(first, last);
      for (auto it = first; it != last;) {
        int sum = 0;
        auto run = it;
        for (; run != last && run->first == it->first; ++run) sum += run->second;
        if (sum != 0) {
          open = true;
          return;
        }
        it = run;
      }
    }
  });
  return !open;
}

// Separating-axis test of a triangle against the cube of the given centre
// and half side (the box's three axes, the triangle's normal and the nine
// edge-axis cross products). The callers widen the cube well beyond the
// rounding of these few products, so a touching triangle is never missed.
bool TriangleMeetsCube(const Vec (&tri)[3], const Vec& centre, double half) {
  const Vec v[3] = {Sub(tri[0], centre), Sub(tri[1], centre), Sub(tri[2], centre)};
  auto separated = [&](const Vec& axis) {
    const double p0 = Dot(v[0], axis), p1 = Dot(v[1], axis), p2 = Dot(v[2], axis);
    const double r = half * (std::abs(axis.x) + std::abs(axis.y) + std::abs(axis.z));
    return std::min({p0, p1, p2}) > r || std::max({p0, p1, p2}) < -r;
  };
  const Vec e[3] = {Sub(v[1], v[0]), Sub(v[2], v[1]), Sub(v[0], v[2])};
  const Vec axes[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  for (const Vec& a : axes)
    if (separated(a)) return false;
  if (separated(Cross(e[0], e[1]))) return false;
  for (const Vec& edge : e)
    for (const Vec& a : axes)
      if (separated(Cross(a, edge))) return false;
  return true;
}

constexpr Eigen::Index kGridMinFaces = 64;
constexpr double kGridCellsPerFace = 8.0;
constexpr double kGridMaxCells = 8388608.0;
constexpr std::size_t kMaxNearFaces = 4096;

using Point2 = K::Point_2;


// The double corners of a grid's face: the grid keeps one copy of every
// vertex, read through the tree's face rows.
struct GridCorners {
  const double* vertices;  // 3 per vertex
  const int* triangles;    // 3 per face row
  void operator()(int f, double (&t)[9]) const {
    for (int c = 0; c < 3; ++c) {
      const double* v = vertices + 3 * static_cast<std::size_t>(triangles[3 * static_cast<std::size_t>(f) + c]);
      t[3 * c] = v[0];
      t[3 * c + 1] = v[1];
      t[3 * c + 2] = v[2];
    }
  }
};

// True when q lies on the closed face t (9 coordinates), exactly: in its
// plane and inside or on the rim of its projection onto a coordinate plane
// where it keeps an area. A face of no area is not counted: it adds nothing
// to the winding number about any point.
bool OnFace(const double* t, const double q[3]) {
  for (int k = 0; k < 3; ++k)
    if (q[k] < std::min({t[k], t[3 + k], t[6 + k]}) || q[k] > std::max({t[k], t[3 + k], t[6 + k]})) return false;
  const K::Point_3 A(t[0], t[1], t[2]), B(t[3], t[4], t[5]), C(t[6], t[7], t[8]);
  if (CGAL::orientation(A, B, C, K::Point_3(q[0], q[1], q[2])) != CGAL::COPLANAR) return false;
  for (int drop = 0; drop < 3; ++drop) {
    const int u = drop == 0 ? 1 : 0, v = drop == 2 ? 1 : 2;
    const Point2 a(t[u], t[v]), b(t[3 + u], t[3 + v]), c(t[6 + u], t[6 + v]), p(q[u], q[v]);
    const CGAL::Orientation o = CGAL::orientation(a, b, c);
    if (o == CGAL::COLLINEAR) continue;
    return CGAL::orientation(a, b, p) != -o && CGAL::orientation(b, c, p) != -o && CGAL::orientation(c, a, p) != -o;
  }
  return false;
}

// Signed count of the listed faces that the segment from q to (end_x, q.y,
// q.z) crosses: +1 where a face's normal points along the segment (the
// winding number drops by one across it), -1 against. The segment's end
// must lie off the surface. Returns false when q lies on a face (its
// generalized winding number is then fractional).
bool SignedCrossings(const GridCorners& corners, const std::vector<int>& faces, const double q[3],
                     double end_x, int& sum) {
  sum = 0;
  const Point2 p(q[1], q[2]);
  const K::Point_3 from(q[0], q[1], q[2]), to(end_x, q[1], q[2]);
  const int along = end_x > q[0] ? 1 : -1;
  const double x_lo = std::min(q[0], end_x), x_hi = std::max(q[0], end_x);
  for (int f : faces) {
    double t[9];
    corners(f, t);
    // Boxes first: a face wholly to one side of the segment is not crossed.
    if (std::max({t[1], t[4], t[7]}) < q[1] || std::min({t[1], t[4], t[7]}) > q[1] ||
        std::max({t[2], t[5], t[8]}) < q[2] || std::min({t[2], t[5], t[8]}) > q[2] ||
        std::max({t[0], t[3], t[6]}) < x_lo || std::min({t[0], t[3], t[6]}) > x_hi)
      continue;
    if (OnFace(t, q)) return false;
    const Point2 a(t[1], t[2]), b(t[4], t[5]), c(t[7], t[8]);
    const CGAL::Orientation o = CGAL::orientation(a, b, c);
    if (o == CGAL::COLLINEAR) continue;  // edge-on: the perturbed line misses it
    const int turn = o == CGAL::LEFT_TURN ? 1 : -1;
    if (PerturbedSide(a, b, p) != turn || PerturbedSide(b, c, p) != turn || PerturbedSide(c, a, p) != turn)
      continue;
    const K::Point_3 A(t[0], t[1], t[2]), B(t[3], t[4], t[5]), C(t[6], t[7], t[8]);
    const CGAL::Orientation s_from = CGAL::orientation(A, B, C, from);
    if (s_from == CGAL::COPLANAR) return false;
    const CGAL::Orientation s_to = CGAL::orientation(A, B, C, to);
    if (s_to == CGAL::COPLANAR) return false;
    // A face turning left seen from +x has its normal along +x.
    if (s_from != s_to) sum += turn * along;
  }
  return true;
}

// The stretch of grid.list naming the triangles that reach cell c (empty
// for a cell that no triangle reaches).
inline void CellList(const FastWindingNumberBVH::CellGrid& grid, std::size_t c, std::uint32_t& first,
                     std::uint32_t& last) {
  const std::uint64_t word = grid.listed[c >> 6], bit = std::uint64_t{1} << (c & 63);
  if (!(word & bit)) {
    first = last = 0;
    return;
  }
  const std::size_t i = grid.listed_before[c >> 6] + static_cast<std::size_t>(__builtin_popcountll(word & (bit - 1)));
  first = grid.list_start[i];
  last = grid.list_start[i + 1];
}

// Winding number of q in the surface cell (cx, cy, cz): the value of the
// next cell along +x that has one, plus the signed crossings on the way.
// False when q lies on the surface or the way passes more than
// kMaxNearFaces faces.
bool NearWinding(const FastWindingNumberBVH& tree, const double q[3], int cx, int cy, int cz,
                 std::vector<int>& faces, double& w) {
  const FastWindingNumberBVH::CellGrid& grid = tree.grid;
  const GridCorners corners{grid.vertices.data(), tree.triangles.data()};
  faces.clear();
  const std::size_t row = static_cast<std::size_t>(grid.dims[0]) *
                          (cy + static_cast<std::size_t>(grid.dims[1]) * cz);
  // Only faces whose (y, z) box holds q's can cross the line; they are few,
  // so they are kept while walking and the rest never leave the cell lists.
  int x = cx, lists = 0;
  std::size_t scanned = 0;
  for (; x < grid.dims[0]; ++x) {
    const std::size_t c = row + x;
    std::uint32_t first, last;
    CellList(grid, c, first, last);
    if (first == last) {
      if (grid.cells[c] != FastWindingNumberBVH::CellGrid::kSurfaceCell) break;
      continue;
    }
    const std::size_t before = faces.size();
    for (std::uint32_t i = first; i < last; ++i) {
      const int f = grid.list[i];
      double t[9];
      corners(f, t);
      if (std::max({t[1], t[4], t[7]}) < q[1] || std::min({t[1], t[4], t[7]}) > q[1] ||
          std::max({t[2], t[5], t[8]}) < q[2] || std::min({t[2], t[5], t[8]}) > q[2])
        continue;
      faces.push_back(f);
    }
    lists += faces.size() > before;
    // Where faces crowd far below the cell size the tree's walk is cheaper.
    scanned += last - first;
    if (scanned > kMaxNearFaces) return false;
  }
  if (x == grid.dims[0]) return false;  // no free cell with a value: the border always has one
  if (lists > 1) {  // a face reaching several of the cells counts once
    std::sort(faces.begin(), faces.end());
    faces.erase(std::unique(faces.begin(), faces.end()), faces.end());
  }
  const double end_x = grid.lo[0] + (x + 0.5) / grid.inv_step;
  int crossings;
  if (!SignedCrossings(corners, faces, q, end_x, crossings)) return false;
  w = grid.cells[row + x] + crossings;
  return true;
}

// Fills tree.grid for a closed mesh; leaves it empty when the mesh is open,
// small, or its triangles' boxes would cover too much of the grid to pay.
void BuildCellGrid(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F, FastWindingNumberBVH& tree, double slack) {
  using Grid = FastWindingNumberBVH::CellGrid;
  tree.grid = Grid();
  // Most closed meshes close by their indices already; welding equal
  // positions first is only needed for the rest.
  if (tree.nodes.empty() || F.rows() < kGridMinFaces || !(EdgesCancel(V, F, false) || EdgesCancel(V, F, true)))
    return;
  double lo[3], hi[3];
  for (int k = 0; k < 3; ++k) {
    lo[k] = std::numeric_limits<double>::infinity();
    hi[k] = -lo[k];
  }
  auto valid = [&](Eigen::Index f) {
    for (int k = 0; k < 3; ++k)
      if (F(f, k) < 0 || F(f, k) >= V.rows()) return false;
    return true;
  };
  for (Eigen::Index f = 0; f < F.rows(); ++f)
    for (int c = 0; c < 3 && valid(f); ++c)
      for (int k = 0; k < 3; ++k) {
        const double x = V(F(f, c), k);
        if (!std::isfinite(x)) return;
        lo[k] = std::min(lo[k], x);
        hi[k] = std::max(hi[k], x);
      }
  const double largest_extent = std::max({hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]});
  if (!(largest_extent > 0)) return;
  // Cubic cells, about kGridCellsPerFace per face; flat axes count as a
  // sixty-fourth of the largest so that the step stays finite.
  double volume = 1;
  for (int k = 0; k < 3; ++k) volume *= std::max(hi[k] - lo[k], largest_extent / 64);
  const double target = std::min(kGridCellsPerFace * static_cast<double>(F.rows()), kGridMaxCells);
  const double step = std::cbrt(volume / target);
  if (!(step > 0) || !std::isfinite(step)) return;
  Grid grid;
  double cells = 1;
  for (int k = 0; k < 3; ++k) {
    // A free layer of cells on every side, whatever the rounding.
    grid.lo[k] = lo[k] - 1.5 * step;
    grid.dims[k] = static_cast<int>(std::ceil((hi[k] - lo[k]) / step)) + 3;
    cells *= grid.dims[k];
  }
  if (cells > 4 * kGridMaxCells) return;  // also keeps cell numbers within int
  grid.inv_step = 1.0 / step;
  const int nx = grid.dims[0], ny = grid.dims[1], nz = grid.dims[2];
  const std::size_t count = static_cast<std::size_t>(cells);
  // Every (cell, face) pair where the face, slightly widened, meets the cell.
  const double widen = slack + 1e-6 * step;
  auto cell_of = [&](double x, int k) {
    const double c = std::floor((x - grid.lo[k]) * grid.inv_step);
    return static_cast<int>(std::clamp(c, 0.0, static_cast<double>(grid.dims[k] - 1)));
  };
  // Faces are marked in parallel chunks, each with its own (cell, face) list;
  // reading the chunks in order gives the pairs in face order, as one pass would.
  constexpr Eigen::Index kChunkFaces = 2048;
  const Eigen::Index chunk_count = (F.rows() + kChunkFaces - 1) / kChunkFaces;
  std::vector<std::vector<std::pair<int, int>>> chunk_pairs(static_cast<std::size_t>(chunk_count));
  std::vector<double> chunk_marked(static_cast<std::size_t>(chunk_count), 0.0);
  // Boxes covering this many cells in all make the grid too costly to pay;
  // any chunk past it alone ends the marking.
  const double marked_limit = 16 * cells;
  std::atomic<bool> too_many{false};
  core::ParallelForRange<Eigen::Index>(0, chunk_count, 1, [&](const core::IndexRange<Eigen::Index>& r) {
    for (Eigen::Index chunk = r.begin(); chunk < r.end(); ++chunk) {
      auto& pairs = chunk_pairs[chunk];
      double& marked = chunk_marked[chunk];
      const Eigen::Index last = std::min(F.rows(), (chunk + 1) * kChunkFaces);
      for (Eigen::Index f = chunk * kChunkFaces; f < last; ++f) {
        if (!valid(f)) continue;
        int c0[3], c1[3];
        for (int k = 0; k < 3; ++k) {
          const double a = V(F(f, 0), k), b = V(F(f, 1), k), c = V(F(f, 2), k);
          c0[k] = cell_of(std::min({a, b, c}) - widen, k);
          c1[k] = cell_of(std::max({a, b, c}) + widen, k);
        }
        marked += double(c1[0] - c0[0] + 1) * (c1[1] - c0[1] + 1) * (c1[2] - c0[2] + 1);
        if (marked > marked_limit || too_many.load(std::memory_order_relaxed)) {
          too_many = true;
          return;
        }
        // A face whose box spans several cells along one axis only crosses
        // every cell of that run: no separating-axis test is needed.
        const bool single = (c0[0] != c1[0]) + (c0[1] != c1[1]) + (c0[2] != c1[2]) <= 1;
        const Vec t[3] = {{V(F(f, 0), 0), V(F(f, 0), 1), V(F(f, 0), 2)},
                          {V(F(f, 1), 0), V(F(f, 1), 1), V(F(f, 1), 2)},
                          {V(F(f, 2), 0), V(F(f, 2), 1), V(F(f, 2), 2)}};
        for (int z = c0[2]; z <= c1[2]; ++z)
          for (int y = c0[1]; y <= c1[1]; ++y)
            for (int x = c0[0]; x <= c1[0]; ++x) {
              const Vec centre{grid.lo[0] + (x + 0.5) * step, grid.lo[1] + (y + 0.5) * step,
                               grid.lo[2] + (z + 0.5) * step};
              if (single || TriangleMeetsCube(t, centre, 0.5 * step + widen))
                pairs.emplace_back(x + nx * (y + ny * z), static_cast<int>(f));
            }
      }
    }
  });
  if (too_many) return;
  // Whole cell counts: the sum is exact in any order.
  double marked = 0;
  std::size_t pair_count = 0;
  for (std::size_t chunk = 0; chunk < chunk_pairs.size(); ++chunk) {
    marked += chunk_marked[chunk];
    pair_count += chunk_pairs[chunk].size();
  }
  if (marked > marked_limit) return;
  if (pair_count >= std::numeric_limits<std::uint32_t>::max()) return;
  // Lists by cell, faces in row order within a cell. Chunks count and place
  // their pairs at the same time; a face meets a cell at most once, so
  // sorting every cell's list afterwards gives the row order whatever the
  // order of placing.
  std::vector<std::uint32_t> start(count + 1, 0);  // every cell's, while building
  const auto for_chunks = [&](auto&& visit) {
    core::ParallelForRange<std::size_t>(0, chunk_pairs.size(), 1,
                      [&](const core::IndexRange<std::size_t>& r) {
                        for (std::size_t chunk = r.begin(); chunk < r.end(); ++chunk)
                          for (const auto& p : chunk_pairs[chunk]) visit(p);
                      });
  };
  for_chunks([&](const std::pair<int, int>& p) {
    __atomic_fetch_add(&start[p.first + 1], 1u, __ATOMIC_RELAXED);
  });
  for (std::size_t c = 0; c < count; ++c) start[c + 1] += start[c];
  grid.list.resize(pair_count);
  {
    std::vector<std::uint32_t, core::UninitialisedAllocator<std::uint32_t>> fill(start.begin(),
                                                                                start.end() - 1);
    for_chunks([&](const std::pair<int, int>& p) {
      grid.list[__atomic_fetch_add(&fill[p.first], 1u, __ATOMIC_RELAXED)] = p.second;
    });
  }
  decltype(chunk_pairs)().swap(chunk_pairs);
  core::ParallelForRange<std::size_t>(0, count, 4096, [&](const core::IndexRange<std::size_t>& r) {
    for (std::size_t c = r.begin(); c < r.end(); ++c)
      if (start[c + 1] - start[c] > 1)
        std::sort(grid.list.begin() + start[c], grid.list.begin() + start[c + 1]);
  });
  grid.vertices.resize(static_cast<std::size_t>(V.rows()) * 3);
  core::ParallelForRange<Eigen::Index>(0, V.rows(), kParallelGrain,
                    [&](const core::IndexRange<Eigen::Index>& r) {
                      for (Eigen::Index v = r.begin(); v < r.end(); ++v)
                        for (int k = 0; k < 3; ++k) grid.vertices[3 * v + k] = V(v, k);
                    });
  const GridCorners corners{grid.vertices.data(), tree.triangles.data()};
  // Connected regions of free cells (across cell faces) by union-find with
  // every set rooted at its first cell; within a run of free cells along x
  // only the run's first cell and the starts of touching runs below need a
  // union.
  std::vector<int> parent(count);  // -1 occupied, else a cell of the same region no later than this one
  for (std::size_t c = 0; c < count; ++c) parent[c] = start[c] == start[c + 1] ? 0 : -1;
  auto find = [&](int c) {
    while (parent[c] != c) c = parent[c] = parent[parent[c]];
    return c;
  };
  auto unite = [&](int a, int b) {
    a = find(a);
    b = find(b);
    if (a != b) parent[std::max(a, b)] = std::min(a, b);
  };
  const int sy = nx, sz = nx * ny;
  for (int z = 0, c = 0; z < nz; ++z)
    for (int y = 0; y < ny; ++y) {
      int run = -1;  // a cell of the current run of free cells
      for (int x = 0; x < nx; ++x, ++c) {
        if (parent[c] < 0) {
          run = -1;
          continue;
        }
        parent[c] = run >= 0 ? run : c;
        const bool left_free = run >= 0;
        if (run < 0) run = c;
        if (y > 0 && parent[c - sy] >= 0 && !(left_free && parent[c - sy - 1] >= 0)) unite(c, c - sy);
        if (z > 0 && parent[c - sz] >= 0 && !(left_free && parent[c - sz - 1] >= 0)) unite(c, c - sz);
      }
    }
  // Roots in cell order: parent[c] < c is final by the time c is reached.
  std::vector<int> seed;  // the first cell of every region
  for (int c = 0; c < static_cast<int>(count); ++c) {
    if (parent[c] < 0) continue;
    if (parent[c] == c) seed.push_back(c);
    else parent[c] = parent[parent[c]];
  }
  // The region around the mesh holds cell 0 (a border cell) and reads 0.
  // Every other region's first cell has, along -x, occupied cells and then a
  // cell of an earlier region: its value plus the signed crossings between.
  if (seed.empty() || seed[0] != 0) return;
  constexpr int kUnknown = std::numeric_limits<int>::min();
  std::vector<int> value(seed.size(), kUnknown);
  value[0] = 0;
  std::vector<int> faces;
  for (std::size_t i = 1; i < seed.size(); ++i) {
    const int c = seed[i];
    int x = c % nx;
    const int y = (c / nx) % ny, z = c / sz;
    faces.clear();
    int e = c - 1;
    for (--x; x >= 0 && parent[e] < 0; --x, --e)
      faces.insert(faces.end(), grid.list.begin() + start[e], grid.list.begin() + start[e + 1]);
    if (x < 0) continue;
    const int before = value[std::lower_bound(seed.begin(), seed.end(), parent[e]) - seed.begin()];
    if (before == kUnknown) continue;
    std::sort(faces.begin(), faces.end());
    faces.erase(std::unique(faces.begin(), faces.end()), faces.end());
    const double q[3] = {grid.lo[0] + (c % nx + 0.5) * step, grid.lo[1] + (y + 0.5) * step,
                         grid.lo[2] + (z + 0.5) * step};
    int crossings;
    if (!SignedCrossings(corners, faces, q, grid.lo[0] + (x + 0.5) * step, crossings)) continue;
    value[i] = before + crossings;
  }
  grid.cells.resize(count);
  std::size_t next = 0;
  for (std::size_t c = 0; c < count; ++c) {
    if (parent[c] < 0) {
      grid.cells[c] = Grid::kSurfaceCell;
    } else if (parent[c] == static_cast<int>(c)) {
      const int v = value[next++];
      grid.cells[c] = v != kUnknown && std::abs(v) < 32000 ? static_cast<short>(v) : Grid::kSurfaceCell;
    } else {
      grid.cells[c] = grid.cells[parent[c]];
    }
  }
  // Only listed cells keep their start: one bit a cell, and the count of
  // listed cells before every word of 64.
  const std::size_t words = (count + 63) / 64;
  grid.listed.resize(words);
  core::ParallelForRange<std::size_t>(0, words, 1024, [&](const core::IndexRange<std::size_t>& r) {
    for (std::size_t w = r.begin(); w < r.end(); ++w) {
      std::uint64_t bits = 0;
      for (std::size_t c = 64 * w, last = std::min(count, 64 * w + 64); c < last; ++c)
        if (start[c + 1] != start[c]) bits |= std::uint64_t{1} << (c - 64 * w);
      grid.listed[w] = bits;
    }
  });
  grid.listed_before.resize(words);
  std::uint32_t listed = 0;
  for (std::size_t w = 0; w < words; ++w) {
    grid.listed_before[w] = listed;
    listed += static_cast<std::uint32_t>(__builtin_popcountll(grid.listed[w]));
  }
  grid.list_start.resize(static_cast<std::size_t>(listed) + 1);
  core::ParallelForRange<std::size_t>(0, words, 1024, [&](const core::IndexRange<std::size_t>& r) {
    for (std::size_t w = r.begin(); w < r.end(); ++w) {
      std::uint32_t i = grid.listed_before[w];
      for (std::size_t c = 64 * w, last = std::min(count, 64 * w + 64); c < last; ++c)
        if (start[c + 1] != start[c]) grid.list_start[i++] = start[c];
    }
  });
  grid.list_start[listed] = start[count];
  tree.grid = std::move(grid);
}

// The winding number from the grid, when the point's cell has one or the
// point lies off the surface in a cell that lists its triangles.
inline bool GridWinding(const FastWindingNumberBVH& tree, double px, double py, double pz,
                        std::vector<int>& faces, double& w) {
  const FastWindingNumberBVH::CellGrid& grid = tree.grid;
  if (grid.cells.empty()) return false;
  const double p[3] = {px, py, pz};
  int c[3];
  for (int k = 0; k < 3; ++k) {
    const double f = (p[k] - grid.lo[k]) * grid.inv_step;
    if (std::isnan(f)) return false;
    if (f < 0 || f >= grid.dims[k]) {
      w = 0.0;  // beyond the grid, around the mesh
      return true;
    }
    c[k] = static_cast<int>(f);
  }
  const short v = grid.cells[c[0] + static_cast<std::size_t>(grid.dims[0]) *
                                        (c[1] + static_cast<std::size_t>(grid.dims[1]) * c[2])];
  if (v == FastWindingNumberBVH::CellGrid::kSurfaceCell) return NearWinding(tree, p, c[0], c[1], c[2], faces, w);
  w = v;
  return true;
}

}  // namespace

void FastWindingNumberBVH::clear() {
  points.clear();
  triangles.clear();
  nodes.clear();
  spheres.clear();
  expansions.clear();
  faces.clear();
  slabs.clear();
  grid = CellGrid();
}

void BuildWindingTree(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F, int expansion_order,
                      FastWindingNumberBVH& tree, bool cell_grid) {
  tree.clear();
  tree.order = std::clamp(expansion_order, 0, 2);
  const Eigen::Index nv = V.rows();
  tree.points.resize(static_cast<std::size_t>(nv) * 3);
  // The largest magnitude is a maximum, the same in any order.
  const double largest = core::ParallelReduce(
      static_cast<std::size_t>(nv), kParallelGrain, 0.0,
      [&](std::size_t begin, std::size_t end, double acc) {
        for (Eigen::Index i = static_cast<Eigen::Index>(begin); i < static_cast<Eigen::Index>(end); ++i)
          for (int k = 0; k < 3; ++k) {
            tree.points[3 * i + k] = static_cast<float>(V(i, k));
            if (std::isfinite(V(i, k))) acc = std::max(acc, std::abs(V(i, k)));
          }
        return acc;
      },
      [](double x, double y) { return std::max(x, y); });
  // Kept triangles are numbered by their position among the valid faces.
  std::vector<int> kept;
  kept.reserve(static_cast<std::size_t>(F.rows()));
  for (Eigen::Index f = 0; f < F.rows(); ++f) {
    bool valid = F.cols() >= 3;
    for (int k = 0; valid && k < 3; ++k) valid = F(f, k) >= 0 && F(f, k) < nv;
    if (valid) kept.push_back(static_cast<int>(f));
  }
  const int n = static_cast<int>(kept.size());
  std::vector<TriangleInfo, core::UninitialisedAllocator<TriangleInfo>> info(static_cast<std::size_t>(n));
  std::vector<CentroidItem, core::UninitialisedAllocator<CentroidItem>> order(static_cast<std::size_t>(n));
  tree.triangles.resize(static_cast<std::size_t>(n) * 3);
  core::ParallelForRange<int>(0, n, kParallelGrain, [&](const core::IndexRange<int>& r) {
    for (int i = r.begin(); i < r.end(); ++i) {
      const Eigen::Index f = kept[i];
      for (int k = 0; k < 3; ++k) tree.triangles[3 * static_cast<std::size_t>(i) + k] = F(f, k);
      TriangleInfo& t = info[i];
      t.a = {V(F(f, 0), 0), V(F(f, 0), 1), V(F(f, 0), 2)};
      t.b = {V(F(f, 1), 0), V(F(f, 1), 1), V(F(f, 1), 2)};
      t.c = {V(F(f, 2), 0), V(F(f, 2), 1), V(F(f, 2), 2)};
      t.centroid = Mul(Add(Add(t.a, t.b), t.c), 1.0 / 3.0);
      t.area_vector = Mul(Cross(Sub(t.b, t.a), Sub(t.c, t.a)), 0.5);
      t.area = Norm(t.area_vector);
      order[i] = {{t.centroid.x, t.centroid.y, t.centroid.z}, i};
    }
  });
  // The public face ids are rows of F: the mapping is applied at the end
  // when faces were skipped.
  if (n == 0) {
    if (tree.points.empty()) tree.points.assign(3, 0.0f);  // built, but without triangles
    return;
  }
  const double slack = 4.0 * largest * std::numeric_limits<float>::epsilon();
  std::vector<double, core::UninitialisedAllocator<double>> areas;
  Builder builder{info, order, tree, areas, slack, {}};
  builder.FillCounts(n);
  const Builder::Counts counts = builder.CountsOf(n);
  tree.nodes.assign(counts.nodes, {});
  // Every sphere and expansion is written whole by the build.
  tree.spheres.resize(counts.nodes);
  tree.expansions.resize(counts.inner);
  areas.resize(counts.nodes);
  builder.Build(0, 0, 0, n);
  decltype(areas)().swap(areas);
  // The shifted child spheres bound an inner node loosely; its true reach
  // over its corners is much tighter and decides how early an evaluation may
  // expand. A leaf's sphere is already its reach. An inner node's triangles
  // are a stretch of `order` from its first leaf to its last.
  auto first_face = [&](int node) {
    while (!tree.nodes[node].leaf()) node = tree.nodes[node].child[0];
    return tree.nodes[node].first;
  };
  auto end_face = [&](int node) {
    while (!tree.nodes[node].leaf()) {
      int last = 0;
      for (int k = 0; k < 4 && tree.nodes[node].child[k] != -1; ++k) last = k;
      node = tree.nodes[node].child[last];
    }
    return tree.nodes[node].first + tree.nodes[node].count;
  };
  // Largest squared distance from p of the corners of order[begin, end).
  auto farthest = [&](const Vec& p, int begin, int end) {
    double r2 = 0;
    for (int i = begin; i < end; ++i) {
      const TriangleInfo& t = info[order[i].id];
      for (const Vec& corner : {t.a, t.b, t.c}) {
        const Vec e = Sub(corner, p);
        r2 = std::max(r2, Dot(e, e));
      }
    }
    return r2;
  };
  auto finish_inner = [&](int node, double r2) {
    auto& sp = tree.spheres[node];
    const double reach = std::min(std::sqrt(r2) + slack, std::sqrt(sp.radius2));
    sp.radius2 = reach * reach;
    FinishExpansion(tree.expansions[tree.nodes[node].first]);
  };
  // The few nodes near the root hold most of the corners between them: each
  // is spread over the threads on its own (a maximum, the same in any
  // order), so that no single chunk of nodes walks the whole mesh.
  constexpr int kWideNode = 1 << 16;
  std::vector<int> wide;
  core::ParallelForRange<int>(0, counts.nodes, 256, [&](const core::IndexRange<int>& r) {
    for (int node = r.begin(); node < r.end(); ++node) {
      if (tree.nodes[node].leaf()) continue;
      const int first = first_face(node), last = end_face(node);
      if (last - first > kWideNode) continue;
      const auto& sp = tree.spheres[node];
      finish_inner(node, farthest(Vec{sp.centre[0], sp.centre[1], sp.centre[2]}, first, last));
    }
  });
  // The children of a node no wider than kWideNode are no wider either.
  for (std::vector<int> stack{0}; !stack.empty();) {
    const int node = stack.back();
    stack.pop_back();
    if (tree.nodes[node].leaf() || end_face(node) - first_face(node) <= kWideNode) continue;
    wide.push_back(node);
    for (const int child : tree.nodes[node].child)
      if (child != -1) stack.push_back(child);
  }
  for (const int node : wide) {
    const int first = first_face(node), last = end_face(node);
    const auto& sp = tree.spheres[node];
    const Vec p{sp.centre[0], sp.centre[1], sp.centre[2]};
    const double r2 = core::ParallelReduce(
        static_cast<std::size_t>(last - first), kParallelGrain, 0.0,
        [&](std::size_t begin, std::size_t end, double acc) {
          return std::max(acc, farthest(p, first + static_cast<int>(begin), first + static_cast<int>(end)));
        },
        [](double x, double y) { return std::max(x, y); });
    finish_inner(node, r2);
  }
  decltype(info)().swap(info);
  // Leaves name face rows; positions among the valid faces are translated
  // when faces were skipped.
  const std::vector<int>& face_row = kept;
  tree.faces.resize(static_cast<std::size_t>(n));
  core::ParallelFor(static_cast<std::size_t>(n), kParallelGrain, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) tree.faces[i] = face_row[order[i].id];
  });
  decltype(order)().swap(order);
  if (static_cast<int>(face_row.size()) != static_cast<int>(F.rows())) {
    std::vector<int> tris(static_cast<std::size_t>(F.rows()) * 3, 0);
    for (int i = 0; i < n; ++i)
      for (int k = 0; k < 3; ++k) tris[3 * face_row[i] + k] = tree.triangles[3 * i + k];
    tree.triangles.swap(tris);
  }
  // The slabs of the leaves and of the small inner nodes, from the corners
  // the distance queries read (the faces below a node are one stretch of
  // `faces`).
  tree.slabs.resize(tree.nodes.size());
  core::ParallelFor(tree.nodes.size(), 1024, [&](std::size_t begin, std::size_t end) {
    for (std::size_t node = begin; node < end; ++node) {
      FastWindingNumberBVH::Slab& slab = tree.slabs[node];
      slab.normal[0] = slab.normal[1] = slab.normal[2] = 0;
      slab.lo = -std::numeric_limits<double>::infinity();
      slab.hi = std::numeric_limits<double>::infinity();
      const int first = first_face(static_cast<int>(node)), last = end_face(static_cast<int>(node));
      if (last - first > FastWindingNumberBVH::kSlabFaces) continue;
      Vec sum{0, 0, 0};
      for (int i = first; i < last; ++i) {
        const int f = tree.faces[i];
        const Vec a = TreeCorner(tree, f, 0), b = TreeCorner(tree, f, 1), c = TreeCorner(tree, f, 2);
        sum = Add(sum, Cross(Sub(b, a), Sub(c, a)));
      }
      const double length = Norm(sum);
      if (!(length > 0) || !std::isfinite(length)) continue;
      const Vec n = Mul(sum, 1.0 / length);
      double lo = std::numeric_limits<double>::infinity(), hi = -lo;
      for (int i = first; i < last; ++i)
        for (int k = 0; k < 3; ++k) {
          const double h = Dot(n, TreeCorner(tree, tree.faces[i], k));
          lo = std::min(lo, h);
          hi = std::max(hi, h);
        }
      if (!std::isfinite(lo) || !std::isfinite(hi)) continue;
      slab = {{n.x, n.y, n.z}, lo, hi};
    }
  });
  if (cell_grid) BuildCellGrid(V, F, tree, slack);
}

void FastWindingNumber(const FastWindingNumberBVH& tree, float accuracy_scale, const Eigen::MatrixXd& Q,
                       Eigen::VectorXd& W) {
  W.resize(Q.rows());
  core::ParallelForRange<Eigen::Index>(0, Q.rows(), 256,
                    [&](const core::IndexRange<Eigen::Index>& r) {
                      std::vector<int> faces;
                      for (Eigen::Index i = r.begin(); i < r.end(); ++i) {
                        double w;
                        if (!GridWinding(tree, Q(i, 0), Q(i, 1), Q(i, 2), faces, w))
                          w = SolidAngleAt(tree, accuracy_scale, {Q(i, 0), Q(i, 1), Q(i, 2)}) / (4.0 * kPi);
                        W(i) = w;
                      }
                    });
}

float FastWindingNumber(const FastWindingNumberBVH& tree, float accuracy_scale, float px, float py, float pz) {
  double w;
  std::vector<int> faces;
  if (GridWinding(tree, px, py, pz, faces, w)) return static_cast<float>(w);
  return static_cast<float>(SolidAngleAt(tree, accuracy_scale, {px, py, pz}) / (4.0 * kPi));
}

double FastWindingNumber(const FastWindingNumberBVH& tree, double accuracy_scale, const double q[3]) {
  double w;
  std::vector<int> faces;
  if (GridWinding(tree, q[0], q[1], q[2], faces, w)) return w;
  return SolidAngleAt(tree, accuracy_scale, {q[0], q[1], q[2]}) / (4.0 * kPi);
}

// ---- Ray hits ----

int WindingTreeRayHits(const FastWindingNumberBVH& tree, const Eigen::RowVector3d& origin,
                       const Eigen::RowVector3d& direction, std::vector<WindingTreeHit>& hits) {
  hits.clear();
  if (tree.nodes.empty()) return 0;
  const Vec o{origin(0), origin(1), origin(2)};
  const Vec d{direction(0), direction(1), direction(2)};
  const double dd = Dot(d, d);
  if (!(dd > 0.0)) return 0;
  // The sphere may hold a hit when the ray passes within its radius (t > 0 side
  // or the origin inside).
  auto sphere_hit = [&](const FastWindingNumberBVH::Sphere& nd) {
    const Vec c{nd.centre[0], nd.centre[1], nd.centre[2]};
    const Vec oc = Sub(c, o);
    const double oc2 = Dot(oc, oc);
    if (oc2 <= nd.radius2) return true;
    const double proj = Dot(oc, d);
    if (proj <= 0.0) return false;
    const double dist2 = oc2 - proj * proj / dd;
    return dist2 <= nd.radius2 * (1.0 + 1e-12);
  };
  auto test_triangle = [&](int f) {
    const Vec a = TreeCorner(tree, f, 0), b = TreeCorner(tree, f, 1), c = TreeCorner(tree, f, 2);
    const Vec e1 = Sub(b, a), e2 = Sub(c, a);
    const Vec p = Cross(d, e2);
    const double det = Dot(e1, p);
    if (std::abs(det) <= 1e-6) return;
    const double inv = 1.0 / det;
    const Vec s = Sub(o, a);
    const double u = Dot(s, p) * inv;
    if (u < 0.0 || u > 1.0) return;
    const Vec qv = Cross(s, e1);
    const double v = Dot(d, qv) * inv;
    if (v < 0.0 || u + v > 1.0) return;
    const double t = Dot(e2, qv) * inv;
    if (!(t > 0.0)) return;
    hits.push_back({f, -1, static_cast<float>(u), static_cast<float>(v), static_cast<float>(t)});
  };
  WalkTree(
      tree, [&](int node) { return sphere_hit(tree.spheres[node]); },
      [&](int f) {
        test_triangle(f);
        return true;
      });
  std::sort(hits.begin(), hits.end(), [](const WindingTreeHit& x, const WindingTreeHit& y) {
    return x.t < y.t || (x.t == y.t && x.id < y.id);
  });
  return static_cast<int>(hits.size());
}

// ---- Triangle hits ----

namespace {

// Squared distance from p to the closed triangle (a, b, c) (Ericson's
// closest-point walk over the Voronoi regions).
double PointTriangleDistance2(const Vec& p, const Vec& a, const Vec& b, const Vec& c) {
  const Vec ab = Sub(b, a), ac = Sub(c, a), ap = Sub(p, a);
  const double d1 = Dot(ab, ap), d2 = Dot(ac, ap);
  auto dist2 = [&](const Vec& q) {
    const Vec e = Sub(p, q);
    return Dot(e, e);
  };
  if (d1 <= 0 && d2 <= 0) return dist2(a);
  const Vec bp = Sub(p, b);
  const double d3 = Dot(ab, bp), d4 = Dot(ac, bp);
  if (d3 >= 0 && d4 <= d3) return dist2(b);
  const double vc = d1 * d4 - d3 * d2;
  if (vc <= 0 && d1 >= 0 && d3 <= 0) return dist2(Add(a, Mul(ab, d1 / (d1 - d3))));
  const Vec cp = Sub(p, c);
  const double d5 = Dot(ab, cp), d6 = Dot(ac, cp);
  if (d6 >= 0 && d5 <= d6) return dist2(c);
  const double vb = d5 * d2 - d1 * d6;
  if (vb <= 0 && d2 >= 0 && d6 <= 0) return dist2(Add(a, Mul(ac, d2 / (d2 - d6))));
  const double va = d3 * d6 - d5 * d4;
  if (va <= 0 && (d4 - d3) >= 0 && (d5 - d6) >= 0)
    return dist2(Add(b, Mul(Sub(c, b), (d4 - d3) / ((d4 - d3) + (d5 - d6)))));
  const double denom = va + vb + vc;
  if (!(denom != 0.0)) {  // degenerate triangle: nearest of its three edges
    auto seg = [&](const Vec& s0, const Vec& s1) {
      const Vec e = Sub(s1, s0);
      const double ee = Dot(e, e);
      const double t = ee > 0 ? std::clamp(Dot(Sub(p, s0), e) / ee, 0.0, 1.0) : 0.0;
      return dist2(Add(s0, Mul(e, t)));
    };
    return std::min({seg(a, b), seg(b, c), seg(c, a)});
  }
  const double v = vb / denom, w = vc / denom;
  return dist2(Add(a, Add(Mul(ab, v), Mul(ac, w))));
}

K::Point_3 P3(const Vec& v) { return K::Point_3(v.x, v.y, v.z); }

// Exact intersection test of two closed triangles; degenerate ones are taken
// as the segment or point they span.
bool ClosedTrianglesMeet(const Vec& a0, const Vec& a1, const Vec& a2, const Vec& b0, const Vec& b1,
                         const Vec& b2) {
  const K::Point_3 pa[3] = {P3(a0), P3(a1), P3(a2)}, pb[3] = {P3(b0), P3(b1), P3(b2)};
  const K::Triangle_3 ta(pa[0], pa[1], pa[2]), tb(pb[0], pb[1], pb[2]);
  const bool da = ta.is_degenerate(), db = tb.is_degenerate();
  if (!da && !db) return CGAL::do_intersect(ta, tb);
  // A degenerate triangle is the union of its three (possibly degenerate) edges.
  auto edges_meet = [](const K::Point_3* deg, const K::Point_3* other, bool other_degenerate) {
    for (int i = 0; i < 3; ++i) {
      const K::Point_3& s = deg[i];
      const K::Point_3& e = deg[(i + 1) % 3];
      if (!other_degenerate) {
        const K::Triangle_3 t(other[0], other[1], other[2]);
        if (s == e ? t.has_on(s) : CGAL::do_intersect(K::Segment_3(s, e), t)) return true;
      } else {
        for (int j = 0; j < 3; ++j) {
          const K::Point_3& s2 = other[j];
          const K::Point_3& e2 = other[(j + 1) % 3];
          bool meet;
          if (s == e && s2 == e2) meet = s == s2;
          else if (s == e) meet = K::Segment_3(s2, e2).has_on(s);
          else if (s2 == e2) meet = K::Segment_3(s, e).has_on(s2);
          else meet = CGAL::do_intersect(K::Segment_3(s, e), K::Segment_3(s2, e2));
          if (meet) return true;
        }
      }
    }
    return false;
  };
  return da ? edges_meet(pa, pb, db) : edges_meet(pb, pa, da);
}

template <class Corners>
int TriangleHitsImpl(const FastWindingNumberBVH& tree, const Corners& corners, const Eigen::RowVector3d& a,
                     const Eigen::RowVector3d& b, const Eigen::RowVector3d& c, std::vector<int>& hits,
                     bool first_only) {
  hits.clear();
  if (tree.nodes.empty()) return 0;
  const Vec q[3] = {{a(0), a(1), a(2)}, {b(0), b(1), b(2)}, {c(0), c(1), c(2)}};
  const Vec lo{std::min({q[0].x, q[1].x, q[2].x}), std::min({q[0].y, q[1].y, q[2].y}),
               std::min({q[0].z, q[1].z, q[2].z})};
  const Vec hi{std::max({q[0].x, q[1].x, q[2].x}), std::max({q[0].y, q[1].y, q[2].y}),
               std::max({q[0].z, q[1].z, q[2].z})};
  auto sphere_meets = [&](const FastWindingNumberBVH::Sphere& nd) {
    const Vec centre{nd.centre[0], nd.centre[1], nd.centre[2]};
    bool all_inside = true;
    for (const Vec& p : q) {
      const Vec e = Sub(p, centre);
      if (Dot(e, e) > nd.radius2) all_inside = false;
    }
    if (all_inside) return true;
    // Conservative: a relative margin keeps rounding from pruning a touching sphere.
    return PointTriangleDistance2(centre, q[0], q[1], q[2]) <= nd.radius2 * (1.0 + 1e-9);
  };
  WalkTree(
      tree, [&](int node) { return sphere_meets(tree.spheres[node]); },
      [&](int f) {
        Vec t[3];
        corners(f, t);
        // Boxes apart on an axis (compared on the very corners the exact
        // test reads) cannot meet: most of a leaf's faces end here.
        if (std::max({t[0].x, t[1].x, t[2].x}) < lo.x || std::min({t[0].x, t[1].x, t[2].x}) > hi.x ||
            std::max({t[0].y, t[1].y, t[2].y}) < lo.y || std::min({t[0].y, t[1].y, t[2].y}) > hi.y ||
            std::max({t[0].z, t[1].z, t[2].z}) < lo.z || std::min({t[0].z, t[1].z, t[2].z}) > hi.z)
          return true;
        if (!ClosedTrianglesMeet(t[0], t[1], t[2], q[0], q[1], q[2])) return true;
        hits.push_back(f);
        return !first_only;
      });
  return static_cast<int>(hits.size());
}

}  // namespace

int WindingTreeTriangleHits(const FastWindingNumberBVH& tree, const Eigen::RowVector3d& a,
                            const Eigen::RowVector3d& b, const Eigen::RowVector3d& c, std::vector<int>& hits,
                            bool first_only) {
  auto corners = [&](int f, Vec* out) {
    for (int k = 0; k < 3; ++k) out[k] = TreeCorner(tree, f, k);
  };
  return TriangleHitsImpl(tree, corners, a, b, c, hits, first_only);
}

int WindingTreeTriangleHits(const FastWindingNumberBVH& tree, const Eigen::MatrixXd& V, const Eigen::MatrixXi& F,
                            const Eigen::RowVector3d& a, const Eigen::RowVector3d& b, const Eigen::RowVector3d& c,
                            std::vector<int>& hits, bool first_only) {
  auto corners = [&](int f, Vec* out) {
    const bool own = f < F.rows();
    for (int k = 0; k < 3; ++k) {
      const int v = own ? F(f, k) : -1;
      if (v >= 0 && v < V.rows()) out[k] = {V(v, 0), V(v, 1), V(v, 2)};
      else out[k] = TreeCorner(tree, f, k);  // a tree built from another mesh: its own corners
    }
  };
  return TriangleHitsImpl(tree, corners, a, b, c, hits, first_only);
}

// ---- Nearest ----

double WindingTreeNearest(const FastWindingNumberBVH& tree, const Eigen::RowVector3d& q,
                          double max_squared_distance, int* face, int seed_face) {
  double best = max_squared_distance;
  int best_face = -1;
  if (!tree.nodes.empty()) {
    const Vec p{q(0), q(1), q(2)};
    if (seed_face >= 0 && static_cast<std::size_t>(seed_face) * 3 < tree.triangles.size()) {
      const double d2 = PointTriangleDistance2(p, TreeCorner(tree, seed_face, 0), TreeCorner(tree, seed_face, 1),
                                               TreeCorner(tree, seed_face, 2));
      if (d2 < best) {
        best = d2;
        best_face = seed_face;
      }
    }
    auto may_hold = [&](const FastWindingNumberBVH::Sphere& nd) {
      if (!std::isfinite(nd.radius2)) return false;
      const Vec e{nd.centre[0] - p.x, nd.centre[1] - p.y, nd.centre[2] - p.z};
      const double dist2 = Dot(e, e);
      return nd.radius2 > dist2 || best > dist2 + nd.radius2 - 2.0 * std::sqrt(dist2 * nd.radius2);
    };
    // A node whose slab lies at least the best distance away holds no
    // strictly nearer face, so it is passed over without changing the answer
    // or its face. The margin, far above the rounding of the dot products and
    // of the triangle distances, keeps the bound below every distance the
    // leaf's triangles give.
    const bool slabs = tree.slabs.size() == tree.nodes.size();
    auto slab_far = [&](int node) {
      const FastWindingNumberBVH::Slab& slab = tree.slabs[node];
      const double h = slab.normal[0] * p.x + slab.normal[1] * p.y + slab.normal[2] * p.z;
      const double margin = 1e-9 * (1.0 + std::fabs(h) + std::max(std::fabs(slab.lo), std::fabs(slab.hi)));
      const double gap = std::max(slab.lo - h, h - slab.hi) - margin;
      return gap > 0 && gap * gap >= best;
    };
    WalkTree(
        tree,
        [&](int node) {
          return may_hold(tree.spheres[node]) && !(slabs && slab_far(node));
        },
        [&](int f) {
          const double d2 =
              PointTriangleDistance2(p, TreeCorner(tree, f, 0), TreeCorner(tree, f, 1), TreeCorner(tree, f, 2));
          if (d2 < best) {
            best = d2;
            best_face = f;
          }
          return true;
        });
  }
  if (face) *face = best_face;
  return best;
}

}  // namespace model_ops
