// Throughput of the mesh codec on a generated 1,000,000-face part: binary STL
// reading, and writing and reading it as ".slm" at level 6 with 22 position bits
// (the settings the tools use), with the file size against the STL; and
// Draco's corner table build on a support-like mesh and a torus, the codec
// library's definitions against Draco's own.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <draco/mesh/corner_table.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "libs/meshcodec/draco_own.h"
#include "libs/meshcodec/mesh_codec.h"

namespace {

constexpr int kCellsX = 1000, kCellsY = 500;  // two faces per cell: 1,000,000 faces

const std::filesystem::path &Folder() {
  static const std::filesystem::path folder = [] {
    auto dir = std::filesystem::temp_directory_path() / "codec_bench";
    std::filesystem::create_directories(dir);
    return dir;
  }();
  return folder;
}

// A wavy height field in millimetres, written once as binary STL.
const std::string &StlPath() {
  static const std::string path = [] {
    const std::string file = (Folder() / "part.stl").string();
    std::ofstream out(file, std::ios::binary);
    const char header[80] = "codec_bench";
    out.write(header, 80);
    const uint32_t count = 2u * kCellsX * kCellsY;
    out.write(reinterpret_cast<const char *>(&count), 4);
    auto vertex = [](int i, int j, float *xyz) {
      xyz[0] = 0.05f * i;
      xyz[1] = 0.05f * j;
      xyz[2] = 2.0f * std::sin(0.013f * i) * std::cos(0.021f * j);
    };
    char record[50] = {};
    for (int j = 0; j < kCellsY; ++j) {
      for (int i = 0; i < kCellsX; ++i) {
        const int corners[2][3][2] = {{{i, j}, {i + 1, j}, {i + 1, j + 1}},
                                      {{i, j}, {i + 1, j + 1}, {i, j + 1}}};
        for (const auto &tri : corners) {
          float v[9];
          for (int k = 0; k < 3; ++k) vertex(tri[k][0], tri[k][1], v + 3 * k);
          std::memcpy(record + 12, v, 36);
          out.write(record, 50);
        }
      }
    }
    return file;
  }();
  return path;
}

// The mesh as the tools hand it to the writer: a soup with shared position entries.
std::unique_ptr<draco_sl::Mesh> ToolMesh(const draco_sl::Mesh &stl) {
  const auto *pos = stl.GetNamedAttribute(draco_sl::GeometryAttribute::POSITION);
  draco_sl::TriangleSoupMeshBuilder builder;
  builder.Start(static_cast<int>(stl.num_faces()));
  const int att = builder.AddAttribute(draco_sl::GeometryAttribute::POSITION, 3, draco_sl::DT_FLOAT32);
  for (uint32_t f = 0; f < stl.num_faces(); ++f) {
    const auto &face = stl.face(draco_sl::FaceIndex(f));
    builder.SetAttributeValuesForFace(att, draco_sl::FaceIndex(f), pos->GetAddressOfMappedIndex(face[0]),
                                      pos->GetAddressOfMappedIndex(face[1]),
                                      pos->GetAddressOfMappedIndex(face[2]));
  }
  return builder.Finalize();
}

std::unique_ptr<draco_sl::Mesh> ReadStl() {
  auto result = draco_sl::StlDecoder().DecodeFromFile(StlPath());
  return result.ok() ? std::move(result).value() : nullptr;
}

void ReportFaces(benchmark::State &state, double faces_per_iteration) {
  state.counters["faces/s"] = benchmark::Counter(
      faces_per_iteration * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_ReadBinaryStl(benchmark::State &state) {
  StlPath();
  uint32_t faces = 0;
  for (auto _ : state) {
    auto mesh = ReadStl();
    if (!mesh) state.SkipWithError("STL read failed");
    faces = mesh ? mesh->num_faces() : 0;
  }
  ReportFaces(state, faces);
}
BENCHMARK(BM_ReadBinaryStl)->Unit(benchmark::kMillisecond);

void BM_BuildToolMesh(benchmark::State &state) {
  auto stl = ReadStl();
  for (auto _ : state) benchmark::DoNotOptimize(ToolMesh(*stl));
  ReportFaces(state, stl->num_faces());
}
BENCHMARK(BM_BuildToolMesh)->Unit(benchmark::kMillisecond);

void BM_WriteSlm(benchmark::State &state) {
  auto mesh = ToolMesh(*ReadStl());
  const std::string path = (Folder() / "part.slm").string();
  for (auto _ : state) {
    if (draco_sl::GltfEncoder().saveDracoMeshToGlb(path, mesh, "", 6, 22, true) != 0) {
      state.SkipWithError("slm write failed");
    }
  }
  ReportFaces(state, mesh->num_faces());
  state.counters["slm/stl size"] = static_cast<double>(std::filesystem::file_size(path)) /
                                   static_cast<double>(std::filesystem::file_size(StlPath()));
  state.counters["slm bytes"] = static_cast<double>(std::filesystem::file_size(path));
  // Most of an ".slm" of this size is its "face_index" text; the same file
  // without it shows the geometry's own compression.
  const std::string plain = (Folder() / "part_plain.slm").string();
  draco_sl::GltfEncoder().saveDracoMeshToGlb(plain, mesh, "", 6, 22, false);
  state.counters["no face_index/stl size"] =
      static_cast<double>(std::filesystem::file_size(plain)) /
      static_cast<double>(std::filesystem::file_size(StlPath()));
}
BENCHMARK(BM_WriteSlm)->Unit(benchmark::kMillisecond);

void BM_ReadSlm(benchmark::State &state) {
  const std::string path = (Folder() / "part.slm").string();
  if (!std::filesystem::exists(path)) {
    auto mesh = ToolMesh(*ReadStl());
    draco_sl::GltfEncoder().saveDracoMeshToGlb(path, mesh, "", 6, 22, true);
  }
  uint32_t faces = 0;
  for (auto _ : state) {
    std::string extras;
    auto result = draco_sl::ReadMeshFromFile(path, extras);
    if (!result.ok()) state.SkipWithError("slm read failed");
    faces = result.ok() ? result.value()->num_faces() : 0;
  }
  ReportFaces(state, faces);
}
BENCHMARK(BM_ReadSlm)->Unit(benchmark::kMillisecond);

using CornerFaces = draco::IndexTypeVector<draco::FaceIndex, draco::CornerTable::FaceType>;

// Many small closed pieces, as a support structure has: 20,000 octahedra
// (160,000 faces), every tenth one touching the one before at a vertex.
CornerFaces SupportLikeFaces() {
  CornerFaces faces;
  uint32_t next = 0;
  const int tri[8][3] = {{0, 1, 2}, {0, 2, 3}, {0, 3, 4}, {0, 4, 1}, {5, 2, 1}, {5, 3, 2}, {5, 4, 3}, {5, 1, 4}};
  for (int p = 0; p < 20000; ++p) {
    uint32_t v[6];
    for (uint32_t &x : v) x = next++;
    if (p % 10 == 9) v[0] = v[0] - 1;
    for (const auto &t : tri) {
      faces.push_back({{draco::VertexIndex(v[t[0]]), draco::VertexIndex(v[t[1]]), draco::VertexIndex(v[t[2]])}});
    }
  }
  return faces;
}

// A closed torus of 1000 × 500 cells, two faces each (1,000,000 faces).
CornerFaces TorusFaces() {
  CornerFaces faces;
  constexpr uint32_t kAround = 1000, kTube = 500;
  auto at = [](uint32_t i, uint32_t j) { return draco::VertexIndex((i % kAround) * kTube + j % kTube); };
  for (uint32_t i = 0; i < kAround; ++i) {
    for (uint32_t j = 0; j < kTube; ++j) {
      faces.push_back({{at(i, j), at(i + 1, j), at(i + 1, j + 1)}});
      faces.push_back({{at(i, j), at(i + 1, j + 1), at(i, j + 1)}});
    }
  }
  return faces;
}

struct CornerSteps {
  bool (*opposite)(draco::CornerTable *, int *);
  bool (*break_edges)(draco::CornerTable *);
  bool (*vertex_corners)(draco::CornerTable *, int);
};

// The three steps of CornerTable::Init as `find` names them: the process-wide
// lookup gives the ones Draco's calls reach, DracoOwnDefinition Draco's own.
template <typename Find>
CornerSteps StepsBy(Find find) {
  CornerSteps s{};
  s.opposite = reinterpret_cast<decltype(s.opposite)>(find("_ZN5draco11CornerTable22ComputeOppositeCornersEPi"));
  s.break_edges = reinterpret_cast<decltype(s.break_edges)>(find("_ZN5draco11CornerTable21BreakNonManifoldEdgesEv"));
  s.vertex_corners = reinterpret_cast<decltype(s.vertex_corners)>(find("_ZN5draco11CornerTable20ComputeVertexCornersEi"));
  return s;
}

CornerSteps StepsInProcess() { return StepsBy([](const char *name) { return dlsym(RTLD_DEFAULT, name); }); }
CornerSteps DracoOwnSteps() { return StepsBy(draco_sl::DracoOwnDefinition); }

// Seconds for one table built as Init builds it, with the given steps.
double BuildSeconds(const CornerFaces &faces, const CornerSteps &steps) {
  const auto start = std::chrono::steady_clock::now();
  draco::CornerTable table;
  table.Reset(static_cast<int>(faces.size()));
  for (draco::FaceIndex f(0); f < static_cast<uint32_t>(faces.size()); ++f) table.SetFaceData(f, faces[f]);
  int num_vertices = -1;
  steps.opposite(&table, &num_vertices);
  steps.break_edges(&table);
  steps.vertex_corners(&table, num_vertices);
  benchmark::DoNotOptimize(table.num_vertices());
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Times the codec library's build; "draco own ms" and "own/ours" compare it
// with Draco's own definitions, each run on the same mesh alternately.
void CornerTableCase(benchmark::State &state, const CornerFaces &faces) {
  const CornerSteps ours = StepsInProcess(), own = DracoOwnSteps();
  if (!ours.opposite || !ours.break_edges || !ours.vertex_corners || !own.opposite || !own.break_edges ||
      !own.vertex_corners) {
    state.SkipWithError("corner table steps not found");
    return;
  }
  double ours_total = 0, own_total = 0;
  for (auto _ : state) {
    const double t = BuildSeconds(faces, ours);
    state.SetIterationTime(t);
    ours_total += t;
    state.PauseTiming();
    own_total += BuildSeconds(faces, own);
    state.ResumeTiming();
  }
  const double runs = static_cast<double>(state.iterations());
  state.counters["draco own ms"] = 1e3 * own_total / runs;
  state.counters["own/ours"] = own_total / ours_total;
  ReportFaces(state, faces.size());
}

void BM_CornerTableSupportLike(benchmark::State &state) {
  static const CornerFaces faces = SupportLikeFaces();
  CornerTableCase(state, faces);
}
BENCHMARK(BM_CornerTableSupportLike)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_CornerTableTorus(benchmark::State &state) {
  static const CornerFaces faces = TorusFaces();
  CornerTableCase(state, faces);
}
BENCHMARK(BM_CornerTableTorus)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

// ---------------------------------------------------------------- attribute coding
//
// Draco's attribute coding of a support-sized mesh (the octahedra above,
// 120,000 vertices of three 22-bit components), the codec library's
// definitions (which Draco's calls reach) against Draco's own ones looked up
// inside libdraco, run alternately on the same input: "draco own ms" and
// "own/ours" compare them.

#include <draco/attributes/attribute_quantization_transform.h>
#include <draco/attributes/point_attribute.h>
#include <draco/compression/attributes/prediction_schemes/mesh_prediction_scheme_data.h>
#include <draco/compression/attributes/prediction_schemes/mesh_prediction_scheme_decoder.h>
#include <draco/compression/attributes/prediction_schemes/mesh_prediction_scheme_encoder.h>
#include <draco/compression/attributes/prediction_schemes/prediction_scheme_wrap_decoding_transform.h>
#include <draco/compression/attributes/prediction_schemes/prediction_scheme_wrap_encoding_transform.h>
#include <draco/core/decoder_buffer.h>
#include <draco/core/encoder_buffer.h>

#include <random>

namespace {

using AttrWrapEncoding = draco::PredictionSchemeWrapEncodingTransform<int32_t, int32_t>;
using AttrWrapDecoding = draco::PredictionSchemeWrapDecodingTransform<int32_t, int32_t>;
using AttrCornerData = draco::MeshPredictionSchemeData<draco::CornerTable>;

// Laid out as Draco's parallelogram encoder and decoder, which add no members
// to these bases; the functions timed are called directly, as Draco's vtables
// call them.
class BenchSchemeEncoder : public draco::MeshPredictionSchemeEncoder<int32_t, AttrWrapEncoding, AttrCornerData> {
 public:
  explicit BenchSchemeEncoder(const AttrCornerData &data)
      : draco::MeshPredictionSchemeEncoder<int32_t, AttrWrapEncoding, AttrCornerData>(nullptr, AttrWrapEncoding(),
                                                                                        data) {}
  bool ComputeCorrectionValues(const int32_t *, int32_t *, int, int, const draco::PointIndex *) override {
    return false;
  }
  draco::PredictionSchemeMethod GetPredictionMethod() const override { return draco::MESH_PREDICTION_PARALLELOGRAM; }
  bool IsInitialized() const override { return true; }
};

class BenchSchemeDecoder : public draco::MeshPredictionSchemeDecoder<int32_t, AttrWrapDecoding, AttrCornerData> {
 public:
  BenchSchemeDecoder(const AttrCornerData &data, const AttrWrapDecoding &wrap)
      : draco::MeshPredictionSchemeDecoder<int32_t, AttrWrapDecoding, AttrCornerData>(nullptr, wrap, data) {}
  bool ComputeOriginalValues(const int32_t *, int32_t *, int, int, const draco::PointIndex *) override {
    return false;
  }
  draco::PredictionSchemeMethod GetPredictionMethod() const override { return draco::MESH_PREDICTION_PARALLELOGRAM; }
  bool IsInitialized() const override { return true; }
};

// The support-like mesh as a prediction scheme sees it: entries in the order
// faces first reach their vertices, quantised coordinates of a wavy surface.
struct AttributeFixture {
  std::unique_ptr<draco::CornerTable> table;
  std::vector<draco::CornerIndex> data_to_corner;
  std::vector<int32_t> vertex_to_data;
  AttrCornerData data;
  std::vector<int32_t> quantised;
  draco::PointAttribute positions;
  std::vector<draco::PointIndex> point_ids;
};

const AttributeFixture &Attributes() {
  static const AttributeFixture *fixture = [] {
    auto *f = new AttributeFixture;
    f->table = draco::CornerTable::Create(SupportLikeFaces());
    const draco::CornerTable &t = *f->table;
    f->vertex_to_data.assign(t.num_vertices(), -1);
    for (draco::CornerIndex c(0); c < static_cast<uint32_t>(t.num_corners()); ++c) {
      int32_t &d = f->vertex_to_data[t.Vertex(c).value()];
      if (d >= 0) continue;
      d = static_cast<int32_t>(f->data_to_corner.size());
      f->data_to_corner.push_back(c);
    }
    f->data.Set(nullptr, f->table.get(), &f->data_to_corner, &f->vertex_to_data);
    const size_t n = f->data_to_corner.size();
    std::mt19937 random(7);
    f->positions.Init(draco::GeometryAttribute::POSITION, 3, draco::DT_FLOAT32, false, n);
    f->quantised.resize(3 * n);
    for (size_t i = 0; i < n; ++i) {
      const float p[3] = {0.01f * static_cast<float>(i % 400), 0.01f * static_cast<float>(i / 400),
                          std::sin(0.003f * static_cast<float>(i)) + 1e-4f * static_cast<float>(random() % 100)};
      f->positions.SetAttributeValue(draco::AttributeValueIndex(static_cast<uint32_t>(i)), p);
      for (int c = 0; c < 3; ++c) f->quantised[3 * i + c] = static_cast<int32_t>(p[c] * 4000.f) & ((1 << 22) - 1);
      f->point_ids.push_back(draco::PointIndex(static_cast<uint32_t>((i * 7919) % n)));
    }
    return f;
  }();
  return *fixture;
}

// Times `ours` (reported) and `own` alternately, each on fresh state.
template <typename Ours, typename Own>
void AttributeCase(benchmark::State &state, Ours &&ours, Own &&own) {
  double ours_total = 0, own_total = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    ours();
    const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(t);
    ours_total += t;
    start = std::chrono::steady_clock::now();
    own();
    own_total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  const double runs = static_cast<double>(state.iterations());
  state.counters["draco own ms"] = 1e3 * own_total / runs;
  state.counters["own/ours"] = own_total / ours_total;
}

template <typename Fn>
Fn AttrOurs(const char *name) {
  return reinterpret_cast<Fn>(dlsym(RTLD_DEFAULT, name));
}

void BM_AttributeCorrections(benchmark::State &state) {
  using Fn = bool (*)(BenchSchemeEncoder *, const int32_t *, int32_t *, int, int, const draco::PointIndex *);
  constexpr const char *kName =
      "_ZN5draco40MeshPredictionSchemeParallelogramEncoderIiNS_37PredictionSchemeWrapEncodingTransformIiiEENS_"
      "24MeshPredictionSchemeDataINS_11CornerTableEEEE23ComputeCorrectionValuesEPKiPiiiPKNS_9IndexTypeIjNS_"
      "20PointIndex_tag_type_EEE";
  const auto ours = AttrOurs<Fn>(kName), own = draco_sl::DracoOwn<Fn>(kName);
  if (!ours || !own) return state.SkipWithError("definitions not found");
  const AttributeFixture &f = Attributes();
  std::vector<int32_t> corr(f.quantised.size());
  const int size = static_cast<int>(f.quantised.size());
  auto run = [&](Fn fn) {
    BenchSchemeEncoder scheme(f.data);
    fn(&scheme, f.quantised.data(), corr.data(), size, 3, nullptr);
    benchmark::DoNotOptimize(corr.data());
  };
  AttributeCase(state, [&] { run(ours); }, [&] { run(own); });
}
BENCHMARK(BM_AttributeCorrections)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_AttributeOriginals(benchmark::State &state) {
  using EncFn = bool (*)(BenchSchemeEncoder *, const int32_t *, int32_t *, int, int, const draco::PointIndex *);
  using Fn = bool (*)(BenchSchemeDecoder *, const int32_t *, int32_t *, int, int, const draco::PointIndex *);
  constexpr const char *kEncoder =
      "_ZN5draco40MeshPredictionSchemeParallelogramEncoderIiNS_37PredictionSchemeWrapEncodingTransformIiiEENS_"
      "24MeshPredictionSchemeDataINS_11CornerTableEEEE23ComputeCorrectionValuesEPKiPiiiPKNS_9IndexTypeIjNS_"
      "20PointIndex_tag_type_EEE";
  constexpr const char *kName =
      "_ZN5draco40MeshPredictionSchemeParallelogramDecoderIiNS_37PredictionSchemeWrapDecodingTransformIiiEENS_"
      "24MeshPredictionSchemeDataINS_11CornerTableEEEE21ComputeOriginalValuesEPKiPiiiPKNS_9IndexTypeIjNS_"
      "20PointIndex_tag_type_EEE";
  const auto encode = draco_sl::DracoOwn<EncFn>(kEncoder);
  const auto ours = AttrOurs<Fn>(kName), own = draco_sl::DracoOwn<Fn>(kName);
  if (!encode || !ours || !own) return state.SkipWithError("definitions not found");
  const AttributeFixture &f = Attributes();
  const int size = static_cast<int>(f.quantised.size());
  std::vector<int32_t> corr(f.quantised.size()), out(f.quantised.size());
  BenchSchemeEncoder encoder(f.data);
  encode(&encoder, f.quantised.data(), corr.data(), size, 3, nullptr);
  draco::EncoderBuffer range;
  range.Encode(int32_t{0});
  range.Encode(int32_t{(1 << 22) - 1});
  draco::DecoderBuffer range_in;
  range_in.Init(range.data(), range.size());
  AttrWrapDecoding wrap;
  if (!wrap.DecodeTransformData(&range_in)) return state.SkipWithError("no transform");
  auto run = [&](Fn fn) {
    BenchSchemeDecoder scheme(f.data, wrap);
    fn(&scheme, corr.data(), out.data(), size, 3, nullptr);
    benchmark::DoNotOptimize(out.data());
  };
  AttributeCase(state, [&] { run(ours); }, [&] { run(own); });
}
BENCHMARK(BM_AttributeOriginals)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_AttributeQuantisation(benchmark::State &state) {
  using ComputeFn = bool (*)(draco::AttributeQuantizationTransform *, const draco::PointAttribute &, int);
  using IdsFn = void (*)(const draco::AttributeQuantizationTransform *, const draco::PointAttribute &,
                         const std::vector<draco::PointIndex> &, int, draco::PointAttribute *);
  constexpr const char *kCompute = "_ZN5draco30AttributeQuantizationTransform17ComputeParametersERKNS_14PointAttributeEi";
  constexpr const char *kIds =
      "_ZNK5draco30AttributeQuantizationTransform25GeneratePortableAttributeERKNS_14PointAttributeERKSt6vectorINS_"
      "9IndexTypeIjNS_20PointIndex_tag_type_EEESaIS7_EEiPS1_";
  const auto ours_compute = AttrOurs<ComputeFn>(kCompute), own_compute = draco_sl::DracoOwn<ComputeFn>(kCompute);
  const auto ours_ids = AttrOurs<IdsFn>(kIds), own_ids = draco_sl::DracoOwn<IdsFn>(kIds);
  if (!ours_compute || !own_compute || !ours_ids || !own_ids) return state.SkipWithError("definitions not found");
  const AttributeFixture &f = Attributes();
  draco::PointAttribute portable;
  portable.Init(draco::GeometryAttribute::POSITION, 3, draco::DT_UINT32, false, f.point_ids.size());
  auto run = [&](ComputeFn compute, IdsFn ids) {
    draco::AttributeQuantizationTransform q;
    compute(&q, f.positions, 22);
    ids(&q, f.positions, f.point_ids, static_cast<int>(f.point_ids.size()), &portable);
    benchmark::DoNotOptimize(portable.buffer()->data());
  };
  AttributeCase(state, [&] { run(ours_compute, ours_ids); }, [&] { run(own_compute, own_ids); });
}
BENCHMARK(BM_AttributeQuantisation)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_AttributeSymbolMapping(benchmark::State &state) {
  using ToSymbols = void (*)(const int32_t *, int, uint32_t *);
  using ToSigned = void (*)(const uint32_t *, int, int32_t *);
  constexpr const char *kToSymbols = "_ZN5draco26ConvertSignedIntsToSymbolsEPKiiPj";
  constexpr const char *kToSigned = "_ZN5draco26ConvertSymbolsToSignedIntsEPKjiPi";
  const auto ours_a = AttrOurs<ToSymbols>(kToSymbols), own_a = draco_sl::DracoOwn<ToSymbols>(kToSymbols);
  const auto ours_b = AttrOurs<ToSigned>(kToSigned), own_b = draco_sl::DracoOwn<ToSigned>(kToSigned);
  if (!ours_a || !own_a || !ours_b || !own_b) return state.SkipWithError("definitions not found");
  const AttributeFixture &f = Attributes();
  const int n = static_cast<int>(f.quantised.size());
  std::vector<uint32_t> symbols(n);
  std::vector<int32_t> back(n);
  auto run = [&](ToSymbols a, ToSigned b) {
    a(f.quantised.data(), n, symbols.data());
    b(symbols.data(), n, back.data());
    benchmark::DoNotOptimize(back.data());
  };
  AttributeCase(state, [&] { run(ours_a, ours_b); }, [&] { run(own_a, own_b); });
}
BENCHMARK(BM_AttributeSymbolMapping)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

// ------------------------------------------------------- attribute sequencer
//
// Draco's depth-first attribute sequencer over the support-like mesh above
// (160,000 faces, 119,999 vertices, one point per vertex), in the decoder's
// face order and in a shuffled order of one corner per face as an encoder
// hands it: the codec library's definition (which libdraco's sequencers
// reach) against Draco's own one, run on a twin given libdraco's own vtable,
// alternately on the same input; "draco own ms" and "own/ours" compare them.

#include <draco/mesh/mesh.h>

#include <algorithm>

#include "libs/meshcodec/attribute_sequencer.h"

namespace {

struct SequencerFixture {
  draco::Mesh mesh;
  std::unique_ptr<draco::CornerTable> table;
  std::vector<draco::CornerIndex> shuffled_order;
};

const SequencerFixture &Sequencer() {
  static const SequencerFixture *fixture = [] {
    auto *f = new SequencerFixture;
    const CornerFaces faces = SupportLikeFaces();
    f->table = draco::CornerTable::Create(faces);
    f->mesh.set_num_points(f->table->num_vertices());
    for (draco::FaceIndex i(0); i < static_cast<uint32_t>(faces.size()); ++i) {
      draco::Mesh::Face face;
      for (int k = 0; k < 3; ++k) face[k] = draco::PointIndex(faces[i][k].value());
      f->mesh.AddFace(face);
    }
    std::mt19937 random(3);
    for (uint32_t i = 0; i < faces.size(); ++i) f->shuffled_order.push_back(draco::CornerIndex(3 * i + random() % 3));
    std::shuffle(f->shuffled_order.begin(), f->shuffled_order.end(), random);
    return f;
  }();
  return *fixture;
}

// Builds a sequencer as libdraco's Edgebreaker coders do and generates its
// sequence, with libdraco's own vtable when `own_vtable` is set.
void GenerateSequence(const SequencerFixture &f, const std::vector<draco::CornerIndex> *order, void *own_vtable) {
  using Observer = draco::MeshAttributeIndicesEncodingObserver<draco::CornerTable>;
  draco::MeshAttributeIndicesEncodingData data;
  data.vertex_to_encoded_attribute_value_index_map.assign(f.table->num_vertices(), -1);
  data.encoded_attribute_value_index_to_corner_map.reserve(f.table->num_corners());
  draco_sl::DepthFirstSequencer sequencer(&f.mesh, &data);
  draco::DepthFirstTraverser<draco::CornerTable, Observer> traverser;
  traverser.Init(f.table.get(), Observer(f.table.get(), &f.mesh, &sequencer, &data));
  if (order != nullptr) sequencer.SetCornerOrder(*order);
  sequencer.SetTraverser(traverser);
  void *const ours = *reinterpret_cast<void **>(&sequencer);
  if (own_vtable != nullptr) *reinterpret_cast<void **>(&sequencer) = own_vtable;
  // Through the vtable, as libdraco calls it, not bound to the type seen here.
  draco::PointsSequencer *base = &sequencer;
  asm volatile("" : "+r"(base));
  std::vector<draco::PointIndex> ids;
  benchmark::DoNotOptimize(base->GenerateSequence(&ids));
  benchmark::DoNotOptimize(ids.data());
  *reinterpret_cast<void **>(&sequencer) = ours;
}

void SequencerCase(benchmark::State &state, bool shuffled) {
  void *vtable = draco_sl::DracoOwnDefinition(draco_sl::kDepthFirstSequencerVtable);
  if (vtable == nullptr) return state.SkipWithError("libdraco's sequencer vtable not found");
  void *const own = static_cast<char *>(vtable) + 2 * sizeof(void *);
  const SequencerFixture &f = Sequencer();
  const std::vector<draco::CornerIndex> *order = shuffled ? &f.shuffled_order : nullptr;
  AttributeCase(state, [&] { GenerateSequence(f, order, nullptr); }, [&] { GenerateSequence(f, order, own); });
  ReportFaces(state, f.table->num_faces());
}

void BM_SequencerFaceOrder(benchmark::State &state) { SequencerCase(state, false); }
BENCHMARK(BM_SequencerFaceOrder)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_SequencerShuffledOrder(benchmark::State &state) { SequencerCase(state, true); }
BENCHMARK(BM_SequencerShuffledOrder)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
