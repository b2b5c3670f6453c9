// A scene entity that stands for a solid by its LDNI, and the machine settings
// (ini sections "MACHINE SETTINGS" and "SCALING") that voxel objects are built
// from.
#pragma once

#include <cfloat>
#include <memory>
#include <string>
#include <vector>

#include "core/base/bounding_box.h"
#include "core/base/entity.h"
#include "core/base/matrix4.h"
#include "core/base/singleton.h"
#include "core/base/vector.h"
#include "core/mesh/mesh.h"
#include "ldni/ldni.h"
#include "render/voxel_preview.h"

class ConfigFileHandler;

namespace core {

class VoxelObject : public Entity, public VoxelPreview {
 public:
  VoxelObject() = default;
  // Runs Construct; a failure is logged ("construct failed") and leaves the
  // object as Construct left it.
  VoxelObject(Mesh* mesh, const _Vector3<double>& voxelSize, std::shared_ptr<LDNI> ldni,
              std::shared_ptr<LDNI> sideLdniA, std::shared_ptr<LDNI> sideLdniB,
              const _Matrix4<double>& objectMatrix, int sampleCount, const _Vector3<double>& scale,
              bool sideGray, int taaCode);
  // Built from the process-wide VoxelObjectConfig.
  VoxelObject(Mesh* mesh, const _Matrix4<double>& objectMatrix);
  ~VoxelObject() override = default;

  int32_t GetType() const override { return kEntityVoxelObject; }
  // A new object referring to the same mesh with deep copies of the LDNIs and
  // the same name, matrices and voxel size.
  VoxelObject* Clone() const override;
  // A voxel object is not moved by a transform.
  void Transform(const _Matrix4<double>&) override {}

  // Stores matrices, mesh and voxel size; adopts a given LDNI, or voxelises the
  // mesh through the rasterizer. False (logged) on failure.
  bool Construct(Mesh* mesh, const _Vector3<double>& voxelSize, std::shared_ptr<LDNI> ldni,
                 std::shared_ptr<LDNI> sideLdniA, std::shared_ptr<LDNI> sideLdniB,
                 const _Matrix4<double>& objectMatrix, int sampleCount,
                 const _Vector3<double>& scale, bool sideGray, int taaCode);

  Mesh* GetMesh() const override { return mesh; }
  void SetMesh(Mesh* m) { mesh = m; }
  const _Matrix4<double>& GetObjectMatrix() const override { return objectMatrix; }
  const _Matrix4<double>& GetVoxelMatrix() const { return voxelMatrix; }
  LDNI* GetLDNI() const { return ldni.get(); }
  LDNI* GetSideLdniA() const { return sideLdniA.get(); }
  LDNI* GetSideLdniB() const { return sideLdniB.get(); }
  const _Vector3<double>& GetVoxelSize() const override { return voxelSize; }
  bool HasRunBoxes() const override { return ldni != nullptr; }
  void AppendRunBoxes(std::vector<float>& instances) const override;

  // The mesh box under the object matrix; without a mesh the LDNI's box
  // (origin to origin + size * voxel size); otherwise the empty box.
  BoundingBox GetBoundingBox() const override {
    if (mesh) return mesh->GetBoundingBox(objectMatrix);
    if (ldni) {
      const double* o = ldni->origin;
      return BoundingBox(o[0], o[1], o[2], o[0] + ldni->GetSizeX() * voxelSize.x,
                         o[1] + ldni->GetSizeY() * voxelSize.y, o[2] + ldni->GetSizeZ() * voxelSize.z);
    }
    return BoundingBox();
  }

 private:
  Mesh* mesh = nullptr;  // not owned
  _Matrix4<double> objectMatrix;
  _Matrix4<double> voxelMatrix;
  std::shared_ptr<LDNI> ldni;
  std::shared_ptr<LDNI> sideLdniA;
  std::shared_ptr<LDNI> sideLdniB;
  _Vector3<double> voxelSize;
};

class VoxelObjectConfig {
 public:
  // Loads the ini file and applies SetFrom; false (logged) when the file
  // cannot be read or the settings are invalid.
  bool Init(const std::wstring& path);
  // False (logged "invalid resolution or aa value", antiAliasing back to -1)
  // for a missing or unusable resolution, layer thickness, scale or
  // anti-aliasing value; a value that is not a number counts as invalid.
  bool SetFrom(const ConfigFileHandler& config);

  bool IsInitialized() const { return antiAliasing > 0; }
  _Vector3<double> GetVoxelSize() const { return {pixelSizeX, pixelSizeY, layerThickness}; }
  _Vector2<double> GetPixelSize() const { return {pixelSizeX, pixelSizeY}; }
  int GetAntiAliasing() const { return antiAliasing; }
  _Vector3<double> GetScale() const { return scale; }
  bool GetSideGray() const { return sideGray; }
  int GetTaa() const { return taa; }

  double pixelSizeX = 0.0;
  double pixelSizeY = 0.0;
  double layerThickness = 0.0;
  int32_t antiAliasing = -1;  // -1: not initialised
  _Vector3<double> scale{0.0, 0.0, 0.0};
  bool sideGray = false;
  int32_t taa = 0;
};

}  // namespace core
