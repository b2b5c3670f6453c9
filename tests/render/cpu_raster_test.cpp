// The CPU LDNI passes, projected images and polyline images.
#include <algorithm>
#include <cfloat>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <tbb/parallel_for.h>

#include "core/base/core_settings.h"
#include "core/test_meshes.h"
#include "ldni/solid_meshes.h"
#include "render/cpu_ldni_rasterizer.h"
#include "render/cpu_project_image.h"
#include "render/cpu_render_mode_guard.h"
#include "render/rasterizer.h"
#include "render/voxel_line.h"

namespace {

using render_test::ModeGuard;

// Maps model x in [0, W] and y in [0, H] onto the screen one to one; z passes through.
core::Matrix4d ScreenTransform(int w, int h) {
  core::Matrix4d m;
  m.m[0] = 2.0 / w;
  m.m[12] = -1.0;
  m.m[5] = 2.0 / h;
  m.m[13] = -1.0;
  return m;
}

core::Mesh Triangles(const std::vector<core::Vector3d>& corners) {
  core::Mesh m;
  for (const auto& c : corners) m.AddVertex(c);
  for (int i = 0; i + 2 < static_cast<int>(corners.size()); i += 3) m.AddFace(i, i + 1, i + 2);
  return m;
}

std::vector<int> Counts(core::Mesh& mesh, int w, int h) {
  core::CpuLdniRasterizer r;
  r.Setup(mesh, w, h, 1, 100.0f, false);
  core::ZSurfleBuffer buffer;
  r.RenderZSurfles(ScreenTransform(w, h), buffer);
  return std::vector<int>(buffer.counts.begin(), buffer.counts.end());
}

TEST(CpuLdniPasses, SharedEdgesCountOnceAndFoldsPairUp) {
  ModeGuard guard;
  for (int mode : {0, 1, 3}) {
    core::SetCpuRenderMode(mode);
    // Two same-facing triangles sharing the vertical edge x = 2.5 through the centres.
    core::Mesh strip = Triangles({{0.2, 0.1, 0}, {2.5, 0.1, 0}, {2.5, 3.9, 0}, {2.5, 0.1, 0}, {4.8, 3.9, 0}, {2.5, 3.9, 0}});
    const std::vector<int> counts = Counts(strip, 5, 4);
    for (int y = 0; y < 4; ++y) EXPECT_EQ(counts[static_cast<std::size_t>(y) * 5 + 2], 1) << "mode " << mode;
    // A front and a back triangle folded over that edge: both or neither.
    core::Mesh fold = Triangles({{0.2, 0.1, 0}, {2.5, 0.1, 0}, {2.5, 3.9, 0}, {2.5, 0.1, 0}, {0.4, 3.9, 0}, {2.5, 3.9, 0}});
    const std::vector<int> foldCounts = Counts(fold, 5, 4);
    for (int y = 0; y < 4; ++y) EXPECT_NE(foldCounts[static_cast<std::size_t>(y) * 5 + 2], 1) << "mode " << mode;
  }
}

TEST(CpuLdniPasses, LayerNumbersFacingAndPixelRange) {
  ModeGuard guard;
  core::SetCpuRenderMode(1);
  // Window depth 0.254 everywhere: z_ndc = -0.492.
  core::Mesh flat = Triangles({{0.1, 0.1, -0.492}, {3.9, 0.1, -0.492}, {0.1, 3.9, -0.492}});
  core::CpuLdniRasterizer r;
  r.Setup(flat, 4, 4, 1, 100.0f, false);
  core::ZSurfleBuffer z;
  r.RenderZSurfles(ScreenTransform(4, 4), z);
  ASSERT_EQ(z.counts[0], 1u);
  EXPECT_EQ(z.surfles[z.offsets[0]].Depth(), 74);
  EXPECT_EQ(z.surfles[z.offsets[0]].Facing(), 1);  // counter-clockwise on screen
  core::GSurfleBuffer g;
  r.RenderGSurfles(ScreenTransform(4, 4), g);
  // Copied first: gtest binds its arguments by reference, and a reference to a
  // member of the packed record would be misaligned.
  const std::uint32_t first_triangle = g.surfles[g.offsets[0]].triangle;
  EXPECT_EQ(first_triangle, 0u);

  // Degenerate and off-screen triangles add nothing.
  core::Mesh nothing = Triangles({{0, 0, 0}, {1, 1, 0}, {2, 2, 0}, {7.5, 1, 0}, {9, 1, 0}, {8, 3, 0}});
  const std::vector<int> counts = Counts(nothing, 5, 4);
  EXPECT_EQ(std::count(counts.begin(), counts.end(), 0), 20);

  // Two samples per pixel in x double the Z pass width only.
  core::CpuLdniRasterizer wide;
  wide.Setup(flat, 4, 3, 2, 100.0f, false);
  wide.RenderZSurfles(ScreenTransform(8, 3), z);
  EXPECT_EQ(z.counts.size(), 24u);
  wide.RenderGSurfles(ScreenTransform(4, 3), g);
  EXPECT_EQ(g.counts.size(), 12u);
}

TEST(CpuLdniPasses, AllocateAndSortOrder) {
  core::ZSurfleBuffer b;
  b.Allocate({2, 0, 3});
  EXPECT_EQ(b.offsets, (std::vector<std::uint32_t>{0, 2, 2}));
  EXPECT_EQ(b.counts, (std::vector<std::uint32_t>{2, 0, 3}));
  ASSERT_EQ(b.surfles.size(), 6u);
  for (const auto& s : b.surfles) EXPECT_TRUE(s.IsEmpty());
  b.Allocate({});
  EXPECT_EQ(b.surfles.size(), 1u);
  // Counts are not cut to 16 bits.
  b.Allocate({70000});
  EXPECT_EQ(b.counts[0], 70000u);

  std::vector<core::ZSurfle> run = {{0x8005}, {0x0005}, {0x8003}};
  std::sort(run.begin(), run.end());
  EXPECT_EQ(run[0].word, 0x8003);
  EXPECT_EQ(run[1].word, 0x0005);
  EXPECT_EQ(run[2].word, 0x8005);
}

// Every variant and thread count gives the same sorted records. The sphere has
// enough triangles for the tuned variant to draw in row tiles on several threads.
TEST(CpuLdniPasses, ModesAndThreadCountsGiveTheSameSortedSamples) {
  ModeGuard guard;
  const int previousThreads = core::GetMaxParallelism();
  core::Mesh sphere = solid_meshes::Sphere({0.0, 0.0, 0.0}, 0.8, 160, 80);
  ASSERT_GT(sphere.GetFaceCount(), 20000);
  core::Matrix4d m;
  m.m[10] = 0.5;  // depth inside the clip volume
  struct Case {
    int mode, threads;
  };
  const std::vector<Case> cases = {{0, 1}, {1, 1}, {1, 4}, {1, 16}, {3, 16}};
  std::vector<core::ZSurfleBuffer> z(cases.size());
  std::vector<core::GSurfleBuffer> g(cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    core::SetCpuRenderMode(cases[i].mode);
    core::SetMaxParallelism(cases[i].threads);
    core::CpuLdniRasterizer r;
    r.Setup(sphere, 97, 83, 1, 1000.0f, false);
    r.RenderZSurfles(m, z[i]);
    r.RenderGSurfles(m, g[i]);
  }
  core::SetMaxParallelism(previousThreads);
  std::size_t total = 0;
  for (std::uint32_t c : z[0].counts) total += c;
  EXPECT_GT(total, 1000u);
  EXPECT_EQ(total % 2, 0u);  // a closed surface: every ray enters and leaves
  for (std::size_t i = 1; i < cases.size(); ++i) {
    SCOPED_TRACE("mode " + std::to_string(cases[i].mode) + ", " + std::to_string(cases[i].threads) + " threads");
    EXPECT_EQ(z[i].counts, z[0].counts);
    EXPECT_EQ(z[i].offsets, z[0].offsets);
    EXPECT_EQ(g[i].counts, z[0].counts);
    ASSERT_EQ(z[i].surfles.size(), z[0].surfles.size());
    ASSERT_EQ(g[i].surfles.size(), z[0].surfles.size());
    for (std::size_t k = 0; k < z[0].surfles.size(); ++k) {
      ASSERT_EQ(z[i].surfles[k].word, z[0].surfles[k].word) << k;
      ASSERT_EQ(g[i].surfles[k].word, g[0].surfles[k].word) << k;
      const std::uint32_t triangle = g[i].surfles[k].triangle;  // packed: copy
      const std::uint32_t reference = g[0].surfles[k].triangle;
      ASSERT_EQ(triangle, reference) << k;
    }
  }
}

// Maps the box [lo, hi] (x and y) onto the image, depth into the clip volume;
// `skew` tilts x and y against z and each other so that edges miss the lattice.
core::Matrix4d FitTransform(const core::Vector3d& lo, const core::Vector3d& hi, double skew) {
  core::Matrix4d m;
  m.m[0] = 2.0 / (hi.x - lo.x);
  m.m[5] = 2.0 / (hi.y - lo.y);
  m.m[10] = 1.0 / (hi.z - lo.z + 1.0);
  m.m[12] = -1.0 - lo.x * m.m[0];
  m.m[13] = -1.0 - lo.y * m.m[5];
  m.m[14] = -0.5 - lo.z * m.m[10];
  m.m[4] = 0.31 * skew;
  m.m[8] = 0.17 * skew;
  m.m[1] = -0.23 * skew;
  m.m[9] = 0.11 * skew;
  return m;
}

// A vertical grid x = 0.5 seen edge-on (zero screen area), in front of a flat grid.
core::Mesh EdgeOnAndFlatGrids() {
  core::Mesh flat = test_meshes::Grid(12);
  for (auto& v : flat.GetVertices()) v = {v.x / 12.0, v.y / 12.0, 0.25};
  core::Mesh wall = test_meshes::Grid(6);
  for (auto& v : wall.GetVertices()) v = {0.5, v.x / 6.0, v.y / 6.0};
  flat.Append(wall);
  return flat;
}

void ExpectSameBuffer(const core::GSurfleBuffer& a, const core::GSurfleBuffer& b) {
  EXPECT_EQ(a.counts, b.counts);
  EXPECT_EQ(a.offsets, b.offsets);
  ASSERT_EQ(a.surfles.size(), b.surfles.size());
  for (std::size_t k = 0; k < a.surfles.size(); ++k) {
    const std::uint32_t ta = a.surfles[k].triangle, tb = b.surfles[k].triangle;  // packed: copy
    ASSERT_EQ(a.surfles[k].word, b.surfles[k].word) << k;
    ASSERT_EQ(ta, tb) << k;
  }
}

// The pass straight from the mesh against the plain indexed loop over a
// render mesh, for closed, open, flat, edge-on and thin input, a face naming
// missing vertices (drawn as nothing: the oracle gets a degenerate face in its
// place) and no faces at all, under both parallel variants and thread counts.
TEST(CpuLdniPasses, MeshPassEqualsTheRenderMeshPass) {
  ModeGuard guard;
  const int previousThreads = core::GetMaxParallelism();
  struct Shape {
    std::string name;
    core::Mesh mesh;
    core::Vector3d lo, hi;
  };
  std::vector<Shape> shapes;
  shapes.push_back({"sphere", solid_meshes::Sphere({0.0, 0.0, 0.0}, 0.8, 160, 80), {-0.9, -0.9, -0.9}, {0.9, 0.9, 0.9}});
  shapes.push_back({"open box", test_meshes::OpenBox(), {-0.1, -0.1, 0}, {1.1, 1.1, 1}});
  shapes.push_back({"flat and edge-on", EdgeOnAndFlatGrids(), {-0.1, -0.1, 0}, {1.1, 1.1, 1}});
  // Walls thinner than a layer: entry and exit share a depth word.
  shapes.push_back({"thin in z", test_meshes::Box({0.1, 0.1, 0.5}, {0.9, 0.9, 0.5004}), {0, 0, 0}, {1, 1, 1}});
  shapes.push_back({"thin in y", test_meshes::Box({0.1, 0.5, 0.1}, {0.9, 0.503, 0.9}), {0, 0, 0}, {1, 1, 1}});
  shapes.push_back({"no faces", core::Mesh(), {0, 0, 0}, {1, 1, 1}});
  core::Mesh broken = test_meshes::UnitCube();
  broken.GetFaces()[3 * 4 + 1] = 99;
  broken.GetFaces()[3 * 7 + 2] = -5;
  shapes.push_back({"missing vertices", broken, {-0.1, -0.1, 0}, {1.1, 1.1, 1}});
  core::Mesh brokenOracle = test_meshes::UnitCube();
  for (int f : {4, 7})
    for (int k = 0; k < 3; ++k) brokenOracle.GetFaces()[3 * f + k] = 0;

  const int w = 57, h = 43;
  const float zScale = 1000.0f;
  for (Shape& shape : shapes) {
    for (double skew : {0.0, 1.0}) {
      SCOPED_TRACE(shape.name + (skew != 0.0 ? ", skewed" : ""));
      const core::Matrix4d m = FitTransform(shape.lo, shape.hi, skew);
      core::SetCpuRenderMode(0);
      core::SetMaxParallelism(1);
      core::CpuLdniRasterizer oracle;
      oracle.Setup(shape.name == "missing vertices" ? brokenOracle : shape.mesh, w, h, 1, zScale, false);
      core::GSurfleBuffer expected;
      oracle.RenderGSurfles(m, expected);
      std::size_t total = 0;
      for (std::uint32_t c : expected.counts) total += c;
      if (shape.mesh.GetFaceCount() > 0) EXPECT_GT(total, 0u);
      for (int mode : {3, 1})
        for (int threads : {1, 4, 16}) {
          SCOPED_TRACE("mode " + std::to_string(mode) + ", " + std::to_string(threads) + " threads");
          core::SetCpuRenderMode(mode);
          core::SetMaxParallelism(threads);
          core::GSurfleBuffer got;
          core::CpuLdniRasterizer::RenderMeshGSurfles(shape.mesh, m, w, h, zScale, got);
          ExpectSameBuffer(got, expected);
        }
    }
  }
  core::SetMaxParallelism(previousThreads);
}

std::vector<std::string> Rows(const core::Image& image) {
  std::vector<std::string> rows;
  for (int y = 0; y < image.GetHeight(); ++y) {
    std::string row;
    for (int x = 0; x < image.GetWidth(); ++x) row += *image.At(x, y) ? '#' : '.';
    rows.push_back(row);
  }
  return rows;
}

TEST(CpuProjectImage, CubeOnTheLatticeAndMirroredWithoutSnapping) {
  ModeGuard guard;
  core::SetGpuEnabled(false);
  core::Rasterizer& r = core::SingletonAllowOtherInstance<core::Rasterizer>::Instance();
  core::Mesh cube = test_meshes::Box({0.3, 0.6, 0.2}, {5.7, 2.4, 1.7});
  core::Image image;
  ASSERT_TRUE(r.GenerateLDNI(cube, image, {1, 1, 1}, nullptr, core::Matrix4d()));
  // x: cells 0..6 (0.3 rounds down, 5.7 up); y: 0.6 rounds up to 1, 2.4 down to 2.
  EXPECT_EQ(image.GetWidth(), 6);
  EXPECT_EQ(image.GetHeight(), 1);
  EXPECT_EQ(Rows(image), (std::vector<std::string>{"######"}));

  core::Mesh narrow = test_meshes::Box({0.6, 0.6, 0}, {5.4, 3.4, 1});
  ASSERT_TRUE(r.GenerateLDNI(narrow, image, {1, 1, 1}, nullptr, core::Matrix4d()));
  EXPECT_EQ(image.GetWidth(), 4);
  // An exact half rounds up at either end: x 2.5..5.5 spans cells 3..6.
  core::Mesh halves = test_meshes::Box({2.5, 0.2, 0}, {5.5, 0.8, 1});
  ASSERT_TRUE(r.GenerateLDNI(halves, image, {1, 1, 1}, nullptr, core::Matrix4d()));
  EXPECT_EQ(image.GetWidth(), 3);
  EXPECT_EQ(Rows(image), (std::vector<std::string>{"###"}));

  // Without snapping the image is anchored at the box and mirrored in x.
  core::Mesh wedge = test_meshes::Box({0, 0, 0}, {4, 1, 1});
  wedge.GetVertices()[2].x = 1.0;  // pull the +x,+y bottom corner in
  wedge.GetVertices()[6].x = 1.0;  // and the top one above it
  ASSERT_TRUE(r.GenerateProjectedImage(wedge, image, nullptr, core::Matrix4d(), nullptr, 1.0, -DBL_MAX, DBL_MAX));
  EXPECT_EQ(image.GetWidth(), 5);
  EXPECT_EQ(image.GetHeight(), 2);
  // Column i samples x = 3.5 - (i + 0.5) * 0.8 (column 0 on the high-x side),
  // row j samples y = -0.25 + 0.5 j; the trapezoid reaches x = 3.25 at y = 0.25.
  EXPECT_EQ(Rows(image), (std::vector<std::string>{".....", "####."}));

  // A z window above part of the mesh keeps only what lies inside it.
  core::Mesh slab = test_meshes::Box({0.1, 0.1, 0.0}, {3.9, 3.9, 1.0});
  slab.GetVertices()[4].z = 3.0;  // raise one top corner: a sloped top face
  ASSERT_TRUE(r.GenerateProjectedImage(slab, image, nullptr, core::Matrix4d(), nullptr, 1.0, 1.5, DBL_MAX));
  const int covered = image.CountNonZero();
  EXPECT_GT(covered, 0);
  EXPECT_LT(covered, image.GetWidth() * image.GetHeight());

  // Caller's box with a face subset; an empty subset draws nothing.
  std::vector<int> none;
  ASSERT_TRUE(r.GenerateProjectedImage(cube, {0, 0, 0}, {8, 4, 2}, image, {1, 1, 1}, &none, core::Matrix4d()));
  EXPECT_EQ(image.GetWidth(), 8);
  EXPECT_EQ(image.CountNonZero(), 0);
  std::vector<int> bottom = {0, 1};
  ASSERT_TRUE(r.GenerateProjectedImage(cube, {0, 0, 0}, {8, 4, 2}, image, {1, 1, 1}, &bottom, core::Matrix4d()));
  EXPECT_EQ(image.CountNonZero(), 6);  // centres x 0.5..5.5 of the row y = 1.5
}

TEST(CpuProjectImage, FaceSubsetMatchesAMeshOfThoseFacesOnly) {
  ModeGuard guard;
  core::SetGpuEnabled(false);
  core::Mesh sphere = solid_meshes::Sphere({1, 2, 3}, 2.0, 48, 24);
  // Every third face of the lower half, in descending order, with numbers
  // that name no face.
  std::vector<int> subset = {-1, static_cast<int>(sphere.GetFaceCount()) + 5};
  core::Mesh only;
  for (int f = static_cast<int>(sphere.GetFaceCount()) - 1; f >= 0; --f) {
    if (f % 3 != 0 || sphere.GetCorner(f, 0).z > 3.0) continue;
    subset.push_back(f);
    const int base = only.GetVertexCount();
    for (int k = 0; k < 3; ++k) only.AddVertex(sphere.GetCorner(f, k));
    only.AddFace(base, base + 1, base + 2);
  }
  core::Image fromSubset, fromOnly;
  const core::Vector3d lo(-1.5, -0.5, 0), hi(3.5, 4.5, 6), cell(0.05, 0.05, 0.05);
  ASSERT_TRUE(core::Rasterizer::GenerateProjectedImageInBoxCpu(sphere, lo, hi, fromSubset, cell, &subset,
                                                               core::Matrix4d()));
  ASSERT_TRUE(core::Rasterizer::GenerateProjectedImageInBoxCpu(only, lo, hi, fromOnly, cell, nullptr,
                                                               core::Matrix4d()));
  EXPECT_GT(fromOnly.CountNonZero(), 1000);
  EXPECT_EQ(fromSubset.CountDifferences(fromOnly), 0);

  // Many faces on a large image (set up in parallel, drawn in one band or
  // in parallel bands) against the union of small face lists (each drawn
  // whole).
  core::Mesh fine = solid_meshes::Sphere({1, 2, 3}, 2.0, 160, 80);
  const core::Vector3d fineCell(0.01, 0.01, 0.01);
  std::vector<core::Image> wholes;
  const int threadsBefore = core::GetMaxParallelism();
  for (int threads : {1, 4, 16}) {
    core::SetMaxParallelism(threads);
    wholes.emplace_back();
    ASSERT_TRUE(core::Rasterizer::GenerateProjectedImageInBoxCpu(fine, lo, hi, wholes.back(), fineCell, nullptr,
                                                                 core::Matrix4d()));
  }
  core::SetMaxParallelism(threadsBefore);
  const core::Image& whole = wholes.front();
  core::Image united(whole.GetWidth(), whole.GetHeight(), 1);
  united.SetZero();
  const int n = static_cast<int>(fine.GetFaceCount());
  ASSERT_GT(n, 20000);
  for (int first = 0; first < n; first += 1000) {
    std::vector<int> part;
    for (int f = first; f < std::min(n, first + 1000); ++f) part.push_back(f);
    core::Image piece;
    ASSERT_TRUE(core::Rasterizer::GenerateProjectedImageInBoxCpu(fine, lo, hi, piece, fineCell, &part,
                                                                 core::Matrix4d()));
    ASSERT_EQ(piece.GetWidth(), united.GetWidth());
    ASSERT_EQ(piece.GetHeight(), united.GetHeight());
    for (int y = 0; y < piece.GetHeight(); ++y)
      for (int x = 0; x < piece.GetWidth(); ++x)
        if (*piece.At(x, y)) united.SetValue(x, y, 255);
  }
  EXPECT_GT(whole.CountNonZero(), 100000);
  for (const core::Image& image : wholes) {
    ASSERT_EQ(image.GetWidth(), united.GetWidth());
    ASSERT_EQ(image.GetHeight(), united.GetHeight());
    EXPECT_EQ(image.CountDifferences(united), 0);
  }
}

TEST(CpuProjectImage, EmptyBoxLeavesNoStaleImage) {
  ModeGuard guard;
  core::SetGpuEnabled(false);
  core::Rasterizer& r = core::SingletonAllowOtherInstance<core::Rasterizer>::Instance();
  core::Mesh cube = test_meshes::Box({0.3, 0.3, 0.3}, {2.7, 2.7, 2.7});
  core::Image image(5, 5, 1);
  image.SetFull();
  core::BoundingBox beside({10, 10, 0}, {11, 11, 1});
  EXPECT_FALSE(r.GenerateProjectedImage(cube, image, &beside, core::Matrix4d(), nullptr, 1.0, -DBL_MAX, DBL_MAX));
  EXPECT_EQ(image.GetWidth() * image.GetHeight(), 0);
  core::Mesh empty;
  image.Resize(5, 5, 1);
  image.SetFull();
  EXPECT_FALSE(r.GenerateLDNI(empty, image, {1, 1, 1}, nullptr, core::Matrix4d()));
  EXPECT_EQ(image.CountNonZero(), 0);
  // A cell size that would never end is refused the same way.
  EXPECT_FALSE(r.GenerateLDNI(cube, image, {0, 1, 1}, nullptr, core::Matrix4d()));
}

TEST(CpuProjectImage, ConcurrentCallsMatchSerialOnes) {
  ModeGuard guard;
  core::SetGpuEnabled(false);
  core::Mesh sphere = solid_meshes::Sphere({1, 2, 3}, 2.0, 48, 24);
  core::Image reference;
  ASSERT_TRUE(core::Rasterizer::GenerateLDNIImageCpu(sphere, reference, {0.05, 0.05, 0.05}, nullptr, core::Matrix4d()));
  std::vector<core::Image> images(16);
  tbb::parallel_for(std::size_t(0), images.size(), [&](std::size_t i) {
    core::Rasterizer::GenerateLDNIImageCpu(sphere, images[i], {0.05, 0.05, 0.05}, nullptr, core::Matrix4d());
  });
  for (const auto& image : images) EXPECT_EQ(image.CountDifferences(reference), 0);
}

TEST(VoxelLine, WalksTable) {
  struct Case {
    int dx, dy, dz;
    bool diagonal;
    int axis;
    std::vector<core::VoxelCell> cells;
  };
  const Case cases[] = {
      {0, 0, 0, true, 2, {{0, 0, 0}}},
      {3, 3, 0, true, 1, {{0, 0, 0}, {1, 1, 0}, {2, 2, 0}, {3, 3, 0}}},
      {3, 3, 0, false, 1, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {2, 1, 0}, {2, 2, 0}, {3, 2, 0}, {3, 3, 0}}},
      {2, 1, 0, true, 0, {{0, 0, 0}, {1, 0, 0}, {2, 1, 0}}},
      {-4, 0, 0, true, 0, {{0, 0, 0}, {-1, 0, 0}, {-2, 0, 0}, {-3, 0, 0}, {-4, 0, 0}}},
  };
  for (const Case& c : cases) {
    std::vector<core::VoxelCell> cells{{9, 9, 9}};
    int axis = -1;
    core::VoxelLine().Trace(c.dx, c.dy, c.dz, cells, c.diagonal, &axis);
    EXPECT_EQ(cells, c.cells) << c.dx << "," << c.dy << " diagonal " << c.diagonal;
    EXPECT_EQ(axis, c.axis);
  }
  std::vector<core::VoxelCell> cells;
  core::VoxelLine(1, 1, 1).TraceScaled({0.25, -0.25, 1.0}, 2, cells, true);
  EXPECT_EQ(cells.back(), (core::VoxelCell{2, 0, 3}));
}

TEST(PolylineImage, DrawsClampedLinesOnly) {
  core::Image image;
  const std::vector<core::Vector3d> points = {{0, 0, 0}, {4, 0, 0}, {4, 2, 5}};
  core::DrawPolylineImage(points, {0, 1, 2}, image, nullptr, 1.0);
  EXPECT_EQ(Rows(image), (std::vector<std::string>{"#####", "....#", "....#"}));
  // A point beyond the caller's box is clamped to the border.
  core::BoundingBox box({0, 0, 0}, {2, 2, 0});
  core::DrawPolylineImage(points, {0, 1}, image, &box, 1.0);
  EXPECT_EQ(Rows(image), (std::vector<std::string>{"###", "...", "..."}));
  core::DrawPolylineImage(points, {1}, image, &box, 1.0);
  EXPECT_EQ(image.CountNonZero(), 0);
  EXPECT_EQ(image.GetWidth(), 3);
  core::DrawPolylineImage(points, {0, 1}, image, &box, 0.0);
  EXPECT_EQ(image.GetWidth(), 0);
}

}  // namespace
