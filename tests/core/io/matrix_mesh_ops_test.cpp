// The reader's merge of equal rows against a brute force: every row compared
// with every distinct row found before it, the distinct rows then ordered by
// x, y, z. Coordinates come from a small set (so rows repeat) that holds +0
// and -0, which compare equal: a group keeps the bits of its lowest row.

#include "core/io/matrix_mesh_ops.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <filesystem>
#include <string>
#include <vector>

#include "core/base/parallel.h"
#include "core/io/model_convert.h"
#include "core/io/positions_as_written.h"

namespace {

using Row = std::array<double, 3>;

bool Same(const Row& a, const Row& b) { return a[0] == b[0] && a[1] == b[1] && a[2] == b[2]; }

bool SameBits(const double a, const double b) { return std::memcmp(&a, &b, sizeof(double)) == 0; }

TEST(MergeEqualRows, MatchesBruteForceWithRepeatsAndSignedZeros) {
  const double values[] = {0.0, -0.0, 1.0, -1.0, 0.5, 1e-300, -1e-300, 3.25, 1e12, -7.0};
  std::mt19937 rng(7);
  struct Case {
    size_t rows;
    int values;  // how many of `values` the coordinates are drawn from
  };
  for (const Case c : {Case{1, 10}, Case{2, 2}, Case{7, 2}, Case{1000, 10}, Case{40000, 10}, Case{40000, 3}}) {
    SCOPED_TRACE(testing::Message() << c.rows << " rows from " << c.values << " values");
    std::uniform_int_distribution<int> pick(0, c.values - 1);
    std::vector<Row> rows(c.rows);
    for (Row& r : rows)
      for (double& x : r) x = values[pick(rng)];
    ModelConvert::VertexMatrix V(static_cast<Eigen::Index>(c.rows), 3);
    for (size_t i = 0; i < c.rows; ++i)
      for (int k = 0; k < 3; ++k) V(static_cast<Eigen::Index>(i), k) = rows[i][static_cast<size_t>(k)];
    ModelConvert::FaceMatrix F(static_cast<Eigen::Index>(c.rows), 3);
    std::uniform_int_distribution<int> row(0, static_cast<int>(c.rows) - 1);
    for (Eigen::Index i = 0; i < F.size(); ++i) F.data()[i] = row(rng);
    const ModelConvert::FaceMatrix given = F;

    // Brute force: the first row of each group, in row order, then sorted.
    std::vector<size_t> firsts;
    std::vector<size_t> group(c.rows);
    for (size_t i = 0; i < c.rows; ++i) {
      size_t g = 0;
      while (g < firsts.size() && !Same(rows[firsts[g]], rows[i])) ++g;
      if (g == firsts.size()) firsts.push_back(i);
      group[i] = g;
    }
    std::vector<size_t> order(firsts.size());
    for (size_t g = 0; g < order.size(); ++g) order[g] = g;
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
      const Row &ra = rows[firsts[a]], &rb = rows[firsts[b]];
      for (int k = 0; k < 3; ++k)
        if (ra[static_cast<size_t>(k)] != rb[static_cast<size_t>(k)]) return ra[static_cast<size_t>(k)] < rb[static_cast<size_t>(k)];
      return false;
    });
    std::vector<int> rank(order.size());
    for (size_t k = 0; k < order.size(); ++k) rank[order[k]] = static_cast<int>(k);

    core_io::MergeEqualRows(V, F);
    ASSERT_EQ(static_cast<size_t>(V.rows()), firsts.size());
    for (size_t k = 0; k < order.size(); ++k)
      for (int j = 0; j < 3; ++j)
        ASSERT_TRUE(SameBits(V(static_cast<Eigen::Index>(k), j), rows[firsts[order[k]]][static_cast<size_t>(j)]))
            << "row " << k << " column " << j;
    for (Eigen::Index i = 0; i < F.size(); ++i)
      ASSERT_EQ(F.data()[i], rank[group[static_cast<size_t>(given.data()[i])]]) << "index " << i;
  }
}

