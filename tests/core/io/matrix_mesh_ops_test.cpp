// The reader's merge of equal rows against a brute force: every row compared
// with every distinct row found before it, the distinct rows then ordered by
// x, y, z. Coordinates come from a small set (so rows repeat) that holds +0
// and -0, which compare equal: a group keeps the bits of its lowest row.

#include "core/io/matrix_mesh_ops.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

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

}  // namespace
