#include "tools/straighten/pose/projection_area.h"

#include <atomic>
#include <array>
#include <cmath>
#include <map>

#include "core/base/core_settings.h"
#include "core/base/parallel.h"
#include "core/image/image.h"
#include "core/mesh/solid_check.h"
#include "framework/tool_logger.h"
#include "render/rasterizer.h"

namespace straighten_pose {
namespace {

// Candidates rendered at once on the CPU path.
constexpr std::size_t kProjectionSlots = 4;

core::Matrix4d RotationTransform(const Eigen::Quaterniond& rotation) {
  const Eigen::Matrix3d R = rotation.toRotationMatrix();
  core::Matrix4d m;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) m(r, c) = R(r, c);
  return m;
}

// Viewing direction of a candidate in the model's frame: R^-1 (0, 0, 1).
Eigen::Vector3d UpOf(const Eigen::Quaterniond& rotation) {
  return rotation.toRotationMatrix().row(2).transpose();
}

// For each rotation, the index of the first rotation with the same viewing
// direction (its own index when it is the first): two such candidates differ
// by a turn about the vertical and cover the same area, so only the first is
// rendered. The grid of the pose search has every direction twice when 360 is
// an even multiple of its step.
std::vector<std::size_t> FirstWithSameDirection(const std::vector<Eigen::Quaterniond>& rotations,
                                                const std::vector<double>& areas) {
  std::map<std::array<long long, 3>, std::size_t> seen;
  std::vector<std::size_t> first(rotations.size());
  for (std::size_t k = 0; k < rotations.size(); ++k) {
    first[k] = k;
    if (areas[k] < 0.0) continue;
    const Eigen::Vector3d u = UpOf(rotations[k]);
    const std::array<long long, 3> key = {std::llround(u.x() * 1e9), std::llround(u.y() * 1e9),
                                          std::llround(u.z() * 1e9)};
    first[k] = seen.emplace(key, k).first->second;
  }
  return first;
}

// Face normals (unnormalised) when the mesh is closed and consistently
// oriented: then every vertical line through the part leaves it through a face
// that faces up, so the faces facing up cover the whole silhouette and the
// others need not be drawn. Empty otherwise.
std::vector<Eigen::Vector3d> ClosedMeshNormals(const core::Mesh& mesh) {
  const core::SolidCheck check = core::CheckSolid(mesh);
  if (!(check.finite && check.closed && check.oriented)) return {};
  const auto& v = mesh.GetVertices();
  const auto& f = mesh.GetFaces();
  std::vector<Eigen::Vector3d> normals(f.size() / 3);
  for (std::size_t t = 0; t < normals.size(); ++t) {
    const auto& a = v[static_cast<std::size_t>(f[3 * t])];
    const auto& b = v[static_cast<std::size_t>(f[3 * t + 1])];
    const auto& c = v[static_cast<std::size_t>(f[3 * t + 2])];
    normals[t] = Eigen::Vector3d(b.x - a.x, b.y - a.y, b.z - a.z).cross(Eigen::Vector3d(c.x - a.x, c.y - a.y, c.z - a.z));
  }
  return normals;
}

// The faces facing `up`; with `normals` empty, no list (every face).
const std::vector<int>* FacingUp(const std::vector<Eigen::Vector3d>& normals, const Eigen::Vector3d& up,
                                 std::vector<int>& list) {
  if (normals.empty()) return nullptr;
  list.clear();
  for (std::size_t t = 0; t < normals.size(); ++t)
    if (normals[t].dot(up) > 0.0) list.push_back(static_cast<int>(t));
  return &list;
}

void CopyShared(const std::vector<std::size_t>& first, std::vector<double>& areas) {
  for (std::size_t k = 0; k < areas.size(); ++k)
    if (areas[k] >= 0.0 && first[k] != k) areas[k] = areas[first[k]];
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
  const std::vector<std::size_t> first = FirstWithSameDirection(rotations, areas);
  const std::vector<Eigen::Vector3d> normals = ClosedMeshNormals(model);

  if (core::IsGpuEnabled()) {
    core::Rasterizer& rasterizer = core::SingletonAllowOtherInstance<core::Rasterizer>::Instance();
    if (!rasterizer.IsReady() && !rasterizer.EnsureInit(false, true)) {
      vx_logger::LogError("MFP: failed to create the OpenGL context");
      return false;
    }
    core::Image image;
    std::vector<int> faces;
    for (std::size_t k = 0; k < rotations.size(); ++k) {
      if (areas[k] < 0.0 || first[k] != k) continue;
      if (!rasterizer.GenerateProjectedImage(model, boxMin, boxMax, image, cellSize,
                                             FacingUp(normals, UpOf(rotations[k]), faces),
                                             RotationTransform(rotations[k]))) {
        vx_logger::LogError("MFP: failed to render the projection image");
        return false;
      }
      areas[k] = static_cast<double>(CoveredPixels(image)) * pixelArea;
    }
    CopyShared(first, areas);
    return true;
  }

  // Each candidate writes only its own entry, so the split cannot change a value.
  // A render holds a turned copy of the whole model: the candidates go to a
  // fixed number of slots, each rendering its share in turn, so the memory
  // does not grow with the thread count.
  std::atomic<bool> failed{false};
  core::ParallelFor(
      kProjectionSlots, 1,
      [&](std::size_t firstSlot, std::size_t endSlot) {
        core::Image image;
        std::vector<int> faces;
        for (std::size_t slot = firstSlot; slot < endSlot; ++slot) {
          for (std::size_t k = slot; k < rotations.size(); k += kProjectionSlots) {
            if (areas[k] < 0.0 || first[k] != k) continue;
            if (!core::Rasterizer::GenerateProjectedImageInBoxCpu(model, boxMin, boxMax, image, cellSize,
                                                                  FacingUp(normals, UpOf(rotations[k]), faces),
                                                                  RotationTransform(rotations[k]))) {
              failed = true;
              return;
            }
            areas[k] = static_cast<double>(CoveredPixels(image)) * pixelArea;
          }
        }
      },
      2);
  if (failed) {
    vx_logger::LogError("MFP: failed to render the projection image");
    return false;
  }
  CopyShared(first, areas);
  return true;
}

}  // namespace straighten_pose
