// The three CPU LDNI passes (count, Z samples, G samples) in their plain,
// tuned and parallel variants. Every variant runs the same per-triangle code
// (triangle_coverage.h); they differ only in the layout they read and in how
// the triangles are scheduled.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <vector>

#include "core/base/core_settings.h"
#include "core/base/logger.h"
#include "core/base/parallel.h"
#include "core/base/uninitialised_allocator.h"
#include "render/cpu_ldni_rasterizer.h"
#include "render/triangle_coverage.h"

namespace core {

namespace {

constexpr int kBandGrain = 20000;

enum class PassVariant { kPlain, kTuned, kParallel };

PassVariant VariantForMode(int mode) {
  if (mode == 2 || mode == 3) return PassVariant::kParallel;
  if (mode >= 1) return PassVariant::kTuned;
  return PassVariant::kPlain;
}

void LogVariant(PassVariant variant, const char* plain, const char* tuned, const char* parallel) {
  const char* name = variant == PassVariant::kParallel ? parallel
                     : variant == PassVariant::kTuned  ? tuned
                                                       : plain;
  Singleton<Logger>::Instance().Logf("%s", name);
}

inline std::uint32_t AtomicFetchAdd(std::uint32_t* p) {
  return __atomic_fetch_add(p, 1u, __ATOMIC_RELAXED);
}
inline void AtomicIncrement(int* p) { __atomic_fetch_add(p, 1, __ATOMIC_RELAXED); }

// Count of a triangle band, nine floats per triangle. `Atomic` selects atomic
// counter updates for bands that run concurrently.
template <bool Atomic>
void CountBand(int* counts, const float* band, std::size_t n, const float* m, int width, int height) {
  raster::TriangleSetup tri;
  for (std::size_t t = 0; t < n; ++t) {
    const float* p = band + 9 * t;
    if (!tri.Prepare(m, p, p + 3, p + 6, width, height)) continue;
    tri.ForEachCovered([&](int x, int y, float, float, float) {
      int* c = counts + static_cast<std::size_t>(y) * width + x;
      if (Atomic)
        AtomicIncrement(c);
      else
        ++*c;
    });
  }
}

template <bool Atomic>
inline std::uint32_t TakeSlot(std::uint32_t* cursor) {
  if (Atomic) return AtomicFetchAdd(cursor);
  return (*cursor)++;
}

template <bool Atomic>
void ZBand(std::uint32_t* cursors, ZSurfle* out, const float* band, std::size_t n, const float* m,
           int width, int height, float zScale) {
  raster::TriangleSetup tri;
  for (std::size_t t = 0; t < n; ++t) {
    const float* p = band + 9 * t;
    if (!tri.Prepare(m, p, p + 3, p + 6, width, height)) continue;
    tri.ForEachCovered([&](int x, int y, float e0, float e1, float e2) {
      const std::uint32_t slot = TakeSlot<Atomic>(cursors + static_cast<std::size_t>(y) * width + x);
      out[slot].word = tri.DepthWord(e0, e1, e2, zScale);
    });
  }
}

template <bool Atomic>
void GBand(std::uint32_t* cursors, GSurfle* out, const float* band, std::size_t n,
           std::uint32_t first, const float* m, int width, int height, float zScale) {
  raster::TriangleSetup tri;
  for (std::size_t t = 0; t < n; ++t) {
    const float* p = band + 9 * t;
    if (!tri.Prepare(m, p, p + 3, p + 6, width, height)) continue;
    const std::uint32_t triangle = first + static_cast<std::uint32_t>(t);
    tri.ForEachCovered([&](int x, int y, float e0, float e1, float e2) {
      const std::uint32_t slot = TakeSlot<Atomic>(cursors + static_cast<std::size_t>(y) * width + x);
      out[slot].triangle = triangle;
      out[slot].word = tri.DepthWord(e0, e1, e2, zScale);
    });
  }
}

// The plain variant reads corners through the index array (indexed layout).
template <typename PerTriangle>
void ForEachIndexedTriangle(const CpuRenderMesh& mesh, PerTriangle&& body) {
  const std::vector<int>& indices = mesh.GetIndices();
  const auto& vertices = mesh.GetVertices();
  const std::size_t n = indices.size() / 3;
  float corners[9];
  for (std::size_t t = 0; t < n; ++t) {
    for (int k = 0; k < 3; ++k) {
      const auto& v = vertices[static_cast<std::size_t>(indices[3 * t + k])];
      corners[3 * k] = v.x;
      corners[3 * k + 1] = v.y;
      corners[3 * k + 2] = v.z;
    }
    body(corners, static_cast<std::uint32_t>(t));
  }
}

// Rows per tile of the tuned variant's parallel form, and the triangle count
// below which it keeps to one thread.
constexpr int kTileRows = 4;
constexpr int kTiledFrom = 20000;

bool DrawTiled(int triangleCount) { return triangleCount >= kTiledFrom && GetMaxParallelism() > 1; }

// Buckets the soup by tiles of image rows, keeping soup order within a tile.
void BucketByRowTiles(const float* soup, int triangleCount, const float* m, int width, int height, RowTiles& out) {
  const std::size_t n = static_cast<std::size_t>(triangleCount);
  const int tiles = (height + kTileRows - 1) / kTileRows;
  // Tile span of each triangle; first > last for one that draws nothing.
  std::vector<int> first(n), last(n);
  ParallelFor(n, 4096, [&](std::size_t b, std::size_t e) {
    raster::TriangleSetup tri;
    for (std::size_t t = b; t < e; ++t) {
      const float* p = soup + 9 * t;
      if (tri.Prepare(m, p, p + 3, p + 6, width, height)) {
        first[t] = tri.ys / kTileRows;
        last[t] = tri.ye / kTileRows;
      } else {
        first[t] = 1;
        last[t] = 0;
      }
    }
  });
  out.rows = kTileRows;
  out.width = width;
  out.height = height;
  out.start.assign(static_cast<std::size_t>(tiles) + 1, 0);
  for (std::size_t t = 0; t < n; ++t)
    for (int k = first[t]; k <= last[t]; ++k) ++out.start[static_cast<std::size_t>(k) + 1];
  for (int k = 0; k < tiles; ++k) out.start[static_cast<std::size_t>(k) + 1] += out.start[static_cast<std::size_t>(k)];
  out.members.assign(out.start.back(), 0);
  std::vector<std::size_t> cursor(out.start.begin(), out.start.end() - 1);
  for (std::size_t t = 0; t < n; ++t)
    for (int k = first[t]; k <= last[t]; ++k)
      out.members[cursor[static_cast<std::size_t>(k)]++] = static_cast<std::uint32_t>(t);
}

// Draws the soup tile by tile, each tile on one task: a tile visits its
// triangles in soup order and every pixel belongs to one tile, so each pixel
// receives its records in exactly the order the single-thread loop gives them,
// at any thread count. draw(tri, t, firstRow, lastRow) must touch only pixels
// of those rows. `shared` (buckets of the same soup, transform and image) is
// used when given.
template <typename Draw>
void DrawInRowTiles(const float* soup, int triangleCount, const float* m, int width, int height,
                    const RowTiles* shared, Draw&& draw) {
  RowTiles local;
  if (!shared || shared->width != width || shared->height != height || shared->rows != kTileRows) {
    BucketByRowTiles(soup, triangleCount, m, width, height, local);
    shared = &local;
  }
  const RowTiles& tiles = *shared;
  ParallelFor(
      tiles.start.size() - 1, 1,
      [&](std::size_t b, std::size_t e) {
        raster::TriangleSetup tri;
        for (std::size_t k = b; k < e; ++k) {
          const int firstRow = static_cast<int>(k) * kTileRows;
          const int lastRow = std::min(height - 1, firstRow + kTileRows - 1);
          for (std::size_t i = tiles.start[k]; i < tiles.start[k + 1]; ++i) {
            const std::uint32_t t = tiles.members[i];
            const float* p = soup + 9 * static_cast<std::size_t>(t);
            // Same inputs as when bucketed, so the setup succeeds again.
            if (tri.Prepare(m, p, p + 3, p + 6, width, height)) draw(tri, t, firstRow, lastRow);
          }
        }
      },
      2);
}

}  // namespace

bool BucketTrianglesByRowTiles(const CpuRenderMesh& mesh, const _Matrix4<float>& transform, int width, int height,
                               RowTiles& out) {
  out = RowTiles();
  const int n = mesh.GetTriangleCount();
  if (width <= 0 || height <= 0 || VariantForMode(GetCpuRenderMode()) != PassVariant::kTuned || !DrawTiled(n))
    return false;
  BucketByRowTiles(mesh.GetVertexData(), n, transform.m, width, height, out);
  return true;
}

namespace {

template <typename Band>
void RunBandsInParallel(int triangleCount, Band&& band) {
  ParallelForInScope(static_cast<std::size_t>(std::max(triangleCount, 0)), kBandGrain,
                     [&](std::size_t begin, std::size_t end) { band(static_cast<int>(begin), static_cast<int>(end)); });
}

}  // namespace

void RenderLenIspcKernel(int* counts, const float* band, std::uint32_t triangleCount,
                         const float* transform, int width, int height) {
  CountBand<true>(counts, band, triangleCount, transform, width, height);
}

void RenderZIspcKernel(std::uint32_t* cursors, ZSurfle* out, const float* band,
                       std::uint32_t triangleCount, const float* transform, int width, float zScale,
                       int height) {
  ZBand<true>(cursors, out, band, triangleCount, transform, width, height, zScale);
}

void RenderGIspcKernel(std::uint32_t* cursors, GSurfle* out, const float* band,
                       std::uint32_t triangleCount, std::uint32_t firstTriangle,
                       const float* transform, float zScale, int width, int height) {
  GBand<true>(cursors, out, band, triangleCount, firstTriangle, transform, width, height, zScale);
}

void RenderLenIspc(int* counts, const CpuRenderMesh& mesh, const _Matrix4<float>& transform,
                   int width, int height, const RowTiles* tiles) {
  const PassVariant variant = VariantForMode(GetCpuRenderMode());
  LogVariant(variant, "RenderLen", "RenderLenTune", "RenderLenIspc");
  if (width <= 0 || height <= 0) return;
  const float* m = transform.m;
  if (variant == PassVariant::kPlain) {
    ForEachIndexedTriangle(mesh, [&](const float* c, std::uint32_t) {
      CountBand<false>(counts, c, 1, m, width, height);
    });
    return;
  }
  const int n = mesh.GetTriangleCount();
  if (n < 1) return;
  const float* soup = mesh.GetVertexData();
  if (variant == PassVariant::kTuned) {
    if (!DrawTiled(n)) {
      CountBand<false>(counts, soup, static_cast<std::size_t>(n), m, width, height);
      return;
    }
    DrawInRowTiles(soup, n, m, width, height, tiles,
                   [&](const raster::TriangleSetup& tri, std::uint32_t, int firstRow, int lastRow) {
                     tri.ForEachCoveredInRows(firstRow, lastRow, [&](int x, int y, float, float, float) {
                       ++counts[static_cast<std::size_t>(y) * width + x];
                     });
                   });
    return;
  }
  ParallelScope scope;
  RunBandsInParallel(n, [&](int b, int e) {
    RenderLenIspcKernel(counts, soup + 9 * static_cast<std::size_t>(b), static_cast<std::uint32_t>(e - b),
                        m, width, height);
  });
}

void RenderZIspc(std::uint32_t* cursors, ZSurfle* out, const CpuRenderMesh& mesh,
                 const _Matrix4<float>& transform, int width, int height, float zScale,
                 const RowTiles* tiles) {
  const PassVariant variant = VariantForMode(GetCpuRenderMode());
  LogVariant(variant, "RenderZ", "RenderZTune", "RenderZIspc");
  if (width <= 0 || height <= 0) return;
  const float* m = transform.m;
  if (variant == PassVariant::kPlain) {
    ForEachIndexedTriangle(mesh, [&](const float* c, std::uint32_t) {
      ZBand<false>(cursors, out, c, 1, m, width, height, zScale);
    });
    return;
  }
  const int n = mesh.GetTriangleCount();
  if (n < 1) return;
  const float* soup = mesh.GetVertexData();
  if (variant == PassVariant::kTuned) {
    if (!DrawTiled(n)) {
      ZBand<false>(cursors, out, soup, static_cast<std::size_t>(n), m, width, height, zScale);
      return;
    }
    DrawInRowTiles(soup, n, m, width, height, tiles,
                   [&](const raster::TriangleSetup& tri, std::uint32_t, int firstRow, int lastRow) {
                     tri.ForEachCoveredInRows(firstRow, lastRow, [&](int x, int y, float e0, float e1, float e2) {
                       out[cursors[static_cast<std::size_t>(y) * width + x]++].word = tri.DepthWord(e0, e1, e2, zScale);
                     });
                   });
    return;
  }
  ParallelScope scope;
  RunBandsInParallel(n, [&](int b, int e) {
    RenderZIspcKernel(cursors, out, soup + 9 * static_cast<std::size_t>(b),
                      static_cast<std::uint32_t>(e - b), m, width, zScale, height);
  });
}

void RenderGIspc(std::uint32_t* cursors, GSurfle* out, const CpuRenderMesh& mesh,
                 const _Matrix4<float>& transform, int width, int height, float zScale,
                 const RowTiles* tiles) {
  const PassVariant variant = VariantForMode(GetCpuRenderMode());
  LogVariant(variant, "RenderG", "RenderGTune", "RenderGIspc");
  if (width <= 0 || height <= 0) return;
  const float* m = transform.m;
  if (variant == PassVariant::kPlain) {
    ForEachIndexedTriangle(mesh, [&](const float* c, std::uint32_t t) {
      GBand<false>(cursors, out, c, 1, t, m, width, height, zScale);
    });
    return;
  }
  const int n = mesh.GetTriangleCount();
  if (n < 1) return;
  const float* soup = mesh.GetVertexData();
  if (variant == PassVariant::kTuned) {
    if (!DrawTiled(n)) {
      GBand<false>(cursors, out, soup, static_cast<std::size_t>(n), 0, m, width, height, zScale);
      return;
    }
    DrawInRowTiles(soup, n, m, width, height, tiles,
                   [&](const raster::TriangleSetup& tri, std::uint32_t t, int firstRow, int lastRow) {
                     tri.ForEachCoveredInRows(firstRow, lastRow, [&](int x, int y, float e0, float e1, float e2) {
                       const std::uint32_t slot = cursors[static_cast<std::size_t>(y) * width + x]++;
                       out[slot].triangle = t;
                       out[slot].word = tri.DepthWord(e0, e1, e2, zScale);
                     });
                   });
    return;
  }
  ParallelScope scope;
  RunBandsInParallel(n, [&](int b, int e) {
    RenderGIspcKernel(cursors, out, soup + 9 * static_cast<std::size_t>(b),
                      static_cast<std::uint32_t>(e - b), static_cast<std::uint32_t>(b), m, zScale,
                      width, height);
  });
}

namespace {

// Faces per task of the mesh pass, and the count below which it stays on the
// calling thread; pixels per task of its prefix sum and sort.
constexpr std::size_t kFaceGrain = 2048;
constexpr std::size_t kFaceSerialBelow = 8192;
constexpr std::size_t kPixelGrain = 16384;

inline void AtomicIncrement(std::uint32_t* p) { __atomic_fetch_add(p, 1u, __ATOMIC_RELAXED); }

}  // namespace

void RenderMeshGIspc(const Mesh& mesh, const _Matrix4<float>& transform, int width, int height, float zScale,
                     GSurfleBuffer& out) {
  Singleton<Logger>::Instance().Logf("%s", "RenderGMesh");
  const std::size_t pixels = width > 0 && height > 0 ? static_cast<std::size_t>(width) * height : 0;
  const auto& source = mesh.GetVertices();
  const auto& faces = mesh.GetFaces();
  const std::size_t faceCount = pixels ? faces.size() / 3 : 0;
  // Records carry their pixel number in 32 bits until they are placed.
  if (pixels > std::numeric_limits<std::uint32_t>::max())
    throw std::length_error("RenderMeshGIspc: more pixels than 32-bit numbers address");
  const float* m = transform.m;
  const float fw = static_cast<float>(width), fh = static_cast<float>(height);

  // Projected once per vertex from the same single-precision corners the
  // render mesh would hold, so every triangle setup matches its soup form.
  std::vector<raster::ScreenVertex, UninitialisedAllocator<raster::ScreenVertex>> screen(faceCount ? source.size()
                                                                                                   : 0);
  ParallelFor(screen.size(), 8192, [&](std::size_t b, std::size_t e) {
    for (std::size_t i = b; i < e; ++i) {
      const float p[3] = {static_cast<float>(source[i].x), static_cast<float>(source[i].y),
                          static_cast<float>(source[i].z)};
      screen[i] = raster::ProjectVertex(m, p, fw, fh);
    }
  });
  const std::size_t vertexCount = screen.size();
  auto forEachTriangle = [&](std::size_t b, std::size_t e, auto&& draw) {
    raster::TriangleSetup tri;
    for (std::size_t t = b; t < e; ++t) {
      const std::uint32_t a = static_cast<std::uint32_t>(faces[3 * t]);
      const std::uint32_t c1 = static_cast<std::uint32_t>(faces[3 * t + 1]);
      const std::uint32_t c2 = static_cast<std::uint32_t>(faces[3 * t + 2]);
      // Negative indices wrap to huge values and fail the test as well.
      if (a >= vertexCount || c1 >= vertexCount || c2 >= vertexCount) continue;
      if (tri.PrepareProjected(screen[a], screen[c1], screen[c2], width, height))
        draw(tri, static_cast<std::uint32_t>(t));
    }
  };

  // One coverage pass: each block of faces keeps its records with their pixel
  // numbers, and the counts are sums of atomic increments, so the split over
  // tasks cannot change them.
  struct Covered {
    std::uint32_t pixel;
    GSurfle record;
  };
  const std::size_t faceBlocks = (faceCount + kFaceGrain - 1) / kFaceGrain;
  std::vector<std::vector<Covered>> covered(faceBlocks);
  out.counts.assign(pixels, 0);
  std::uint32_t* counts = out.counts.data();
  ParallelFor(
      faceBlocks, 1,
      [&](std::size_t b, std::size_t e) {
        for (std::size_t k = b; k < e; ++k) {
          std::vector<Covered>& list = covered[k];
          list.reserve(2 * kFaceGrain);
          forEachTriangle(k * kFaceGrain, std::min(faceCount, (k + 1) * kFaceGrain),
                          [&](const raster::TriangleSetup& tri, std::uint32_t t) {
                            tri.ForEachCovered([&](int x, int y, float e0, float e1, float e2) {
                              const std::uint32_t pixel = static_cast<std::uint32_t>(y) * static_cast<std::uint32_t>(width) +
                                                          static_cast<std::uint32_t>(x);
                              AtomicIncrement(counts + pixel);
                              Covered c;
                              c.pixel = pixel;
                              c.record.triangle = t;
                              c.record.word = tri.DepthWord(e0, e1, e2, zScale);
                              list.push_back(c);
                            });
                          });
        }
      },
      kFaceSerialBelow / kFaceGrain);

  // Exclusive prefix sums in blocks: block totals, their running sum, then
  // each block's offsets from its base.
  const std::size_t blocks = (pixels + kPixelGrain - 1) / kPixelGrain;
  std::vector<std::uint64_t> base(blocks + 1, 0);
  ParallelFor(
      blocks, 1,
      [&](std::size_t b, std::size_t e) {
        for (std::size_t k = b; k < e; ++k) {
          std::uint64_t sum = 0;
          for (std::size_t p = k * kPixelGrain, end = std::min(pixels, p + kPixelGrain); p < end; ++p) sum += counts[p];
          base[k + 1] = sum;
        }
      },
      2);
  for (std::size_t k = 0; k < blocks; ++k) base[k + 1] += base[k];
  // One spare record follows the runs, and offsets are 32-bit.
  if (base[blocks] >= std::numeric_limits<std::uint32_t>::max())
    throw std::length_error("RenderMeshGIspc: more samples than 32-bit offsets address");
  out.offsets.resize(pixels);
  std::uint32_t* offsets = out.offsets.data();
  ParallelFor(
      blocks, 1,
      [&](std::size_t b, std::size_t e) {
        for (std::size_t k = b; k < e; ++k) {
          std::uint32_t running = static_cast<std::uint32_t>(base[k]);
          for (std::size_t p = k * kPixelGrain, end = std::min(pixels, p + kPixelGrain); p < end; ++p) {
            offsets[p] = running;
            running += counts[p];
          }
        }
      },
      2);
  out.surfles.clear();
  out.surfles.resize(static_cast<std::size_t>(base[blocks]) + 1);
  GSurfle* records = out.surfles.data();

  // The offsets serve as the write cursors; afterwards each has moved on by
  // its pixel's count and is moved back.
  ParallelFor(
      faceBlocks, 1,
      [&](std::size_t b, std::size_t e) {
        for (std::size_t k = b; k < e; ++k)
          for (const Covered& c : covered[k]) records[AtomicFetchAdd(offsets + c.pixel)] = c.record;
      },
      kFaceSerialBelow / kFaceGrain);

  // Records of one pixel are distinct in (word, triangle), a total order, so
  // the sorted run does not depend on the order the writers took the slots.
  ParallelFor(pixels, 4096, [&](std::size_t b, std::size_t e) {
    for (std::size_t p = b; p < e; ++p) {
      offsets[p] -= counts[p];
      if (counts[p] > 1) std::sort(records + offsets[p], records + offsets[p] + counts[p]);
    }
  });
}

}  // namespace core
