// The codec library's entropy estimate, which stands in for Draco's own while
// Draco writes: it must be the one Draco's calls reach, and give exactly what
// Draco's own gives, or written files would change.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <draco/compression/entropy/shannon_entropy.h>

#include "libs/meshcodec/draco_own.h"
#include "meshcodec/codec_bindings.h"

namespace {

using codec_test::LibraryOf;

using Estimate = int64_t (*)(const uint32_t *, int, int, int *);
constexpr const char *kSymbol = "_ZN5draco21ComputeShannonEntropyEPKjiiPi";

// Draco's own definition, looked up inside the loaded Draco library itself.
Estimate DracoOwnEstimate() { return reinterpret_cast<Estimate>(draco_sl::DracoOwnDefinition(kSymbol)); }

TEST(EntropyEstimate, DracoCallsReachTheCodecLibrarysDefinition) {
  const Estimate own = DracoOwnEstimate();
  ASSERT_NE(own, nullptr);
  void *used = dlsym(RTLD_DEFAULT, kSymbol);
  ASSERT_NE(used, nullptr);
  EXPECT_NE(used, reinterpret_cast<void *>(own));
  EXPECT_NE(LibraryOf(used).find("meshcodec"), std::string::npos) << LibraryOf(used);
}

TEST(EntropyEstimate, EqualsDracosOwnOnEveryShape) {
  const Estimate own = DracoOwnEstimate();
  ASSERT_NE(own, nullptr);
  std::mt19937 random(7);
  struct Case {
    const char *name;
    int count;
    int max_value;
    uint32_t spread;  // symbols drawn from [0, spread)
  };
  // Around the switch to the sorted count (count·4 against max_value + 1),
  // positions-like residuals near 2^23 (a few, and as many as a large support
  // mesh has), dense small alphabets, one repeated symbol, symbols over
  // three bytes, and a declared maximum above every symbol present.
  const Case cases[] = {
      {"empty", 0, 0, 1},
      {"empty with a large maximum", 0, 1 << 23, 1},
      {"one symbol", 1, 0, 1},
      {"one repeated symbol", 500, 1 << 22, 1},
      {"dense byte alphabet", 10000, 255, 256},
      {"sparse 2^23 residuals", 150, (1 << 23) - 1, 1u << 23},
      {"sparse with duplicates", 300, 1 << 23, 40},
      {"at the switch", 64, 1023, 1024},
      {"one below the switch", 63, 1023, 1024},
      {"one above the switch", 65, 1023, 1024},
      {"maximum above the symbols", 1000, 1 << 20, 5000},
      {"at the sorted switch", 256, 1023, 1024},
      {"one below the sorted switch", 255, 1023, 1024},
      {"a large piece's position residuals", 433392, 4164421, 4164422},
      {"symbols over three bytes", 2000, (1 << 24) + 1000, (1u << 24) + 1001},
  };
  for (const Case &c : cases) {
    std::vector<uint32_t> symbols(c.count);
    for (uint32_t &s : symbols) s = static_cast<uint32_t>(random() % c.spread);
    if (!symbols.empty() && static_cast<uint32_t>(c.max_value) < c.spread) symbols[0] = static_cast<uint32_t>(c.max_value);
    int expected_unique = -1, unique = -2;
    const int64_t expected = own(symbols.data(), c.count, c.max_value, &expected_unique);
    EXPECT_EQ(draco::ComputeShannonEntropy(symbols.data(), c.count, c.max_value, &unique), expected) << c.name;
    EXPECT_EQ(unique, expected_unique) << c.name;
    EXPECT_EQ(draco::ComputeShannonEntropy(symbols.data(), c.count, c.max_value, nullptr), expected) << c.name;
  }
}

}  // namespace
