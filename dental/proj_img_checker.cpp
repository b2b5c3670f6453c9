#include "dental/proj_img_checker.h"

#include <cmath>
#include <cstring>
#include <deque>

#include <opencv2/imgproc.hpp>

#include "core/base/logger.h"
#include "core/base/singleton.h"
#include "core/mesh/mesh.h"
#include "ldni/ldni_footprint.h"
#include "render/rasterizer.h"

ProjImgChecker::ProjImgChecker(core::Mesh& mesh, const ProjImgCheckerParams& params) : params_(params), mesh_(&mesh) {
  mesh.BuildAdjacency(false, false);
  mesh.ComputeFaceNormals(false, true);
}

bool ProjImgChecker::Compute(std::vector<core::OrientedBox>& boxes) {
  std::vector<bool> crease;
  MarkCreaseEdges(crease);
  std::vector<std::vector<int>> groups;
  GroupFaces(crease, groups);
  return FitBoxes(groups, boxes);
}

void ProjImgChecker::MarkCreaseEdges(std::vector<bool>& crease) const {
  const auto& edgeFaces = mesh_->GetEdgeFaces();
  const auto& normals = mesh_->GetFaceNormals();
  crease.assign(mesh_->GetEdges().size(), false);
  for (std::size_t e = 0; e < crease.size() && e < edgeFaces.size(); ++e) {
    if (edgeFaces[e].size() != 2) continue;
    const auto& na = normals[static_cast<std::size_t>(edgeFaces[e][0])];
    const auto& nb = normals[static_cast<std::size_t>(edgeFaces[e][1])];
    crease[e] = std::fabs(na.Dot(nb)) < params_.creaseCosLimit;
  }
}

void ProjImgChecker::GroupFaces(const std::vector<bool>& crease, std::vector<std::vector<int>>& groups) const {
  const int faceCount = mesh_->GetFaceCount();
  const auto& faceEdges = mesh_->GetFaceEdges();
  const auto& areas = mesh_->GetFaceAreas();
  std::vector<std::uint8_t> mark(static_cast<std::size_t>(faceCount), 0);
  std::vector<int> smallFaces;
  std::deque<int> queue;
  // Pass 1: crease-bounded patches; the small ones are candidates.
  for (int seed = 0; seed < faceCount; ++seed) {
    if (mark[static_cast<std::size_t>(seed)]) continue;
    std::vector<int> patch;
    double area = 0.0;
    queue.assign(1, seed);
    while (!queue.empty()) {
      const int f = queue.front();
      queue.pop_front();
      if (mark[static_cast<std::size_t>(f)]) continue;
      mark[static_cast<std::size_t>(f)] = 2;
      patch.push_back(f);
      area += areas[static_cast<std::size_t>(f)];
      for (const int e : faceEdges[static_cast<std::size_t>(f)]) {
        if (crease[static_cast<std::size_t>(e)]) continue;
        const int other = mesh_->GetOtherFaceOfEdge(f, e);
        if (other < 0 || mark[static_cast<std::size_t>(other)]) continue;
        queue.push_back(other);
      }
    }
    if (area < params_.maxRegionArea) {
      for (const int f : patch) mark[static_cast<std::size_t>(f)] = 1;
      smallFaces.insert(smallFaces.end(), patch.begin(), patch.end());
    }
  }
  for (const int f : smallFaces) mark[static_cast<std::size_t>(f)] = 0;
  // Pass 2: groups of candidate faces across creases.
  groups.clear();
  std::vector<int> neighbours;
  for (int seed = 0; seed < faceCount; ++seed) {
    if (mark[static_cast<std::size_t>(seed)]) continue;
    std::vector<int> group;
    queue.assign(1, seed);
    while (!queue.empty()) {
      const int f = queue.front();
      queue.pop_front();
      if (mark[static_cast<std::size_t>(f)]) continue;
      mark[static_cast<std::size_t>(f)] = 2;
      group.push_back(f);
      mesh_->GetFaceNeighbours(f, neighbours);
      for (const int n : neighbours) {
        if (n >= 0 && !mark[static_cast<std::size_t>(n)]) queue.push_back(n);
      }
    }
    if (static_cast<int>(group.size()) >= params_.minGroupFaces) groups.push_back(std::move(group));
  }
}

