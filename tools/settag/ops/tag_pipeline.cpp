#include <CGAL/Polygon_mesh_processing/orientation.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "core/base/parallel.h"
#include "core/io/png_handler.h"
#include "framework/tool_logger.h"
#include "tools/model_ops/status.h"
#include "tools/settag/ops/tag_ops.h"
#include "tools/model_ops/mesh/merge_duplicate_vertices.h"
#include "tools/model_ops/mesh/mesh_pieces.h"
#include "tools/model_ops/mesh/mesh_solid_check.h"
#include "tools/model_ops/boolean/sl_boolean.h"

namespace {

using K = CGAL::Epick;
using Vertex = TagMesh::Vertex_index;

float ColumnLength(const std::vector<float>& m, int c) {
  const double x = m[4 * c], y = m[4 * c + 1], z = m[4 * c + 2];
  return static_cast<float>(std::sqrt(x * x + y * y + z * z));
}

double Det3(const double r[3][3]) {
  return r[0][0] * (r[1][1] * r[2][2] - r[1][2] * r[2][1]) - r[0][1] * (r[1][0] * r[2][2] - r[1][2] * r[2][0]) +
         r[0][2] * (r[1][0] * r[2][1] - r[1][1] * r[2][0]);
}

void ReverseFaces(Eigen::MatrixXi& F) { F.col(1).swap(F.col(2)); }

// Longest-edge bisection of the part's faces near the tag. The join cuts
// every part face the tag's walls cross along all of its crossings in one
// exact triangulation: a face far larger than the glyphs (a cube's side
// under a long text) takes tens of thousands of them, one after another,
// while the rest of the cut runs side by side. Splitting such faces first
// spreads the crossings over many small faces.
class LongestEdgeBisection {
 public:
  LongestEdgeBisection(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F) {
    points_.resize(static_cast<std::size_t>(V.rows()));
    for (Eigen::Index v = 0; v < V.rows(); ++v) points_[static_cast<std::size_t>(v)] = V.row(v);
    faces_.resize(static_cast<std::size_t>(F.rows()));
    for (Eigen::Index f = 0; f < F.rows(); ++f) faces_[static_cast<std::size_t>(f)] = {F(f, 0), F(f, 1), F(f, 2)};
  }

  // Splits, until its longest edge is at most `target`, every face whose box
  // meets [lo, hi], and the faces across the edges split on the way: a face
  // is split at the midpoint of its longest edge together with the face
  // across it, once that edge is the longest of both, so that no vertex ever
  // lies inside another face's edge. False, with nothing changed for the
  // caller, when an edge is not shared by exactly two faces (the bisection
  // needs a closed, manifold part).
  bool Refine(const Eigen::RowVector3d& lo, const Eigen::RowVector3d& hi, double target) {
    for (std::size_t f = 0; f < faces_.size(); ++f)
      for (int k = 0; k < 3; ++k) edges_[Key(faces_[f][k], faces_[f][(k + 1) % 3])].push_back(static_cast<int>(f));
    for (const auto& [key, faces] : edges_)
      if (faces.size() != 2) return false;
    const double target2 = target * target;
    auto needs = [&](int f) {
      const std::array<int, 3>& t = faces_[static_cast<std::size_t>(f)];
      const Eigen::RowVector3d& a = points_[t[0]];
      const Eigen::RowVector3d& b = points_[t[1]];
      const Eigen::RowVector3d& c = points_[t[2]];
      if ((a.cwiseMax(b).cwiseMax(c).array() < lo.array()).any() ||
          (a.cwiseMin(b).cwiseMin(c).array() > hi.array()).any())
        return false;
      return Length2(f, Longest(f)) > target2;
    };
    // Faces made on the way are visited as they are appended.
    for (std::size_t f = 0; f < faces_.size(); ++f)
      while (needs(static_cast<int>(f))) Split(static_cast<int>(f));
    return true;
  }

  std::size_t FaceCount() const { return faces_.size(); }

  void Write(Eigen::MatrixXd& V, Eigen::MatrixXi& F) const {
    V.resize(static_cast<Eigen::Index>(points_.size()), 3);
    for (std::size_t v = 0; v < points_.size(); ++v) V.row(static_cast<Eigen::Index>(v)) = points_[v];
    F.resize(static_cast<Eigen::Index>(faces_.size()), 3);
    for (std::size_t f = 0; f < faces_.size(); ++f)
      for (int k = 0; k < 3; ++k) F(static_cast<Eigen::Index>(f), k) = faces_[f][static_cast<std::size_t>(k)];
  }

