#include "tools/punchhole/ops/punch_template.h"

#include <CGAL/Aff_transformation_3.h>
#include <CGAL/Polygon_mesh_processing/bbox.h>
#include <CGAL/Polygon_mesh_processing/transform.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/io/model_convert.h"
#include "core/io/orient_polygon_soup.h"
#include "framework/tool_logger.h"
#include "tools/model_ops/mesh/mesh_solid_check.h"
#include "tools/model_ops/boolean/sl_boolean.h"
#include "tools/model_ops/status.h"
#include "tools/model_ops/files/surface_mesh_loader.h"

namespace punch {
namespace {

using Kernel = CGAL::Epick;
using Point = Kernel::Point_3;
using Vertex = TemplateMesh::Vertex_index;

constexpr double kAxisTolerance = 0.0001;
constexpr int kMaxBottomTests = 500;

Eigen::RowVector3d At(const TemplateMesh& mesh, std::int32_t v) {
  const Point& p = mesh.point(Vertex(static_cast<std::uint32_t>(v)));
  return {p.x(), p.y(), p.z()};
}

void Set(TemplateMesh& mesh, std::int32_t v, const Eigen::RowVector3d& p) {
  mesh.point(Vertex(static_cast<std::uint32_t>(v))) = Point(p.x(), p.y(), p.z());
}

void MoveBottoms(TemplateMesh& mesh, const PunchTemplateInfo& info, const Eigen::RowVector3d& offset) {
  for (std::int32_t v : info.bottomVertices) Set(mesh, v, At(mesh, v) + offset);
}

// The copy's top meets the part's surface at depth t0 along d and is then
// drawn back by t0 along its own side edge: a straight side keeps its shape.
void AdjustTops(TemplateMesh& mesh, const PunchTemplateInfo& info, double t0, const Eigen::RowVector3d& d) {
  for (const auto& [top, bottom] : info.sidePairs) {
    Eigen::RowVector3d p = At(mesh, top) + t0 * d;
    const Eigen::RowVector3d edge = At(mesh, bottom) - p;
    const double length = edge.norm();
    if (length > 0) p -= t0 * (edge / length);
    Set(mesh, top, p);
  }
}

// Moves each top along its side line, away from its bottom, by `lift`.
void LiftTops(TemplateMesh& mesh, const PunchTemplateInfo& info, double lift) {
  for (const auto& [top, bottom] : info.sidePairs) {
    const Eigen::RowVector3d p = At(mesh, top);
    const Eigen::RowVector3d edge = p - At(mesh, bottom);
    const double length = edge.norm();
    if (length > 0) Set(mesh, top, p + lift * (edge / length));
  }
}

// How near a template's top may lie to the part's surface, above or under
// it, and still be taken as touching it: a micrometre, or a few steps of the
// 22-bit grid over the part's largest extent when those are coarser.
double SurfaceTolerance(const Eigen::MatrixXd& V) {
  if (V.rows() == 0) return 1e-3;
  const double extent = (V.colwise().maxCoeff() - V.colwise().minCoeff()).maxCoeff();
  return std::max(1e-3, 4.0 * extent / static_cast<double>(1 << 22));
}

// x -> L (x) + t with L given by its matrix.
CGAL::Aff_transformation_3<Kernel> Affine(const Eigen::Matrix3d& L, const Eigen::Vector3d& t) {
  return CGAL::Aff_transformation_3<Kernel>(L(0, 0), L(0, 1), L(0, 2), t(0), L(1, 0), L(1, 1), L(1, 2), t(1), L(2, 0),
                                            L(2, 1), L(2, 2), t(2));
}

// The closed box of a mesh's vertices; empty (lo > hi) without vertices.
struct Box {
  Eigen::RowVector3d lo, hi;
};

Box BoxOf(const IglMesh& m) {
  if (m.V.rows() == 0) return {Eigen::RowVector3d::Constant(1), Eigen::RowVector3d::Constant(0)};
  return {m.V.colwise().minCoeff(), m.V.colwise().maxCoeff()};
}

// False as well for an empty box or a non-finite bound.
bool Apart(const Box& a, const Box& b) {
  if (!a.lo.allFinite() || !a.hi.allFinite() || !b.lo.allFinite() || !b.hi.allFinite()) return false;
  if ((a.lo.array() > a.hi.array()).any() || (b.lo.array() > b.hi.array()).any()) return false;
  for (int c = 0; c < 3; ++c)
    if (a.hi(c) < b.lo(c) || b.hi(c) < a.lo(c)) return true;
  return false;
}

// The union of the placed copies, in the order they come. A copy whose box
// is apart from the boxes of all copies before it is apart from their union:
// the union of such copies is, as the winding-number Boolean gives it
// without building a tree for either, the faces of each copy in turn, each
// over only the vertices its faces use, in their order, with -0 coordinates
// written as +0 as the Boolean's placement leaves them. Such copies wait and
// are joined in one pass, when a copy that meets an earlier one needs the
// Boolean or at the end, so that each copy costs its own size (joining each
// into the whole at once copied and checked the growing union per copy).
// A joined union is a solid when each piece of it is, the pieces being
// apart; each copy joined apart is checked on its own, and the union a
// Boolean made once a copy joins it apart.
class CopyUnion {
 public:
  bool Add(IglMesh a) {
    const Box box = BoxOf(a);
    const bool apart = std::all_of(boxes_.begin(), boxes_.end(), [&](const Box& b) { return Apart(b, box); });
    boxes_.push_back(box);
    if (joined_.F.rows() == 0 && pending_.empty()) {
      joined_ = std::move(a);
      return true;
    }
    if (apart) {
      if (!checked_ && !model_ops::IsSolidMesh(joined_.V, joined_.F)) return false;
      checked_ = true;
      if (!model_ops::IsSolidMesh(a.V, a.F)) return false;
      pending_.push_back(std::move(a));
      return true;
    }
    Flush();
    IglMesh joined;
    FastWindingNumberBVH treeH, treeA;
    if (model_ops::SlBooleanNoMatrix(joined_.V, joined_.F, a.V, a.F, model_ops::Union, joined.V, joined.F, treeH,
                                     treeA) != model_ops::BooleanError::kOk)
      return false;
    joined_ = std::move(joined);
    checked_ = false;
    return true;
  }

