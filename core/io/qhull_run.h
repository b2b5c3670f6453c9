// One run of the reentrant Qhull library: the single place the tree calls
// Qhull, for the geometry library's 2D hulls (3D hulls are our own,
// core/io/convex_hull_3d.h).
#pragma once

#include <cstdio>
#include <string>

extern "C" {
#include <libqhull_r/qhull_ra.h>
}

namespace core_io {

// Qhull's reports go to an in-memory stream that the caller may read on
// failure; Qhull's error exit returns here through the run's jump buffer
// instead of ending the process. Each run owns its Qhull state, so runs on
// different threads are independent.
class QhullRun {
 public:
  QhullRun();
  ~QhullRun();
  QhullRun(const QhullRun&) = delete;
  QhullRun& operator=(const QhullRun&) = delete;

  qhT* Get() { return &qh_; }

  // Builds the hull of `count` points of `dim` coordinates (Qhull may move
  // them: joggling works on the array it is given). `command` starts with
  // "qhull" and must not ask for printing or checking. False with Qhull's
  // code in Code() and its report in ErrorText() on failure.
  bool Build(int dim, int count, double* coords, const char* command);

  int Code() const { return code_; }
  // Qhull's report so far; the first line names the error.
  std::string ErrorText();

 private:
  qhT qh_;
  FILE* err_ = nullptr;
  char* errText_ = nullptr;
  size_t errSize_ = 0;
  int code_ = 0;
};

}  // namespace core_io