 private:
  static std::uint64_t Key(int a, int b) {
    const auto lo = static_cast<std::uint32_t>(std::min(a, b)), hi = static_cast<std::uint32_t>(std::max(a, b));
    return (std::uint64_t{lo} << 32) | hi;
  }

  double Length2(int f, int k) const {
    const std::array<int, 3>& t = faces_[static_cast<std::size_t>(f)];
    return (points_[t[(k + 1) % 3]] - points_[t[k]]).squaredNorm();
  }

  // The face's longest edge (k: from corner k to corner k + 1); equal lengths
  // are ordered by their corners, so that every face has one longest edge and
  // the two faces of an edge agree on it.
  int Longest(int f) const {
    const std::array<int, 3>& t = faces_[static_cast<std::size_t>(f)];
    int best = 0;
    for (int k = 1; k < 3; ++k) {
      const double a = Length2(f, k), b = Length2(f, best);
      if (a > b || (a == b && Key(t[k], t[(k + 1) % 3]) > Key(t[best], t[(best + 1) % 3]))) best = k;
    }
    return best;
  }

  int Across(int f, int k) const {
    const std::array<int, 3>& t = faces_[static_cast<std::size_t>(f)];
    const std::vector<int>& two = edges_.at(Key(t[k], t[(k + 1) % 3]));
    return two[0] == f ? two[1] : two[0];
  }

  void Replace(int a, int b, int from, int to) {
    for (int& f : edges_.at(Key(a, b)))
      if (f == from) f = to;
  }

  // Splits f along its longest edge, first splitting the faces across until
  // that edge is the longest of the face across it as well.
  void Split(int f) {
    std::vector<int> path{f};
    while (!path.empty()) {
      const int g = path.back();
      const int k = Longest(g);
      const std::array<int, 3> t = faces_[static_cast<std::size_t>(g)];
      const int h = Across(g, k);
      const int kh = Longest(h);
      const std::array<int, 3>& u = faces_[static_cast<std::size_t>(h)];
      if (Key(u[kh], u[(kh + 1) % 3]) != Key(t[k], t[(k + 1) % 3])) {
        path.push_back(h);
        continue;
      }
      Bisect(g, k, h, kh);
      path.pop_back();
    }
  }

  // g = (a, b, c) with edge k = (a, b) and h = (b, a, d) with edge kh = (b, a)
  // become (a, m, c), (m, b, c), (b, m, d) and (m, a, d).
  void Bisect(int g, int k, int h, int kh) {
    const std::array<int, 3> t = faces_[static_cast<std::size_t>(g)], u = faces_[static_cast<std::size_t>(h)];
    const int a = t[k], b = t[(k + 1) % 3], c = t[(k + 2) % 3], d = u[(kh + 2) % 3];
    const int m = static_cast<int>(points_.size());
    points_.push_back(0.5 * (points_[a] + points_[b]));
    const int g2 = static_cast<int>(faces_.size()), h2 = g2 + 1;
    faces_[static_cast<std::size_t>(g)] = {a, m, c};
    faces_.push_back({m, b, c});
    faces_[static_cast<std::size_t>(h)] = {b, m, d};
    faces_.push_back({m, a, d});
    edges_.erase(Key(a, b));
    Replace(b, c, g, g2);
    Replace(a, d, h, h2);
    edges_[Key(a, m)] = {g, h2};
    edges_[Key(m, b)] = {g2, h};
    edges_[Key(m, c)] = {g, g2};
    edges_[Key(m, d)] = {h, h2};
  }

