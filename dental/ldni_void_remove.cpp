/*
 * Fills trapped voids by flooding the complement of a solid, and finds holes in its base footprint
 * through which the inside can drain. The filling routines invert the solid, discard the empty
 * runs that the flood does not reach, and invert again, after which surface attributes are
 * restored from a copy taken before the solid was overwritten. The hole search works on images:
 * the footprint is filled, the raw footprint is subtracted, and each remaining contour is tested
 * for area, shape and the extent of the open region around it. Accepted hole pixels then serve as
 * flood seeds, or are counted as regions.
 */
#include "dental/ldni_void_remove.h"

#include <algorithm>
#include <cmath>
#include <deque>

#include <opencv2/imgproc.hpp>

#include "core/base/logger.h"
#include "core/base/singleton.h"
#include "dental/ldni_offset_hollow.h"
#include "ldni/ldni_component_labeler.h"
#include "ldni/ldni_footprint.h"
#include "ldni/ldni_offset.h"
#include "ldni/ldni_segment_check.h"

namespace {

using core::LDNI;

// 255 where the pixel has runs.
core::Image RawFootprint(const LDNI& ldni) {
  core::Image image(std::max(0, ldni.sizeX), std::max(0, ldni.sizeY), 1);
  for (int y = 0; y < ldni.sizeY; ++y)
    for (int x = 0; x < ldni.sizeX; ++x)
      image.SetValue(x, y, ldni.elements[static_cast<std::size_t>(x) + static_cast<std::size_t>(y) * ldni.sizeX] ? 255 : 0);
  return image;
}

// Reads elements as unsigned char, so the matrix must be 8-bit with one channel.
void MatToImage(const cv::Mat& m, core::Image& image) {
  image.Resize(m.cols, m.rows, 1);
  for (int y = 0; y < m.rows; ++y)
    for (int x = 0; x < m.cols; ++x) image.SetValue(x, y, m.at<unsigned char>(y, x));
}

// Keeps only the runs of `ldni` reachable from the labeller's seeds (or the given ones).
void KeepReachable(LDNI& ldni, int baseLayer, int pruneBase, const std::vector<const LDNI::RangeElement*>* seeds,
                   const int* bounds = nullptr) {
  core::LDNIComponentLabeler labeler(&ldni, baseLayer);
  if (bounds) {
    labeler.minX = bounds[0];
    labeler.maxX = bounds[1];
    labeler.minY = bounds[2];
    labeler.maxY = bounds[3];
    labeler.minZ = bounds[4];
    labeler.maxZ = bounds[5];
  }
  core::RunSet keep;
  // Given seeds replace the labeller's boundary runs, so just the adjacency is built. The seeds
  // are pointers to runs of this ldni and must still be in its lists when the flood starts.
  if (seeds) {
    labeler.BuildAdjacency();
    core::FloodReachableRuns(keep, *seeds, labeler.neighbours);
  } else {
    labeler.Label();
    core::FloodReachableRuns(keep, labeler.boundaryRuns, labeler.neighbours);
  }
  core::PruneUnreachedRuns(ldni, keep, pruneBase);
}

// ldni := complement of `complement`, with the surface attributes (and the
// gray table they refer to) of `original` restored where its bounds survived.
void RestoreFromComplement(LDNI& ldni, const LDNI& complement, const LDNI& original) {
  complement.Revert(ldni);
  original.CopyElementAttributes(ldni);
  ldni.grayTable = original.grayTable;
  // The runs have been replaced, so pixel lists built earlier would describe the old ones.
  ldni.ClearLayerPixelLists();
}

}  // namespace

void LDNIVoidRemove::Remove(LDNI& ldni, bool keepBase, int layerCount) {
  const int base = keepBase ? FindBaseBoardLayer(ldni, layerCount) : -1;
  LDNI complement;
  // In a 12-layer grid, a column solid at 0 to 4 and 8 to 10 has empty runs 5 to 7 and 11. If 5 to
  // 7 is unreachable it is pruned, and inverting again gives solid 0 to 10.
  ldni.Revert(complement);
  KeepReachable(complement, base, base, nullptr);
  // Must be taken before ldni is overwritten, because the attributes and gray table come from it.
  const LDNI original(ldni);
  RestoreFromComplement(ldni, complement, original);
}

