/*
 * Collects raw depth samples per pixel, pairs them into solid runs and writes the counted runs as
 * an LDNI. For each jitter sample the layers are added first, then MergeSamples turns every column
 * into runs, merges these into the stored ones and empties the column; FillLDNI comes after the
 * last sample. Linked lists read back from the V3 pipeline can fill the same columns or go
 * straight into the runs. Pairing also records triangles per voxel, which FillLDNI looks up at the
 * ends of the merged spans. Pixels are indexed as y * size[0] + x throughout.
 */
#include "ldni/TAA/taa_column_accumulator.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/base/logger.h"

namespace core {

namespace {

constexpr std::uint32_t kFront = 0x80000000u;

}  // namespace

void TaaColumnAccumulator::Init(const int gridSize[3], int shift, int samplesPerPixel) {
  for (int k = 0; k < 3; ++k) size[k] = gridSize[k];
  zShift = shift;
  mode = std::max(samplesPerPixel, 1);
  // Sub-samples form a square inside the pixel: 4 samples give 2 x 2, 1 sample gives 1 x 1.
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

// Init must run again before the next MergeColumn, which dereferences rule.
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
    // The shader writes the triangle shifted left by one with the facing in bit 0; rotating right
    // by one gives the Sample layout. Triangle 5 seen from the front arrives as 11 and becomes
    // 0x80000005.
    columns[i].push_back({(b >> 1) | (b << 31), depth});
    ++added;
  }
  return added;
}

namespace {

// The records of one pixel's list in chain order; a chain that leaves the
// record array or runs longer than it (a loop) ends there.
template <typename Visit>
void WalkChain(const TaaV3ReadbackBuffers& b, std::int32_t head, Visit&& visit) {
  const std::size_t records = b.records.size() / 4;
  std::size_t steps = 0;
  // A record is four words, the last being the index of the next record; a negative index ends the
  // chain. The step limit is what stops a chain that loops.
  for (std::int64_t i = head; i >= 0 && static_cast<std::size_t>(i) < records && steps < records; ++steps) {
    const std::uint32_t* r = b.records.data() + 4 * static_cast<std::size_t>(i);
    visit(r);
    i = static_cast<std::int32_t>(r[3]);
  }
}

}  // namespace

bool TaaColumnAccumulator::AddSurfles(const TaaV3ReadbackBuffers& surfles) {
  if (surfles.heads.size() != columns.size()) return false;
  for (std::size_t p = 0; p < columns.size(); ++p) {
    std::vector<Sample>& column = columns[p];
    column.clear();
    WalkChain(surfles, surfles.heads[p], [&](const std::uint32_t* r) {
      float depth;
      std::memcpy(&depth, &r[0], sizeof(depth));
      // Bit 0 of word 2 is the facing and word 1 the triangle, repacked to the layout that
      // AddLayerSamples produces so that MergeColumn can treat both alike.
      column.push_back({((r[2] & 1u) << 31) | (r[1] & 0x7FFFFFFFu), depth});
    });
  }
  return true;
}

void TaaColumnAccumulator::AddVoxelColumns(const TaaV3ReadbackBuffers& voxelColumns) {
  TaaRunList fresh;
  const std::size_t n = std::min(voxelColumns.heads.size(), columns.size());
  for (std::size_t p = 0; p < n; ++p) {
    if (voxelColumns.heads[p] < 0) continue;
    fresh.clear();
    WalkChain(voxelColumns, voxelColumns.heads[p], [&](const std::uint32_t* r) {
      // The start layer is in bits 0-12 and the end layer in bits 16-28 of the first word. Spans
      // that end before they start are dropped.
      const int start = static_cast<int>(r[0] & 0x1FFF), end = static_cast<int>((r[0] >> 16) & 0x1FFF);
      if (start <= end) fresh.push_back(taa::RunWord(start, end, 1));
    });
    // The counted merge needs its new runs in ascending order; a list built
    // by prepending comes the other way round.
    std::stable_sort(fresh.begin(), fresh.end(),
                     [](std::uint32_t a, std::uint32_t b) { return taa::RunStart(a) < taa::RunStart(b); });
    if (!fresh.empty()) TaaMergeCountedRuns(runs[p], fresh);
  }
}

