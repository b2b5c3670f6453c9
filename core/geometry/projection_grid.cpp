/*
 * Rasterises mesh edges and faces into a byte mask with OpenCV and reshapes that mask through
 * contours, closing and minimum-area rectangles. Vertices become cells through the frame, and
 * drawing into the grid goes through cv::Mat headers that own no memory. The contour fills share
 * one path: edges are drawn into a scratch image, its contour tree is grouped by depth, and chosen
 * depths are painted into the grid. Face masks pass instead through a cleaning step that turns the
 * two largest blobs into rectangles. Create fixes frame and size; on a grid without cells, drawing
 * does nothing.
 */
#include "core/geometry/projection_grid.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "core/io/atomic_file.h"

namespace core {
namespace {

// Cells needed to reach the far edge of an extent: ceil(extent / cell) + 1.
int32_t CellCount(double extent, double cell) {
  // An extent of 10 with cells of 3 gives ceil(3.33) + 1 = 5 cells. A NaN quotient fails the >=
  // test and gives 0; an infinite one passes it and throws, before the cast to int32 could
  // overflow.
  double n = std::ceil(extent / cell);
  if (!(n >= 0.0)) return 0;
  if (n + 1.0 > 2147483647.0) throw std::length_error("ProjectionGrid: grid too large");
  return static_cast<int32_t>(n) + 1;
}

// The Mat is a header over the image's own bytes, so drawing into it changes the image, and it
// must not be used once the image is resized or destroyed. Callers first check for one channel,
// which makes the row step equal to the width.
cv::Mat WrapImage(Image& image) {
  if (image.GetWidth() <= 0 || image.GetHeight() <= 0 || image.GetData() == nullptr) return cv::Mat();
  return cv::Mat(image.GetHeight(), image.GetWidth(), CV_8UC1, image.GetData(),
                 static_cast<size_t>(image.GetWidth()) * image.GetChannels());
}

cv::Point CellPoint(const GridFrame& frame, const _Vector3<double>& p) {
  _Vector2<int32_t> c = frame.CellOf(p.x, p.y);
  return cv::Point(c.x, c.y);
}

// OpenCV's drawing works in int coordinates with an internal shift; cells far
// outside the image are pulled in to a range that clips the same way.
cv::Point Clamp(cv::Point p) {
  const int lim = 1 << 24;
  return cv::Point(std::clamp(p.x, -lim, lim), std::clamp(p.y, -lim, lim));
}

void DrawEdgeList(cv::Mat& img, const Mesh& mesh, const GridFrame& frame, const IndexPairList& edges,
                  int thickness) {
  if (img.empty()) return;
  const auto& v = mesh.GetVertices();
  const int32_t n = static_cast<int32_t>(v.size());
  for (const auto& e : edges) {
    // Pairs naming a vertex the mesh lacks are skipped, negative indices included, and the rest of
    // the list is still drawn.
    if (e.first < 0 || e.second < 0 || e.first >= n || e.second >= n) continue;
    cv::line(img, Clamp(CellPoint(frame, v[e.first])), Clamp(CellPoint(frame, v[e.second])),
             cv::Scalar(255), thickness, cv::LINE_4, 0);
  }
}

// Record k describes contour k. The order must be kept, since the links inside the records are
// indices into this same list.
std::vector<ContourRecord> ToRecords(const std::vector<cv::Vec4i>& h) {
  std::vector<ContourRecord> out(h.size());
  for (size_t k = 0; k < h.size(); ++k) out[k] = {h[k][0], h[k][1], h[k][2], h[k][3]};
  return out;
}

// The four corners of the minimum-area rectangle, rounded half to even.
std::vector<cv::Point> RectCorners(const std::vector<cv::Point>& pts) {
  // No points give no corners, which callers take as nothing to draw. Otherwise four come back,
  // even when a single point or a straight row makes some of them coincide.
  std::vector<cv::Point> out;
  if (pts.empty()) return out;
  cv::RotatedRect r = cv::minAreaRect(pts);
  cv::Point2f c[4];
  r.points(c);
  for (auto& q : c)
    out.emplace_back(static_cast<int>(std::nearbyint(q.x)), static_cast<int>(std::nearbyint(q.y)));
  return out;
}

void CleanRegionsMat(cv::Mat& work, cv::Mat& target, int value, double cell) {
  if (work.empty() || target.empty() || !(cell > 0.0) || !std::isfinite(cell)) return;
  // Radii in cells: f is half a unit, e is f less a hundredth of a unit rounded up. With cells of
  // 0.1, f = 5, g = 1 and e = 4, so blobs end up about one cell larger all round than after a
  // plain closing.
  double fd = std::ceil(0.5 / cell), gd = std::ceil(0.01 / cell);
  // A cell this small would need a structuring element beyond any image.
  if (fd > 4096.0) return;
  int f = static_cast<int>(fd), g = static_cast<int>(gd);
  int e = f - g;
  cv::Mat padded;
  // The border of f cells lets the dilation spread past the image edge and the erosion bring it
  // back, so blobs near the edge are treated like those in the middle.
  cv::copyMakeBorder(work, padded, f, f, f, f, cv::BORDER_CONSTANT, cv::Scalar(0));
  cv::dilate(padded, padded,
             cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(2 * f + 1, 2 * f + 1)));
  // Cells of half a unit or more give f = g = 1 and e = 0; the erosion is then left out and the
  // blobs stay one cell larger.
  if (e > 0)
    cv::erode(padded, padded,
              cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(2 * e + 1, 2 * e + 1)));
  // Cutting the border off restores the old coordinates. Size and type match work, so copyTo
  // writes into its existing memory, which may belong to a caller's image.
  padded(cv::Rect(f, f, work.cols, work.rows)).copyTo(work);

