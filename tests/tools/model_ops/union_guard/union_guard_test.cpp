// Failures inside the shell union and the hole search must come back as
// results, never as exceptions or silently lost faces.
#include <gtest/gtest.h>

#include "tests/common/failing_new.h"
#include "tests/tools/model_ops/repair_fixtures.h"
#include "tools/model_ops/repair/hole_filling.h"
#include "tools/model_ops/repair/shell_info.h"
#include "tools/model_ops/repair/shell_parts.h"
#include "tools/model_ops/boolean/shell_union.h"

using failing_new::allocations;
using failing_new::countsAllocations;
using failing_new::failAt;

namespace model_ops {
namespace {

using repair_fixtures::Soup;

TEST(UnionGuard, ExhaustedMemoryFailsTheUnionInsteadOfEscaping) {
#ifdef RESIN_UNDER_ASAN
  GTEST_SKIP() << "allocation failures are injected only without AddressSanitizer";
#endif
  Soup crossing;  // two crossing cubes: the part goes through the exact remesher
  crossing.AddCube(0, 0, 0, 10);
  crossing.AddCube(5, 5, 5, 10);
  const SurfaceMesh part = crossing.ToMesh();
  auto run = [&](long failing, bool& threw) {
    std::vector<SurfaceMesh> parts{part, part};
    SurfaceMesh model = crossing.ToMesh();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    allocations = 0;
    failAt = failing;
    int rc = 0;
    threw = false;
    try {
      rc = combine_shells(parts, model, true);
    } catch (const std::bad_alloc&) {
      threw = true;
    }
    failAt = 0;
    testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
    return rc;
  };
  countsAllocations = true;
  bool threw = false;
  ASSERT_EQ(run(0, threw), 0);
  // Fail every allocation in turn (a stride keeps the run short) until one
  // run no longer reaches the failing allocation.
  long escaped = 0, failedRuns = 0;
  for (long n = 1; n < 2000000; n += 37) {
    allocations = 0;
    const int rc = run(n, threw);
    if (threw) {
      ++escaped;
      continue;
    }
    if (allocations < n) break;  // never reached: a clean run
    EXPECT_EQ(rc, -1) << "allocation " << n;
    ++failedRuns;
  }
  countsAllocations = false;
  EXPECT_EQ(escaped, 0);
  EXPECT_GT(failedRuns, 0);
}

TEST(ShellPartsCopy, FaceThePartCannotHoldFailsInsteadOfVanishing) {
  // Two triangles and a quad in one shell: the quad has no triangle copy.
  SurfaceMesh mesh;
  std::vector<SurfaceMesh::Vertex_index> v;
  for (const auto& p : {ModelConvert::Point(0, 0, 0), ModelConvert::Point(1, 0, 0), ModelConvert::Point(1, 1, 0),
                        ModelConvert::Point(0, 1, 0), ModelConvert::Point(0, 0, 1), ModelConvert::Point(1, 0, 1)}) {
    v.push_back(mesh.add_vertex(p));
  }
  mesh.add_face(v[0], v[1], v[2]);
  mesh.add_face(v[0], v[2], v[3]);
  ASSERT_NE(mesh.add_face(v[1], v[0], v[4], v[5]), SurfaceMesh::null_face());
  mesh.add_property_map<FaceIndex, uint32_t>(kShellLabels, 0);
  ShellInfo info;
  info.intersectionShip = {{}};
  std::vector<SurfaceMesh> parts(1);  // what the caller had stays
  testing::internal::CaptureStderr();
  EXPECT_EQ(saveShellsAsParts(mesh, info, parts), -1);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(parts.size(), 1u);
}

}  // namespace
}  // namespace model_ops

namespace model_ops {
namespace {

// A hole whose corners lie on one line has no 3D Delaunay triangulation, so
// only the exhaustive search can try it.
TEST(ComplexHole, TimeLimitStopIsReported) {
  SurfaceMesh mesh;
  std::vector<SurfaceMesh::Vertex_index> v;
  for (const auto& p : {ModelConvert::Point(0, 0, 0), ModelConvert::Point(1, 0, 0), ModelConvert::Point(2, 0, 0),
                        ModelConvert::Point(3, 0, 0), ModelConvert::Point(1.5, 1, 0),
                        ModelConvert::Point(1.5, -1, 0)}) {
    v.push_back(mesh.add_vertex(p));
  }
  for (const auto& t : {std::array<int, 3>{0, 1, 4}, {1, 2, 4}, {2, 3, 4}, {0, 5, 3}}) {
    ASSERT_NE(mesh.add_face(v[t[0]], v[t[1]], v[t[2]]), SurfaceMesh::null_face());
  }
  const std::vector<SurfaceMesh::Halfedge_index> holes = BorderCycles(mesh);
  SurfaceMesh::Halfedge_index inner;
  for (auto h : holes) {
    size_t n = 0;
    for (auto c = h;; c = mesh.next(c)) {
      ++n;
      if (mesh.next(c) == h) break;
    }
    if (n == 4 && mesh.point(mesh.target(h)).y() == 0.0) inner = h;
  }
  ASSERT_NE(inner, SurfaceMesh::null_halfedge());
  const size_t faces = mesh.number_of_faces();
  EXPECT_EQ(FillComplexHole(mesh, inner, -1.0), HoleFillResult::kTimedOut);  // any reading is over the limit
  EXPECT_EQ(mesh.number_of_faces(), faces);
}

}  // namespace
}  // namespace model_ops
