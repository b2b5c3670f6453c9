// Placeholders for the checks of entry_checks.h until they are built: each
// reports that it did not run (a general failure), so the entry marks the
// check "failed" and reports no findings.
#include "tools/printability/checks/entry_checks.h"

namespace printability {
namespace {
constexpr int kNotBuilt = -1000;  // "General default error"
constexpr int kEdgeCheckNotBuilt = 1;
}  // namespace

int DetectSuddenChangeCore(const SurfaceMesh&, const std::string&, std::string&, const std::string&, std::string&,
                           double, double, double) {
  return kNotBuilt;
}

int detectSuddenChange(const std::string&, const std::string&, std::string&, const AffineMatrix12&,
                       const std::string&, std::string&, double, double, double) {
  return kNotBuilt;
}

int detectThickness(const std::string&, std::string&, double, const SurfaceMesh&, const AffineMatrix12&) {
  return kNotBuilt;
}

int FindOverResolutionEdges(SurfaceMesh&, int32_t&, int32_t&, std::string&, double, double, double) {
  return kEdgeCheckNotBuilt;
}

int detectOverResolution(const std::string&, const AffineMatrix12&, int32_t&, int32_t&, std::string&, double, double,
                         double) {
  return -1;
}

int DetectSharpEdges(SurfaceMesh&, bool, int32_t&, std::string&, double) { return kEdgeCheckNotBuilt; }

int DetectSharpEdgesFile(const std::string&, const AffineMatrix12&, bool, int32_t&, std::string&, double) {
  return -1;
}

}  // namespace printability
