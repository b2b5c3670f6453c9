#include "tools/model_ops/boolean/remesh_crossing_faces.h"

#include <CGAL/Constrained_Delaunay_triangulation_2.h>
#include <CGAL/Triangulation_vertex_base_with_info_2.h>
#include <CGAL/Exact_predicates_exact_constructions_kernel.h>
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Simple_cartesian.h>
#include <CGAL/box_intersection_d.h>
#include <CGAL/intersections.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/base/parallel.h"
#include "tools/model_ops/boolean/remesh_crossing_faces_pair.h"
#include "tools/model_ops/status.h"

namespace model_ops {
namespace {

using IK = CGAL::Exact_predicates_inexact_constructions_kernel;
using EK = CGAL::Exact_predicates_exact_constructions_kernel;
// Plain exact coordinates: safe to hand from one thread to another, unlike
// the lazy values of EK.
using ET = EK::FT::ET;
using ExactPoint = std::array<ET, 3>;
static_assert(std::is_same_v<ExactPoint, ExactCoordinates>, "pair crossings come in the exact point type");
using DoublePoint = std::array<double, 3>;

struct Constraints {
  std::vector<ExactPoint> points;
  std::vector<std::pair<ExactPoint, ExactPoint>> segments;
  // Per segment, where its ends lie on the pair's faces (IntersectTrianglePair's
  // origins; -1 when not known).
  std::vector<std::array<int, 2>> origins;
};

using XK = CGAL::Simple_cartesian<ET>;

ExactPoint ToExact(const XK::Point_3& p) { return {p.x(), p.y(), p.z()}; }

EK::Point_3 FromExact(const ExactPoint& p) { return EK::Point_3(EK::FT(p[0]), EK::FT(p[1]), EK::FT(p[2])); }

// Adds the intersection of two coplanar faces to the pair's constraints.
// Computed directly on exact coordinates: every coordinate is needed exactly
// anyway, and the lazy kernel would first try (and mostly fail) an interval
// pass.
void IntersectPair(const XK::Triangle_3& a, const XK::Triangle_3& b, Constraints& cons) {
  const auto result = CGAL::intersection(a, b);
  if (!result) return;
  auto add_segment = [&](const XK::Point_3& p, const XK::Point_3& q) {
    if (p == q) {
      cons.points.push_back(ToExact(p));
      return;
    }
    cons.segments.emplace_back(ToExact(p), ToExact(q));
    cons.origins.push_back({-1, -1});
  };
  if (const XK::Point_3* p = boost::get<XK::Point_3>(&*result)) {
    cons.points.push_back(ToExact(*p));
  } else if (const XK::Segment_3* s = boost::get<XK::Segment_3>(&*result)) {
    add_segment(s->source(), s->target());
  } else if (const XK::Triangle_3* t = boost::get<XK::Triangle_3>(&*result)) {
    for (int i = 0; i < 3; ++i) add_segment(t->vertex(i), t->vertex((i + 1) % 3));
  } else if (const auto* poly = boost::get<std::vector<XK::Point_3>>(&*result)) {
    for (std::size_t i = 0; i < poly->size(); ++i) add_segment((*poly)[i], (*poly)[(i + 1) % poly->size()]);
  }
}

bool SameExact(const ExactPoint& a, const ExactPoint& b) { return a[0] == b[0] && a[1] == b[1] && a[2] == b[2]; }

// True when two faces that share one or two corners lie in one plane and on
// opposite sides of a line through a shared corner w along an edge (w, x) of
// one of them: that face lies in one closed half-plane of the line, and the
// other meets the line only in their shared corners (its other corners lie
// strictly on the other side), so the faces meet only in what they share and
// add nothing to each other's cut. Exact: orientation tests on the input
// coordinates, in the plane of the axes along which the first face projects
// one to one.
bool CoplanarApartBeyondShared(const IK::Point_3 a[3], const IK::Point_3 b[3]) {
  auto is_corner = [](const IK::Point_3& p, const IK::Point_3* t) { return p == t[0] || p == t[1] || p == t[2]; };
  for (int x = 0; x < 3; ++x)
    if (!is_corner(b[x], a) && CGAL::orientation(a[0], a[1], a[2], b[x]) != CGAL::COPLANAR) return false;
  int drop = -1;
  IK::Point_2 pa[3], pb[3];
  for (int k = 0; k < 3 && drop < 0; ++k) {
    const int i = (k + 1) % 3, j = (k + 2) % 3;
    for (int c = 0; c < 3; ++c) {
      pa[c] = IK::Point_2(a[c][i], a[c][j]);
      pb[c] = IK::Point_2(b[c][i], b[c][j]);
    }
    if (CGAL::orientation(pa[0], pa[1], pa[2]) != CGAL::COLLINEAR) drop = k;
  }
  if (drop < 0) return false;
  auto apart = [&](const IK::Point_3* t3, const IK::Point_2* t, const IK::Point_3* o3, const IK::Point_2* o) {
    for (int w = 0; w < 3; ++w) {
      if (!is_corner(t3[w], o3)) continue;
      for (int x = 0; x < 3; ++x) {
        if (x == w) continue;
        const int y = 3 - w - x;
        const CGAL::Orientation side = CGAL::orientation(t[w], t[x], t[y]);
        bool ok = side != CGAL::COLLINEAR;
        for (int z = 0; z < 3 && ok; ++z) {
          if (o3[z] == t3[w] || o3[z] == t3[x]) continue;  // a shared corner on the line
          ok = CGAL::orientation(t[w], t[x], o[z]) == -side;
        }
        if (ok) return true;
      }
    }
    return false;
  };
  return apart(a, pa, b, pb) || apart(b, pb, a, pa);
}

// info: index of the vertex's rounded 3D point in the face's point list, -1 until known.
struct PointSlot {
  int index = -1;
};
using CdtVb = CGAL::Triangulation_vertex_base_with_info_2<PointSlot, EK>;
using CdtFb = CGAL::Constrained_triangulation_face_base_2<EK>;
using CdtTds = CGAL::Triangulation_data_structure_2<CdtVb, CdtFb>;
using Cdt = CGAL::Constrained_Delaunay_triangulation_2<EK, CdtTds, CGAL::Exact_intersections_tag>;

// The pieces of a block of cut faces, face after face: each face's rounded
// points in the order its triangles first name them, and three positions per
// triangle, counted from the face's first point.
struct FacePieces {
  std::vector<DoublePoint> points;
  std::vector<int> corners;
};

std::uint64_t DoubleBits(double x) {
  std::uint64_t w;
  std::memcpy(&w, &x, sizeof w);
  return w;
}

double BitsDouble(std::uint64_t w) {
  double x;
  std::memcpy(&x, &w, sizeof x);
  return x;
}

// What a face needs to know of a pair's cut to take the one-cut split below,
// rounded once where the exact cut is found: per segment its origins, for
// each face of the pair whether both ends are corners of it (bit 0 the
// first face, bit 1 the second), and its ends rounded; per face whether a
// constraint point is not one of its corners. A pair's summary, in words:
// the counts and those point bits, then per segment a word of its origins,
// one of its corner bits and its two ends (six doubles' bits).
constexpr std::size_t kSegmentSummary = 8;  // words per segment

void SummariseConstraints(const Constraints& cons, const ExactPoint* first, const ExactPoint* second,
                          std::vector<std::uint64_t>& out) {
  auto is_corner = [](const ExactPoint& p, const ExactPoint* c) {
    return SameExact(p, c[0]) || SameExact(p, c[1]) || SameExact(p, c[2]);
  };
  bool beyond[2] = {false, false};
  for (const ExactPoint& p : cons.points) {
    beyond[0] = beyond[0] || !is_corner(p, first);
    beyond[1] = beyond[1] || !is_corner(p, second);
  }
  out.push_back(static_cast<std::uint64_t>(cons.segments.size()) | (static_cast<std::uint64_t>(cons.points.size()) << 32) |
                (beyond[0] ? std::uint64_t{1} << 62 : 0) | (beyond[1] ? std::uint64_t{1} << 63 : 0));
  for (std::size_t g = 0; g < cons.segments.size(); ++g) {
    const auto& sg = cons.segments[g];
    out.push_back(static_cast<std::uint64_t>(static_cast<std::uint32_t>(cons.origins[g][0])) |
                  (static_cast<std::uint64_t>(static_cast<std::uint32_t>(cons.origins[g][1])) << 32));
    out.push_back((is_corner(sg.first, first) && is_corner(sg.second, first) ? 1u : 0u) |
                  (is_corner(sg.first, second) && is_corner(sg.second, second) ? 2u : 0u));
    for (const ExactPoint* e : {&sg.first, &sg.second})
      for (const ET& x : *e) out.push_back(DoubleBits(x.get_d() + 0.0));
  }
}

// Points plus segments of a summarised pair: the work its faces get from it.
std::size_t SummaryCount(const std::uint64_t* in) {
  return static_cast<std::size_t>((in[0] & 0xffffffffu) + ((in[0] >> 32) & 0x3fffffffu));
}

// The cut most faces get: one segment from the inside of one edge to the
// inside of another, both ends known to lie there from the pair's exact cut
// (besides constraint points at corners and segments along edges, which
// change nothing). summaries[q]: the face's pairs; second[q]: the face is the
// second of that pair. Returns false for every other case; else s lies
// inside edge (es, es + 1) and t inside edge (es + 1, es + 2).
bool FindOneCut(const std::uint64_t* const* summaries, const char* second, std::size_t count, DoublePoint& s,
                DoublePoint& t, int& es) {
  const std::uint64_t* cut = nullptr;
  std::array<int, 2> edge{-1, -1};
  for (std::size_t q = 0; q < count; ++q) {
    const std::uint64_t* in = summaries[q];
    const int side = second[q] ? 1 : 0;
    if ((in[0] >> (62 + side)) & 1) return false;
    const std::size_t ns = static_cast<std::size_t>(in[0] & 0xffffffffu);
    for (std::size_t g = 0; g < ns; ++g) {
      const std::uint64_t* sg = in + 1 + g * kSegmentSummary;
      if ((sg[1] >> side) & 1) continue;
      if (cut != nullptr) return false;
      cut = sg;
      const int base = second[q] ? 3 : 0;
      for (int e = 0; e < 2; ++e) {
        const int o = static_cast<int>(static_cast<std::uint32_t>(sg[0] >> (32 * e))) - base;
        edge[static_cast<std::size_t>(e)] = o >= 0 && o < 3 ? o : -1;
      }
    }
  }
  if (cut == nullptr) return false;
  int et = edge[1];
  es = edge[0];
  if (es < 0 || et < 0 || es == et) return false;
  for (int k = 0; k < 3; ++k) {
    s[static_cast<std::size_t>(k)] = BitsDouble(cut[2 + k]);
    t[static_cast<std::size_t>(k)] = BitsDouble(cut[5 + k]);
  }
  if ((es + 1) % 3 != et) {
    std::swap(s, t);
    std::swap(es, et);
  }
  return true;
}

// The one cut leaves the triangle at the corner its two edges share and a
// convex quadrilateral, split along its Delaunay diagonal (opposite angles
// summing to at most pi; either is sound). c: the face's corners; s inside
// edge (A, B), t inside edge (B, C) with A = c[es].
// Writes the five points (in the order the triangles first name them) and
// three corners per triangle.
void SplitByOneCut(const DoublePoint c[3], const DoublePoint& s, const DoublePoint& t, int es, DoublePoint points[5],
                   int corners[9]) {
  const DoublePoint p[5] = {c[es], c[(es + 1) % 3], c[(es + 2) % 3], s, t};
  constexpr int kA = 0, kB = 1, kC = 2, kS = 3, kT = 4;
  auto angle = [&](int at, int u, int v) {
    double du[3], dv[3], dot = 0, cross[3];
    for (int k = 0; k < 3; ++k) {
      du[k] = p[u][static_cast<std::size_t>(k)] - p[at][static_cast<std::size_t>(k)];
      dv[k] = p[v][static_cast<std::size_t>(k)] - p[at][static_cast<std::size_t>(k)];
      dot += du[k] * dv[k];
    }
    for (int k = 0; k < 3; ++k) cross[k] = du[(k + 1) % 3] * dv[(k + 2) % 3] - du[(k + 2) % 3] * dv[(k + 1) % 3];
    return std::atan2(std::sqrt(cross[0] * cross[0] + cross[1] * cross[1] + cross[2] * cross[2]), dot);
  };
  // Diagonal (A, t) faces the angles at s (in A, s, t) and at C (in A, t, C).
  const bool through_s = angle(kS, kA, kT) + angle(kC, kA, kT) > 3.141592653589793;
  int place[5] = {-1, -1, -1, -1, -1};
  int named = 0, written = 0;
  auto triangle = [&](int a, int b, int d) {
    for (int x : {a, b, d}) {
      if (place[x] < 0) {
        place[x] = named;
        points[named++] = p[x];
      }
      corners[written++] = place[x];
    }
  };
  triangle(kS, kB, kT);
  if (through_s) {
    triangle(kA, kS, kC);
    triangle(kS, kT, kC);
  } else {
    triangle(kA, kS, kT);
    triangle(kA, kT, kC);
  }
}

// Triangulates one face with the constraints of its pairs (segments of every
// pair in order, then their points); the triangles keep the face's
// orientation.
void TriangulateFace(const ExactPoint corners[3], const Constraints* const* cons, std::size_t count,
                     FacePieces& out) {
  const EK::Point_3 p0 = FromExact(corners[0]), p1 = FromExact(corners[1]), p2 = FromExact(corners[2]);
  const EK::Vector_3 n = CGAL::cross_product(p1 - p0, p2 - p0);
  // Drop the axis of the largest normal component (any non-zero one keeps the
  // projection one to one; the largest keeps the 2D triangle well shaped).
  const double an[3] = {std::abs(CGAL::to_double(n.x())), std::abs(CGAL::to_double(n.y())),
                        std::abs(CGAL::to_double(n.z()))};
  int k = 2;
  if (an[0] >= an[1] && an[0] >= an[2]) k = 0;
  else if (an[1] >= an[2]) k = 1;
  if (n[k] == 0) k = n[0] != 0 ? 0 : n[1] != 0 ? 1 : 2;
  const int i = (k + 1) % 3, j = (k + 2) % 3;
  auto project = [&](const ExactPoint& p) { return EK::Point_2(EK::FT(p[i]), EK::FT(p[j])); };
  Cdt cdt;
  // Rounded 3D points of the inserted vertices, known without lifting.
  std::vector<DoublePoint> known;
  auto round3 = [](const ExactPoint& p) {
    return DoublePoint{CGAL::to_double(p[0]) + 0.0, CGAL::to_double(p[1]) + 0.0, CGAL::to_double(p[2]) + 0.0};
  };
  // A point met again (the end shared by two segments of the cut line, say)
  // is its vertex from before: the triangulation's own search would find
  // that vertex and change nothing, at the price of exact tests along the way.
  auto exact_less = [](const ExactPoint* a, const ExactPoint* b) {
    for (int c = 0; c < 3; ++c) {
      const int d = cmp((*a)[c], (*b)[c]);
      if (d != 0) return d < 0;
    }
    return false;
  };
  std::map<const ExactPoint*, Cdt::Vertex_handle, decltype(exact_less)> inserted(exact_less);
  auto insert_point = [&](const ExactPoint& p) {
    const auto found = inserted.find(&p);
    if (found != inserted.end()) return found->second;
    const Cdt::Vertex_handle v = cdt.insert(project(p));
    if (v->info().index < 0) {
      v->info().index = static_cast<int>(known.size());
      known.push_back(round3(p));
    }
    inserted.emplace(&p, v);
    return v;
  };
  const EK::Point_2 q0 = project(corners[0]), q1 = project(corners[1]), q2 = project(corners[2]);
  for (int c = 0; c < 3; ++c) insert_point(corners[c]);
  for (std::size_t c = 0; c < count; ++c)
    for (const auto& s : cons[c]->segments) {
      const Cdt::Vertex_handle a = insert_point(s.first), b = insert_point(s.second);
      if (a != b) cdt.insert_constraint(a, b);
    }
  for (std::size_t c = 0; c < count; ++c)
    for (const auto& p : cons[c]->points) insert_point(p);
  const bool flip = CGAL::orientation(q0, q1, q2) == CGAL::CLOCKWISE;
  const EK::FT p0i = p0[i], p0j = p0[j], p0k = p0[k];
  // Vertices made where two constraints cross are lifted onto the plane once.
  auto point_of = [&](Cdt::Vertex_handle v) {
    if (v->info().index < 0) {
      const EK::Point_2& q = v->point();
      ExactPoint xyz;
      xyz[i] = CGAL::exact(q.x());
      xyz[j] = CGAL::exact(q.y());
      xyz[k] = CGAL::exact(p0k - (n[i] * (q.x() - p0i) + n[j] * (q.y() - p0j)) / n[k]);
      v->info().index = static_cast<int>(known.size());
      known.push_back(round3(xyz));
    }
    return v->info().index;
  };
  std::vector<int> place;  // per known point: its position among the face's points, -1 before its first use
  const std::size_t base = out.points.size();
  for (auto f = cdt.finite_faces_begin(); f != cdt.finite_faces_end(); ++f) {
    int t[3] = {point_of(f->vertex(0)), point_of(f->vertex(1)), point_of(f->vertex(2))};
    if (flip) std::swap(t[1], t[2]);
    place.resize(known.size(), -1);
    for (int c = 0; c < 3; ++c) {
      if (place[t[c]] < 0) {
        place[t[c]] = static_cast<int>(out.points.size() - base);
        out.points.push_back(known[t[c]]);
      }
      out.corners.push_back(place[t[c]]);
    }
  }
}

}  // namespace

// Box checks the candidate sweep may spend per box before CGAL's box
// intersection takes over (see RemeshCrossingFaces).
constexpr std::uint64_t kSweepChecksPerBox = 2048;

int RemeshCrossingFaces(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F, Eigen::MatrixXd& VV,
                        Eigen::MatrixXi& FF, Eigen::VectorXi& J) {
  if (F.rows() > 0 && F.cols() != 3) return model_ops::kBadModel;
  if (V.rows() > 0 && V.cols() != 3) return model_ops::kBadModel;
  if (!V.allFinite()) return model_ops::kBadModel;
  const Eigen::Index nv = V.rows(), nf = F.rows();
  for (Eigen::Index f = 0; f < nf; ++f)
    for (int k = 0; k < 3; ++k)
      if (F(f, k) < 0 || F(f, k) >= nv) return model_ops::kBadModel;

  auto corner = [&](Eigen::Index f, int k) {
    const int v = F(f, k);
    return IK::Point_3(V(v, 0), V(v, 1), V(v, 2));
  };
  std::vector<char> degenerate(nf);
  for (Eigen::Index f = 0; f < nf; ++f) degenerate[f] = CGAL::collinear(corner(f, 0), corner(f, 1), corner(f, 2));

  // Candidate pairs: faces whose closed boxes overlap, by a sweep along the
  // axis on which the boxes spread farthest for their size. The boxes sorted
  // by their low end on that axis, each box meets the ones that start within
  // it; every pair is found once, by the box that sorts first, and chunks of
  // boxes sweep side by side.
  struct Box {
    double lo[3], hi[3];
    int face;
  };
  std::vector<Box> boxes;
  boxes.reserve(static_cast<std::size_t>(nf));
  for (Eigen::Index f = 0; f < nf; ++f) {
    if (degenerate[f]) continue;
    Box b;
    for (int c = 0; c < 3; ++c) {
      b.lo[c] = std::min({V(F(f, 0), c), V(F(f, 1), c), V(F(f, 2), c)});
      b.hi[c] = std::max({V(F(f, 0), c), V(F(f, 1), c), V(F(f, 2), c)});
    }
    b.face = static_cast<int>(f);
    boxes.push_back(b);
  }
  int axis = 0;
  {
    double best = -1;
    for (int c = 0; c < 3; ++c) {
      double lo = std::numeric_limits<double>::infinity(), hi = -lo, size = 0;
      for (const Box& b : boxes) {
        lo = std::min(lo, b.lo[c]);
        hi = std::max(hi, b.hi[c]);
        size += b.hi[c] - b.lo[c];
      }
      const double spread = boxes.empty() ? 0 : (hi - lo) / (size / static_cast<double>(boxes.size()) + 1e-300);
      if (spread > best) {
        best = spread;
        axis = c;
      }
    }
  }
  {
    core::ParallelSort(boxes.begin(), boxes.end(), [axis](const Box& a, const Box& b) {
      return a.lo[axis] != b.lo[axis] ? a.lo[axis] < b.lo[axis] : a.face < b.face;
    });
  }
  constexpr std::size_t kSweepChunk = 1024;
  const std::size_t chunks = (boxes.size() + kSweepChunk - 1) / kSweepChunk;
  // The sweep looks at every box that starts within a box on the axis. Boxes
  // long on every axis that seldom meet (slivers laid across the part) make
  // that quadratic; past a budget the pairs come from CGAL's output-sensitive
  // box intersection instead. Both find every overlapping pair and the pairs
  // are sorted, so the result does not depend on which one ran.
  std::uint64_t sweepChecks = 0;
  {
    std::vector<double> starts(boxes.size());
    for (std::size_t i = 0; i < boxes.size(); ++i) starts[i] = boxes[i].lo[axis];
    std::vector<std::uint64_t> chunkChecks(chunks, 0);
    core::ParallelFor(chunks, 1, [&](std::size_t first, std::size_t last) {
      for (std::size_t chunk = first; chunk < last; ++chunk) {
        const std::size_t end = std::min(boxes.size(), (chunk + 1) * kSweepChunk);
        for (std::size_t i = chunk * kSweepChunk; i < end; ++i)
          chunkChecks[chunk] += static_cast<std::uint64_t>(
              std::upper_bound(starts.begin() + static_cast<std::ptrdiff_t>(i) + 1, starts.end(), boxes[i].hi[axis]) -
              (starts.begin() + static_cast<std::ptrdiff_t>(i) + 1));
      }
    }, 1);
    for (std::uint64_t c : chunkChecks) sweepChecks += c;
  }
  const std::uint64_t sweepBudget = kSweepChecksPerBox * static_cast<std::uint64_t>(boxes.size()) + (1u << 24);
  std::vector<std::pair<int, int>> pairs;
  if (sweepChecks > sweepBudget) {
    using CgalBox = CGAL::Box_intersection_d::Box_with_info_d<double, 3, int>;
    std::vector<CgalBox> cgalBoxes;
    cgalBoxes.reserve(boxes.size());
    for (Box& b : boxes) cgalBoxes.emplace_back(CgalBox(b.lo, b.hi, b.face));
    std::vector<Box>().swap(boxes);
    CGAL::box_self_intersection_d(cgalBoxes.begin(), cgalBoxes.end(), [&](const CgalBox& a, const CgalBox& b) {
      pairs.emplace_back(std::min(a.info(), b.info()), std::max(a.info(), b.info()));
    });
  } else {
    std::vector<std::vector<std::pair<int, int>>> found(chunks);
    core::ParallelFor(found.size(), 1, [&](std::size_t first, std::size_t last) {
      for (std::size_t chunk = first; chunk < last; ++chunk) {
        const std::size_t end = std::min(boxes.size(), (chunk + 1) * kSweepChunk);
        for (std::size_t i = chunk * kSweepChunk; i < end; ++i) {
          const Box& a = boxes[i];
          for (std::size_t j = i + 1; j < boxes.size() && boxes[j].lo[axis] <= a.hi[axis]; ++j) {
            const Box& b = boxes[j];
            bool overlap = true;
            for (int c = 0; c < 3 && overlap; ++c) overlap = a.lo[c] <= b.hi[c] && b.lo[c] <= a.hi[c];
            if (overlap) found[chunk].emplace_back(std::min(a.face, b.face), std::max(a.face, b.face));
          }
        }
      }
    }, 1);
    std::vector<std::size_t> found_start(found.size() + 1, 0);
    for (std::size_t k = 0; k < found.size(); ++k) found_start[k + 1] = found_start[k] + found[k].size();
    pairs.resize(found_start.back());
    core::ParallelFor(found.size(), 1, [&](std::size_t first, std::size_t last) {
      for (std::size_t k = first; k < last; ++k) {
        std::copy(found[k].begin(), found[k].end(), pairs.begin() + static_cast<std::ptrdiff_t>(found_start[k]));
        std::vector<std::pair<int, int>>().swap(found[k]);
      }
    }, 1);
    std::vector<Box>().swap(boxes);
  }
  {
    core::ParallelSort(pairs.begin(), pairs.end());
  }
  pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());

