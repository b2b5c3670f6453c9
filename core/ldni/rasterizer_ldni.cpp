// The operations of core::Rasterizer that produce LDNIs and voxel shells. They
// live in the LDNI library because the rasterizer (render library) must not
// depend on the LDNI types it fills.
#include <string>

#include "core/core_settings.h"
#include "core/ldni/gen_ldni_taa.h"
#include "core/ldni/ldni.h"
#include "core/logger.h"
#include "render/rasterizer.h"

namespace core {

bool Rasterizer::GenerateLDNI(Mesh& mesh, LDNI& ldni, const _Vector3<double>& voxelSize,
                              const _Matrix4<double>& transform, int multisampleCount,
                              double thresholdFactor, bool singlePart, const BoundingBox* bound,
                              LDNI* sideLdniA, LDNI* sideLdniB, int sampleCode) {
  if (!IsGpuEnabled()) {
    const int code = sampleCode > 0 ? sampleCode : multisampleCount;
    return GenerateLDNICpu(mesh, ldni, voxelSize, transform, code, singlePart, bound);
  }
  if (!window) {
    Singleton<Logger>::Instance().Log("Rasterizer::GenerateLDNI", "no rendering context");
    return false;
  }
  return GenerateLDNIGpu(mesh, ldni, voxelSize, transform, multisampleCount, thresholdFactor, singlePart,
                         bound, sideLdniA, sideLdniB, sampleCode);
}

bool Rasterizer::GenerateLDNIGpu(Mesh&, LDNI&, const _Vector3<double>&, const _Matrix4<double>&, int, double,
                                 bool, const BoundingBox*, LDNI*, LDNI*, int) {
  return GpuFormUnavailable("Rasterizer::GenerateLDNI");
}

bool Rasterizer::GenerateLDNICpu(Mesh& mesh, LDNI& ldni, const _Vector3<double>& voxelSize,
                                 const _Matrix4<double>& transform, int code, bool singlePart,
                                 const BoundingBox* bound) {
  // C++ remainders keep the sign of the dividend, as the decoding expects.
  const int r = code % 1000;
  const int sampleCount = r % 100;
  const bool geometryInfo = r < 100;
  return GenLdniTAA::CpuGenLDNI(mesh, ldni, voxelSize, transform, sampleCount, bound, geometryInfo, singlePart);
}

bool Rasterizer::GenVoxelGShell(Mesh& mesh, VoxelGShell& shell, const _Vector3<double>& voxelSize,
                                const _Matrix4<double>& transform, const BoundingBox* bound) {
  if (!IsGpuEnabled()) return GenVoxelGShellCpu(mesh, shell, voxelSize, transform, bound);
  return GpuFormUnavailable("Rasterizer::GenVoxelGShell");
}

bool Rasterizer::GenVoxelGShellCpu(Mesh& mesh, VoxelGShell& shell, const _Vector3<double>& voxelSize,
                                   const _Matrix4<double>& transform, const BoundingBox* bound) {
  return GenLdniTAA::CpuGenVoxelGShell(mesh, shell, voxelSize, transform, bound);
}

}  // namespace core