  IglMesh Finish() {
    Flush();
    return std::move(joined_);
  }

 private:
  // joined_ := joined_ and the waiting copies, apart, in one pass.
  void Flush() {
    if (pending_.empty()) return;
    std::vector<const IglMesh*> pieces{&joined_};
    for (const IglMesh& m : pending_) pieces.push_back(&m);
    Eigen::Index vertices = 0, faces = 0;
    std::vector<std::vector<int>> remaps(pieces.size());
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      const IglMesh& m = *pieces[i];
      std::vector<int>& remap = remaps[i];
      remap.assign(static_cast<std::size_t>(m.V.rows()), -1);
      for (Eigen::Index f = 0; f < m.F.rows(); ++f)
        for (int k = 0; k < 3; ++k) remap[m.F(f, k)] = 0;
      for (int& r : remap)
        if (r == 0) r = static_cast<int>(vertices++);
      faces += m.F.rows();
    }
    IglMesh out;
    out.V.resize(vertices, 3);
    out.F.resize(faces, 3);
    Eigen::Index row = 0;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      const IglMesh& m = *pieces[i];
      const std::vector<int>& remap = remaps[i];
      for (Eigen::Index v = 0; v < m.V.rows(); ++v)
        if (remap[v] >= 0) out.V.row(remap[v]) = m.V.row(v).array() + 0.0;
      for (Eigen::Index f = 0; f < m.F.rows(); ++f, ++row)
        for (int k = 0; k < 3; ++k) out.F(row, k) = remap[m.F(f, k)];
    }
    joined_ = std::move(out);
    pending_.clear();
  }

  IglMesh joined_;
  std::vector<IglMesh> pending_;
  std::vector<Box> boxes_;
  bool checked_ = false;  // joined_ known to be a solid
};

// The centre line of a copy: from the mean of its side lines' tops to the
// mean of their bottoms.
void CentreLine(const TemplateMesh& A, const PunchTemplateInfo& info, Eigen::RowVector3d& top,
                Eigen::RowVector3d& bottom) {
  top = bottom = Eigen::RowVector3d::Zero();
  for (const auto& [t, b] : info.sidePairs) {
    top += At(A, t);
    bottom += At(A, b);
  }
  top /= static_cast<double>(std::max<std::size_t>(info.sidePairs.size(), 1));
  bottom /= static_cast<double>(std::max<std::size_t>(info.sidePairs.size(), 1));
}