  std::vector<std::vector<cv::Point>> contours;
  std::vector<cv::Vec4i> hierarchy;
  cv::findContours(work, contours, hierarchy, cv::RETR_TREE, cv::CHAIN_APPROX_SIMPLE);
  std::vector<std::vector<int32_t>> levels;
  // Only outermost contours compete for the two places; holes and anything inside them lie deeper
  // in the tree.
  ProjectionGrid::ContourLevels(ToRecords(hierarchy), levels, 1);
  std::vector<std::pair<double, int32_t>> byArea;
  for (int32_t c : levels[0]) byArea.emplace_back(cv::contourArea(contours[c]), c);
  // The stable sort keeps contour order among equal areas, so a tie for second place goes to the
  // contour found first.
  std::stable_sort(byArea.begin(), byArea.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  for (size_t k = 0; k < byArea.size() && k < 2; ++k) {
    std::vector<cv::Point> corners = RectCorners(contours[byArea[k].second]);
    cv::fillConvexPoly(target, corners, cv::Scalar(value), cv::LINE_8, 0);
  }
}

}  // namespace

// The caller owns the result and releases it with Delete. An invalid box or a cell size that is
// not positive still returns a grid, but one with no cells.
ProjectionGrid* ProjectionGrid::Create(Mesh& mesh, double cellSize) {
  auto* g = new ProjectionGrid();
  g->frame_.cellSize = cellSize;
  g->mesh_ = &mesh;
  mesh.UpdateBoundingBox(false);
  const BoundingBox& box = mesh.GetBoundingBox();
  if (box.IsValid() && cellSize > 0.0) {
    g->frame_.originX = box.min.x;
    g->frame_.originY = box.min.y;
    try {
      g->cols_ = CellCount(box.max.x - box.min.x, cellSize);
      g->rows_ = CellCount(box.max.y - box.min.y, cellSize);
      // Both factors fit in 31 bits, so the 64-bit product cannot overflow.
      if (static_cast<int64_t>(g->cols_) * g->rows_ > 2147483647LL)
        throw std::length_error("ProjectionGrid: grid too large");
      g->image_.assign(static_cast<size_t>(g->cols_) * g->rows_, 0);
    } catch (...) {
      // Nothing else owns the raw pointer yet, so a throw from the size checks or the allocation
      // must free it here.
      delete g;
      throw;
    }
  }
  return g;
}

void ProjectionGrid::Delete(ProjectionGrid* grid) { delete grid; }

bool ProjectionGrid::IsOccupied(const _Vector2<double>& p) const {
  _Vector2<int32_t> c = frame_.CellOf(p);
  // Both axes are tested before the offset is formed: with 10 columns, x = 12 in row 0 would
  // otherwise read the cell at x = 2 in row 1.
  if (c.x < 0 || c.y < 0 || c.x >= cols_ || c.y >= rows_) return false;
  return image_[static_cast<size_t>(c.y) * cols_ + c.x] != 0;
}

