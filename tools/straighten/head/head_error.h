// Outcomes of the head-model orientation. The numbers are those the tool log
// prints after "BjdHead failed with code:".
#pragma once

#include "tools/model_ops/status.h"

namespace straighten_head {

enum class HeadError {
  kOk = 0,
  kNoInput = 1,         // head absent, without faces or with a non-finite point; source file unreadable
  kNoOpening = 2,       // a full turn without an opening in view
  kBadCount = 3,        // the number of openings is not accepted for the branch
  kNoPair = 4,          // twenty fine steps without a matching pair
  kSearchEnded = 5,     // the search ended without a pair
  kPanoramaFailed = 6,  // a face could not be drawn across the seam
};

// The error-table code the straighten tool reports for an outcome.
model_ops::Status ToStatus(HeadError error);

}  // namespace straighten_head