  std::vector<Eigen::RowVector3d> points_;
  std::vector<std::array<int, 3>> faces_;
  std::unordered_map<std::uint64_t, std::vector<int>> edges_;
};

// Shells of a mesh: pieces joined across edges once exactly equal points are
// one (the Boolean's cut pieces come unwelded).
std::size_t PieceCount(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F) {
  model_ops::IglMesh mesh(V, F);
  model_ops::MergeDuplicateVertices(mesh, 0.0);
  return model_ops::SplitConnectedPieces(mesh, 0).size();
}

// How many faces of the tag solid a part face may lie under, about, before it
// is split for the join.
constexpr double kTagFacesPerPartFace = 256.0;

// The placed part with its faces near the tag solid (VT) split so that none
// lies under more than about kTagFacesPerPartFace of the tag's faces, judged
// by the tag's faces per area of its footprint (the two larger extents of its
// box). False, with VR and FR untouched, when no face needs splitting or the
// part is not closed and manifold.
bool SplitPartUnderTag(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F, const Eigen::MatrixXd& VT,
                       const Eigen::MatrixXi& FT, Eigen::MatrixXd& VR, Eigen::MatrixXi& FR) {
  if (V.rows() == 0 || F.rows() == 0 || VT.rows() == 0 || FT.rows() == 0) return false;
  const Eigen::RowVector3d lo = VT.colwise().minCoeff(), hi = VT.colwise().maxCoeff();
  Eigen::Vector3d extent = (hi - lo).transpose();
  std::sort(extent.data(), extent.data() + 3);
  const double footprint = extent[1] * extent[2];
  if (!(footprint > 0) || !std::isfinite(footprint)) return false;
  // A bisected face's area is about a quarter of its longest edge squared.
  const double target = std::sqrt(4.0 * kTagFacesPerPartFace * footprint / static_cast<double>(FT.rows()));
  bool longer = false;
  for (Eigen::Index f = 0; f < F.rows() && !longer; ++f)
    for (int k = 0; k < 3 && !longer; ++k) longer = (V.row(F(f, k)) - V.row(F(f, (k + 1) % 3))).norm() > target;
  if (!longer) return false;
  LongestEdgeBisection split(V, F);
  if (!split.Refine(lo, hi, target) || split.FaceCount() == static_cast<std::size_t>(F.rows())) return false;
  split.Write(VR, FR);
  return true;
}

}  // namespace

bool FaceFacesDirection(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F, int face,
                        const Eigen::RowVector3d& direction, double& angle) {
  const Eigen::RowVector3d a = V.row(F(face, 0)), b = V.row(F(face, 1)), c = V.row(F(face, 2));
  const Eigen::RowVector3d n = (b - a).cross(c - a);
  const double ln = n.norm(), ld = direction.norm();
  if (!(ln > 0.0) || !(ld > 0.0)) {
    angle = 0.0;
    return true;
  }
  angle = std::acos(std::clamp(n.dot(direction) / (ln * ld), -1.0, 1.0)) * 180.0 / 3.141592653589793;
  return angle < 90.0;
}

TagError CheckTagInsideModel(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F, const TagMesh& flat,
                             TagMesh& projected, const double d[3], bool convex, float thickness,
                             const model_ops::FastWindingNumberBVH& tree) {
  const Eigen::RowVector3d dir(d[0], d[1], d[2]);
  const double shift = (convex ? -0.2 : 0.2) * static_cast<double>(thickness);
  // A tag plane on the picked face (a host passes a surface point) puts the
  // ray origins on the surface, where a ray from the origin itself would miss
  // that face by rounding. Each ray starts a small distance behind the origin,
  // relative to the part's size, so a surface within that distance counts.
  double reach = 0.0;
  if (V.rows() > 0) reach = (V.colwise().maxCoeff() - V.colwise().minCoeff()).norm();
  const double back = 1e-6 * std::max(reach, 1.0);
  // Every vertex is cast on its own, side by side; the first vertex (by row)
  // whose rays miss gives the refusal, as a loop in row order would.
  const std::size_t n = flat.number_of_vertices() + flat.number_of_removed_vertices();
  std::vector<Eigen::RowVector3d> landed(n);
  std::vector<signed char> outcome(n, 0);  // 0 landed, 1..3 which ray missed, -1 removed
  core::ParallelFor(n, 256, [&](std::size_t first, std::size_t last) {
    std::vector<model_ops::WindingTreeHit> hits;
    double angle = 0.0;
    for (std::size_t i = first; i < last; ++i) {
      const Vertex v(static_cast<Vertex::size_type>(i));
      if (flat.is_removed(v)) {
        outcome[i] = -1;
        continue;
      }
      const K::Point_3& p = flat.point(v);
      const Eigen::RowVector3d origin(p.x(), p.y(), p.z());
      Eigen::RowVector3d q;
      const Eigen::RowVector3d above = origin + dir * back;
      if (model_ops::WindingTreeRayHits(tree, above, -dir, hits) == 0) {
        outcome[i] = 1;
        continue;
      }
      if (FaceFacesDirection(V, F, hits[0].id, dir, angle)) {
        q = above - dir * static_cast<double>(hits[0].t);
      } else {
        const Eigen::RowVector3d below = origin - dir * back;
        if (model_ops::WindingTreeRayHits(tree, below, dir, hits) == 0) {
          outcome[i] = 2;
          continue;
        }
        if (!FaceFacesDirection(V, F, hits[0].id, dir, angle)) {
          outcome[i] = 3;
          continue;
        }
        q = below + dir * static_cast<double>(hits[0].t);
      }
      landed[i] = q + dir * shift;
    }
  }, 4096);
  std::vector<Vertex> map(n);
  for (Vertex v : flat.vertices()) {
    switch (outcome[v]) {
      case 1: vx_logger::LogError("SetTag: tag exceed model boundary 1"); return TagError::kBeyondPart;
      case 2: vx_logger::LogError("SetTag: tag exceed model boundary 2"); return TagError::kBeyondPart;
      case 3: vx_logger::LogError("SetTag: tag exceed model boundary 3"); return TagError::kBeyondPart;
      default:
        break;
    }
    const Eigen::RowVector3d& q = landed[v];
    map[v] = projected.add_vertex(K::Point_3(q.x(), q.y(), q.z()));
  }
  for (auto f : flat.faces()) {
    std::vector<Vertex> corners;
    for (Vertex v : CGAL::vertices_around_face(flat.halfedge(f), flat)) corners.push_back(map[v]);
    if (convex) std::reverse(corners.begin(), corners.end());
    projected.add_face(corners);
  }
  return TagError::kOk;
}

