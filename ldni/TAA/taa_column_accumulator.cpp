#include "ldni/TAA/taa_column_accumulator.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace core {

namespace {

constexpr std::uint32_t kFront = 0x80000000u;

}  // namespace

void TaaColumnAccumulator::Init(const int gridSize[3], int shift, int samplesPerPixel) {
  for (int k = 0; k < 3; ++k) size[k] = gridSize[k];
  zShift = shift;
  mode = std::max(samplesPerPixel, 1);
  subX = subY = static_cast<int>(std::sqrt(static_cast<double>(mode)));
  subSample = 0;
  const std::size_t pixels = static_cast<std::size_t>(std::max(size[0], 0)) * static_cast<std::size_t>(std::max(size[1], 0));
  columns.assign(pixels, {});
  runs.assign(pixels * static_cast<std::size_t>(mode), {});
  voxelTriangles.clear();
  voxelTriangles.reserve(pixels);
  const int one[3] = {1, 1, size[2]};
  const int origin[3] = {0, 0, 0};
  rule = std::make_unique<TaaLdniBuilderV2>(_Vector3<double>(1, 1, 1), origin, one, zShift, 1);
}

void TaaColumnAccumulator::Release() {
  columns.clear();
  columns.shrink_to_fit();
  runs.clear();
  runs.shrink_to_fit();
  voxelTriangles.clear();
  rule.reset();
}

int TaaColumnAccumulator::AddLayerSamples(const std::vector<TaaLayerSample>& layer) {
  int added = 0;
  const std::size_t n = std::min(layer.size(), columns.size());
  for (std::size_t i = 0; i < n; ++i) {
    const float depth = layer[i].depth;
    if (!(depth >= 0.0f)) continue;
    std::uint32_t b;
    std::memcpy(&b, &layer[i].bits, sizeof(b));
    columns[i].push_back({(b >> 1) | (b << 31), depth});
    ++added;
  }
  return added;
}

void TaaColumnAccumulator::ClearColumns() {
  for (auto& c : columns) c.clear();
}

bool TaaColumnAccumulator::MergeColumn(int i, TaaRunList& out) {
  out.clear();
  std::vector<Sample>& column = columns[static_cast<std::size_t>(i)];
  std::size_t front = 0;
  for (const Sample& s : column) front += (s.word & kFront) ? 1 : 0;
  if (column.empty() || front == 0 || front == column.size()) {
    column.clear();
    return false;
  }
  std::sort(column.begin(), column.end(), [](const Sample& a, const Sample& b) {
    if (a.depth != b.depth) return a.depth < b.depth;
    return (a.word & kFront) > (b.word & kFront);
  });
  // Near duplicates of one surface (same facing, same triangle or closer than
  // 1e-4 layers) count once.
  std::vector<Sample> kept;
  kept.reserve(column.size());
  for (std::size_t k = 0; k < column.size();) {
    const Sample& s = column[k];
    kept.push_back(s);
    std::size_t j = k + 1;
    while (j < column.size() && (column[j].word & kFront) == (s.word & kFront) &&
           (column[j].word == s.word || std::fabs(column[j].depth - s.depth) < 1e-4f))
      ++j;
    k = j;
  }
  // Depth words of the shared pairing rule: facing bit set for back faces,
  // so a front face sorts first at equal layer as above.
  std::vector<std::uint16_t> words(kept.size());
  for (std::size_t k = 0; k < kept.size(); ++k) {
    const int layer = std::min(static_cast<int>(kept[k].depth), 0x7FFE);
    words[k] = static_cast<std::uint16_t>(((kept[k].word & kFront) ? 0u : 0x8000u) | static_cast<unsigned>(layer));
  }
  const int x = i % size[0], y = i / size[0];
  int neighbours[4] = {x > 0 ? i - 1 : -1, x + 1 < size[0] ? i + 1 : -1, y > 0 ? i - size[0] : -1,
                       y + 1 < size[1] ? i + size[0] : -1};
  const bool made = TaaBuildColumnRuns(*rule, words.data(), 1, static_cast<int>(words.size()), neighbours, runs, out);
  if (made) {
    // The triangle of each run end: the first sample in depth order whose
    // layer is that end.
    for (std::uint32_t run : out) {
      const int start = taa::RunStart(run), end = taa::RunEnd(run);
      for (std::size_t k = 0; k < kept.size(); ++k) {
        const int layer = std::max(static_cast<int>(kept[k].depth) - zShift, 0);
        if (layer == start) {
          voxelTriangles.emplace(Key(start, x, y), static_cast<std::int32_t>(kept[k].word & 0x7FFFFFFFu));
          break;
        }
      }
      for (std::size_t k = kept.size(); k-- > 0;) {
        const int layer = std::min(static_cast<int>(kept[k].depth) - zShift, size[2] - 1);
        if (layer == end) {
          voxelTriangles.emplace(Key(end, x, y), static_cast<std::int32_t>(kept[k].word & 0x7FFFFFFFu));
          break;
        }
      }
    }
  }
  column.clear();
  return made;
}

