// The headless OpenGL context, shader programs, GPU meshes and the GPU image
// forms side by side with their CPU forms.
#include <cfloat>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <epoxy/egl.h>
#include <epoxy/gl.h>
#include <gtest/gtest.h>
#include <tbb/parallel_for.h>

#include "core/test_meshes.h"
#include "ldni/solid_meshes.h"
#include "render/gl_scope.h"
#include "render/gpu_fixture.h"
#include "render/render_mesh.h"
#include "render/shader.h"

namespace {

using test_log::CaptureCoreLog;
using render_test::ComparisonMeshes;
using render_test::DifferingPixels;
using render_test::GpuTest;

// Context creation, forced re-creation and release are judged by the text they log. The rasterizer
// lives inside the lambda, so its destructor runs while the log is still being captured; declared
// outside, its closing line would come too late to be found. A failed ASSERT in the lambda returns
// from the lambda alone, and the checks after it still run.
TEST(GpuContext, InitLogsLevelAndCountsOneUserPerContext) {
  // The guard has to be built before SetGpuEnabled, otherwise it would store the changed switch
  // and restore that.
  render_test::ModeGuard guard;
  core::SetGpuEnabled(true);
  std::string log = CaptureCoreLog([] {
    core::Rasterizer r;
    ASSERT_TRUE(r.EnsureInit(false, true));
    EXPECT_EQ(r.GetGlLevel(), 2);
    EXPECT_TRUE(r.IsReady());
    // Already initialised: no second context, nothing logged.
    EXPECT_TRUE(r.EnsureInit(false, true));
    // The context is not left current on the caller's thread.
    EXPECT_EQ(eglGetCurrentContext(), EGL_NO_CONTEXT);
    // The first argument forces a new context even though one is live, where the same call with
    // false above kept the old one.
    EXPECT_TRUE(r.EnsureInit(true, true));
  });
  EXPECT_NE(log.find("OpenGL Version: 4.3"), std::string::npos) << log;
  EXPECT_EQ(log.find("create gl window failed"), std::string::npos);
  // Two contexts were made (one forced re-creation), yet the display closes
  // with the last one.
  EXPECT_NE(log.find("glfw deleted"), std::string::npos) << log;

  // With the switch off, EnsureInit still succeeds and IsReady is true, so readiness does not
  // prove that an OpenGL context exists. The missing version line is what shows that none was
  // made.
  core::SetGpuEnabled(false);
  log = CaptureCoreLog([] {
    core::Rasterizer r;
    EXPECT_TRUE(r.EnsureInit(false, true));
    EXPECT_TRUE(r.IsReady());
  });
  EXPECT_NE(log.find("GPU is disabled, switch to CPU Rasterizer."), std::string::npos);
  EXPECT_EQ(log.find("OpenGL Version"), std::string::npos);
}

// Walks the shared rasterizer through delete, init, delete, init, delete. The order matters: the
// first delete must come before any init to show that it stays silent, and the second init shows
// that a deletion is not final.
TEST(GpuContext, SingletonLifecycle) {
  render_test::ModeGuard guard;
  core::SetGpuEnabled(true);
  // Before any initialisation: nothing to delete, nothing logged.
  std::string log = CaptureCoreLog([] { core::Rasterizer::DeleteSingleton(); });
  EXPECT_EQ(log.find("rasterizer singlton deleted"), std::string::npos);
  log = CaptureCoreLog([] {
    ASSERT_TRUE(core::Rasterizer::InitSingleton());
    EXPECT_EQ(eglGetCurrentContext(), EGL_NO_CONTEXT);
    EXPECT_TRUE(core::SingletonAllowOtherInstance<core::Rasterizer>::Instance().IsReady());
    core::Rasterizer::DeleteSingleton();
    // Asking for the instance after the deletion is allowed; it answers with a rasterizer that is
    // not ready.
    EXPECT_FALSE(core::SingletonAllowOtherInstance<core::Rasterizer>::Instance().IsReady());
    // The display was closed with the last context and opens again.
    ASSERT_TRUE(core::Rasterizer::InitSingleton());
    core::Rasterizer::DeleteSingleton();
  });
  EXPECT_NE(log.find("rasterizer singlton deleted"), std::string::npos);
  EXPECT_NE(log.find("glfw deleted"), std::string::npos);
  EXPECT_FALSE(core::Rasterizer().ShowWindowLoop());
}

// The switch is on but EnsureInit is never called, so both calls meet a rasterizer without a
// context. They have to report this by returning false, not by crashing in an OpenGL call.
TEST(GpuContext, GpuFormsWithoutContextFailCleanly) {
  render_test::ModeGuard guard;
  core::SetGpuEnabled(true);
  core::Rasterizer r;  // never initialised
  core::Mesh cube = test_meshes::UnitCube();
  core::Image image(3, 3, 1);
  EXPECT_FALSE(r.GenerateLDNI(cube, image, {0.5, 0.5, 0.5}, nullptr, core::Matrix4d()));
  EXPECT_FALSE(r.GenerateDepthImage(cube, image, core::Matrix4d(), 0.5));
}

using GpuShader = GpuTest;

TEST_F(GpuShader, ResultCodesAndLogLines) {
  const char* vs = "#version 330 core\nlayout (location = 0) in vec3 aPos;\nvoid main() { gl_Position = vec4(aPos, 1.0); }\n";
  const char* fs = "#version 330 core\nout vec4 c;\nvoid main() { c = vec4(1.0); }\n";
  // A shader without main still compiles, because main is looked for when the program is linked.
  // That makes this source reach the link step and fail there, unlike the broken one, which stops
  // at compilation.
  const char* vsNoMain = "#version 330 core\nvoid helper() {}\n";
  const char* broken = "#version 330 core\nvoid main() { this is not glsl }\n";
  const char* gs = "#version 330 core\nlayout(triangles) in;\nlayout(triangle_strip, max_vertices = 3) out;\n"
                   "void main() { for (int i = 0; i < 3; ++i) { gl_Position = gl_in[i].gl_Position; EmitVertex(); } }\n";
  const char* cs = "#version 430 core\nlayout(local_size_x = 1) in;\nvoid main() {}\n";

  // EnsureInit leaves no context current, while Shader and the direct glIsProgram call need one on
  // this thread. The scope is declared before the shaders, so it is destroyed after them and the
  // context outlasts their destructors.
  core::GlScope scope(*rasterizer);
  // One Construct call with its expected result code; line is the expected log text, or null where
  // the call should succeed.
  struct Case {
    const char* vertex;
    const char* fragment;
    const char* geometry;
    int code;
    const char* line;
  };
  // Each failing row spoils one stage and keeps the others valid, so the code can be traced to
  // that stage. A null and an empty geometry source both mean that there is no geometry stage.
  const Case cases[] = {
      {vs, fs, nullptr, Shader::kOk, nullptr},
      {vs, fs, "", Shader::kOk, nullptr},
      {vs, fs, gs, Shader::kOk, nullptr},
      {broken, fs, nullptr, Shader::kVertexFailed, "compile vertex shader failed"},
      {vs, broken, nullptr, Shader::kFragmentFailed, "compile fragment shader failed"},
      {vs, fs, broken, Shader::kGeometryFailed, "compile geometry shader failed"},
      {vsNoMain, fs, nullptr, Shader::kLinkFailed, "link shaders failed"},
  };
  for (const Case& c : cases) {
    Shader shader;
    int code = -1;
    const std::string log = CaptureCoreLog([&] { code = shader.Construct(c.vertex, c.fragment, c.geometry); });
    EXPECT_EQ(code, c.code) << (c.line ? c.line : "ok");
    if (c.line) {
      EXPECT_NE(log.find(c.line), std::string::npos) << log;
      // A compile failure leaves no program, but a link failure leaves one behind. IsValid
      // therefore tells that a program object exists, not that Construct succeeded; callers need
      // the result code for that.
      if (c.code != Shader::kLinkFailed) {
        EXPECT_NE(log.find("Shader::CheckCompileErrors::Shader"), std::string::npos) << log;
        EXPECT_FALSE(shader.IsValid());
      } else {
        EXPECT_NE(log.find("Shader::CheckCompileErrors::Program"), std::string::npos) << log;
        EXPECT_TRUE(shader.IsValid());  // the unlinked program is kept for Release
      }
    } else {
      EXPECT_TRUE(shader.IsValid());
    }
    // Release is called twice, after failures as well as successes, so it must cope with a shader
    // that holds nothing.
    shader.Release();
    shader.Release();
    EXPECT_FALSE(shader.IsValid());
  }

  // The one-source form of Construct builds a compute program. The same object is used again after
  // Release.
  Shader compute;
  EXPECT_EQ(compute.Construct(cs), Shader::kOk);
  compute.Release();
  EXPECT_EQ(compute.Construct(broken), Shader::kComputeFailed);

  // Files: a missing fragment or geometry file is a load failure.
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("gpu_shader_" + std::to_string(getpid()));
  // The process id in the directory name keeps test processes that run in parallel out of each
  // other's files.
  std::filesystem::create_directories(dir);
  const std::string vsPath = (dir / "a.vert").string(), fsPath = (dir / "a.frag").string();
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before ConstructFromFile reads it.
  std::ofstream(vsPath) << vs;
  std::ofstream(fsPath) << fs;
  Shader fromFile;
  EXPECT_EQ(fromFile.ConstructFromFile(vsPath.c_str(), fsPath.c_str(), nullptr), Shader::kOk);
  const GLuint first = fromFile.GetProgram();
  // A second construct frees the first program.
  EXPECT_EQ(fromFile.ConstructFromFile(vsPath.c_str(), fsPath.c_str(), nullptr), Shader::kOk);
  EXPECT_FALSE(glIsProgram(first));
  fromFile.Release();
  std::string log = CaptureCoreLog([&] {
    EXPECT_EQ(fromFile.ConstructFromFile(vsPath.c_str(), (dir / "missing.frag").string().c_str(), nullptr),
              Shader::kLoadFailed);
    EXPECT_EQ(fromFile.ConstructFromFile(vsPath.c_str(), fsPath.c_str(), (dir / "missing.geom").string().c_str()),
              Shader::kLoadFailed);
  });
  EXPECT_NE(log.find("Shader::ConstructFromFile"), std::string::npos);
  EXPECT_NE(log.find("load files failed"), std::string::npos);
  EXPECT_FALSE(fromFile.IsValid());
  std::filesystem::remove_all(dir);
}

using GpuRenderMesh = GpuTest;

TEST_F(GpuRenderMesh, ConstructFaceSelectionAndRangeChecks) {
  core::GlScope scope(*rasterizer);
  core::Mesh cube = test_meshes::Box({0, 0, 0}, {1, 1, 1});
  RenderMesh rm;
  rm.Construct(cube, core::Matrix4d(), false, nullptr, -DBL_MAX);
  // A box has 12 triangles, so 12 x 3 = 36 indices over 8 shared corners. A minimum z of -DBL_MAX
  // drops no face.
  EXPECT_EQ(rm.GetIndexCount(), 36);
  EXPECT_EQ(rm.GetVertexCount(), 8);
  const GLuint firstVao = rm.GetVao();
  // Constructing again deletes the first set of GL objects.
  std::vector<int> two = {0, 1};
  rm.Construct(cube, core::Matrix4d(), true, &two, -DBL_MAX);
  EXPECT_EQ(rm.GetIndexCount(), 6);
  // OpenGL may hand out a deleted name again, so a firstVao that is still valid is accepted when
  // it is the name of the new object.
  EXPECT_FALSE(glIsVertexArray(firstVao) && firstVao != rm.GetVao());

  // Faces all below the minimum z: "faceset is empty", empty object.
  std::string log = CaptureCoreLog([&] { rm.Construct(cube, core::Matrix4d(), false, nullptr, 5.0); });
  EXPECT_NE(log.find("faceset is empty"), std::string::npos);
  EXPECT_FALSE(rm.HasData());

  // Out-of-range face numbers and indices are refused, never read.
  std::vector<int> outside = {0, 12};
  // Faces run from 0 to 11, so 12 is the first number past the end. One bad entry refuses the
  // whole selection, although face 0 is valid.
  rm.Construct(cube, core::Matrix4d(), false, &outside, -DBL_MAX);
  EXPECT_FALSE(rm.HasData());
  std::vector<int> negative = {-1};
  rm.Construct(cube, core::Matrix4d(), false, &negative, -DBL_MAX);
  EXPECT_FALSE(rm.HasData());
  // The refused calls left the object empty, so it is built again before its indices are replaced.
  rm.Construct(cube, core::Matrix4d(), false);
  // Vertices run from 0 to 7, which makes 8 the smallest index out of range. The refusal leaves a
  // count of 0, not a partly filled list, and the object still takes a valid list afterwards.
  EXPECT_FALSE(rm.SetIndices({0, 1, 8}));
  EXPECT_EQ(rm.GetIndexCount(), 0);
  EXPECT_TRUE(rm.SetIndices({0, 1, 2}));
  EXPECT_EQ(rm.GetIndexCount(), 3);

  // Vertex data: a short array is refused at construction and at update.
  std::vector<double> values(8, 0.5);
  // One value per vertex is required, 8 for this cube. A refused update differs from a refused
  // construction: the object survives it and takes the next array of the right length.
  rm.ConstructWithVertexData(cube, std::vector<double>(7, 0.0), true, core::Matrix4d());
  EXPECT_FALSE(rm.HasData());
  rm.ConstructWithVertexData(cube, values, true, core::Matrix4d());
  EXPECT_TRUE(rm.HasData());
  EXPECT_FALSE(rm.UpdateVertexData(std::vector<double>(3, 1.0)));
  EXPECT_TRUE(rm.UpdateVertexData(values));

  // Empty mesh.
  core::Mesh empty;
  log = CaptureCoreLog([&] { rm.Construct(empty, core::Matrix4d(), false, nullptr, -DBL_MAX); });
  EXPECT_NE(log.find("input mesh is empty"), std::string::npos);
  EXPECT_FALSE(rm.HasData());

  // Point pairs, and a vertex-normal array of the wrong length is recomputed.
  rm.ConstructEdgeWithPoint({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}, nullptr);
  EXPECT_EQ(rm.GetVertexCount(), 4);
  // Point pairs live in a vertex array of their own, so code that draws them has to bind
  // GetEdgeVao; GetVao is 0 here.
  EXPECT_EQ(rm.GetVao(), 0u);
  EXPECT_NE(rm.GetEdgeVao(), 0u);
  // Three normals cannot belong to 8 vertices. Construct writes the recomputed normals back into
  // the caller's mesh, so the mesh argument is not read-only.
  cube.GetVertexNormals().assign(3, core::Vector3d(0, 0, 1));
  rm.Construct(cube, core::Matrix4d(), true, nullptr, -DBL_MAX);
  EXPECT_EQ(cube.GetVertexNormals().size(), 8u);

  // Skeleton lines: only unlinked edges are drawn; a node outside the mesh is refused.
  rm.ConstructEdgeLines(cube, {0, 1, 2}, {{0, 1, -1}, {1, 2, 4}}, core::Matrix4d());
  // The third number of an edge is its link, with -1 for none. {0, 1, -1} gives the 2 indices, {1,
  // 2, 4} is skipped, and all three nodes still become vertices. In the next call the link is 0,
  // which counts as linked, so nothing is drawn.
  EXPECT_EQ(rm.GetIndexCount(), 2);
  EXPECT_EQ(rm.GetVertexCount(), 3);
  rm.ConstructEdgeLines(cube, {0, 1, 2}, {{0, 1, 0}}, core::Matrix4d());
  EXPECT_EQ(rm.GetIndexCount(), 0);
  rm.ConstructEdgeLines(cube, {0, 99}, {{0, 1, -1}}, core::Matrix4d());
  EXPECT_FALSE(rm.HasData());

  // Eight numbers make two boxes of four numbers each. For an instanced object GetIndexCount gives
  // the number of instances, here 2, and GetVertexCount the 36 vertices (12 triangles x 3) of a
  // single box.
  rm.ConstructInstancedBoxes({0, 0, 0, 1, 0, 0, 3, 3}, core::Matrix4d());
  EXPECT_TRUE(rm.IsInstanced());
  EXPECT_EQ(rm.GetIndexCount(), 2);
  EXPECT_EQ(rm.GetVertexCount(), 36);
  rm.Release();
  EXPECT_FALSE(rm.HasData());
}

// Pixels whose centres lie on (or within float noise of) a triangle edge may
// go either way; a bound of one outline length covers them.
int OutlineBound(const core::Image& image) { return 2 * (image.GetWidth() + image.GetHeight()); }

using GpuImages = GpuTest;

// Renders each mesh through four pairs of GPU and CPU calls with equal arguments: the LDNI image,
// the full projection, the projection above a height, and the projection of some faces inside a
// box.
TEST_F(GpuImages, SameImagesAsTheCpuForms) {
  core::Matrix4d transform;
  transform.m[12] = 0.25;  // a small shift keeps the transform path in play
  for (core::Mesh& mesh : ComparisonMeshes()) {
    for (double cell : {0.1, 0.25}) {
      SCOPED_TRACE(cell);
      core::Image gpu, cpu;
      const core::Vector3d cells(cell, cell, cell);

      ASSERT_TRUE(rasterizer->GenerateLDNI(mesh, gpu, cells, nullptr, transform));
      ASSERT_TRUE(core::Rasterizer::GenerateLDNIImageCpu(mesh, cpu, cells, nullptr, transform));
      int diff = DifferingPixels(gpu, cpu);
      // DifferingPixels returns -1 for images of different size, which would slip under the upper
      // bound alone; this check catches it. For a 40 x 20 image the bound is 2 x (40 + 20) = 120
      // pixels.
      EXPECT_GE(diff, 0);
      EXPECT_LE(diff, OutlineBound(cpu));
      // Two empty images would also agree, so the width shows that something was really rendered.
      EXPECT_GT(gpu.GetWidth(), 4);

      ASSERT_TRUE(rasterizer->GenerateProjectedImage(mesh, gpu, nullptr, transform, nullptr, cell, -DBL_MAX, DBL_MAX));
      ASSERT_TRUE(core::Rasterizer::GenerateProjectedImageCpu(mesh, cpu, nullptr, transform, nullptr, cell, -DBL_MAX,
                                                              DBL_MAX));
      diff = DifferingPixels(gpu, cpu);
      EXPECT_GE(diff, 0);
      EXPECT_LE(diff, OutlineBound(cpu));

      // Only the part above z = 1 (the clip distance path).
      ASSERT_TRUE(rasterizer->GenerateProjectedImage(mesh, gpu, nullptr, transform, nullptr, cell, 1.0, DBL_MAX));
      ASSERT_TRUE(core::Rasterizer::GenerateProjectedImageCpu(mesh, cpu, nullptr, transform, nullptr, cell, 1.0,
                                                              DBL_MAX));
      diff = DifferingPixels(gpu, cpu);
      EXPECT_GE(diff, 0);
      // The cut at z = 1 can add edges of its own where the two forms may differ, hence twice the
      // bound.
      EXPECT_LE(diff, 2 * OutlineBound(cpu));

      const core::Vector3d lo(0.5, 0.0, -1.0), hi(3.5, 2.0, 4.0);
      std::vector<int> firstHalf;
      // For a box with 12 faces this selects faces 0 to 5, so the face list and the box limits are
      // tested together.
      for (int f = 0; f < static_cast<int>(mesh.GetFaceCount() / 2); ++f) firstHalf.push_back(f);
      ASSERT_TRUE(rasterizer->GenerateProjectedImage(mesh, lo, hi, gpu, cells, &firstHalf, transform));
      ASSERT_TRUE(core::Rasterizer::GenerateProjectedImageInBoxCpu(mesh, lo, hi, cpu, cells, &firstHalf, transform));
      diff = DifferingPixels(gpu, cpu);
      EXPECT_GE(diff, 0);
      EXPECT_LE(diff, OutlineBound(cpu));
    }
  }
}

TEST_F(GpuImages, DepthImageMatchesTheCpuForm) {
  for (core::Mesh& mesh : ComparisonMeshes()) {
    core::Image gpu, cpu;
    ASSERT_TRUE(rasterizer->GenerateDepthImage(mesh, gpu, core::Matrix4d(), 0.1));
    ASSERT_TRUE(core::Rasterizer::GenerateDepthImageCpu(mesh, cpu, core::Matrix4d(), 0.1));
    // The loop below indexes both images with the GPU size, so unequal sizes must end the test
    // before any byte is read.
    ASSERT_EQ(gpu.GetWidth(), cpu.GetWidth());
    ASSERT_EQ(gpu.GetHeight(), cpu.GetHeight());
    int far = 0;
    // A byte of 0 means that the pixel is not covered. With a = 130, b = 132 passes, while b = 133
    // and b = 0 are both counted.
    for (int i = 0; i < gpu.GetWidth() * gpu.GetHeight(); ++i) {
      const int a = gpu.GetData()[i], b = cpu.GetData()[i];
      // Outline pixels may be covered in one form only; elsewhere the bytes
      // agree up to rounding.
      if ((a == 0) != (b == 0)) {
        ++far;
      } else if (std::abs(a - b) > 2) {
        ++far;
      }
    }
    EXPECT_LE(far, OutlineBound(cpu));
  }
  // A flat square at the bottom of its box is 255 wherever covered.
  core::Mesh square;
  // All corners lie at z = 0, so the bounding box has no height and a grey scale divided by that
  // height would be undefined. Covered pixels must still come out as 255.
  square.AddVertex(0, 0, 0);
  square.AddVertex(2, 0, 0);
  square.AddVertex(2, 2, 0);
  square.AddVertex(0, 2, 0);
  square.AddFace(0, 1, 2);
  square.AddFace(0, 2, 3);
  core::Image depth;
  ASSERT_TRUE(rasterizer->GenerateDepthImage(square, depth, core::Matrix4d(), 0.25));
  int covered = 0;
  for (int i = 0; i < depth.GetWidth() * depth.GetHeight(); ++i) {
    const int v = depth.GetData()[i];
    EXPECT_TRUE(v == 0 || v == 255) << v;
    covered += v == 255;
  }
  // An image of zeros alone would pass the loop, so at least one covered pixel is required.
  EXPECT_GT(covered, 0);
}

TEST_F(GpuImages, EmptyBoundIsRefusedAndLogged) {
  core::Mesh cube = test_meshes::UnitCube();
  core::Image image(4, 4, 1);
  // This bound lies apart from the cube, so nothing is left to render once the two are
  // intersected.
  const core::BoundingBox beside({5, 5, 0}, {6, 6, 1});
  const std::string log = CaptureCoreLog([&] {
    EXPECT_FALSE(rasterizer->GenerateProjectedImage(cube, image, &beside, core::Matrix4d(), nullptr, 0.5, -DBL_MAX,
                                                    DBL_MAX));
    core::Mesh empty;
    EXPECT_FALSE(rasterizer->GenerateDepthImage(empty, image, core::Matrix4d(), 0.5));
  });
  EXPECT_NE(log.find("Rasterizer::GenerateProjectedImage"), std::string::npos);
  EXPECT_NE(log.find("Rasterizer::GenerateDepthImage"), std::string::npos);
  EXPECT_NE(log.find("bound empty"), std::string::npos);
  // The image began as 4 x 4, so refused requests do not keep the old picture. The preview calls
  // behave differently and leave their output list as it was.
  EXPECT_EQ(image.GetWidth(), 0);
}

}  // namespace

