// Opening search: turns the head step by step, reads its openings from the
// panorama and builds the frame in which a further opening points to -z and a
// pair of matching openings faces +y.
#pragma once

#include <opencv2/core/mat.hpp>

#include <cstdint>
#include <vector>

#include "tools/straighten/head/head_error.h"
#include "tools/straighten/head/head_types.h"

namespace straighten_head {

enum class HeadBranch {
  kRing,  // the initial frame comes from a planar ring: 30 degree turns about z
  kBox,   // the initial frame comes from the oriented bounding box: 20 degree turns about y
};

// Bounding rectangle of an opening in panorama pixels and its contour area.
struct PanoramaOpening {
  int32_t x;
  int32_t y;
  int32_t w;
  int32_t h;
  double area;
};

struct HeadFrame {
  Transform loop;         // product of the search rotations, last applied first in the product
  Transform frame;        // R3: the opening frame
  bool halfTurn = false;  // the pair faced -y: a half turn about z follows R3
};

// The openings of a depth image (uncovered pixels after a 3 x 3 closing), in
// contour order. Openings touching the top or bottom rows or smaller than 21
// pixels of rectangle are left out; an opening wrapped around the seam (one
// piece at each side border) empties the list.
std::vector<PanoramaOpening> FindPanoramaOpenings(const cv::Mat& depth);

// The first pair (i < j) whose rectangles agree within 4 pixels in width and
// height and whose area ratio i / j exceeds 0.95; false when there is none.
bool FindOpeningPair(const std::vector<PanoramaOpening>& openings, size_t& i, size_t& j);

// R3 and the half-turn decision from the openings and the chosen pair.
HeadFrame FrameFromOpenings(const std::vector<PanoramaOpening>& openings, size_t i, size_t j);

// The search. V (already in the initial frame, view point at the origin) is
// turned in place by every search step; `depth` is the panorama image.
// Returns kOk with `out` set, or kNoOpening, kBadCount, kNoPair or
// kPanoramaFailed.
HeadError FindHeadFrame(HeadBranch branch, HeadVertices& V, const HeadFaces& F, cv::Mat& depth, HeadFrame& out);

}  // namespace straighten_head
