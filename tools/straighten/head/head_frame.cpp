/*
 * Turns a head's vertices until its depth panorama shows two openings of like size, then derives a
 * rotation from the openings' pixel positions. Each round redraws the image and reads the
 * openings: none leads to a coarse turn, an unaccepted number ends the search, and a set without a
 * pair leads to a fine turn. Every turn goes into both the vertices and the accumulated product,
 * which must stay in step because the caller builds its result from that product.
 */
#include "tools/straighten/head/head_frame.h"

#include <opencv2/imgproc.hpp>

#include <cmath>

#include "tools/straighten/head/head_panorama.h"

namespace straighten_head {
namespace {

// Search rotations, with cosines and sines of angles taken with pi = 3.1415926.
const Transform& CoarseRingStep() {  // 30 degrees about z
  // The matrix is given by rows: the x axis goes to about (0.866, 0.5, 0), a turn from +x towards
  // +y.
  static const Transform t(0.8660254082502548, -0.49999999226497954, 0, 0.49999999226497954, 0.8660254082502548, 0,
                           0, 0, 1);
  return t;
}
const Transform& CoarseBoxStep() {  // 20 degrees about y
  // Here the x axis goes to about (0.940, 0, 0.342), from +x towards +z; the fine step turns the
  // same way.
  static const Transform t(0.9396926228224405, 0, -0.3420201377303428, 0, 1, 0, 0.3420201377303428, 0,
                           0.9396926228224405);
  return t;
}
const Transform& FineStep() {  // 5 degrees about y
  static const Transform t(0.996194698221486, 0, -0.0871557412647174, 0, 1, 0, 0.0871557412647174, 0,
                           0.996194698221486);
  return t;
}

constexpr int kFineLimit = 20;
constexpr int kMinOpeningPixels = 21;

Vector Normalized(const Vector& v) { return v / std::sqrt(v.squared_length()); }

}  // namespace

std::vector<PanoramaOpening> FindPanoramaOpenings(const cv::Mat& depth) {
  cv::Mat mask;
  // Depth 0 means that no surface was drawn, so the mask is set where the panorama is uncovered.
  cv::compare(depth, 0, mask, cv::CMP_EQ);
  cv::Mat closed;
  cv::morphologyEx(mask, closed, cv::MORPH_CLOSE, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 3)),
                   cv::Point(-1, -1), 1, cv::BORDER_CONSTANT, cv::morphologyDefaultBorderValue());
  std::vector<std::vector<cv::Point>> contours;
  // Outer contours alone are taken, so a covered island inside an opening adds no entry.
  cv::findContours(closed, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);

  const int cols = depth.cols, rows = depth.rows;
  std::vector<PanoramaOpening> openings;
  bool leftEdge = false, rightEdge = false;
  for (const auto& contour : contours) {
    const cv::Rect r = cv::boundingRect(contour);
    // The seam tests precede the general one, so a piece starting at column 1 or 2 that ends in
    // the left half raises the flag and is not listed.
    if (r.x <= 2 && r.y >= 3 && r.x + r.width < cols / 2 && r.y + r.height < rows) {
      leftEdge = true;
    } else if (r.x > cols / 2 && r.x + r.width >= cols - 2 && r.y >= 3 && r.y + r.height < rows) {
      rightEdge = true;
    } else if (r.x >= 1 && r.y >= 1 && r.x + r.width < cols && r.y + r.height < rows &&
               r.width * r.height >= kMinOpeningPixels) {
      openings.push_back({r.x, r.y, r.width, r.height, cv::contourArea(contour)});
    }
  }
  // An emptied list makes the search take a coarse turn, which moves the opening off the seam.
  if (leftEdge && rightEdge) openings.clear();
  return openings;
}

bool FindOpeningPair(const std::vector<PanoramaOpening>& openings, size_t& i, size_t& j) {
  for (size_t a = 0; a < openings.size(); ++a) {
    for (size_t b = a + 1; b < openings.size(); ++b) {
      const PanoramaOpening& p = openings[a];
      const PanoramaOpening& q = openings[b];
      // A contour one pixel wide has area 0, so that test must precede the division. Areas 96 and
      // 100 give 0.96 and pass; 94 and 100 fail.
      if (std::abs(p.w - q.w) <= 4 && std::abs(p.h - q.h) <= 4 && q.area != 0 && p.area / q.area > 0.95) {
        i = a;
        j = b;
        return true;
      }
    }
  }
  return false;
}

