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
// operations, within what quantisation can move (where corefinement
// disagrees, random points tested against the parts decide which of the two
// is wrong). Anything else aborts.
//
// Input layout (missing bytes read as zero):
//   byte 0: operation (mod 3): 0 union chain, 1 difference chain (first minus
//           the others), 2 shell union of all primitives joined
//   byte 1: primitive count 2 + (b mod 3)
//   then 8 bytes per primitive: kind, size x, size y, size z (or segments),
//           rotation, placement, offset a, offset b
#include <CGAL/Exact_predicates_exact_constructions_kernel.h>
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Polygon_mesh_processing/corefinement.h>
#include <CGAL/Polygon_mesh_processing/measure.h>
#include <CGAL/Polygon_mesh_processing/orientation.h>
#include <CGAL/Polygon_mesh_processing/self_intersections.h>
#include <CGAL/Polygon_mesh_processing/shape_predicates.h>
#include <CGAL/Polygon_mesh_processing/polygon_soup_to_polygon_mesh.h>
#include <CGAL/Side_of_triangle_mesh.h>
#include <CGAL/Surface_mesh.h>

#include <sys/wait.h>
#include <unistd.h>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/common_interface_defs.h>
#define FUZZ_BOOLEAN_SANITIZED 1
#endif
#endif

#include <Eigen/Geometry>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <utility>
#include <vector>

#include "core/base/core_settings.h"
#include "core/base/parallel.h"
#include "core/io/surface_mesh.h"
#include "fuzz/fuzz_shapes.h"
#include "tools/model_ops/mesh/face_crossings.h"
#include "tools/model_ops/mesh/mesh_solid_check.h"
#include "tools/model_ops/boolean/shell_union.h"
#include "tools/model_ops/boolean/sl_boolean.h"

namespace {

using namespace fuzz_shapes;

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
#ifdef FUZZ_BOOLEAN_SANITIZED
    // The sanitizer's report of a crash here would end in the fuzzer's
    // death callback, which saves the input as a finding of its own.
    __sanitizer_set_death_callback([] { _exit(1); });
#endif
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

// A second reference, asked only where the first disagrees (corefinement
// can return its first operand untouched on touching scenes): the share of
// random points of the box (the first part's for a difference, all parts'
// for a union) that lie in the result, each tested against every part with
// exact predicates. The volume and its standard error.
std::pair<double, double> SampledVolume(const std::vector<Mesh>& parts, bool difference) {
  using K = CGAL::Exact_predicates_inexact_constructions_kernel;
  using SM = CGAL::Surface_mesh<K::Point_3>;
  std::vector<SM> meshes(parts.size());
  std::vector<std::unique_ptr<CGAL::Side_of_triangle_mesh<SM, K>>> side;
  Eigen::Vector3d lo, hi;
  Bounds(parts[0].V, lo, hi);
  for (size_t i = 0; i < parts.size(); ++i) {
    std::vector<SM::Vertex_index> rows;
    for (Eigen::Index v = 0; v < parts[i].V.rows(); ++v)
      rows.push_back(meshes[i].add_vertex(K::Point_3(parts[i].V(v, 0), parts[i].V(v, 1), parts[i].V(v, 2))));
    for (Eigen::Index f = 0; f < parts[i].F.rows(); ++f)
      meshes[i].add_face(rows[static_cast<size_t>(parts[i].F(f, 0))], rows[static_cast<size_t>(parts[i].F(f, 1))],
                         rows[static_cast<size_t>(parts[i].F(f, 2))]);
    side.emplace_back(std::make_unique<CGAL::Side_of_triangle_mesh<SM, K>>(meshes[i]));
    if (!difference) {
      Eigen::Vector3d a, b;
      Bounds(parts[i].V, a, b);
      lo = lo.cwiseMin(a);
      hi = hi.cwiseMax(b);
    }
  }
  std::mt19937_64 random(7);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  constexpr long kSamples = 2000000;
  long inside = 0;
  for (long k = 0; k < kSamples; ++k) {
    const K::Point_3 p(lo.x() + (hi.x() - lo.x()) * unit(random), lo.y() + (hi.y() - lo.y()) * unit(random),
                       lo.z() + (hi.z() - lo.z()) * unit(random));
    bool in = false;
    if (difference) {
      in = (*side[0])(p) == CGAL::ON_BOUNDED_SIDE;
      for (size_t i = 1; i < side.size() && in; ++i) in = (*side[i])(p) != CGAL::ON_BOUNDED_SIDE;
    } else {
      for (size_t i = 0; i < side.size() && !in; ++i) in = (*side[i])(p) == CGAL::ON_BOUNDED_SIDE;
    }
    inside += in ? 1 : 0;
  }
  const double box = (hi - lo).prod(), share = static_cast<double>(inside) / kSamples;
  return {box * share, box * std::sqrt(share * (1 - share) / kSamples)};
}

// The promise of a written solid: the result as the writer cleans and
// quantises it, compared with CGAL's volume (and, where they disagree, with
// the sampled volume of the same operations).
void CheckWritten(Eigen::MatrixXd V, Eigen::MatrixXi F, const std::optional<double>& reference,
                  const std::function<std::pair<double, double>()>& sampled) {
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
      // Sampling that agrees with ours and not with corefinement tells the
      // reference is the one that is wrong.
      const auto [estimate, error] = sampled();
      const double slack = 4 * error + tolerance;
      if (std::abs(estimate - volume) <= slack && std::abs(estimate - *reference) > slack) return;
      std::fprintf(stderr, "volume %.12g, corefinement %.12g, sampled %.6g +- %.2g, tolerance %.3g\n", volume,
                   *reference, estimate, error, tolerance);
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
      if (model_ops::SlBooleanNoMatrix(VA, FC, VB, parts[i].F, type, V2, F2, treeA, treeB) !=
          model_ops::BooleanError::kOk)
        return 0;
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
  CheckWritten(VC, FC, ReferenceVolume(parts, operation == 1),
               [&] { return SampledVolume(parts, operation == 1); });
  return 0;
}
