/*
 * Copies the mesh into the renderer's own type, shifted to the box corner, has the shared
 * rasterizer draw it and counts the lit pixels. The source mesh is released once copied, before
 * any rendering.
 */
#include "tools/split/ops/projected_area.h"

#include <cmath>

#include "core/image.h"
#include "core/mesh.h"
#include "render/rasterizer.h"

namespace split_ops {

double HiddenWindowPool(ModelConvert::SurfaceMesh& mesh, const CGAL::Bbox_3& box) {
  const double dx = box.xmax() - box.xmin();
  const double dy = box.ymax() - box.ymin();
  // Written as negated comparisons so that a NaN extent also returns 0.
  if (!(dx > 1e-5) || !(dy > 1e-5)) return 0.0;
  constexpr int kSide = 1440;
  int width = kSide, height = kSide;
  if (dx > dy) {
    // Extents of 10 by 4 give 1440 × 576 pixels. The cast truncates, so a side ratio below 1/1440
    // gives 0 rows.
    height = static_cast<int>(kSide * dy / dx);
  } else {
    width = static_cast<int>(kSide * dx / dy);
  }

  // The mesh moves so that the box starts at the origin: the rasterizer's
  // lattice then begins at the box corner and the image is width × height.
  core::Mesh drawn;
  drawn.ReserveVertices(mesh.number_of_vertices());
  drawn.ReserveFaces(mesh.number_of_faces());
  // Surface mesh indices may have gaps left by removed vertices; this maps them to consecutive
  // rows of drawn.
  std::vector<int32_t> row(mesh.num_vertices(), -1);
  int32_t next = 0;
  for (auto v : mesh.vertices()) {
    const auto& p = mesh.point(v);
    drawn.AddVertex(p.x() - box.xmin(), p.y() - box.ymin(), p.z() - box.zmin());
    row[v] = next++;
  }
  for (auto f : mesh.faces()) {
    const auto h = mesh.halfedge(f);
    drawn.AddFace(row[mesh.target(h)], row[mesh.target(mesh.next(h))], row[mesh.target(mesh.next(mesh.next(h)))]);
  }
  mesh.clear();
  if (width <= 0 || height <= 0) return 0.0;

  const double px = dx / width, py = dy / height;
  core::Rasterizer& rasterizer = core::SingletonAllowOtherInstance<core::Rasterizer>::Instance();
  if (!rasterizer.IsReady() && !rasterizer.EnsureInit(false, true)) return -1.0;
  core::Image image;
  const core::Vector3d lo(0.0, 0.0, 0.0), hi(dx, dy, box.zmax() - box.zmin());
  if (!rasterizer.GenerateProjectedImage(drawn, lo, hi, image, core::Vector3d(px, py, 1.0), nullptr,
                                         core::Matrix4d())) {
    return 0.0;
  }
  const int channels = std::max(1, image.GetChannels());
  const std::size_t pixels = static_cast<std::size_t>(image.GetWidth()) * image.GetHeight();
  const unsigned char* data = image.GetData();
  std::size_t count = 0;
  // Only the first channel of a pixel is tested, and any nonzero value counts as covered.
  for (std::size_t i = 0; i < pixels; ++i) count += data[i * channels] != 0;
  return py * (px * static_cast<double>(count));
}

}  // namespace split_ops
