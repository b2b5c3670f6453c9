// Throughput of the mesh codec on a generated 1,000,000-face part: binary STL
// reading, and writing and reading it as ".slm" at level 6 with 22 position bits
// (the settings the tools use), with the file size against the STL.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "libs/meshcodec/extras_face_index.h"
#include "libs/meshcodec/json_tree.h"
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

// The face order of the part's ".slm" (its extras' "face_index", one number per
// face): as the reader hands it over (arg 0), read off the extras text without
// a tree (arg 1), and parsed as a JSON tree element by element (arg 2, the
// whole parse the other two must agree with).
void BM_SlmFaceOrder(benchmark::State &state) {
  const std::string path = (Folder() / "part.slm").string();
  if (!std::filesystem::exists(path)) {
    auto mesh = ToolMesh(*ReadStl());
    draco_sl::GltfEncoder().saveDracoMeshToGlb(path, mesh, "", 6, 22, true);
  }
  std::string extras;
  draco_sl::FaceIndexList handed;
  if (!draco_sl::ReadMeshFromFile(path, draco_sl::Options(), nullptr, extras, &handed).ok() || !handed.read) {
    state.SkipWithError("slm read failed");
    return;
  }
  const int way = static_cast<int>(state.range(0));
  size_t count = 0;
  for (auto _ : state) {
    std::vector<int> order;
    if (way == 0) {
      order = handed.values;
    } else if (way == 1) {
      draco_sl::FaceIndexCut cut;
      if (!draco_sl::CutFaceIndex(extras, draco_sl::FaceIndexPlace::kTopLevel, &cut)) state.SkipWithError("no list");
      json_tree::JsonTree rest;
      json_tree::JsonTree::Parse(cut.rest, &rest);
      order = std::move(cut.values);
    } else {
      json_tree::JsonTree tree;
      json_tree::JsonTree::ParseOrThrow(extras, &tree);
      const auto &list = tree.value.at("face_index");
      order.reserve(list.size());
      for (size_t i = 0; i < list.size(); ++i) order.push_back(list[i].get<int>());
    }
    if (order != handed.values) state.SkipWithError("orders differ");
    count = order.size();
    benchmark::DoNotOptimize(order.data());
  }
  ReportFaces(state, static_cast<double>(count));
}
BENCHMARK(BM_SlmFaceOrder)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);


}  // namespace
