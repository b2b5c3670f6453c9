#include "core/io/qhull_run.h"

#include <csetjmp>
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

bool QhullRun::Triangulate() {
  if (qh_.hasTriangulation) return true;
  bool simplicial = true;
  for (facetT* f = qh_.facet_list; f && f->next; f = f->next)
    if (!f->simplicial) {
      simplicial = false;
      break;
    }
  if (simplicial) return true;
  qh_.NOerrexit = False;
  const int code = setjmp(qh_.errexit);
  if (code == 0) qh_triangulate(&qh_);
  qh_.NOerrexit = True;
  code_ = code;
  return code == 0;
}

std::string QhullRun::ErrorText() {
  if (err_ == nullptr) return std::string();
  std::fflush(err_);
  return errText_ != nullptr ? std::string(errText_, errSize_) : std::string();
}

}  // namespace core_io