HeadFrame FrameFromOpenings(const std::vector<PanoramaOpening>& openings, size_t i, size_t j) {
  std::vector<size_t> others;
  for (size_t k = 0; k < openings.size(); ++k)
    if (k != i && k != j) others.push_back(k);
  // With just two openings nothing is left over, and opening 0, itself one of the pair, serves as
  // the down opening.
  size_t down = 0;
  if (others.size() == 1) {
    down = others[0];
  } else if (others.size() >= 2) {
    const PanoramaOpening& first = openings[others[0]];
    // Of several leftovers, the first is taken if it is taller than wide: 8 wide and 10 high keeps
    // it, 10 wide and 8 high passes on to the second.
    down = first.h <= first.w ? others[1] : others[0];
  }

  const PanoramaOpening& k = openings[down];
  // Column 0 looks along +y and the angle falls as columns rise; row 0 is straight up, and
  // elevation falls with the rows.
  const double phiL = M_PI / 2 - k.x * kPanoramaStep;
  const double phiR = M_PI / 2 - (k.x + k.w) * kPanoramaStep;
  // The half height is an integer division: a height of 7 adds 3 rows.
  const double t = std::tan(M_PI / 2 - (k.y + k.h / 2) * kPanoramaStep);
  // a: away from the middle of the down opening; b: across it, left to right.
  const Vector a = Normalized(Vector(-(std::cos(phiL) + std::cos(phiR)) / 2, -(std::sin(phiL) + std::sin(phiR)) / 2, -t));
  const Vector b(std::cos(phiR) - std::cos(phiL), std::sin(phiR) - std::sin(phiL), 0);
  // Removing the part of b along a makes the rows orthonormal, as a rotation requires.
  const Vector bp = Normalized(b - (b * a) * a);

  HeadFrame out;
  // Since a becomes the third row, it maps to +z and the down opening, opposite to it, to -z.
  out.frame = RotationFromRows(bp, CGAL::cross_product(a, bp), a);
  const PanoramaOpening& p = openings[i];
  const double phi = M_PI / 2 - p.x * kPanoramaStep;
  const Point corner(10 * std::cos(phi), 10 * std::sin(phi), 10 * std::tan(M_PI / 2 - p.y * kPanoramaStep));
  // Only the sign of y counts, so the radius 10 has no effect on the outcome.
  out.halfTurn = out.frame.transform(corner).y() < 0;
  return out;
}

HeadError FindHeadFrame(HeadBranch branch, HeadVertices& V, const HeadFaces& F, cv::Mat& depth, HeadFrame& out) {
  const bool ring = branch == HeadBranch::kRing;
  const Transform& coarse = ring ? CoarseRingStep() : CoarseBoxStep();
  const int coarseLimit = ring ? 12 : 18;
  const size_t minCount = ring ? 3 : 2;
  Transform loop(CGAL::IDENTITY);
  int coarseCount = 0, fineCount = 0;
  for (;;) {
    // Without clearing, pixels covered in the previous pose could hide an opening in this one.
    depth.setTo(0);
    if (RasterizeHeadPanorama(V, F, depth)) return HeadError::kPanoramaFailed;
    const std::vector<PanoramaOpening> openings = FindPanoramaOpenings(depth);
    if (openings.empty()) {
      // The new turn multiplies from the left because it acts after those already in the product.
      loop = coarse * loop;
      TransformRows(coarse, V);
      fineCount = 0;
      // Twelve turns of 30 degrees or eighteen of 20 make a full circle. The count is never reset,
      // so the search ends even when empty views alternate with others.
      if (coarseCount == coarseLimit) return HeadError::kNoOpening;
      ++coarseCount;
      continue;
    }
    if (openings.size() < minCount || openings.size() > 4) return HeadError::kBadCount;
    // Twenty fine steps cover 100 degrees; an empty view in between starts this count afresh.
    if (fineCount >= kFineLimit) return HeadError::kNoPair;
    ++fineCount;
    size_t i = 0, j = 0;
    if (FindOpeningPair(openings, i, j)) {
      out = FrameFromOpenings(openings, i, j);
      out.loop = loop;
      return HeadError::kOk;
    }
    loop = FineStep() * loop;
    TransformRows(FineStep(), V);
  }
}

}  // namespace straighten_head
