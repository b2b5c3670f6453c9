// Binary-image algorithms of core::Image. All work in place on the first
// channel. Every flood queues packed positions first-in first-out and marks a
// pixel in the step that queues it, so each pixel enters a queue at most once
// and every flood is linear in the pixel count.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <vector>

#include "core/base/logger.h"
#include "core/image/image.h"

namespace core {

namespace {

// A FIFO of packed pixels over one growing vector: cheaper than std::deque
// for floods that touch most of an image.
class PixelQueue {
 public:
  void Push(int x, int y) { items_.push_back(PackPixel(x, y)); }
  bool Empty() const { return head_ == items_.size(); }
  PackedPixel Pop() { return items_[head_++]; }

 private:
  std::vector<PackedPixel> items_;
  std::size_t head_ = 0;
};

constexpr int kDx4[4] = {-1, 1, 0, 0};
constexpr int kDy4[4] = {0, 0, -1, 1};

// Calls f(nx, ny) for each 4-neighbour of (x, y) inside a width x height
// image, in the order of kDx4 / kDy4.
template <typename F>
inline void ForEachNeighbour4(int x, int y, int width, int height, F&& f) {
  for (int d = 0; d < 4; ++d) {
    const int nx = x + kDx4[d], ny = y + kDy4[d];
    if (nx < 0 || ny < 0 || nx >= width || ny >= height) continue;
    f(nx, ny);
  }
}

}  // namespace

void Image::FillHoles() {
  if (!pixels || width <= 0 || height <= 0) return;
  PixelQueue queue;
  auto seed = [&](int x, int y) {
    if (x < 0 || y < 0 || x >= width || y >= height) return;
    unsigned char* p = At(x, y);
    if (*p == 0) {
      *p = 128;
      queue.Push(x, y);
    }
  };
  // Normally ring 0 (the border) seeds everything; an inner ring counts as the
  // outside only while every ring outside it holds no background at all.
  const int rings = std::max(width - 1, height - 1);
  for (int k = 0; k < rings; ++k) {
    for (int x = 0; x < width; ++x) {
      if (k < height) seed(x, k);
      if (height - 1 - k >= 0) seed(x, height - 1 - k);
    }
    for (int y = 0; y < height; ++y) {
      if (k < width) seed(k, y);
      if (width - 1 - k >= 0) seed(width - 1 - k, y);
    }
    if (!queue.Empty()) break;
  }
  while (!queue.Empty()) {
    const PackedPixel p = queue.Pop();
    ForEachNeighbour4(PackedX(p), PackedY(p), width, height, seed);
  }
  const std::int64_t n = static_cast<std::int64_t>(width) * height;
  for (std::int64_t i = 0; i < n; ++i) {
    unsigned char& v = pixels[i * channels];
    if (v == 128)
      v = 0;
    else if (v == 0)
      v = 255;
  }
}

void Image::FloodFillFromBorder(int value, PixelList* reached) {
  if (reached) reached->clear();
  if (!pixels || width <= 0 || height <= 0) return;
  const unsigned char mark = static_cast<unsigned char>(value);
  PixelQueue queue;
  auto visit = [&](int x, int y) {
    unsigned char* p = At(x, y);
    if (*p == 0) {
      *p = mark;
      queue.Push(x, y);
      if (reached) reached->push_back(PackPixel(x, y));
    }
  };
  for (int x = 0; x < width; ++x) {
    visit(x, 0);
    visit(x, height - 1);
  }
  for (int y = 0; y < height; ++y) {
    visit(0, y);
    visit(width - 1, y);
  }
  // A zero mark would re-queue pixels forever; it leaves the seeds as they are.
  if (mark == 0) return;
  while (!queue.Empty()) {
    const PackedPixel p = queue.Pop();
    ForEachNeighbour4(PackedX(p), PackedY(p), width, height, visit);
  }
}

void Image::ExtractOuterBoundary(PixelList& boundary) {
  PixelList outside;
  FloodFillFromBorder(128, &outside);
  boundary.clear();
  for (PackedPixel p : outside) {
    const int x = PackedX(p), y = PackedY(p);
    *At(x, y) = 0;
    ForEachNeighbour4(x, y, width, height, [&](int nx, int ny) {
      unsigned char* q = At(nx, ny);
      if (*q == 255) {
        boundary.push_back(PackPixel(nx, ny));
        *q = 0;
      }
    });
  }
  for (PackedPixel p : boundary) *At(PackedX(p), PackedY(p)) = 255;
}

void Image::FloodFillFrom(const PackedPixel& seed, bool fourConnected) {
  if (!pixels || width <= 0 || height <= 0) return;
  PixelQueue queue;
  *At(PackedX(seed), PackedY(seed)) = 255;
  queue.Push(PackedX(seed), PackedY(seed));
  auto visit = [&](int nx, int ny) {
    if (nx < 0 || ny < 0 || nx >= width || ny >= height) return;
    unsigned char* q = At(nx, ny);
    if (*q == 0) {
      *q = 255;
      queue.Push(nx, ny);
    }
  };
  while (!queue.Empty()) {
    const PackedPixel p = queue.Pop();
    const int x = PackedX(p), y = PackedY(p);
    if (fourConnected) {
      for (int d = 0; d < 4; ++d) visit(x + kDx4[d], y + kDy4[d]);
    } else {
      for (int dx = -1; dx <= 1; ++dx) {
        visit(x + dx, y - 1);
        if (dx != 0) visit(x + dx, y);
        visit(x + dx, y + 1);
      }
    }
  }
}

void Image::ConnectedRegions(std::vector<PixelList>& regions) {
  regions.clear();
  if (!pixels || width <= 0 || height <= 0) return;
  for (int x = 0; x < width; ++x) {
    for (int y = 0; y < height; ++y) {
      unsigned char* start = At(x, y);
      if (*start == 0) continue;
      PixelList region;
      region.push_back(PackPixel(x, y));
      *start = 0;
      // The region list doubles as the queue: pixels are appended in
      // breadth-first order and read back from `head`.
      for (std::size_t head = 0; head < region.size(); ++head) {
        const int cx = PackedX(region[head]), cy = PackedY(region[head]);
        for (int dx = -1; dx <= 1; ++dx) {
          for (int dy = -1; dy <= 1; ++dy) {
            if (dx == 0 && dy == 0) continue;
            const int nx = cx + dx, ny = cy + dy;
            if (nx < 0 || ny < 0 || nx >= width || ny >= height) continue;
            unsigned char* q = At(nx, ny);
            if (*q != 0) {
              region.push_back(PackPixel(nx, ny));
              *q = 0;
            }
          }
        }
      }
      regions.push_back(std::move(region));
    }
  }
}

void Image::GetBoundaryPixels(PixelList& boundary, bool fourNeighbour, PixelList* all) {
  boundary.clear();
  if (all) all->clear();
  if (width <= 0 || height <= 0 || !pixels) return;
  auto set = [&](int x, int y) {
    return x >= 0 && y >= 0 && x < width && y < height && *At(x, y) != 0;
  };
  for (int x = 0; x < width; ++x) {
    for (int y = 0; y < height; ++y) {
      if (*At(x, y) == 0) continue;
      bool interior = set(x - 1, y) && set(x + 1, y) && set(x, y - 1) && set(x, y + 1);
      if (interior && !fourNeighbour) {
        interior = set(x - 1, y - 1) && set(x + 1, y - 1) && set(x - 1, y + 1) && set(x + 1, y + 1);
      }
      if (!interior) boundary.push_back(PackPixel(x, y));
      if (all) all->push_back(PackPixel(x, y));
    }
  }
}

void Image::OffsetRegion(int radius, bool fourNeighbour) {
  if (radius == 0 || !pixels || width <= 0 || height <= 0) return;
  const int r = std::abs(radius);
  const std::int64_t limit =
      radius > 0 ? static_cast<std::int64_t>(radius) * radius
                 : static_cast<std::int64_t>(radius + 1) * (radius + 1);
  const unsigned char paint = radius > 0 ? 255 : 0;
  // halfWidth[d]: the largest dx with dx^2 + d^2 <= limit, or -1. The disk of
  // a pixel covers one span per row, and a horizontal run of boundary pixels
  // covers the union of their spans: one contiguous span per row.
  // Rows farther than the image's height from a pixel never matter, so the
  // table is bounded by the image whatever the radius.
  const int rows = std::min(r, height - 1);
  std::vector<int> halfWidth(static_cast<std::size_t>(rows) + 1, -1);
  for (int d = 0; d <= rows; ++d) {
    const std::int64_t rest = limit - static_cast<std::int64_t>(d) * d;
    if (rest < 0) continue;
    std::int64_t w = static_cast<std::int64_t>(std::sqrt(static_cast<double>(rest)));
    while (w * w > rest) --w;
    while ((w + 1) * (w + 1) <= rest) ++w;
    halfWidth[d] = static_cast<int>(std::min<std::int64_t>(w, width));
  }
  // Boundary runs first, painted afterwards: every disk is centred on the
  // boundary of the image as it was.
  struct Run {
    int y, x0, x1;
  };
  std::vector<Run> runs;
  const std::size_t stride = static_cast<std::size_t>(channels);
  // Per row, with one zero entry either side so x - 1 and x + 1 need no tests:
  // here[x + 1] = pixel (x, y) is set; column[x + 1] = it and the pixels above
  // and below are all set (0 on the first and last rows). A set pixel is
  // interior when its column and both side pixels are set (4 neighbourhood)
  // or when the three columns are (8 neighbourhood).
  std::vector<unsigned char> here(static_cast<std::size_t>(width) + 2, 0), column(here.size(), 0),
      edge(static_cast<std::size_t>(width) + 1, 0);
  for (int y = 0; y < height; ++y) {
    const unsigned char* row = At(0, y);
    const unsigned char* up = y > 0 ? At(0, y - 1) : nullptr;
    const unsigned char* down = y + 1 < height ? At(0, y + 1) : nullptr;
    for (int x = 0; x < width; ++x) here[x + 1] = row[x * stride] != 0;
    if (up && down) {
      for (int x = 0; x < width; ++x)
        column[x + 1] = here[x + 1] & (up[x * stride] != 0) & (down[x * stride] != 0);
    } else {
      std::fill(column.begin(), column.end(), 0);
    }
    // edge[x] = pixel (x, y) is set and not interior; runs of ones become Runs.
    if (fourNeighbour) {
      for (int x = 0; x < width; ++x)
        edge[x] = here[x + 1] & static_cast<unsigned char>(!(column[x + 1] & here[x] & here[x + 2]));
    } else {
      for (int x = 0; x < width; ++x)
        edge[x] = here[x + 1] & static_cast<unsigned char>(!(column[x] & column[x + 1] & column[x + 2]));
    }
    const unsigned char* e = edge.data();
    const unsigned char* end = e + width;  // edge[width] is 0 and ends the last run
    for (const unsigned char* p = e; p < end;) {
      const void* first = std::memchr(p, 1, static_cast<std::size_t>(end - p));
      if (!first) break;
      const unsigned char* a = static_cast<const unsigned char*>(first);
      const unsigned char* b =
          static_cast<const unsigned char*>(std::memchr(a, 0, static_cast<std::size_t>(end - a) + 1));
      runs.push_back({y, static_cast<int>(a - e), static_cast<int>(b - e) - 1});
      p = b;
    }
  }
  for (const Run& run : runs) {
    const int j0 = std::max(run.y - rows, 0), j1 = std::min(run.y + rows, height - 1);
    for (int j = j0; j <= j1; ++j) {
      const int w = halfWidth[static_cast<std::size_t>(std::abs(j - run.y))];
      if (w < 0) continue;
      const int x0 = std::max(run.x0 - w, 0), x1 = std::min(run.x1 + w, width - 1);
      if (x0 > x1) continue;
      unsigned char* p = At(x0, j);
      if (stride == 1) {
        std::memset(p, paint, static_cast<std::size_t>(x1 - x0 + 1));
      } else {
        for (int i = x0; i <= x1; ++i, p += stride) *p = paint;
      }
    }
  }
}

void Image::LabelDistanceLayers(PixelList* all) {
  PixelList front;
  GetBoundaryPixels(front, true, all);
  for (PackedPixel p : front) *At(PackedX(p), PackedY(p)) = 1;
  PixelList next;
  for (int label = 2; !front.empty(); ++label) {
    next.clear();
    auto visit = [&](int nx, int ny) {
      if (nx < 0 || ny < 0 || nx >= width || ny >= height) return;
      unsigned char* q = At(nx, ny);
      if (*q == 255) {
        *q = static_cast<unsigned char>(label);
        next.push_back(PackPixel(nx, ny));
      }
    };
    for (PackedPixel p : front) {
      const int x = PackedX(p), y = PackedY(p);
      for (int dx = -1; dx <= 1; ++dx) {
        visit(x + dx, y - 1);
        if (dx != 0) visit(x + dx, y);
        visit(x + dx, y + 1);
      }
    }
    front.swap(next);
    // Label 255 would be indistinguishable from unlabelled foreground.
    if (label == 254) break;
  }
}

void Image::LabelBorderConnected() {
  if (!pixels || width <= 0 || height <= 0) return;
  // Labels 1..4 are the nesting levels; they never collide with the spreading
  // values 0 and 255 because a labelled pixel is never compared again.
  PixelList current, next;
  // Each border pixel is classified once, by its value before any labelling.
  auto classify = [&](int x, int y) {
    unsigned char* p = At(x, y);
    if (*p == 0) {
      *p = 1;
      current.push_back(PackPixel(x, y));
    } else {
      *p = 2;
      next.push_back(PackPixel(x, y));
    }
  };
  for (int x = 0; x < width; ++x) {
    classify(x, 0);
    if (height > 1) classify(x, height - 1);
  }
  for (int y = 1; y < height - 1; ++y) {
    classify(0, y);
    if (width > 1) classify(width - 1, y);
  }
  int s = 0, o = 255, label = 1, nextLabel = 2;
  for (;;) {
    for (std::size_t head = 0; head < current.size(); ++head) {
      const int x = PackedX(current[head]), y = PackedY(current[head]);
      ForEachNeighbour4(x, y, width, height, [&](int nx, int ny) {
        unsigned char* q = At(nx, ny);
        if (*q == s) {
          *q = static_cast<unsigned char>(label);
          current.push_back(PackPixel(nx, ny));
        } else if (*q == o) {
          *q = static_cast<unsigned char>(nextLabel);
          next.push_back(PackPixel(nx, ny));
        }
      });
    }
    current.swap(next);
    next.clear();
    label = nextLabel;
    const int oldO = o;
    o = 255 - oldO;
    s = oldO;
    nextLabel = nextLabel == 4 ? 1 : nextLabel + 1;
    if (current.empty()) break;
  }
  const std::int64_t n = static_cast<std::int64_t>(width) * height;
  for (std::int64_t i = 0; i < n; ++i) {
    unsigned char& v = pixels[i * channels];
    v = v >= 2 ? 255 : 0;
  }
}

void Image::GetBoundaryNeighbours(int x, int y, PixelList& list) const {
  for (int dy = -1; dy <= 1; ++dy) {
    for (int dx = -1; dx <= 1; ++dx) {
      const int px = x + dx, py = y + dy;
      if (px < 0 || py < 0 || px >= width || py >= height) continue;
      if (*At(px, py) != 255) continue;
      bool edge = px == 0 || py == 0 || px == width - 1 || py == height - 1;
      if (!edge) {
        edge = *At(px - 1, py) == 0 || *At(px + 1, py) == 0 || *At(px, py - 1) == 0 ||
               *At(px, py + 1) == 0;
      }
      if (edge) list.push_back(PackPixel(px, py));
    }
  }
}

namespace {
int Manhattan(PackedPixel a, PackedPixel b) {
  return std::abs(PackedX(a) - PackedX(b)) + std::abs(PackedY(a) - PackedY(b));
}
bool Contains(const PixelList& list, PackedPixel p) {
  return std::find(list.begin(), list.end(), p) != list.end();
}
// First element of `list` farthest from `from` (ties to the first).
PackedPixel Farthest(const PixelList& list, PackedPixel from) {
  PackedPixel best = list.front();
  int bestDistance = -1;
  for (PackedPixel p : list) {
    const int d = Manhattan(p, from);
    if (d > bestDistance) {
      bestDistance = d;
      best = p;
    }
  }
  return best;
}
}  // namespace

bool Image::GetPixelBoundary(int x, int y, PixelList& path, int maxLength) const {
  PixelList around;
  GetBoundaryNeighbours(x, y, around);
  if (around.empty()) {
    Singleton<Logger>::Instance().Log("Image::GetPixelBoundary",
                                      "the input point is not boundary or its neighbors");
    return false;
  }
  const PackedPixel centre = PackPixel(x, y);
  const PackedPixel a = Farthest(around, centre);
  const PackedPixel b = Farthest(around, a);

  PixelList list1, list2;
  auto at = std::find(around.begin(), around.end(), centre);
  if (at != around.end()) {
    list1.assign(std::make_reverse_iterator(at + 1), around.rend());
    list2.assign(at + 1, around.end());
  } else {
    list1.assign(around.rbegin(), around.rend());
    list2 = around;
  }
  PackedPixel stop1 = a, stop2 = b;
  if (!(Contains(list1, a) || Contains(list2, b))) {
    list1.swap(list2);
    stop1 = b;
    stop2 = a;
  }
  PackedPixel grow1 = a, grow2 = b;
  int len1 = Manhattan(centre, a);
  int len2 = Manhattan(centre, b);

  PixelList n1, n2, t1, t2;
  for (int step = 0; step < 10001; ++step) {
    if (len1 + len2 > maxLength || stop1 == stop2) break;
    n1.clear();
    n2.clear();
    GetBoundaryNeighbours(PackedX(grow1), PackedY(grow1), n1);
    GetBoundaryNeighbours(PackedX(grow2), PackedY(grow2), n2);
    t1.clear();
    t2.clear();
    for (PackedPixel p : n1)
      if (!Contains(list1, p)) t1.push_back(p);
    for (PackedPixel p : n2)
      if (!Contains(list2, p)) t2.push_back(p);
    if (!t1.empty()) {
      list1.insert(list1.end(), t1.rbegin(), t1.rend());
      const PackedPixel g = t1.front();
      len1 += Manhattan(grow1, g);
      grow1 = stop1 = g;
    }
    if (!t2.empty()) {
      list2.insert(list2.end(), t2.begin(), t2.end());
      const PackedPixel g = t2.back();
      len2 += Manhattan(grow2, g);
      grow2 = stop2 = g;
    }
    // A step that grows neither list would repeat the same lookups until the
    // step limit without changing anything.
    if (t1.empty() && t2.empty()) break;
  }
  PixelList result(list1.rbegin(), list1.rend());
  for (PackedPixel p : list2)
    if (!Contains(result, p)) result.push_back(p);
  path.insert(path.end(), result.begin(), result.end());
  return true;
}

namespace {
// Removal table of the parallel thinning, indexed by the 8-neighbour code:
// 1 = removable in the first sub-iteration, 2 = in the second, 3 = in both.
struct ThinningTable {
  unsigned char entry[256] = {};
  ThinningTable() {
    for (int c : {3, 6, 11, 12, 14, 131, 134, 143, 159, 161, 194, 198, 207, 227, 231, 243}) entry[c] = 1;
    for (int c : {24, 26, 56, 62, 63, 96, 104, 108, 126, 176, 192, 224, 248, 249, 252}) entry[c] = 2;
    for (int c : {7, 10, 15, 28, 30, 31, 40, 60, 112, 120, 124, 130, 135, 160, 193, 195, 199, 225, 240, 241})
      entry[c] = 3;
  }
};
}  // namespace

void Image::Thinning() {
  if (!pixels || width <= 0 || height <= 0) return;
  static const ThinningTable table;
  // The foreground (values above 128) as 0/1 bytes with a background border
  // of one pixel, so a neighbourhood is read at fixed offsets without bounds
  // tests; position (x, y) is (y + 1) * stride + x + 1.
  const std::size_t stride = static_cast<std::size_t>(width) + 2;
  std::vector<unsigned char> fg(stride * (static_cast<std::size_t>(height) + 2), 0);
  for (int y = 0; y < height; ++y) {
    unsigned char* row = fg.data() + (static_cast<std::size_t>(y) + 1) * stride + 1;
    for (int x = 0; x < width; ++x) row[x] = *At(x, y) > 128;
  }
  // Bit k of a code is the k-th neighbour: (-1,-1) (-1,0) (-1,+1) (0,+1)
  // (+1,+1) (+1,0) (+1,-1) (0,-1) as (dx, dy).
  const std::ptrdiff_t s = static_cast<std::ptrdiff_t>(stride);
  const std::ptrdiff_t offset[8] = {-s - 1, -1, s - 1, s, s + 1, 1, -s + 1, -s};
  auto code = [&](std::size_t i) {
    const unsigned char* p = fg.data() + i;
    return p[offset[0]] | p[offset[1]] << 1 | p[offset[2]] << 2 | p[offset[3]] << 3 | p[offset[4]] << 4 |
           p[offset[5]] << 5 | p[offset[6]] << 6 | p[offset[7]] << 7;
  };
  // A pixel whose eight neighbours are all foreground is never removed (the
  // table's entry 255 is empty), and a pixel that one pass kept is kept again
  // by that pass while its neighbourhood stays the same. So each pass first
  // looks at the pixels with a background neighbour, and later only at the
  // foreground pixels whose neighbourhood lost a pixel since that pass last
  // ran. Scanning the whole image per sub-iteration cost the area times the
  // region's width. Removal within a sub-iteration is simultaneous, so the
  // order of a list cannot matter.
  // pending[pass - 1]: the pixels that pass has to look at; bit (pass - 1) of
  // queued[i] says position i is in that list, so it is listed once.
  std::vector<unsigned char> queued(fg.size(), 0);
  std::vector<std::size_t> pending[2], candidates, removable;
  for (int y = 0; y < height; ++y) {
    const std::size_t rowStart = (static_cast<std::size_t>(y) + 1) * stride + 1;
    for (int x = 0; x < width; ++x) {
      const std::size_t i = rowStart + static_cast<std::size_t>(x);
      if (fg[i] && code(i) != 255) {
        pending[0].push_back(i);
        pending[1].push_back(i);
        queued[i] = 3;
      }
    }
  }
  auto subIteration = [&](int pass) {
    const unsigned char bit = static_cast<unsigned char>(pass);
    candidates.swap(pending[pass - 1]);
    pending[pass - 1].clear();
    removable.clear();
    for (std::size_t i : candidates) {
      queued[i] &= static_cast<unsigned char>(~bit);
      if (fg[i] && (table.entry[code(i)] & pass)) removable.push_back(i);
    }
    for (std::size_t i : removable) fg[i] = 0;
    // Every neighbour of a removed pixel has a new neighbourhood for both passes.
    for (std::size_t r : removable)
      for (std::ptrdiff_t d : offset) {
        const std::size_t i = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(r) + d);
        if (!fg[i]) continue;
        const unsigned char q = queued[i];
        if (!(q & 1)) pending[0].push_back(i);
        if (!(q & 2)) pending[1].push_back(i);
        queued[i] = 3;
      }
    return removable.size();
  };
  // The first sub-iteration must run before the second: the operands of one
  // expression would be evaluated in an unspecified order.
  for (;;) {
    const std::size_t removedFirst = subIteration(1);
    const std::size_t removedSecond = subIteration(2);
    if (removedFirst + removedSecond == 0) break;
  }
  // The removed pixels are the foreground ones whose mask byte went to 0.
  for (int y = 0; y < height; ++y) {
    const unsigned char* row = fg.data() + (static_cast<std::size_t>(y) + 1) * stride + 1;
    for (int x = 0; x < width; ++x)
      if (!row[x] && *At(x, y) > 128) *At(x, y) = 0;
  }
}