// A sheet of 380 x 380 rows (three chunks of the parallel passes and more)
// with a row no face uses after every ninth, far outside the sheet, so that
// a pass that let them into the box or renumbered across a chunk border
// shows. RemoveUnreferenced is checked against the plain definition, and
// PositionsAsWritten against the file itself: written at 22 bits and read
// back, every corner of every face comes back at the position it gives. Both
// at 1 and 8 threads.
TEST(RemoveUnreferencedAndPositionsAsWritten, ManyChunksMatchTheDefinitionAndTheFile) {
  constexpr int kSide = 380;
  std::vector<Eigen::Index> rowOf(static_cast<size_t>(kSide) * kSide);
  Eigen::Index rows = 0;
  for (size_t i = 0; i < rowOf.size(); ++i) {
    rowOf[i] = rows++;
    if (i % 9 == 8) ++rows;  // unused
  }
  ModelConvert::VertexMatrix V = ModelConvert::VertexMatrix::Constant(rows, 3, 1e6);
  for (int y = 0; y < kSide; ++y)
    for (int x = 0; x < kSide; ++x)
      V.row(rowOf[static_cast<size_t>(y * kSide + x)]) << 0.1 * x + 1e-7 * y, 0.1 * y, std::sin(0.05 * x) * std::cos(0.03 * y);
  ModelConvert::FaceMatrix F(2 * (kSide - 1) * (kSide - 1), 3);
  Eigen::Index f = 0;
  auto at = [&](int x, int y) { return static_cast<int>(rowOf[static_cast<size_t>(y * kSide + x)]); };
  for (int y = 0; y + 1 < kSide; ++y)
    for (int x = 0; x + 1 < kSide; ++x) {
      F.row(f++) << at(x, y), at(x + 1, y), at(x + 1, y + 1);
      F.row(f++) << at(x, y), at(x + 1, y + 1), at(x, y + 1);
    }
  // The definition: used rows in order, numbered from 0.
  std::vector<int> number(static_cast<size_t>(rows), -1);
  for (Eigen::Index i = 0; i < F.size(); ++i) number[static_cast<size_t>(F.data()[i])] = 0;
  int next = 0;
  for (int& n : number)
    if (n == 0) n = next++;
  const std::string path =
      (std::filesystem::temp_directory_path() / ("positions_as_written_" + std::to_string(getpid()) + ".slm")).string();
  for (const int threads : {1, 8}) {
    SCOPED_TRACE(threads);
    core::ParallelScope scope(threads);
    ModelConvert::VertexMatrix NV;
    ModelConvert::FaceMatrix NF;
    core_io::RemoveUnreferenced(V, F, NV, NF);
    ASSERT_EQ(NV.rows(), next);
    for (Eigen::Index r = 0; r < rows; ++r) {
      if (number[static_cast<size_t>(r)] >= 0) {
        ASSERT_EQ(NV.row(number[static_cast<size_t>(r)]), V.row(r)) << r;
      }
    }
    for (Eigen::Index i = 0; i < F.size(); ++i) ASSERT_EQ(NF.data()[i], number[static_cast<size_t>(F.data()[i])]) << i;

    const Eigen::MatrixXd Q = core_io::PositionsAsWritten(V, F, 22);
    for (Eigen::Index r = 0; r < rows; ++r) {
      if (number[static_cast<size_t>(r)] < 0) {
        ASSERT_EQ(Q.row(r), V.row(r).cast<float>().cast<double>()) << "unused row " << r;
      }
    }
    ASSERT_EQ(ModelConvert::WriteModel(path, V, F, "", true, 6, 22, true), 0);
    ModelConvert::VertexMatrix RV;
    ModelConvert::FaceMatrix RF;
    std::string extras;
    ASSERT_EQ(ModelConvert::ReadModel(path, RV, RF, extras, false, false, true), 0);
    ASSERT_EQ(RF.rows(), F.rows());
    // The codec keeps each face's turn but may start it at another corner.
    for (Eigen::Index g = 0; g < F.rows(); ++g) {
      int start = 0;
      while (start < 3 && RV.row(RF(g, start)) != Q.row(F(g, 0))) ++start;
      ASSERT_LT(start, 3) << "face " << g;
      for (int k = 1; k < 3; ++k) ASSERT_EQ(RV.row(RF(g, (start + k) % 3)), Q.row(F(g, k))) << "face " << g;
    }
    EXPECT_GT(core_io::QuantisationStep(V, F, 22), 0.0);
    EXPECT_LT(core_io::QuantisationStep(V, F, 22), 1e-5);  // the sheet's box, not the far rows'
  }
  std::filesystem::remove(path);
}