void LDNIVoidRemove::RemoveUnreachable(LDNI& ldni, const core::Vector3d& v, double radius) {
  auto cells = [](double r, double edge) {
    // Rounds to the nearest cell and turns unusable values into 0. A radius of 1 with an edge of
    // 0.3 gives 3 cells, and so a padding of 12 on each side.
    const double c = edge > 0 ? r / edge + 0.5 : 0.0;
    return c > 0 && c < 1e6 ? static_cast<int>(c) : 0;
  };
  const int rx = cells(radius, v.x), ry = cells(radius, v.y), rz = cells(radius, v.z);
  const int px = 2 * rx + 6, py = 2 * ry + 6, pz = 2 * rz + 6;

  // The margin gives the sphere empty room around the model, so it can approach from outside.
  // Offset and origin move back by the padding to keep the model in place.
  LDNI padded(ldni.sizeX + 2 * px, ldni.sizeY + 2 * py, ldni.sizeZ + 2 * pz);
  padded.SetOffset(ldni.offsetX - px, ldni.offsetY - py, ldni.offsetZ - pz);
  padded.origin[0] = ldni.origin[0] - px * v.x;
  padded.origin[1] = ldni.origin[1] - py * v.y;
  padded.origin[2] = ldni.origin[2] - pz * v.z;
  LDNI::UnionAt(padded, padded.sizeX, padded.sizeY, ldni, ldni.sizeX, ldni.sizeY, px, py, pz);
  LDNI freeSpace;
  padded.Revert(freeSpace);

  LDNIOffsetParams params;
  params.voxelSize = v;
  // Shrinking the free space by the radius leaves the positions where the sphere's centre fits.
  params.distance = -radius;
  params.mode = 2;
  params.enlargeZ = true;  // no effect without enlargeXY: the grid stays
  LDNI centres;
  LDNIOffset(&freeSpace, params).Run(centres);
  // Limits the labeller to the model's part of the padded grid: with 124 cells across and a
  // padding of 12, x gets 12 and 112.
  const int bounds[6] = {px, centres.sizeX - px, py, centres.sizeY - py, pz, centres.sizeZ - pz};
  KeepReachable(centres, -1, -1, nullptr, bounds);

  // Growing the reachable centres by the radius restores the space the sphere sweeps. The extra
  // two cells let that space overlap the solid's surface, and the union with the original below
  // puts back any solid this takes away.
  params.distance = radius + 2 * v.x;
  LDNIOffset(&centres, params).Run(freeSpace);

  padded.SetSize(ldni.sizeX, ldni.sizeY, ldni.sizeZ + 2 * rz + 5);
  // The negative offsets undo the padding, so the swept space lines up with the original grid
  // before it is inverted.
  LDNI::UnionAt(padded, padded.sizeX, padded.sizeY, freeSpace, freeSpace.sizeX, freeSpace.sizeY, -px, -py, -pz);
  const LDNI original(ldni);
  padded.Revert(ldni);
  LDNI::UnionAt(ldni, ldni.sizeX, ldni.sizeY, original, original.sizeX, original.sizeY, 0, 0, 0);
  // Nothing of the result lies above the original grid.
  ldni.CutFromLayer(original.sizeZ);
  // Has to follow the union and the cut, since the attributes are to be matched to the final runs.
  original.CopyElementAttributes(ldni);
  ldni.grayTable = original.grayTable;
  ldni.sizeZ = original.sizeZ;
  ldni.SetOffset(original.offsetX, original.offsetY, original.offsetZ);
  for (int k = 0; k < 3; ++k) ldni.origin[k] = original.origin[k];
  ldni.ClearLayerPixelLists();
}