void TaaColumnAccumulator::MergeSamples() {
  TaaRunList fresh;
  const int pixels = static_cast<int>(columns.size());
  for (int i = 0; i < pixels; ++i) {
    if (!MergeColumn(i, fresh)) continue;
    std::size_t target = static_cast<std::size_t>(i);
    if (mode > 1) {
      const int x = i % size[0], y = i / size[0];
      const int sx = x * subX + subSample % subX, sy = y * subY + subSample / subX;
      target = static_cast<std::size_t>(sy) * static_cast<std::size_t>(size[0] * subX) + static_cast<std::size_t>(sx);
    }
    TaaMergeCountedRuns(runs[target], fresh);
  }
}

void TaaColumnAccumulator::FillLDNI(Mesh& mesh, int sampleCount, LDNI& ldni) {
  ldni.SetSize(size[0] * subX, size[1] * subY, size[2]);
  auto& elements = ldni.GetElements();
  for (std::size_t i = 0; i < runs.size() && i < elements.size(); ++i)
    elements[i] = TaaRunsToElements(mode > 1 ? 1 : sampleCount, runs[i], ldni.GetGrayTable());
  if (mode > 1) return;
  if (mesh.GetFaceNormals().size() * 3 != mesh.GetFaces().size()) mesh.ComputeFaceNormals(false, false);
  const auto& normals = mesh.GetFaceNormals();
  auto setNormal = [&](std::int8_t out[3], std::int32_t triangle, int fallbackZ) {
    if (triangle >= 0 && static_cast<std::size_t>(triangle) < normals.size()) {
      const auto& n = normals[static_cast<std::size_t>(triangle)];
      out[0] = static_cast<std::int8_t>(static_cast<int>(n.x * 127.0));
      out[1] = static_cast<std::int8_t>(static_cast<int>(n.y * 127.0));
      out[2] = static_cast<std::int8_t>(static_cast<int>(n.z * 127.0));
    } else {
      out[0] = out[1] = 0;
      out[2] = static_cast<std::int8_t>(fallbackZ);
    }
  };
  for (std::size_t j = 0; j < elements.size(); ++j) {
    const int x = static_cast<int>(j % static_cast<std::size_t>(size[0]));
    const int y = static_cast<int>(j / static_cast<std::size_t>(size[0]));
    for (LDNI::RangeElement* e = elements[j]; e; e = e->next) {
      auto in = voxelTriangles.find(Key(e->start, x, y));
      e->faceIn = in != voxelTriangles.end() ? in->second : -1;
      setNormal(e->normalIn, e->faceIn, -127);
      auto out = voxelTriangles.find(Key(e->end, x, y));
      e->faceOut = out != voxelTriangles.end() ? out->second : -1;
      setNormal(e->normalOut, e->faceOut, 127);
    }
  }
}

}  // namespace core