namespace {
// The Mat shares the vector's bytes, so drawing changes the grid directly; reallocating the vector
// would leave the Mat dangling.
cv::Mat GridMat(std::vector<uint8_t>& image, int32_t cols, int32_t rows) {
  if (cols <= 0 || rows <= 0) return cv::Mat();
  return cv::Mat(rows, cols, CV_8UC1, image.data());
}
}  // namespace

void ProjectionGrid::DrawEdges(const IndexPairList& edges) {
  cv::Mat img = GridMat(image_, cols_, rows_);
  DrawEdgeList(img, *mesh_, frame_, edges, 1);
}

void ProjectionGrid::DrawEdges(Image& target, const IndexPairList& edges, int32_t thickness) const {
  if (target.GetChannels() != 1) return;
  cv::Mat img = WrapImage(target);
  DrawEdgeList(img, *mesh_, frame_, edges, thickness);
}

// Goes through the tree breadth first: a level is made of the children of the level before it,
// with contour 0 as head of the top chain. Step k appends level k + 1, so maxLevel 1 gives up to
// three levels, of which the last may be empty.
void ProjectionGrid::ContourLevels(const std::vector<ContourRecord>& hierarchy,
                                   std::vector<std::vector<int32_t>>& levels, int32_t maxLevel) {
  // One level is present even for an empty tree, so callers may read levels[0] unchecked, while
  // deeper levels need a size test.
  levels.emplace_back();
  if (hierarchy.empty()) return;
  const int32_t n = static_cast<int32_t>(hierarchy.size());
  for (int32_t c = 0; c >= 0 && c < n; c = hierarchy[c][0]) levels[0].push_back(c);
  for (int32_t k = 0; k <= maxLevel; ++k) {
    if (levels[k].empty()) break;
    std::vector<int32_t> next;
    for (int32_t c : levels[k])
      for (int32_t ch = hierarchy[c][2]; ch >= 0 && ch < n; ch = hierarchy[ch][0]) next.push_back(ch);
    levels.push_back(std::move(next));
  }
}

void ProjectionGrid::FindContours(const IndexPairList& edges, ContourList& contours,
                                  std::vector<ContourRecord>& hierarchy,
                                  std::vector<std::vector<int32_t>>& levels, int32_t maxLevel) const {
  contours.clear();
  hierarchy.clear();
  levels.clear();
  if (cols_ <= 0 || rows_ <= 0) {
    levels.emplace_back();
    return;
  }
  cv::Mat img = cv::Mat::zeros(rows_, cols_, CV_8UC1);
  // Wide lines bridge small breaks, so that an outline closes. A closed loop then gives two nested
  // contours, the outer border of its line at depth 0 and the inner border at depth 1; loops drawn
  // inside it start at depth 2.
  DrawEdgeList(img, *mesh_, frame_, edges, 4);
  std::vector<std::vector<cv::Point>> cvContours;
  std::vector<cv::Vec4i> cvHierarchy;
  cv::findContours(img, cvContours, cvHierarchy, cv::RETR_TREE, cv::CHAIN_APPROX_SIMPLE);
  contours.resize(cvContours.size());
  for (size_t k = 0; k < cvContours.size(); ++k)
    for (const auto& p : cvContours[k]) contours[k].emplace_back(p.x, p.y);
  hierarchy = ToRecords(cvHierarchy);
  ContourLevels(hierarchy, levels, maxLevel);
}

namespace {
std::vector<cv::Point> ToCv(const std::vector<_Vector2<int32_t>>& c) {
  std::vector<cv::Point> out;
  out.reserve(c.size());
  for (const auto& p : c) out.emplace_back(p.x, p.y);
  return out;
}
// Fills (thickness < 0) or outlines one contour; with no hierarchy argument
// only that contour is drawn.
void DrawOne(cv::Mat& img, const std::vector<_Vector2<int32_t>>& c, int value, int thickness) {
  std::vector<std::vector<cv::Point>> one{ToCv(c)};
  cv::drawContours(img, one, 0, cv::Scalar(value), thickness, cv::LINE_8);
}
}  // namespace

