#include "tools/split/ops/split_error.h"

namespace split_ops {

model_ops::Status ToStatus(SplitError error) {
  switch (error) {
    case SplitError::kOk: return model_ops::kOk;
    case SplitError::kShellLimit: return model_ops::kTooManyShells;
    case SplitError::kSceneWriteFailed:
    case SplitError::kUnreadable: return model_ops::kGeneralError;
    // The split's own codes name what went wrong; the result line carries the
    // request, stream or model error that the host knows.
    case SplitError::kInputError: return model_ops::kIllegalInput;
    case SplitError::kWriteFailed: return model_ops::kStreamError;
    case SplitError::kLoadFailed:
    case SplitError::kInfoSizeError:
    case SplitError::kNameError:
    case SplitError::kJsonError:
    case SplitError::kNoJson: return model_ops::kBadModel;
    case SplitError::kNoPath:
    case SplitError::kBadMesh:
    case SplitError::kHullWriteFailed: return model_ops::kFailed;
  }
  return model_ops::kGeneralError;
}

}  // namespace split_ops
