// The mesh input and output of the support tool, in process: reading a
// 100,000-face part stored as an uncompressed ".slm" triangle soup, welding
// that soup, and writing a 100,000-face support-like mesh (800 closed
// frustums) as ".slm" at level 6 with 22 position bits. The writer's time is
// also given against the codec's own encoder on the same mesh and settings
// ("codec share": what is left beyond the codec is ours to make faster).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <draco/compression/config/compression_shared.h>
#include <draco/compression/decode.h>
#include <draco/compression/expert_encode.h>
#include <draco/core/decoder_buffer.h>
#include <draco/core/encoder_buffer.h>
#include <draco/core/options.h>

#include "core/io/glb_file_handler.h"
#include "core/io/model_convert.h"
#include "core/io/mesh_weld.h"
#include "core/io/stl_file_handler.h"
#include "core/mesh/mesh.h"
#include "core/mesh/primitive_shapes.h"
#include "libs/meshcodec/triangle_soup_mesh_builder.h"

namespace {

const std::filesystem::path& Folder() {
  static const std::filesystem::path folder = [] {
    auto dir = std::filesystem::temp_directory_path() / "mesh_io_bench";
    std::filesystem::create_directories(dir);
    return dir;
  }();
  return folder;
}

FileOptions Plain() {
  FileOptions options;
  options.weldVertices = false;
  return options;
}

// A sphere of 100,000 faces written without compression: the file holds
// three positions per face, as the parts handed to the support tool do.
const std::wstring& PartPath() {
  static const std::wstring path = [] {
    core::Mesh sphere;
    core::MakeSphereMesh(core::_Vector3<double>(60, 34, 15), 10.0, sphere, 500, 101);
    const std::wstring file = (Folder() / "part.slm").wstring();
    core::GLBFileHandler().Write(file, sphere, Plain());
    return file;
  }();
  return path;
}

core::Mesh ReadPart() {
  core::Mesh mesh;
  core::GLBFileHandler().Read(PartPath(), mesh, Plain());
  return mesh;
}

// 800 frustums of 32 segments on a grid: indexed, many small closed shells.
const core::Mesh& SupportMesh() {
  static const core::Mesh mesh = [] {
    core::Mesh all;
    for (int i = 0; i < 800; ++i) {
      core::Frustum f;
      f.center = core::_Vector3<double>(40 + 1.5 * (i % 28), 20 + 1.5 * (i / 28), 0.0);
      f.bottomRadius = 0.6;
      f.topRadius = 0.25;
      f.height = 3.0 + 0.01 * (i % 97);
      core::Mesh one;
      core::MakeFrustumMesh(f, one, 32);
      all.Append(one);
    }
    return all;
  }();
  return mesh;
}

void ReportFaces(benchmark::State& state, double faces) {
  state.counters["faces/s"] =
      benchmark::Counter(faces * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_ReadPartSoup(benchmark::State& state) {
  size_t faces = ReadPart().GetFaceCount();
  for (auto _ : state) {
    core::Mesh mesh;
    if (!core::GLBFileHandler().Read(PartPath(), mesh, Plain())) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(mesh.GetVertices().data());
  }
  ReportFaces(state, static_cast<double>(faces));
}
BENCHMARK(BM_ReadPartSoup)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WeldPartSoup(benchmark::State& state) {
  const core::Mesh soup = ReadPart();
  for (auto _ : state) {
    state.PauseTiming();
    core::Mesh mesh = soup;
    state.ResumeTiming();
    core::WeldVertices(mesh, core::ReaderWeld(false));
    benchmark::DoNotOptimize(mesh.GetVertices().data());
  }
  ReportFaces(state, static_cast<double>(soup.GetFaceCount()));
}
BENCHMARK(BM_WeldPartSoup)->Unit(benchmark::kMillisecond)->UseRealTime();

// The Draco mesh the writer hands the encoder for `mesh`: one point per corner,
// positions as floats.
std::unique_ptr<draco::Mesh> DracoSoupOf(const core::Mesh& mesh) {
  const auto& v = mesh.GetVertices();
  const auto& f = mesh.GetFaces();
  draco_sl::TriangleSoupMeshBuilder builder;
  builder.Start(static_cast<int>(mesh.GetFaceCount()));
  const int att = builder.AddAttribute(draco_sl::GeometryAttribute::POSITION, 3, draco_sl::DT_FLOAT32);
  for (size_t i = 0; i < mesh.GetFaceCount(); ++i) {
    float c[3][3];
    for (int k = 0; k < 3; ++k)
      for (int a = 0; a < 3; ++a) c[k][a] = static_cast<float>(v[static_cast<size_t>(f[3 * i + k])][a]);
    builder.SetAttributeValuesForFace(att, draco_sl::FaceIndex(static_cast<uint32_t>(i)), c[0], c[1], c[2]);
  }
  return builder.Finalize();
}

// The codec alone: Draco's encoder on the mesh the writer hands it.
double CodecSeconds(const core::Mesh& mesh) {
  const std::unique_ptr<draco::Mesh> built = DracoSoupOf(mesh);
  double best = 1e30;
  for (int run = 0; run < 5; ++run) {
    const auto start = std::chrono::steady_clock::now();
    draco::ExpertEncoder encoder(*built);
    encoder.SetSpeedOptions(4, 4);
    encoder.SetAttributeQuantization(0, 22);
    draco::EncoderBuffer buffer;
    if (!encoder.EncodeToBuffer(&buffer).ok()) return 0;
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

void BM_WriteSupportSlm(benchmark::State& state) {
  const core::Mesh& mesh = SupportMesh();
  const std::string path = (Folder() / "support.slm").string();
  const std::string extras = R"({"OriginMatrix":[1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1]})";
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (ModelConvert::WriteModel(path, mesh, 1.0, extras, 6, 22, false) != 0) state.SkipWithError("write failed");
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  ReportFaces(state, static_cast<double>(mesh.GetFaceCount()));
  const double codec = CodecSeconds(mesh);
  if (codec > 0 && state.iterations() > 0) {
    state.counters["codec share"] = codec / (seconds / static_cast<double>(state.iterations()));
  }
}
BENCHMARK(BM_WriteSupportSlm)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace


// The weld of the point stage: the part mesh there has been welded by the
// reader already, so no two vertices lie within the tolerance and the mesh
// comes out as it went in.
void BM_WeldWeldedPart(benchmark::State& state) {
  core::Mesh welded = ReadPart();
  core::WeldVertices(welded, core::ReaderWeld(false));
  for (auto _ : state) {
    state.PauseTiming();
    core::Mesh mesh = welded;
    state.ResumeTiming();
    core::WeldVertices(mesh, core::ReaderWeld(false));
    benchmark::DoNotOptimize(mesh.GetVertices().data());
  }
  ReportFaces(state, static_cast<double>(welded.GetFaceCount()));
}
BENCHMARK(BM_WeldWeldedPart)->Unit(benchmark::kMillisecond)->UseRealTime();