  // Exact intersections of every candidate pair, each pair on its own, in
  // blocks of pairs side by side. A pair's cut is summarised once into its
  // block and read by both of its faces; only pairs that meet hold a
  // summary. cuts[p]: bit 0 when the cut reaches beyond the corners of the
  // pair's first face, bit 1 beyond those of its second.
  constexpr std::size_t kPairBlock = 512;
  constexpr std::uint32_t kApart = std::numeric_limits<std::uint32_t>::max();
  auto exact_corners_of = [&](Eigen::Index f, ExactPoint corners[3]) {
    for (int k = 0; k < 3; ++k)
      for (int c = 0; c < 3; ++c) corners[k][static_cast<std::size_t>(c)] = V(F(f, k), c);
  };
  // The exact cut of two faces known to meet or to be worth the test; the
  // record's numbers are assigned in place, so that their storage serves the
  // next pair. False when they do not meet.
  auto exact_cut = [&](int f, int g, Constraints& cons, std::array<ExactPoint, 2>& ends, std::array<int, 2>& origins) {
    double da[3][3], db[3][3];
    for (int k = 0; k < 3; ++k)
      for (int c = 0; c < 3; ++c) {
        da[k][c] = V(F(f, k), c);
        db[k][c] = V(F(g, k), c);
      }
    switch (IntersectTrianglePair(da, db, ends, &origins)) {
      case TrianglePairMeet::kNone:
        return false;
      case TrianglePairMeet::kPoint:
        cons.points.resize(1);
        cons.points[0] = ends[0];
        cons.segments.clear();
        cons.origins.clear();
        break;
      case TrianglePairMeet::kSegment:
        cons.points.clear();
        cons.segments.resize(1);
        cons.segments[0].first = ends[0];
        cons.segments[0].second = ends[1];
        cons.origins.assign(1, origins);
        break;
      case TrianglePairMeet::kCoplanar: {
        // A shared area: CGAL's exact clipping gives its outline.
        auto exact_corner = [&](Eigen::Index face, int k) {
          const int v = F(face, k);
          return XK::Point_3(V(v, 0), V(v, 1), V(v, 2));
        };
        const XK::Triangle_3 ta(exact_corner(f, 0), exact_corner(f, 1), exact_corner(f, 2));
        const XK::Triangle_3 tb(exact_corner(g, 0), exact_corner(g, 1), exact_corner(g, 2));
        cons.points.clear();
        cons.segments.clear();
        cons.origins.clear();
        IntersectPair(ta, tb, cons);
        break;
      }
    }
    return !cons.points.empty() || !cons.segments.empty();
  };
  std::vector<std::vector<std::uint64_t>> summary((pairs.size() + kPairBlock - 1) / kPairBlock);
  std::vector<std::uint32_t> summary_at(pairs.size(), kApart);
  std::vector<unsigned char> cuts(pairs.size(), 0);
  core::ParallelFor(summary.size(), 1, [&](std::size_t first_block, std::size_t last_block) {
    Constraints cons;
    std::array<ExactPoint, 2> ends;
    std::array<int, 2> origins;
    ExactPoint ca[3], cb[3];
    std::vector<std::uint64_t> words;
    for (std::size_t block = first_block; block < last_block; ++block) {
      words.clear();
      const std::size_t end = std::min(pairs.size(), (block + 1) * kPairBlock);
      for (std::size_t p = block * kPairBlock; p < end; ++p) {
        const int f = pairs[p].first, g = pairs[p].second;
        const IK::Point_3 a[3] = {corner(f, 0), corner(f, 1), corner(f, 2)};
        const IK::Point_3 b[3] = {corner(g, 0), corner(g, 1), corner(g, 2)};
        int shared = 0, unshared_b = -1;
        for (int x = 0; x < 3; ++x) {
          bool found = false;
          for (int y = 0; y < 3; ++y) found = found || b[x] == a[y];
          if (found) ++shared;
          else unshared_b = x;
        }
        if (shared == 3) continue;  // the same triangle: nothing new
        // Two faces that share an edge meet beyond it only when they are coplanar.
        if (shared == 2 && CGAL::orientation(a[0], a[1], a[2], b[unshared_b]) != CGAL::COPLANAR) continue;
        if (shared == 0 && !CGAL::do_intersect(IK::Triangle_3(a[0], a[1], a[2]), IK::Triangle_3(b[0], b[1], b[2])))
          continue;
        if (shared == 1) {
          // With one shared corner v, the faces meet beyond v only when each
          // has its other two corners not strictly on one side of the other's
          // plane.
          auto one_side = [](const IK::Point_3* plane, const IK::Point_3* other) {
            int signs[3], k = 0;
            for (int x = 0; x < 3; ++x) {
              bool is_shared = false;
              for (int y = 0; y < 3; ++y) is_shared = is_shared || other[x] == plane[y];
              if (!is_shared) signs[k++] = CGAL::orientation(plane[0], plane[1], plane[2], other[x]);
            }
            return k == 2 && signs[0] != CGAL::COPLANAR && signs[0] == signs[1];
          };
          if (one_side(a, b) || one_side(b, a)) continue;
        }
        if (shared > 0 && CoplanarApartBeyondShared(a, b)) continue;
        if (!exact_cut(f, g, cons, ends, origins)) continue;
        exact_corners_of(f, ca);
        exact_corners_of(g, cb);
        // Only a face with a constraint point that is not one of its corners
        // is cut. A segment between two corners that is not an edge would be
        // one too: a face's own edges are the only corner-to-corner segments
        // it can hold.
        auto beyond = [&](const ExactPoint* corners) {
          auto is_corner = [&](const ExactPoint& q) {
            return SameExact(q, corners[0]) || SameExact(q, corners[1]) || SameExact(q, corners[2]);
          };
          for (const ExactPoint& q : cons.points)
            if (!is_corner(q)) return true;
          for (const auto& sg : cons.segments)
            if (!is_corner(sg.first) || !is_corner(sg.second)) return true;
          return false;
        };
        cuts[p] = static_cast<unsigned char>((beyond(ca) ? 1 : 0) | (beyond(cb) ? 2 : 0));
        summary_at[p] = static_cast<std::uint32_t>(words.size());
        SummariseConstraints(cons, ca, cb, words);
      }
      summary[block].assign(words.begin(), words.end());
    }
  }, 1);
  auto summary_of = [&](std::size_t p) { return summary[p / kPairBlock].data() + summary_at[p]; };

