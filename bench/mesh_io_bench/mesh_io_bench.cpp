// The mesh input and output of the support tool, in process: reading a
// 100,000-face part stored as an uncompressed ".slm" triangle soup, welding
// that soup, and writing a 100,000-face support-like mesh (800 closed
// frustums) as ".slm" at level 6 with 22 position bits. The writer's time is
// also given against the codec's own encoder on the same mesh and settings
// ("codec share": what is left beyond the codec is ours to make faster).
#include <benchmark/benchmark.h>

#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <draco/compression/config/compression_shared.h>
#include <draco/compression/decode.h>
#include <draco/compression/entropy/shannon_entropy.h>
#include <draco/compression/entropy/symbol_decoding.h>
#include <draco/compression/entropy/symbol_encoding.h>
#include <draco/compression/expert_encode.h>
#include <draco/core/decoder_buffer.h>
#include <draco/core/encoder_buffer.h>
#include <draco/core/options.h>
#include <draco/mesh/corner_table.h>
#include <draco/mesh/mesh_misc_functions.h>

#include "core/io/glb_file_handler.h"
#include "core/io/model_convert.h"
#include "core/io/stl_file_handler.h"
#include "core/mesh/mesh.h"
#include "core/mesh/primitive_shapes.h"
#include "libs/meshcodec/draco_own.h"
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
    core::STLFileHandler::WeldVertices(mesh, false);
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

// Symbol coding of a support-sized block of position residuals (a 100,000-face
// support mesh has about 50,000 vertices of three 22-bit components), through
// the codec library's definitions, which Draco's calls reach, against Draco's
// own ones looked up inside libdraco: "x draco" is Draco's time over ours.
using SymbolEncodeFn = bool (*)(const uint32_t*, int, int, const draco::Options*, draco::EncoderBuffer*);
using SymbolDecodeFn = bool (*)(uint32_t, int, draco::DecoderBuffer*, uint32_t*);

void* DracosOwn(const char* name) { return draco_sl::DracoOwnDefinition(name); }

const std::vector<uint32_t>& SupportResiduals() {
  static const std::vector<uint32_t> values = [] {
    std::mt19937 random(3);
    std::vector<uint32_t> v(3 * 50000);
    // Mostly small with a tail to 22 bits, as parallelogram residuals are.
    for (uint32_t& x : v) x = (random() & ((1u << 22) - 1)) >> (random() % 22);
    return v;
  }();
  return values;
}

