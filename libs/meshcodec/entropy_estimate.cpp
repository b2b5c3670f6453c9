// Draco chooses the coding of every block of symbols it writes from an entropy
// estimate, which the library computes over a histogram of max_value + 1
// counters. Positions quantised to 22 bits give a small piece symbols near 2^23,
// so a scene of many small pieces zeroed and walked a 32 MB table for every
// piece (about 2 ms each, 90% of writing 20,000 pieces).
//
// This definition takes the place of the library's one in every process that
// loads this library first: libdraco.so reaches the function through its
// dynamic symbol table, so the definition found first in load order serves
// those calls. It returns exactly what the library's own does (the same terms
// summed in the same ascending symbol order), so the written bytes do not
// change; when the symbols are fewer than a quarter of the histogram's
// counters they are counted from a sorted copy instead, which also keeps a
// large piece's 16 MB table out of the writer's memory peak.

#include <draco/compression/entropy/shannon_entropy.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace {

// The symbols in ascending order, by bytes from the lowest (two arrays of the
// symbols, and linear in their count).
std::vector<uint32_t> SortedSymbols(const uint32_t *symbols, int count) {
  std::vector<uint32_t> a(symbols, symbols + count), b(a.size());
  uint32_t bits = 0;
  for (uint32_t s : a) bits |= s;
  for (int shift = 0; shift < 32 && (bits >> shift) != 0; shift += 8) {
    size_t start[257] = {};
    for (uint32_t s : a) ++start[((s >> shift) & 0xFF) + 1];
    for (int d = 0; d < 256; ++d) start[d + 1] += start[d];
    for (uint32_t s : a) b[start[(s >> shift) & 0xFF]++] = s;
    a.swap(b);
  }
  return a;
}

}  // namespace

namespace draco {

__attribute__((visibility("default"))) int64_t ComputeShannonEntropy(const uint32_t *symbols,
                                                                     int num_symbols, int max_value,
                                                                     int *out_num_unique_symbols) {
  int num_unique_symbols = 0;
  double total_bits = 0;
  const double num_symbols_d = num_symbols;
  // One symbol's term; the product and the sum stay two rounded operations.
  auto add = [&](int frequency) {
    ++num_unique_symbols;
    const double term = frequency * std::log2(static_cast<double>(frequency) / num_symbols_d);
    total_bits += term;
  };
  const int64_t table_size = static_cast<int64_t>(max_value) + 1;
  if (num_symbols > 0 && table_size > 0 && static_cast<int64_t>(num_symbols) * 4 < table_size) {
    const std::vector<uint32_t> sorted = SortedSymbols(symbols, num_symbols);
    for (size_t i = 0; i < sorted.size();) {
      size_t j = i + 1;
      while (j < sorted.size() && sorted[j] == sorted[i]) ++j;
      add(static_cast<int>(j - i));
      i = j;
    }
  } else if (table_size > 0) {
    std::vector<int> frequencies(static_cast<size_t>(table_size), 0);
    for (int i = 0; i < num_symbols; ++i) ++frequencies[symbols[i]];
    for (int frequency : frequencies) {
      if (frequency > 0) add(frequency);
    }
  }
  if (out_num_unique_symbols) *out_num_unique_symbols = num_unique_symbols;
  return static_cast<int64_t>(-total_bits);
}

}  // namespace draco