TagError PunchTag(Eigen::MatrixXd& V, const Eigen::MatrixXi& F, Eigen::MatrixXd& VR, Eigen::MatrixXi& FR, TagMesh flat,
                  const std::vector<float>& tm, float thickness, const std::vector<float>& tt, bool convex,
                  bool mergeWithModel, bool booleanForEmboss) {
  if (tm.size() != 16 || tt.size() != 16) {
    vx_logger::LogError("SetTag: invalid transform format");
    return TagError::kBadInput;
  }
  double R[3][3];
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) R[r][c] = tm[static_cast<size_t>(4 * c + r)];
  const Eigen::RowVector3d t(tm[12], tm[13], tm[14]);
  double s2[3];
  for (int c = 0; c < 3; ++c) s2[c] = R[0][c] * R[0][c] + R[1][c] * R[1][c] + R[2][c] * R[2][c];
  const double det = Det3(R);
  if (!std::isfinite(det) || det == 0.0 || !(s2[0] > 0 && s2[1] > 0 && s2[2] > 0) || !t.allFinite()) {
    vx_logger::LogError("SetTag: invalid transform format");
    return TagError::kBadInput;
  }
  vx_logger::LogInfo("SetTag: transform model");
  for (Eigen::Index i = 0; i < V.rows(); ++i) {
    const Eigen::RowVector3d p = V.row(i);
    for (int r = 0; r < 3; ++r) V(i, r) = R[r][0] * p[0] + R[r][1] * p[1] + R[r][2] * p[2] + t[r];
  }
  // A mirroring placement turns the part inside out; its faces are turned back
  // in the scene and again on the way out.
  Eigen::MatrixXi reversed;
  if (det < 0.0) {
    reversed = F;
    ReverseFaces(reversed);
  }
  const Eigen::MatrixXi& FP = det < 0.0 ? reversed : F;

  vx_logger::LogInfo("SetTag: compute FWN_BVH");
  model_ops::FastWindingNumberBVH tree;
  model_ops::BuildWindingTree(V, FP, 2, tree);

  vx_logger::LogInfo("SetTag: project planar mesh to model");
  const float len = ColumnLength(tt, 2);
  const double d[3] = {static_cast<double>(tt[8] / len), static_cast<double>(tt[9] / len),
                       static_cast<double>(tt[10] / len)};
  TagMesh S;
  if (TagError r = CheckTagInsideModel(V, FP, flat, S, d, convex, thickness, tree); r != TagError::kOk) return r;
  flat = TagMesh();  // projected into S; nothing reads it again

  vx_logger::LogInfo("SetTag: extrude surface");
  const double sigma = convex ? 1.0 : -1.0;
  const double g = static_cast<double>(thickness * 1.2f);
  const K::Vector_3 e(sigma * d[0] * g, sigma * d[1] * g, sigma * d[2] * g);
  // The tag solid as rows: the projected vertices, then their copies moved by
  // e; the projected faces, their reversed copies on the far side, then two
  // wall faces along every border edge (from a vertex to the next one on the
  // border). A configuration that does not close is refused by the solid
  // check below.
  Eigen::MatrixXd VT;
  Eigen::MatrixXi FT;
  if (S.number_of_faces() == 0) return TagErrorOf(ModelConvert::SurfaceMeshToVF(S, VT, FT));  // the converter's refusal
  const auto k = static_cast<Vertex::size_type>(S.number_of_vertices());
  VT.resize(2 * static_cast<Eigen::Index>(k), 3);
  for (Vertex::size_type i = 0; i < k; ++i) {
    const K::Point_3& p = S.point(Vertex(i));
    const K::Point_3 q = p + e;
    VT.row(i) << p.x(), p.y(), p.z();
    VT.row(i + k) << q.x(), q.y(), q.z();
  }
  std::vector<std::array<int, 3>> rows;
  rows.reserve(2 * S.number_of_faces() + 2 * static_cast<std::size_t>(k));
  for (auto f : S.faces()) {
    const auto h = S.halfedge(f);
    rows.push_back({static_cast<int>(S.target(h)), static_cast<int>(S.target(S.next(h))),
                    static_cast<int>(S.target(S.next(S.next(h))))});
  }
  const std::size_t faces = rows.size();
  const int shift = static_cast<int>(k);
  for (std::size_t f = 0; f < faces; ++f) rows.push_back({rows[f][0] + shift, rows[f][2] + shift, rows[f][1] + shift});
  for (Vertex::size_type i = 0; i < k; ++i) {
    const Vertex v(i);
    if (S.halfedge(v) == TagMesh::null_halfedge()) continue;
    TagMesh::Halfedge_index border = TagMesh::null_halfedge();
    for (auto h : CGAL::halfedges_around_target(v, S)) {
      if (S.is_border(h)) {
        border = h;
        break;
      }
    }
    if (border == TagMesh::null_halfedge()) continue;
    const int j = static_cast<int>(S.target(S.next(border))), vi = static_cast<int>(i);
    rows.push_back({vi, j, j + shift});
    rows.push_back({vi, j + shift, vi + shift});
  }
  FT.resize(static_cast<Eigen::Index>(rows.size()), 3);
  for (std::size_t r = 0; r < rows.size(); ++r)
    for (int c = 0; c < 3; ++c) FT(static_cast<Eigen::Index>(r), c) = rows[r][static_cast<std::size_t>(c)];
  // The join reads VT and FT only.
  decltype(rows)().swap(rows);
  S = TagMesh();

  vx_logger::LogInfo("SetTag: union model and tag");
  if (!model_ops::IsSolidMesh(VT, FT)) {
    vx_logger::LogError("SetTag: boolean operation failed");
    return TagError::kBooleanFailed;
  }
  Eigen::MatrixXd VC;
  Eigen::MatrixXi FC;
  if (!mergeWithModel) {
    VC = std::move(VT);
    FC = std::move(FT);
  } else if (convex && !booleanForEmboss) {
    VC.resize(V.rows() + VT.rows(), 3);
    VC << V, VT;
    FC.resize(FP.rows() + FT.rows(), 3);
    FC << FP, (FT.array() + static_cast<int>(V.rows())).matrix();
  } else {
    // Part faces far larger than the glyphs are split first; the split part
    // is the same surface up to the rounding of the new midpoints, with its
    // own tree.
    Eigen::MatrixXd VS;
    Eigen::MatrixXi FS;
    const bool split = SplitPartUnderTag(V, FP, VT, FT, VS, FS);
    model_ops::FastWindingNumberBVH splitTree, treeB;
    const model_ops::BooleanError cut =
        split ? model_ops::SlBooleanNoMatrix(VS, FS, VT, FT, convex ? 0 : 1, VC, FC, splitTree, treeB)
              : model_ops::SlBooleanNoMatrix(V, FP, VT, FT, convex ? 0 : 1, VC, FC, tree, treeB);
    if (cut != model_ops::BooleanError::kOk) {
      // An unusable input mesh keeps the bad-model code; every other failure
      // is the join's. (The Boolean's own numbers are not passed on: -9 and
      // -12 would read as the tag's "beyond the part" and "bad picture".)
      return cut == model_ops::BooleanError::kBadMesh ? TagErrorOf(model_ops::kBadModel) : TagError::kBooleanFailed;
    }
    // The Boolean has checked its union or difference as a solid; only an
    // empty result is left to refuse.
    if (FC.rows() == 0) {
      vx_logger::LogError("SetTag: boolean operation failed");
      return TagError::kBooleanFailed;
    }
    // An engraving deeper than the part under it cuts the glyphs' counters
    // (and whatever else it encloses) loose: refused rather than written as
    // loose pieces.
    if (!convex) {
      const std::size_t before = PieceCount(V, FP), after = PieceCount(VC, FC);
      if (after > before) {
        vx_logger::LogError(FormatString("SetTag: an engraving %g mm deep cuts the part into %zu pieces (%zu "
                                         "before); refused, a shallower engraving keeps it whole",
                                         static_cast<double>(thickness), after, before));
        return TagError::kBadInput;
      }
    }
  }

  vx_logger::LogInfo("SetTag: transform model back");
  // The true inverse: a scale applied after a turn, or a shear, leaves the
  // columns non-orthogonal, and a transpose-based way back would move the part.
  Eigen::Matrix3d L;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) L(r, c) = R[r][c];
  const Eigen::Matrix3d Li = L.inverse();
  for (Eigen::Index i = 0; i < VC.rows(); ++i) {
    const Eigen::Vector3d q = (VC.row(i) - t).transpose();
    VC.row(i) = (Li * q).transpose();
  }
  if (det < 0.0) ReverseFaces(FC);
  VR = std::move(VC);
  FR = std::move(FC);
  return TagError::kOk;
}

