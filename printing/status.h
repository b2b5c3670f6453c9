// The outcome codes of printing operations that report a number. Each value
// keeps the number its callers and the host read, so an enumerator can be
// returned where the signature is int. The miniature shell generator has its
// own ShellError.
#pragma once

namespace printing {

enum Status : int {
  kOk = 0,                  // success
  kStrutParamsEmpty = -650, // strut: no strut or no point to build, or a radius or segment count out of range
};

}  // namespace printing