template <typename Fn>
double BestSeconds(int runs, Fn&& fn) {
  double best = 1e30;
  for (int run = 0; run < runs; ++run) {
    const auto start = std::chrono::steady_clock::now();
    fn();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

void BM_SymbolEncodeResiduals(benchmark::State& state) {
  const std::vector<uint32_t>& values = SupportResiduals();
  const int n = static_cast<int>(values.size());
  const auto own = reinterpret_cast<SymbolEncodeFn>(
      DracosOwn("_ZN5draco13EncodeSymbolsEPKjiiPKNS_7OptionsEPNS_13EncoderBufferE"));
  for (auto _ : state) {
    draco::EncoderBuffer buffer;
    if (!draco::EncodeSymbols(values.data(), n, 3, nullptr, &buffer)) state.SkipWithError("encode failed");
    benchmark::DoNotOptimize(buffer.data());
  }
  state.counters["values/s"] = benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate);
  if (own == nullptr) return;
  const double ours = BestSeconds(20, [&] {
    draco::EncoderBuffer buffer;
    draco::EncodeSymbols(values.data(), n, 3, nullptr, &buffer);
  });
  const double dracos = BestSeconds(20, [&] {
    draco::EncoderBuffer buffer;
    own(values.data(), n, 3, nullptr, &buffer);
  });
  state.counters["x draco"] = dracos / ours;
}
BENCHMARK(BM_SymbolEncodeResiduals)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_SymbolDecodeResiduals(benchmark::State& state) {
  const std::vector<uint32_t>& values = SupportResiduals();
  const uint32_t n = static_cast<uint32_t>(values.size());
  draco::EncoderBuffer encoded;
  draco::EncodeSymbols(values.data(), static_cast<int>(n), 3, nullptr, &encoded);
  // Draco's own DecodeSymbols would reach the tagged decoder defined by the
  // codec library, so the two tagged decoders are compared directly (the
  // stream's first byte names the scheme).
  constexpr const char* kTagged = "_ZN5draco19DecodeTaggedSymbolsINS_17RAnsSymbolDecoderEEEbjiPNS_13DecoderBufferEPj";
  const auto ours = reinterpret_cast<SymbolDecodeFn>(dlsym(RTLD_DEFAULT, kTagged));
  const auto own = reinterpret_cast<SymbolDecodeFn>(DracosOwn(kTagged));
  if (encoded.size() == 0 || encoded.data()[0] != draco::SYMBOL_CODING_TAGGED || ours == nullptr) {
    state.SkipWithError("no tagged stream");
    return;
  }
  std::vector<uint32_t> out(n);
  auto decode = [&](SymbolDecodeFn fn) {
    draco::DecoderBuffer buffer;
    buffer.Init(encoded.data() + 1, encoded.size() - 1, DRACO_BITSTREAM_VERSION(2, 2));
    return fn(n, 3, &buffer, out.data());
  };
  for (auto _ : state) {
    if (!decode(ours)) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["values/s"] = benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate);
  if (own == nullptr) return;
  const double ours_seconds = BestSeconds(20, [&] { decode(ours); });
  const double dracos = BestSeconds(20, [&] { decode(own); });
  state.counters["x draco"] = dracos / ours_seconds;
}
BENCHMARK(BM_SymbolDecodeResiduals)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

// The weld of the point stage: the part mesh there has been welded by the
// reader already, so no two vertices lie within the tolerance and the mesh
// comes out as it went in.
void BM_WeldWeldedPart(benchmark::State& state) {
  core::Mesh welded = ReadPart();
  core::STLFileHandler::WeldVertices(welded, false);
  for (auto _ : state) {
    state.PauseTiming();
    core::Mesh mesh = welded;
    state.ResumeTiming();
    core::STLFileHandler::WeldVertices(mesh, false);
    benchmark::DoNotOptimize(mesh.GetVertices().data());
  }
  ReportFaces(state, static_cast<double>(welded.GetFaceCount()));
}
BENCHMARK(BM_WeldWeldedPart)->Unit(benchmark::kMillisecond)->UseRealTime();

// Edgebreaker connectivity of the support mesh: the codec library's
// definitions, which Draco's calls reach, against Draco alone, a private copy
// of libdraco opened with RTLD_DEEPBIND so that its calls bind inside itself.
// "x draco" is Draco's time over ours (best of several runs each).
namespace {

void* ReferenceDraco() {
  static void* handle = [] {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&draco::ComputeBinaryShannonEntropy), &info) == 0 || info.dli_fname == nullptr)
      return static_cast<void*>(nullptr);
    const auto copy = Folder() / "reference_draco.so";
    std::error_code error;
    std::filesystem::copy_file(info.dli_fname, copy, std::filesystem::copy_options::overwrite_existing, error);
    return error ? nullptr : dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_DEEPBIND);
  }();
  return handle;
}

template <typename Fn>
Fn ReferenceFn(const char* mangled) {
  void* handle = ReferenceDraco();
  return handle == nullptr ? nullptr : reinterpret_cast<Fn>(dlsym(handle, mangled));
}

const draco::Mesh& SupportDracoMesh() {
  static const std::unique_ptr<draco::Mesh> built = DracoSoupOf(SupportMesh());
  return *built;
}

using EncodeToBufferFn = draco::Status (*)(draco::ExpertEncoder*, draco::EncoderBuffer*);
using DecodeMeshFn = draco::StatusOr<std::unique_ptr<draco::Mesh>> (*)(draco::Decoder*, draco::DecoderBuffer*);
using CornerTableFn = std::unique_ptr<draco::CornerTable> (*)(const draco::Mesh*);

bool EncodeSupport(EncodeToBufferFn encode, draco::EncoderBuffer* buffer) {
  draco::ExpertEncoder encoder(SupportDracoMesh());
  encoder.SetSpeedOptions(4, 4);
  encoder.SetAttributeQuantization(0, 22);
  return (encode != nullptr ? encode(&encoder, buffer) : encoder.EncodeToBuffer(buffer)).ok();
}

bool DecodeSupport(DecodeMeshFn decode, const draco::EncoderBuffer& bytes) {
  draco::DecoderBuffer buffer;
  buffer.Init(bytes.data(), bytes.size());
  draco::Decoder decoder;
  return (decode != nullptr ? decode(&decoder, &buffer) : decoder.DecodeMeshFromBuffer(&buffer)).ok();
}

// Times `ours` in the loop and reports Draco's time over it; `own` is null
// when no private copy could be opened.
template <typename Ours, typename Own>
void CompareWithDraco(benchmark::State& state, Ours&& ours, Own&& own, bool have_own) {
  for (auto _ : state) ours();
  if (!have_own) {
    state.SkipWithError("no private copy of Draco");
    return;
  }
  const double mine = BestSeconds(7, ours), draco_alone = BestSeconds(7, own);
  state.counters["x draco"] = draco_alone / mine;
  ReportFaces(state, static_cast<double>(SupportDracoMesh().num_faces()));
}

