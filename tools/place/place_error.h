// Why the place tool refuses a request before it reads any part.
#pragma once

#include "tools/model_ops/status.h"

enum class PlaceError {
  kOk = 0,
  kIllegalInput,  // a platform size, edge distance or part spacing out of range, or a missing part record
  kMatrixShape,   // a part matrix that does not hold 4 rows of 4 values
};

// The error-table code the place tool reports. A short matrix keeps the code
// it has always been reported with: -2, that of an unreadable stream.
inline model_ops::Status ToStatus(PlaceError error) {
  switch (error) {
    case PlaceError::kOk: return model_ops::kOk;
    case PlaceError::kIllegalInput: return model_ops::kIllegalInput;
    case PlaceError::kMatrixShape: return model_ops::kStreamError;
  }
  return model_ops::kIllegalInput;
}