  // The pairs of every face that meets something, in pair order, listed
  // face by face.
  auto meets = [&](std::size_t p) { return summary_at[p] != kApart; };
  std::vector<int> share_start(static_cast<std::size_t>(nf) + 1, 0);
  for (std::size_t p = 0; p < pairs.size(); ++p)
    if (meets(p)) {
      ++share_start[pairs[p].first + 1];
      ++share_start[pairs[p].second + 1];
    }
  for (Eigen::Index f = 0; f < nf; ++f) share_start[f + 1] += share_start[f];
  std::vector<std::uint32_t> share(static_cast<std::size_t>(share_start[nf]));
  std::vector<char> needs_cut(static_cast<std::size_t>(nf), 0);
  {
    std::vector<int> fill(share_start.begin(), share_start.end() - 1);
    for (std::size_t p = 0; p < pairs.size(); ++p)
      if (meets(p)) {
        share[fill[pairs[p].first]++] = static_cast<std::uint32_t>(p);
        share[fill[pairs[p].second]++] = static_cast<std::uint32_t>(p);
        if (cuts[p] & 1) needs_cut[pairs[p].first] = 1;
        if (cuts[p] & 2) needs_cut[pairs[p].second] = 1;
      }
  }
  std::vector<unsigned char>().swap(cuts);
  std::vector<int> cut_faces;
  for (Eigen::Index f = 0; f < nf; ++f)
    if (needs_cut[f]) cut_faces.push_back(static_cast<int>(f));
  std::vector<char>().swap(needs_cut);
  // The summaries of face f's pairs, and whether f is each pair's second.
  auto summaries_of = [&](int f, std::vector<const std::uint64_t*>& sums, std::vector<char>& second) {
    const std::size_t count = static_cast<std::size_t>(share_start[f + 1] - share_start[f]);
    sums.resize(count);
    second.resize(count);
    for (std::size_t q = 0; q < count; ++q) {
      const std::uint32_t p = share[static_cast<std::size_t>(share_start[f]) + q];
      sums[q] = summary_of(p);
      second[q] = pairs[p].first != f;
    }
    return count;
  };