namespace {

// An OpenGL context can be current on one thread at a time, so eight callers of one rasterizer
// must take turns and each must give the context up again. The image rendered beforehand on this
// thread is the reference.
TEST_F(GpuImages, ConcurrentCallersShareTheContext) {
  core::Mesh sphere = solid_meshes::Sphere({0.2, 0.1, 0.0}, 1.5, 32, 16);
  core::Image reference;
  ASSERT_TRUE(rasterizer->GenerateLDNI(sphere, reference, {0.05, 0.05, 0.05}, nullptr, core::Matrix4d()));
  std::vector<core::Image> results(8);
  // Threads write neighbouring entries at the same time. Separate ints allow that; a vector of
  // bool packs its entries into shared words and would be a data race.
  std::vector<int> ok(results.size(), 0);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < results.size(); ++t)
    threads.emplace_back([&, t] {
      // GenerateLDNI gets a mesh of its own in each thread, so no call can change one that another
      // is reading. The results were sized before the threads started, so the references to them
      // stay valid.
      core::Mesh copy = sphere;
      ok[t] = rasterizer->GenerateLDNI(copy, results[t], {0.05, 0.05, 0.05}, nullptr, core::Matrix4d());
      // No context is left current on a worker thread.
      if (eglGetCurrentContext() != EGL_NO_CONTEXT) ok[t] = 0;
    });
  for (auto& th : threads) th.join();
  for (std::size_t t = 0; t < results.size(); ++t) {
    EXPECT_TRUE(ok[t]);
    // The same GPU path renders the same scene, so no outline allowance applies and the images
    // must match exactly.
    EXPECT_EQ(DifferingPixels(results[t], reference), 0);
  }
}

