#include "ldni/TAA/taa_gpu_op_v2.h"

#include "core/base/logger.h"

namespace core {

TaaGpuOpV2::TaaGpuOpV2(Rasterizer* r)
    : rasterizer(r ? r : &SingletonAllowOtherInstance<Rasterizer>::Instance()) {}

TaaGpuOpV2::~TaaGpuOpV2() { Release(); }

bool TaaGpuOpV2::Init(Mesh& mesh, int width, int height, int subDiv, bool useCompactZ, float zDim, bool parts) {
  Release();
  initialised = true;
  gWidth = width;
  gHeight = height;
  xSubDiv = subDiv < 1 ? 1 : subDiv;
  zWidth = width * xSubDiv;
  zHeight = height;
  zDimInVoxel = zDim;
  lockHolder = rasterizer;
  Rasterizer::LockHeld(&lockHolder);
  Rasterizer::AcquireHeldContext(&lockHolder);
  multiPart = parts;
  gl43 = rasterizer->GetGlLevel() == 2;
  compactZ = gl43 && useCompactZ;
  if (useCompactZ && !gl43) {
    Singleton<Logger>::Instance().Logf("TaaGpuOpV2::Init Fail to use compact Z (Need OpenGL 430)");
    return false;
  }
  return renderer.Init(mesh, multiPart);
}

void TaaGpuOpV2::Release() {
  if (!initialised) return;
  initialised = false;
  zReady = gReady = false;
  renderer.Release();
  Rasterizer::ReleaseHeldContext(&lockHolder);
  Rasterizer::UnlockHeld(&lockHolder);
  lockHolder = nullptr;
}

bool TaaGpuOpV2::SetPartIndices(const std::vector<int>& indices) {
  if (!initialised || !multiPart) return false;
  return renderer.SetTriangleList(indices);
}

bool TaaGpuOpV2::PrepareZPass() {
  if (!initialised) return false;
  zReady = true;
  rasterizer->Resize(zWidth, zHeight, false);
  return true;
}

bool TaaGpuOpV2::PrepareGPass() {
  if (!initialised) return false;
  gReady = true;
  rasterizer->Resize(gWidth, gHeight, false);
  return true;
}

bool TaaGpuOpV2::GenZSurflesCompactZ(const _Matrix4<double>& mvp, ZSurfleBuffer& out) {
  if (!initialised || !zReady || !compactZ) return false;
  return renderer.RenderZSurfles(mvp, zWidth, zHeight, zDimInVoxel, out);
}

bool TaaGpuOpV2::GenZSurflesMergeZ(const _Matrix4<double>& mvp, ZSurfleBuffer& out) {
  if (!initialised || !zReady) return false;
  if (compactZ) {
    Singleton<Logger>::Instance().Logf("[Fail] Compact Z Mode can not use mergeZ logic");
    return false;
  }
  return renderer.RenderZSurfles(mvp, zWidth, zHeight, zDimInVoxel, out);
}

bool TaaGpuOpV2::GenGSurfles(const _Matrix4<double>& mvp, GSurfleBuffer& out) {
  if (!initialised || !gReady) return false;
  return renderer.RenderGSurfles(mvp, gWidth, gHeight, zDimInVoxel, out);
}

}  // namespace core