  // A face that takes more than one cut is triangulated on the exact
  // constraints of its pairs, computed once more there: a pair's cut costs
  // less than keeping its exact numbers until then.
  std::vector<char> one_cut(cut_faces.size(), 0);
  core::ParallelFor(cut_faces.size(), 256, [&](std::size_t b, std::size_t e) {
    std::vector<const std::uint64_t*> sums;
    std::vector<char> second;
    DoublePoint s, t;
    int es = 0;
    for (std::size_t c = b; c < e; ++c) {
      const std::size_t count = summaries_of(cut_faces[c], sums, second);
      one_cut[c] = FindOneCut(sums.data(), second.data(), count, s, t, es);
    }
  });

  // Faces that take more than one cut are triangulated first, those with
  // the most constraints first: a long face crossed by many others would
  // otherwise be left to run alone at the end.
  std::vector<std::size_t> schedule;
  std::vector<std::size_t> weight(cut_faces.size(), 0);
  for (std::size_t c = 0; c < cut_faces.size(); ++c) {
    if (one_cut[c]) continue;
    schedule.push_back(c);
    for (int i = share_start[cut_faces[c]]; i < share_start[cut_faces[c] + 1]; ++i)
      weight[c] += SummaryCount(summary_of(share[i]));
  }
  std::stable_sort(schedule.begin(), schedule.end(), [&](std::size_t a, std::size_t b) { return weight[a] > weight[b]; });
  // The schedule in blocks of up to kFaceBlock faces and kBlockWork
  // constraints (a heavy face alone), each block's pieces in one store;
  // range[c]: where those of cut face c lie in it.
  constexpr std::size_t kFaceBlock = 64, kBlockWork = 512;
  std::vector<std::size_t> block_start(1, 0);
  {
    std::size_t faces = 0, work = 0;
    for (std::size_t i = 0; i < schedule.size(); ++i) {
      const std::size_t w = weight[schedule[i]];
      if (faces > 0 && (faces == kFaceBlock || work + w > kBlockWork)) {
        block_start.push_back(i);
        faces = work = 0;
      }
      ++faces;
      work += w;
    }
    block_start.push_back(schedule.size());
  }
  std::vector<std::size_t>().swap(weight);
  struct PieceRange {
    int block = 0, point_at = 0, points = 0, corner_at = 0, corners = 0;
  };
  std::vector<FacePieces> blocks(block_start.size() - 1);
  std::vector<PieceRange> range(cut_faces.size());
  core::ParallelFor(blocks.size(), 1, [&](std::size_t b, std::size_t e) {
    ExactPoint corners[3];
    std::array<ExactPoint, 2> ends;
    std::array<int, 2> origins;
    std::vector<Constraints> scratch;
    std::vector<const Constraints*> own;
    for (std::size_t block = b; block < e; ++block) {
      FacePieces& out = blocks[block];
      for (std::size_t i = block_start[block]; i < block_start[block + 1]; ++i) {
        const std::size_t c = schedule[i];
        const int f = cut_faces[c];
        const std::size_t count = static_cast<std::size_t>(share_start[f + 1] - share_start[f]);
        exact_corners_of(f, corners);
        if (scratch.size() < count) scratch.resize(count);
        own.resize(count);
        for (std::size_t q = 0; q < count; ++q) {
          const std::uint32_t p = share[static_cast<std::size_t>(share_start[f]) + q];
          exact_cut(pairs[p].first, pairs[p].second, scratch[q], ends, origins);
          own[q] = &scratch[q];
        }
        PieceRange& r = range[c];
        r.block = static_cast<int>(block);
        r.point_at = static_cast<int>(out.points.size());
        r.corner_at = static_cast<int>(out.corners.size());
        TriangulateFace(corners, own.data(), count, out);
        r.points = static_cast<int>(out.points.size()) - r.point_at;
        r.corners = static_cast<int>(out.corners.size()) - r.corner_at;
      }
    }
  }, 1);