bool LDNIVoidRemove::RemoveByBaseBoard(LDNI& ldni, int thickness) {
  if (thickness < 1) {
    core::Singleton<core::Logger>::Instance().Log("LDNIVoidRemove::RemoveByBaseBoard", "boardThickness is too small");
    return false;
  }
  // Copied before the board is added, so the restored attributes are those of the solid without
  // it.
  const LDNI original(ldni);
  // Centres the board on the detected layer. Layer 6 with thickness 5 gives a base of 4 and a
  // board from 4 to 8. A start below 1 is moved to layer 0, keeping the full thickness.
  int base = FindBaseBoardLayer(ldni, 40) - thickness / 2;
  if (base < 1) base = 0;
  // One run serves as the operand for every non-empty column. It stays owned here and is freed
  // after the loop.
  LDNI::RangeElement* board = LDNI::RangeElement::Create(base, base + thickness - 1);
  for (LDNI::RangeElement*& head : ldni.elements) {
    if (head) core::UnionElements(head, board, 0);
  }
  LDNI::RangeElement::Free(board);
  LDNI complement;
  ldni.Revert(complement);
  KeepReachable(complement, -1, -1, nullptr);
  RestoreFromComplement(ldni, complement, original);
  return true;
}

void LDNIVoidRemove::MeasureHoleRegion(HoleRegionQuery& q) {
  // The area field carries the budget in and the result out, so the budget is saved before it is
  // overwritten.
  const float budget = q.area;
  const float s2 = q.pixelSize * q.pixelSize;
  // A largest area of 270 with pixelSize 0.5 allows 1080 hole pixels and 2160 visits. A pixel size
  // of 0 allows none, so the first hole pixel overflows.
  const long long g = s2 > 0 ? static_cast<long long>(q.largestArea / s2) : 0;
  const long long maxVisits = 2 * g;
  const int w = q.marks->GetWidth(), h = q.marks->GetHeight();
  long long holes = 0, visits = 0;
  std::deque<std::pair<int, bool>> queue;
  // The seed is counted as hole without being classified, and must lie inside the marks image.
  queue.emplace_back(q.seedX + q.seedY * w, true);
  // Returns whether the walk may enter the pixel, while flagged says whether it counts as hole.
  // With baseLayer 2 and wallLayer 10, a first run starting at 5 is a hole; a run 0 to 4 followed
  // by one at 15 is entered but not counted; a run 0 to 4 followed by one at 8 blocks, as does a
  // run 0 to 12.
  auto classify = [&](int x, int y, bool& flagged) {
    const LDNI::RangeElement* first = nullptr;
    if (x < q.ldni->sizeX && y < q.ldni->sizeY) {
      first = q.ldni->elements[static_cast<std::size_t>(x) + static_cast<std::size_t>(y) * q.ldni->sizeX];
    }
    if (!first || first->start > q.baseLayer) {
      flagged = true;  // open bottom: counts as hole
      return true;
    }
    if (first->end < q.wallLayer) {
      flagged = false;
      return !(first->next && first->next->start <= q.wallLayer);
    }
    return false;  // wall
  };
  while (!queue.empty()) {
    const auto [i, flag] = queue.front();
    queue.pop_front();
    const int x = i % w, y = i / w;
    // Several neighbours can queue the same pixel, so the mark is tested again here to count it
    // once. Marks persist between calls that share the image: a seed in a region already walked
    // yields area 0.
    if (*q.marks->At(x, y) == 128) continue;
    q.marks->SetValue(x, y, 128);
    holes += flag ? 1 : 0;
    if (holes > g || visits >= maxVisits) break;
    ++visits;
    // 8 neighbours inside the image: a row's edge never reaches the next row.
    for (int dy = -1; dy <= 1; ++dy) {
      for (int dx = -1; dx <= 1; ++dx) {
        if (dx == 0 && dy == 0) continue;
        const int nx = x + dx, ny = y + dy;
        if (nx < 0 || ny < 0 || nx >= w || ny >= h) continue;
        if (nx >= q.footprint->GetWidth() || ny >= q.footprint->GetHeight() || *q.footprint->At(nx, ny) == 0) continue;
        if (*q.marks->At(nx, ny) == 128) continue;
        bool flagged = false;
        if (classify(nx, ny, flagged)) queue.emplace_back(nx + ny * w, flagged);
      }
    }
  }
  q.area = static_cast<float>(holes) * s2;
  q.overflowing = visits > maxVisits || holes > g;
  // The budget is truncated to whole pixels. At pixelSize 0.5 a budget of 1.2 becomes 4 pixels, so
  // a fifth one makes the region leak.
  q.leaking = s2 > 0 && holes > static_cast<long long>(budget / s2);
}

