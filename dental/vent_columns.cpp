#include "dental/vent_columns.h"

#include <algorithm>
#include <set>
#include <stdexcept>

#include <opencv2/imgproc.hpp>

using core::LDNI;

void VentColumn::CollectDisk(const LayerComponent& component, int radius) {
  pixels.clear();
  const std::set<PixelCode> own(component.pixels.begin(), component.pixels.end());
  if (radius < 0 || own.empty()) return;
  for (int dy = -radius; dy <= radius; ++dy) {
    for (int dx = -radius; dx <= radius; ++dx) {
      const int px = x + dx, py = y + dy;
      if (px < 0 || py < 0 || px >= kPixelCodeLimit || py >= kPixelCodeLimit) continue;
      const PixelCode code = MakePixelCode(px, py, kPixelContinuing);
      if (dx * dx + dy * dy <= radius * radius && own.count(code)) pixels.push_back(code);
    }
  }
}

void VentColumn::ComputeTops(const LDNI& inner, int height) {
  tops.clear();
  for (const PixelCode code : pixels) {
    const LDNI::RangeElement* run = inner.FindElement(PixelCodeX(code), PixelCodeY(code), topLayer);
    if (!run) throw std::logic_error("Fail FindUpZ");
    tops.push_back(std::min(run->end, topLayer + height - 1));
  }
}

bool VentColumn::IsOpen(const cv::Mat& innerSection, const cv::Mat& cavitySection) const {
  for (const PixelCode code : pixels) {
    const int px = PixelCodeX(code), py = PixelCodeY(code);
    if (innerSection.at<std::uint8_t>(px, py) && !cavitySection.at<std::uint8_t>(px, py)) return false;
  }
  return true;
}

void VentColumn::AddToLdni(LDNI& ldni) const {
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    if (tops[i] < bottomLayer) continue;
    LDNI::RangeElement* run = LDNI::RangeElement::Create(bottomLayer, tops[i]);
    const int px = PixelCodeX(pixels[i]), py = PixelCodeY(pixels[i]);
    core::UnionElements(ldni.elements.at(static_cast<std::size_t>(px) + static_cast<std::size_t>(py) * ldni.sizeX), run, 0);
    LDNI::RangeElement::Free(run);
  }
}

void VentColumnSet::Init(const LDNI* inner, int radius, int height) {
  inner_ = inner;
  radius_ = radius;
  height_ = height;
  sizeX_ = inner ? inner->sizeX : 0;
  sizeY_ = inner ? inner->sizeY : 0;
  columns_.clear();
  cursor_ = 0;
}

void VentColumnSet::Place(const ComponentMap& map, const std::vector<int>& labels, int layer) {
  if (radius_ <= 0 || labels.empty() || !inner_) return;
  cv::Mat mask = cv::Mat::zeros(sizeX_, sizeY_, CV_8UC1);
  cv::Mat distance = cv::Mat::zeros(sizeX_, sizeY_, CV_32FC1);
  for (const int label : labels) {
    const LayerComponent* component = map.Find(label);
    if (!component) continue;
    for (const PixelCode code : component->pixels) mask.at<std::uint8_t>(PixelCodeX(code), PixelCodeY(code)) = 255;
    cv::distanceTransform(mask, distance, cv::DIST_L2, 3, CV_32F);
    cv::Point at(0, 0);
    cv::minMaxLoc(distance, nullptr, nullptr, nullptr, &at, mask);
    for (const PixelCode code : component->pixels) mask.at<std::uint8_t>(PixelCodeX(code), PixelCodeY(code)) = 0;
    columns_.emplace_back(at.y, at.x, layer);
    columns_.back().CollectDisk(*component, radius_);
    columns_.back().ComputeTops(*inner_, height_);
  }
}

void VentColumnSet::Apply(LDNI& cavity) {
  if (radius_ <= 0) return;
  sizeZ_ = cavity.sizeZ;
  FindBottoms(cavity);
  LDNI vents;
  BuildLdni(vents);
  LDNI::UnionAt(cavity, cavity.sizeX, cavity.sizeY, vents, vents.sizeX, vents.sizeY, 0, 0, 0);
}

void VentColumnSet::FindBottoms(LDNI& cavity) {
  cavity.BuildLayerPixelLists();
  cv::Mat innerSection = cv::Mat::zeros(sizeX_, sizeY_, CV_8UC1);
  cv::Mat cavitySection = cv::Mat::zeros(sizeX_, sizeY_, CV_8UC1);
  std::vector<VentColumn*> active;
  cursor_ = 0;
  const auto paint = [](cv::Mat& section, const std::vector<LDNI::PixelPos>& pixels, std::uint8_t value) {
    for (const auto& [px, py] : pixels) section.at<std::uint8_t>(px, py) = value;
  };
  const int innerLayers = static_cast<int>(inner_->GetLayerEndPixels().size());
  const int cavityLayers = static_cast<int>(cavity.GetLayerEndPixels().size());
  for (int layer = sizeZ_ - 1; layer >= 0; --layer) {
    if (layer < innerLayers) paint(innerSection, inner_->GetLayerEndPixels()[static_cast<std::size_t>(layer)], 255);
    if (layer < cavityLayers) paint(cavitySection, cavity.GetLayerEndPixels()[static_cast<std::size_t>(layer)], 255);
    CloseOpenColumns(active, innerSection, cavitySection, layer);
    ActivateColumns(active, layer);
    if (layer < innerLayers) paint(innerSection, inner_->GetLayerStartPixels()[static_cast<std::size_t>(layer)], 0);
    if (layer < cavityLayers) paint(cavitySection, cavity.GetLayerStartPixels()[static_cast<std::size_t>(layer)], 0);
  }
}

void VentColumnSet::CloseOpenColumns(std::vector<VentColumn*>& active, const cv::Mat& innerSection,
                                     const cv::Mat& cavitySection, int layer) {
  std::vector<VentColumn*> still;
  for (VentColumn* column : active) {
    if (column->IsOpen(innerSection, cavitySection)) {
      column->bottomLayer = layer;
    } else {
      still.push_back(column);
    }
  }
  active.swap(still);
}

void VentColumnSet::ActivateColumns(std::vector<VentColumn*>& active, int layer) {
  while (cursor_ < columns_.size() && columns_[cursor_].topLayer >= layer) active.push_back(&columns_[cursor_++]);
}

void VentColumnSet::BuildLdni(LDNI& out) const {
  out.SetSize(sizeX_, sizeY_, sizeZ_);
  for (const VentColumn& column : columns_) column.AddToLdni(out);
}
