/*
 * Asks a list of excluders about each anchor: IsExcluded passes on the anchor's position and its
 * support point's type, and Filter sends the anchor to `removed` at the first rejection or keeps
 * it when no excluder rejects it.
 */
#include "printing/support/structure/no_support_region_filter.h"

namespace printing {

bool IsExcluded(const IExcluderObject& excluder, const AnchorPoint& anchor) {
  return excluder.IsExcludedAt(anchor.Position(), anchor.GetSupportPointRaw()->type);
}

void NoSupportRegionFilter::AddPoints(const std::vector<core::_Vector3<double>>* pts,
                                      const std::vector<void*>* owners) {
  if (!pts || !owners || pts->empty() || pts->size() != owners->size()) return;
  for (std::size_t i = 0; i < pts->size(); ++i) points.emplace_back((*pts)[i], (*owners)[i]);
}

void NoSupportRegionFilter::Filter(const std::vector<AnchorPoint>& input, std::vector<AnchorPoint>& kept,
                                   std::vector<AnchorPoint>& removed) const {
  // Built aside first, so that `kept` aliasing `input` cannot lose anchors.
  std::vector<AnchorPoint> keep;
  for (const AnchorPoint& a : input) {
    bool excluded = false;
    // Null excluders are skipped, so a list that is empty or holds only nulls keeps every anchor.
    for (const auto& e : excluders)
      if (e && IsExcluded(*e, a)) {
        excluded = true;
        break;
      }
    (excluded ? removed : keep).push_back(a);
  }
  kept.swap(keep);
}

}  // namespace printing