bool ProjImgChecker::FitBoxes(const std::vector<std::vector<int>>& groups, std::vector<core::OrientedBox>& boxes) {
  const auto& vertices = mesh_->GetVertices();
  const auto& faces = mesh_->GetFaces();
  std::vector<BoxCandidate> candidates;
  for (const auto& group : groups) {
    std::vector<cv::Point2f> points;
    double low = 99999999.0, high = -99999999.0;
    for (const int f : group) {
      for (int k = 0; k < 3; ++k) {
        const auto& v = vertices[static_cast<std::size_t>(faces[static_cast<std::size_t>(f) * 3 + k])];
        points.emplace_back(static_cast<float>(v.x), static_cast<float>(v.y));
        low = std::min(low, v.z);
        high = std::max(high, v.z);
      }
    }
    BoxCandidate c;
    c.rect = cv::minAreaRect(points);
    c.rect.size.width += static_cast<float>(params_.rectGrowth);
    c.rect.size.height += static_cast<float>(params_.rectGrowth);
    c.zMin = static_cast<float>(low - params_.zMargin);
    c.zMax = static_cast<float>(high + params_.zMargin);
    candidates.push_back(c);
  }
  ProjectionMask mask;
  if (!Init(mask, *mesh_, *this)) return false;
  std::vector<BoxCandidate> kept;
  for (const BoxCandidate& c : candidates) {
    if (RectInsideMask(mask, *this, c.rect)) kept.push_back(c);
  }
  std::vector<bool> filled(kept.size(), true);
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (!filled[i]) continue;
    for (bool merged = true; merged;) {
      merged = false;
      for (std::size_t j = i + 1; j < kept.size(); ++j) {
        if (!filled[j] || !RectsOverlap(kept[i].rect, kept[j].rect)) continue;
        kept[i].zMin = std::min(kept[i].zMin, kept[j].zMin);
        kept[i].zMax = std::max(kept[i].zMax, kept[j].zMax);
        cv::Point2f corners[8];
        kept[i].rect.points(corners);
        kept[j].rect.points(corners + 4);
        kept[i].rect = cv::minAreaRect(std::vector<cv::Point2f>(corners, corners + 8));
        filled[j] = false;
        merged = true;
      }
    }
  }
  boxes.clear();
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (filled[i]) boxes.push_back(RectToOrientedBox(kept[i]));
  }
  return true;
}

bool ProjImgChecker::Init(ProjectionMask& mask, core::Mesh& mesh, const ProjImgChecker& checker) {
  const core::Vector3d cell(0.1, 0.1, 0.1);
  core::Rasterizer& rasterizer = core::SingletonAllowOtherInstance<core::Rasterizer>::Instance();
  if (!rasterizer.IsReady() && !rasterizer.EnsureInit(false, true)) {
    core::Singleton<core::Logger>::Instance().Log("ProjImgChecker::Init", "Init rasterizer fail");
    return false;
  }
  // An empty mesh gives an empty image: nothing can lie inside the mask then.
  rasterizer.GenerateLDNI(mesh, mask.image, cell, nullptr, core::Matrix4d());
  BuildBoundaryBand(mask.image, static_cast<int>(checker.params_.bandWidth / 0.1 + 0.5));
  // The rasterizer puts pixel 0 on the lattice line nearest the box minimum.
  const core::BoundingBox& box = mesh.GetBoundingBox();
  const auto snap = [](double v) { return (std::ceil(v) - v > 0.5 ? std::floor(v) : std::ceil(v)) * 0.1; };
  mask.originX = box.IsValid() ? snap(box.min.x / 0.1) : 0.0;
  mask.originY = box.IsValid() ? snap(box.min.y / 0.1) : 0.0;
  mask.pixelX = mask.pixelY = 0.1;
  mask.width = mask.image.GetWidth();
  mask.height = mask.image.GetHeight();
  return true;
}

void ProjImgChecker::BuildBoundaryBand(core::Image& image, int radius) {
  if (image.GetWidth() <= 0 || image.GetHeight() <= 0) return;
  image.FillHoles();
  cv::Mat footprint;
  ImageToMat(image, footprint);
  const int size = 2 * radius + 1;
  const cv::Mat element = cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(size, size));
  cv::erode(footprint, footprint, element, cv::Point(-1, -1), 1, cv::BORDER_CONSTANT, cv::Scalar(0));
  cv::Mat band;
  cv::subtract(cv::Mat(footprint.size(), CV_8UC1, cv::Scalar(255)), footprint, band);
  if (image.GetWidth() != band.cols || image.GetHeight() != band.rows || image.GetChannels() != 1) {
    image.Resize(band.cols, band.rows, 1);
  }
  std::memcpy(image.GetData(), band.data, static_cast<std::size_t>(band.cols) * static_cast<std::size_t>(band.rows));
}

