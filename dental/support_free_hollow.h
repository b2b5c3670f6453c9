// Support-free hollowing: a solid voxel model becomes a shell of a given wall
// thickness whose cavity prints without supports inside it. The cavity starts
// as the solid shrunk by the wall (the inner region) and is reshaped layer by
// layer from the top down: a cavity region's top layer stays solid and the
// region grows downward from a thin ridge; from one layer to the next lower
// one the cavity widens by at most the lateral step; where cavity regions
// join going down, or a region runs into a much larger one, the upper region
// is closed by a slab (with a vent column when it is large enough).
//
// Broken invariants inside the walk throw (std::logic_error,
// std::out_of_range); checked failures return false with an error text. The
// source LDNI changes only once the cavity is complete.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "dental/gen_ldni_helper.h"
#include "dental/layer_components.h"
#include "dental/lineage_tracker.h"
#include "dental/support_free_hollow_params.h"
#include "dental/vent_columns.h"
#include "ldni/ldni.h"

namespace core {
class Mesh;
}

// Hollows the source in place.
bool VoxelSupportFreeHollow(const SupportFreeHollowParams& params, core::LDNI& source, std::string& error);
// Renders the mesh into `ldni`, then VoxelSupportFreeHollow on it.
bool VoxelSupportFreeHollowFromMesh(const SupportFreeHollowParams& params, core::Mesh& mesh, core::LDNI& ldni,
                                    std::string& error);
// Renders the mesh into `ldni`, then plain offset hollowing (no support-free shaping).
bool VoxelOffsetHollowFromMesh(const SupportFreeHollowParams& params, core::Mesh& mesh, core::LDNI& ldni,
                               std::string& error);
// The support-free cavity of an already shrunk mesh, into `cavity`.
bool SupportFreeCavityFromInnerMesh(const SupportFreeHollowParams& params, core::Mesh& innerMesh, core::LDNI& cavity,
                                    std::string& error);
// The cavity of the inner region (whose layer pixel lists it builds);
// `minLayer` receives the lowest layer of the region.
bool GenerateSupportFreeCavity(const SupportFreeHollowParams& params, core::LDNI& inner, core::LDNI& cavity,
                               int& minLayer, std::string& error);

class SupportFreeHollower {
 public:
  explicit SupportFreeHollower(const SupportFreeHollowParams& params);
  ~SupportFreeHollower();
  SupportFreeHollower(const SupportFreeHollower&) = delete;
  SupportFreeHollower& operator=(const SupportFreeHollower&) = delete;

  // The inner region's layer pixel lists must be built.
  bool Init(const core::LDNI& inner, core::LDNI& cavity);
  bool Run();
  void Release();
  const std::string& GetError() const { return error_; }
  int GetMinLayer() const { return minLayer_; }

  bool FindLayerRange();
  void StartTopLayer();
  void StepLayer();
  void FinishLastLayer();
  void ShapeLayer();
  void AdvanceLayer();
  void ListCutLabels(std::vector<int>& labels) const;
  void CloseCutComponents(const std::vector<int>& labels);
  void SplitByParent(std::vector<LayerComponent*>& withParent, std::vector<LayerComponent*>& withoutParent) const;
  void LimitGrowth(const std::vector<LayerComponent*>& components);
  void GrowthMask(cv::Mat& mask, const std::vector<int>& parentLabels) const;
  void StartRidges(const std::vector<LayerComponent*>& components);

  const std::vector<core::LDNI::PixelPos>& EndPixels(int layer) const;
  const std::vector<core::LDNI::PixelPos>& StartPixels(int layer) const;
  void PaintPixels(const std::vector<core::LDNI::PixelPos>& pixels, std::uint8_t value);
  void LabelSection(cv::Mat& labels) const;

 private:
  const core::LDNI* inner_ = nullptr;
  core::LDNI* cavity_ = nullptr;
  GenLDNIHelper helper_;
  SupportFreeHollowParams params_;
  VentColumnSet vents_;
  LineageTracker tracker_;
  std::unique_ptr<ComponentMap> aboveMap_, currentMap_, nextMap_;
  std::unique_ptr<LayerLinks> aboveLinks_, currentLinks_;
  cv::Mat currentLabels_, nextLabels_;
  cv::Mat section_;
  // Per-layer image work is limited to the inner region's x-y extent (rows
  // are x, columns y); outside it every image stays 0.
  cv::Rect extent_;
  cv::Mat growthMask_;
  cv::Mat paddedLabels_;  // labels with a one-pixel border of 0
  std::string error_;
  int sizeX_ = 0, sizeY_ = 0, sizeZ_ = 0;
  int minLayer_ = 0, maxLayer_ = 0, nextLayer_ = 0, currentLayer_ = 0;
};