void LDNIVoidRemove::ClassifyHoles(const LDNI& ldni, const core::Image& raw, core::Image& holes,
                                   std::vector<HoleCircle>* circles, int baseLayer, core::Image* largeHoles,
                                   float s, int wallLayer) {
  // On entry holes contains the filled footprint. This copy bounds the later walk, because the
  // image itself is about to be reduced to the difference.
  const core::Image filled(holes);
  if (holes.GetWidth() == raw.GetWidth() && holes.GetHeight() == raw.GetHeight() &&
      holes.GetChannels() == raw.GetChannels() && holes.GetData() && raw.GetData()) {
    const std::size_t n = static_cast<std::size_t>(holes.GetWidth()) * holes.GetHeight() * holes.GetChannels();
    for (std::size_t i = 0; i < n; ++i) {
      holes.GetData()[i] = static_cast<unsigned char>(std::max(0, holes.GetData()[i] - raw.GetData()[i]));
    }
  }
  cv::Mat opened;
  core::ImageToMat(holes, opened);
  // The element size is odd, so it has a centre pixel: s = 0.125 gives 5. Eroding and then
  // dilating removes specks and slits too narrow for the element, and size 1 leaves the image as
  // it is.
  const int k = 2 * static_cast<int>(s > 0 ? std::min(0.25f / s, 1e4f) : 0.f) + 1;
  const cv::Mat element = cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(k, k));
  cv::erode(opened, opened, element);
  cv::dilate(opened, opened, element);

  std::vector<std::vector<cv::Point>> contours;
  std::vector<cv::Vec4i> hierarchy;
  // Works on a clone because some OpenCV releases alter the input, and the opened image is still
  // needed for the marks.
  cv::findContours(opened.clone(), contours, hierarchy, cv::RETR_TREE, cv::CHAIN_APPROX_SIMPLE);
  std::vector<core::ContourLink> links(hierarchy.size());
  for (std::size_t i = 0; i < hierarchy.size(); ++i) links[i] = {hierarchy[i][0], hierarchy[i][1], hierarchy[i][2], hierarchy[i][3]};
  std::vector<int> top;
  core::TopLevelContours(links, top);

  cv::Mat accepted = cv::Mat::zeros(opened.size(), CV_8UC1);
  cv::Mat large;
  if (largeHoles) large = cv::Mat::zeros(opened.size(), CV_8UC1);
  core::Image marks;
  MatToImage(opened, marks);
  const float s2 = s * s;
  for (int index : top) {
    const std::vector<cv::Point>& contour = contours[static_cast<std::size_t>(index)];
    // The contour runs through pixel centres, so its area is smaller than the pixel count: a 10 by
    // 10 block measures 81, or 20.25 at s = 0.5.
    const float area = static_cast<float>(cv::contourArea(contour)) * s2;
    if (area >= 0.1f && area <= 270.f) {
      // fitEllipse needs at least five points.
      if (contour.size() < 5) continue;
      const cv::RotatedRect ellipse = cv::fitEllipse(contour);
      const int cx = static_cast<int>(std::lround(ellipse.center.x)), cy = static_cast<int>(std::lround(ellipse.center.y));
      // A fitted centre can fall outside the image, where reading the mark would be invalid.
      if (!(ellipse.center.x >= 0 && ellipse.center.y >= 0 && cx < opened.cols && cy < opened.rows)) continue;
      HoleRegionQuery q;
      q.ldni = &ldni;
      q.footprint = &filled;
      q.marks = &marks;
      // The centre of a bent region may lie off the region itself. A contour point belongs to it
      // and is used as the seed instead.
      if (*marks.At(cx, cy) != 0) {
        q.seedX = cx;
        q.seedY = cy;
      } else {
        q.seedX = contour[0].x;
        q.seedY = contour[0].y;
      }
      // The budget is a fifth above the contour's own area. A walk that finds more has spread past
      // the outline, and such a leaking hole is accepted without the shape test.
      q.area = 1.2f * area;
      q.pixelSize = s;
      q.baseLayer = baseLayer;
      q.wallLayer = wallLayer;
      MeasureHoleRegion(q);
      if (q.overflowing) continue;
      bool accept = q.leaking;
      if (!accept) {
        // A fitted size of 5 by 10 gives 0.5 and passes, while 4 by 10 gives 0.4 and is too
        // elongated.
        const double ratio = ellipse.size.height > 0 ? ellipse.size.width / ellipse.size.height : 0.0;
        accept = q.area >= 0.1f && q.area <= 270.f && ratio >= 0.42 && ratio <= 1.0;
      }
      if (!accept) continue;
      if (circles) {
        cv::Point2f centre;
        float radius = 0;
        cv::minEnclosingCircle(contour, centre, radius);
        HoleCircle c;
        // Converts pixels to world units: origin 10, centre 40 and s = 0.1 give 14.
        c.x = static_cast<float>(ldni.origin[0] + centre.x * s);
        c.y = static_cast<float>(ldni.origin[1] + centre.y * s);
        c.radius = radius * s;
        circles->push_back(c);
      }
      cv::drawContours(accepted, contours, index, cv::Scalar(255), cv::FILLED, cv::LINE_8);
    } else if (area > 270.f && largeHoles) {
      cv::drawContours(large, contours, index, cv::Scalar(255), cv::FILLED, cv::LINE_8);
      // Draws the outline again with a thick stroke so the mask also covers the rim. At s = 0.25
      // the stroke is 3 pixels wide.
      cv::drawContours(large, contours, index, cv::Scalar(255), static_cast<int>(0.5f / s + 0.5f) + 1, cv::LINE_8);
    }
  }
  MatToImage(accepted, holes);
  if (largeHoles) MatToImage(large, *largeHoles);
}

