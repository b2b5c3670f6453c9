// Connected components of one layer of a voxel region and the links between
// the components of two consecutive layers, as the support-free hollowing
// walks a region from its top layer down.
//
// Label images are OpenCV matrices with one row per x and one column per y
// (indexed [x][y]) holding 32-bit signed labels; label 0 is the background.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "ldni/ldni.h"

// A pixel as it travels between the hollowing stages: bits 0-2 the kind,
// bit 3 always set, bits 4-17 x, bits 18-31 y.
using PixelCode = std::uint32_t;

enum PixelKind : std::uint32_t {
  kPixelContinuing = 0,  // the pixel was in the region one layer up
  kPixelEntering = 1,    // an inner run ends here: the pixel enters the region going down
  kPixelLeaving = 2,     // an inner run starts here: the pixel is not in the region one layer down
};

// x and y of a packed pixel must stay below this.
constexpr int kPixelCodeLimit = 1 << 14;

inline PixelCode MakePixelCode(int x, int y, std::uint32_t kind) {
  return ((static_cast<std::uint32_t>(x) << 4) & 0x3FFF0u) | (static_cast<std::uint32_t>(y) << 18) | 8u | kind;
}
inline int PixelCodeX(PixelCode code) { return static_cast<int>((code >> 4) & 0x3FFFu); }
inline int PixelCodeY(PixelCode code) { return static_cast<int>(code >> 18); }
inline std::uint32_t PixelCodeKind(PixelCode code) { return code & 7u; }
// The same pixel as a continuing code.
inline PixelCode ContinuingCode(PixelCode code) { return code & ~7u; }
inline int LabelAt(const cv::Mat& labels, int x, int y) { return labels.at<std::int32_t>(x, y); }

struct LayerComponent {
  int label = 0;
  // Upper label -> pixels taken over from that upper component; emptied by LayerLinks::Build.
  std::map<int, int> parentOverlap;
  // Continuing and entering pixels of the component in this layer.
  std::vector<PixelCode> pixels;
  // Pixels whose inner run starts in this layer.
  std::vector<PixelCode> leaving;
};

class LayerLinks;

class ComponentMap {
 public:
  ComponentMap() = default;
  ComponentMap(const ComponentMap&) = delete;
  ComponentMap& operator=(const ComponentMap&) = delete;

  void Clear() { components_.clear(); }
  LayerComponent* GetOrCreate(int label);
  LayerComponent* Find(int label) const;
  // Fills this (empty) map from the pixels of the upper map's components that
  // lie on a component of the lower label image, then rebuilds the links.
  void BuildFromParents(const cv::Mat& labels, const ComponentMap& upper, LayerLinks& links);
  // Appends the entering code of every listed pixel to the component under it.
  void AddEnteringPixels(const cv::Mat& labels, const std::vector<core::LDNI::PixelPos>& pixels);
  // Replaces the leaving list of every component under the listed pixels.
  void SetBottomPixels(const cv::Mat& labels, const std::vector<core::LDNI::PixelPos>& pixels);
  // Ascending label order.
  std::vector<LayerComponent*> List() const;
  void Erase(int label) { components_.erase(label); }
  std::size_t Size() const { return components_.size(); }

 private:
  int background_ = 0;
  std::map<int, std::unique_ptr<LayerComponent>> components_;
};

struct LinkEntry {
  int pixelCount = 0;
  // (label in the other layer, overlap), largest overlap first once sorted.
  std::vector<std::pair<int, int>> links;
};

// Links between an upper layer u and the lower layer u - 1.
class LayerLinks {
 public:
  void Clear() {
    upper.clear();
    lower.clear();
  }
  void Build(ComponentMap& lowerMap);
  void BuildUpper();
  void SortByOverlap();
  static void SortLinks(std::vector<std::pair<int, int>>& links);
  void SetUpperCounts(const ComponentMap& upperMap);
  void SetLowerCounts(const ComponentMap& lowerMap);
  void RemoveUpper(const std::vector<int>& labels);
  void RemoveLower(const std::vector<int>& labels);
  // Removes the first pair naming each listed label; true when the list is empty afterwards.
  static bool RemoveLinksTo(std::vector<std::pair<int, int>>& links, const std::vector<int>& labels);
  void Swap(LayerLinks& other) {
    upper.swap(other.upper);
    lower.swap(other.lower);
  }

  std::map<int, LinkEntry> upper;  // upper label -> lower components
  std::map<int, LinkEntry> lower;  // lower label -> upper components
};