// The weld of identical rows must be invisible to what follows it: every
// corner keeps its bits, the merge of equal rows gives the same mesh, and the
// model file written from it is the same file. Soups with repeats, rows no
// face uses (some repeating used ones) and both signs of zero, which stay
// apart.
TEST(WeldIdenticalRows, CornersKeepTheirBitsAndTheMergeAndTheFileAreUnchanged) {
  const double values[] = {0.0, -0.0, 1.0, -1.0, 0.5, 2.0, 3.25};
  std::mt19937 rng(11);
  struct Case {
    int faces;
    int values;
    int unused;  // rows no face names, put first
  };
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("weld_identical_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  auto fileBytes = [](const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  for (const Case c : {Case{1, 7, 0}, Case{40, 2, 0}, Case{500, 7, 0}, Case{20000, 4, 0}, Case{3000, 7, 50}}) {
    SCOPED_TRACE(testing::Message() << c.faces << " faces from " << c.values << " values, " << c.unused << " unused");
    std::uniform_int_distribution<int> pick(0, c.values - 1);
    const Eigen::Index rows = c.unused + 3 * c.faces;
    ModelConvert::VertexMatrix V(rows, 3);
    for (Eigen::Index i = 0; i < V.size(); ++i) V.data()[i] = values[pick(rng)];
    ModelConvert::FaceMatrix F(c.faces, 3);
    for (Eigen::Index i = 0; i < F.size(); ++i) F.data()[i] = c.unused + static_cast<int>(i % c.faces) * 3 + static_cast<int>(i / c.faces);
    ModelConvert::VertexMatrix W = V;
    ModelConvert::FaceMatrix G = F;
    core_io::WeldIdenticalRows(W, G);

    ASSERT_EQ(G.rows(), F.rows());
    for (Eigen::Index i = 0; i < F.size(); ++i)
      for (int k = 0; k < 3; ++k)
        ASSERT_TRUE(SameBits(W(G.data()[i], k), V(F.data()[i], k))) << "corner " << i;
    // Rows byte-distinct, each named by a face, in the order their first corner names them.
    std::vector<int> firstCorner(static_cast<size_t>(W.rows()), -1);
    for (Eigen::Index i = 0; i < G.rows(); ++i)
      for (int k = 0; k < 3; ++k) {
        int& first = firstCorner[static_cast<size_t>(G(i, k))];
        if (first < 0) first = F(i, k);
      }
    for (Eigen::Index r = 0; r < W.rows(); ++r) {
      ASSERT_GE(firstCorner[static_cast<size_t>(r)], 0) << "row " << r << " is named by no face";
      if (r > 0) {
        ASSERT_LT(firstCorner[static_cast<size_t>(r - 1)], firstCorner[static_cast<size_t>(r)]);
      }
      for (Eigen::Index q = 0; q < r && W.rows() < 400; ++q)
        ASSERT_FALSE(SameBits(W(q, 0), W(r, 0)) && SameBits(W(q, 1), W(r, 1)) && SameBits(W(q, 2), W(r, 2)));
    }

    ModelConvert::VertexMatrix mergedV, weldedV = W;
    ModelConvert::FaceMatrix mergedF, weldedF = G;
    core_io::RemoveUnreferenced(V, F, mergedV, mergedF);
    core_io::MergeEqualRows(mergedV, mergedF);
    core_io::MergeEqualRows(weldedV, weldedF);
    ASSERT_EQ(weldedV.rows(), mergedV.rows());
    for (Eigen::Index i = 0; i < mergedV.size(); ++i) ASSERT_TRUE(SameBits(weldedV.data()[i], mergedV.data()[i]));
    ASSERT_EQ(weldedF, mergedF);

    ASSERT_EQ(ModelConvert::WriteModel((dir / "given.slm").string(), V, F, std::string(), true, 6, 22, true), 0);
    ASSERT_EQ(ModelConvert::WriteModel((dir / "welded.slm").string(), W, G, std::string(), true, 6, 22, true), 0);
    EXPECT_EQ(fileBytes(dir / "given.slm"), fileBytes(dir / "welded.slm"));
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

// The first face of every group on the same three vertices, whatever their
// winding, ordered by the sorted triple: against a brute force, on faces drawn
// from few vertices so that groups are large, at sizes on either side of the
// parallel sort's serial cut.
TEST(UniqueFaces, KeepsTheFirstOfEachVertexTripleInTripleOrder) {
  std::mt19937 rng(5);
  for (const int faces : {1, 9, 5000, 60000}) {
    SCOPED_TRACE(testing::Message() << faces << " faces");
    std::uniform_int_distribution<int> vertex(0, faces < 100 ? 4 : 40);
    ModelConvert::FaceMatrix F(faces, 3);
    for (Eigen::Index i = 0; i < F.size(); ++i) F.data()[i] = vertex(rng);
    std::vector<std::array<int, 3>> firstTriple;
    std::vector<Eigen::Index> firstFace;
    for (Eigen::Index f = 0; f < F.rows(); ++f) {
      std::array<int, 3> t = {F(f, 0), F(f, 1), F(f, 2)};
      std::sort(t.begin(), t.end());
      if (std::find(firstTriple.begin(), firstTriple.end(), t) != firstTriple.end()) continue;
      firstTriple.push_back(t);
      firstFace.push_back(f);
    }
    std::vector<size_t> order(firstTriple.size());
    for (size_t k = 0; k < order.size(); ++k) order[k] = k;
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return firstTriple[a] < firstTriple[b]; });
    const ModelConvert::FaceMatrix given = F;
    core_io::UniqueFaces(F);
    ASSERT_EQ(static_cast<size_t>(F.rows()), order.size());
    for (size_t k = 0; k < order.size(); ++k)
      ASSERT_EQ(F.row(static_cast<Eigen::Index>(k)), given.row(firstFace[order[k]])) << "face " << k;
  }
}

}  // namespace