void LDNIVoidRemove::FindBaseHoles(const LDNI& ldni, core::Image& filled, core::Image& holes,
                                   std::vector<HoleCircle>* circles, int baseLayer, core::Image* largeHoles,
                                   float pixelSize, int wallLayer) {
  const core::Image raw = RawFootprint(ldni);
  filled = raw;
  filled.FillHoles();
  // Starts as the filled image, not the difference, because ClassifyHoles subtracts the raw
  // footprint itself.
  holes = filled;
  ClassifyHoles(ldni, raw, holes, circles, baseLayer, largeHoles, pixelSize, wallLayer);
}

void LDNIVoidRemove::VoidsThroughBaseHoles(LDNI& source, LDNI& output, int layerCount,
                                           core::LdniSegmentCheck* checker, float pixelSize) {
  const int b = FindBaseBoardLayer(source, layerCount);
  const int m = std::min(layerCount - 1, b);
  source.Revert(output);
  output.CutFromLayer(layerCount);
  core::Image filled, holes, large;
  FindBaseHoles(source, filled, holes, nullptr, m, &large, pixelSize, 0);
  // Runs before the seeds are gathered, so any change it makes to the hole image affects which
  // columns drain.
  if (checker) checker->Run(holes);
  cv::Mat f, e;
  core::ImageToMat(filled, f);
  // At pixelSize 0.125 the element is 13 pixels wide. Pixels set in the filled footprint but
  // cleared by this erosion form the edge band tested below.
  const int k = 2 * static_cast<int>(pixelSize > 0 ? std::min(0.75f / pixelSize, 1e4f) : 0.f) + 1;
  cv::erode(f, e, cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(k, k)));
  std::vector<const LDNI::RangeElement*> seeds;
  auto setAt = [](const core::Image& image, int x, int y) {
    return x < image.GetWidth() && y < image.GetHeight() && *image.At(x, y) != 0;
  };
  for (int y = 0; y < output.sizeY; ++y) {
    for (int x = 0; x < output.sizeX; ++x) {
      LDNI::RangeElement*& head = output.elements[static_cast<std::size_t>(x) + static_cast<std::size_t>(y) * output.sizeX];
      // Columns outside the footprint or in a large hole lose their empty runs, so the flood
      // cannot pass through them.
      if (!setAt(filled, x, y) || setAt(large, x, y)) {
        LDNI::RangeElement::FreeList(head);
        head = nullptr;
      } else if (e.at<unsigned char>(y, x) == 0) {
        // Edge band: only a first run from layer 0 stays.
        if (head && head->start == 0) {
          LDNI::RangeElement::FreeList(head->next);
          head->next = nullptr;
        } else {
          LDNI::RangeElement::FreeList(head);
          head = nullptr;
        }
      } else if (setAt(holes, x, y) && head) {
        // A column's head is not changed again after its own turn in the loop, so the stored
        // pointer stays valid for the flood.
        seeds.push_back(head);
      }
    }
  }
  KeepReachable(output, m, -1, &seeds);
}

