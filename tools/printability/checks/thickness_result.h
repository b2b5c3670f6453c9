// How the wall thickness check ends.
#pragma once

#include "tools/model_ops/status.h"

namespace printability {

enum class ThicknessResult : int {
  kNoThinFaces = 0,  // measured; no face is thinner than the threshold
  kThinFaces,        // measured; the thin faces are reported
  kFailed,           // the soup cannot be read, or the mesh cannot be measured
  kBadParams,        // a threshold not finite and positive, an empty path or an unusable matrix
};

// The code the report logs for an outcome: 0 for both measured outcomes.
model_ops::Status ToStatus(ThicknessResult result);

}  // namespace printability