TagError CheckTagParams(const std::vector<float>& tm, const std::vector<float>& tt, float thickness, float density) {
  auto fail = [](const char* message) {
    vx_logger::LogError(message);
    return TagError::kBadInput;
  };
  if (tm.size() != 16 || tt.size() != 16) return fail("SetTag: invalid transform format");
  if (tt[15] == 0.0f || tm[15] == 0.0f) return fail("SetTag: scale in matrix must be positive");
  if (!(thickness > 0.0f) || !std::isfinite(thickness)) return fail("SetTag: thickness must be positive");
  if (!(density >= 0.0f && density <= 1.0f)) return fail("SetTag: density must be in range [0, 1]");
  // Values the tag placement cannot use: non-finite entries or a zero axis.
  for (size_t i = 0; i < 16; ++i) {
    if (!std::isfinite(tm[i]) || !std::isfinite(tt[i])) return fail("SetTag: invalid transform format");
  }
  for (int c = 0; c < 3; ++c) {
    const float l = ColumnLength(tt, c);
    if (!(l > 0.0f) || !std::isfinite(l)) return fail("SetTag: invalid transform format");
  }
  return TagError::kOk;
}

bool TagReachesBesidePart(const Eigen::MatrixXd& V, const std::vector<float>& tm, const cv::Mat& image,
                          const std::vector<float>& tt, float scale) {
  if (V.rows() == 0 || image.empty() || image.type() != CV_8UC1 || tm.size() != 16 || tt.size() != 16) return false;
  cv::Mat bright;
  cv::threshold(image, bright, 127, 255, cv::THRESH_BINARY);
  const cv::Rect ink = cv::boundingRect(bright);
  if (ink.area() == 0) return false;
  // Tag frame as CreateTagMesh builds it, and the pixel layout of the outline:
  // column c lies at (c - cols/2) s, row r at (rows/2 - r - 1) s.
  Eigen::Vector3d axis[3];
  for (int c = 0; c < 3; ++c) {
    const float l = ColumnLength(tt, c);
    axis[c] = Eigen::Vector3d(tt[4 * c] / l, tt[4 * c + 1] / l, tt[4 * c + 2] / l);
  }
  const Eigen::Vector3d origin(tt[12], tt[13], tt[14]);
  const double s = scale;
  const double x0 = (ink.x - image.cols * 0.5) * s, x1 = (ink.x + ink.width - 1 - image.cols * 0.5) * s;
  const double y1 = (image.rows * 0.5 - ink.y - 1) * s, y0 = (image.rows * 0.5 - (ink.y + ink.height - 1) - 1) * s;
  // A traced vertex may lie a few pixels inside the bright box.
  const double margin = 8.0 * s;
  const Eigen::Vector3d& d = axis[2];
  Eigen::Matrix3d R;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) R(r, c) = tm[static_cast<size_t>(4 * c + r)];
  const Eigen::Vector3d t(tm[12], tm[13], tm[14]);
  // A ray along the normal keeps its position across the normal, so a point
  // further out than every vertex of the part in such a direction misses it.
  for (int a = 0; a < 2; ++a) {
    const Eigen::Vector3d across = axis[a] - axis[a].dot(d) * d;
    if (!(across.norm() > 1e-6)) continue;
    for (double sign : {1.0, -1.0}) {
      const Eigen::Vector3d w = sign * across.normalized();
      double partMost = -HUGE_VAL;
      for (Eigen::Index i = 0; i < V.rows(); ++i) {
        partMost = std::max(partMost, (R * V.row(i).transpose() + t).dot(w));
      }
      const double ex = axis[0].dot(w), ey = axis[1].dot(w), base = origin.dot(w);
      // Each side of the bright box holds a traced vertex somewhere along it.
      const double sides[4] = {
          x0 * ex + std::min(y0 * ey, y1 * ey), x1 * ex + std::min(y0 * ey, y1 * ey),
          y0 * ey + std::min(x0 * ex, x1 * ex), y1 * ey + std::min(x0 * ex, x1 * ex)};
      for (double side : sides) {
        if (base + side - margin > partMost) return true;
      }
    }
  }
  return false;
}