// Paints the outermost contours solid, so loops nested in them vanish under the fill. Cells
// outside them keep their value.
void ProjectionGrid::FillContours(const IndexPairList& edges) {
  ContourList contours;
  std::vector<ContourRecord> hierarchy;
  std::vector<std::vector<int32_t>> levels;
  FindContours(edges, contours, hierarchy, levels, 1);
  cv::Mat img = GridMat(image_, cols_, rows_);
  if (img.empty()) return;
  for (int32_t c : levels[0]) DrawOne(img, contours[c], 255, cv::FILLED);
}

// Depth 2 holds the outer borders of loops drawn inside an outermost loop, and these are the
// holes. They must be cut after the depth 0 fill, which would cover them again.
void ProjectionGrid::FillContoursKeepHoles(const IndexPairList& edges) {
  ContourList contours;
  std::vector<ContourRecord> hierarchy;
  std::vector<std::vector<int32_t>> levels;
  FindContours(edges, contours, hierarchy, levels, 2);
  cv::Mat img = GridMat(image_, cols_, rows_);
  if (img.empty()) return;
  for (int32_t c : levels[0]) DrawOne(img, contours[c], 255, cv::FILLED);
  if (levels.size() >= 3)
    for (int32_t c : levels[2]) {
      // The rim is redrawn after the clearing and straddles the border, so the hole left open is
      // about four cells narrower on each side.
      DrawOne(img, contours[c], 0, cv::FILLED);
      DrawOne(img, contours[c], 255, 8);
    }
}

// Hollows each outermost region down to a rim, then fills inner contours back in: those at depth 1
// when they have few points, those at depth 2 whatever their size.
void ProjectionGrid::OutlineContoursFillSmallHoles(const IndexPairList& edges) {
  ContourList contours;
  std::vector<ContourRecord> hierarchy;
  std::vector<std::vector<int32_t>> levels;
  FindContours(edges, contours, hierarchy, levels, 2);
  cv::Mat img = GridMat(image_, cols_, rows_);
  if (img.empty()) return;
  for (int32_t c : levels[0]) {
    DrawOne(img, contours[c], 0, cv::FILLED);
    DrawOne(img, contours[c], 255, 3);
  }
  if (levels.size() >= 2)
    for (int32_t c : levels[1]) {
      int32_t parent = hierarchy[c][3];
      size_t parentCount = parent >= 0 ? contours[parent].size() : 0;
      // This compares point counts, not areas, and straight runs are stored by their ends. With
      // integer division, a parent of 45 points admits inner contours of up to 4 points, and one
      // of fewer than 10 admits none.
      if (contours[c].size() > parentCount / 10) continue;
      DrawOne(img, contours[c], 255, cv::FILLED);
      DrawOne(img, contours[c], 255, 3);
    }
  if (levels.size() >= 3)
    for (int32_t c : levels[2]) DrawOne(img, contours[c], 255, cv::FILLED);
}

// Faces are first united in a scratch image, so that neighbouring triangles form one blob. The
// grid itself changes only where the resulting rectangles are zeroed.
void ProjectionGrid::FillFaces(const std::vector<int32_t>& faces) {
  if (faces.empty() || cols_ <= 0 || rows_ <= 0) return;
  cv::Mat work = cv::Mat::zeros(rows_, cols_, CV_8UC1);
  const int64_t faceCount = static_cast<int64_t>(mesh_->GetFaceCount());
  for (int32_t f : faces) {
    if (f < 0 || f >= faceCount) continue;
    std::vector<cv::Point> tri;
    for (int k = 0; k < 3; ++k) tri.push_back(Clamp(CellPoint(frame_, mesh_->GetCorner(f, k))));
    cv::fillConvexPoly(work, tri, cv::Scalar(255), cv::LINE_8, 0);
  }
  cv::Mat target = GridMat(image_, cols_, rows_);
  CleanRegionsMat(work, target, 0, frame_.cellSize);
}

// Shared vertices are gathered repeatedly, which does not change the enclosing rectangle. A list
// without a valid face index gives an empty result too.
void ProjectionGrid::RegionRects(const std::vector<int32_t>& faces,
                                 std::vector<_Vector2<int32_t>>& out) const {
  out.clear();
  std::vector<cv::Point> pts;
  const int64_t faceCount = static_cast<int64_t>(mesh_->GetFaceCount());
  for (int32_t f : faces) {
    if (f < 0 || f >= faceCount) continue;
    for (int k = 0; k < 3; ++k) pts.push_back(Clamp(CellPoint(frame_, mesh_->GetCorner(f, k))));
  }
  for (const auto& p : RectCorners(pts)) out.emplace_back(p.x, p.y);
}

