/*
 * Turns a mesh into an excluder object and appends it to the caller's list. One builder wraps
 * boxes found in the projection; the other two render the mesh to an LDNI, shrink it and hand its
 * ownership to an LdniSupExcluder, with points outside or inside excluded. AddLdniSupExcluder also
 * edits the shrunk solid column by column, guided by a footprint image, its boundary band and a
 * cavity solid. The list is appended to last, so a failed step leaves it unchanged.
 */
#include "dental/support_excluder_builders.h"

#include <memory>

#include "core/base/logger.h"
#include "core/base/singleton.h"
#include "core/image/image.h"
#include "core/mesh/mesh.h"
#include "dental/ldni_void_remove.h"
#include "dental/proj_img_checker.h"
#include "ldni/ldni.h"
#include "ldni/ldni_offset.h"
#include "render/rasterizer.h"

using core::LDNI;

namespace {

constexpr const char* kTag = "DentalOperation::AddLdniSupExcluder";

void Log(const char* tag, const std::string& message) { core::Singleton<core::Logger>::Instance().Log(tag, message); }

core::Mesh* AsMesh(core::Entity* entity) {
  if (!entity || entity->GetType() != core::kEntityMesh) {
    core::Singleton<core::Logger>::Instance().Log(kTag, std::wstring(L"only support mesh type"));
    return nullptr;
  }
  // The type test must come first: a dynamic_cast to a reference throws on a mismatch instead of
  // giving null.
  return &dynamic_cast<core::Mesh&>(*entity);
}

bool RasterizerUsable() {
  core::Rasterizer& rasterizer = core::SingletonAllowOtherInstance<core::Rasterizer>::Instance();
  return rasterizer.IsReady() || rasterizer.EnsureInit(false, true);
}

bool Render(core::Mesh& mesh, LDNI& ldni, const core::Vector3d& cell) {
  core::Rasterizer& rasterizer = core::SingletonAllowOtherInstance<core::Rasterizer>::Instance();
  return rasterizer.GenerateLDNI(mesh, ldni, cell, core::Matrix4d(), 1, 1.0, true, nullptr, nullptr, nullptr, 0);
}

// Counts whole cells, so 1.25 at a cell of 0.1 gives 12. Zero, negative and NaN lengths give 0,
// and the cap keeps the cast within int.
int LayersOf(double length, double cell) {
  const double n = length / cell;
  if (!(n > 0.0)) return 0;
  return n >= 1e9 ? 1000000000 : static_cast<int>(n);
}

// Pixels beyond the image count as unset. Only the upper bounds are tested, so x and y must not be
// negative.
bool IsSet(const core::Image& image, int x, int y) {
  return x < image.GetWidth() && y < image.GetHeight() && *image.At(x, y) != 0;
}

}  // namespace

// With liftLayers 30 and a first run ending at 10, a second run starting at 20 moves to 16, while
// one starting at 12 stops at 11, the layer after its predecessor. The walk stops at the first
// predecessor ending above liftLayers, and run ends stay as they are.
void LowerColumnRuns(LDNI::RangeElement* first, int liftLayers) {
  if (!first) return;
  first->start = 0;
  for (LDNI::RangeElement *previous = first, *run = first->next; run && previous->end <= liftLayers;
       previous = run, run = run->next) {
    run->start = std::max(run->start < 5 ? 0 : run->start - 4, previous->end + 1);
  }
}