TagError ReceiveTagImage(const std::string& path, cv::Mat& image, float& offset) {
  vx_logger::LogInfo("SetTag: receive image: " + path);
  // A PNG's size is in its header: one too large is refused before it is decoded.
  uint32_t headerWidth = 0, headerHeight = 0;
  if (PNGHandler::ReadSize(path, headerWidth, headerHeight) &&
      static_cast<long long>(headerWidth) * headerHeight > kMaxTagImagePixels) {
    vx_logger::LogError("SetTag: picture larger than " + std::to_string(kMaxTagImagePixels) + " pixels");
    return TagError::kBadPicture;
  }
  image = cv::imread(path, cv::IMREAD_UNCHANGED);
  if (image.empty()) {
    vx_logger::LogError("SetTag: empty image");
    return TagError::kBadPicture;
  }
  const int channels = image.channels();
  if (channels == 2 || channels > 4) {
    vx_logger::LogError("SetTag: empty image");
    return TagError::kBadPicture;
  }
  const long long pixels = static_cast<long long>(image.rows) * image.cols;
  if (pixels > kMaxTagImagePixels) {
    vx_logger::LogError("SetTag: picture larger than " + std::to_string(kMaxTagImagePixels) + " pixels");
    image.release();
    return TagError::kBadPicture;
  }
  if (pixels <= 49999) {
    // The median filter takes 8-bit samples only at this aperture.
    if (image.depth() != CV_8U) {
      cv::Mat scaled;
      cv::normalize(image, scaled, 0, 255, cv::NORM_MINMAX);
      scaled.convertTo(image, CV_8U);
    }
    const float f = static_cast<float>(std::sqrt(1000000.0 / static_cast<double>(pixels)));
    cv::resize(image, image, cv::Size(), f, f, cv::INTER_CUBIC);
    cv::medianBlur(image, image, 7);
    offset = 48.0f;
  }
  return TagError::kOk;
}

