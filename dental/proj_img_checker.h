// Finds small features bounded by near-right-angle creases near the outline
// of a part seen from above and returns each as an oriented box with a z
// range: crease-bounded patches below an area limit are grouped, the top view
// of each group is fitted with a minimum-area rectangle, rectangles inside a
// band along the outline of the part's projection survive and overlapping
// ones are merged.
#pragma once

#include <cstdint>
#include <vector>

#include <opencv2/core/types.hpp>

#include "core/image/image.h"
#include "core/mesh/primitive_shapes.h"

namespace core {
class Mesh;
}
namespace cv {
class Mat;
}

struct ProjImgCheckerParams {
  double creaseCosLimit = 0.15;  // |cos| between face normals below this: a crease
  double maxRegionArea = 15.0;   // crease patches smaller than this (mm^2) are candidates
  double bandWidth = 3.0;        // width of the outline band of the mask, mm
  double reserved = 0.9;         // carried, not read
  std::int32_t minGroupFaces = 3;
  double rectGrowth = 0.45;  // added to the width and the height of each fitted rectangle
  double zMargin = 0.5;      // subtracted from a group's lowest z, added to its highest
};

struct BoxCandidate {
  cv::RotatedRect rect;
  float zMin = 0.f;
  float zMax = 0.f;
};

struct ProjectionMask {
  core::Image image;
  double originX = 0.0, originY = 0.0;
  double pixelX = 0.1, pixelY = 0.1;
  int width = 0, height = 0;
};

class ProjImgChecker {
 public:
  // Builds the mesh's adjacency and face normals with areas when missing.
  ProjImgChecker(core::Mesh& mesh, const ProjImgCheckerParams& params);

  // True when the projection image could be made (also with no box found).
  bool Compute(std::vector<core::OrientedBox>& boxes);
  void MarkCreaseEdges(std::vector<bool>& crease) const;
  void GroupFaces(const std::vector<bool>& crease, std::vector<std::vector<int>>& groups) const;
  bool FitBoxes(const std::vector<std::vector<int>>& groups, std::vector<core::OrientedBox>& boxes);
  static bool Init(ProjectionMask& mask, core::Mesh& mesh, const ProjImgChecker& checker);
  static bool RectInsideMask(const ProjectionMask& mask, const ProjImgChecker& checker, const cv::RotatedRect& rect);
  static bool RectsOverlap(const cv::RotatedRect& a, const cv::RotatedRect& b);
  static core::OrientedBox RectToOrientedBox(const BoxCandidate& candidate);
  static void BuildBoundaryBand(core::Image& image, int radius);
  static void ImageToMat(const core::Image& image, cv::Mat& matrix);

 private:
  ProjImgCheckerParams params_;
  core::Mesh* mesh_;
};
