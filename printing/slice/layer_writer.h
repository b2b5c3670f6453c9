// Per-layer image writers: cut the three mesh sets at each layer plane, fill
// the contours into 8-bit images, apply Z compensation and feathering, encode
// (PNG, WebP or "vxi") and add the images to the job archive or write them as
// files, and compose each layer's build-script line.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/base/parallel.h"
#include "core/base/vector.h"
#include "printing/slice/layer_rasterizer.h"
#include "printing/slice/triangle_list.h"

namespace core {
class Mesh;
}
namespace model_ops {
struct FastWindingNumberBVH;
}

namespace printing {

class FixedMemoryPool;

enum class LayerImageFormat { kPng, kWebP, kVxi };

// Everything a writer needs; every pointer is borrowed from the slicing run.
struct LayerWriterJob {
  // Sets 0 model, 1 support, 2 base; a null mesh means the set is absent.
  const TriangleList* lists[3] = {nullptr, nullptr, nullptr};
  const std::vector<core::_Vector3<double>>* normals[3] = {nullptr, nullptr, nullptr};
  const core::Mesh* meshes[3] = {nullptr, nullptr, nullptr};
  const std::vector<bool>* faceMask = nullptr;      // model only
  const std::vector<int>* partBounds = nullptr;     // model only
  const std::vector<int>* openShells = nullptr;     // model only: per face, its open shell or -1
  // Model only: per part, the winding-number tree of its faces when it has
  // an open shell, else null; null or empty when every shell is closed.
  const std::vector<std::unique_ptr<model_ops::FastWindingNumberBVH>>* windingTrees = nullptr;
  const std::vector<float>* heights = nullptr;      // plane height per layer
  FixedMemoryPool* pool = nullptr;
  bool pngFast = false;
  void* archive = nullptr;                          // minizip handle; null in file mode
  std::string passphrase;                           // empty: entries not encrypted
  int width = 0;
  int height = 0;
  size_t imageBytes = 0;
  int compressionLevel = 0;
  std::vector<std::string>* lines = nullptr;        // build-script line per layer
  RasterGrid grid;
  float layerThickness = 0.0f;
  double curingTime = 0.0;
  uint64_t* pixelTotal = nullptr;                  // sum of printed grey values (255: one pixel)
  bool smooth = true;
  bool mirrorX = false;
  bool mirrorY = false;
  int basePlateKind = 0;
  int basePlateLayers = 0;
  int feather = 0;
  int featherAnchor = 1;
  int zCompensation = 0;
  const std::vector<std::vector<int>>* groups = nullptr;
  int layerCount = 0;
  LayerImageFormat format = LayerImageFormat::kPng;
  int webpLevel = 4;
  int vxiMode = 0;
  bool writeToFile = false;
  std::wstring outputDirectory;
  int supportTop = 0;
  int baseTop = 0;
};

// Image file name of one layer: kind 1 (model), 2 (support) or 4 (base).
std::string LayerImageName(int layer, int kind, LayerImageFormat format);

// Serial writers of Z compensation group 0 (run on the calling thread).
void GenerateSlicerPic(const LayerWriterJob& job);
void GenerateSlicerPicVXI(const LayerWriterJob& job);

// Parallel bodies: indices are layers (no Z compensation) or group numbers
// (groups 1 and up). Failures leave as std::runtime_error after a log line.
struct ParallelIntersect {
  const LayerWriterJob* job;
  void operator()(const core::IndexRange<int>& range) const;
};
struct ParallelIntersectVXI {
  const LayerWriterJob* job;
  void operator()(const core::IndexRange<int>& range) const;
};

}  // namespace printing
