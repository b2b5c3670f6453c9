/*
 * Builds a rectangular tube with rounded edges as a triangle mesh and records its four flat inner
 * walls. generate() makes an outer and an inner outline with equal point counts, extrudes both to
 * the full height and lets band_faces() join them by index. The inner outline also leaves eight
 * rim points in member fields, from which build_inner_faces() derives the wall rectangles.
 * update_inner_faces() moves these points by the centre and derives the walls anew.
 */
#include "printing/support/shapes/rounded_corner_cuboid_tube.h"

#include <algorithm>
#include <cmath>

#include "framework/tool_logger.h"

namespace vx {
namespace geometries {
namespace {

constexpr double kHalfPi = 1.5707963267948966;
constexpr double kPi = 3.141592653589793;
constexpr double kThreeHalfPi = 4.71238898038469;
constexpr double kTwoPi = 6.283185307179586;

std::string Point(const Eigen::Vector3d& p) { return fmt::format("({}, {}, {})", p.x(), p.y(), p.z()); }

}  // namespace

// Appends as many points as segments, both ends included: 3 segments from pi to 3 pi / 2 give pi,
// 5 pi / 4 and 3 pi / 2. The division by segments - 1 needs at least 2, which make_profile()
// ensures by returning early for fewer.
void rounded_corner_cuboid_tube::arc_points(std::vector<Eigen::Vector3d>& out, const Eigen::Vector3d& c,
                                            double r, double t0, double t1) const {
  for (int i = 0; i < segments; ++i) {
    const double t = i * (t1 - t0) / (segments - 1) + t0;
    out.emplace_back(c.x() + r * std::cos(t), c.y() + r * std::sin(t), 0.0);
  }
}

// Walks the outline counter-clockwise from the bottom-left corner. It has 4 points with sharp
// corners, otherwise 4 * (segments + 2), e.g. 28 for 5 segments, whatever L and W are, so the
// outer and inner outlines match in count. With record set, the ends of the straight edges are
// stored at the top height.
std::vector<Eigen::Vector3d> rounded_corner_cuboid_tube::make_profile(double L, double W, bool record) {
  const double a = L / 2, b = W / 2, top = height / 2;
  std::vector<Eigen::Vector3d> out;
  auto rim = [top](double x, double y) { return Eigen::Vector3d(x, y, top); };
  if (segments <= 1) {
    out = {{-a, -b, 0}, {a, -b, 0}, {a, b, 0}, {-a, b, 0}};
    if (record) {
      inner_top_face_bl_y_dir = inner_top_face_bl_x_dir = rim(-a, -b);
      inner_top_face_br_y_dir = inner_top_face_br_x_dir = rim(a, -b);
      inner_top_face_tl_y_dir = inner_top_face_tl_x_dir = rim(-a, b);
      inner_top_face_tr_y_dir = inner_top_face_tr_x_dir = rim(a, b);
    }
    return out;
  }
  // The radius is 1 to 10 percent of this outline's own shorter side, so the inner one is smaller:
  // at 5 percent, a 20 by 10 tube with thickness 2 gets 0.5 outside and 0.3 inside.
  const double p = std::max(std::min(corner_radius_percentage, 10.0), 1.0);
  const double r = std::min(L, W) * p / 100.0;
  vx_logger::Log(spdlog::level::info,
                 fmt::format("corner_radius_percentage = {}, corner_radius = {}, length = {}, width = {}", p, r,
                             L, W),
                 "rcct");
  out.reserve(4 * static_cast<std::size_t>(segments) + 8);
  // Repeats the arc's last point and adds the far end, so the straight side has vertices of its
  // own.
  auto straight = [&out](const Eigen::Vector3d& q) {
    const Eigen::Vector3d p0 = out.back();
    out.push_back(p0);
    out.emplace_back(p0.x() + (q.x() - p0.x()), p0.y() + (q.y() - p0.y()), 0.0);
  };
  arc_points(out, {-a + r, -b + r, 0}, r, kPi, kThreeHalfPi);
  if (record) {
    // Has to be read before straight() appends, while back() is still the end of the arc.
    inner_top_face_bl_y_dir = rim(out.back().x(), out.back().y());
    inner_top_face_br_y_dir = rim(a - r, -b);
  }
  straight({a - r, -b, 0});
  arc_points(out, {a - r, -b + r, 0}, r, kThreeHalfPi, kTwoPi);
  if (record) {
    inner_top_face_br_x_dir = rim(out.back().x(), out.back().y());
    inner_top_face_tr_x_dir = rim(a, b - r);
  }
  straight({a, b - r, 0});
  arc_points(out, {a - r, b - r, 0}, r, 0.0, kHalfPi);
  if (record) {
    inner_top_face_tr_y_dir = rim(out.back().x(), out.back().y());
    inner_top_face_tl_y_dir = rim(-a + r, b);
  }
  straight({-a + r, b, 0});
  arc_points(out, {-a + r, b - r, 0}, r, kHalfPi, kPi);
  if (record) {
    inner_top_face_tl_x_dir = rim(out.back().x(), out.back().y());
    inner_top_face_bl_x_dir = rim(-a, -b + r);
  }
  straight({-a, -b + r, 0});
  return out;
}

Eigen::MatrixXd rounded_corner_cuboid_tube::extrude_profile(const std::vector<Eigen::Vector3d>& outline) const {
  Eigen::MatrixXd ring(2 * Eigen::Index(outline.size()), 3);
  for (std::size_t k = 0; k < outline.size(); ++k) {
    ring.row(2 * Eigen::Index(k)) << outline[k].x(), outline[k].y(), -height / 2;
    ring.row(2 * Eigen::Index(k) + 1) << outline[k].x(), outline[k].y(), height / 2;
  }
  return ring;
}

// Relies on V holding the outer outline first and on extrude_profile() alternating bottom and top:
// the outer points take rows 0 to 2n - 1, the inner ones 2n to 4n - 1. Every step k adds two
// triangles each for the bottom rim, top rim, outer wall and inner wall.
Eigen::MatrixXi rounded_corner_cuboid_tube::band_faces(int n) {
  Eigen::MatrixXi f(8 * Eigen::Index(n), 3);
  auto Ob = [](int k) { return 2 * k; };
  auto Ot = [](int k) { return 2 * k + 1; };
  auto Ib = [n](int k) { return 2 * n + 2 * k; };
  auto It = [n](int k) { return 2 * n + 2 * k + 1; };
  for (int k = 0; k < n; ++k) {
    const int q = (k + 1) % n;
    const Eigen::Index r = 8 * Eigen::Index(k);
    f.row(r + 0) << Ob(k), Ib(k), Ib(q);
    f.row(r + 1) << Ob(q), Ob(k), Ib(q);
    f.row(r + 2) << Ot(k), Ot(q), It(k);
    f.row(r + 3) << Ot(q), It(q), It(k);
    f.row(r + 4) << Ot(k), Ob(k), Ob(q);
    f.row(r + 5) << Ot(k), Ob(q), Ot(q);
    f.row(r + 6) << It(k), It(q), Ib(q);
    f.row(r + 7) << It(k), Ib(q), Ib(k);
  }
  return f;
}

void rounded_corner_cuboid_tube::generate() {
  vx_logger::Log(spdlog::level::info, "Generating rounded corner cuboid tube...", "rcct");
  const bool finite = std::isfinite(length) && std::isfinite(width) && std::isfinite(thickness) &&
                      std::isfinite(height) && std::isfinite(corner_radius_percentage);
  // A thickness below half the shorter side keeps the inner outline from collapsing: a width of 10
  // with thickness 5 would leave 0. On this return V, F and the inner faces stay as they were.
  if (!finite || length <= 0 || width <= 0 || height <= 0 || thickness <= 0 ||
      thickness >= 0.5 * std::min(length, width) || segments > kMaxSegments) {
    vx_logger::Log(spdlog::level::err,
                   fmt::format("invalid tube: length {}, width {}, thickness {}, height {}, segments {}", length,
                               width, thickness, height, segments),
                   "rcct");
    return;
  }
  const std::vector<Eigen::Vector3d> outer = make_profile(length, width, false);
  const std::vector<Eigen::Vector3d> inner = make_profile(length - 2 * thickness, width - 2 * thickness, true);
  const Eigen::MatrixXd outerRing = extrude_profile(outer);
  const Eigen::MatrixXd innerRing = extrude_profile(inner);
  const int n = static_cast<int>(outer.size());
  V.resize(outerRing.rows() + innerRing.rows(), 3);
  V << outerRing, innerRing;
  F = band_faces(n);
  build_inner_faces();
}

void rounded_corner_cuboid_tube::build_inner_faces() {
  vx_logger::Log(spdlog::level::trace,
                 fmt::format("inner_top_face_bl_y_dir: {}, inner_top_face_br_y_dir: {}, inner_top_face_tl_y_dir: "
                             "{}, inner_top_face_tr_y_dir: {}, inner_top_face_bl_x_dir: {}, "
                             "inner_top_face_br_x_dir: {}, inner_top_face_tl_x_dir: {}, inner_top_face_tr_x_dir: {}",
                             Point(inner_top_face_bl_y_dir), Point(inner_top_face_br_y_dir),
                             Point(inner_top_face_tl_y_dir), Point(inner_top_face_tr_y_dir),
                             Point(inner_top_face_bl_x_dir), Point(inner_top_face_br_x_dir),
                             Point(inner_top_face_tl_x_dir), Point(inner_top_face_tr_x_dir)),
                 "rcct");
  const Eigen::Vector3d d(0, 0, height);
  // set_face() sorts the corners, so their order here is free; the direction points from the axis
  // towards the wall.
  inner_faces[0].set_face(inner_top_face_bl_y_dir, inner_top_face_br_y_dir, inner_top_face_bl_y_dir - d,
                          inner_top_face_br_y_dir - d, {0, -1, 0});
  inner_faces[1].set_face(inner_top_face_tl_y_dir, inner_top_face_tr_y_dir, inner_top_face_tl_y_dir - d,
                          inner_top_face_tr_y_dir - d, {0, 1, 0});
  inner_faces[2].set_face(inner_top_face_bl_x_dir, inner_top_face_tl_x_dir, inner_top_face_tl_x_dir - d,
                          inner_top_face_bl_x_dir - d, {-1, 0, 0});
  inner_faces[3].set_face(inner_top_face_tr_x_dir, inner_top_face_br_x_dir, inner_top_face_br_x_dir - d,
                          inner_top_face_tr_x_dir - d, {1, 0, 0});
}

// Expects the rim points as generate() left them, about the origin; they are shifted in place, so
// a second call would add the centre again.
void rounded_corner_cuboid_tube::update_inner_faces() {
  const Eigen::Vector3d c = get_center();
  for (Eigen::Vector3d* p : {&inner_top_face_bl_y_dir, &inner_top_face_br_y_dir, &inner_top_face_tl_y_dir,
                             &inner_top_face_tr_y_dir, &inner_top_face_bl_x_dir, &inner_top_face_br_x_dir,
                             &inner_top_face_tl_x_dir, &inner_top_face_tr_x_dir})
    *p += c;
  build_inner_faces();
}

}  // namespace geometries
}  // namespace vx
