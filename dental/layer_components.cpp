/*
 * Carries the components of one layer down to the next and records which of them overlap.
 * BuildFromParents looks up each upper pixel in the lower label image, counts overlaps per pair of
 * labels and hands the counts to LayerLinks, which stores them from both sides, sorted by overlap.
 * Pixels that enter or leave the region are added to the components separately and take no part in
 * the links.
 */
#include "dental/layer_components.h"

#include <algorithm>

LayerComponent* ComponentMap::GetOrCreate(int label) {
  std::unique_ptr<LayerComponent>& slot = components_[label];
  if (!slot) {
    slot = std::make_unique<LayerComponent>();
    slot->label = label;
  }
  return slot.get();
}

LayerComponent* ComponentMap::Find(int label) const {
  const auto it = components_.find(label);
  return it == components_.end() ? nullptr : it->second.get();
}

void ComponentMap::BuildFromParents(const cv::Mat& labels, const ComponentMap& upper, LayerLinks& links) {
  for (const auto& [upperLabel, parent] : upper.components_) {
    for (const PixelCode code : parent->pixels) {
      const int label = LabelAt(labels, PixelCodeX(code), PixelCodeY(code));
      if (label == background_) continue;  // the region ended under this pixel
      LayerComponent* component = GetOrCreate(label);
      // One component can be reached from several parents: with 30 pixels under upper label 1 and
      // 12 under label 2 it holds {1: 30, 2: 12}.
      ++component->parentOverlap[upperLabel];
      // The kind is dropped because a pixel that entered one layer up is merely continuing here.
      component->pixels.push_back(ContinuingCode(code));
    }
  }
  links.Build(*this);
}

void ComponentMap::AddEnteringPixels(const cv::Mat& labels, const std::vector<core::LDNI::PixelPos>& pixels) {
  for (const auto& [x, y] : pixels) {
    const int label = LabelAt(labels, x, y);
    if (label == background_) continue;
    GetOrCreate(label)->pixels.push_back(MakePixelCode(x, y, kPixelEntering));
  }
}

void ComponentMap::SetBottomPixels(const cv::Mat& labels, const std::vector<core::LDNI::PixelPos>& pixels) {
  std::map<int, std::vector<PixelCode>> groups;
  for (const auto& [x, y] : pixels) {
    const int label = LabelAt(labels, x, y);
    if (label == background_) continue;
    groups[label].push_back(MakePixelCode(x, y, kPixelLeaving));
  }
  // Components without a listed pixel keep their old leaving list, and a label not seen before
  // gets a component with no pixels.
  for (auto& [label, codes] : groups) GetOrCreate(label)->leaving = std::move(codes);
}

std::vector<LayerComponent*> ComponentMap::List() const {
  std::vector<LayerComponent*> list;
  list.reserve(components_.size());
  for (const auto& entry : components_) list.push_back(entry.second.get());
  return list;
}

void LayerLinks::Build(ComponentMap& lowerMap) {
  Clear();
  for (LayerComponent* component : lowerMap.List()) {
    LinkEntry& entry = lower[component->label];
    for (const auto& [upperLabel, overlap] : component->parentOverlap) entry.links.emplace_back(upperLabel, overlap);
    // The counts now live in the links; left in place, they would be added to by a later overlap
    // count.
    component->parentOverlap.clear();
  }
  BuildUpper();
  SortByOverlap();
}

// Appends to `upper` without clearing it, so it must be empty beforehand or links would be
// doubled. An upper component with nothing below it gets no entry, which is how a region that ends
// shows up.
void LayerLinks::BuildUpper() {
  for (const auto& [lowerLabel, entry] : lower) {
    for (const auto& [upperLabel, overlap] : entry.links) upper[upperLabel].links.emplace_back(lowerLabel, overlap);
  }
}

void LayerLinks::SortLinks(std::vector<std::pair<int, int>>& links) {
  // Stable, so that equal overlaps keep ascending label order and the main
  // parent does not depend on the sort implementation.
  std::stable_sort(links.begin(), links.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
}

void LayerLinks::SortByOverlap() {
  for (auto& entry : lower) SortLinks(entry.second.links);
  for (auto& entry : upper) SortLinks(entry.second.links);
}

void LayerLinks::SetUpperCounts(const ComponentMap& upperMap) {
  for (auto& [label, entry] : upper) {
    const LayerComponent* component = upperMap.Find(label);
    entry.pixelCount = component ? static_cast<int>(component->pixels.size()) : 0;
  }
}

// Pixels from AddEnteringPixels count too if they were added before, so the count can exceed the
// sum of the overlaps.
void LayerLinks::SetLowerCounts(const ComponentMap& lowerMap) {
  for (auto& [label, entry] : lower) {
    const LayerComponent* component = lowerMap.Find(label);
    entry.pixelCount = component ? static_cast<int>(component->pixels.size()) : 0;
  }
}

bool LayerLinks::RemoveLinksTo(std::vector<std::pair<int, int>>& links, const std::vector<int>& labels) {
  for (const int label : labels) {
    const auto it = std::find_if(links.begin(), links.end(), [label](const auto& p) { return p.first == label; });
    if (it != links.end()) links.erase(it);
  }
  return links.empty();
}

namespace {

// Keeps both directions consistent: the labels go from their own side, then from the links of the
// other side, where an entry left without links goes as well. If lower 4 links only to upper 2,
// removing upper 2 drops lower 4; if it also links to upper 3, it stays with that link.
void RemoveFrom(std::map<int, LinkEntry>& own, std::map<int, LinkEntry>& other, const std::vector<int>& labels) {
  for (const int label : labels) own.erase(label);
  for (auto it = other.begin(); it != other.end();) {
    if (LayerLinks::RemoveLinksTo(it->second.links, labels)) {
      it = other.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace

void LayerLinks::RemoveUpper(const std::vector<int>& labels) { RemoveFrom(upper, lower, labels); }

void LayerLinks::RemoveLower(const std::vector<int>& labels) { RemoveFrom(lower, upper, labels); }
