// Meshes back from LDNIs, voxel hollowing and column removal by projection.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include "core/base/core_settings.h"
#include "core/geometry/qem_simplifier.h"
#include "ldni/ldni_column_removal.h"
#include "ldni/ldni_to_mesh.h"
#include "ldni/voxel_hollow.h"
#include "core/mesh/mesh.h"
#include "tests/core/geometry/test_meshes.h"
#include "render/rasterizer.h"
#include "core/mesh_checks.h"

namespace {

using mesh_checks::SignedVolume;
using mesh_checks::ClosedAndOriented;
using mesh_checks::EulerCharacteristic;

using core::Vector3d;

core::LDNI Sample(core::Mesh& mesh, double v) {
  core::SetGpuEnabled(false);
  core::LDNI l;
  core::Rasterizer& r = core::SingletonAllowOtherInstance<core::Rasterizer>::Instance();
  EXPECT_TRUE(r.GenerateLDNI(mesh, l, {v, v, v}, core::Matrix4d(), 1, 1.0, true, nullptr, nullptr, nullptr, 1));
  return l;
}

LdniMeshParams Params(double v) {
  LdniMeshParams p;
  p.voxelSize = {v, v, v};
  p.simplifyFactor = 0.5;
  return p;
}

bool SameMesh(const core::Mesh& a, const core::Mesh& b);

TEST(LdniToMesh, RoundTripsKeepVolumeClosednessAndGenus) {
  struct Case {
    const char* name;
    core::Mesh mesh;
    double volume;
    double area;
    long long chi;
  };
  const double v = 0.1;
  Case cases[] = {
      {"sphere", geometry_test::MakeSphere(2.0, 64, 32), 4.0 / 3.0 * M_PI * 8.0, 4 * M_PI * 4.0, 2},
      {"torus", geometry_test::MakeTorus(2.0, 0.7, 64, 32), 2 * M_PI * M_PI * 2.0 * 0.49, 4 * M_PI * M_PI * 2.0 * 0.7, 0},
  };
  for (auto& c : cases) {
    const core::LDNI l = Sample(c.mesh, v);
    LDNIToMesh converter(&l, &c.mesh, Params(v));
    core::Mesh out;
    ASSERT_TRUE(converter.Generate(out)) << c.name;
    EXPECT_TRUE(converter.GetErrorText().empty());
    EXPECT_TRUE(ClosedAndOriented(out)) << c.name;
    EXPECT_EQ(EulerCharacteristic(out), c.chi) << c.name;
    // Within one voxel shell of the input's volume.
    EXPECT_NEAR(SignedVolume(out), c.volume, c.area * v) << c.name;

    core::Mesh simplified;
    ASSERT_TRUE(converter.GenerateSimplified(simplified)) << c.name;
    EXPECT_LT(simplified.GetFaceCount(), out.GetFaceCount() / 2) << c.name;
    EXPECT_NEAR(SignedVolume(simplified), c.volume, c.area * v) << c.name;
    // One plain simplification of the generated mesh down to four faces,
    // stopped by the voxel size times the simplify factor.
    core::Mesh direct = out;
    core::QEM::CSimplifier simplifier;
    simplifier.LoadMesh(&direct, false, nullptr);
    double bound = v * Params(v).simplifyFactor;
    const int32_t code = simplifier.Simplify(4, bound, nullptr, nullptr, 0.0);
    EXPECT_TRUE(code == 0 || code == 2) << c.name;
    simplifier.WriteBack(direct);
    EXPECT_TRUE(SameMesh(direct, simplified)) << c.name;
  }
}

bool SameMesh(const core::Mesh& a, const core::Mesh& b) {
  return a.GetFaces() == b.GetFaces() && a.GetVertices().size() == b.GetVertices().size() &&
         std::equal(a.GetVertices().begin(), a.GetVertices().end(), b.GetVertices().begin(),
                    [](const Vector3d& p, const Vector3d& q) { return p.x == q.x && p.y == q.y && p.z == q.z; });
}

// Plain and simplified meshes are the same, bit for bit, on every run and at
// every parallelism, and closed and outward; two shells (with a gap of one
// voxel-scale) and a torus give the mesher more than one component and a hole.
TEST(LdniToMesh, SameMeshOnEveryRunAndThreadCount) {
  core::Mesh twoShells = geometry_test::MakeSphere(1.5, 64, 32);
  twoShells.Append(geometry_test::MakeSphere(0.8, 48, 24, {2.5, 0, 0}));
  core::Mesh torus = geometry_test::MakeTorus(1.5, 0.5, 64, 32);
  const int previous = core::SetMaxParallelism(1);
  for (core::Mesh* model : {&twoShells, &torus}) {
    const double v = 0.05;
    const core::LDNI l = Sample(*model, v);
    core::Mesh first, firstSimplified;
    for (int threads : {1, 16, 16}) {
      core::SetMaxParallelism(threads);
      LDNIToMesh converter(&l, model, Params(v));
      core::Mesh out, simplified;
      ASSERT_TRUE(converter.Generate(out));
      ASSERT_TRUE(converter.GenerateSimplified(simplified)) << converter.GetErrorText();
      EXPECT_TRUE(ClosedAndOriented(out));
      EXPECT_TRUE(ClosedAndOriented(simplified));
      EXPECT_GT(SignedVolume(simplified), 0.0);
      if (first.GetFaceCount() == 0) {
        first = out;
        firstSimplified = simplified;
        continue;
      }
      EXPECT_TRUE(SameMesh(out, first)) << threads << " threads";
      EXPECT_TRUE(SameMesh(simplified, firstSimplified)) << threads << " threads";
    }
  }
  core::SetMaxParallelism(previous);
}

TEST(LdniToMesh, Failures) {
  const core::LDNI noLayers;
  LDNIToMesh none(&noLayers, Params(0.1));
  core::Mesh out;
  EXPECT_FALSE(none.Generate(out));
  EXPECT_EQ(none.GetErrorText(), "Fail to Find Sign Grids");
  const core::LDNI empty(3, 3, 3);
  LDNIToMesh nothing(&empty, Params(0.1));
  core::Mesh kept = geometry_test::MakeCube(0, 1);
  EXPECT_FALSE(nothing.GenerateSimplified(kept));
  EXPECT_EQ(nothing.GetErrorText(), "Fail to simply mesh");
  EXPECT_EQ(kept.GetFaceCount(), 12u);

  // A zero voxel collapses the mesh, a negative one turns it inside out, NaN
  // places nothing: each is refused.
  core::Mesh sphere = geometry_test::MakeSphere(1.0, 32, 16);
  const core::LDNI l = Sample(sphere, 0.1);
  for (double v : {0.0, -0.1, std::nan("")}) {
    LDNIToMesh converter(&l, Params(v));
    core::Mesh mesh = geometry_test::MakeCube(0, 1);
    EXPECT_FALSE(converter.Generate(mesh)) << v;
    EXPECT_EQ(mesh.GetFaceCount(), 0u) << v;
    core::Mesh untouched = geometry_test::MakeCube(0, 1);
    EXPECT_FALSE(converter.GenerateSimplified(untouched)) << v;
    EXPECT_EQ(untouched.GetFaceCount(), 12u) << v;
  }
}

TEST(VoxelHollow, ShellsAndArgumentChecks) {
  core::SetGpuEnabled(false);
  core::Mesh sphere = geometry_test::MakeSphere(3.0, 64, 32);
  EXPECT_FALSE(MeshHollow::VoxelHollow(sphere, 1, 0, false, 0.5, 0.6));
  EXPECT_FALSE(MeshHollow::VoxelHollow(sphere, 1, 0, false, 0.0, 0.0));

  const std::size_t outer = sphere.GetFaceCount();
  const double outerVolume = SignedVolume(sphere);
  VoxelHollowParams p;
  p.thickness = 1.0;
  p.voxelSizeXY = p.voxelSizeZ = 0.2;
  p.smoothCount = 3;
  core::Vector3d voxel;
  core::Mesh shell = sphere;
  ASSERT_TRUE(MeshVoxelHollow(p, shell, nullptr, &voxel));
  EXPECT_EQ(voxel.x, 0.2);
  EXPECT_GT(shell.GetFaceCount(), outer);
  // Outer surface plus the inward-facing inner one: the material volume of a
  // wall about 1 mm thick.
  const double inner = 4.0 / 3.0 * M_PI * 8.0;
  EXPECT_NEAR(SignedVolume(shell), outerVolume - inner, 0.25 * inner);

  core::Mesh replaced = sphere;
  p.replaceMesh = true;
  ASSERT_TRUE(MeshVoxelHollow(p, replaced, nullptr, nullptr));
  EXPECT_TRUE(ClosedAndOriented(replaced));
  EXPECT_NEAR(SignedVolume(replaced), inner, 0.25 * inner);

  EXPECT_TRUE(MeshHollow::VoxelHollow(sphere, 1, 0, false, 1.0, 0.0));  // voxels of a fifth of the thickness
  EXPECT_GT(sphere.GetFaceCount(), outer);
}

// Inputs with no inside to hollow and sizes that place no voxel or sphere
// are refused with the mesh unchanged.
TEST(VoxelHollow, RefusesNonSolidsAndUnusableSizes) {
  core::SetGpuEnabled(false);
  const core::Mesh sphere = geometry_test::MakeSphere(3.0, 48, 24);
  core::Mesh open = sphere;
  open.GetFaces().resize(open.GetFaces().size() - 3);
  open.InvalidateTopology();
  core::Mesh triangle;
  triangle.AddVertex(0, 0, 0);
  triangle.AddVertex(1, 0, 0);
  triangle.AddVertex(0, 1, 0);
  triangle.AddFace(0, 1, 2);
  core::Mesh nanVertex = sphere;
  nanVertex.GetVertices()[5].x = std::nan("");
  const double inf = std::numeric_limits<double>::infinity(), nan = std::nan("");
  struct Case {
    const char* name;
    const core::Mesh* mesh;
    double thickness, voxelXY, voxelZ;
  };
  const Case cases[] = {
      {"open mesh", &open, 1.0, 0.2, 0.2},        {"one triangle", &triangle, 0.1, 0.02, 0.02},
      {"NaN vertex", &nanVertex, 1.0, 0.2, 0.2},  {"zero voxel", &sphere, 1.0, 0.0, 0.2},
      {"negative voxel", &sphere, 1.0, -0.2, -0.2}, {"NaN voxel", &sphere, 1.0, nan, 0.2},
      {"NaN wall", &sphere, nan, 0.2, 0.2},       {"infinite wall", &sphere, inf, 0.2, 0.2},
      {"huge wall", &sphere, 1e12, 0.2, 0.2},     {"wall through the model", &sphere, 3.5, 0.2, 0.2},
  };
  for (const Case& c : cases) {
    VoxelHollowParams p;
    p.thickness = c.thickness;
    p.voxelSizeXY = c.voxelXY;
    p.voxelSizeZ = c.voxelZ;
    for (bool replace : {false, true}) {
      p.replaceMesh = replace;
      core::Mesh mesh = *c.mesh;
      EXPECT_FALSE(MeshVoxelHollow(p, mesh, nullptr, nullptr)) << c.name;
      EXPECT_EQ(mesh.GetFaces(), c.mesh->GetFaces()) << c.name;
      EXPECT_EQ(mesh.GetVertexCount(), c.mesh->GetVertexCount()) << c.name;
    }
    // The short form picks a fifth of the wall for a resolution <= 0.
    if (c.voxelXY <= 0) continue;
    core::Mesh mesh = *c.mesh;
    EXPECT_FALSE(MeshHollow::VoxelHollow(mesh, 1, 0, false, c.thickness, c.voxelXY)) << c.name;
    EXPECT_EQ(mesh.GetFaces(), c.mesh->GetFaces()) << c.name;
  }
}

TEST(LdniColumnRemoval, ByProjectionOfFaces) {
  core::SetGpuEnabled(false);
  core::Mesh cube = geometry_test::MakeCube(0, 2);
  core::LDNI l = Sample(cube, 0.1);
  const std::int64_t all = l.CountVoxels();
  EXPECT_TRUE(core::RemoveByProjection(l, cube, {0.1, 0.1, 0.1}, {}));
  EXPECT_EQ(l.CountVoxels(), all);
  std::vector<int> faces(cube.GetFaceCount());
  for (std::size_t i = 0; i < faces.size(); ++i) faces[i] = static_cast<int>(i);
  EXPECT_TRUE(core::RemoveByProjection(l, cube, {0.1, 0.1, 0.1}, faces));
  EXPECT_LT(l.CountVoxels(), all / 2);
}

// Two cubes side by side, 1 apart in x; the region is the first cube's faces.
// Every column left of the gap loses its voxels, every column right of it
// keeps its runs as they were.
TEST(LdniColumnRemoval, ByContourMaskOfRegions) {
  core::Mesh pair = geometry_test::MakeCube(0, 2);
  const core::Mesh right = geometry_test::MakeCube(0, 2);
  for (int i = 0; i < right.GetVertexCount(); ++i) {
    const auto& v = right.GetVertices()[static_cast<std::size_t>(i)];
    pair.AddVertex(v.x + 3, v.y, v.z);
  }
  const auto& f = right.GetFaces();
  for (std::size_t t = 0; t + 2 < f.size(); t += 3) pair.AddFace(f[t] + 8, f[t + 1] + 8, f[t + 2] + 8);
  const double v = 0.1;
  core::LDNI l = Sample(pair, v);
  const core::LDNI before(l);
  std::vector<std::int32_t> first(12);
  for (int i = 0; i < 12; ++i) first[static_cast<std::size_t>(i)] = i;

  // Voxels per pixel column x; the gap between the cubes is a run of empty
  // columns, and `split` its first one.
  const auto perColumn = [](const core::LDNI& m) {
    std::vector<std::int64_t> n(static_cast<std::size_t>(m.sizeX), 0);
    for (int y = 0; y < m.sizeY; ++y)
      for (int x = 0; x < m.sizeX; ++x)
        for (const auto* e = m.elements[static_cast<std::size_t>(x + y * m.sizeX)]; e; e = e->next)
          n[static_cast<std::size_t>(x)] += e->end - e->start + 1;
    return n;
  };
  const std::vector<std::int64_t> was = perColumn(before);
  std::size_t split = 0;
  while (split < was.size() && was[split] == 0) ++split;
  while (split < was.size() && was[split] > 0) ++split;
  ASSERT_LT(split + 5, was.size());
  EXPECT_EQ(was[split + 5], 0);  // the gap is 10 voxels wide
  const auto count = [&](const core::LDNI& m, bool left) {
    const std::vector<std::int64_t> n = perColumn(m);
    std::int64_t sum = 0;
    for (std::size_t x = 0; x < n.size(); ++x)
      if ((x < split) == left) sum += n[x];
    return sum;
  };
  ASSERT_GT(count(before, true), 0);
  ASSERT_GT(count(before, false), 0);
  EXPECT_TRUE(core::RemoveByContourMask(l, pair, {v, v, v}, {first}));
  EXPECT_EQ(count(l, true), 0);
  EXPECT_EQ(count(l, false), count(before, false));
  EXPECT_EQ(l.CountVoxels(), count(before, false));
}

}  // namespace
