// Vent columns of the support-free hollowing: vertical cylinders of cavity
// drilled through the slab that closes a large enough lineage, so that resin
// can drain from the closed upper cavity into the one below. Columns are
// placed during the walk and added to the cavity after it, once it is known
// how far down each must reach.
#pragma once

#include <vector>

#include <opencv2/core/mat.hpp>

#include "dental/layer_components.h"
#include "ldni/ldni.h"

struct VentColumn {
  VentColumn(int x, int y, int layer) : x(x), y(y), topLayer(layer), bottomLayer(layer) {}

  // The continuing pixels of the component within radius r of the centre.
  void CollectDisk(const LayerComponent& component, int radius);
  // Per disk pixel the column's top: the top of the inner run through
  // topLayer, at most topLayer + height - 1. std::logic_error "Fail FindUpZ"
  // when a disk pixel has no inner run through topLayer.
  void ComputeTops(const core::LDNI& inner, int height);
  // True when every disk pixel inside the inner region is cavity.
  bool IsOpen(const cv::Mat& innerSection, const cv::Mat& cavitySection) const;
  void AddToLdni(core::LDNI& ldni) const;

  int x, y;
  int topLayer;
  int bottomLayer;
  std::vector<int> tops;
  std::vector<PixelCode> pixels;
};

class VentColumnSet {
 public:
  void Init(const core::LDNI* inner, int radius, int height);
  // One column per listed component, centred on its deepest interior pixel.
  void Place(const ComponentMap& map, const std::vector<int>& labels, int layer);
  // Finds how far down each column reaches and unites the columns into the cavity.
  void Apply(core::LDNI& cavity);
  void FindBottoms(core::LDNI& cavity);
  void CloseOpenColumns(std::vector<VentColumn*>& active, const cv::Mat& innerSection, const cv::Mat& cavitySection,
                        int layer);
  void ActivateColumns(std::vector<VentColumn*>& active, int layer);
  void BuildLdni(core::LDNI& out) const;

  const std::vector<VentColumn>& GetColumns() const { return columns_; }

 private:
  std::vector<VentColumn> columns_;
  const core::LDNI* inner_ = nullptr;
  int radius_ = 0;
  int height_ = 0;
  int sizeX_ = 0, sizeY_ = 0, sizeZ_ = 0;
  std::size_t cursor_ = 0;
};
