#include "ldni/run_adjacency.h"

#include <algorithm>
#include <limits>
#include <stdexcept>


#include "core/base/parallel.h"

namespace core {

namespace {

// The four forward neighbours of a pixel, in linking order: (x, y + 1),
// (x + 1, y), (x + 1, y + 1), (x + 1, y - 1).
constexpr int kDx[4] = {0, 1, 1, 1};
constexpr int kDy[4] = {1, 0, 1, -1};

}  // namespace

void RunAdjacency::clear() {
  runs.clear();
  offsets.clear();
  links.clear();
  byAddress.clear();
  linkedRuns = 0;
}

void RunAdjacency::Build(const LDNI& ldni, int minLayer) {
  clear();
  const int sx = ldni.sizeX, sy = ldni.sizeY;
  if (sx <= 0 || sy <= 0) return;
  const std::size_t pixels = static_cast<std::size_t>(sx) * static_cast<std::size_t>(sy);
  if (ldni.elements.size() < pixels) return;
  const auto& elements = ldni.elements;
  const std::size_t rowLength = static_cast<std::size_t>(sx);

  // Number the runs: first run index of every pixel, then the runs themselves
  // with their layer intervals, so that the linking reads flat arrays.
  std::vector<std::uint32_t> first(pixels + 1, 0);
  ParallelFor(static_cast<std::size_t>(sy), 1, [&](std::size_t yb, std::size_t ye) {
    for (std::size_t p = yb * rowLength; p < ye * rowLength; ++p) {
      std::uint32_t n = 0;
      for (const Run* r = elements[p]; r; r = r->next) ++n;
      first[p + 1] = n;
    }
  }, 2);
  std::uint64_t total = 0;
  for (std::size_t p = 0; p < pixels; ++p) {
    total += first[p + 1];
    if (total > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
      throw std::length_error("RunAdjacency: more runs than 32-bit indices address");
    first[p + 1] = static_cast<std::uint32_t>(total);
  }
  const std::size_t n = static_cast<std::size_t>(total);
  runs.resize(n);
  std::vector<std::int32_t> starts(n), ends(n);
  ParallelFor(static_cast<std::size_t>(sy), 1, [&](std::size_t yb, std::size_t ye) {
    for (std::size_t p = yb * rowLength; p < ye * rowLength; ++p) {
      std::size_t i = first[p];
      for (const Run* r = elements[p]; r; r = r->next, ++i) {
        runs[i] = r;
        starts[i] = r->start;
        ends[i] = r->end;
      }
    }
  }, 2);

  // The linking of one pixel with its forward neighbours: one cursor per
  // neighbour, only moving up its column. onLink(r, c, k) for each adjacent
  // pair, r of this pixel, c of neighbour k, in the serial linking order.
  auto linkPixel = [&](int x, int y, auto&& onLink) {
    const std::size_t p = static_cast<std::size_t>(y) * rowLength + static_cast<std::size_t>(x);
    std::uint32_t cursor[4], stop[4];
    bool present[4];
    for (int k = 0; k < 4; ++k) {
      const int nx = x + kDx[k], ny = y + kDy[k];
      present[k] = nx < sx && ny >= 0 && ny < sy;
      if (!present[k]) continue;
      const std::size_t q = static_cast<std::size_t>(ny) * rowLength + static_cast<std::size_t>(nx);
      cursor[k] = first[q];
      stop[k] = first[q + 1];
    }
    for (std::uint32_t r = first[p]; r < first[p + 1]; ++r) {
      if (ends[r] < minLayer) continue;
      const int lo = std::max(minLayer, starts[r]);
      const int hi = ends[r];
      for (int k = 0; k < 4; ++k) {
        if (!present[k]) continue;
        std::uint32_t c = cursor[k];
        while (c < stop[k] && ends[c] < lo) ++c;
        while (c < stop[k] && starts[c] <= hi) {
          onLink(r, c, k);
          // A neighbour run reaching past r may also touch r's next run.
          if (ends[c] >= hi) break;
          ++c;
        }
        cursor[k] = c;
      }
    }
  };
  // Rows run in parallel. Every counter below is written by one pixel only:
  // own[r] by r's pixel, received[k][c] by the pixel whose forward neighbour
  // k holds c.
  auto forEachRow = [&](auto&& onLink) {
    ParallelFor(static_cast<std::size_t>(sy), 1, [&](std::size_t yb, std::size_t ye) {
      for (std::size_t y = yb; y < ye; ++y)
        for (int x = 0; x < sx; ++x) linkPixel(x, static_cast<int>(y), onLink);
    }, 2);
  };

  std::vector<std::uint32_t> own(n, 0);
  std::vector<std::uint32_t> received[4];
  for (auto& r : received) r.assign(n, 0);
  forEachRow([&](std::uint32_t r, std::uint32_t c, int k) {
    ++own[r];
    ++received[k][c];
  });

  // Serially, run c of pixel (x, y) gains links from (x - 1, y - 1) through
  // its neighbour 2, from (x, y - 1) through 0, from (x - 1, y) through 1,
  // then its own, then from (x - 1, y + 1) through 3. Each count becomes the
  // write position of its segment.
  offsets.resize(n + 1);
  std::uint64_t position = 0;
  for (std::size_t i = 0; i < n; ++i) {
    offsets[i] = position;
    const std::uint64_t begin = position;
    for (std::uint32_t* count : {&received[2][i], &received[0][i], &received[1][i], &own[i], &received[3][i]}) {
      const std::uint32_t c = *count;
      *count = static_cast<std::uint32_t>(position - begin);
      position += c;
    }
    if (position > begin) ++linkedRuns;
  }
  offsets[n] = position;
  links.resize(static_cast<std::size_t>(position));
  forEachRow([&](std::uint32_t r, std::uint32_t c, int k) {
    links[offsets[r] + own[r]++] = static_cast<std::int32_t>(c);
    links[offsets[c] + received[k][c]++] = static_cast<std::int32_t>(r);
  });

  byAddress.resize(n);
  ParallelFor(n, 1 << 16, [&](std::size_t b, std::size_t e) {
    for (std::size_t i = b; i < e; ++i) byAddress[i] = {runs[i], static_cast<std::int32_t>(i)};
  });
  ParallelSort(byAddress.begin(), byAddress.end(),
               [](const auto& a, const auto& b) { return a.first < b.first; });
}

std::int32_t RunAdjacency::IndexOf(const Run* run) const {
  auto it = std::lower_bound(byAddress.begin(), byAddress.end(), run,
                             [](const auto& entry, const Run* r) { return entry.first < r; });
  return it != byAddress.end() && it->first == run ? it->second : -1;
}

bool RunAdjacency::contains(const Run* run) const {
  const std::int32_t i = IndexOf(run);
  return i >= 0 && NeighboursBegin(i) != NeighboursEnd(i);
}

std::vector<const RunAdjacency::Run*> RunAdjacency::at(const Run* run) const {
  std::vector<const Run*> out;
  const std::int32_t i = IndexOf(run);
  if (i < 0) return out;
  for (const std::int32_t* c = NeighboursBegin(i); c != NeighboursEnd(i); ++c) out.push_back(runs[static_cast<std::size_t>(*c)]);
  return out;
}

}  // namespace core