void BM_ConnectivityCornerTableSupport(benchmark::State& state) {
  const auto own = ReferenceFn<CornerTableFn>("_ZN5draco38CreateCornerTableFromPositionAttributeEPKNS_4MeshE");
  const draco::Mesh& mesh = SupportDracoMesh();
  CompareWithDraco(
      state, [&] { benchmark::DoNotOptimize(draco::CreateCornerTableFromPositionAttribute(&mesh)); },
      [&] { benchmark::DoNotOptimize(own(&mesh)); }, own != nullptr);
}
BENCHMARK(BM_ConnectivityCornerTableSupport)->Unit(benchmark::kMillisecond)->UseRealTime();

// The whole Draco encoding and decoding at the writer's settings: attribute
// coding is in both, so the ratio understates the connectivity's own.
void BM_ConnectivityEncodeSupport(benchmark::State& state) {
  const auto own = ReferenceFn<EncodeToBufferFn>("_ZN5draco13ExpertEncoder14EncodeToBufferEPNS_13EncoderBufferE");
  CompareWithDraco(
      state,
      [&] {
        draco::EncoderBuffer buffer;
        if (!EncodeSupport(nullptr, &buffer)) state.SkipWithError("encode failed");
      },
      [&] {
        draco::EncoderBuffer buffer;
        EncodeSupport(own, &buffer);
      },
      own != nullptr);
}
BENCHMARK(BM_ConnectivityEncodeSupport)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ConnectivityDecodeSupport(benchmark::State& state) {
  const auto own = ReferenceFn<DecodeMeshFn>("_ZN5draco7Decoder20DecodeMeshFromBufferEPNS_13DecoderBufferE");
  draco::EncoderBuffer bytes;
  if (!EncodeSupport(nullptr, &bytes)) {
    state.SkipWithError("encode failed");
    return;
  }
  CompareWithDraco(
      state, [&] { if (!DecodeSupport(nullptr, bytes)) state.SkipWithError("decode failed"); },
      [&] { DecodeSupport(own, bytes); }, own != nullptr);
}
BENCHMARK(BM_ConnectivityDecodeSupport)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// ---- Edgebreaker connectivity decoding (libs/meshcodec/connectivity_decoding.cpp) ----
// The support file's connectivity alone, decoded by the codec library's
// DecodeConnectivity() (the one Draco's vtable reaches) and by Draco's own
// definition in the same decoder, which stops before the attributes. "x draco"
// is Draco's time over ours (best of several runs each).
#include <draco/compression/mesh/mesh_edgebreaker_decoder.h>
#include <draco/compression/mesh/mesh_edgebreaker_decoder_impl.h>
#include <draco/compression/mesh/mesh_edgebreaker_traversal_valence_decoder.h>

namespace {

class ConnectivityOnlyDecoder : public draco::MeshEdgebreakerDecoder {
 public:
  using Impl = draco::MeshEdgebreakerDecoderImpl<draco::MeshEdgebreakerTraversalValenceDecoder>;
  using OwnFn = bool (*)(Impl*);
  explicit ConnectivityOnlyDecoder(OwnFn own) : own_(own) {}

 protected:
  bool DecodeConnectivity() override {
    auto* impl = dynamic_cast<Impl*>(impl_.get());
    return own_ != nullptr && impl != nullptr ? own_(impl) : MeshEdgebreakerDecoder::DecodeConnectivity();
  }
  bool DecodePointAttributes() override { return true; }

