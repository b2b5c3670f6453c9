/*
 * Turns a mesh into buffers holding, for each image pixel, the depth records of the triangles
 * covering it. Setup loads the mesh and must come first; SetTriangleList then swaps in another
 * group of triangles over the same vertices. Both render methods take the same path: count the
 * records per pixel, allocate the buffer from the counts, write the records through per-pixel
 * cursors, then sort each pixel's run. Counting and writing have to see the same matrix, image
 * size and tiles, or a run would overflow into its neighbour.
 */
#include "render/cpu_ldni_rasterizer.h"

#include <algorithm>

#include "core/base/core_settings.h"
#include "core/base/logger.h"
#include "core/base/parallel.h"

namespace core {

namespace {

_Matrix4<float> ToFloat(const _Matrix4<double>& m) {
  _Matrix4<float> f;
  for (int k = 0; k < 16; ++k) f.m[k] = static_cast<float>(m.m[k]);
  return f;
}

// Each pixel's run is sorted on its own, so splitting the pixels over tasks
// cannot change the result.
template <typename Record>
void SortRuns(SurfleBuffer<Record>& buffer) {
  auto sortRange = [&buffer](std::size_t begin, std::size_t end) {
    for (std::size_t p = begin; p < end; ++p) {
      const std::uint32_t n = buffer.counts[p];
      if (n < 2) continue;
      Record* first = buffer.Begin(p);
      std::sort(first, first + n);
    }
  };
  ParallelFor(buffer.counts.size(), 4096, sortRange);
}

// Layer numbers are 15-bit and 0x7FFF marks an empty record, so the depth
// range may hold at most 0x7FFE layers; a larger scale would wrap silently.
bool ScaleFits(float zScale, const char* tag) {
  // NaN and negative scales fail here too, since both comparisons must hold.
  if (zScale >= 0.0f && zScale < static_cast<float>(kMaxSurfleLayer)) return true;
  Singleton<Logger>::Instance().Logf("%s: z scale %g exceeds the %d layers of a depth word", tag,
                                     static_cast<double>(zScale), kMaxSurfleLayer - 1);
  return false;
}

}  // namespace

void CpuLdniRasterizer::Setup(Mesh& source, int w, int h, int s, float scale, bool onlyVertices) {
  Clear();
  // Samples widen the columns and leave the rows alone: w = 100, s = 4 and h = 50 give a Z image
  // of 400 x 50.
  zPassWidth = w * s;
  zPassHeight = h;
  width = w;
  height = h;
  samples = s;
  zScale = scale;
  verticesOnly = onlyVertices;
  CpuRenderMeshOptions options;
  if (verticesOnly) {
    mesh.ConstructVerticesOnly(source, options);
  } else {
    // The layout is chosen by the mode in force now, so the mode should stay the same from here to
    // the render calls.
    options.indexed = GetCpuRenderMode() <= 0;
    mesh.Construct(source, options);
  }
}

void CpuLdniRasterizer::SetTriangleList(const std::vector<int>& list) {
  mesh.SetTriangleList(list, GetCpuRenderMode() > 0);
}

void CpuLdniRasterizer::RenderZSurfles(const _Matrix4<double>& transform, ZSurfleBuffer& out) const {
  const _Matrix4<float> m = ToFloat(transform);
  const std::size_t pixels =
      zPassWidth > 0 && zPassHeight > 0 ? static_cast<std::size_t>(zPassWidth) * zPassHeight : 0;
  std::vector<int> counts(pixels, 0);
  if (!ScaleFits(zScale, "CpuLdniRasterizer::RenderZSurfles")) {
    // A refused scale still yields a buffer with the right pixel count and every run empty, not
    // the result of an earlier call.
    out.Allocate(counts);
    return;
  }
  RowTiles tiles;
  // One bucketing serves both passes. A null pointer means that the passes draw without row tiles.
  const RowTiles* shared = pixels && BucketTrianglesByRowTiles(mesh, m, zPassWidth, zPassHeight, tiles) ? &tiles : nullptr;
  if (pixels) RenderLenIspc(counts.data(), mesh, m, zPassWidth, zPassHeight, shared);
  out.Allocate(counts);
  counts = std::vector<int>();
  // Writing advances the cursors, so they are a copy: SortRuns still needs the run starts. Counts
  // 2, 0, 3 start at 0, 2, 2 and leave the cursors at 2, 2, 5.
  std::vector<std::uint32_t> cursors(out.offsets);
  if (pixels) RenderZIspc(cursors.data(), out.surfles.data(), mesh, m, zPassWidth, zPassHeight, zScale, shared);
  SortRuns(out);
}

void CpuLdniRasterizer::RenderGSurfles(const _Matrix4<double>& transform, GSurfleBuffer& out) const {
  const _Matrix4<float> m = ToFloat(transform);
  const std::size_t pixels = width > 0 && height > 0 ? static_cast<std::size_t>(width) * height : 0;
  std::vector<int> counts(pixels, 0);
  if (!ScaleFits(zScale, "CpuLdniRasterizer::RenderGSurfles")) {
    out.Allocate(counts);
    return;
  }
  RowTiles tiles;
  const RowTiles* shared = pixels && BucketTrianglesByRowTiles(mesh, m, width, height, tiles) ? &tiles : nullptr;
  if (pixels) RenderLenIspc(counts.data(), mesh, m, width, height, shared);
  out.Allocate(counts);
  counts = std::vector<int>();
  std::vector<std::uint32_t> cursors(out.offsets);
  if (pixels) RenderGIspc(cursors.data(), out.surfles.data(), mesh, m, width, height, zScale, shared);
  SortRuns(out);
}

void CpuLdniRasterizer::RenderMeshGSurfles(Mesh& source, const _Matrix4<double>& transform, int w, int h,
                                           float scale, GSurfleBuffer& out) {
  if (GetCpuRenderMode() <= 0) {
    CpuLdniRasterizer plain;
    plain.Setup(source, w, h, 1, scale, false);
    plain.RenderGSurfles(transform, out);
    return;
  }
  const std::size_t pixels = w > 0 && h > 0 ? static_cast<std::size_t>(w) * h : 0;
  if (!ScaleFits(scale, "CpuLdniRasterizer::RenderMeshGSurfles")) {
    out.Allocate(std::vector<int>(pixels, 0));
    return;
  }
  RenderMeshGIspc(source, ToFloat(transform), w, h, scale, out);
}

}  // namespace core
