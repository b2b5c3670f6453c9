#include "dental/lineage_tracker.h"

#include <algorithm>
#include <stdexcept>

using core::LDNI;

LineageHistory::LineageHistory(int capacity, long long totalPixels, int layerCount)
    : capacity(std::max(capacity, 0)), totalPixels(totalPixels), layerCount(layerCount) {}

void LineageHistory::Push(int layer, const LayerComponent& component) {
  if (topLayer == -1) {
    topLayer = layer;
  } else if (topLayer - static_cast<int>(records.size()) != layer) {
    throw std::logic_error("Layer is mismatch");
  }
  totalPixels += static_cast<long long>(component.pixels.size());
  ++layerCount;
  if (capacity == 0) {
    // No room for a record: the totals go on, the oldest kept layer follows
    // the newest one so that the next push is still checked for order.
    topLayer = layer - 1;
    return;
  }
  if (static_cast<int>(records.size()) >= capacity) {
    records.pop_back();
    --topLayer;
  }
  records.push_front(LayerRecord{component.pixels, component.leaving});
}

void LineageTracker::Init(const LDNI& inner, const SupportFreeHollowParams& params) {
  fill_.SetSize(inner.sizeX, inner.sizeY, inner.sizeZ);
  scratch_.SetSize(inner.sizeX, inner.sizeY, inner.sizeZ);
  closeLayers_ = params.CloseLayers();
  closeVoxels_ = params.CloseVoxels();
  ClearHistories();
}

void LineageTracker::ParseTopology(const ComponentMap& map, int layer, const LayerLinks& links) {
  std::map<int, std::unique_ptr<LineageHistory>> next;
  for (const LayerComponent* component : map.List()) {
    std::unique_ptr<LineageHistory> history;
    const auto lower = links.lower.find(component->label);
    if (lower == links.lower.end() || lower->second.links.empty()) {
      history = std::make_unique<LineageHistory>(closeLayers_, 0, 0);
    } else {
      const int parent = lower->second.links.front().first;
      const auto upper = links.upper.find(parent);
      if (upper == links.upper.end()) throw std::logic_error("ParseTopology Error");
      if (upper->second.links.size() > 1) {
        const LineageHistory& inherited = *histories_.at(parent);
        history = std::make_unique<LineageHistory>(closeLayers_, inherited.totalPixels, inherited.layerCount);
      } else {
        std::unique_ptr<LineageHistory>& own = histories_.at(parent);
        if (!own) throw std::out_of_range("LineageTracker: history taken twice");
        history = std::move(own);
      }
    }
    history->Push(layer, *component);
    next[component->label] = std::move(history);
  }
  histories_.swap(next);
}

void LineageTracker::CloseLineages(const std::vector<int>& closed, std::vector<int>& ventLabels) {
  ventLabels.clear();
  std::vector<std::unique_ptr<LineageHistory>> kept;
  for (const int label : closed) {
    const auto it = histories_.find(label);
    if (it == histories_.end()) continue;
    std::unique_ptr<LineageHistory> history = std::move(it->second);
    histories_.erase(it);
    if (!history) continue;
    if (history->totalPixels >= closeVoxels_ && history->layerCount >= closeLayers_) ventLabels.push_back(label);
    kept.push_back(std::move(history));
  }
  for (const auto& history : kept) FillFromHistory(*history);
}

void LineageTracker::FillFromHistory(const LineageHistory& history) {
  if (history.records.empty()) return;
  StartFillRuns(history);
  EndFillRuns(history);
  MergeFillRuns();
}

void LineageTracker::OpenRun(PixelCode code, int start) {
  const std::size_t index = static_cast<std::size_t>(PixelCodeX(code)) +
                            static_cast<std::size_t>(PixelCodeY(code)) * static_cast<std::size_t>(scratch_.sizeX);
  LDNI::RangeElement*& head = scratch_.elements.at(index);
  if (!head) touched_.push_back(static_cast<int>(index));
  LDNI::RangeElement* run = LDNI::RangeElement::Create(start, -1);
  if (!head) {
    head = run;
    return;
  }
  LDNI::RangeElement* last = head;
  while (last->next) last = last->next;
  last->next = run;
}

void LineageTracker::CloseRun(PixelCode code, int end) {
  const std::size_t index = static_cast<std::size_t>(PixelCodeX(code)) +
                            static_cast<std::size_t>(PixelCodeY(code)) * static_cast<std::size_t>(scratch_.sizeX);
  LDNI::RangeElement* run = scratch_.elements.at(index);
  if (!run) return;
  while (run->next && run->next->end < 0) run = run->next;
  run->end = end;
}

void LineageTracker::StartFillRuns(const LineageHistory& history) {
  // Records are newest (lowest) first; the newest opens a run at every pixel.
  int b = history.topLayer - static_cast<int>(history.records.size()) + 1;
  for (const PixelCode code : history.records.front().pixels) OpenRun(code, b);
  for (std::size_t i = 1; i < history.records.size(); ++i) {
    ++b;
    for (const PixelCode code : history.records[i].leaving) OpenRun(code, b);
  }
}

void LineageTracker::EndFillRuns(const LineageHistory& history) {
  int b = history.topLayer;
  const std::size_t n = history.records.size();
  for (const PixelCode code : history.records[n - 1].pixels) CloseRun(code, b);
  for (std::size_t i = n - 1; i-- > 0;) {
    --b;
    for (const PixelCode code : history.records[i].pixels) {
      if (PixelCodeKind(code) == kPixelEntering) CloseRun(code, b);
    }
  }
}

void LineageTracker::MergeFillRuns() {
  std::sort(touched_.begin(), touched_.end());
  for (const int index : touched_) {
    LDNI::RangeElement*& list = scratch_.elements[static_cast<std::size_t>(index)];
    // Runs never closed (end below start) add nothing.
    LDNI::RangeElement* kept = nullptr;
    LDNI::RangeElement** tail = &kept;
    while (list) {
      LDNI::RangeElement* run = list;
      list = run->next;
      run->next = nullptr;
      if (run->end >= run->start) {
        *tail = run;
        tail = &run->next;
      } else {
        LDNI::RangeElement::Free(run);
      }
    }
    core::UnionElements(fill_.elements[static_cast<std::size_t>(index)], kept, 0);
    LDNI::RangeElement::FreeList(kept);
  }
  touched_.clear();
}

void LineageTracker::SubtractFill(LDNI& cavity) const {
  LDNI::SubtractAt(cavity, cavity.sizeX, cavity.sizeY, fill_, fill_.sizeX, fill_.sizeY, 0, 0, 0);
}