// A side line of the copy that runs along the part's surface within
// `tolerance` (a template as wide as a coaxial cylinder of the part, or as a
// bore in it) is moved off that surface by twice the tolerance, away from
// the centre line or towards it, to the side where the part holds no
// material: the two walls are taken as one, and the cut leaves no sliver
// between them a rounding thick.
void MoveSidesOffCoincidentWalls(TemplateMesh& A, const PunchTemplateInfo& info, const FastWindingNumberBVH& tree,
                                 double tolerance) {
  Eigen::RowVector3d top, bottom;
  CentreLine(A, info, top, bottom);
  const Eigen::RowVector3d axis = (bottom - top).normalized();
  if (!axis.allFinite()) return;
  auto material = [&](const Eigen::RowVector3d& q) {
    const double at[3] = {q.x(), q.y(), q.z()};
    return std::abs(model_ops::FastWindingNumber(tree, 2.0, at)) > 0.5;
  };
  std::vector<Eigen::RowVector3d> moves(info.sidePairs.size(), Eigen::RowVector3d::Zero());
  for (std::size_t k = 0; k < info.sidePairs.size(); ++k) {
    const Eigen::RowVector3d T = At(A, info.sidePairs[k].first), B = At(A, info.sidePairs[k].second);
    const Eigen::RowVector3d middle = 0.5 * (T + B);
    Eigen::RowVector3d out = middle - top;
    out -= out.dot(axis) * axis;
    if (!(out.norm() > 4 * tolerance)) continue;  // the centre pair, or a side on the axis
    out.normalize();
    // Only whether a face lies within the tolerance is asked, so the search
    // runs within a few tolerances and opens only the nodes near the point:
    // the tolerance is at least 1e-3, so that the bound stays many orders
    // above the rounding of the sphere test (about 1e-16 of the squared
    // coordinates). The side may reach out of the part (a top above the
    // surface); two of its points on the surface make it run along it.
    const double bound = 16 * tolerance * tolerance;
    int on = 0, seed = -1;
    Eigen::RowVector3d at = middle;
    for (int i = 1; i < 10; i += 2) {
      const Eigen::RowVector3d q = T + 0.1 * i * (B - T);
      int face = -1;
      if (model_ops::WindingTreeNearest(tree, q, bound, &face, seed) <= tolerance * tolerance) {
        // The last such point lies furthest down the side, off the rim.
        at = q;
        ++on;
      }
      seed = face;
    }
    if (on < 2) continue;
    const bool inner = material(at - 2 * tolerance * out), outer = material(at + 2 * tolerance * out);
    if (inner != outer) moves[k] = (inner ? 2 : -2) * tolerance * out;
  }
  for (std::size_t k = 0; k < info.sidePairs.size(); ++k) {
    if (moves[k].isZero()) continue;
    Set(A, info.sidePairs[k].first, At(A, info.sidePairs[k].first) + moves[k]);
    Set(A, info.sidePairs[k].second, At(A, info.sidePairs[k].second) + moves[k]);
  }
}

// True when the hole copy A is a hole of the part already: it holds no
// material, yet material lies around it. A hole punched by an earlier job
// cuts nothing, and its walls on the walls cut before would only leave the
// Boolean coincident faces to refuse; a copy beside the part or above it has
// no material around it and stays a miss. Judged by points spread along
// each side line of A, from `inset` below its top to `inset` above its
// bottom: inside A between the centre line and `inset` short of the side
// line, and around A `inset` beyond it. A point is material where the part's
// winding number exceeds one half.
bool HoleIsThereAlready(const TemplateMesh& A, const PunchTemplateInfo& info, const FastWindingNumberBVH& tree,
                        double inset) {
  if (info.sidePairs.empty()) return false;
  Eigen::RowVector3d top, bottom;
  CentreLine(A, info, top, bottom);
  auto material = [&](const Eigen::RowVector3d& q) {
    const double at[3] = {q.x(), q.y(), q.z()};
    return std::abs(model_ops::FastWindingNumber(tree, 2.0, at)) > 0.5;
  };
  constexpr int kAlong = 9;
  bool around = false;
  for (const auto& [t, b] : info.sidePairs) {
    const Eigen::RowVector3d T = At(A, t), B = At(A, b);
    const double length = (B - T).norm();
    if (!(length > 2 * inset)) return false;
    const double u0 = inset / length;
    for (int i = 0; i < kAlong; ++i) {
      const double u = u0 + (1 - 2 * u0) * i / (kAlong - 1);
      const Eigen::RowVector3d side = T + u * (B - T), centre = top + u * (bottom - top);
      const double across = (side - centre).norm();
      if (!(across > 2 * inset)) continue;  // on the centre line: the centre pair's own points
      const double reach = 1 - inset / across;
      for (const double lambda : {0.0, 0.5 * reach, reach})
        if (material(centre + lambda * (side - centre))) return false;
      around = around || material(centre + (2 - reach) * (side - centre));
    }
  }
  return around;
}

