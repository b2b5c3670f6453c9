// The algorithm codes that the tool frame itself reports. Codes reach the host
// as numbers (mapped to front-end codes by FrontEndCodeMap), so an enumerator
// is passed wherever a code is an int; each keeps its number.
#pragma once

namespace vtx {

enum Status : int {
  kOk = 0,                  // success
  kStreamError = -2,        // the request's files or the run's outputs could not be read or written
  kPunchError = -70,        // punchhole prints this code for every failure of its run
  kIllegalInput = -100,     // the request was refused at intake (missing, mistyped or unsafe field)
  kBadArgumentCount = -102, // the command line holds too few arguments
  kGotException = -201,     // an exception left the request intake or the run
};

}  // namespace vtx
