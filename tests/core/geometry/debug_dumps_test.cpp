// The geometry library's diagnostic dumps into the core log: a sparse matrix
// row by row and the fast simplifier's edge record. The expected lines are
// written out from their formats.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/geometry/cotangent_laplacian.h"
#include "core/geometry/fast_simplifier.h"
#include "core/log_capture.h"
#include "core/test_meshes.h"

namespace {

using test_log::CoreLogLines;

TEST(GeometryDebugDumps, SparseMatrixRowsWithZerosFilledIn) {
  struct Case {
    const char* name;
    int rows, cols;
    std::vector<Eigen::Triplet<double, int32_t>> entries;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"twoByThree", 2, 3, {{0, 0, 1.5}, {1, 2, -2}, {0, 2, 0.25}}, {"\t1.5\t\t0\t\t0.25\t", "\t0\t\t0\t\t-2\t"}},
      {"noRows", 0, 3, {}, {}},
      {"noColumns", 2, 0, {}, {"", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SparseMatrixD a(c.rows, c.cols);
    a.setFromTriplets(c.entries.begin(), c.entries.end());
    EXPECT_EQ(CoreLogLines("sparse.log", [&] { LogSparseMatrix(a); }), c.expected);
  }
}

TEST(GeometryDebugDumps, FastSimplifierEdge) {
  core::Mesh box = test_meshes::Box({0, 0, 0}, {1, 2, 3});
  core::QEM::CFastSimplifier simplifier;
  ASSERT_TRUE(simplifier.Build(box));
  core::QEM::CQuadric q;
  q.a11 = 1, q.a12 = 2, q.a13 = 3, q.a22 = 4, q.a23 = 5, q.a33 = 6, q.b1 = -1, q.b2 = -2, q.b3 = -3, q.c = 0.5;
  for (bool ok : {true, false}) {
    const std::vector<std::string> expected = {
        "Edge=<0 , 6>", "P0=[0.000000 , 0.000000, 0.000000] | P1 =[1.000000 , 2.000000, 3.000000]",
        "QEM=[1.000000, 2.000000, 3.000000, 4.000000, 5.000000, 6.000000, -1.000000, -2.000000, -3.000000, "
        "0.500000]",
        std::string("OptP=[0.500000 , 1.000000 , 1.500000]  |  [") + (ok ? "OK" : "Fail") + "]"};
    EXPECT_EQ(CoreLogLines("edge.log", [&] { simplifier.DumpEdge(0, 6, q, {0.5, 1, 1.5}, ok); }), expected);
  }
}

}  // namespace
