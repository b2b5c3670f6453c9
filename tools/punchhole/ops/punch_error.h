// How a punch ends. The punch's own failures are named here; a reader's or
// writer's failure on the way (the part, the template, the punched model, a
// plug) travels as that reader's or writer's own code (PassOn), so that the
// result line still shows it.
#pragma once

#include "tools/model_ops/status.h"

namespace punch {

// The named values stay apart from every code a reader, a writer or the group
// road passes on: the group road carries them as plain ints.
enum class PunchError : int {
  kOk = 0,
  kNotReached = -9,      // a pose's axis meets no part surface, or the surface lies deeper than the template
  kMissesPart = -10,     // the hole does not cross the part
  kBadTransform = -11,   // the placement, a pose or the template is unusable
  kBooleanFailed = -12,  // a hole or plug Boolean (or the union of the templates) failed
  kPlugOffset = -13,     // the plug offset is negative or not below the hole's width
  kPartRemoved = -14,    // the holes leave nothing of the part
};

// A reader's, writer's or group road's code as a punch result (0 stays kOk).
inline PunchError PassOn(int code) { return static_cast<PunchError>(code); }

// The error-table code of a punch result: the named failures to their codes;
// a passed-on code from -1 to -8 unchanged; any other failure -70 ("Punch
// error").
model_ops::Status ToStatus(PunchError error);

}  // namespace punch