int LDNIVoidRemove::CountBaseHoles(const LDNI& ldni, double pixelSize, double minArea) {
  const core::Image raw = RawFootprint(ldni);
  core::Image holes(raw);
  holes.FillHoles();
  ClassifyHoles(ldni, raw, holes, nullptr, 0, nullptr, static_cast<float>(pixelSize), 0);
  std::vector<core::PixelList> regions;
  holes.ConnectedRegions(regions);
  // A minArea of 2 at pixelSize 0.5 is 8 cells, and a region needs at least 9 to be counted.
  const double cells = pixelSize > 0 ? minArea / (pixelSize * pixelSize) : 0.0;
  const long long limit = cells > 0 ? static_cast<long long>(std::min(cells, 9e18)) : 0;
  int count = 0;
  for (const auto& r : regions) count += static_cast<long long>(r.size()) > limit ? 1 : 0;
  return count;
}

void LDNIVoidRemove::ColumnHeadroom(const LDNI& source, LDNI& output, int layerCount) {
  if (layerCount <= 0) return;
  core::Image footprint = RawFootprint(source);
  footprint.FillHoles();
  output.SetSize(source.sizeX, source.sizeY, source.sizeZ);
  output.SetOffset(source.offsetX, source.offsetY, source.offsetZ);
  for (int k = 0; k < 3; ++k) output.origin[k] = source.origin[k];
  // The last layer to fill, inclusive. With layerCount 10 in a taller grid it is 9: runs 0 to 2
  // and 5 to 6 give a headroom run from 7 to 9, a run reaching layer 9 gives none, and an empty
  // column inside the filled footprint gets 0 to 9.
  const int top = std::min(output.sizeZ, layerCount) - 1;
  for (int y = 0; y < source.sizeY; ++y) {
    for (int x = 0; x < source.sizeX; ++x) {
      if (*footprint.At(x, y) == 0) continue;
      const LDNI::RangeElement* r = source.elements[static_cast<std::size_t>(x) + static_cast<std::size_t>(y) * source.sizeX];
      int from = 0;
      bool reaches = false;
      for (; r; r = r->next) {
        if (r->end >= top) reaches = true;
        from = r->end + 1;
      }
      if (reaches || from > top) continue;
      output.SetPixelElements(x, y, LDNI::RangeElement::Create(from, top));
    }
  }
}

void BaseFootprintImage(LDNI& ldni, core::Image& image, int layerCount, int radius) {
  const int b = FindBaseBoardLayer(ldni, layerCount);
  // The band is layerCount layers high unless the grid ends first: b = 3 and layerCount 5 cover
  // layers 3 to 7.
  const int top = std::min(ldni.sizeZ - 1, layerCount + b - 1);
  image.Resize(std::max(0, ldni.sizeX), std::max(0, ldni.sizeY), 1);
  for (int y = 0; y < ldni.sizeY; ++y) {
    for (int x = 0; x < ldni.sizeX; ++x) {
      unsigned char value = 0;
      for (const LDNI::RangeElement* r = ldni.elements[static_cast<std::size_t>(x) + static_cast<std::size_t>(y) * ldni.sizeX];
           r; r = r->next) {
        // Stopping here relies on the column's runs being in ascending order.
        if (r->start > top) break;
        if (r->end >= b) {
          value = 255;
          break;
        }
      }
      image.SetValue(x, y, value);
    }
  }
  // Filling must come before eroding, otherwise the erosion would also widen the interior holes.
  image.FillHoles();
  image.ErodeEllipse(radius);
}