void TaaColumnAccumulator::PrintMerge(const TaaRunList& oldRuns, const TaaRunList& newRuns) {
  Logger& log = Singleton<Logger>::Instance();
  auto print = [&](const char* title, const TaaRunList& list) {
    log.Logf("%s", title);
    for (std::size_t k = 0; k < list.size(); ++k)
      log.Logf("[ %d ] (s = %d,e = %d,c = %d)", static_cast<int>(k), taa::RunStart(list[k]), taa::RunEnd(list[k]),
               taa::RunCount(list[k]));
  };
  print("MERGE COLS: ", oldRuns);
  print("NEW COLS: ", newRuns);
  log.Logf("\n\n\n");
}

void TaaColumnAccumulator::ClearColumns() {
  for (auto& c : columns) c.clear();
}

bool TaaColumnAccumulator::MergeColumn(int i, TaaRunList& out) {
  out.clear();
  std::vector<Sample>& column = columns[static_cast<std::size_t>(i)];
  std::size_t front = 0;
  for (const Sample& s : column) front += (s.word & kFront) ? 1 : 0;
  // A solid needs an entry and an exit, so a column whose samples all face one way cannot form a
  // pair.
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
    // The comparison is with the first sample of the group, not the previous one, so a group
    // cannot creep along in depth: of 2.00000, 2.00006 and 2.00012 on different triangles the
    // third is kept again. A sample of the other facing ends the group.
    while (j < column.size() && (column[j].word & kFront) == (s.word & kFront) &&
           (column[j].word == s.word || std::fabs(column[j].depth - s.depth) < 1e-4f))
      ++j;
    k = j;
  }
  // Depth words of the shared pairing rule: facing bit set for back faces,
  // so a front face sorts first at equal layer as above.
  std::vector<std::uint16_t> words(kept.size());
  for (std::size_t k = 0; k < kept.size(); ++k) {
    // The depth is cut down to its layer, and the cap keeps it clear of the facing bit. Depth 12.7
    // becomes 0x000C for a front face and 0x800C for a back face.
    const int layer = std::min(static_cast<int>(kept[k].depth), 0x7FFE);
    words[k] = static_cast<std::uint16_t>(((kept[k].word & kFront) ? 0u : 0x8000u) | static_cast<unsigned>(layer));
  }
  const int x = i % size[0], y = i / size[0];
  // A side outside the grid is marked -1. With one sample per pixel, MergeSamples has already
  // merged this jitter into the left and upper-index-lower rows' runs, while pixels of higher
  // index still hold earlier jitters only, so the scan order is part of the result.
  int neighbours[4] = {x > 0 ? i - 1 : -1, x + 1 < size[0] ? i + 1 : -1, y > 0 ? i - size[0] : -1,
                       y + 1 < size[1] ? i + size[0] : -1};
  std::vector<TaaAcceptedPair> accepted;
  const bool made =
      TaaBuildColumnRuns(*rule, words.data(), 1, static_cast<int>(words.size()), neighbours, runs, out, &accepted);
  // Each accepted pair gives its own ends the triangles of its opening and
  // closing samples; the first triangle recorded at a voxel stays.
  for (const TaaAcceptedPair& pair : accepted) {
    // words has one entry per kept sample in the same order, so the pair's indices also address
    // kept.
    voxelTriangles.emplace(Key(pair.start, x, y),
                           static_cast<std::int32_t>(kept[static_cast<std::size_t>(pair.open)].word & 0x7FFFFFFFu));
    voxelTriangles.emplace(Key(pair.end, x, y),
                           static_cast<std::int32_t>(kept[static_cast<std::size_t>(pair.close)].word & 0x7FFFFFFFu));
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
  // The face list holds three indices per triangle, so a normal count that does not match means
  // the normals are absent or stale.
  if (mesh.GetFaceNormals().size() * 3 != mesh.GetFaces().size()) mesh.ComputeFaceNormals(false, false);
  const auto& normals = mesh.GetFaceNormals();
  auto setNormal = [&](std::int8_t out[3], std::int32_t triangle, int fallbackZ) {
    if (triangle >= 0 && static_cast<std::size_t>(triangle) < normals.size()) {
      const auto& n = normals[static_cast<std::size_t>(triangle)];
      // Components are scaled to -127..127 and cut towards zero, so 0.5 becomes 63.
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
      // A voxel without a recorded triangle gets -1, and the normal then falls back to straight
      // down at the entry and straight up at the exit.
      e->faceIn = in != voxelTriangles.end() ? in->second : -1;
      setNormal(e->normalIn, e->faceIn, -127);
      auto out = voxelTriangles.find(Key(e->end, x, y));
      e->faceOut = out != voxelTriangles.end() ? out->second : -1;
      setNormal(e->normalOut, e->faceOut, 127);
    }
  }
}

}  // namespace core
