// Keeps a base clear of the parts it carries. A part that stands on the
// platform (or comes down into the base's height anywhere) would otherwise be
// fused to the slab wherever the slab's outline runs under it.
#pragma once

#include <vector>

#include "core/base/vector.h"
#include "core/mesh/mesh.h"

namespace printing {

enum class BaseClearance {
  kClear,   // no part comes into the base: `base` untouched
  kCut,     // `base` replaced by its cut, a closed outward solid
  kFailed,  // the cut could not be made sound: `base` untouched
};

// `base` is a closed outward solid between z = 0 and `baseTop` (part units).
// The part's footprint is the xy shadow of its points below baseTop +
// clearance (the union of its faces below that height, projected: a closed
// part's points there all lie straight above one of them). The base loses
// that footprint grown by `clearance` through its whole thickness; by less
// where a foot of `feet` stands nearer to the part, so that every foot keeps
// its centre on the base (the cut then stays 0.01 nearer than that foot).
BaseClearance CutBaseClearOfParts(core::Mesh& base, double baseTop, const std::vector<const core::Mesh*>& parts,
                                  double clearance, const std::vector<core::_Vector2<double>>& feet);

}  // namespace printing
