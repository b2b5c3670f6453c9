// A test fixture that switches the GPU on and gives a rasterizer with a live
// headless context; the process-wide render settings come back afterwards.
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>

#include <memory>
#include <vector>

#include "core/base/core_settings.h"
#include "core/base/logger.h"
#include "core/log_capture.h"
#include "core/test_meshes.h"
#include "ldni/solid_meshes.h"
#include "render/cpu_render_mode_guard.h"
#include "render/rasterizer.h"

namespace render_test {

class GpuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test meshes are small: two llvmpipe worker threads per test process
    // keep a parallel CTest run from starting hundreds of render threads.
    setenv("LP_NUM_THREADS", "2", 0);
    core::SetGpuEnabled(true);
    rasterizer = std::make_unique<core::Rasterizer>();
    ASSERT_TRUE(rasterizer->EnsureInit(false, true)) << "no headless OpenGL context on this machine";
  }
  void TearDown() override { rasterizer.reset(); }

  ModeGuard guard;
  std::unique_ptr<core::Rasterizer> rasterizer;
};

// Pixels that differ between two one-channel images of the same size.
inline int DifferingPixels(const core::Image& a, const core::Image& b) {
  if (a.GetWidth() != b.GetWidth() || a.GetHeight() != b.GetHeight()) return -1;
  int n = 0;
  const std::size_t count = static_cast<std::size_t>(a.GetWidth()) * a.GetHeight() * a.GetChannels();
  for (std::size_t i = 0; i < count; ++i)
    if (a.GetData()[i] != b.GetData()[i]) ++n;
  return n;
}

// The meshes on which the GPU forms are compared with the CPU forms: a box
// off the lattice, a sphere, two disjoint boxes.
inline std::vector<core::Mesh> ComparisonMeshes() {
  std::vector<core::Mesh> meshes;
  meshes.push_back(test_meshes::Box({0.33, 0.61, 0.2}, {5.71, 2.43, 1.7}));
  meshes.push_back(solid_meshes::Sphere({1.1, -0.4, 0.3}, 2.3, 48, 24));
  core::Mesh two = test_meshes::Box({0.2, 0.3, 0.1}, {1.9, 2.2, 1.3});
  two.Append(test_meshes::Box({3.1, 0.7, 0.4}, {4.2, 3.3, 2.6}));
  meshes.push_back(two);
  return meshes;
}

}  // namespace render_test
