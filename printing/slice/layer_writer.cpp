#include "printing/slice/layer_writer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "core/base/logger.h"
#include "core/base/singleton.h"
#include "core/geometry/winding_tree.h"
#include "core/io/wide_path.h"
#include "core/mesh/mesh.h"
#include "printing/slice/bin_handler.h"
#include "printing/slice/contour_construct.h"
#include "printing/slice/fixed_memory_pool.h"
#include "printing/slice/layer_image_ring.h"
#include "printing/slice/layer_png_encoder.h"
#include "printing/slice/mesh_slicer.h"
#include "printing/slice/webp_handler.h"

namespace printing {

namespace {

// A far cluster of faces is expanded, not summed, beyond twice its radius
// (the accuracy the Boolean uses): errors of a few thousandths at most, far
// below the 1/2 the slicer thresholds at.
constexpr double kWindingAccuracy = 2.0;

// Process-wide locks of the two writer families: archive additions and the
// pixel total. The pool synchronises itself.
std::mutex& ImageWriterLock() {
  static std::mutex m;
  return m;
}
std::mutex& RawWriterLock() {
  static std::mutex m;
  return m;
}

core::Logger& Log() { return core::Singleton<core::Logger>::Instance(); }

bool IsRaw(const LayerWriterJob& job) { return job.format == LayerImageFormat::kVxi; }
std::mutex& FamilyLock(const LayerWriterJob& job) { return IsRaw(job) ? RawWriterLock() : ImageWriterLock(); }

// Sum of n bytes: eight at a time in 16-bit lanes, folded before a lane can
// overflow (128 words add at most 128 x 510 to a lane).
uint64_t SumBytes(const unsigned char* p, size_t n) {
  constexpr uint64_t kLow = 0x00FF00FF00FF00FFull;
  uint64_t total = 0;
  size_t i = 0;
  while (i + 8 <= n) {
    uint64_t lanes = 0;
    for (int k = 0; k < 128 && i + 8 <= n; ++k, i += 8) {
      uint64_t w;
      std::memcpy(&w, p + i, 8);
      lanes += (w & kLow) + ((w >> 8) & kLow);
    }
    for (int shift = 0; shift < 64; shift += 16) total += (lanes >> shift) & 0xFFFF;
  }
  for (; i < n; ++i) total += p[i];
  return total;
}

// Adds the grey values of a layer's printed image. In the image family support
// and base are already merged into it; the raw family counts the model alone.
// An edge pixel counts by its grey level, so that the total follows the
// covered area rather than every pixel an outline touches.
void AddPrintedGrey(const LayerWriterJob& job, const unsigned char* image) {
  if (!job.pixelTotal || !image) return;
  const uint64_t sum = SumBytes(image, job.imageBytes);
  if (!sum) return;
  std::lock_guard<std::mutex> lock(FamilyLock(job));
  *job.pixelTotal += sum;
}

// A pool block that goes back to the pool when dropped.
struct Block {
  FixedMemoryPool* pool = nullptr;
  unsigned char* data = nullptr;
  Block() = default;
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;
  Block(Block&& o) noexcept : pool(o.pool), data(o.data) { o.data = nullptr; }
  Block& operator=(Block&& o) noexcept {
    if (this != &o) {
      Reset();
      pool = o.pool;
      data = o.data;
      o.data = nullptr;
    }
    return *this;
  }
  ~Block() { Reset(); }
  void Reset() {
    if (data && pool) pool->Free(data);
    data = nullptr;
  }
};

Block TakeBlock(const LayerWriterJob& job, int layer) {
  Block b;
  b.pool = job.pool;
  try {
    b.data = job.pool->Allocate();
  } catch (const char*) {
    Log().Log("Allocate", "Layer  " + std::to_string(layer) + " fail!!!");
    throw std::runtime_error("Allocate fail !!!");
  } catch (const std::exception& e) {
    Log().Log("Allocate", "Layer  " + std::to_string(layer) + " " + e.what());
    throw std::runtime_error(e.what());
  }
  std::memset(b.data, 0, job.imageBytes);
  return b;
}

// Cut, contours and path of one set at one layer; false when the set is
// absent or has no faces at that layer.
bool BuildSetPath(const LayerWriterJob& job, int set, int layer, LayerPath& path) {
  const core::Mesh* mesh = job.meshes[set];
  const TriangleList* list = job.lists[set];
  if (!mesh || !list || list->layerFaces.empty()) return false;
  const auto& faces = list->layerFaces[static_cast<size_t>(layer)];
  if (faces.empty()) return false;
  std::vector<LayerSegment> segments;
  segments.reserve(3 * faces.size());
  IntersectFacesWithPlane(*mesh, faces, segments, list->edges, list->faceEdges, set == 0 ? job.faceMask : nullptr,
                          (*job.heights)[static_cast<size_t>(layer)]);
  std::vector<core::Polyline> contours;
  const double h = static_cast<double>((*job.heights)[static_cast<size_t>(layer)]);
  const auto* trees = set == 0 ? job.windingTrees : nullptr;
  const PartWinding winding = [trees, h](int part, double x, double y) {
    if (part < 0 || static_cast<size_t>(part) >= trees->size() || !(*trees)[static_cast<size_t>(part)]) return 0.0;
    const double q[3] = {x, y, h};
    return model_ops::FastWindingNumber(*(*trees)[static_cast<size_t>(part)], kWindingAccuracy, q);
  };
  ContourConstruct(segments, contours, *job.normals[set], layer, set, set == 0 ? job.partBounds : nullptr,
                   set == 0 ? job.openShells : nullptr, trees && !trees->empty() ? &winding : nullptr);
  ContoursToPath(job.grid, contours, path);
  return !path.Empty();
}

void Feather(const LayerWriterJob& job, unsigned char* image) {
  if (job.feather < 2) return;
  cv::Mat m(job.height, job.width, CV_8UC1, image);
  cv::Mat out;
  cv::blur(m, out, cv::Size(job.feather, job.feather), cv::Point(job.featherAnchor, job.featherAnchor));
  out.copyTo(m);
}

// Encodes one image and adds it to the archive (or writes its file). Any
// failure throws after a log line: a missing layer fails the run.
void SaveImage(const LayerWriterJob& job, unsigned char* image, const std::string& name, int kind, int layer) {
  const std::string tag = "SAVE_P" + std::to_string(kind);
  auto fail = [&](const std::string& why) {
    Log().Log(tag, (job.zCompensation > 0 && !IsRaw(job) ? "ERROR:  Layer: " : "  Layer: ") + std::to_string(layer) + "  " + name + " " + why);
    throw std::runtime_error(why);
  };
  const int pixels = static_cast<int>(job.imageBytes);
  if (job.writeToFile) {
    const std::wstring path = job.outputDirectory + L"/" + Utf8ToWidePath(name.c_str());
    bool ok = false;
    try {
      if (job.format == LayerImageFormat::kVxi) {
        ok = BinHandler().ExportToFile(path, image, pixels, job.width, job.height, job.vxiMode);
      } else if (job.format == LayerImageFormat::kWebP) {
        ok = WebPHandler().Export(path, image, job.width, job.height, 1, job.webpLevel);
      } else {
        ok = WriteLayerPng(path, image, job.width, job.height);
      }
    } catch (const char* text) {
      fail(text);
    } catch (const std::exception& e) {
      fail(e.what());
    }
    if (!ok) fail("write failed");
    return;
  }
  int rc = 0;
  if (job.format == LayerImageFormat::kVxi) {
    std::stringstream stream;
    if (!BinHandler().ExportToMemory(stream, image, pixels, job.width, job.height, job.vxiMode))
      fail("encoding failed");
    const std::string bytes = stream.str();
    std::lock_guard<std::mutex> lock(RawWriterLock());
    rc = MeshSlicer::AddFile(job.archive, bytes.data(), bytes.size(), name.c_str(), job.compressionLevel,
                             job.passphrase.c_str());
  } else if (job.format == LayerImageFormat::kWebP) {
    size_t size = 0;
    unsigned char* buffer = WebPHandler().ExportToMemory(image, job.width, job.height, 1, size, job.webpLevel);
    if (!buffer) fail("encoding failed");
    {
      std::lock_guard<std::mutex> lock(ImageWriterLock());
      rc = MeshSlicer::AddFile(job.archive, buffer, size, name.c_str(), job.compressionLevel, job.passphrase.c_str());
    }
    WebPHandler::ReleaseBuffer(buffer);
  } else {
    std::vector<unsigned char> png;
    if (!EncodeLayerPng(image, job.width, job.height, png)) fail("encoding failed");
    std::lock_guard<std::mutex> lock(ImageWriterLock());
    rc = MeshSlicer::AddFile(job.archive, png.data(), png.size(), name.c_str(), job.compressionLevel,
                             job.passphrase.c_str());
  }
  if (rc != 0) fail("adding to the archive failed (" + std::to_string(rc) + ")");
}

std::string Stem(const std::string& name) { return name.substr(0, name.rfind('.')); }

// Line composition: "height, 0, " then name/time pairs, each item followed by ", ".
struct LineBuilder {
  std::ostringstream out;
  LineBuilder(const LayerWriterJob& job, int layer) {
    out << static_cast<float>(static_cast<float>(layer) * job.layerThickness) << ", " << 0 << ", ";
  }
  void Pair(const LayerWriterJob& job, const std::string& name) { out << Stem(name) << ", " << job.curingTime << ", "; }
  void Empty() { out << ", , "; }
};

int SupportKind(const LayerWriterJob& job, int layer, bool baseWritten) {
  return job.basePlateKind == 4 && layer < job.basePlateLayers && !baseWritten ? 4 : 2;
}

// Writes one layer from its images; model/support/base may be null. The
// image family composes support and base into P1 and always writes P1.
void WriteLayer(const LayerWriterJob& job, int layer, unsigned char* model, unsigned char* support,
                unsigned char* base, unsigned char* scratchP1) {
  LineBuilder line(job, layer);
  if (!IsRaw(job)) {
    unsigned char* p1 = model ? model : scratchP1;
    if (model) Feather(job, p1);
    for (unsigned char* overlay : {support, base}) {
      if (!overlay) continue;
      for (size_t i = 0; i < job.imageBytes; ++i)
        if (overlay[i]) p1[i] = overlay[i];
    }
    AddPrintedGrey(job, p1);
    const std::string name = LayerImageName(layer, 1, job.format);
    SaveImage(job, p1, name, 1, layer);
    line.Pair(job, name);
  } else if (model) {
    Feather(job, model);
    AddPrintedGrey(job, model);
    const std::string name = LayerImageName(layer, 1, job.format);
    SaveImage(job, model, name, 1, layer);
    line.Pair(job, name);
  } else {
    line.Empty();
  }
  if (support) {
    const int kind = SupportKind(job, layer, base != nullptr);
    const std::string name = LayerImageName(layer, kind, job.format);
    SaveImage(job, support, name, kind, layer);
    line.Pair(job, name);
  } else {
    line.Empty();
  }
  line.Empty();  // P3: never written
  if (base) {
    const std::string name = LayerImageName(layer, 4, job.format);
    SaveImage(job, base, name, 4, layer);
    line.Pair(job, name);
  } else {
    line.Empty();
  }
  (*job.lines)[static_cast<size_t>(layer)] = line.out.str();
}

// One layer without Z compensation.
void ProcessLayer(const LayerWriterJob& job, int layer) {
  LayerPath paths[3];
  bool has[3] = {false, false, false};
  try {
    for (int s = 0; s < 3; ++s) has[s] = BuildSetPath(job, s, layer, paths[s]);
  } catch (const std::exception& e) {
    Log().Log("GenerateSlicerPic", "ERROR Generate slice pic fail !!! No. " + std::to_string(layer) + " " + e.what());
    throw std::runtime_error(e.what());
  }
  if (!has[0] && !has[1] && !has[2]) return;
  const bool raw = IsRaw(job);
  Block images[3];
  for (int s = 0; s < 3; ++s)
    if (has[s] || (s == 0 && !raw)) images[s] = TakeBlock(job, layer);
  int count = 0;
  bool drawn[3] = {false, false, false};
  try {
    RasterizeLayerSets(images[0].data ? images[0].data : nullptr, job.width, job.height, paths[0], paths[1], paths[2],
                       count, drawn[0], drawn[1], drawn[2], images[1].data, images[2].data, job.mirrorX, job.mirrorY,
                       !raw, job.smooth);
    if (!images[0].data && (has[1] || has[2])) {
      // Raw family without a model block: fill support and base on their own.
      Block scratch = TakeBlock(job, layer);
      RasterizeLayerSets(scratch.data, job.width, job.height, paths[0], paths[1], paths[2], count, drawn[0],
                         drawn[1], drawn[2], images[1].data, images[2].data, job.mirrorX, job.mirrorY, false,
                         job.smooth);
      drawn[0] = false;
      count = 0;
    }
  } catch (const std::exception& e) {
    Log().Log("GenerateSlicerPic", "ERROR Generate slice pic fail !!! No. " + std::to_string(layer) + " " + e.what());
    throw std::runtime_error(e.what());
  }
  for (auto& p : paths) p.Clear();
  if (!drawn[0] && !drawn[1] && !drawn[2]) return;
  if (raw) {
    WriteLayer(job, layer, drawn[0] ? images[0].data : nullptr, drawn[1] ? images[1].data : nullptr,
               drawn[2] ? images[2].data : nullptr, nullptr);
  } else {
    // Support and base are already merged into the model image.
    LineBuilder line(job, layer);
    Feather(job, images[0].data);
    AddPrintedGrey(job, images[0].data);
    const std::string p1 = LayerImageName(layer, 1, job.format);
    SaveImage(job, images[0].data, p1, 1, layer);
    line.Pair(job, p1);
    if (drawn[1]) {
      const int kind = SupportKind(job, layer, drawn[2]);
      const std::string name = LayerImageName(layer, kind, job.format);
      SaveImage(job, images[1].data, name, kind, layer);
      line.Pair(job, name);
    } else {
      line.Empty();
    }
    line.Empty();
    if (drawn[2]) {
      const std::string name = LayerImageName(layer, 4, job.format);
      SaveImage(job, images[2].data, name, 4, layer);
      line.Pair(job, name);
    } else {
      line.Empty();
    }
    (*job.lines)[static_cast<size_t>(layer)] = line.out.str();
  }
}

// One Z compensation group. warmUp positions are filled only to seed the run
// counters; each later position writes the layer below it, removing model
// pixels that are lit above while fewer than K layers are lit below (a pixel
// whose run starts at the group's first entry without warm-up is kept).
void ProcessGroup(const LayerWriterJob& job, const std::vector<int>& entries, int warmUp) {
  const int K = job.zCompensation;
  const int M = static_cast<int>(entries.size());
  if (M < 2) return;
  const size_t n = job.imageBytes;
  const bool raw = IsRaw(job);
  std::vector<unsigned char> counts(n, 0), prev(n, 0), zero(n, 0);
  std::vector<unsigned char> prevSet[3];  // [1] support, [2] base
  for (int s = 1; s < 3; ++s)
    if (job.meshes[s]) prevSet[s].assign(n, 0);
  std::vector<char> drew[3];
  for (auto& d : drew) d.assign(static_cast<size_t>(M), 0);
  // With smooth edges a deep pixel keeps at most its gray value of K layers
  // below: the ring holds the uncompensated model images of those layers.
  const bool clampGray = job.smooth && K > 0;
  LayerImageRing below;
  int pushedBelow = 0;
  auto pushBelow = [&](const unsigned char* image) {
    if (pushedBelow >= K) below.Advance();
    below.Push(image);
    ++pushedBelow;
  };
  if (clampGray) {
    below.Init(K, n);
    below.Allocate();
  }

  for (int b = 0; b < M; ++b) {
    const int L = entries[static_cast<size_t>(b)];
    Block images[3];
    if (L < job.layerCount) {
      LayerPath paths[3];
      bool has[3] = {false, false, false};
      try {
        for (int s = 0; s < 3; ++s)
          if (s == 0 || b >= warmUp) has[s] = BuildSetPath(job, s, L, paths[s]);
      } catch (const std::exception& e) {
        Log().Log("GenerateSlicerPic", "ERROR Generate slice pic fail !!! No. " + std::to_string(L) + " " + e.what());
        throw std::runtime_error(e.what());
      }
      for (int s = 0; s < 3; ++s)
        if (has[s]) images[s] = TakeBlock(job, L);
      if (has[0] || has[1] || has[2]) {
        Block scratch;
        unsigned char* mainImage = images[0].data;
        if (!mainImage) {
          scratch = TakeBlock(job, L);
          mainImage = scratch.data;
        }
        int count = 0;
        bool d[3] = {false, false, false};
        RasterizeLayerSets(mainImage, job.width, job.height, paths[0], paths[1], paths[2], count, d[0], d[1], d[2],
                           images[1].data, images[2].data, job.mirrorX, job.mirrorY, false, job.smooth);
        if (!images[0].data) d[0] = false, count = 0;
        for (int s = 0; s < 3; ++s) drew[s][static_cast<size_t>(b)] = d[s];
      }
    }
    const unsigned char* current = drew[0][static_cast<size_t>(b)] ? images[0].data : zero.data();
    if (b < warmUp) {
      for (size_t i = 0; i < n; ++i) counts[i] = current[i] ? static_cast<unsigned char>(std::min(counts[i] + 1, 255)) : 0;
      if (clampGray) pushBelow(current);
      continue;
    }
    if (b > warmUp) {
      // Write layer P = entries[b - 1] from the state.
      const int P = entries[static_cast<size_t>(b - 1)];
      const int position = b - 1;
      std::vector<unsigned char> out;
      if (drew[0][static_cast<size_t>(b - 1)]) {
        out = prev;
        const unsigned char* deep = clampGray && pushedBelow >= K ? below.Record(0) : nullptr;
        for (size_t i = 0; i < n; ++i) {
          if (out[i]) {
            if (current[i] && counts[i] < K && counts[i] < position)
              out[i] = 0;
            else if (deep && counts[i] >= K && deep[i] < out[i])
              out[i] = deep[i];
            counts[i] = static_cast<unsigned char>(std::min(counts[i] + 1, 255));
          } else {
            counts[i] = 0;
          }
        }
      } else {
        std::fill(counts.begin(), counts.end(), 0);
      }
      if (clampGray) pushBelow(drew[0][static_cast<size_t>(b - 1)] ? prev.data() : zero.data());
      std::vector<unsigned char> setOut[3];
      for (int s = 1; s < 3; ++s)
        if (drew[s][static_cast<size_t>(b - 1)]) setOut[s] = prevSet[s];
      const bool any = !out.empty() || !setOut[1].empty() || !setOut[2].empty();
      if (any) {
        std::vector<unsigned char> scratchP1;
        if (!raw && out.empty()) scratchP1.assign(n, 0);
        WriteLayer(job, P, out.empty() ? nullptr : out.data(), setOut[1].empty() ? nullptr : setOut[1].data(),
                   setOut[2].empty() ? nullptr : setOut[2].data(), scratchP1.empty() ? nullptr : scratchP1.data());
      }
    }
    // Shift the state by one layer.
    std::memcpy(prev.data(), current, n);
    for (int s = 1; s < 3; ++s)
      if (!prevSet[s].empty())
        std::memcpy(prevSet[s].data(), drew[s][static_cast<size_t>(b)] ? images[s].data : zero.data(), n);
  }
}

void RunGroupZero(const LayerWriterJob& job) {
  if (!job.groups || job.groups->empty()) return;
  ProcessGroup(job, job.groups->front(), 0);
}

void RunRange(const LayerWriterJob& job, const core::IndexRange<int>& range) {
  for (int i = range.begin(); i != range.end(); ++i) {
    if (job.zCompensation <= 0) {
      if (i < job.layerCount) ProcessLayer(job, i);
    } else if (job.groups && static_cast<size_t>(i) < job.groups->size()) {
      ProcessGroup(job, (*job.groups)[static_cast<size_t>(i)], job.zCompensation);
    }
  }
}

}  // namespace

std::string LayerImageName(int layer, int kind, LayerImageFormat format) {
  const char* ext = format == LayerImageFormat::kVxi ? "vxi" : (format == LayerImageFormat::kWebP ? "webp" : "png");
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "S%06d_P%d.%s", layer + 1, kind, ext);
  return buffer;
}

void GenerateSlicerPic(const LayerWriterJob& job) { RunGroupZero(job); }
void GenerateSlicerPicVXI(const LayerWriterJob& job) { RunGroupZero(job); }

void ParallelIntersect::operator()(const core::IndexRange<int>& range) const { RunRange(*job, range); }
void ParallelIntersectVXI::operator()(const core::IndexRange<int>& range) const { RunRange(*job, range); }

}  // namespace printing
