// The outcome codes of core operations that report a number rather than a
// bool or an empty result. Signatures that hosts and tools read as int keep
// returning int: an enumerator converts to the same number. The numbers of the
// mesh codec (0 to -6) come first so that its codes pass through unchanged.
#pragma once

namespace core {

enum Status : int {
  kOk = 0,                   // success
  kError = -1,               // failure without a more specific code (also the codec's generic error)
  kIoError = -2,             // a file could not be opened, read, written or replaced
  kInvalidParameter = -3,    // an extension or a parameter that the operation refuses
  kUnsupportedVersion = -4,  // codec: a file of a version it does not support
  kUnknownVersion = -5,      // codec: a file of a version it does not know
  kUnsupportedFeature = -6,  // codec: a file using a feature it does not support
  kBadModel = -7,            // an unusable model: NaN coordinate, no face or point, a face naming a missing vertex
  kOutOfMemory = -201,       // memory ran out while the model was built (the host's "Got exception")
};

// What a search for an index (vertex, edge, face, entry of a list) returns
// when nothing matches. Not a Status: callers test it with `< 0`.
inline constexpr int kNotFound = -1;

}  // namespace core
