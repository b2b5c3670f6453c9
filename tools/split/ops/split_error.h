// How the split tool's operations end: the component check, the split of a
// checked scene and the measurement of one piece.
#pragma once

#include "tools/model_ops/status.h"

namespace split_ops {

enum class SplitError : int {
  kOk = 0,
  // Measuring a piece (modelParameter); the split log names these numbers.
  kNoPath = -1,           // no file name given
  kBadMesh = -2,          // no vertex, or not a triangle mesh
  kHullWriteFailed = -3,  // the convex hull could not be written (the measures are complete)
  // The component check.
  kSceneWriteFailed = -7,  // the scene of the pieces could not be written
  kShellLimit = -9,        // more shells than the request allows
  kUnreadable = -10,       // the mesh could not be loaded
  // The split of a checked scene. These are the error table's split codes,
  // which the split log names beside the code the result line carries.
  kInputError = model_ops::kSplitInputError,
  kLoadFailed = model_ops::kSplitLoadFailed,
  kInfoSizeError = model_ops::kSplitInfoSizeError,
  kNameError = model_ops::kSplitNameError,
  kJsonError = model_ops::kSplitJsonError,
  kWriteFailed = model_ops::kSplitWriteFailed,
  kNoJson = model_ops::kSplitNoJson,
};

// The code a result line carries: too many shells is -508, any other failure
// of the check -1000; a split's refused request -100, its failed write -2,
// every other split failure a bad model (-7); a measurement failure -1.
model_ops::Status ToStatus(SplitError error);

}  // namespace split_ops
