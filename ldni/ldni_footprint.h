// Footprint and reachability helpers shared by the LDNI operators and the
// dental cavity code: image/matrix conversion, a large-hole test on footprint
// images, the reachability flood over connected runs and the pruning of runs
// it did not reach.
#pragma once

#include <vector>

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

#include "core/image/image.h"
#include "ldni/ldni.h"
#include "ldni/run_adjacency.h"

namespace cv {
class Mat;
}

namespace core {

using RunSet = absl::flat_hash_set<const LDNI::RangeElement*>;

// Copies a one-channel image into an 8-bit one-channel matrix (recreated as
// zeros when its size or type differs).
void ImageToMat(const Image& image, cv::Mat& matrix);

// Contour hierarchy entries as OpenCV gives them: next, previous, first child, parent.
struct ContourLink {
  int next, previous, firstChild, parent;
};
// Index 0 and its chain of next siblings; empty for an empty hierarchy.
void TopLevelContours(const std::vector<ContourLink>& hierarchy, std::vector<int>& out);

// True when a hole of the (one-channel, binary) footprint is large: its
// minimum-area rectangle's longer side times `scale` exceeds lengthLimit, or
// its area exceeds ratioLimit times the area of the outer contours.
bool HasLargeHole(const Image& image, double ratioLimit, double scale, double lengthLimit);

// keep := every run reachable from the seeds through the adjacency.
void FloodReachableRuns(RunSet& keep, const std::vector<const LDNI::RangeElement*>& seeds,
                        const RunAdjacency& adjacency);
// Removes every run not in `keep`; with baseLayer >= 1 a run starting at layer
// 0 is shortened to end at baseLayer - 1 instead (the space under a base board).
void PruneUnreachedRuns(LDNI& ldni, const RunSet& keep, int baseLayer);

}  // namespace core