TagError CreateTagMesh(TagMesh& mesh, const cv::Mat& image, const std::vector<float>& tt, float scale, float density,
                       float offset) {
  double M[3][3];
  for (int c = 0; c < 3; ++c) {
    const float l = ColumnLength(tt, c);
    for (int r = 0; r < 3; ++r) M[r][c] = static_cast<double>(tt[static_cast<size_t>(4 * c + r)] / l);
  }
  const TagError status = ImageToTagOutline(mesh, image, scale, density, 1.0f, offset);
  if (status != TagError::kOk) return status;
  TriangulateTagOutline(mesh);
  MakeTagMeshManifold(mesh);
  for (auto v : mesh.vertices()) {
    const K::Point_3 p = mesh.point(v);
    mesh.point(v) = K::Point_3(M[0][0] * p.x() + M[0][1] * p.y() + M[0][2] * p.z() + tt[12],
                               M[1][0] * p.x() + M[1][1] * p.y() + M[1][2] * p.z() + tt[13],
                               M[2][0] * p.x() + M[2][1] * p.y() + M[2][2] * p.z() + tt[14]);
  }
  // A left-handed tag frame would turn the tag's faces against d.
  if (Det3(M) < 0.0) CGAL::Polygon_mesh_processing::reverse_face_orientations(mesh);
  return TagError::kOk;
}

namespace {

// Takes the picture over: it is freed once traced, before the join.
TagError FinishTag(Eigen::MatrixXd& V, Eigen::MatrixXi& F, Eigen::MatrixXd& VR, Eigen::MatrixXi& FR, cv::Mat& image,
                   const std::vector<float>& tm, const std::vector<float>& tt, float thickness, float density,
                   float scale, float offset, bool convex, bool mergeWithModel, bool booleanForEmboss) {
  vx_logger::LogInfo("SetTag: create tag");
  TagMesh flat;
  if (TagError r = CreateTagMesh(flat, image, tt, scale, density, offset); r != TagError::kOk) return r;
  image.release();
  vx_logger::LogInfo("SetTag: punch tag");
  if (TagError r = PunchTag(V, F, VR, FR, std::move(flat), tm, thickness, tt, convex, mergeWithModel, booleanForEmboss);
      r != TagError::kOk) {
    return r;
  }
  vx_logger::LogInfo("SetTag: end of algorithm");
  return TagError::kOk;
}

}  // namespace

