// The mesh Boolean and the shell union on small scenes decoded from the bytes:
// 2 to 4 boxes, UV spheres and cylinders (coarse, CAD-like triangulations),
// rotated, sized and placed from the bytes with a bias toward touching
// placements (faces on faces, corners on faces, shared edges and corners,
// coplanar overlaps, common centres). The primitives are united or subtracted
// one after another with SlBoolean, or joined and united at once with
// SelfUnion. A refusal is a sound answer. A success must survive being
// written: the result cleaned as the writer cleans it (MakeSolidAsWritten at
// 22 bits) and read back at its quantised positions must be finite, closed
// and consistently oriented by directed half-edges, of positive volume, free
// of crossing faces, and of the volume CGAL's corefinement gives for the same
// operations, within what quantisation can move. Anything else aborts.
//
// Input layout (missing bytes read as zero):
//   byte 0: operation (mod 3): 0 union chain, 1 difference chain (first minus
//           the others), 2 shell union of all primitives joined
//   byte 1: primitive count 2 + (b mod 3)
//   then 8 bytes per primitive: kind, size x, size y, size z (or segments),
//           rotation, placement, offset a, offset b
#include <CGAL/Exact_predicates_exact_constructions_kernel.h>
#include <CGAL/Polygon_mesh_processing/corefinement.h>
#include <CGAL/Polygon_mesh_processing/measure.h>
#include <CGAL/Polygon_mesh_processing/orientation.h>
#include <CGAL/Polygon_mesh_processing/self_intersections.h>
#include <CGAL/Polygon_mesh_processing/shape_predicates.h>
#include <CGAL/Polygon_mesh_processing/polygon_soup_to_polygon_mesh.h>
#include <CGAL/Surface_mesh.h>

#include <sys/wait.h>
#include <unistd.h>

#include <Eigen/Geometry>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <vector>

#include "core/base/core_settings.h"
#include "core/base/parallel.h"
#include "core/io/surface_mesh.h"
#include "tools/model_ops/face_crossings.h"
#include "tools/model_ops/mesh_solid_check.h"
#include "tools/model_ops/shell_union.h"
#include "tools/model_ops/sl_boolean.h"

