#include "tools/straighten/pose/projection_area.h"

#include <atomic>
#include <cmath>

#include "core/core_settings.h"
#include "core/image.h"
#include "core/parallel.h"
#include "framework/tool_logger.h"
#include "render/rasterizer.h"

namespace straighten_pose {

namespace {

core::Matrix4d RotationTransform(const Eigen::Quaterniond& rotation) {
  const Eigen::Matrix3d R = rotation.toRotationMatrix();
  core::Matrix4d m;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) m(r, c) = R(r, c);
  return m;
}

std::size_t CoveredPixels(const core::Image& image) {
  const int channels = std::max(1, image.GetChannels());
  const std::size_t pixels = static_cast<std::size_t>(image.GetWidth()) * static_cast<std::size_t>(image.GetHeight());
  const unsigned char* data = image.GetData();
  std::size_t count = 0;
  for (std::size_t i = 0; i < pixels; ++i) count += data[i * static_cast<std::size_t>(channels)] != 0;
  return count;
}

}  // namespace

bool ProjectionAreas(core::Mesh& model, double radius, const std::vector<Eigen::Quaterniond>& rotations,
                     std::vector<double>& areas) {
  if (!(radius > 0.0)) {
    for (double& area : areas)
      if (area >= 0.0) area = 0.0;
    return true;
  }
  const double cell = 2.0 * radius / kProjectionImageSide;
  const core::Vector3d boxMin(-radius, -radius, -radius), boxMax(radius, radius, radius);
  const core::Vector3d cellSize(cell, cell, cell);
  const double pixelArea = cell * cell;

  if (core::IsGpuEnabled()) {
    core::Rasterizer& rasterizer = core::SingletonAllowOtherInstance<core::Rasterizer>::Instance();
    if (!rasterizer.IsReady() && !rasterizer.EnsureInit(false, true)) {
      vx_logger::LogError("MFP: failed to create the OpenGL context");
      return false;
    }
    core::Image image;
    for (std::size_t k = 0; k < rotations.size(); ++k) {
      if (areas[k] < 0.0) continue;
      if (!rasterizer.GenerateProjectedImage(model, boxMin, boxMax, image, cellSize, nullptr,
                                             RotationTransform(rotations[k]))) {
        vx_logger::LogError("MFP: failed to render the projection image");
        return false;
      }
      areas[k] = static_cast<double>(CoveredPixels(image)) * pixelArea;
    }
    return true;
  }

  // Each candidate writes only its own entry, so the split cannot change a value.
  std::atomic<bool> failed{false};
  core::ParallelFor(
      rotations.size(), 1,
      [&](std::size_t begin, std::size_t end) {
        core::Image image;
        for (std::size_t k = begin; k < end; ++k) {
          if (areas[k] < 0.0) continue;
          if (!core::Rasterizer::GenerateProjectedImageInBoxCpu(model, boxMin, boxMax, image, cellSize, nullptr,
                                                                RotationTransform(rotations[k]))) {
            failed = true;
            return;
          }
          areas[k] = static_cast<double>(CoveredPixels(image)) * pixelArea;
        }
      },
      2);
  if (failed) {
    vx_logger::LogError("MFP: failed to render the projection image");
    return false;
  }
  return true;
}

}  // namespace straighten_pose