// A tag far thicker than the part it is put on is no tag: extruded that far
// its far side lies where float coordinates no longer meet the part, and the
// union or cut would leave the part as it was while the run reported a tag.
TagError CheckTagThicknessForPart(const Eigen::MatrixXd& V, const std::vector<float>& tm, float thickness) {
  if (V.rows() == 0 || V.cols() != 3) return TagError::kOk;
  const double diagonal = (V.colwise().maxCoeff() - V.colwise().minCoeff()).norm();
  double stretch = 1.0;  // the placement's longest axis
  for (int c = 0; c < 3; ++c) stretch = std::max(stretch, static_cast<double>(ColumnLength(tm, c)));
  constexpr double kMostPartDiagonals = 100.0;
  if (std::isfinite(diagonal) && static_cast<double>(thickness) <= kMostPartDiagonals * stretch * diagonal)
    return TagError::kOk;
  vx_logger::LogError(FormatString("SetTag: thickness %g is more than %g times the part's size (%g)",
                                   static_cast<double>(thickness), kMostPartDiagonals, stretch * diagonal));
  return TagError::kBadInput;
}

namespace {

// A tag line lower than the outline step can draw would come out as an
// outline that bounds no solid, failing later as a Boolean.
TagError CheckTagLineHeight(float line, int lines) {
  if (static_cast<double>(line) >= kMinTagLineHeight) return TagError::kOk;
  vx_logger::LogError(FormatString("SetTag: a tag line of %g mm (%d line%s) is lower than the %g mm the outline "
                                   "can draw",
                                   static_cast<double>(line), lines, lines == 1 ? "" : "s", kMinTagLineHeight));
  return TagError::kBadInput;
}

}  // namespace

TagError SetTagText(Eigen::MatrixXd& V, Eigen::MatrixXi& F, Eigen::MatrixXd& VR, Eigen::MatrixXi& FR,
                    const std::vector<float>& tm, const std::vector<float>& tt, float thickness, float density,
                    std::vector<float>& outMatrix, const std::wstring& text, const std::string& font_path, bool convex,
                    bool mergeWithModel, bool booleanForEmboss) {
  vx_logger::LogInfo("SetTag: algorithm begins");
  if (TagError r = CheckTagParams(tm, tt, thickness, density); r != TagError::kOk) return r;
  if (TagError r = CheckTagThicknessForPart(V, tm, thickness); r != TagError::kOk) return r;
  if (&outMatrix != &tm) outMatrix = tm;
  vx_logger::LogInfo("SetTag: render text to img");
  const float h = ColumnLength(tt, 1);
  int lines = 1;
  cv::Mat image;
  if (TagError r = RenderTextToImage(text, font_path, lines, image); r != TagError::kOk) return r;
  if (TagError r = CheckTagLineHeight(h / static_cast<float>(lines), lines); r != TagError::kOk) return r;
  const float scale = (h / static_cast<float>(lines)) * 0.00390625f;
  // A text that runs off the part fails its projection; say so before the
  // costly tracing and meshing of a long text.
  if (TagReachesBesidePart(V, tm, image, tt, scale)) {
    vx_logger::LogError("SetTag: tag exceed model boundary 1");
    return TagError::kBeyondPart;
  }
  return FinishTag(V, F, VR, FR, image, tm, tt, thickness, density, scale, 0.0f, convex, mergeWithModel,
                   booleanForEmboss);
}

TagError SetTagImage(Eigen::MatrixXd& V, Eigen::MatrixXi& F, Eigen::MatrixXd& VR, Eigen::MatrixXi& FR,
                     const std::vector<float>& tm, const std::vector<float>& tt, float thickness, float density,
                     std::vector<float>& outMatrix, const std::string& image_path, bool convex, bool mergeWithModel,
                     bool booleanForEmboss) {
  vx_logger::LogInfo("SetTag: algorithm begins");
  if (TagError r = CheckTagParams(tm, tt, thickness, density); r != TagError::kOk) return r;
  if (TagError r = CheckTagThicknessForPart(V, tm, thickness); r != TagError::kOk) return r;
  if (&outMatrix != &tm) outMatrix = tm;
  vx_logger::LogInfo("SetTag: process img");
  const float h = ColumnLength(tt, 1);
  if (TagError r = CheckTagLineHeight(h, 1); r != TagError::kOk) return r;
  float offset = 0.0f;
  cv::Mat image;
  if (TagError r = ReceiveTagImage(image_path, image, offset); r != TagError::kOk) return r;
  const float scale = h / static_cast<float>(image.rows);
  return FinishTag(V, F, VR, FR, image, tm, tt, thickness, density, scale, offset, convex, mergeWithModel,
                   booleanForEmboss);
}
