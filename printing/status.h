// The outcome codes of printing operations that report a number. Each value
// keeps the number its callers and the host read (the support tool maps a
// shell code -k to the algorithm code -(799 + k)), so an enumerator can be
// returned where the signature is int.
#pragma once

namespace printing {

enum Status : int {
  kOk = 0,                  // success
  kError = -1,              // shell: no or unknown record, or a mesh conversion failed
  kWrongRecord = -3,        // shell: a record of the wrong kind
  kBoxFailed = -4,          // shell: no vertices, box computation failed, or maximum below minimum
  kBooleanFailed = -5,      // shell: Boolean failed or its result is not a closed solid
  kBadHoleResolution = -7,  // shell: hole resolution negative, 1 or 2, or above the limit
  kBadWall = -8,            // shell: wall not positive, at least half the tube's smaller side, or no tube
  kStrutParamsEmpty = -650, // strut: no strut or no point to build, or a radius or segment count out of range
};

}  // namespace printing