  // Number the vertices: the rows of V first, then new points in order of
  // discovery (face by face, corner by corner). Every point of V and of the
  // pieces is sorted by coordinates, then by its place in that order, so the
  // first of each run of equal points names them all. A piece point that
  // rounds onto a corner of its face never comes first in its run (that
  // corner's row of V does), so it names the corner's vertex at once and
  // stays out of the sort. A piece corner is written as -1 - k for the
  // face's corner k, else as the place among the face's new points.
  auto face_points = [&](std::size_t c, std::vector<const std::uint64_t*>& sums, std::vector<char>& second,
                         DoublePoint buffer[5], int corners[9], const DoublePoint*& points, const int*& local,
                         std::size_t& count, DoublePoint rounded[3]) {
    const int f = cut_faces[c];
    for (int k = 0; k < 3; ++k)
      for (int x = 0; x < 3; ++x) rounded[k][static_cast<std::size_t>(x)] = V(F(f, k), x) + 0.0;
    if (one_cut[c]) {
      const std::size_t pairs_of_face = summaries_of(f, sums, second);
      DoublePoint s, t;
      int es = 0;
      FindOneCut(sums.data(), second.data(), pairs_of_face, s, t, es);
      SplitByOneCut(rounded, s, t, es, buffer, corners);
      points = buffer;
      local = corners;
      count = 5;
      return static_cast<std::size_t>(9);
    }
    const FacePieces& block = blocks[static_cast<std::size_t>(range[c].block)];
    points = block.points.data() + range[c].point_at;
    local = block.corners.data() + range[c].corner_at;
    count = static_cast<std::size_t>(range[c].points);
    return static_cast<std::size_t>(range[c].corners);
  };
  auto corner_code = [](const DoublePoint& p, const DoublePoint rounded[3]) {
    for (int k = 0; k < 3; ++k)
      if (p == rounded[k]) return -1 - k;
    return 0;
  };
  // piece_start: each cut face's first new point; corner_start: its first
  // piece corner.
  std::vector<std::size_t> piece_start(cut_faces.size() + 1, 0), corner_start(cut_faces.size() + 1, 0);
  core::ParallelFor(cut_faces.size(), 256, [&](std::size_t b, std::size_t e) {
    std::vector<const std::uint64_t*> sums;
    std::vector<char> second;
    DoublePoint buffer[5], rounded[3];
    int corners[9];
    for (std::size_t c = b; c < e; ++c) {
      const DoublePoint* points = nullptr;
      const int* local = nullptr;
      std::size_t count = 0;
      corner_start[c + 1] = face_points(c, sums, second, buffer, corners, points, local, count, rounded);
      std::size_t fresh = 0;
      for (std::size_t t = 0; t < count; ++t) fresh += corner_code(points[t], rounded) == 0;
      piece_start[c + 1] = fresh;
    }
  });
  for (std::size_t c = 0; c < cut_faces.size(); ++c) {
    piece_start[c + 1] += piece_start[c];
    corner_start[c + 1] += corner_start[c];
  }
  const std::size_t total = static_cast<std::size_t>(nv) + piece_start.back();
  struct Entry {
    DoublePoint p;
    std::size_t seq;
  };
  std::vector<Entry> entries(total);
  std::vector<int> piece_corners(corner_start.back());
  core::ParallelFor(static_cast<std::size_t>(nv), 4096, [&](std::size_t b, std::size_t e) {
    for (std::size_t v = b; v < e; ++v) {
      const Eigen::Index r = static_cast<Eigen::Index>(v);
      entries[v] = {DoublePoint{V(r, 0) + 0.0, V(r, 1) + 0.0, V(r, 2) + 0.0}, v};
    }
  });
  core::ParallelFor(cut_faces.size(), 256, [&](std::size_t b, std::size_t e) {
    std::vector<const std::uint64_t*> sums;
    std::vector<char> second;
    std::vector<int> code;
    DoublePoint buffer[5], rounded[3];
    int corners[9];
    for (std::size_t c = b; c < e; ++c) {
      const DoublePoint* points = nullptr;
      const int* local = nullptr;
      std::size_t count = 0;
      const std::size_t named = face_points(c, sums, second, buffer, corners, points, local, count, rounded);
      code.resize(count);
      std::size_t seq = static_cast<std::size_t>(nv) + piece_start[c];
      for (std::size_t t = 0; t < count; ++t) {
        code[t] = corner_code(points[t], rounded);
        if (code[t] == 0) {
          code[t] = static_cast<int>(seq - static_cast<std::size_t>(nv) - piece_start[c]);
          entries[seq] = {points[t], seq};
          ++seq;
        }
      }
      for (std::size_t x = 0; x < named; ++x) piece_corners[corner_start[c] + x] = code[static_cast<std::size_t>(local[x])];
    }
  });
  std::vector<FacePieces>().swap(blocks);
  std::vector<PieceRange>().swap(range);
  std::vector<char>().swap(one_cut);
  std::vector<std::vector<std::uint64_t>>().swap(summary);
  std::vector<std::uint32_t>().swap(summary_at);
  std::vector<std::uint32_t>().swap(share);
  {
    core::ParallelSort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
      if (a.p != b.p) return a.p < b.p;
      return a.seq < b.seq;
    });
  }
  // vertex[seq]: first the place in the order of the first point equal to
  // it (never after seq), then the id of that first. Every row of V keeps
  // its own id; a new point takes the next id when it is the first of its
  // kind. A repeated point names the id of its first; a row of V whose point
  // an earlier row holds names that row, so exact duplicates in V are
  // stitched.
  std::vector<int> vertex(total);
  for (std::size_t i = 0; i < total; ++i)
    vertex[entries[i].seq] = i > 0 && entries[i].p == entries[i - 1].p ? vertex[entries[i - 1].seq]
                                                                       : static_cast<int>(entries[i].seq);
  std::size_t next_id = static_cast<std::size_t>(nv);
  for (std::size_t seq = 0; seq < total; ++seq) {
    const std::size_t first = static_cast<std::size_t>(vertex[seq]);
    if (first != seq) vertex[seq] = vertex[first];
    else if (seq >= static_cast<std::size_t>(nv)) vertex[seq] = static_cast<int>(next_id++);
  }
  VV.resize(static_cast<Eigen::Index>(next_id), 3);
  core::ParallelFor(static_cast<std::size_t>(nv), 4096, [&](std::size_t b, std::size_t e) {
    for (std::size_t v = b; v < e; ++v) VV.row(static_cast<Eigen::Index>(v)) = V.row(static_cast<Eigen::Index>(v)).array() + 0.0;
  });
  // The first of each run of equal points that is not a row of V gives its
  // vertex's coordinates.
  core::ParallelFor(total, 4096, [&](std::size_t b, std::size_t e) {
    for (std::size_t i = b; i < e; ++i) {
      const Entry& en = entries[i];
      if (en.seq < static_cast<std::size_t>(nv) || (i > 0 && en.p == entries[i - 1].p)) continue;
      const Eigen::Index row = vertex[en.seq];
      for (int k = 0; k < 3; ++k) VV(row, k) = en.p[static_cast<std::size_t>(k)];
    }
  });
  std::vector<Entry>().swap(entries);
  auto vertex_of = [&](std::size_t c, int code) {
    return code < 0 ? vertex[static_cast<std::size_t>(F(cut_faces[c], -1 - code))]
                    : vertex[static_cast<std::size_t>(nv) + piece_start[c] + static_cast<std::size_t>(code)];
  };

  // Faces in row order: an uncut face as it is, a cut one by its pieces
  // without those that rounding collapses.
  std::vector<int> rows_of(static_cast<std::size_t>(nf));
  std::vector<int> cut_index(static_cast<std::size_t>(nf), -1);
  for (std::size_t c = 0; c < cut_faces.size(); ++c) cut_index[cut_faces[c]] = static_cast<int>(c);
  auto triangles_of = [&](std::size_t c) { return (corner_start[c + 1] - corner_start[c]) / 3; };
  auto piece_row = [&](std::size_t c, std::size_t t, std::array<int, 3>& row) {
    const int* corner = piece_corners.data() + corner_start[c] + 3 * t;
    row = {vertex_of(c, corner[0]), vertex_of(c, corner[1]), vertex_of(c, corner[2])};
    return row[0] != row[1] && row[1] != row[2] && row[0] != row[2];
  };
  core::ParallelFor(static_cast<std::size_t>(nf), 1024, [&](std::size_t b, std::size_t e) {
    std::array<int, 3> row;
    for (std::size_t f = b; f < e; ++f) {
      const int c = cut_index[f];
      if (c < 0) {
        rows_of[f] = 1;
        continue;
      }
      int kept = 0;
      for (std::size_t t = 0; t < triangles_of(c); ++t) kept += piece_row(c, t, row);
      rows_of[f] = kept;
    }
  });
  std::vector<int> row_start(static_cast<std::size_t>(nf) + 1, 0);
  for (Eigen::Index f = 0; f < nf; ++f) row_start[f + 1] = row_start[f] + rows_of[f];
  FF.resize(row_start[nf], 3);
  J.resize(row_start[nf]);
  core::ParallelFor(static_cast<std::size_t>(nf), 1024, [&](std::size_t b, std::size_t e) {
    std::array<int, 3> row;
    for (std::size_t f = b; f < e; ++f) {
      Eigen::Index r = row_start[f];
      const int c = cut_index[f];
      if (c < 0) {
        for (int k = 0; k < 3; ++k) FF(r, k) = vertex[static_cast<std::size_t>(F(f, k))];
        J(r) = static_cast<int>(f);
        continue;
      }
      for (std::size_t t = 0; t < triangles_of(c); ++t)
        if (piece_row(c, t, row)) {
          for (int k = 0; k < 3; ++k) FF(r, k) = row[k];
          J(r++) = static_cast<int>(f);
        }
    }
  });
  return 0;
}

}  // namespace model_ops
