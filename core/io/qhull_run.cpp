/*
 * Runs Qhull once on state the object owns: the constructor prepares it, Build computes the hull
 * and the destructor frees it, while ErrorText reads the report gathered in a memory stream.
 */
#include "core/io/qhull_run.h"

#include <cstdlib>

namespace core_io {

QhullRun::QhullRun() {
  err_ = open_memstream(&errText_, &errSize_);
  QHULL_LIB_CHECK
  qh_zero(&qh_, err_);
}

QhullRun::~QhullRun() {
  qh_.NOerrexit = True;
  qh_freeqhull(&qh_, !qh_ALL);
  int curlong = 0, totlong = 0;
  qh_memfreeshort(&qh_, &curlong, &totlong);
  // Closing the stream updates errText_ a last time, so the buffer is freed only afterwards.
  if (err_) std::fclose(err_);
  std::free(errText_);
}

bool QhullRun::Build(int dim, int count, double* coords, const char* command) {
  char flags[2000];
  std::snprintf(flags, sizeof(flags), "%s", command);
  // A null output file keeps Qhull from printing a summary or facet list.
  code_ = qh_new_qhull(&qh_, dim, count, coords, False, flags, nullptr, err_);
  return code_ == 0;
}

std::string QhullRun::ErrorText() {
  if (err_ == nullptr) return std::string();
  std::fflush(err_);
  return errText_ != nullptr ? std::string(errText_, errSize_) : std::string();
}

}  // namespace core_io
