// CPU form of LDNI sampling: a render mesh plus the image settings of one
// sampling run, and the three triangle passes it is built from.
//
// Every pass projects with a complete column-major model-view-projection
// matrix and samples pixel centres (x + 0.5, y + 0.5) of a W x H image. The count
// pass and the two sample passes share one coverage rule (a watertight top-left
// rule), so each pixel receives exactly as many records as it was counted.
//
// Variants by the process-wide CPU render mode: 2 or 3 run triangle bands in
// parallel with atomic counters ("...Ispc" log lines), 1 and above 3 the tuned
// loop over the triangle soup ("...Tune"; large soups are drawn in tiles of
// image rows on several threads, each pixel still receiving its records in soup
// order), 0 and below the plain loop over the indexed layout. All give the same
// records once sorted.
#pragma once

#include <cstdint>
#include <vector>

#include "core/base/matrix4.h"
#include "core/mesh/mesh.h"
#include "render/cpu_render_mesh.h"
#include "render/surfle.h"

namespace core {

// Triangles of the soup bucketed by tiles of `rows` image rows (soup order
// within a tile), for the tuned variant's multi-thread form.
struct RowTiles {
  int rows = 0, width = 0, height = 0;
  std::vector<std::size_t> start;      // tile k holds members[start[k], start[k + 1])
  std::vector<std::uint32_t> members;  // triangle numbers
};
// Fills `out` when the passes under the current mode and parallelism would draw
// in row tiles; false (and `out` empty) otherwise. The count pass and a sample
// pass of one transform may share it.
bool BucketTrianglesByRowTiles(const CpuRenderMesh& mesh, const _Matrix4<float>& transform, int width, int height,
                               RowTiles& out);

// Adds 1 to counts[y * W + x] for every (triangle, covered pixel centre).
// `tiles`, when given, must come from BucketTrianglesByRowTiles with the same
// mesh, transform and image.
void RenderLenIspc(int* counts, const CpuRenderMesh& mesh, const _Matrix4<float>& transform, int width,
                   int height, const RowTiles* tiles = nullptr);
// Writes one ZSurfle per covered pair at out[cursors[p]++].
void RenderZIspc(std::uint32_t* cursors, ZSurfle* out, const CpuRenderMesh& mesh,
                 const _Matrix4<float>& transform, int width, int height, float zScale,
                 const RowTiles* tiles = nullptr);
// As RenderZIspc with GSurfle records that also name the triangle.
void RenderGIspc(std::uint32_t* cursors, GSurfle* out, const CpuRenderMesh& mesh,
                 const _Matrix4<float>& transform, int width, int height, float zScale,
                 const RowTiles* tiles = nullptr);

// Band kernels: `band` points at nine floats per triangle (corners 0, 1, 2).
// Counters and cursors are updated atomically, so bands may run concurrently.
void RenderLenIspcKernel(int* counts, const float* band, std::uint32_t triangleCount,
                         const float* transform, int width, int height);
void RenderZIspcKernel(std::uint32_t* cursors, ZSurfle* out, const float* band,
                       std::uint32_t triangleCount, const float* transform, int width,
                       float zScale, int height);
void RenderGIspcKernel(std::uint32_t* cursors, GSurfle* out, const float* band,
                       std::uint32_t triangleCount, std::uint32_t firstTriangle,
                       const float* transform, float zScale, int width, int height);

// The geometry pass over every face of `mesh` (triangle number = face index)
// without a render mesh: each vertex is projected once, blocks of faces are
// drawn once on several threads (records kept per block, pixels counted
// atomically), the records are then placed in their pixels' runs and every
// run is sorted. The buffer equals RenderGSurfles' over a render
// mesh of all faces under the same transform, at any thread count. A face
// naming a vertex the mesh lacks draws nothing.
void RenderMeshGIspc(const Mesh& mesh, const _Matrix4<float>& transform, int width, int height, float zScale,
                     GSurfleBuffer& out);

class CpuLdniRasterizer {
 public:
  // One geometry pass over all faces of `source` on a width x height image:
  // the buffer RenderGSurfles gives after Setup(source, width, height, 1,
  // zScale, false), without building the render mesh (except under the plain
  // render mode, which keeps its own loop).
  static void RenderMeshGSurfles(Mesh& source, const _Matrix4<double>& transform, int width, int height,
                                 float zScale, GSurfleBuffer& out);

  CpuLdniRasterizer() = default;
  ~CpuLdniRasterizer() { Clear(); }
  CpuLdniRasterizer(const CpuLdniRasterizer&) = delete;
  CpuLdniRasterizer& operator=(const CpuLdniRasterizer&) = delete;

  // Z pass image: (width * samples) x height; G pass image: width x height.
  // zScale turns a window depth in [0, 1] into a layer number.
  void Setup(Mesh& mesh, int width, int height, int samples, float zScale, bool verticesOnly);
  // Vertex indices, three per triangle: selects a group of triangles over the
  // loaded vertices.
  void SetTriangleList(const std::vector<int>& list);
  void Clear() { mesh.Clear(); }

  // Sorted depth samples of the current triangles under `transform` (the full
  // model-view-projection matrix).
  void RenderZSurfles(const _Matrix4<double>& transform, ZSurfleBuffer& out) const;
  void RenderGSurfles(const _Matrix4<double>& transform, GSurfleBuffer& out) const;

  int GetWidth() const { return width; }
  int GetHeight() const { return height; }
  int GetSamples() const { return samples; }

 private:
  CpuRenderMesh mesh;
  int zPassWidth = 0;
  int zPassHeight = 0;
  int width = 0;
  int height = 0;
  int samples = 0;
  float zScale = 0.0f;
  bool verticesOnly = false;
};

}  // namespace core