void ProjectionGrid::DrawRectContours(const std::vector<std::vector<int32_t>>& regions) {
  cv::Mat img = GridMat(image_, cols_, rows_);
  if (img.empty()) return;
  std::vector<_Vector2<int32_t>> rect;
  for (const auto& region : regions) {
    RegionRects(region, rect);
    if (rect.empty()) continue;
    DrawOne(img, rect, 0, cv::FILLED);
    // The outline in the same value clears about one more cell around the rectangle.
    DrawOne(img, rect, 0, 3);
  }
}

void ProjectionGrid::BuildRectMesh(const std::vector<std::vector<int32_t>>& regions, Mesh& out) const {
  // With no regions, out is not cleared and keeps its old contents.
  if (regions.empty()) return;
  const BoundingBox box = mesh_->GetBoundingBox();
  out.Clear();
  std::vector<_Vector2<int32_t>> rect;
  for (const auto& region : regions) {
    RegionRects(region, rect);
    if (rect.size() != 4) continue;
    // Taken before the corners are added, so the faces below refer to this region's own four
    // vertices; skipped regions use up no indices.
    const int32_t base = out.GetVertexCount();
    // Cells go back to world units: origin 10, cell size 0.5 and index 4 give 12.
    for (const auto& c : rect)
      out.AddVertex(frame_.originX + frame_.cellSize * c.x, frame_.originY + frame_.cellSize * c.y,
                    box.min.z);
    out.AddFace(base, base + 1, base + 2);
    out.AddFace(base, base + 2, base + 3);
  }
  out.AddVertex(box.min);
  out.AddVertex(box.max);
}

void ProjectionGrid::CleanRegions(Image& work, Image& target, int32_t value, double cellSize) {
  if (work.GetChannels() != 1 || target.GetChannels() != 1) return;
  cv::Mat w = WrapImage(work), t = WrapImage(target);
  CleanRegionsMat(w, t, value, cellSize);
}

// The work copy is taken before the resize to one channel, which changes the pixel layout. A cell
// size that the cleaning rejects leaves target at zero, so the image ends up cleared.
void ProjectionGrid::CleanImage(Image& image, double cellSize) {
  const int w = image.GetWidth(), h = image.GetHeight();
  if (w <= 0 || h <= 0 || image.GetData() == nullptr) return;
  cv::Mat work(h, w, CV_8UC1);
  // The first channel of every pixel; a one-channel image is copied as it is.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) work.at<uint8_t>(y, x) = *image.At(x, y);
  cv::Mat target = cv::Mat::zeros(h, w, CV_8UC1);
  CleanRegionsMat(work, target, 255, cellSize);
  if (image.GetChannels() != 1) image.Resize(w, h, 1);
  // A freshly allocated Mat has no gaps between rows, so its w * h bytes can be copied in one run.
  std::copy(target.data, target.data + static_cast<size_t>(w) * h, image.GetData());
}

void ProjectionGrid::CopyToImage(Image& image) const {
  image.Resize(cols_, rows_, 1);
  if (!image_.empty() && image.GetData()) std::copy(image_.begin(), image_.end(), image.GetData());
}

bool ProjectionGrid::CopyFromImage(const Image& image) {
  if (image.GetWidth() != cols_ || image.GetHeight() != rows_ || image.GetChannels() != 1) return false;
  if (!image_.empty() && image.GetData()) std::copy(image.GetData(), image.GetData() + image_.size(), image_.begin());
  return true;
}

void ProjectionGrid::SaveImage(const std::string& path) const {
  if (cols_ <= 0 || rows_ <= 0) return;
  // The Mat constructor takes a non-const pointer, but imwrite only reads the pixels, so the grid
  // stays unchanged.
  cv::Mat img(rows_, cols_, CV_8UC1, const_cast<uint8_t*>(image_.data()));
  // The writer picks the format from the extension, which the temporary name
  // keeps; the file appears only once complete.
  try {
    AtomicFile file(path);
    if (cv::imwrite(file.TempPath(), img)) file.Commit();
  } catch (const std::exception&) {
    // The writer's result is not reported.
  }
}

}  // namespace core
