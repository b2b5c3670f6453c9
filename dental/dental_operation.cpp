#include "dental/dental_operation.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/geometry/ldni_column_removal.h"
#include "core/image.h"
#include "core/ldni/ldni.h"
#include "core/ldni/ldni_gray_rebuilder.h"
#include "core/ldni/voxel_object.h"
#include "core/logger.h"
#include "core/mesh.h"
#include "core/singleton.h"
#include "dental/base_label_removal.h"
#include "dental/ldni_fusion_mesher.h"
#include "dental/ldni_offset_hollow.h"
#include "dental/ldni_void_remove.h"
#include "dental/support_free_hollow.h"
#include "render/rasterizer.h"

namespace {

core::Logger& Log() { return core::Singleton<core::Logger>::Instance(); }

void Fail(const char* operation, const std::string& message) {
  Log().Log(std::string("\"") + operation + "\"", message);
}

double BaseFillRate(const core::LDNI& ldni, int baseLayers) {
  long long occupied = 0, onBase = 0;
  for (const core::LDNI::RangeElement* head : ldni.elements) {
    if (!head) continue;
    ++occupied;
    if (head->start <= baseLayers) ++onBase;
  }
  if (occupied == 0) return std::numeric_limits<double>::quiet_NaN();
  return static_cast<double>(onBase) / static_cast<double>(occupied);
}

int LayersOf(double height, double voxelZ) {
  const double layers = voxelZ > 0 ? height / voxelZ : 0.0;
  return layers > 0 ? static_cast<int>(std::min(layers, 1e9)) : 0;
}

}  // namespace

bool CheckBaseFillRate(const core::LDNI& ldni, int baseLayers, double& rate) {
  const double previous = rate;
  rate = BaseFillRate(ldni, baseLayers);
  return rate > previous;
}

bool DentalOperation::HollowFromBottomSurface3(const core::Mesh& input, core::Mesh& output, bool sewBase,
                                               bool fillUnreachable, bool cutBaseClusters, double wallThickness,
                                               double voxelSize) {
  constexpr const char* kTag = "HollowFromBottomSurface3";
  core::Mesh source(input);
  core::Mesh working;
  core::Image baseMask, contour;
  std::vector<int> baseFaces;
  std::vector<std::vector<int>> clusters;
  RemoveBaseLabelOptions options;
  options.contourImage = &contour;
  options.baseMask = &baseMask;
  options.newBaseFaces = &baseFaces;
  options.baseClusters = cutBaseClusters ? &clusters : nullptr;
  options.sewBase = sewBase;
  if (!RemoveMeshBaseLabel2(source, working, options)) {
    Fail(kTag, "Fail to Remove Mesh Base Label");
    return false;
  }
  LdniMeshParams meshParams;
  meshParams.voxelSize = {voxelSize, voxelSize, voxelSize};
  core::LDNI ldni;
  core::Rasterizer& rasterizer = core::SingletonAllowOtherInstance<core::Rasterizer>::Instance();
  if (!rasterizer.IsReady()) {
    if (!rasterizer.EnsureInit(false, true)) {
      Fail(kTag, "Fail to init rasterizer");
      return false;
    }
    Log().Log(std::wstring(L"rasterizer inited in DentalOperation::HollowFromBottomSurface3"));
  }
  if (!rasterizer.GenerateLDNI(working, ldni, meshParams.voxelSize, core::Matrix4d(), 1, 1.0, true, nullptr, nullptr,
                               nullptr, 0)) {
    Fail(kTag, "Fail to generate ldni");
    return false;
  }
  if (!core::RemoveByContourMask(ldni, working, meshParams.voxelSize, clusters)) {
    Fail(kTag, "Fail to remove ldni part by mask");
    return false;
  }
  if (fillUnreachable) LDNIVoidRemove::RemoveUnreachable(ldni, meshParams.voxelSize, 1.0);
  LDNIOffsetParams offset;
  offset.voxelSize = meshParams.voxelSize;
  offset.distance = -std::fabs(wallThickness);
  offset.mode = 1;
  offset.enlargeXY = false;
  offset.enlargeZ = true;
  if (!LDNIOffsetHollow(ldni, offset, true, &working, &baseFaces)) {
    Fail(kTag, "Fail to LDNIOffsetHollow");
    return false;
  }
  LDNIFusionMesher mesher(&ldni, &working, meshParams);
  mesher.maskImage = &baseMask;
  mesher.contourImage = &contour;
  if (!mesher.Generate(output)) {
    Fail(kTag, "Fail to generate Fusion LDNI Mesh");
    return false;
  }
  return true;
}

bool DentalOperation::VoxelHollowFromBottom(core::VoxelObject& object, double wallThickness, double baseHeight,
                                            double minTouchRate, double minFillRate) {
  constexpr const char* kTag = "VoxelHollowFromBottom";
  core::LDNI* source = object.GetLDNI();
  if (!source) {
    Fail(kTag, "No voxel model");
    return false;
  }
  const core::Vector3d v = object.GetVoxelSize();
  const int baseLayers = LayersOf(baseHeight, v.z);
  const double rate = BaseFillRate(*source, baseLayers);
  if (!(rate > minFillRate)) {
    Log().Logf("VoxelHollowFromBottom not hollow for mismatch base-fill-rate ( %f | %f )", rate, minFillRate);
    return true;
  }
  LDNIOffsetParams params;
  params.voxelSize = v;
  params.distance = -std::fabs(wallThickness);
  params.mode = 2;
  params.enlargeXY = false;
  params.enlargeZ = true;
  core::LDNI working(*source);
  core::LDNIGrayRebuilder gray;
  const bool hadGray = !working.grayTable.empty();
  gray.Init(working, 2);
  LDNIVoidRemove::Remove(working, true, baseLayers);
  bool notHollowed = false;
  if (!LDNIOffsetHollow3(working, params, &notHollowed, baseHeight, minTouchRate)) {
    Fail(kTag, "Fail to LDNIOffsetHollow3");
    return false;
  }
  if (notHollowed) return true;
  if (hadGray && !gray.Rebuild(working)) {
    Fail(kTag, "Fail to rebuild gray info");
    return false;
  }
  source->Swap(working);
  return true;
}

bool DentalOperation::VoxelSupportFreeHollowFromBottom(core::VoxelObject& object, double wallThickness,
                                                       double radiusLayers, double ratio, double width) {
  constexpr const char* kTag = "VoxelSupportFreeHollowFromBottom";
  core::LDNI* ldni = object.GetLDNI();
  if (!ldni) {
    Fail(kTag, "No voxel model");
    return false;
  }
  LDNIVoidRemove::Remove(*ldni, true, 40);
  const core::Vector3d v = object.GetVoxelSize();
  SupportFreeHollowParams params;
  params.voxelSizeX = v.x;
  params.voxelSizeY = v.y;
  params.voxelSizeZ = v.z;
  params.wallThickness = wallThickness;
  params.lateralStep = std::max(radiusLayers * v.z, v.x);
  params.overlapRatio = ratio;
  params.ventRadius = width;
  params.closeVolume = 0.28125;
  params.closeHeight = 0.25;
  params.openBottom = true;
  std::string error;
  // A failed hollowing is reported as such; the voids are filled either way.
  if (!VoxelSupportFreeHollow(params, *ldni, error)) {
    Fail(kTag, error);
    return false;
  }
  return true;
}