void ProjImgChecker::ImageToMat(const core::Image& image, cv::Mat& matrix) { core::ImageToMat(image, matrix); }

bool ProjImgChecker::RectInsideMask(const ProjectionMask& mask, const ProjImgChecker&, const cv::RotatedRect& rect) {
  cv::Point2f corners[4];
  rect.points(corners);
  const auto inside = [&](float x, float y) {
    const double cx = (x - mask.originX) / mask.pixelX, cy = (y - mask.originY) / mask.pixelY;
    if (!(cx > -1.0) || !(cy > -1.0) || !(cx < mask.width) || !(cy < mask.height)) return false;
    const int col = static_cast<int>(cx), row = static_cast<int>(cy);
    if (col >= mask.width || row >= mask.height) return false;
    return *mask.image.At(col, row) != 0;
  };
  if (!inside(rect.center.x, rect.center.y)) return false;
  for (const cv::Point2f& p : corners) {
    if (!inside(p.x, p.y)) return false;
    if (!inside((p.x + rect.center.x) / 2.f, (p.y + rect.center.y) / 2.f)) return false;
  }
  return true;
}

bool ProjImgChecker::RectsOverlap(const cv::RotatedRect& a, const cv::RotatedRect& b) {
  const float dx = a.center.x - b.center.x, dy = a.center.y - b.center.y;
  const float reach = std::sqrt(a.size.width * a.size.width + a.size.height * a.size.height) +
                      std::sqrt(b.size.width * b.size.width + b.size.height * b.size.height);
  if (std::sqrt(dx * dx + dy * dy) > reach) return false;
  cv::Point2f pa[4], pb[4];
  a.points(pa);
  b.points(pb);
  const auto separated = [](const cv::Point2f& d, const cv::Point2f& o, const cv::Point2f* points) {
    float lo = 1e10f, hi = -1e10f;
    for (int k = 0; k < 4; ++k) {
      const float t = (points[k] - o).dot(d);
      lo = std::min(lo, t);
      hi = std::max(hi, t);
    }
    return hi < 0.f || lo > d.dot(d);
  };
  if (separated(pa[0] - pa[1], pa[1], pb) || separated(pa[2] - pa[1], pa[1], pb)) return false;
  if (separated(pb[0] - pb[1], pb[1], pa) || separated(pb[2] - pb[1], pb[1], pa)) return false;
  return true;
}

core::OrientedBox ProjImgChecker::RectToOrientedBox(const BoxCandidate& candidate) {
  cv::Point2f p[4];
  candidate.rect.points(p);
  const auto unit = [](const cv::Point2f& d) {
    core::Vector3d v(d.x, d.y, 0.0);
    const double length = v.Length();
    return length < 2.220446049250313e-16 ? v : v / length;
  };
  const core::Vector3d u = unit(p[0] - p[1]), v = unit(p[2] - p[1]);
  core::OrientedBox box;
  core::Matrix4d& m = box.matrix;
  m[0] = u.x, m[1] = u.y, m[2] = 0, m[3] = 0;
  m[4] = v.x, m[5] = v.y, m[6] = 0, m[7] = 0;
  m[8] = 0, m[9] = 0, m[10] = 1, m[11] = 0;
  m[12] = -candidate.rect.center.x, m[13] = -candidate.rect.center.y, m[14] = 0, m[15] = 1;
  double minX = 999999999.0, minY = 999999999.0, maxX = -999999999.0, maxY = -999999999.0;
  for (const cv::Point2f& corner : p) {
    const core::Vector3d q = core::TransformPoint(m, core::Vector3d(corner.x, corner.y, 0.0));
    minX = std::min(minX, q.x);
    minY = std::min(minY, q.y);
    maxX = std::max(maxX, q.x);
    maxY = std::max(maxY, q.y);
  }
  box.box = core::BoundingBox(minX, minY, candidate.zMin, maxX, maxY, candidate.zMax);
  return box;
}