// Renders from pool threads that outlive the work (TBB keeps its workers until
// the process ends): the process must still end cleanly. Run in a fresh
// process, since the fault showed only at exit.
TEST(GpuContext, PoolThreadRendersLeaveACleanExit) {
  // The threadsafe style runs the test binary anew for the child, which then inherits no threads
  // or OpenGL state from earlier tests. Settings changed in the child end with it, so no ModeGuard
  // is needed. Exit code 3 means no context and 4 a failed render; both use _Exit, which skips the
  // exit handlers. Success calls std::exit, which runs them but does not unwind the stack, so the
  // rasterizer is still alive at that point.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        setenv("LP_NUM_THREADS", "2", 0);
        core::SetGpuEnabled(true);
        core::Rasterizer r;
        if (!r.EnsureInit(false, true)) std::_Exit(3);
        const core::Mesh sphere = solid_meshes::Sphere({0.2, 0.1, 0.0}, 1.5, 24, 12);
        tbb::parallel_for(0, 32, [&](int i) {
          core::Mesh copy = sphere;
          core::Image image;
          // The cell width grows from 0.05 for i = 0 to 0.081 for i = 31, so the pool threads ask
          // for different resolutions.
          if (!r.GenerateLDNI(copy, image, {0.05 + 0.001 * i, 0.05, 0.05}, nullptr, core::Matrix4d()))
            std::_Exit(4);
        });
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