namespace DentalOperation {

bool AddObbSupExcluder(core::Entity* entity, printing::ExcluderList& excluders) {
  core::Mesh* mesh = AsMesh(entity);
  if (!mesh) return false;
  ProjImgCheckerParams params;
  params.creaseCosLimit = 0.15;
  params.maxRegionArea = 15.0;
  params.bandWidth = 3.0;
  params.reserved = 0.9;
  params.minGroupFaces = 3;
  params.rectGrowth = 0.45;
  params.zMargin = 0.5;
  std::vector<core::OrientedBox> boxes;
  {
    ProjImgChecker checker(*mesh, params);
    if (!checker.Compute(boxes)) return false;
  }
  // An empty box list is appended too; that excluder then excludes nothing.
  excluders.push_back(std::make_shared<printing::ObbSupExcluder>(std::move(boxes)));
  return true;
}

bool AddLdniSupExcluder(core::Entity* entity, printing::ExcluderList& excluders, const std::vector<int>* exemptTypes,
                        double footprintRadius, double baseBandHeight, double liftLimit) {
  core::Mesh* mesh = AsMesh(entity);
  if (!mesh) return false;
  const core::Vector3d cell(0.2, 0.2, 0.1);
  if (!RasterizerUsable()) {
    Log(kTag, "Init rasterizer fail");
    return false;
  }
  LDNI solid;
  if (!Render(*mesh, solid, cell)) {
    Log(kTag, "Generate ldni fail");
    return false;
  }
  // Keeps the rendered solid unedited, because the column loop compares the shrunk runs with the
  // original ones.
  const LDNI copy(solid);
  auto shrunk = std::make_unique<LDNI>();
  LDNIOffsetParams block;
  block.voxelSize = cell;
  block.distance = -0.2;
  block.mode = 1;
  block.enlargeXY = false;
  block.enlargeZ = true;
  if (!LDNIOffset(&solid, block).Run(*shrunk)) {
    Log(kTag, "Ldni offsetting fail");
    return false;
  }
  LDNI base(copy);
  core::Image footprint, band;
  // The divisors 0.1 and 0.2 repeat the z and x-y sizes of cell and must change with them.
  BaseFootprintImage(base, footprint, LayersOf(baseBandHeight, 0.1), LayersOf(footprintRadius, 0.2));
  LDNI cavity;
  LDNI::ColumnCavity(copy, cavity, 4);
  core::Image::InnerBoundaryBand(footprint, band, 15);
  const int lift = LayersOf(liftLimit, 0.1);

  LDNI& t = *shrunk;
  // The loop uses one index for all three column tables and compares layer numbers of t and copy,
  // which needs equal x-y sizes and equal z offsets. On a mismatch the shrunk solid is used
  // without column edits.
  const bool sameGrid = t.sizeX == copy.sizeX && t.sizeY == copy.sizeY && cavity.sizeX == copy.sizeX &&
                        cavity.sizeY == copy.sizeY && t.offsetZ == copy.offsetZ;
  for (int y = 0; sameGrid && y < copy.sizeY; ++y) {
    for (int x = 0; x < copy.sizeX; ++x) {
      const std::size_t i = static_cast<std::size_t>(x) + static_cast<std::size_t>(y) * copy.sizeX;
      LDNI::RangeElement* first = t.elements[i];
      if (!first) continue;
      // An emptied column has no inside, so points of non-exempt types above and below this pixel
      // are excluded.
      if (!IsSet(footprint, x, y)) {
        t.SetPixelElements(x, y, nullptr);
        continue;
      }
      const LDNI::RangeElement* outer = copy.elements[i];
      // Gives back the top layers lost to shrinking. With lift 50, an original run 0 to 40 and a
      // shrunk run 2 to 38, the end returns to 40; an original end of 60 leaves it at 38. This
      // comes before LowerColumnRuns, which tests and builds on that end.
      if (outer && outer->end <= lift && outer->start <= first->end && first->end <= outer->end) first->end = outer->end;
      // A band column keeps its run starts only if the cavity has a run there as well.
      if (!IsSet(band, x, y) || !cavity.elements[i]) {
        LowerColumnRuns(first, lift);
      }
    }
  }
  // LdniSupExcluder reads a null list as "type 0 is exempt", so null is replaced by an empty list
  // to exempt nothing.
  const std::vector<int> none;
  excluders.push_back(std::make_shared<printing::LdniSupExcluder>(std::move(shrunk), cell,
                                                                  exemptTypes ? exemptTypes : &none, false,
                                                                  core::Matrix4d()));
  return true;
}

}  // namespace DentalOperation

bool GetCavityAndBaseBoard(core::Mesh& mesh, const core::Vector3d& cellSize, printing::ExcluderList& excluders,
                           const core::Matrix4d& a, const core::Matrix4d& b, double thickness) {
  std::vector<std::vector<int>> components;
  mesh.GetConnectedComponents(components);
  // These tests precede the transforms, so a rejected mesh is not moved. The negated comparison
  // rejects a NaN thickness as well.
  if (components.size() > 1 || !(thickness >= 0.1) || mesh.GetVertexCount() < 4) return false;
  if (!a.IsIdentity()) mesh.Transform(a);
  if (!b.IsIdentity()) mesh.Transform(b);
  core::SingletonAllowOtherInstance<core::Rasterizer>::Instance().EnsureInit(false, true);
  LDNI solid;
  if (!Render(mesh, solid, cellSize)) {
    Log("GetCavityAndBaseBoard", "GenerateLDNI failed!");
    return false;
  }
  auto inner = std::make_unique<LDNI>();
  LDNIOffsetParams block;
  block.voxelSize = cellSize;
  // A negative distance shrinks: thickness 0.9 gives -0.3.
  block.distance = -(thickness / 3.0);
  block.mode = 2;
  if (!LDNIOffset(&solid, block).Run(*inner)) {
    Log("GetCavityAndBaseBoard", "GetCavityAndBaseBoard: Offsetting error!");
    return false;
  }
  const std::vector<int> none;
  excluders.push_back(std::make_shared<printing::LdniSupExcluder>(std::move(inner), cellSize, &none, true,
                                                                  core::Matrix4d()));
  return true;
}
