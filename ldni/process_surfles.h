// Merge of the captured fragments of the multisample LDNI path into LDNI runs:
// per pixel the fragments of every layer image become surface samples, which
// are ordered along the ray, de-duplicated, paired into solid runs and stored
// in the view's LDNI. Runs of pixels whose surfaces did not pair up survive
// only with support from a 4-neighbour.
#pragma once

#include <vector>

#include "core/image/image.h"
#include "ldni/ldni.h"

namespace core {

// layers: one buffer per captured layer, width * height RGBA float texels
// (theta, phi, bits, window depth), row y at y * width; emptied by the call.
// coverage: empty, or one one-channel width x height image per layer.
// maxLayer = layerCount - 1; voxel is the voxel size along the ray; extent the
// view's depth extent; shift 0 or 1; samples the effective multisample count.
void ProcessSurfles(std::vector<std::vector<float>>& layers, LDNI& ldni, int width, int height, int layerCount,
                    int maxLayer, double voxel, double extent, int shift, const std::vector<Image>& coverage,
                    int samples, bool parallel, bool greyEnds);

}  // namespace core
