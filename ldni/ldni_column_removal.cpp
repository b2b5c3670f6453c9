/*
 * Builds a plan-view image of mesh regions or faces and passes it to RemoveByMask, which empties
 * the LDNI columns. A failure in any earlier step returns false before the LDNI is touched.
 */
#include "ldni/ldni_column_removal.h"

#include "core/geometry/projection_grid.h"
#include "core/image/image.h"
#include "core/mesh/mesh.h"
#include "render/rasterizer.h"

namespace core {

namespace {

bool ReadyRasterizer(Rasterizer*& out) {
  Rasterizer& r = SingletonAllowOtherInstance<Rasterizer>::Instance();
  if (!r.IsReady() && !r.EnsureInit(false, true)) return false;
  out = &r;
  return true;
}

}  // namespace

bool RemoveByContourMask(LDNI& ldni, Mesh& mesh, const Vector3d& voxelSize,
                         const std::vector<std::vector<int32_t>>& regions) {
  if (regions.empty()) return true;
  Mesh rectangles;
  {
    // The grid must be given back through Delete. That happens as soon as the rectangles are
    // built, so the false returns further down cannot leak it.
    ProjectionGrid* grid = ProjectionGrid::Create(mesh, 0.025);
    if (!grid) return false;
    grid->BuildRectMesh(regions, rectangles);
    ProjectionGrid::Delete(grid);
  }
  Rasterizer* rasterizer = nullptr;
  if (!ReadyRasterizer(rasterizer)) return false;
  Image image;
  // No face list here: the mesh drawn is the rectangles themselves, not the caller's mesh.
  if (!rasterizer->GenerateLDNI(rectangles, image, voxelSize, nullptr, Matrix4d())) return false;
  return ldni.RemoveByMask(image);
}

bool RemoveByProjection(LDNI& ldni, Mesh& mesh, const Vector3d& voxelSize, const std::vector<int>& faces) {
  if (faces.empty()) return true;
  Rasterizer* rasterizer = nullptr;
  if (!ReadyRasterizer(rasterizer)) return false;
  Image image;
  if (!rasterizer->GenerateLDNI(mesh, image, voxelSize, &faces, Matrix4d())) return false;
  ProjectionGrid::CleanImage(image, voxelSize.x);
  return ldni.RemoveByMask(image);
}

}  // namespace core
