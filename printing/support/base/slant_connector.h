// Slant connectors: short inclined struts between neighbouring vertical
// supports, chosen from a Delaunay triangulation of the support tops and kept
// clear of the model by a segment test on a voxel model of it.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "core/base/entity.h"
#include "core/mesh/mesh.h"
#include "ldni/ldni.h"
#include "printing/support/base/support_body_mesher.h"

namespace printing {

struct SlantConnectorRecord {
  int32_t index = 0;
  int32_t firstVertex = 0;
  int32_t supportA = 0;
  int32_t supportB = 0;
};

class SlantConnector {
 public:
  class line_collision_detector {
   public:
    virtual ~line_collision_detector() = default;
    virtual bool collides(const core::_Vector3<double>& a, const core::_Vector3<double>& b) const = 0;
  };

  // Walks the voxels of a segment (6-connected) and looks each one up in the
  // LDNI's run lists, which it shares: the LDNI must outlive the detector.
  class ldni_collision_detector : public line_collision_detector {
   public:
    void attach(const core::LDNI& ldni, const core::_Vector3<double>& voxel);
    bool collides(const core::_Vector3<double>& a, const core::_Vector3<double>& b) const override;
    bool collides_voxel_line(int32_t x0, int32_t y0, int32_t z0, int32_t x1, int32_t y1,
                             int32_t z1) const;

   private:
    bool Solid(int32_t x, int32_t y, int32_t z) const;
    std::vector<core::LDNI::RangeElement*> columns;
    int32_t sizeX = 0, sizeY = 0, sizeZ = 0;
    float voxelSize[3] = {0, 0, 0};
    float origin[3] = {0, 0, 0};
  };

  SlantConnector() = default;
  SlantConnector(const SlantConnector&) = delete;
  SlantConnector& operator=(const SlantConnector&) = delete;

  void SetModel(const core::Entity* model);
  void SetDetector(line_collision_detector* detector);
  bool Initialised() const { return initialised; }

  // Pairs never join the low group (tops within 1.0 of the lowest) to the
  // high group. Throws std::out_of_range when ids is shorter than the supports.
  bool Connect(const std::vector<std::pair<double, double>>& plan,
               const std::vector<std::pair<double, double>>& heights, core::Mesh& out,
               const SlantConnectorParams& params, std::vector<SlantConnectorRecord>* records,
               const std::vector<int32_t>& ids) const;
  bool ConnectGroup(const std::vector<std::pair<double, double>>& plan,
                    const std::vector<std::pair<double, double>>& heights, core::Mesh& out,
                    const SlantConnectorParams& params, std::vector<SlantConnectorRecord>* records,
                    const std::vector<int32_t>& ids, int32_t depth) const;

  // The 12-sided strut prism around z from -1 to +1 (24 vertices, 44 faces).
  static core::Mesh StrutPrototype(double radius);

 private:
  bool initialised = false;
  std::unique_ptr<line_collision_detector> detector;
  std::unique_ptr<core::LDNI> modelLdni;
};

}  // namespace printing