bool Finite(const std::vector<double>& values) {
  return std::all_of(values.begin(), values.end(), [](double x) { return std::isfinite(x); });
}

}  // namespace

model_ops::Status ReadTemplateMesh(const std::string& path, TemplateMesh& mesh, std::string& extras) {
  std::vector<ModelConvert::Point> points;
  std::vector<std::vector<int>> polygons;
  if (const int status = ModelConvert::ReadPolygonSoup(path, points, polygons, extras, true, false, true)) {
    return static_cast<model_ops::Status>(status);
  }
  mesh.clear();
  core_io::OrientPolygonSoup(points, polygons);
  std::vector<std::array<uint32_t, 3>> triangles;
  triangles.reserve(polygons.size());
  for (const auto& polygon : polygons) {
    if (polygon.size() != 3) break;
    triangles.push_back({static_cast<uint32_t>(polygon[0]), static_cast<uint32_t>(polygon[1]),
                         static_cast<uint32_t>(polygon[2])});
  }
  // The flat build refuses what is no polygon mesh; the general road takes it.
  if (triangles.size() == polygons.size() && model_ops::BuildClosedTriangleMesh(points, triangles, mesh, true)) {
    return model_ops::kOk;
  }
  core_io::SoupToMesh(points, polygons, mesh);
  return model_ops::kOk;
}

PunchTemplateInfo MakePunchTemplateInfo(const TemplateMesh& mesh) {
  PunchTemplateInfo info;
  std::int32_t topCentre = -1, bottomCentre = -1;
  for (Vertex v : mesh.vertices()) {
    const Point& p = mesh.point(v);
    const bool onAxis = std::abs(p.x()) < kAxisTolerance && std::abs(p.y()) < kAxisTolerance;
    const auto index = static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
    if (p.z() <= 0) {
      if (onAxis) bottomCentre = index;
      continue;
    }
    if (onAxis) {
      topCentre = index;
      continue;
    }
    // Of the edges down to z < 0 the one nearest to the axis direction is the
    // side line: a diagonal of a triangulated side quad would pull the top
    // sideways when it is moved along the edge.
    std::int32_t bottom = -1;
    double best = std::numeric_limits<double>::infinity();
    for (auto h : CGAL::halfedges_around_source(v, mesh)) {
      if (mesh.is_border(h)) continue;
      const Point& q = mesh.point(mesh.target(h));
      if (!(q.z() < 0)) continue;
      const double across = ((q.x() - p.x()) * (q.x() - p.x()) + (q.y() - p.y()) * (q.y() - p.y())) /
                            ((q.z() - p.z()) * (q.z() - p.z()));
      if (across < best) {
        best = across;
        bottom = static_cast<std::int32_t>(static_cast<std::uint32_t>(mesh.target(h)));
      }
    }
    if (bottom >= 0) info.sidePairs.emplace_back(index, bottom);
  }
  if (topCentre >= 0 && bottomCentre >= 0) info.sidePairs.emplace_back(topCentre, bottomCentre);
  for (const auto& pair : info.sidePairs) {
    if (std::find(info.bottomVertices.begin(), info.bottomVertices.end(), pair.second) == info.bottomVertices.end())
      info.bottomVertices.push_back(pair.second);
  }
  for (auto f : mesh.faces()) {
    const auto h = mesh.halfedge(f);
    const Point& a = mesh.point(mesh.target(h));
    const Point& b = mesh.point(mesh.target(mesh.next(h)));
    const Point& c = mesh.point(mesh.target(mesh.prev(h)));
    const Eigen::Vector3d ab(b.x() - a.x(), b.y() - a.y(), b.z() - a.z());
    const Eigen::Vector3d ac(c.x() - a.x(), c.y() - a.y(), c.z() - a.z());
    const Eigen::Vector3d n = ab.cross(ac);
    const double length = n.norm();
    if (length > 0 && n.z() / length < -0.99) {
      info.bottomFaces.push_back(static_cast<std::int32_t>(static_cast<std::uint32_t>(f)));
    }
  }
  return info;
}

