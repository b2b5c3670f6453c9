#include "tools/model_ops/boolean/remesh_crossing_faces_pair.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <utility>

namespace model_ops {
namespace {

using Int = mpz_class;
using IntVec = std::array<Int, 3>;

// A point of the line where the two planes meet: num / den with den > 0, in
// the pair's integer units.
struct LinePoint {
  IntVec num;
  Int den;
  int origin = -1;  // as IntersectTrianglePair reports it
};

// In-place integer steps: the workspace's numbers keep their storage from one
// pair to the next, so a pair allocates nothing once they have grown.
void Sub(const IntVec& p, const IntVec& q, IntVec& out) {
  for (int c = 0; c < 3; ++c) mpz_sub(out[c].get_mpz_t(), p[c].get_mpz_t(), q[c].get_mpz_t());
}

void Cross(const IntVec& u, const IntVec& v, IntVec& out) {
  for (int c = 0; c < 3; ++c) {
    const int i = (c + 1) % 3, j = (c + 2) % 3;
    mpz_mul(out[c].get_mpz_t(), u[i].get_mpz_t(), v[j].get_mpz_t());
    mpz_submul(out[c].get_mpz_t(), u[j].get_mpz_t(), v[i].get_mpz_t());
  }
}

void Dot(const IntVec& u, const IntVec& v, Int& out) {
  mpz_mul(out.get_mpz_t(), u[0].get_mpz_t(), v[0].get_mpz_t());
  mpz_addmul(out.get_mpz_t(), u[1].get_mpz_t(), v[1].get_mpz_t());
  mpz_addmul(out.get_mpz_t(), u[2].get_mpz_t(), v[2].get_mpz_t());
}

void Swap(LinePoint& x, LinePoint& y) {
  for (int c = 0; c < 3; ++c) mpz_swap(x.num[c].get_mpz_t(), y.num[c].get_mpz_t());
  mpz_swap(x.den.get_mpz_t(), y.den.get_mpz_t());
  std::swap(x.origin, y.origin);
}

// Every double is m 2^e with an integer m; the six corners are written as
// integers in units of the smallest 2^e among their coordinates, so that all
// later arithmetic is on integers and the one division comes last.
int ToIntegers(const double a[3][3], const double b[3][3], IntVec ia[3], IntVec ib[3]) {
  std::int64_t mantissa[18];
  int exponent[18];
  int lowest = INT_MAX;
  for (int k = 0; k < 18; ++k) {
    const double x = k < 9 ? a[k / 3][k % 3] : b[(k - 9) / 3][k % 3];
    mantissa[k] = 0;
    exponent[k] = 0;
    if (x == 0) continue;
    int e = 0;
    const double f = std::frexp(x, &e);
    std::int64_t m = static_cast<std::int64_t>(std::ldexp(f, 53));
    e -= 53;
    const int zeros = __builtin_ctzll(static_cast<unsigned long long>(std::llabs(m)));
    m /= (std::int64_t{1} << zeros);
    e += zeros;
    mantissa[k] = m;
    exponent[k] = e;
    lowest = std::min(lowest, e);
  }
  if (lowest == INT_MAX) lowest = 0;
  for (int k = 0; k < 18; ++k) {
    mpz_ptr out = (k < 9 ? ia[k / 3][k % 3] : ib[(k - 9) / 3][k % 3]).get_mpz_t();
    mpz_set_si(out, static_cast<long>(mantissa[k]));
    if (mantissa[k] != 0) mpz_mul_2exp(out, out, static_cast<mp_bitcnt_t>(exponent[k] - lowest));
  }
  return lowest;
}

// Order along the line: the coordinate `axis` times `dir` grows along the
// direction CGAL gives the plane-plane line.
struct LineOrder {
  int axis = 0;
  int dir = 1;
  Int* scratch = nullptr;
  // Sign of key(x) - key(y).
  int Compare(const LinePoint& x, const LinePoint& y) const {
    mpz_mul(scratch->get_mpz_t(), x.num[axis].get_mpz_t(), y.den.get_mpz_t());
    mpz_submul(scratch->get_mpz_t(), y.num[axis].get_mpz_t(), x.den.get_mpz_t());
    return dir * sgn(*scratch);
  }
};

// The points of triangle p (orientation values o against the other plane,
// not all zero and not all of one strict sign) on the other plane: corners
// on it, and edge crossings. One or two points, in line order.
int PointsOnLine(const IntVec p[3], const Int o[3], const LineOrder& order, int edge_base, LinePoint out[2]) {
  int n = 0;
  for (int i = 0; i < 3; ++i)
    if (sgn(o[i]) == 0) {
      LinePoint& x = out[n++];
      x.origin = -1;
      for (int c = 0; c < 3; ++c) mpz_set(x.num[c].get_mpz_t(), p[i][c].get_mpz_t());
      mpz_set_ui(x.den.get_mpz_t(), 1);
    }
  for (int i = 0; i < 3; ++i) {
    const int j = (i + 1) % 3;
    if (sgn(o[i]) * sgn(o[j]) >= 0) continue;
    // p_i + t (p_j - p_i) with t = o_i / (o_i - o_j).
    LinePoint& x = out[n++];
    x.origin = edge_base + i;
    mpz_sub(x.den.get_mpz_t(), o[i].get_mpz_t(), o[j].get_mpz_t());
    for (int c = 0; c < 3; ++c) {
      mpz_mul(x.num[c].get_mpz_t(), o[i].get_mpz_t(), p[j][c].get_mpz_t());
      mpz_submul(x.num[c].get_mpz_t(), o[j].get_mpz_t(), p[i][c].get_mpz_t());
    }
    if (sgn(x.den) < 0) {
      mpz_neg(x.den.get_mpz_t(), x.den.get_mpz_t());
      for (int c = 0; c < 3; ++c) mpz_neg(x.num[c].get_mpz_t(), x.num[c].get_mpz_t());
    }
  }
  if (n == 2 && order.Compare(out[0], out[1]) > 0) Swap(out[0], out[1]);
  return n;
}

void ToRational(const LinePoint& x, int lowest, ExactCoordinates& out) {
  for (int c = 0; c < 3; ++c) {
    mpq_class& q = out[c];
    mpz_set(q.get_num_mpz_t(), x.num[c].get_mpz_t());
    mpz_set(q.get_den_mpz_t(), x.den.get_mpz_t());
    q.canonicalize();
    if (lowest > 0) mpq_mul_2exp(q.get_mpq_t(), q.get_mpq_t(), static_cast<mp_bitcnt_t>(lowest));
    if (lowest < 0) mpq_div_2exp(q.get_mpq_t(), q.get_mpq_t(), static_cast<mp_bitcnt_t>(-lowest));
  }
}

bool AllOneSide(const Int o[3]) {
  const int s = sgn(o[0]);
  return s != 0 && sgn(o[1]) == s && sgn(o[2]) == s;
}

// The numbers of one pair, kept per thread.
struct Workspace {
  IntVec pa[3], pb[3], u, v, na, nb, d;
  Int oa[3], ob[3], compare;
  LinePoint sa[2], sb[2];
};

}  // namespace

TrianglePairMeet IntersectTrianglePair(const double a[3][3], const double b[3][3],
                                       std::array<ExactCoordinates, 2>& ends, std::array<int, 2>* origins) {
  thread_local Workspace w;
  IntVec *pa = w.pa, *pb = w.pb;
  const int lowest = ToIntegers(a, b, pa, pb);
  Sub(pa[1], pa[0], w.u);
  Sub(pa[2], pa[0], w.v);
  Cross(w.u, w.v, w.na);
  Sub(pb[1], pb[0], w.u);
  Sub(pb[2], pb[0], w.v);
  Cross(w.u, w.v, w.nb);
  // Orientation of each corner against the other triangle's plane.
  Int *oa = w.oa, *ob = w.ob;
  for (int i = 0; i < 3; ++i) {
    Sub(pa[i], pb[0], w.u);
    Dot(w.nb, w.u, oa[i]);
    Sub(pb[i], pa[0], w.u);
    Dot(w.na, w.u, ob[i]);
  }
  if (sgn(ob[0]) == 0 && sgn(ob[1]) == 0 && sgn(ob[2]) == 0) return TrianglePairMeet::kCoplanar;
  if (AllOneSide(oa) || AllOneSide(ob)) return TrianglePairMeet::kNone;

  // CGAL's line runs along na x nb when its z is not zero, along -(na x nb)
  // when only y and x remain, along na x nb when only x does. The line is not
  // parallel to a coordinate plane whose normal component is not zero, so
  // that one coordinate orders its points.
  const IntVec& d = w.d;
  Cross(w.na, w.nb, w.d);
  LineOrder order;
  order.scratch = &w.compare;
  if (sgn(d[2]) != 0) {
    order.axis = 2;
    order.dir = sgn(d[2]);
  } else if (sgn(d[1]) != 0) {
    order.axis = 1;
    order.dir = -sgn(d[1]);
  } else {
    order.axis = 0;
    order.dir = sgn(d[0]);
  }

  LinePoint *sa = w.sa, *sb = w.sb;
  const int na_points = PointsOnLine(pa, oa, order, 0, sa);
  const int nb_points = PointsOnLine(pb, ob, order, 3, sb);
  auto point = [&](const LinePoint& x) {
    ToRational(x, lowest, ends[0]);
    if (origins) *origins = {x.origin, -1};
    return TrianglePairMeet::kPoint;
  };
  auto segment = [&](const LinePoint& x, const LinePoint& y) {
    ToRational(x, lowest, ends[0]);
    ToRational(y, lowest, ends[1]);
    if (origins) *origins = {x.origin, y.origin};
    return TrianglePairMeet::kSegment;
  };
  auto within = [&](const LinePoint& x, const LinePoint& lo, const LinePoint& hi) {
    return order.Compare(lo, x) <= 0 && order.Compare(x, hi) <= 0;
  };
  if (na_points == 1 && nb_points == 1)
    return order.Compare(sa[0], sb[0]) == 0 ? point(sa[0]) : TrianglePairMeet::kNone;
  if (na_points == 1) return within(sa[0], sb[0], sb[1]) ? point(sa[0]) : TrianglePairMeet::kNone;
  if (nb_points == 1) return within(sb[0], sa[0], sa[1]) ? point(sb[0]) : TrianglePairMeet::kNone;

  // Two segments [p, q] and [r, s] on the line, each in line order; the
  // overlap comes out as CGAL's collinear segment intersection gives it.
  const LinePoint &p = sa[0], &q = sa[1], &r = sb[0], &s = sb[1];
  if (within(r, p, q)) {
    if (within(s, p, q)) return segment(r, s);
    if (order.Compare(r, p) == 0) return segment(p, q);
    if (order.Compare(r, q) == 0) return point(q);
    return segment(r, q);
  }
  if (within(s, p, q)) return order.Compare(s, p) == 0 ? point(p) : segment(s, p);
  if (within(p, r, s)) return segment(p, q);
  return TrianglePairMeet::kNone;
}

}  // namespace model_ops
