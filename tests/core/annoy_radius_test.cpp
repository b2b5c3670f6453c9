// The bounded query of the approximate point index (through its radius
// search), which no caller runs, against a brute-force scan.
// Operations no tool calls: scripts/coverage/report.sh runs these tests apart.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <set>
#include <vector>

#include "core/spatial/annoy.h"

namespace {

using V = core::_Vector3<double>;

// Clusters of five points within 0.1 of a centre, centres 10 apart: a bound
// of 1 (squared) finds exactly the query's cluster, itself included, in
// ascending id, with plain distances. Over random points the answer is a
// subset of the brute-force set (the search is approximate) with the exact
// distances.
TEST(AnnoyRadiusSearch, RadiusSearchAgainstBruteForce) {
  std::mt19937 gen(7);
  std::uniform_real_distribution<double> jitter(-0.05, 0.05), spread(0.0, 20.0);
  std::vector<V> clustered;
  for (int c = 0; c < 40; ++c)
    for (int k = 0; k < 5; ++k)
      clustered.push_back(V(10.0 * (c % 8) + jitter(gen), 10.0 * (c / 8) + jitter(gen), jitter(gen)));
  std::vector<V> random;
  for (int i = 0; i < 300; ++i) random.push_back(V(spread(gen), spread(gen), spread(gen)));

  struct Case {
    const char* name;
    const std::vector<V>* points;
    double bound;
    bool exact;  // clusters: the answer is the whole brute-force set
  };
  const std::vector<Case> cases = {
      {"clusters", &clustered, 1.0, true},
      {"randomSmall", &random, 4.0, false},
      {"randomLarge", &random, 25.0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    core::AnnoyPointIndex index;
    index.Build(*c.points);
    const std::vector<V>& p = *c.points;
    size_t found = 0, expected = 0;
    for (int id = 0; id < static_cast<int>(p.size()); id += 7) {
      std::set<int> brute;
      for (int j = 0; j < static_cast<int>(p.size()); ++j)
        if ((p[j] - p[id]).SquaredLength() <= c.bound) brute.insert(j);
      std::vector<int32_t> result;
      std::vector<double> distances;
      const bool many = index.RadiusSearchAt(id, c.bound, result, &distances);
      ASSERT_EQ(result.size(), distances.size());
      EXPECT_EQ(many, result.size() > 1);
      EXPECT_TRUE(std::is_sorted(result.begin(), result.end()));
      EXPECT_NE(std::find(result.begin(), result.end(), id), result.end());
      for (size_t k = 0; k < result.size(); ++k) {
        EXPECT_TRUE(brute.count(result[k])) << result[k];
        EXPECT_NEAR(distances[k], (p[result[k]] - p[id]).Length(), 1e-12);
      }
      if (c.exact) {
        EXPECT_EQ(std::set<int>(result.begin(), result.end()), brute);
      }
      found += result.size();
      expected += brute.size();
    }
    // The search stops at the first pass that examined a candidate beyond
    // the bound, so it may miss neighbours, never invent them.
    EXPECT_LE(found, expected);
    EXPECT_GT(found, 0u);
  }
  // A bound of 0 or less admits nothing, not even the point itself.
  core::AnnoyPointIndex index;
  index.Build(random);
  std::vector<int32_t> result{5};
  EXPECT_FALSE(index.RadiusSearchAt(3, 0.0, result, nullptr));
  EXPECT_TRUE(result.empty());
}

}  // namespace