std::vector<SolidInterval> MergeSolidIntervals(std::vector<SolidInterval> intervals) {
  std::sort(intervals.begin(), intervals.end(), [](const SolidInterval& a, const SolidInterval& b) {
    return a.start < b.start || (a.start == b.start && a.end < b.end);
  });
  std::vector<SolidInterval> merged;
  for (const SolidInterval& next : intervals) {
    if (!merged.empty() && next.start <= merged.back().end) {
      merged.back().end = std::max(merged.back().end, next.end);
    } else {
      merged.push_back(next);
    }
  }
  return merged;
}

double HoleBottomExtension(const std::vector<SolidInterval>& merged, double s2) {
  // Half the gap when the gap to the next material is thin, so the bottom
  // never lands in it.
  const auto margin = [](double gap) { return gap > 0.001 ? 0.001 : gap / 2; };
  for (std::size_t c = 0; c < merged.size(); ++c) {
    if (merged[c].start > s2) {
      if (c == 0) return 0.0;
      return merged[c - 1].end + margin(static_cast<double>(merged[c].start) - merged[c - 1].end) - s2;
    }
    if (merged[c].end > s2) {
      if (c + 1 == merged.size()) return merged[c].end + 0.001 - s2;
      return merged[c].end + margin(static_cast<double>(merged[c + 1].start) - merged[c].end) - s2;
    }
  }
  return 0.0;
}

float HoleBottomStep(const std::vector<SolidInterval>& merged) {
  if (merged.empty()) return 0.1f;
  const float span = (merged.back().end - merged.front().start) / 500.0f;
  return std::max(0.1f, span);
}

std::vector<SolidInterval> RaySolidIntervals(const FastWindingNumberBVH& tree, const Eigen::RowVector3d& origin,
                                             const Eigen::RowVector3d& d) {
  std::vector<SolidInterval> intervals;
  std::vector<model_ops::WindingTreeHit> hits;
  model_ops::WindingTreeRayHits(tree, origin, d, hits);
  float start = std::numeric_limits<float>::max();
  for (std::size_t k = 0; k < hits.size(); ++k) {
    const float prev = k == 0 ? 0.0f : hits[k - 1].t;
    const float mid = (prev + hits[k].t) * 0.5f;
    const Eigen::RowVector3d q = origin + static_cast<double>(mid) * d;
    const float w = model_ops::FastWindingNumber(tree, 2.0f, static_cast<float>(q.x()), static_cast<float>(q.y()),
                                                 static_cast<float>(q.z()));
    const bool inside = 1.0f - 2.0f * std::abs(w) < 0.0f;
    if (!inside) {
      start = hits[k].t;
    } else if (hits[k].t > start) {
      intervals.push_back({start, hits[k].t});
      start = std::numeric_limits<float>::max();
    }
  }
  return intervals;
}

model_ops::Status ExtendHoleBottom(TemplateMesh& A, TemplateMesh& B, const PunchTemplateInfo& info, int& loops,
                                   double step, const Eigen::RowVector3d& d, const FastWindingNumberBVH& tree) {
  const Eigen::RowVector3d offset = static_cast<double>(static_cast<float>(step)) * d;
  std::vector<int> hits;
  while (true) {
    if (loops > kMaxBottomTests) return model_ops::kFailed;
    ++loops;
    bool touching = false;
    for (std::int32_t f : info.bottomFaces) {
      const auto h = A.halfedge(TemplateMesh::Face_index(static_cast<std::uint32_t>(f)));
      const auto corner = [&](TemplateMesh::Halfedge_index e) {
        const Point& p = A.point(A.target(e));
        return Eigen::RowVector3d(p.x(), p.y(), p.z());
      };
      hits.clear();
      if (model_ops::WindingTreeTriangleHits(tree, corner(h), corner(A.next(h)), corner(A.prev(h)), hits, true) > 0) {
        touching = true;
        break;
      }
    }
    if (!touching) return model_ops::kOk;
    MoveBottoms(A, info, offset);
    MoveBottoms(B, info, offset);
  }
}

