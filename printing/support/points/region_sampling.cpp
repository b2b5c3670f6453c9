// Region samplers and per-region support calculation of the sampling and
// auto-point subsystems. The pipeline calls them at fixed steps; until those
// subsystems provide their bodies here they find nothing, so the pipeline
// runs end to end on the features this library detects itself.
#include "printing/support/points/support_area.h"

namespace printing {

void SupportArea::FilterByExcluders() {}

void SupportArea::DumpProjectionImages(const core::Image&, const std::vector<std::vector<int64_t>>&, int,
                                       const std::string&) const {}

void SupportArea::DumpProjectionImages2(const core::Image&, const std::vector<std::vector<int64_t>>&, int,
                                        const std::string&) const {}

void SupportArea::MarkAuxiliaryFace() {
  // No auxiliary regions are found yet: the list is replaced by an empty result.
  enhancementTrunks.clear();
}

void SupportArea::WholeModelThinWallSampling(double /*pixelSize*/) {}

SupportArea::SuspendedSurfaceSupportTrunk SupportArea::CalculateRegionSupport(const IndexList& /*region*/,
                                                                              int /*kind*/) const {
  return SuspendedSurfaceSupportTrunk();
}

}  // namespace printing