void Image::ErodeEllipse(int radius) {
  if (radius <= 0 || !pixels || width <= 0 || height <= 0) return;
  // Half-width of each row of the (2r+1) x (2r+1) ellipse, as the common
  // structuring-element construction rounds it.
  std::vector<int> half(2 * radius + 1);
  for (int i = 0; i <= 2 * radius; ++i) {
    const int dy = i - radius;
    half[i] = static_cast<int>(std::nearbyint(radius * std::sqrt((double(radius) * radius - double(dy) * dy) /
                                                                 (double(radius) * radius))));
  }
  // Row-wise running minimum over each half-width, then the column combination:
  // a pixel survives when every element pixel is non-zero; outside is 0.
  std::vector<unsigned char> src(static_cast<std::size_t>(width) * height);
  for (std::int64_t i = 0; i < static_cast<std::int64_t>(width) * height; ++i) src[i] = pixels[i * channels];
  // rowMin[h][y*W+x] = min over x-h..x+h of src row y; compute per distinct h.
  std::vector<int> widths(half.begin(), half.end());
  std::sort(widths.begin(), widths.end());
  widths.erase(std::unique(widths.begin(), widths.end()), widths.end());
  std::vector<std::vector<unsigned char>> rowMin(widths.size());
  for (std::size_t k = 0; k < widths.size(); ++k) {
    const int h = widths[k];
    std::vector<unsigned char>& out = rowMin[k];
    out.assign(src.size(), 0);
    for (int y = 0; y < height; ++y) {
      const unsigned char* row = src.data() + static_cast<std::size_t>(y) * width;
      for (int x = 0; x < width; ++x) {
        unsigned char m = 255;
        if (x - h < 0 || x + h >= width) {
          m = 0;
        } else {
          for (int i = x - h; i <= x + h && m; ++i) m = std::min(m, row[i]);
        }
        out[static_cast<std::size_t>(y) * width + x] = m;
      }
    }
  }
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      unsigned char m = 255;
      for (int i = 0; i <= 2 * radius && m; ++i) {
        const int yy = y + i - radius;
        if (yy < 0 || yy >= height) {
          m = 0;
          break;
        }
        const std::size_t k = std::lower_bound(widths.begin(), widths.end(), half[i]) - widths.begin();
        m = std::min(m, rowMin[k][static_cast<std::size_t>(yy) * width + x]);
      }
      pixels[(static_cast<std::size_t>(y) * width + x) * channels] = m;
    }
  }
}

void Image::InnerBoundaryBand(const Image& source, Image& destination, int radius) {
  Image eroded(source);
  if (eroded.channels != 1) eroded.Binarize(0);
  eroded.ErodeEllipse(radius);
  destination.Resize(source.width, source.height, 1);
  const std::int64_t n = static_cast<std::int64_t>(source.width) * source.height;
  for (std::int64_t i = 0; i < n; ++i) {
    const int s = source.pixels[i * source.channels];
    const int e = eroded.pixels[i];
    destination.pixels[i] = static_cast<unsigned char>(std::max(s - e, 0));
  }
}

}  // namespace core