namespace {

// Exact constructions: every step of the reference chain is exact, so a
// later step never meets a mesh that rounding made cross itself.
using K = CGAL::Exact_predicates_exact_constructions_kernel;
using CgalMesh = CGAL::Surface_mesh<K::Point_3>;
namespace PMP = CGAL::Polygon_mesh_processing;

// The whole process runs on one thread: the CGAL reference forks, and a
// child forked while a pool worker holds the sanitizer allocator's lock
// waits for it for ever. Results do not depend on the thread count.
const core::ParallelScope kOneThread(1);
const bool kOneThreadSetting = (core::SetMaxParallelism(1), true);

constexpr int kPositionBits = 22;
constexpr double kPi = 3.14159265358979323846;

struct Mesh {
  Eigen::MatrixXd V;
  Eigen::MatrixXi F;
};

class Bytes {
 public:
  Bytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  unsigned Next() { return at_ < size_ ? data_[at_++] : 0u; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

[[noreturn]] void Finding(const char* what) {
  std::fprintf(stderr, "fuzz_boolean finding: %s\n", what);
  std::abort();
}

double SignedVolume(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F) {
  double six = 0;
  for (Eigen::Index f = 0; f < F.rows(); ++f) {
    const Eigen::Vector3d a = V.row(F(f, 0)), b = V.row(F(f, 1)), c = V.row(F(f, 2));
    six += a.dot(b.cross(c));
  }
  return six / 6.0;
}

double Area(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F) {
  double twice = 0;
  for (Eigen::Index f = 0; f < F.rows(); ++f) {
    const Eigen::Vector3d a = V.row(F(f, 0)), b = V.row(F(f, 1)), c = V.row(F(f, 2));
    twice += (b - a).cross(c - a).norm();
  }
  return twice / 2.0;
}

void Outward(Mesh& m) {
  if (SignedVolume(m.V, m.F) < 0) m.F.col(1).swap(m.F.col(2));
}

Mesh Box(double hx, double hy, double hz) {
  Mesh m;
  m.V.resize(8, 3);
  for (int i = 0; i < 8; ++i) m.V.row(i) << (i & 1 ? hx : -hx), (i & 2 ? hy : -hy), (i & 4 ? hz : -hz);
  m.F.resize(12, 3);
  m.F << 0, 2, 1, 1, 2, 3, 4, 5, 6, 5, 7, 6, 0, 1, 4, 1, 5, 4, 2, 6, 3, 3, 6, 7, 0, 4, 2, 2, 4, 6, 1, 3, 5, 3, 7, 5;
  Outward(m);
  return m;
}

// Poles on z, `stacks` bands of `segments` quads (fans at the poles).
Mesh Sphere(double r, int segments, int stacks) {
  Mesh m;
  const int rings = stacks - 1;
  m.V.resize(2 + rings * segments, 3);
  m.V.row(0) << 0, 0, r;
  m.V.row(1) << 0, 0, -r;
  for (int i = 0; i < rings; ++i) {
    const double polar = kPi * (i + 1) / stacks;
    for (int j = 0; j < segments; ++j) {
      const double a = 2 * kPi * j / segments;
      m.V.row(2 + i * segments + j) << r * std::sin(polar) * std::cos(a), r * std::sin(polar) * std::sin(a),
          r * std::cos(polar);
    }
  }
  auto at = [&](int i, int j) { return 2 + i * segments + (j % segments); };
  std::vector<std::array<int, 3>> faces;
  for (int j = 0; j < segments; ++j) {
    faces.push_back({0, at(0, j), at(0, j + 1)});
    faces.push_back({1, at(rings - 1, j + 1), at(rings - 1, j)});
    for (int i = 0; i + 1 < rings; ++i) {
      faces.push_back({at(i, j), at(i + 1, j), at(i + 1, j + 1)});
      faces.push_back({at(i, j), at(i + 1, j + 1), at(i, j + 1)});
    }
  }
  m.F.resize(static_cast<Eigen::Index>(faces.size()), 3);
  for (size_t f = 0; f < faces.size(); ++f) m.F.row(static_cast<Eigen::Index>(f)) << faces[f][0], faces[f][1], faces[f][2];
  Outward(m);
  return m;
}

// Axis z, caps fanned from their first corner.
Mesh Cylinder(double r, double hz, int segments) {
  Mesh m;
  m.V.resize(2 * segments, 3);
  for (int j = 0; j < segments; ++j) {
    const double a = 2 * kPi * j / segments;
    m.V.row(j) << r * std::cos(a), r * std::sin(a), -hz;
    m.V.row(segments + j) << r * std::cos(a), r * std::sin(a), hz;
  }
  std::vector<std::array<int, 3>> faces;
  for (int j = 0; j < segments; ++j) {
    const int k = (j + 1) % segments;
    faces.push_back({j, k, segments + k});
    faces.push_back({j, segments + k, segments + j});
  }
  for (int j = 1; j + 1 < segments; ++j) {
    faces.push_back({0, j + 1, j});
    faces.push_back({segments, segments + j, segments + j + 1});
  }
  m.F.resize(static_cast<Eigen::Index>(faces.size()), 3);
  for (size_t f = 0; f < faces.size(); ++f) m.F.row(static_cast<Eigen::Index>(f)) << faces[f][0], faces[f][1], faces[f][2];
  Outward(m);
  return m;
}

// Quarter turns keep coordinates exact, so faces placed on faces really
// coincide; the other rotations make near-coincidences and corners on faces.
Eigen::Matrix3d Rotation(unsigned code, unsigned extra) {
  const unsigned kind = code % 8;
  const Eigen::Vector3d axes[3] = {Eigen::Vector3d::UnitX(), Eigen::Vector3d::UnitY(), Eigen::Vector3d::UnitZ()};
  const Eigen::Vector3d& axis = axes[(code / 8) % 3];
  switch (kind) {
    case 0:
    case 1:
      return Eigen::Matrix3d::Identity();
    case 2: {  // a quarter turn: a permutation with one sign change
      Eigen::Matrix3d r = Eigen::Matrix3d::Zero();
      const int a = static_cast<int>((code / 8) % 3), b = (a + 1) % 3, c = (a + 2) % 3;
      r(a, a) = 1;
      r(b, c) = -1;
      r(c, b) = 1;
      return r;
    }
    case 3:
      return Eigen::AngleAxisd(kPi / 4, axis).toRotationMatrix();
    case 4:  // a corner of a box straight down
      return (Eigen::AngleAxisd(std::atan(std::sqrt(0.5)), Eigen::Vector3d::UnitX()) *
              Eigen::AngleAxisd(kPi / 4, Eigen::Vector3d::UnitZ()))
          .toRotationMatrix();
    case 5:  // a small tilt: nearly coplanar faces
      return Eigen::AngleAxisd(1e-7 * (1 + extra % 16), axis).toRotationMatrix();
    default: {
      Eigen::Vector3d v(double(code % 7) - 3, double(extra % 5) - 2, double(extra / 5 % 5) + 0.5);
      return Eigen::AngleAxisd(2 * kPi * (extra / 25 % 10 + 0.5) / 10.0, v.normalized()).toRotationMatrix();
    }
  }
}

void Bounds(const Eigen::MatrixXd& V, Eigen::Vector3d& lo, Eigen::Vector3d& hi) {
  lo = V.colwise().minCoeff().transpose();
  hi = V.colwise().maxCoeff().transpose();
}

// Decodes one primitive and places it against `previous` (the last placed
// primitive) when there is one.
Mesh Primitive(Bytes& in, const Mesh* previous) {
  const unsigned kind = in.Next() % 3;
  // Sizes on a quarter grid from 0.25 to 2.
  const double sx = 0.25 * (1 + in.Next() % 8), sy = 0.25 * (1 + in.Next() % 8);
  const unsigned third = in.Next();
  const double sz = 0.25 * (1 + third % 8);
  Mesh m = kind == 0   ? Box(sx, sy, sz)
           : kind == 1 ? Sphere(sx, 4 + static_cast<int>(third % 9), 3 + static_cast<int>(sy * 4) % 6)
                       : Cylinder(sx, sz, 3 + static_cast<int>(third / 8 % 14));
  const unsigned rotation = in.Next(), placement = in.Next(), offA = in.Next(), offB = in.Next();
  const Eigen::Matrix3d R = Rotation(rotation, offB);
  m.V = (m.V * R.transpose()).eval();
  Eigen::Vector3d lo, hi;
  Bounds(m.V, lo, hi);
  // Small offsets on a 1/8 grid keep sums with the sizes exact.
  const Eigen::Vector3d small((double(offA % 16) - 8) / 8, (double(offA / 16) - 8) / 8, (double(offB % 16) - 8) / 8);
  Eigen::Vector3d t = small;
  if (previous) {
    Eigen::Vector3d plo, phi;
    Bounds(previous->V, plo, phi);
    const int axis = static_cast<int>(placement / 8 % 3);
    const bool below = (placement / 24) % 2;
    auto against = [&](int a) { t[a] = below ? plo[a] - hi[a] : phi[a] - lo[a]; };
    switch (placement % 8) {
      case 0:  // free, on a coarse grid
        t = Eigen::Vector3d((double(offA % 32) - 16) / 8, (double(offA / 32 + offB % 4 * 8) - 16) / 8,
                            (double(offB / 4 % 32) - 16) / 8);
        break;
      case 1:
      case 2:  // face on face (a corner on a face when rotated)
        against(axis);
        break;
      case 3:  // shared edge
        against(axis);
        against((axis + 1) % 3);
        break;
      case 4:  // shared corner
        against(0);
        against(1);
        against(2);
        break;
      case 5:  // coplanar overlap: flush with a face of the previous one, from inside
        t[axis] = below ? plo[axis] - lo[axis] : phi[axis] - hi[axis];
        break;
      case 6:  // common centre
        t = (plo + phi) / 2 - (lo + hi) / 2 + small / 4;
        break;
      default:  // flush on two axes from inside: edges and faces in common
        t[axis] = plo[axis] - lo[axis];
        t[(axis + 1) % 3] = phi[(axis + 1) % 3] - hi[(axis + 1) % 3];
        break;
    }
  }
  m.V.rowwise() += t.transpose();
  return m;
}

std::optional<CgalMesh> ToCgal(const Mesh& m) {
  std::vector<K::Point_3> points;
  for (Eigen::Index i = 0; i < m.V.rows(); ++i) points.emplace_back(m.V(i, 0), m.V(i, 1), m.V(i, 2));
  std::vector<std::vector<std::size_t>> polygons;
  for (Eigen::Index f = 0; f < m.F.rows(); ++f)
    polygons.push_back({std::size_t(m.F(f, 0)), std::size_t(m.F(f, 1)), std::size_t(m.F(f, 2))});
  if (!PMP::is_polygon_soup_a_polygon_mesh(polygons)) return std::nullopt;
  CgalMesh out;
  PMP::polygon_soup_to_polygon_mesh(points, polygons, out);
  return out;
}

// The volume of the same chain by CGAL's corefinement; none when CGAL cannot
// say (a non-manifold step, or an exception).
std::optional<double> CorefinementVolume(const std::vector<Mesh>& parts, bool difference) {
  try {
    // Corefinement needs primitives that bound a volume and do not cross
    // themselves (a sliver of a tiny cylinder might).
    auto usable = [](const CgalMesh& m) {
      for (auto f : m.faces())
        if (PMP::is_degenerate_triangle_face(f, m)) return false;
      return CGAL::is_closed(m) && !PMP::does_self_intersect(m) && PMP::does_bound_a_volume(m);
    };
    std::optional<CgalMesh> result = ToCgal(parts[0]);
    if (!result || !usable(*result)) return std::nullopt;
    for (size_t i = 1; i < parts.size(); ++i) {
      if (result->number_of_faces() == 0) return 0.0;  // nothing left to subtract from
      std::optional<CgalMesh> b = ToCgal(parts[i]);
      if (!b || !usable(*b)) return std::nullopt;
      CgalMesh a = *result, out;
      const bool ok = difference ? PMP::corefine_and_compute_difference(a, *b, out)
                                 : PMP::corefine_and_compute_union(a, *b, out);
      if (!ok || !CGAL::is_closed(out)) return std::nullopt;
      result = std::move(out);
    }
    return result->number_of_faces() == 0 ? 0.0 : CGAL::to_double(PMP::volume(*result));
  } catch (...) {
    return std::nullopt;
  }
}

// CorefinementVolume in a child process: CGAL's checks are compiled out, and
// a scene that breaks one of its preconditions can bring it down; that is the
// oracle failing, not the code under test, and leaves the volume unchecked.
std::optional<double> ReferenceVolume(const std::vector<Mesh>& parts, bool difference) {
  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) return std::nullopt;
  const pid_t child = fork();
  if (child < 0) {
    close(pipe_ends[0]);
    close(pipe_ends[1]);
    return std::nullopt;
  }
  if (child == 0) {
    close(pipe_ends[0]);
    const std::optional<double> volume = CorefinementVolume(parts, difference);
    const double message[2] = {volume ? 1.0 : 0.0, volume ? *volume : 0.0};
    const bool sent = write(pipe_ends[1], message, sizeof message) == static_cast<ssize_t>(sizeof message);
    _exit(sent ? 0 : 1);
  }
  close(pipe_ends[1]);
  double message[2] = {0, 0};
  size_t got = 0;
  while (got < sizeof message) {
    const ssize_t n = read(pipe_ends[0], reinterpret_cast<char*>(message) + got, sizeof message - got);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  close(pipe_ends[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (got != sizeof message || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || message[0] != 1.0)
    return std::nullopt;
  return message[1];
}

// Welds exactly equal rows (the first kept).
Mesh Weld(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F) {
  std::map<std::array<double, 3>, int> index;
  std::vector<int> to(static_cast<size_t>(V.rows()));
  std::vector<std::array<double, 3>> kept;
  for (Eigen::Index i = 0; i < V.rows(); ++i) {
    const std::array<double, 3> p{V(i, 0), V(i, 1), V(i, 2)};
    auto [it, fresh] = index.emplace(p, static_cast<int>(kept.size()));
    if (fresh) kept.push_back(p);
    to[static_cast<size_t>(i)] = it->second;
  }
  Mesh m;
  m.V.resize(static_cast<Eigen::Index>(kept.size()), 3);
  for (size_t i = 0; i < kept.size(); ++i) m.V.row(static_cast<Eigen::Index>(i)) << kept[i][0], kept[i][1], kept[i][2];
  m.F.resize(F.rows(), 3);
  for (Eigen::Index f = 0; f < F.rows(); ++f)
    for (int k = 0; k < 3; ++k) m.F(f, k) = to[static_cast<size_t>(F(f, k))];
  return m;
}

// Closed and consistently oriented: every directed edge once, its reverse once,
// no face with a repeated corner.
bool ClosedAndOriented(const Mesh& m) {
  std::map<std::pair<int, int>, int> directed;
  for (Eigen::Index f = 0; f < m.F.rows(); ++f) {
    for (int k = 0; k < 3; ++k) {
      const int a = m.F(f, k), b = m.F(f, (k + 1) % 3);
      if (a == b) return false;
      if (++directed[{a, b}] > 1) return false;
    }
  }
  for (const auto& [edge, count] : directed)
    if (directed.find({edge.second, edge.first}) == directed.end()) return false;
  return true;
}

// Crossing pairs of the welded mesh. Where shells meet in a single corner the
// halfedge structure cannot hold one vertex for both fans; a face that cannot
// be added gets its own copies of its corners, and a pair that shares a
// corner only through such a copy is taken to touch there, not to cross.
bool HasCrossings(const Mesh& m) {
  using SM = ModelConvert::SurfaceMesh;
  SM sm;
  std::vector<SM::Vertex_index> vertices;
  for (Eigen::Index i = 0; i < m.V.rows(); ++i)
    vertices.push_back(sm.add_vertex(ModelConvert::Point(m.V(i, 0), m.V(i, 1), m.V(i, 2))));
  std::vector<std::array<SM::Vertex_index, 3>> corners;
  for (Eigen::Index f = 0; f < m.F.rows(); ++f) {
    std::array<SM::Vertex_index, 3> c{vertices[m.F(f, 0)], vertices[m.F(f, 1)], vertices[m.F(f, 2)]};
    auto face = sm.add_face(c[0], c[1], c[2]);
    if (face == SM::null_face()) {
      for (int k = 0; k < 3; ++k) c[k] = sm.add_vertex(sm.point(c[k]));
      face = sm.add_face(c[0], c[1], c[2]);
    }
    if (face == SM::null_face() || face.idx() != static_cast<SM::size_type>(f)) Finding("result face cannot be added");
    corners.push_back(c);
  }
  for (const auto& [f, g] : model_ops::CrossingFaces(sm)) {
    if (f == g) return true;  // a degenerate face
    const auto fi = static_cast<Eigen::Index>(f.idx()), gi = static_cast<Eigen::Index>(g.idx());
    bool throughCopy = false;
    for (int a = 0; a < 3; ++a)
      for (int b = 0; b < 3; ++b)
        throughCopy = throughCopy || (m.F(fi, a) == m.F(gi, b) && corners[fi][a] != corners[gi][b]);
    if (!throughCopy) {
      if (std::getenv("FUZZ_BOOLEAN_VERBOSE")) {
        for (const Eigen::Index h : {fi, gi}) {
          for (int k = 0; k < 3; ++k)
            std::fprintf(stderr, "  %d:(%.9g %.9g %.9g)", m.F(h, k), m.V(m.F(h, k), 0), m.V(m.F(h, k), 1), m.V(m.F(h, k), 2));
          std::fprintf(stderr, "\n");
        }
      }
      return true;
    }
  }
  return false;
}

// The promise of a written solid: the result as the writer cleans and
// quantises it, compared with CGAL's volume.
void CheckWritten(Eigen::MatrixXd V, Eigen::MatrixXi F, const std::optional<double>& reference) {
  if (!V.allFinite()) Finding("non-finite result coordinate");
  if (F.rows() == 0) {
    if (reference && std::abs(*reference) > 1e-6) Finding("empty result where corefinement has volume");
    return;
  }
  const Eigen::MatrixXd V0 = V;
  const Eigen::MatrixXi F0 = F;
  if (!model_ops::MakeSolidAsWritten(V, F, kPositionBits)) return;  // the writer refuses: sound
  const Eigen::MatrixXd Q = model_ops::PositionsAsWritten(V, F, kPositionBits);
  if (!Q.allFinite()) Finding("non-finite written coordinate");
  const Mesh written = Weld(Q, F);
  if (!ClosedAndOriented(written)) Finding("written result not closed and oriented");
  const double volume = SignedVolume(written.V, written.F);
  if (!(volume > 0)) Finding("written result without positive volume");
  if (HasCrossings(written)) {
    // Tell a crossing of the operation's own result from one the writing made.
    Finding(HasCrossings(Weld(V0, F0))  ? "the operation's result has crossing faces"
            : HasCrossings(Weld(V, F)) ? "the writer's cleaned result has crossing faces"
                                       : "written result has crossing faces");
  }
  if (reference) {
    Eigen::Vector3d lo, hi;
    Bounds(written.V, lo, hi);
    const double step = (hi - lo).maxCoeff() / double((1u << kPositionBits) - 1);
    // Each corner moves by under a step per axis; the writer's snaps move
    // corners onto neighbours a few steps away.
    const double tolerance = 16 * step * Area(written.V, written.F) + 1e-9 * std::max(1.0, *reference);
    if (std::abs(volume - *reference) > tolerance) {
      std::fprintf(stderr, "volume %.12g, corefinement %.12g, tolerance %.3g\n", volume, *reference, tolerance);
      Finding("written volume differs from corefinement");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Bytes in(data, size);
  const unsigned operation = in.Next() % 3;
  const unsigned count = 2 + in.Next() % 3;
  std::vector<Mesh> parts;
  for (unsigned i = 0; i < count; ++i) parts.push_back(Primitive(in, parts.empty() ? nullptr : &parts.back()));

  Eigen::MatrixXd VC;
  Eigen::MatrixXi FC;
  if (operation == 2) {
    Mesh all = parts[0];
    for (size_t i = 1; i < parts.size(); ++i) {
      const Eigen::Index nv = all.V.rows(), nf = all.F.rows();
      all.V.conservativeResize(nv + parts[i].V.rows(), 3);
      all.V.bottomRows(parts[i].V.rows()) = parts[i].V;
      all.F.conservativeResize(nf + parts[i].F.rows(), 3);
      all.F.bottomRows(parts[i].F.rows()) = parts[i].F.array() + static_cast<int>(nv);
    }
    if (!model_ops::SelfUnion(all.V, all.F, VC, FC)) return 0;
  } else {
    VC = parts[0].V;
    FC = parts[0].F;
    for (size_t i = 1; i < parts.size(); ++i) {
      Eigen::MatrixXd VA = VC, VB = parts[i].V, V2;
      Eigen::MatrixXi F2;
      model_ops::FastWindingNumberBVH treeA, treeB;
      const int type = operation == 1 ? model_ops::Difference : model_ops::Union;
      if (model_ops::SlBooleanNoMatrix(VA, FC, VB, parts[i].F, type, V2, F2, treeA, treeB) != 0) return 0;
      if (!V2.allFinite()) Finding("non-finite Boolean coordinate");
      // A success promises a solid (or nothing) before any writing.
      if (F2.rows() > 0) {
        const Mesh welded = Weld(V2, F2);
        if (!ClosedAndOriented(welded) || !(SignedVolume(welded.V, welded.F) > 0))
          Finding("Boolean success that is not a solid");
      }
      VC = std::move(V2);
      FC = std::move(F2);
      // Nothing left: the rest of the chain cannot add to it (a union's
      // result is never empty; the volume check catches one that is).
      if (FC.rows() == 0) break;
    }
  }
  // Only a success needs the reference.
  CheckWritten(VC, FC, ReferenceVolume(parts, operation == 1));
  return 0;
}
