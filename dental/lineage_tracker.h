// Lineages of the support-free hollowing: the chain of components above a
// component through which it continues along its main parent. The tracker
// keeps the last layers of every lineage and turns the last layers of each
// closed lineage into a solid slab, collected in a fill LDNI that is
// subtracted from the cavity after the walk.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <vector>

#include "dental/layer_components.h"
#include "dental/support_free_hollow_params.h"
#include "ldni/ldni.h"

struct LayerRecord {
  std::vector<PixelCode> pixels;
  std::vector<PixelCode> leaving;
};

class LineageHistory {
 public:
  // A capacity below 1 (a closing height below half a layer) keeps no record:
  // the totals are counted, and a closed lineage gets no fill.
  LineageHistory(int capacity, long long totalPixels, int layerCount);
  // Appends the component as the record of `layer`, dropping the oldest record
  // when full. std::logic_error "Layer is mismatch" unless `layer` is the one
  // just below the newest record.
  void Push(int layer, const LayerComponent& component);

  int capacity;
  long long totalPixels;
  int layerCount;
  int topLayer = -1;  // layer of the oldest kept record
  // Newest (lowest layer) first.
  std::deque<LayerRecord> records;
};

class LineageTracker {
 public:
  LineageTracker() = default;
  LineageTracker(const LineageTracker&) = delete;
  LineageTracker& operator=(const LineageTracker&) = delete;

  void Init(const core::LDNI& inner, const SupportFreeHollowParams& params);
  // Moves the histories from the components of the layer above onto those of
  // `layer` and records the layer. std::logic_error "ParseTopology Error" when
  // a main parent has no upper entry; std::out_of_range for a missing history.
  void ParseTopology(const ComponentMap& map, int layer, const LayerLinks& links);
  // Fills the histories of the closed labels; the labels whose lineage is big
  // enough for a vent go to `ventLabels`.
  void CloseLineages(const std::vector<int>& closed, std::vector<int>& ventLabels);
  void FillFromHistory(const LineageHistory& history);
  void StartFillRuns(const LineageHistory& history);
  void EndFillRuns(const LineageHistory& history);
  void MergeFillRuns();
  void SubtractFill(core::LDNI& cavity) const;
  void ClearHistories() { histories_.clear(); }


 private:
  void OpenRun(PixelCode code, int start);
  void CloseRun(PixelCode code, int end);

  core::LDNI fill_;
  core::LDNI scratch_;
  std::vector<int> touched_;
  int closeLayers_ = 0;
  int closeVoxels_ = 0;
  std::map<int, std::unique_ptr<LineageHistory>> histories_;
};