std::array<double, 3> PoseScale(const std::vector<double>& p) {
  std::array<double, 3> s{};
  for (int j = 0; j < 3; ++j) s[j] = std::sqrt(p[4 * j] * p[4 * j] + p[4 * j + 1] * p[4 * j + 1] + p[4 * j + 2] * p[4 * j + 2]);
  return s;
}

bool UsablePose(const std::vector<double>& pose) {
  if (pose.size() != 16 || !Finite(pose)) return false;
  const std::array<double, 3> s = PoseScale(pose);
  return s[0] > 0 && s[1] > 0 && s[2] > 0 && std::isfinite(s[0] * s[1] * s[2]);
}

PunchError PreparePunchTemplate(const TemplateMesh& templateMesh, IglMesh& M, IglMesh& H, IglMesh& G,
                                const std::vector<double>& modelMatrix, const std::vector<std::vector<double>>& poses,
                                const std::array<double, 3>& s, bool isTryPunchThrough, float holePlugOffset,
                                FastWindingNumberBVH& modelTree) {
  // Everything that can refuse the input is checked before the part moves.
  if (templateMesh.number_of_faces() == 0) {
    vx_logger::LogError("PunchHole: hole template has no faces");
    return PunchError::kBadTransform;
  }
  // The adaptation moves the template's top onto the part and its bottom past
  // the material; it relies on a closed solid one unit high about z = 0. A
  // template of another form would place nothing and report success.
  {
    const CGAL::Bbox_3 box = CGAL::Polygon_mesh_processing::bbox(templateMesh);
    const double kHeightTolerance = 1e-3;
    if (!model_ops::CheckSurfaceSolid(templateMesh).IsSolid() ||
        !(std::abs(box.zmin() + 0.5) <= kHeightTolerance && std::abs(box.zmax() - 0.5) <= kHeightTolerance)) {
      vx_logger::LogError(
          "PunchHole: hole template is not a closed solid reaching from z = -0.5 to z = +0.5 along its axis");
      return PunchError::kBadTransform;
    }
  }
  const PunchTemplateInfo info = MakePunchTemplateInfo(templateMesh);
  if (info.sidePairs.empty()) {
    vx_logger::LogError("PunchHole: hole template has no side edge and no cap centres");
    return PunchError::kBadTransform;
  }
  if (!UsablePose(modelMatrix) || poses.empty() ||
      !std::all_of(poses.begin(), poses.end(), [](const std::vector<double>& p) { return UsablePose(p); }) ||
      !(s[0] > 0 && s[1] > 0 && s[2] > 0) || !std::isfinite(s[0] + s[1] + s[2])) {
    vx_logger::LogError("PunchHole: invalid transform values");
    return PunchError::kBadTransform;
  }

  Eigen::Matrix3d Am;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) Am(i, j) = modelMatrix[4 * j + i];
  const Eigen::RowVector3d tm(modelMatrix[12], modelMatrix[13], modelMatrix[14]);
  M.V = (M.V * Am.transpose()).rowwise() + tm;
  // A mirroring placement turns the faces inside out; keep them outward.
  if (Am.determinant() < 0) M.F.col(1).swap(M.F.col(2));

  vx_logger::LogInfo("PunchHole: computing FWN_BVH");
  model_ops::BuildWindingTree(M.V, M.F, 2, modelTree);
  vx_logger::LogInfo("PunchHole: prepare hole template");

  const double o = static_cast<double>(holePlugOffset);
  const double tolerance = SurfaceTolerance(M.V);
  CopyUnion holes, plugs;
  // On every way out, a refusal of a later pose included, H and G hold the
  // union of the copies placed so far.
  struct Publish {
    CopyUnion& holes;
    CopyUnion& plugs;
    IglMesh& H;
    IglMesh& G;
    ~Publish() {
      H = holes.Finish();
      G = plugs.Finish();
    }
  } publish{holes, plugs, H, G};
  for (const std::vector<double>& p : poses) {
    Eigen::Matrix3d R;
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) R(i, j) = p[4 * j + i] / s[j];
    const Eigen::Vector3d t(p[12], p[13], p[14]);
    const Eigen::RowVector3d d = -Eigen::RowVector3d(p[8], p[9], p[10]) / s[2];
    const Eigen::Vector3d q0 = R * Eigen::Vector3d(0, 0, 0.5 * s[2]) + t;

    TemplateMesh A = templateMesh;
    TemplateMesh B = templateMesh;
    CGAL::Polygon_mesh_processing::transform(Affine(R * Eigen::Vector3d(s[0], s[1], s[2]).asDiagonal(), t), A);
    CGAL::Polygon_mesh_processing::transform(Affine(R * Eigen::Vector3d(s[0] - o, s[1] - o, s[2]).asDiagonal(), t),
                                             B);

    // The surface is looked for from a little above the top, so that a top
    // that touches the surface, or lies just under it, meets that surface
    // rather than the next one down.
    const double back = 2 * tolerance;
    std::vector<model_ops::WindingTreeHit> hits;
    const bool hit = model_ops::WindingTreeRayHits(modelTree, q0.transpose() - back * d, d, hits) > 0;
    double t0 = hit ? static_cast<double>(hits.front().t) - back : 0.0;
    // Down the axis of a hole punched before, the surface is the hole's
    // bottom, or none for a hole through: such a pose cuts nothing.
    if ((!hit || t0 >= s[2]) && HoleIsThereAlready(A, info, modelTree, 4 * tolerance)) {
      vx_logger::LogInfo("PunchHole: the hole is there already; the pose cuts nothing");
      continue;
    }
    if (!hit) return PunchError::kNotReached;
    // A surface at or below the template's bottom would pull every top past
    // its bottom and turn the copy inside out.
    if (t0 >= s[2]) {
      vx_logger::LogError("PunchHole: part surface lies deeper than the hole template reaches");
      return PunchError::kNotReached;
    }
    // A top in the surface, or just under or over it, is lifted clear of it:
    // a cap coplanar with the surface, or a skin thinner than the file's grid
    // left over the hole, would not survive the Boolean and the quantisation.
    // The lifted part of the template lies outside the material, so the hole
    // and the plug keep their shape, the plug's cap being the part's surface.
    const double lift = t0 < tolerance ? tolerance - t0 : 0.0;
    if (lift > 0) {
      LiftTops(A, info, lift);
      LiftTops(B, info, lift);
      t0 += lift;
    }

    if (isTryPunchThrough) {
      std::vector<SolidInterval> intervals;
      for (const auto& pair : info.sidePairs) {
        const std::vector<SolidInterval> part = RaySolidIntervals(modelTree, At(A, pair.first), d);
        intervals.insert(intervals.end(), part.begin(), part.end());
      }
      if (!intervals.empty()) {
        const std::vector<SolidInterval> merged = MergeSolidIntervals(std::move(intervals));
        const double e = static_cast<float>(HoleBottomExtension(merged, s[2] + lift));
        MoveBottoms(A, info, e * d);
        MoveBottoms(B, info, e * d);
        const float step = HoleBottomStep(merged);
        vx_logger::LogInfo(FormatString("PunchHole: checking bottom intersection with extend_step = %.6f", step));
        int loops = 0;
        if (ExtendHoleBottom(A, B, info, loops, step, d, modelTree) != 0) {
          vx_logger::LogWarn("PunchHole: punch through with bottom intersections");
        }
        vx_logger::LogInfo(FormatString("PunchHole: bottom intersection check loops = %d", loops));
      }
    }

    AdjustTops(A, info, t0, d);
    AdjustTops(B, info, t0, d);
    if (HoleIsThereAlready(A, info, modelTree, 4 * tolerance)) {
      vx_logger::LogInfo("PunchHole: the hole is there already; the pose cuts nothing");
      continue;
    }
    MoveSidesOffCoincidentWalls(A, info, modelTree, tolerance);
    MoveSidesOffCoincidentWalls(B, info, modelTree, tolerance);

    IglMesh a, b;
    ModelConvert::SurfaceMeshToVF(A, a.V, a.F);
    ModelConvert::SurfaceMeshToVF(B, b.V, b.F);
    if (!holes.Add(std::move(a)) || !plugs.Add(std::move(b))) {
      vx_logger::LogError("PunchHole: joining the hole templates failed");
      return PunchError::kBooleanFailed;
    }
  }
  return PunchError::kOk;
}

}  // namespace punch
