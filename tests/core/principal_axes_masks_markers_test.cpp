// Core operations no caller reaches: the spatial principal axes of a mesh and
// the image's mask builders and byte-wise and.
// Operations no tool calls: scripts/coverage/report.sh runs these tests apart.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "core/image/image.h"
#include "core/mesh/mesh.h"
#include "core/mesh/primitive_shapes.h"
#include "core/numerics/principal_axes.h"
#include "core/test_meshes.h"

namespace {

using V = core::_Vector3<double>;

double Dot(const V& a, const V& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// A box's eight corners spread most along its longest edge, then along its
// middle one: the first axis is the long edge's direction, the second the
// middle edge's (either sign), the centroid the box centre.
TEST(CoreMeshImageOps, Compute2DOfMeshFollowsTheBoxEdges) {
  struct Case {
    const char* name;
    V size;
    double yaw, pitch;  // rotation about z, then about the rotated y (radians)
    V shift;
  };
  const std::vector<Case> cases = {
      {"axisAligned", {10, 4, 1}, 0, 0, {0, 0, 0}},
      {"longAlongY", {2, 9, 5}, 0, 0, {3, -2, 1}},
      {"turned30", {10, 4, 1}, M_PI / 6, 0, {100, 50, 7}},
      {"tilted", {8, 3, 1}, 0.4, 0.7, {-5, 5, 5}},
      {"scaledUp", {1000, 400, 100}, M_PI / 6, 0, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const double cy = std::cos(c.yaw), sy = std::sin(c.yaw), cp = std::cos(c.pitch), sp = std::sin(c.pitch);
    // Columns of R = Rz(yaw) * Ry(pitch): the box's edge directions.
    const V ex{cy * cp, sy * cp, -sp}, ey{-sy, cy, 0}, ez{cy * sp, sy * sp, cp};
    core::Mesh box = test_meshes::Box({-c.size.x / 2, -c.size.y / 2, -c.size.z / 2},
                                      {c.size.x / 2, c.size.y / 2, c.size.z / 2});
    for (V& p : box.GetVertices()) {
      const V q = p;
      p = {q.x * ex.x + q.y * ey.x + q.z * ez.x + c.shift.x, q.x * ex.y + q.y * ey.y + q.z * ez.y + c.shift.y,
           q.x * ex.z + q.y * ey.z + q.z * ez.z + c.shift.z};
    }
    const V edges[3] = {ex, ey, ez};
    const double lengths[3] = {c.size.x, c.size.y, c.size.z};
    int order[3] = {0, 1, 2};
    std::sort(order, order + 3, [&](int a, int b) { return lengths[a] > lengths[b]; });

    V first{0, 0, 0}, second{0, 0, 0}, centroid{9, 9, 9};
    ASSERT_TRUE(PrincipalAxis::Compute2DOfMesh(box, first, second, &centroid));
    EXPECT_NEAR(std::fabs(Dot(first, edges[order[0]])), 1.0, 1e-9);
    EXPECT_NEAR(std::fabs(Dot(second, edges[order[1]])), 1.0, 1e-9);
    EXPECT_NEAR(Dot(first, first), 1.0, 1e-12);
    EXPECT_NEAR(centroid.x, c.shift.x, 1e-9 * (1 + std::fabs(c.shift.x)));
    EXPECT_NEAR(centroid.y, c.shift.y, 1e-9 * (1 + std::fabs(c.shift.y)));
    EXPECT_NEAR(centroid.z, c.shift.z, 1e-9 * (1 + std::fabs(c.shift.z)));
    // The centroid is optional.
    V f2, s2;
    ASSERT_TRUE(PrincipalAxis::Compute2DOfMesh(box, f2, s2, nullptr));
    EXPECT_NEAR(std::fabs(Dot(f2, first)), 1.0, 1e-12);
  }
}

// Masks from bits and bools: 255 for set, 0 otherwise, row-major; a bit
// vector shorter than the image leaves the rest 0. The byte-wise and combines
// images of equal sizes only.
TEST(CoreMeshImageOps, ImageMaskBuildersAndAnd) {
  const int w = 3, h = 2;
  const std::vector<bool> bits{true, false, true, false, false, true};
  const bool values[6] = {false, true, true, true, false, false};
  struct Case {
    const char* name;
    std::vector<unsigned char> expected;
    std::function<void(core::Image&)> build;
  };
  const std::vector<Case> cases = {
      {"bits", {255, 0, 255, 0, 0, 255}, [&](core::Image& im) { im.FromBitMask(bits, w, h); }},
      {"shortBits", {255, 0, 255, 0, 0, 0},
       [&](core::Image& im) { im.FromBitMask(std::vector<bool>(bits.begin(), bits.begin() + 4), w, h); }},
      {"bools", {0, 255, 255, 255, 0, 0}, [&](core::Image& im) { im.FromBoolArray(values, w, h); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    core::Image im(7, 5, 3);  // resized to w x h x 1
    c.build(im);
    ASSERT_EQ(im.GetWidth(), w);
    ASSERT_EQ(im.GetHeight(), h);
    ASSERT_EQ(im.GetChannels(), 1);
    EXPECT_EQ(std::vector<unsigned char>(im.GetData(), im.GetData() + 6), c.expected);
    EXPECT_EQ(*im.At(2, 1), c.expected[5]);  // x + y * width
  }
  core::Image a, b;
  a.FromBitMask(bits, w, h);
  b.FromBoolArray(values, w, h);
  a.BitwiseAnd(b);
  EXPECT_EQ(std::vector<unsigned char>(a.GetData(), a.GetData() + 6),
            (std::vector<unsigned char>{0, 0, 255, 0, 0, 0}));
  core::Image other(w + 1, h, 1);
  other.SetZero();
  a.BitwiseAnd(other);  // sizes differ: unchanged
  EXPECT_EQ(a.CountNonZero(), 1);
}


// Each marker is two open 32-sided tubes from its position: radius r along
// length x primary, radius r / 10 along 2 length x secondary; 64 vertices and
// 64 faces per tube, appended after what the mesh held; face normals after.
TEST(CoreMeshImageOps, AppendMarkersTubes) {
  core::Mesh mesh;
  mesh.AddVertex(V(9, 9, 9));
  std::vector<core::Marker> markers(2);
  markers[0] = {V(0, 0, 0), V(1, 0, 0), V(0, 0, 1), 0.5};
  markers[1] = {V(5, 5, 5), V(0, 1, 0), V(1, 0, 0), 2.0};
  const double length = 3.0;
  core::AppendMarkers(mesh, markers, length);
  ASSERT_EQ(mesh.GetVertexCount(), 1u + 4 * 64);
  ASSERT_EQ(mesh.GetFaceCount(), 4u * 64);
  ASSERT_EQ(mesh.GetFaceNormals().size(), mesh.GetFaceCount());
  for (const auto& n : mesh.GetFaceNormals()) EXPECT_NEAR(Dot(n, n), 1.0, 1e-9);
  for (size_t k = 0; k < markers.size(); ++k)
    for (int tube = 0; tube < 2; ++tube) {
      SCOPED_TRACE(testing::Message() << k << " " << tube);
      const core::Marker& m = markers[k];
      const V axis = tube == 0 ? m.primary : m.secondary;
      const double r = tube == 0 ? m.radius : 0.1 * m.radius, len = tube == 0 ? length : 2 * length;
      const size_t base = 1 + 64 * (2 * k + tube);
      for (size_t i = 0; i < 64; ++i) {
        const V p = mesh.GetVertices()[base + i];
        const V d(p.x - m.position.x, p.y - m.position.y, p.z - m.position.z);
        const double along = Dot(d, axis);
        EXPECT_TRUE(std::fabs(along) < 1e-9 || std::fabs(along - len) < 1e-9) << along;
        const V radial(d.x - along * axis.x, d.y - along * axis.y, d.z - along * axis.z);
        EXPECT_NEAR(std::sqrt(Dot(radial, radial)), r, 1e-9);
      }
    }
}

}  // namespace
