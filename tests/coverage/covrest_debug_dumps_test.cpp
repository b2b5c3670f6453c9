// The core library's diagnostic dumps into the core log: a sparse matrix row
// by row, a 4 x 4 matrix, and the fast simplifier's edge record. The expected
// lines are written out from their formats.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/base/logger.h"
#include "core/base/singleton.h"
#include "core/geometry/cotangent_laplacian.h"
#include "core/geometry/fast_simplifier.h"
#include "core/image/image.h"
#include "core/test_meshes.h"

namespace {

// Runs `dump` with the core log open on a fresh file; the messages, each line
// without its time stamp.
template <typename F>
std::vector<std::string> Logged(const char* name, F dump) {
  // A name is used again for each case of a test, so the old file is removed first; lines left
  // from an earlier case could otherwise mix with the new ones.
  const std::filesystem::path path = std::filesystem::path(testing::TempDir()) / name;
  std::filesystem::remove(path);
  // The dump functions take no log argument; they write to this shared instance, so two captures
  // must not overlap.
  auto& log = core::Singleton<core::Logger>::Instance();
  // An ASSERT macro returns without a value and would not compile in a function that returns
  // lines.
  EXPECT_TRUE(log.Open(path.wstring(), std::ios_base::openmode(0), true));
  dump();
  // Closing comes before reading, so that buffered lines have reached the file.
  log.Close();
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    // Only the first separator is cut, so a later one inside the message survives. A line without
    // any is kept whole.
    const size_t cut = line.find(": ");
    lines.push_back(cut == std::string::npos ? line : line.substr(cut + 2));
  }
  return lines;
}

TEST(CovrestDebugDumps, SparseMatrixRowsWithZerosFilledIn) {
  struct Case {
    const char* name;
    int rows, cols;
    std::vector<Eigen::Triplet<double, int32_t>> entries;
    std::vector<std::string> expected;
  };
  // Each value stands between two tabs, so neighbours are two tabs apart, and cells without an
  // entry print as 0. Without columns each row still gives an empty line; without rows nothing is
  // written.
  const std::vector<Case> cases = {
      {"twoByThree", 2, 3, {{0, 0, 1.5}, {1, 2, -2}, {0, 2, 0.25}}, {"\t1.5\t\t0\t\t0.25\t", "\t0\t\t0\t\t-2\t"}},
      {"noRows", 0, 3, {}, {}},
      {"noColumns", 2, 0, {}, {"", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SparseMatrixD a(c.rows, c.cols);
    a.setFromTriplets(c.entries.begin(), c.entries.end());
    EXPECT_EQ(Logged("sparse.log", [&] { LogSparseMatrix(a); }), c.expected);
  }
}

TEST(CovrestDebugDumps, Matrix4x4InStorageOrder) {
  double values[16];
  // The values run from -1 to 6.5 and all differ, so a transposed dump would not match: k = 4
  // gives 1, the start of the second line.
  for (int k = 0; k < 16; ++k) values[k] = k * 0.5 - 1;
  const core::_Matrix4<double> m(values);
  const std::vector<std::string> expected = {
      "Mat:", "[-1.000000, -0.500000, 0.000000, 0.500000]", "[1.000000, 1.500000, 2.000000, 2.500000]",
      "[3.000000, 3.500000, 4.000000, 4.500000]", "[5.000000, 5.500000, 6.000000, 6.500000]"};
  EXPECT_EQ(Logged("matrix.log", [&] { core::LogMatrix4x4(m); }), expected);
}

TEST(CovrestDebugDumps, FastSimplifierEdge) {
  // Corners 0 and 6 are the box's low and high corners. No triangle joins them, so the dump works
  // from any two vertex indices.
  core::Mesh box = test_meshes::Box({0, 0, 0}, {1, 2, 3});
  core::QEM::CFastSimplifier simplifier;
  ASSERT_TRUE(simplifier.Build(box));
  core::QEM::CQuadric q;
  // All ten coefficients differ, so two printed in the wrong order would show.
  q.a11 = 1, q.a12 = 2, q.a13 = 3, q.a22 = 4, q.a23 = 5, q.a33 = 6, q.b1 = -1, q.b2 = -2, q.b3 = -3, q.c = 0.5;
  // The flag is passed in, not worked out from the quadric, and changes just the closing tag.
  for (bool ok : {true, false}) {
    const std::vector<std::string> expected = {
        "Edge=<0 , 6>", "P0=[0.000000 , 0.000000, 0.000000] | P1 =[1.000000 , 2.000000, 3.000000]",
        "QEM=[1.000000, 2.000000, 3.000000, 4.000000, 5.000000, 6.000000, -1.000000, -2.000000, -3.000000, "
        "0.500000]",
        std::string("OptP=[0.500000 , 1.000000 , 1.500000]  |  [") + (ok ? "OK" : "Fail") + "]"};
    EXPECT_EQ(Logged("edge.log", [&] { simplifier.DumpEdge(0, 6, q, {0.5, 1, 1.5}, ok); }), expected);
  }
}

}  // namespace