 private:
  OwnFn own_;
};

bool DecodeConnectivityOnly(const draco::EncoderBuffer& bytes, ConnectivityOnlyDecoder::OwnFn own) {
  draco::DecoderBuffer buffer;
  buffer.Init(bytes.data(), bytes.size());
  ConnectivityOnlyDecoder decoder(own);
  draco::Mesh mesh;
  return decoder.Decode(draco::DecoderOptions(), &buffer, &mesh).ok();
}

void BM_DecodeConnectivitySupport(benchmark::State& state) {
  const auto own = draco_sl::DracoOwn<ConnectivityOnlyDecoder::OwnFn>(
      "_ZN5draco26MeshEdgebreakerDecoderImplINS_38MeshEdgebreakerTraversalValenceDecoderEE18DecodeConnectivityEv");
  draco::EncoderBuffer bytes;
  if (own == nullptr || !EncodeSupport(nullptr, &bytes)) {
    state.SkipWithError("no support file or no Draco definition");
    return;
  }
  for (auto _ : state) {
    if (!DecodeConnectivityOnly(bytes, nullptr)) state.SkipWithError("decode failed");
  }
  const double mine = BestSeconds(15, [&] { DecodeConnectivityOnly(bytes, nullptr); });
  const double draco_alone = BestSeconds(15, [&] { DecodeConnectivityOnly(bytes, own); });
  state.counters["x draco"] = draco_alone / mine;
  ReportFaces(state, static_cast<double>(SupportDracoMesh().num_faces()));
}
BENCHMARK(BM_DecodeConnectivitySupport)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

// ---- Edgebreaker connectivity encoding (libs/meshcodec/connectivity_coding.cpp) ----
// The support mesh's connectivity alone, encoded by the codec library's
// EncodeConnectivity() (the one Draco's vtable reaches) and by Draco's own
// definition in the same encoder, which stops before the attributes. Draco's
// own still calls the codec library's corner table, hole search and walk from
// one corner; "x draco" is its time over ours (best of several runs each).
#include <draco/compression/mesh/mesh_edgebreaker_encoder.h>
#include <draco/compression/mesh/mesh_edgebreaker_encoder_impl.h>
#include <draco/compression/mesh/mesh_edgebreaker_traversal_valence_encoder.h>

#include "libs/meshcodec/private_member.h"

namespace {

using EncoderImplPtr = std::unique_ptr<draco::MeshEdgebreakerEncoderImplInterface>;
DRACO_SL_PRIVATE_MEMBER(EdgebreakerEncoderImpl, EncoderImplPtr, draco::MeshEdgebreakerEncoder, impl_);

class ConnectivityOnlyEncoder : public draco::MeshEdgebreakerEncoder {
 public:
  using Impl = draco::MeshEdgebreakerEncoderImpl<draco::MeshEdgebreakerTraversalValenceEncoder>;
  using OwnFn = draco::Status (*)(Impl*);
  explicit ConnectivityOnlyEncoder(OwnFn own) : own_(own) {}

 protected:
  draco::Status EncodeConnectivity() override {
    auto* impl = dynamic_cast<Impl*>((this->*MemberOf(EdgebreakerEncoderImpl{})).get());
    return own_ != nullptr && impl != nullptr ? own_(impl) : MeshEdgebreakerEncoder::EncodeConnectivity();
  }
  bool EncodePointAttributes() override { return true; }

 private:
  OwnFn own_;
};

// Speed 4, as the slm writer encodes, takes the valence traversal.
bool EncodeConnectivityOnly(ConnectivityOnlyEncoder::OwnFn own, draco::EncoderBuffer* buffer) {
  ConnectivityOnlyEncoder encoder(own);
  encoder.SetMesh(SupportDracoMesh());
  draco::EncoderOptions options = draco::EncoderOptions::CreateDefaultOptions();
  options.SetSpeed(4, 4);
  options.SetAttributeInt(0, "quantization_bits", 22);
  return encoder.Encode(options, buffer).ok();
}

void BM_EncodeConnectivitySupport(benchmark::State& state) {
  const auto own = draco_sl::DracoOwn<ConnectivityOnlyEncoder::OwnFn>(
      "_ZN5draco26MeshEdgebreakerEncoderImplINS_38MeshEdgebreakerTraversalValenceEncoderEE18EncodeConnectivityEv");
  draco::EncoderBuffer ours_bytes, own_bytes;
  if (own == nullptr || !EncodeConnectivityOnly(nullptr, &ours_bytes) || !EncodeConnectivityOnly(own, &own_bytes)) {
    state.SkipWithError("no Draco definition or encode failed");
    return;
  }
  if (ours_bytes.size() != own_bytes.size() ||
      !std::equal(ours_bytes.data(), ours_bytes.data() + ours_bytes.size(), own_bytes.data())) {
    state.SkipWithError("encoded connectivity differs from Draco's own");
    return;
  }
  for (auto _ : state) {
    draco::EncoderBuffer buffer;
    if (!EncodeConnectivityOnly(nullptr, &buffer)) state.SkipWithError("encode failed");
  }
  const double mine = BestSeconds(15, [&] {
    draco::EncoderBuffer buffer;
    EncodeConnectivityOnly(nullptr, &buffer);
  });
  const double draco_alone = BestSeconds(15, [&] {
    draco::EncoderBuffer buffer;
    EncodeConnectivityOnly(own, &buffer);
  });
  state.counters["x draco"] = draco_alone / mine;
  ReportFaces(state, static_cast<double>(SupportDracoMesh().num_faces()));
}
BENCHMARK(BM_EncodeConnectivitySupport)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
